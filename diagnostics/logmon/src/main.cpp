// KVRLogMon: keeps the shared master log from growing without bound.
// Started by a module's error reporter at unload as "KVRLogMon /L=<path>".
#include "CDlgLogMon.h"
#include "CKVRLogMonCommandLine.h"
#include "LogTrim.h"

#include "KVRIpc.h"

#include <QApplication>

#include <cstdlib>
#include <string>

namespace
{
// The reporter may start the monitor from a program without a display (a
// station in hidden mode, a service); the trim must happen all the same.
void UseOffscreenWithoutDisplay()
{
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The tests shorten the wait; users always get the documented five seconds.
int WaitMs()
{
    if (const char* text = std::getenv("KVR_LOGMON_WAIT_MS"))
    {
        char* end = nullptr;
        long ms = std::strtol(text, &end, 10);
        if (end != text && ms >= 0 && ms <= 600000)
            return static_cast<int>(ms);
    }
    return KVRLogMon::WaitMs;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        CKVRLogMonCommandLine commandLine;
        commandLine.ParseCommandLine(argc, argv);
        std::string title = "KVRLogMon - " + commandLine.m_strMasterLogPath;
        // A monitor for that file is already at work.
        if (FindWindowByTitle(title) != 0)
            return 0;
        CKVRIpcWindow window(title);

        UseOffscreenWithoutDisplay();
        QApplication app(argc, argv);
        CDlgLogMon dialog(commandLine.m_strMasterLogPath, WaitMs());
        dialog.exec();
        return 0;
    }
    catch (...)
    {
        return 1;
    }
}
