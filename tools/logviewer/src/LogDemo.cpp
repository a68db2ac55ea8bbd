// kvr-logdemo: writes a few records of every kind through the error reporter,
// as any program of the system would, and prints where its temp log and the
// master log are. The demo then opens the log viewer on them.
#include "CErrorReporter.h"
#include "ErrorReporter.h"

#include "KVRStringTable.h"

#include <cstdio>

KVR_STRING_TABLE({101, "Camera %s not found."}, {102, "Template %d saved (%d x %d pixels)."});

int main()
{
    theErrorReporter.ClearTempLog(__FILE__, __LINE__);
    LogPlain("Log demo started.");
    LogInfo("Connecting to the controller on 127.0.0.1 ...\nconnected.");
    LogDetail("Detail records carry their source file and line.");
    LogInfo(LoadMessageString(102, 3, 120, 80));
    LogError(LoadMessageString(101, "GigE-1"));
    LogMasterF("This record went to the master log only (%s).", "not to the temp log");
    LogPlainF("Messages are UTF-8: %s", "Schnittgenauigkeit \xC2\xB1"
                                        "0,1 mm");
    std::printf("%s\n%s\n", theErrorReporter.GetTempLogPath().c_str(),
                theErrorReporter.GetMasterLogPath().c_str());
    return 0;
}
