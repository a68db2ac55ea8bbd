// Firewend: registers the system's programs with the machine's firewall.
#include "CErrorReporter.h"
#include "CFirewendApp.h"
#include "ErrorReporter.h"

#include <cstdio>

int main(int argc, char** argv)
{
    try
    {
        // The usage alone: not even the log is touched.
        if (CFNCommandLine::WantsHelp(argc, argv))
        {
            std::fputs(kFirewendUsage, stdout);
            return 0;
        }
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
