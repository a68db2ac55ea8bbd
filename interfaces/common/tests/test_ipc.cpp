/*
 * Exercises window look-up and message posting, both inside the test process and against helper
 * processes started for the purpose. ChildWindow starts a helper that owns a window and appends
 * each received message to a file, which the tests read back. The files under TestRoot() are the
 * only channel back from a helper, so a test waits for them before it looks. The tests share the
 * runtime folder and the registry store, hence the distinct titles and tags.
 */
#include "CKVRXMLRegistry.h"
#include "KVRFiles.h"
#include "KVRIpc.h"
#include "KVRSystem.h"
#include "test_env.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// A window in a child process that records what it receives.
struct ChildWindow
{
    pid_t pid = 0;
    fs::path out;
    KVRWindowHandle handle = 0;

    // Waits up to 10 s for the ".ready" file in which the helper puts its handle. If that does not
    // come, handle stays 0, which the tests assert on themselves because ASSERT macros cannot be
    // used in a constructor.
    ChildWindow(const std::string& title, const std::string& tag, const std::string& connection = "")
    {
        out = TestRoot() / ("window-" + tag + ".txt");
        std::vector<std::string> args{"window", title, out.string()};
        if (!connection.empty())
            args.push_back(connection);
        KVRProcessInfo info;
        EXPECT_EQ(LaunchApp(KVR_COMMON_HELPER, args, false, true, &info), 0);
        pid = info.pid;
        fs::path ready = out;
        // += joins the text without a separator, giving the same name the helper builds.
        ready += ".ready";
        if (WaitForFile(ready, 10000))
            handle = std::stoll(ReadAll(ready));
    }
    ~ChildWindow() { Kill(); }
    void Kill()
    {
        // The guard matters because kill with pid 0 would signal the test's own process group.
        // Clearing pid afterwards makes the destructor harmless after an explicit Kill.
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(out));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};
} // namespace

TEST(Ipc, WindowInAnotherProcessIsFoundByExactTitleAndGetsOneMessage)
{
    const std::string title = "/logs/Laser 1.html";
    ChildWindow child(title, "one");
    ASSERT_GT(child.handle, 0);
    EXPECT_EQ(FindWindowByTitle(title), child.handle);
    EXPECT_EQ(GetWindowProcessId(child.handle), child.pid);
    // Near misses: a shorter name, another case, a trailing blank and the empty title.
    for (const char* other : {"/logs/Laser 1.htm", "/LOGS/Laser 1.html", "/logs/Laser 1.html ", ""})
        EXPECT_EQ(FindWindowByTitle(other), 0) << other;
    auto all = EnumTopLevelWindows();
    EXPECT_NE(std::find(all.begin(), all.end(), child.handle), all.end());

    const std::uint32_t refresh = RegisterWindowMessage("KVR_LogViewerRefresh");
    // -9000000000 does not fit in 32 bits, so it shows that lParam arrives in full width.
    ASSERT_TRUE(PostMessageTo(child.handle, refresh, 7, -9000000000LL));
    ASSERT_TRUE(WaitForFile(child.out, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // room for a duplicate to show
    EXPECT_EQ(child.Lines(), std::vector<std::string>{std::to_string(refresh) + " 7 -9000000000"});

    child.Kill();
    EXPECT_EQ(FindWindowByTitle(title), 0);
    EXPECT_EQ(GetWindowProcessId(child.handle), 0);
    EXPECT_FALSE(PostMessageTo(child.handle, refresh, 0, 0));
    // The dead window's entry is cleaned away.
    EXPECT_FALSE(fs::exists(GetRuntimeDir() / "windows" / (std::to_string(child.handle) + ".sock")));
}

TEST(Ipc, WindowOfAProcessThatReplacedItselfIsGone)
{
    const fs::path out = TestRoot() / "exec.txt";
    KVRProcessInfo info;
    ASSERT_EQ(LaunchApp(KVR_COMMON_HELPER, {"window-exec", "exec title", out.string()}, false, true, &info),
              0);
    fs::path ready = out;
    ready += ".ready";
    ASSERT_TRUE(WaitForFile(ready, 10000));
    const KVRWindowHandle h = std::stoll(ReadAll(ready));
    // The pid lives on, but nothing listens at the window any more.
    bool gone = false;
    // The helper reports ready before it calls exec, so the window may still be found at first.
    // The loop allows 200 × 10 ms, about 2 s.
    for (int i = 0; i < 200 && !gone; ++i)
    {
        gone = FindWindowByTitle("exec title") == 0;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    // exec keeps the pid, so a check for a living process alone would take the window for alive.
    EXPECT_TRUE(IsProcessRunning(info.pid));
    EXPECT_EQ(GetWindowProcessId(h), 0);
    ::kill(info.pid, SIGKILL);
    ::waitpid(info.pid, nullptr, 0);
}

TEST(Ipc, RegisteredMessagesAgreeAcrossProcesses)
{
    const std::uint32_t a = RegisterWindowMessage("KVR_LogViewerRefresh");
    const std::uint32_t b = RegisterWindowMessage("KVR_SomethingElse");
    // 0xC000 to 0xFFFF is the range Windows uses for registered messages.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_GE(b, 0xC000u);
    EXPECT_NE(a, b);
    // Names are compared without regard to case.
    EXPECT_EQ(RegisterWindowMessage("kvr_logviewerrefresh"), a);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);

    const fs::path out = TestRoot() / "msgid.txt";
    EXPECT_EQ(LaunchApp(KVR_COMMON_HELPER, {"msgid", "KVR_SomethingElse", out.string()}, true), 0);
    EXPECT_EQ(ReadAll(out), std::to_string(b));
    const fs::path out2 = TestRoot() / "msgid2.txt";
    // Here the helper registers the name first and this process second, the reverse of the check
    // above.
    EXPECT_EQ(LaunchApp(KVR_COMMON_HELPER, {"msgid", "KVR_Third", out2.string()}, true), 0);
    EXPECT_EQ(RegisterWindowMessage("KVR_Third"), std::stoul(ReadAll(out2)));
}

TEST(Ipc, OwnWindowReceivesThroughPollAndTimesOut)
{
    CKVRIpcWindow window("KVRLogMon - /x/MasterLog.html");
    ASSERT_TRUE(window.IsValid());
    EXPECT_EQ(GetMainWindow(), window.Handle());
    KVRMessage m;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(window.Receive(m, 100));
    // The limit is 90 ms, not 100, to leave room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));

    ASSERT_TRUE(PostMessageTo(window.Handle(), 0x81F5, 1, 2));
    // Polling the descriptor shows that a window can be served from an event loop; once poll
    // reports it, Receive with timeout 0 must find the message.
    pollfd p{window.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    ASSERT_TRUE(window.Receive(m, 0));
    EXPECT_EQ(m.message, 0x81F5u);
    EXPECT_EQ(m.wParam, 1);
    EXPECT_EQ(m.lParam, 2);
    EXPECT_EQ(m.sender, ::getpid());
    // The message was taken out by the first Receive and does not come twice.
    EXPECT_FALSE(window.Receive(m, 0));

    window.SetTitle("renamed");
    EXPECT_EQ(FindWindowByTitle("renamed"), window.Handle());
    EXPECT_EQ(FindWindowByTitle("KVRLogMon - /x/MasterLog.html"), 0);
    // A thread blocked in Receive gets what another thread posts.
    std::thread poster(
        [&]
        {
            // The pause gives the main thread time to block in Receive before the message is
            // posted.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            PostMessageTo(window.Handle(), 5, 6, 7);
        });
    // EXPECT, not ASSERT: returning before join would destroy a running thread object and end the
    // program.
    EXPECT_TRUE(window.Receive(m, 5000));
    poster.join();
    EXPECT_EQ(m.message, 5u);
}

TEST(Ipc, WorksWithARuntimeFolderLongerThanASocketPath)
{
    // The two names alone make 120 characters, more than the 108 bytes a Unix socket address holds
    // on Linux.
    fs::path deep = TestRoot() / std::string(60, 'r') / std::string(60, 's');
    ::setenv("KVR_RUNTIME_DIR", deep.c_str(), 1);
    {
        // The inner scope destroys the window while the long folder is still set, so the look-up
        // after it searches the same place.
        CKVRIpcWindow window("deep");
        ASSERT_TRUE(window.IsValid());
        EXPECT_EQ(FindWindowByTitle("deep"), window.Handle());
        ASSERT_TRUE(PostMessageTo(window.Handle(), 1, 2, 3));
        KVRMessage m;
        EXPECT_TRUE(window.Receive(m, 2000));
    }
    EXPECT_EQ(FindWindowByTitle("deep"), 0);
    ::setenv("KVR_RUNTIME_DIR", (TestRoot() / "runtime").c_str(), 1);
}

TEST(Ipc, SendMsgToRunningAppsReachesTheConnectionsLivePrograms)
{
    // The helper registers its connection before it writes the ready file, so once the constructor
    // returns with a handle the entry is in the store.
    ChildWindow laser("editor laser", "laser", "Laser 1");
    ChildWindow other("editor other", "other", "Plasma");
    ASSERT_GT(laser.handle, 0);
    ASSERT_GT(other.handle, 0);
    // A registration left behind by a program that is gone.
    {
        CKVRXMLRegistry reg;
        reg.OpenQuarnexKey(true);
        reg.Open("RunningApps");
        reg.Open("424242");
        reg.SetValue("AppID", 112);
        reg.SetValue("Connection", std::string("Laser 1"));
    }
    // One of three registrations counts: "Plasma" is another connection, and 424242 has no window
    // behind it.
    EXPECT_EQ(SendMsgToRunningApps(0x81F5, 0, 0, "Laser 1"), 1);
    ASSERT_TRUE(WaitForFile(laser.out, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // 0x81F5 is 33269 in decimal, the form the helper writes.
    EXPECT_EQ(laser.Lines(), std::vector<std::string>{"33269 0 0"});
    EXPECT_TRUE(other.Lines().empty());
    CKVRXMLRegistry stale;
    // The send has also removed the stale entry, so it can no longer be opened.
    EXPECT_FALSE(stale.OpenQuarnexSubKey("RunningApps\\424242", 2));

    EXPECT_EQ(SendMsgToRunningApps(0x81F6, 1, 2, ""), 2); // no connection: every program
}
