// KVRLogViewer: shows an HTML log of the system, started by the error reporter
// as "KVRLogViewer /F "<log>" [/A  "<file>" ...] [/AutoClose]".
#include "CLogViewerCommandLine.h"
#include "CLogViewerWindow.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace
{
// With /AutoClose the window goes away by itself after this long.
constexpr int AutoCloseMs = 4000;

void UseOffscreenWithoutDisplay()
{
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        CLogViewerCommandLine commandLine;
        commandLine.ParseCommandLine(argc, argv);
        if (commandLine.m_strLogPath.empty())
        {
            std::fprintf(stderr, "KVRLogViewer: no log file given (use /F \"<log file>\")\n");
            return 2;
        }
        UseOffscreenWithoutDisplay();
        QApplication app(argc, argv);
        CLogViewerWindow window(commandLine.m_strLogPath, commandLine.m_Attachments);
        window.show();
        if (commandLine.m_bAutoClose)
            window.CloseAfter(AutoCloseMs);
        return app.exec();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "KVRLogViewer: %s\n", e.what());
        return 1;
    }
}
