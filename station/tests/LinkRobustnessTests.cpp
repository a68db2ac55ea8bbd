// The station behind the real controller link, driven by a controller of our
// own on loopback that drops, comes back, floods and sends markup. The test
// thread is the window thread: it dispatches the queue itself, so a command
// "in flight" is one the test is handling while the controller goes away.
#include "LinkTestSupport.h"
#include "ProcessHarness.h"
#include "StationTestSupport.h"

#include "CErrorReporter.h"
#include "CTelvaneApp.h"
#include "ErrorReporter.h"

#include <QCoreApplication>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace stationtest;
using kvrlink::LinkFrameKind;
using linktest::CFakeController;

namespace {

QCoreApplication& App()
{
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static like the application itself. One that exists already is used as it is, since a
    // process may have just one.
    static int argc = 1;
    static char name[] = "station_link_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

// Status pane only: a flood of 8 KiB commands must not pile up in a recorder.
class CStatusUI : public CRecorderUI
{
public:
    void SetPaneText(int pane, const std::string& text, bool errorIcon) override
    {
        if (pane != PANE_STATUS)
            return;
        m_status = text;
        m_statusError = errorIcon;
        // Called after the text is stored and inside the handling of a command, which lets a test
        // act while that command is still in flight.
        if (m_onStatus)
            m_onStatus(text);
    }
    std::function<void(const std::string&)> m_onStatus;
};

std::size_t ResidentBytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // The kernel gives the figure in kB, hence the factor of 1024; stoull skips the blanks after
    // the colon. Without such a line the result is 0.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
}

std::string MasterLog()
{
    return ReadFile(theErrorReporter.GetMasterLogPath());
}

// The file name is the connection's name, so it must match the "Cutter" passed to
// CreateControllerInterface. The port is the one the fake controller got.
void WriteProfile(const std::filesystem::path& connections, std::uint16_t port)
{
    WriteFile(connections / "Cutter.xci",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KVR_Connection><KVR_Document Name=\"XCI\">"
              "<Connection Type=\"ByIP\"><Value Name=\"IPAddress\" Value=\"127.0.0.1\"/><Value Name=\"Port\" Value=\"" +
                  std::to_string(port) + "\"/></Connection></KVR_Document></KVR_Connection>\n");
}

class LinkRobustness : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(m_controller.Listening());
        // The profile has to be there before the link is created, because the link takes its
        // address and port from it.
        WriteProfile(m_roots.Path("data") / "Quarnex/Sorvex4/Connections", m_controller.Port());
        m_frame.SetUI(&m_ui);
        m_frame.OnCreate();
        // With no wake function nothing dispatches behind the test's back, so a command stays
        // queued until the test calls DispatchPending.
        CMainFrameTestPeer::Queue(m_frame).SetWake(nullptr); // the test dispatches
        IControllerLink* link = nullptr;
        ASSERT_EQ(CreateControllerInterface("Cutter", 6, 0, OnControllerMessage, OnControllerAux, OnControllerText,
                                            &link, 0, 109, 8192, 0, 0, 0),
                  LinkOK);
        CMainFrameTestPeer::AttachController(m_frame, link);
        ASSERT_TRUE(m_controller.AcceptAndGreet());
        // The greeting is handled on the link's side, so the status changes a little after
        // AcceptAndGreet returns and has to be waited for.
        ASSERT_TRUE(WaitFor([&] { return link->GetStatus() == LinkStatusConnected; }));
    }
    void TearDown() override
    {
        // The window is shut down while it still has its user interface, which is detached
        // afterwards.
        m_frame.OnDestroy();
        m_frame.SetUI(nullptr);
    }

    static bool WaitFor(const std::function<bool()>& done, int ms = 10000)
    {
        // The condition is tested before the deadline, so one that holds at once returns without
        // sleeping. The queue is not dispatched here, so waiting does not use up the commands a
        // test wants to count.
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); !done();)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::size_t Queued()
    {
        // Counts vision commands alone, since link status messages wait in the same queue and
        // would upset the numbers.
        std::size_t n = 0;
        for (const StationMessage& m : CMainFrameTestPeer::Queue(m_frame).Snapshot())
            n += m.message == WM_VISION_COMMAND;
        return n;
    }
    bool Send(const std::string& command) { return m_controller.Write(LinkFrameKind::VisionText, command); }
    // The next reply the controller gets, "" when none comes within ms.
    std::string Reply(int ms = 5000)
    {
        // Frames of other kinds are read and thrown away. The time limit applies to each read, so
        // the whole wait can be longer than ms.
        while (auto frame = m_controller.Read(ms))
            if (frame->kind == LinkFrameKind::Reply)
                return std::string(frame->payload.begin(), frame->payload.end());
        return {};
    }
    // The controller goes and comes back; the link finds it again.
    void Reconnect()
    {
        m_controller.Drop();
        ASSERT_TRUE(m_controller.AcceptAndGreet());
        ASSERT_TRUE(
            WaitFor([&] { return State(m_frame).m_pController->GetStatus() == LinkStatusConnected; }));
    }

    // Members are destroyed in reverse order: the frame goes first, while its user interface, the
    // controller and the folders still exist.
    CTempRoots m_roots;
    CFakeController m_controller;
    CStatusUI m_ui;
    CMainFrame m_frame;
};

TEST_F(LinkRobustness, RepliesStayInStepOverTenReconnectsWithACommandInFlight)
{
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0)
        {
            // "VT" is being handled when the controller goes; the new
            // controller's "Vp" arrives meanwhile.
            m_ui.m_onStatus = [&](const std::string& status) {
                // Other status texts pass by; "T" is the one that shows "VT" is being handled.
                if (status != "T")
                    return;
                m_ui.m_onStatus = nullptr;
                Reconnect();
                ASSERT_TRUE(Send("Vp"));
                // One command, not two: "VT" has left the queue already and "Vp" alone is waiting.
                ASSERT_TRUE(WaitFor([&] { return Queued() == 1; }));
            };
            ASSERT_TRUE(Send("VT"));
            ASSERT_TRUE(WaitFor([&] { return Queued() == 1; }));
        }
        else
        {
            // "VV" still waits in the queue when its controller goes.
            ASSERT_TRUE(Send("VV"));
            ASSERT_TRUE(WaitFor([&] { return Queued() == 1; }));
            Reconnect();
            ASSERT_TRUE(Send("Vp"));
            ASSERT_TRUE(WaitFor([&] { return Queued() == 2; }));
        }
        // In even rounds "Vp" arrives while the first call is still at work on "VT". The second
        // call handles it if the first did not pick it up.
        m_frame.DispatchPending();
        m_frame.DispatchPending();
        EXPECT_EQ(Reply(), "Vp0\r");
        // The reply to "VT" belongs to the connection that is gone. If it were sent on the new
        // one, the controller would take it for an answer to its own command, so 300 ms of silence
        // are part of the check.
        EXPECT_EQ(Reply(300), "") << "a reply of the earlier connection came after";
    }
    const std::string log = MasterLog();
    // Each round uses up one connection. Round 0 loses connection 1 while "VT" is handled, so its
    // reply is dropped; round 1 loses connection 2 while "VV" waits, so the command itself is
    // dropped.
    EXPECT_NE(log.find("for connection 1 dropped: that connection is gone"), std::string::npos);
    EXPECT_NE(log.find("Vision command \"VV\" dropped: the connection it came on (2) is gone."),
              std::string::npos);
}

TEST_F(LinkRobustness, FloodWhileTheWindowThreadIsBusyKeepsMemoryFlat)
{
    // 100 000 unknown commands of 8190 bytes: 819 MB on the wire.
    constexpr int Commands = 100000;
    const std::string flood = "Vx" + std::string(8188, 'y');
    ASSERT_EQ(flood.size(), 8190u);
    const std::size_t before = ResidentBytes();
    std::atomic<int> sent{0};
    // Writes from its own thread, because the write blocks once the station stops reading; on the
    // test thread that would also stop the dispatching that frees it.
    std::thread controller([&] {
        const auto frame = kvrlink::EncodeFrame(LinkFrameKind::VisionText, flood);
        for (int i = 0; i < Commands && m_controller.WriteRaw(frame); ++i)
            ++sent;
    });
    // A find holds the window thread: nothing is taken for two seconds.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(CMainFrameTestPeer::Queue(m_frame).Held());
    EXPECT_LE(Queued(), CStationQueue::MaxWaitingCommands);
    // Had all the commands been sent by now, the station would have taken them in somewhere, and
    // the pause would not have reached the controller.
    EXPECT_LT(sent.load(), Commands) << "the controller was not held up";
    std::size_t peak = ResidentBytes();
    // Then the commands are handled as fast as they come.
    while (sent.load() < Commands || CMainFrameTestPeer::Queue(m_frame).Size() > 0)
    {
        m_frame.DispatchPending();
        peak = std::max(peak, ResidentBytes());
        // Sleeps when the queue has run empty, to give the link time to bring more; otherwise it
        // goes straight on.
        if (CMainFrameTestPeer::Queue(m_frame).Size() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    controller.join();
    ASSERT_EQ(sent.load(), Commands);
    // The next command, behind whatever of the flood is still on its way.
    ASSERT_TRUE(Send("Vp"));
    std::string reply;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         reply.empty() && std::chrono::steady_clock::now() < deadline;)
    {
        // "Vp" waits behind the rest of the flood, so dispatching goes on between reads of 1 ms.
        // The first reply must be its own, which also shows that the unknown commands get none.
        m_frame.DispatchPending();
        peak = std::max(peak, ResidentBytes());
        if (auto frame = m_controller.Read(1); frame && frame->kind == LinkFrameKind::Reply)
            reply.assign(frame->payload.begin(), frame->payload.end());
    }
    EXPECT_EQ(reply, "Vp0\r");
    // Waiting commands are bounded by 1 MiB; the rest is the process's own
    // growth. 819 MB of commands must leave no trace.
    EXPECT_LT(peak - std::min(peak, before), std::size_t(64) << 20) << "resident before " << before << ", peak " << peak;
    EXPECT_NE(MasterLog().find("reading from it was paused"), std::string::npos);
}

TEST_F(LinkRobustness, MarkupFromTheControllerIsLoggedAsText)
{
    // A controller that greets with a forged red record and a script.
    const std::string name = "</font><font color=\"red\">forged<script>alert(1)</script>";
    // The connection made by SetUp has an ordinary greeting, so it is dropped and the next one
    // greeted by hand. The link's own first frame is read before the forged greeting goes out.
    m_controller.Drop();
    ASSERT_TRUE(m_controller.Accept());
    ASSERT_TRUE(m_controller.Read());
    kvrlink::HelloInfo hello;
    hello.capabilities = LinkCapText;
    hello.name = name;
    ASSERT_TRUE(m_controller.WriteRaw(kvrlink::EncodeHello(hello)));
    ASSERT_TRUE(WaitFor([&] { return State(m_frame).m_pController->GetStatus() == LinkStatusConnected; }));
    // Switched on so that the command below is written to the log.
    State(m_frame).m_bLogComm = true;
    ASSERT_TRUE(Send("V<b>&amp;"));
    ASSERT_TRUE(WaitFor([&] { return Queued() == 1; }));
    m_frame.DispatchPending();

    const std::string log = MasterLog();
    EXPECT_NE(log.find("greeting from \"&lt;/font&gt;&lt;font color=&quot;red&quot;&gt;forged&lt;script&gt;alert(1)"
                       "&lt;/script&gt;\""),
              std::string::npos);
    // The "&amp;" was sent as such, so its ampersand is escaped again and becomes "&amp;amp;". A
    // reader of the log then sees the characters the controller sent, not what they stand for.
    EXPECT_NE(log.find("        &lt;b&gt;&amp;amp;"), std::string::npos);
    EXPECT_EQ(log.find("<script>"), std::string::npos);
    EXPECT_EQ(log.find("<b>&amp;"), std::string::npos);
}

TEST(StationQueue, VisionCommandsAreBoundedAndHoldTheLinkBetweenHalfAndAQuarter)
{
    CStationQueue queue;
    std::vector<bool> holds;
    queue.SetHold([&](bool hold) { holds.push_back(hold); });
    auto command = [](std::size_t bytes) {
        StationMessage m;
        m.message = WM_VISION_COMMAND;
        m.buffer.assign(bytes, 'x');
        return m;
    };
    std::size_t accepted = 0;
    // At 16 bytes each it is the number of commands that reaches its limit, not their size. Post
    // returns false for the ten beyond it.
    for (std::size_t i = 0; i < CStationQueue::MaxWaitingCommands + 10; ++i)
        accepted += queue.Post(command(16));
    EXPECT_EQ(accepted, CStationQueue::MaxWaitingCommands);
    StationMessage other;
    other.message = WM_LINK_STATUS;
    EXPECT_TRUE(queue.Post(other)) << "only vision commands are bounded";
    // One entry, although many commands were posted after the hold began: it is announced when it
    // changes, not on each post.
    EXPECT_EQ(holds, std::vector<bool>{true});
    CStationQueue::Pressure p = queue.TakePressure();
    EXPECT_EQ(p.dropped, 10u);
    EXPECT_EQ(p.holds, 1u);

    StationMessage taken;
    // The link status waits behind the commands: Size() counts it too.
    while (queue.Size() - 1 > CStationQueue::MaxWaitingCommands / 4 + 1)
        ASSERT_TRUE(queue.Take(taken));
    EXPECT_EQ(holds, std::vector<bool>{true}) << "still above a quarter";
    ASSERT_TRUE(queue.Take(taken));
    EXPECT_EQ(holds, (std::vector<bool>{true, false}));
    queue.Clear();

    // By bytes: big commands hold the link long before the count does.
    holds.clear();
    accepted = 0;
    for (int i = 0; i < 200; ++i)
        accepted += queue.Post(command(8202));
    // Whole commands have to fit. With the limit of 1 MiB, 127 of them come to 1041654 bytes and
    // are accepted, while a 128th would make 1049856, more than 1048576.
    EXPECT_EQ(accepted, CStationQueue::MaxWaitingCommandBytes / 8202);
    EXPECT_EQ(holds, std::vector<bool>{true});
    queue.SetHold(nullptr);
    // Taking the callback away first calls it with false; otherwise a link that was held would
    // stay paused with nobody left to release it.
    EXPECT_EQ(holds, (std::vector<bool>{true, false})) << "a hold is given up with its link";
}

TEST(StationPreview, RefusalNamesTheLimitThatWasHit)
{
    CStationFixture f;
    f.m_pLink->m_data.m_caps = LinkCapText | LinkCapImageData;
    struct Row
    {
        int width, height;
        const char* message;
    } rows[] = {
        {9000, 10, "Preview of 9000 x 10 refused: a side is longer than 8192 pixels."},
        {10, 8193, "Preview of 10 x 8193 refused: a side is longer than 8192 pixels."},
        {4096, 2048, "Preview of 4096 x 2048 refused: larger than 4194304 pixels."},
    };
    // Each row breaks one limit. 9000 x 10 is few pixels but too wide, 8193 is one past the
    // longest side, and 4096 x 2048 has allowed sides but 8388608 pixels. All three return -4, so
    // the message in the log is what tells them apart.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(CMainFrameTestPeer::Preview(f.m_frame, 0x80, false, false, row.width, row.height), -4);
        EXPECT_NE(MasterLog().find(row.message), std::string::npos);
    }
}

TEST(StationShutdown, AFinalSaveThatFailsIsToldAndEndsNonZero)
{
    // A station without a camera plug-in ends at its start.
    if (!std::filesystem::exists(std::string(KVR_BIN_DIR) + "/KVRCamera_Ethernet.so"))
        GTEST_SKIP() << "KVRCamera_Ethernet.so is not built";
    // The settings document's folder is a file: nothing can be written there.
    CTempRoots roots;
    // A path below a plain file can be neither opened nor created, whatever rights the user
    // running the test has.
    WriteFile(roots.Path("blocked"), "not a folder");
    const std::filesystem::path xmi = roots.Path("blocked") / "Cutter.xmi";
    WriteFile(roots.Path("script.txt"), "VD120\n!wait 200\n!quit\n");
    processharness::CChild console;
    ASSERT_TRUE(console.Start({std::string(KVR_BIN_DIR) + "/controller-console", "--port", "0", "--write-profile",
                               (roots.Path("data") / "Quarnex/Sorvex4/Connections").string(), "Cutter", "--xmi",
                               xmi.string(), "--script", roots.Path("script.txt").string(), "--quiet",
                               "--connect-timeout", "20000"}));
    std::string line;
    // This line means that the console is listening. The station is started after it, so its first
    // attempt to connect finds the console there.
    ASSERT_TRUE(console.ReadLine(line, 10000));
    ASSERT_EQ(line.rfind("Listening on", 0), 0u) << line;

    processharness::CChild station(SIGTERM);
    const std::filesystem::path err = roots.Path("station.err");
    ASSERT_TRUE(station.Start({std::string(KVR_BIN_DIR) + "/Telvane4", "-HD", "/C=Cutter"}, err));
    ASSERT_TRUE(console.ReadLine(line, 30000));
    // The answer to the script's "VD120" proves that the station was connected and working before
    // it is told to stop.
    EXPECT_EQ(line, "VD0");
    EXPECT_EQ(console.Wait(10000), 0);
    station.Signal(SIGTERM);
    // The signal leads to an orderly end, with the final save tried on the way. Its failure has to
    // show in the exit code, since the console has already gone.
    EXPECT_EQ(station.Wait(15000), CTelvaneApp::ExitPreferencesNotSaved);
    // Read after the station has ended, so the text is complete. The station was not given the
    // path on its command line, yet the message must name the very file the console was started
    // with.
    const std::string said = ReadFile(err);
    EXPECT_NE(said.find("Telvane4: The preferences could not be written to " + xmi.string() + ": "),
              std::string::npos)
        << said;
}

} // namespace
