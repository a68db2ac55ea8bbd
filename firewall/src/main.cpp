// Firewend: registers the system's programs with the machine's firewall.
#include "CErrorReporter.h"
#include "CFirewendApp.h"
#include "ErrorReporter.h"

int main(int argc, char** argv)
{
    try
    {
        theErrorReporter.SetLogFile(theErrorReporter.GetTempLogPath());
        theErrorReporter.ClearTempLog(__FILE__, __LINE__);
        CFirewendApp app;
        return app.Run(argc, argv);
    }
    catch (...)
    {
        LogPlain("Unknown exception");
        return 1;
    }
}
