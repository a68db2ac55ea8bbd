// The Qt main window offscreen: its panes and bands, and hidden mode.
#include "CMainWindow.h"
#include "StationTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>

using namespace stationtest;

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "station_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

TEST(MainWindow, HiddenModeKeepsTheWindowFromShowing)
{
    App();
    CTempRoots roots;
    CMainFrame frame;
    CMainWindow window(frame);
    frame.SetUI(&window);
    g_bHiddenModeActive = true;
    frame.OnCreate(); // shows maximised, or would
    EXPECT_FALSE(window.isVisible());
    frame.PostMessage(WM_SHOW_UI);
    frame.DispatchPending();
    EXPECT_FALSE(g_bHiddenModeActive);
    EXPECT_TRUE(window.isVisible());
    frame.SetUI(nullptr);
}

TEST(MainWindow, StatusPaneAndWaitingStrip)
{
    App();
    CTempRoots roots;
    CMainFrame frame;
    CMainWindow window(frame);
    frame.SetUI(&window);
    g_bHiddenModeActive = false;
    frame.OnCreate();
    frame.SetStatusText("Fiducial 9 not found in /x.", true);
    const QList<QLabel*> labels = window.statusBar()->findChildren<QLabel*>();
    bool shown = false;
    for (QLabel* label : labels)
        shown = shown || label->text() == "Fiducial 9 not found in /x.";
    EXPECT_TRUE(shown);

    QToolBar* strip = nullptr;
    for (QToolBar* bar : window.findChildren<QToolBar*>())
        if (bar->windowTitle() == "Waiting")
            strip = bar;
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->isVisible());
    frame.StartSelectionFor(4);
    EXPECT_TRUE(strip->isVisible());
    frame.EndSelection();
    EXPECT_FALSE(strip->isVisible());
    frame.SetUI(nullptr);
}

} // namespace
