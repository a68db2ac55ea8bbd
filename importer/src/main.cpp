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
    "  --import-reg FILE   merge a registry export (.reg) of the old machine first; an\n"
    "                      export that is refused stops the program (exit 2) before\n"
    "                      anything is moved\n";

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
            {
                LogPlainF("Registry export %s imported", OutsideText(file).c_str());
                continue;
            }
            // Importing without the settings the export should have brought
            // would move the data and leave the old paths: nothing is done.
            // The error names the file, the line and the reason.
            LogPlainF("Registry export %s not imported: %s", OutsideText(file).c_str(), OutsideText(error).c_str());
            std::fprintf(stderr, "Migrada: the registry export was refused: %s\nNothing was imported or moved.\n",
                         error.c_str());
            return 2;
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
