// A shared object with its own reporter, as a camera plug-in or the settings
// editor has one, loaded by the host-binding tests.
#include "CErrorReporter.h"
#include "ErrorReporter.h"

#include "KVRStringTable.h"

KVR_STRING_TABLE({101, "Library message %d"});

#define TESTLIB_API extern "C" __attribute__((visibility("default")))

TESTLIB_API void TestLibLogInfo(const char* message)
{
    LogInfo(message);
}

TESTLIB_API void TestLibState(std::string* tempLog, std::string* moduleName, int* state)
{
    *tempLog = theErrorReporter.GetTempLogPath();
    *moduleName = theErrorReporter.GetModuleName();
    *state = theErrorReporter.GetState();
}

TESTLIB_API const void* TestLibReporter()
{
    return &theErrorReporter;
}

TESTLIB_API void TestLibMessage(int n, std::string* text)
{
    *text = LoadMessageString(101, n);
}
