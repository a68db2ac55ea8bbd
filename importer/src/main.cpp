// Migrada: moves the settings of earlier versions into the current layout.
// Run once after installing, by the account that runs the station.
#include "CErrorReporter.h"
#include "CKVRWinRegistry.h"
#include "CMGCommandLine.h"
#include "CMigradaDlg.h"
#include "ErrorReporter.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
const char* kUsage =
    "Migrada [/A=M|D|E] [/D | /DA] [/N] [--import-reg FILE]...\n"
    "  /A=x   action letter: M (default) imports everything, D only moves the data files\n"
    "         kept beside the old programs, E leaves the Pelmo registry value alone\n"
    "  /D     import the Taskhold folder settings; /DA asks first\n"
    "  /N     this is not a first run: the old data folder is not copied\n"
    "  --import-reg FILE   merge a registry export (.reg) of the old machine first\n";

bool HasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }
} // namespace

int main(int argc, char** argv)
{
    try
    {
        CMGCommandLine commandLine;
        commandLine.ParseCommandLine(argc, argv);
        if (commandLine.m_bHelp)
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Own log only: the importer belongs to no connection.
        theErrorReporter.SetLogFile(theErrorReporter.GetTempLogPath());
        theErrorReporter.ClearTempLog(__FILE__, __LINE__);

        for (const auto& file : commandLine.m_regFiles)
        {
            std::string error;
            if (CKVRWinRegistry::ImportRegFile(file, &error))
                LogPlainF("Registry export %s imported", file.c_str());
            else
                LogPlainF("Registry export %s not imported: %s", file.c_str(), error.c_str());
        }

        const char* platform = std::getenv("QT_QPA_PLATFORM");
        bool interactive = HasDisplay() && !(platform && std::string(platform) == "offscreen");
        if (!HasDisplay() && !platform)
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication app(argc, argv);
        CMigradaDlg dialog(commandLine.m_cAction, commandLine.m_nTaskholdLevel, commandLine.m_bNotFirstRun,
                           interactive);
        // Hidden: the same work, no window on any screen and no question asked.
        if (!interactive)
            dialog.setAttribute(Qt::WA_DontShowOnScreen);
        dialog.exec();
        return 0;
    }
    catch (...)
    {
        LogPlain("Unknown exception");
        return 1;
    }
}
