// The Qt main window offscreen: its panes and bands, and hidden mode.
#include "CMainWindow.h"
#include "StationTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

using namespace stationtest;

namespace {

QApplication& App()
{
    // QApplication takes argc by reference and keeps using argc and argv as long as it lives, so
    // they are static like the application itself.
    static int argc = 1;
    static char name[] = "station_ui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own statics are gone before a static
    // application's input devices would be.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Creating the frame with the flag set must leave the window hidden; the posted WM_SHOW_UI, once
// dispatched, clears the flag and shows it.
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
    // The window is declared after the frame and so is destroyed first; detaching it keeps the
    // frame from holding a pointer to a window that is gone.
    frame.SetUI(nullptr);
}

// At the window's smallest size the waiting strip's Cancel is on screen,
// not folded into a toolbar's overflow.
TEST(MainWindow, WaitingStripCancelStaysReachable)
{
    App();
    CTempRoots roots;
    CMainFrame frame;
    CMainWindow window(frame);
    frame.SetUI(&window);
    // The flag is global and outlives a test, so it is set here instead of relying on what an
    // earlier test left.
    g_bHiddenModeActive = false;
    frame.OnCreate();
    // Leaves the maximised state, so that the resize to the minimum takes effect.
    window.showNormal();
    window.resize(window.minimumSize());
    frame.StartSelectionFor(4);
    // Lets pending layout and resize events run before positions are read.
    QApplication::processEvents();
    QPushButton* cancel = nullptr;
    for (QPushButton* b : window.WaitingStrip()->findChildren<QPushButton*>())
        if (b->text() == "Cancel")
            cancel = b;
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isVisible());
    // A widget can count as visible while it lies outside its window, so the button's rectangle is
    // also mapped to window coordinates and must fit entirely.
    const QRect inWindow(cancel->mapTo(&window, QPoint(0, 0)), cancel->size());
    EXPECT_TRUE(window.rect().contains(inWindow));
    frame.SetUI(nullptr);
}

TEST(MainWindow, CommandsShowTheStationsRules)
{
    App();
    CTempRoots roots;
    CMainFrame frame;
    CMainWindow window(frame);
    frame.SetUI(&window);
    frame.OnCreate();
    Prefs(frame).m_nFindMethod = 0;
    // The preference is changed directly, behind the window's back, so the commands have to be
    // refreshed by hand. Creating a fiducial is enabled for method 1 and disabled for method 0.
    window.UpdateCommands();
    ASSERT_NE(window.Command(ID_CREATE_FIDUCIAL), nullptr);
    EXPECT_FALSE(window.Command(ID_CREATE_FIDUCIAL)->isEnabled());
    Prefs(frame).m_nFindMethod = 1;
    window.UpdateCommands();
    EXPECT_TRUE(window.Command(ID_CREATE_FIDUCIAL)->isEnabled());
    // Every command of the menus does something: none is left without a handler.
    for (int id : {ID_SETTINGS, ID_EXPOSURE_CONTROL, ID_HISTOGRAM_CONTROL, ID_THRESHOLD_CONTROL, ID_LOG_FILE,
                   ID_REPORT_PROBLEM, ID_DIGITIZE, ID_SELECT_OBJECT, ID_CREATE_FIDUCIAL, ID_NORMAL_SIZE})
        EXPECT_NE(window.Command(id), nullptr) << id;
    frame.SetUI(nullptr);
}

TEST(MainWindow, StatusPaneAndWaitingStrip)
{
    App();
    CTempRoots roots;
    CMainFrame frame;
    CMainWindow window(frame);
    frame.SetUI(&window);
    // In Qt a child is visible only if its window is, so the strip checks below need the window
    // shown.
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
    // The strip appears when a selection starts and goes when it ends.
    frame.StartSelectionFor(4);
    EXPECT_TRUE(strip->isVisible());
    frame.EndSelection();
    EXPECT_FALSE(strip->isVisible());
    frame.SetUI(nullptr);
}

} // namespace
