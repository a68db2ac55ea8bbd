#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "TestSupport.h"

#include "CKVRXMLRegistry.h"
#include "KVRFiles.h"
#include "KVRIpc.h"
#include "KVRStringTable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <memory>

namespace fs = std::filesystem;
using kvrtest::ReadAll;
using kvrtest::WaitFor;

// The library gives id 101 another text, so the string that comes back tells whose table was read.
KVR_STRING_TABLE({101, "Program message %d"});

namespace
{
// Registers a host window under "RunningApps" the way the settings editor does.
void RegisterHost(KVRWindowHandle window, const std::string& connection)
{
    CKVRXMLRegistry registry;
    // A failed ASSERT leaves only this helper, so the calling test runs on after it.
    ASSERT_TRUE(registry.OpenQuarnexSubKey("RunningApps\\" + std::to_string(window),
                                           CKVRXMLRegistry::AccessRead | CKVRXMLRegistry::AccessWrite |
                                               CKVRXMLRegistry::AccessCreate));
    ASSERT_TRUE(registry.SetValue("AppID", 112));
    ASSERT_TRUE(registry.SetValue("Connection", connection));
    registry.Close();
}

// Holds the loaded library for one test. Pointers from Get are good only while this object lives,
// and Loaded must be checked first: on glibc a null handle makes dlsym search the whole program
// instead of failing.
class TestLib
{
public:
    TestLib() { m_handle = ::dlopen(KVR_TEST_LIB, RTLD_NOW | RTLD_LOCAL); }
    ~TestLib()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }
    bool Loaded() const { return m_handle != nullptr; }
    template <class F> F* Get(const char* name) { return reinterpret_cast<F*>(::dlsym(m_handle, name)); }

private:
    void* m_handle = nullptr;
};

TEST(HostBinding, LibraryFindsTheHostsConnectionLogThroughRunningApps)
{
    kvrtest::TempRoots roots;
    CKVRIpcWindow host("Host settings sheet");
    ASSERT_TRUE(host.IsValid());
    SetMainWindow(host.Handle());

    TestLib lib;
    ASSERT_TRUE(lib.Loaded()) << ::dlerror();
    auto logInfo = lib.Get<void(const char*)>("TestLibLogInfo");
    auto state = lib.Get<void(std::string*, std::string*, int*)>("TestLibState");
    auto reporter = lib.Get<const void*()>("TestLibReporter");
    auto message = lib.Get<void(int, std::string*)>("TestLibMessage");
    ASSERT_TRUE(logInfo && state && reporter && message);

    // Each module owns its reporter.
    EXPECT_NE(reporter(), static_cast<const void*>(&theErrorReporter));

    // Not registered yet: the library stays on the program's default log and
    // looks again at the next record.
    std::string tempLog, moduleName;
    int st = 0;
    logInfo("before");
    state(&tempLog, &moduleName, &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(tempLog, ToLogFileName(GetModulePathName()));
    EXPECT_EQ(moduleName, "");

    RegisterHost(host.Handle(), "Cutter 7");
    logInfo("after");
    state(&tempLog, &moduleName, &st);
    EXPECT_EQ(st, 2);
    EXPECT_EQ(tempLog, ToLogFileName("Cutter 7"));
    EXPECT_EQ(moduleName, "kvr_reporter_testlib.so");
    // Only "after" is expected, because "before" went to the default log. The prefix names the
    // program and then the library, each with its version.
    std::string expected =
        "\r\n<br><font color=\"gray\">        [T] reporter_host_tests " KVR_TEST_VERSION
        " kvr_reporter_testlib.so " KVR_TEST_VERSION " \r\n<br><font color=\"blue\">        after";
    EXPECT_EQ(kvrtest::MaskTime(ReadAll(tempLog)), expected);
    EXPECT_NE(ReadAll(ToFolderName(tempLog) + "/MasterLog.html").find("after"), std::string::npos);

    // The program's own reporter is a different one with its own strings.
    EXPECT_EQ(LoadMessageString(101, 5), "[101] - Program message 5");
    std::string libText;
    message(5, &libText);
    EXPECT_EQ(libText, "[101] - Library message 5");
    SetMainWindow(0);
}

// The key exists and carries an AppID, but the log name is built from the connection, so the
// reporter stays in state 1.
TEST(HostBinding, RegistrationWithoutConnectionIsNotABinding)
{
    kvrtest::TempRoots roots;
    CKVRIpcWindow host("Host without connection");
    SetMainWindow(host.Handle());
    RegisterHost(host.Handle(), "");
    CErrorReporter reporter;
    reporter.Report(LevelInfo, "x", 1);
    EXPECT_EQ(reporter.GetState(), 1);
    EXPECT_EQ(reporter.GetModuleName(), "");
    SetMainWindow(0);
}

class ShowLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A temp log path with a space and quotes must reach the viewer whole.
        m_logs = m_roots.Root() / "logs \"q\"";
        fs::create_directories(m_logs);
        m_temp = m_logs / "Cutter 7.html";
        m_viewerLog = m_roots.Root() / "viewer.txt";
        ::setenv("KVR_FAKE_VIEWER_LOG", m_viewerLog.c_str(), 1);
        std::string path =
            std::string(KVR_FAKE_VIEWER_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        ::setenv("PATH", path.c_str(), 1);
        m_reporter = std::make_unique<CErrorReporter>();
        ASSERT_TRUE(m_reporter->SetLogFile(m_temp.string()));
    }
    int Starts() const
    {
        // The viewer appends "start" once per launch, and a missing file reads as empty and counts
        // 0. Attachment paths must not contain that word.
        std::string text = ReadAll(m_viewerLog);
        int n = 0;
        for (std::size_t p = text.find("start"); p != std::string::npos; p = text.find("start", p + 1))
            ++n;
        return n;
    }

    kvrtest::TempRoots m_roots;
    fs::path m_logs, m_temp, m_viewerLog;
    std::unique_ptr<CErrorReporter> m_reporter;
};

TEST_F(ShowLogTest, ForceOffWithoutNewEntriesStartsNothingButMarks)
{
    EXPECT_TRUE(m_reporter->ShowLog(false, nullptr, false));
    EXPECT_EQ(m_reporter->GetViewerProcessId(), 0);
    EXPECT_FALSE(fs::exists(m_viewerLog));

    // New entries show without force; the mark moves on either way.
    m_reporter->Report(LevelPlain, "x", 1);
    // An empty list still yields /A with nothing after it.
    std::vector<std::string> none;
    EXPECT_TRUE(m_reporter->ShowLog(true, &none, false));
    EXPECT_NE(m_reporter->GetViewerProcessId(), 0);
    EXPECT_EQ(m_reporter->GetMarkedSize(), fs::file_size(m_temp));
    ASSERT_TRUE(WaitFor([&] { return Starts() == 1; }, 5000));
    EXPECT_EQ(ReadAll(m_viewerLog), "start\narg:/F\narg:" + m_temp.string() + "\narg:/A\narg:/AutoClose\n");
}

TEST_F(ShowLogTest, ForceStartsOnceThenRefreshesAndUnloadClosesTheViewer)
{
    std::vector<std::string> attachments = {"/x/say \"hi\".xci", "/y/b c.xmi", "/z/d.bmp"};
    EXPECT_TRUE(m_reporter->ShowLog(false, &attachments, true));
    pid_t viewer = m_reporter->GetViewerProcessId();
    ASSERT_NE(viewer, 0);
    // The viewer closes its argument notes before it opens the window, so once the title is found
    // the file is complete and a refresh has a window to reach.
    ASSERT_TRUE(WaitFor([&] { return FindWindowByTitle(m_temp.string()) != 0; }, 5000));
    EXPECT_EQ(ReadAll(m_viewerLog), "start\narg:/F\narg:" + m_temp.string() +
                                        "\narg:/A\narg:/x/say \"hi\".xci\narg:/y/b c.xmi\narg:/z/d.bmp\n");

    EXPECT_TRUE(m_reporter->ShowLog(false, nullptr, true));
    EXPECT_TRUE(WaitFor([&] { return ReadAll(m_viewerLog).find("refresh\n") != std::string::npos; }, 5000));
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(m_reporter->GetViewerProcessId(), viewer);

    m_reporter.reset();
    EXPECT_TRUE(WaitFor([&] { return FindWindowByTitle(m_temp.string()) == 0; }, 5000));
}

TEST_F(ShowLogTest, ShowLogExPassesTheGivenPathsInOrder)
{
    ASSERT_TRUE(theErrorReporter.SetLogFile(m_temp.string()));
    // The null path is skipped, not taken as the end: three are given and two arrive.
    EXPECT_TRUE(ShowLogEx(true, "/a.xci", nullptr, "/c.bmp", false));
    pid_t viewer = theErrorReporter.GetViewerProcessId();
    ASSERT_NE(viewer, 0);
    // Kept in a variable so that the viewer is killed before a failed check can leave the test.
    bool started = WaitFor([&] { return Starts() == 1; }, 5000);
    // The program's own reporter lives on past this test's folders.
    ::kill(viewer, SIGTERM);
    ASSERT_TRUE(started);
    EXPECT_EQ(ReadAll(m_viewerLog),
              "start\narg:/F\narg:" + m_temp.string() + "\narg:/A\narg:/a.xci\narg:/c.bmp\n");
}

TEST_F(ShowLogTest, MissingViewerProgramGivesFalseFromLaunch)
{
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(m_reporter->LaunchLogViewer(m_temp.string(), false, nullptr));
    // ShowLog gives true even though the launch failed; the process id of 0 is what shows it.
    EXPECT_TRUE(m_reporter->ShowLog(false, nullptr, true));
    EXPECT_EQ(m_reporter->GetViewerProcessId(), 0);
}
} // namespace
