// KVRLogViewer: shows an HTML log of the system, started by the error reporter
// as "KVRLogViewer /F "<log>" [/A  "<file>" ...] [/AutoClose]".
#include "CLogViewerCommandLine.h"
#include "CLogViewerWindow.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// With /AutoClose the window goes away by itself after this long.
constexpr int AutoCloseMs = 4000;

void UseOffscreenWithoutDisplay()
{
    // Qt ends the process if its platform plugin finds no display, so with all three variables
    // unset the offscreen plugin is chosen. A platform the caller has set is kept.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
} // namespace

// Returns 0 after the help text, 2 without a log path, 1 when an exception gets this far, and
// otherwise what the Qt event loop returns.
int main(int argc, char** argv)
{
    try
    {
        // The help switch is looked for in every argument before anything else, so it works
        // without a log and without starting Qt.
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h")
            {
                std::fputs("usage: KVRLogViewer /F \"<log file>\" [/A \"<file>\"]... [/AutoClose]\n"
                           "Shows an HTML log of the vision station and reloads it when a program of the\n"
                           "system asks (message KVR_LogViewerRefresh). The error reporter starts it.\n"
                           "  /F <log file>  the log shown; the window's title is its path\n"
                           "  /A <file>      a file offered with the log (problem report)\n"
                           "  /AutoClose     the window closes by itself after 4 seconds\n",
                           stdout);
                return 0;
            }
        CLogViewerCommandLine commandLine;
        commandLine.ParseCommandLine(argc, argv);
        if (commandLine.m_strLogPath.empty())
        {
            std::fprintf(stderr, "KVRLogViewer: no log file given (use /F \"<log file>\")\n");
            return 2;
        }
        // Must come before the QApplication, whose constructor picks the platform plugin.
        UseOffscreenWithoutDisplay();
        QApplication app(argc, argv);
        CLogViewerWindow window(commandLine.m_strLogPath, commandLine.m_Attachments);
        window.show();
        if (commandLine.m_bAutoClose)
            window.CloseAfter(AutoCloseMs);
        // Blocks until the last window closes. The window, declared after app, is destroyed first,
        // as Qt requires of widgets.
        return app.exec();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "KVRLogViewer: %s\n", e.what());
        return 1;
    }
}
