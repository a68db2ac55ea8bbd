// The callbacks (library thread) and the window thread's queue and pump.
#include "StationTestSupport.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

using namespace stationtest;

namespace {

// Qt allows one application object per process, so an existing one is reused and otherwise the
// first call creates it. It keeps referring to argc and argv, which is why they are static, and it
// is not deleted. Tests that run the event loop call this first.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "station_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

// The message numbers in queue order. Snapshot leaves the queue as it is, so a test can look first
// and dispatch afterwards.
std::vector<std::uint32_t> Messages(CMainFrame& frame)
{
    std::vector<std::uint32_t> out;
    for (const StationMessage& m : CMainFrameTestPeer::Queue(frame).Snapshot())
        out.push_back(m.message);
    return out;
}

TEST(Callbacks, VisionCommandIsCopiedWithTenZeroBytes)
{
    CStationFixture f;
    // With no wake function, a post does not prompt a dispatch, and the message stays queued for
    // the test to look at.
    CMainFrameTestPeer::Queue(f.m_frame).SetWake(nullptr);
    const char text[] = "Vt128";
    OnControllerMessage(ControllerMsgVisionText, 5, reinterpret_cast<std::intptr_t>(text));
    const auto queued = CMainFrameTestPeer::Queue(f.m_frame).Snapshot();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].message, std::uint32_t(WM_VISION_COMMAND));
    // The leading V is dropped, but the copy still takes the given length: 5 bytes from the second
    // character on are "t128" and its terminator. Ten zero bytes follow, 15 in all.
    const std::vector<char> expected = {'t', '1', '2', '8', '\0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(queued[0].buffer, expected); // 5 + 10 bytes
}

TEST(Callbacks, OnlyVisionTextStartingWithV)
{
    CStationFixture f;
    CMainFrameTestPeer::Queue(f.m_frame).SetWake(nullptr);
    const char other[] = "XT";
    // The calls up to the last one probe the refusals: a wrong first letter, length 0, a null
    // pointer, a wrong second byte and a binary message one byte short.
    OnControllerMessage(ControllerMsgVisionText, 2, reinterpret_cast<std::intptr_t>(other));
    OnControllerMessage(ControllerMsgVisionText, 0, reinterpret_cast<std::intptr_t>("V"));
    OnControllerMessage(ControllerMsgVisionText, 2, 0);
    const unsigned char notReset[] = {0xDE, 0x00};
    // Binary messages pass the pointer second and the length third, the reverse of vision text.
    OnControllerMessage(ControllerMsgBinary, reinterpret_cast<std::intptr_t>(notReset), 2);
    const unsigned char reset[] = {0xDE, 0xFF};
    OnControllerMessage(ControllerMsgBinary, reinterpret_cast<std::intptr_t>(reset), 1);
    OnControllerText(0, "showui");
    OnControllerText(0, "ShowUIx");
    OnControllerAux(1, 2, 3);
    OnControllerMessage(ControllerMsgBinary, reinterpret_cast<std::intptr_t>(reset), 2);
    // The two text calls together give a single WM_SHOW_UI, and OnControllerAux adds nothing. The
    // reset comes last because its complete two-byte form was sent last.
    EXPECT_EQ(Messages(f.m_frame), (std::vector<std::uint32_t>{WM_SHOW_UI, WM_CAMERA_RESET}));
}

TEST(Callbacks, LostLinkAsksForReconnectTwoSecondsLaterOnTheWindowThread)
{
    CStationFixture f;
    CFakeTimers timers;
    f.m_frame.SetTimers(&timers);
    CMainFrameTestPeer::Queue(f.m_frame).SetWake(nullptr);
    // The library's thread only posts the status: it is back at once.
    const auto start = std::chrono::steady_clock::now();
    std::thread library([] { OnControllerMessage(ControllerMsgLinkStatus, LinkStatusLost, 0); });
    library.join();
    // The limit lies well below the 2000 ms pause, so a callback that sat through the pause itself
    // would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(Messages(f.m_frame), (std::vector<std::uint32_t>{WM_LINK_STATUS}));

    // The window thread starts the pause; when it ends the request is queued.
    f.m_frame.DispatchPending();
    // The log entry reads timer 2, 2000 ms. The fake timers do not fire by themselves, so the test
    // calls OnTimer in their place.
    EXPECT_EQ(timers.m_log, (std::vector<std::string>{"set 2 2000"}));
    EXPECT_TRUE(Messages(f.m_frame).empty());
    f.m_frame.OnTimer(CMainFrame::ReconnectTimer);
    // The timer is stopped when it fires, so one lost link leads to one reconnect request and not
    // to one every two seconds.
    EXPECT_EQ(timers.m_log, (std::vector<std::string>{"set 2 2000", "kill 2"}));
    EXPECT_EQ(Messages(f.m_frame), (std::vector<std::uint32_t>{WM_LINK_RECONNECT}));
    f.m_frame.DispatchPending();

    // Any other status only updates the title.
    OnControllerMessage(ControllerMsgLinkStatus, LinkStatusConnected, 0);
    f.m_frame.DispatchPending();
    // The count is still two, so neither handling the reconnect request nor the connected status
    // has touched a timer.
    EXPECT_EQ(timers.m_log.size(), 2u);
}

TEST(Callbacks, NothingIsPostedWithoutAMainWindow)
{
    CStationFixture f;
    CMainFrameTestPeer::Queue(f.m_frame).SetWake(nullptr);
    f.m_frame.OnDestroy(); // clears the process-wide pointer
    State(f.m_frame).m_pController = nullptr;
    // The frame object still exists, but the callbacks find it through this pointer. Its queue is
    // therefore read directly below to show that nothing arrived.
    ASSERT_EQ(GetMainFrame(), nullptr);
    const char text[] = "VT";
    OnControllerMessage(ControllerMsgVisionText, 2, reinterpret_cast<std::intptr_t>(text));
    OnControllerMessage(ControllerMsgLinkStatus, LinkStatusLost, 0); // returns at once
    OnControllerText(0, "ShowUI");
    EXPECT_EQ(CMainFrameTestPeer::Queue(f.m_frame).Size(), 0u);
}

TEST(Queue, LinkStatusUpdatesTheTitle)
{
    CStationFixture f;
    CMainFrameTestPeer::Queue(f.m_frame).SetWake(nullptr);
    f.m_frame.PostMessage(WM_LINK_STATUS);
    f.m_frame.DispatchPending();
    EXPECT_EQ(f.m_ui.m_title, "Telvane4        Cutter 1        Connected to 127.0.0.1:1");
}

TEST(Queue, ShowUIEndsHiddenMode)
{
    CStationFixture f;
    // This flag is global and outlives the fixture, so the test sets the state it needs.
    g_bHiddenModeActive = true;
    f.m_frame.PostMessage(WM_SHOW_UI);
    f.m_frame.DispatchPending();
    EXPECT_FALSE(g_bHiddenModeActive);
    EXPECT_TRUE(f.m_ui.Saw("window restored"));
}

TEST(Pump, CommandPostedDuringTheWaitRunsAfterTheFirstReply)
{
    App();
    CStationFixture f;
    std::thread controller;
    {
        // The first command is running and waits 100 ms.
        CMainFrameTestPeer::CommandScope running(f.m_frame);
        // Both messages arrive about 20 ms into the 100 ms wait, so the pump meets them while it
        // is running.
        controller = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const char text[] = "VV";
            OnControllerMessage(ControllerMsgVisionText, 2, reinterpret_cast<std::intptr_t>(text));
            OnControllerMessage(ControllerMsgLinkStatus, LinkStatusConnected, 0);
        });
        const auto start = std::chrono::steady_clock::now();
        f.m_frame.PumpMessagesFor(100);
        EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        // Joining before the checks makes sure that both callbacks have finished.
        controller.join();
        // The link status went through, the second command did not.
        EXPECT_FALSE(f.m_ui.m_title.empty());
        EXPECT_TRUE(f.Replies().empty());
        EXPECT_EQ(Messages(f.m_frame), (std::vector<std::uint32_t>{WM_VISION_COMMAND}));
        // The reply is sent before the scope ends, so it stands ahead of anything the held command
        // sends.
        f.m_pLink->m_text.Send("VT0,4\r", 6); // the first command's reply
    }
    // The scope has ended, so the held command now runs and its reply comes second.
    f.m_frame.DispatchPending();
    ASSERT_EQ(f.Replies().size(), 2u);
    EXPECT_EQ(f.Replies()[0], "VT0,4\r");
    EXPECT_EQ(f.Replies()[1].substr(0, 2), "VV");
}

TEST(Pump, CommandDuringTheWaitIsLost)
{
    App();
    CStationFixture f;
    // A match value this large stands for no usable result, so the command would report "Fiducial
    // not found" if it ran.
    State(f.m_frame).m_dMatch = 1e20;
    std::thread poster([&f] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        f.m_frame.PostMessage(WM_COMMAND, ID_SHOW_FIND_RESULT);
    });
    f.m_frame.PumpMessagesFor(100);
    poster.join();
    // Unlike a vision command, which waits in the queue, a WM_COMMAND met during a wait is taken
    // out and dropped. The empty queue and the absent error show both halves of that.
    EXPECT_EQ(CMainFrameTestPeer::Queue(f.m_frame).Size(), 0u);
    EXPECT_FALSE(f.m_ui.Saw("pane 3 error: Fiducial not found"));

    // Outside a wait the same command runs: with no result of this frame it
    // says so (and draws none).
    f.m_frame.PostMessage(WM_COMMAND, ID_SHOW_FIND_RESULT);
    f.m_frame.DispatchPending();
    EXPECT_FALSE(State(f.m_frame).m_bShowResult);
    EXPECT_TRUE(f.m_ui.Saw("pane 3 error: Fiducial not found"));
}

// Short waits too (some end before the event loop would be worth starting):
// always longer than asked, and what was queued runs inside, the window's own
// events (repaints) as well, a command not.
TEST(Pump, EveryWaitIsLongerThanAskedAndDispatches)
{
    App();
    for (int ms : {0, 1, 2, 3, 7})
    {
        SCOPED_TRACE(ms);
        CStationFixture f;
        f.m_frame.PostMessage(WM_LINK_STATUS, LinkStatusConnected);
        f.m_frame.PostMessage(WM_COMMAND, ID_SHOW_FIND_RESULT);
        bool repainted = false;
        // A queued call runs when the event loop handles events, not at this line. It thus proves
        // that even a 0 ms wait gives the loop a turn.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&repainted] { repainted = true; }, Qt::QueuedConnection);
        const auto start = std::chrono::steady_clock::now();
        f.m_frame.PumpMessagesFor(ms);
        // The comparison is strict: a wait that ends exactly at the requested time fails.
        EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
        EXPECT_TRUE(repainted) << "the event loop's own events ran";
        EXPECT_FALSE(f.m_ui.m_title.empty()) << "the link status went through";
        EXPECT_EQ(CMainFrameTestPeer::Queue(f.m_frame).Size(), 0u);
        EXPECT_FALSE(State(f.m_frame).m_bShowResult) << "the command was dropped";
    }
}

TEST(Pump, QueuedMessagesRunInTheEventLoopInOrder)
{
    App();
    // The wake function stays in place here and DispatchPending is not called, so the posts
    // themselves must get the event loop to run the queue.
    CStationFixture f;
    const char a[] = "VD1000";
    const char b[] = "VC";
    std::thread library([&] {
        OnControllerMessage(ControllerMsgVisionText, 6, reinterpret_cast<std::intptr_t>(a));
        OnControllerMessage(ControllerMsgVisionText, 2, reinterpret_cast<std::intptr_t>(b));
    });
    // Both commands are queued before the loop starts, so the order of the replies shows the order
    // of the queue and not thread timing.
    library.join();
    // Up to 200 rounds of at most 10 ms each limit the wait to about two seconds. If a reply is
    // missing, the comparison below fails and the test does not hang.
    for (int i = 0; i < 200 && f.Replies().size() < 2; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(f.Replies(), (std::vector<std::string>{"VD0\r", "VC0.000000\r"}));
}

} // namespace
