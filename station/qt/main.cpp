// Telvane4: the vision station.
#include "CMainWindow.h"
#include "CTelvaneApp.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
int g_signalPipe[2] = {-1, -1};

void OnTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}
} // namespace

namespace
{
bool WantsHelp(int argc, char** argv)
{
    for (int k = 1; k < argc; ++k)
    {
        const std::string a = argv[k];
        if (a == "--help" || a == "-h" || a == "/?" || a == "-?")
            return true;
    }
    return false;
}

const char kUsage[] =
    "Usage: Telvane4 [/C=profile] [/F=image] [/l=log] [/M=1 /D=diameter] [/HD]\n"
    "  /C=profile   the controller link's connection profile (its settings document and camera)\n"
    "  /F=image     open an image file instead of waiting for the camera's first frame\n"
    "  /l=log       write the station's log to this file\n"
    "  /M=1         batch run: locate the circles of /D= diameter (inches) in /F= and end;\n"
    "               their centres go to ObjectLocs.txt beside the image\n"
    "  /D=diameter  the batch run's circle diameter in inches\n"
    "  /HD          hidden: no window (also without a display)\n"
    "Switches may start with / or -.\n";
} // namespace

int main(int argc, char** argv)
{
    if (WantsHelp(argc, argv))
    {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // A hidden station runs on machines without a display too: it never
    // shows a window, so it needs none.
    {
        CTLCommandLine cmd;
        cmd.ParseCommandLine(argc, argv);
        if (cmd.m_bHiddenRequested && !std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
            !std::getenv("WAYLAND_DISPLAY"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    // The window is closed by the operator, hidden stations by a signal: both
    // end the same way, with the preferences written.
    QApplication::setQuitOnLastWindowClosed(false);
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0)
    {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            // Read, or the notifier fires again at once and for ever.
            char c = 0;
            [[maybe_unused]] auto n = ::read(g_signalPipe[0], &c, 1);
            // A message box open at the time (the start failure's) has its
            // own loop, which quit() does not end.
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            QApplication::quit();
        });
        std::signal(SIGTERM, OnTerminate);
        std::signal(SIGINT, OnTerminate);
    }

    CTelvaneApp telvane([](CMainFrame& frame) { return std::make_unique<CMainWindow>(frame); });
    // Without a screen (offscreen, minimal) a box would wait for nobody.
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal")
        telvane.SetStartFailureBox([](const std::string& text) {
            QString shown = QString::fromStdString(text);
            shown.replace("\r\n", "\n");
            QMessageBox::critical(nullptr, "Telvane4", shown);
        });
    int rc = 0;
    try
    {
        if (telvane.InitInstance(argc, argv))
            rc = QApplication::exec();
        else
            rc = telvane.ExitCode();
    }
    catch (...)
    {
        rc = 1;
    }
    // Settings changes that could not be written end the program non-zero.
    const int exitRc = telvane.ExitInstance();
    return rc != 0 ? rc : exitRc;
}
