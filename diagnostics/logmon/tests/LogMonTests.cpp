/*
 * Checks the log monitor at three depths: TrimMasterLog called directly, the real KVRLogMon
 * program started as a child process, and a reporter whose destruction starts that program.
 * LogMonTest supplies the log folder and the master log path, Pattern fills a log with bytes in
 * which a wrong cut shows, and Child runs programs under a time limit. The largest test lets eight
 * writer processes and a series of monitors work on one master log, then reads the records back
 * one by one. The last test puts the trim through the shared table of link and file mode checks.
 */
#include "CKVRLogMonCommandLine.h"
#include "LogTrim.h"

#include "../../reporter/tests/TestSupport.h"
#include "CErrorReporter.h"

#include "KVRIpc.h"
#include "KVRSystem.h"
#include "WriterTable.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using kvrtest::ReadAll;
using kvrtest::WaitFor;

namespace
{
// The letters shift by one after each 26 bytes: index 0 gives 'a', 1 gives 'h', 26 gives 'b'. The
// sequence repeats only after 676 bytes, so a tail cut a few bytes off does not compare equal.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// A started program that is waited for with a bound, and killed if it overstays.
class Child
{
public:
    Child(const std::string& path, const std::vector<std::string>& args)
    {
        KVRProcessInfo info;
        // LaunchApp answers 0 for success. Otherwise m_pid stays 0, which the other methods take
        // as no process.
        if (LaunchApp(path, args, false, false, &info) == 0)
            m_pid = info.pid;
    }
    // A child already collected by Running is left alone, since its id may have passed to another
    // process. The waitpid after the kill keeps a zombie from staying behind.
    ~Child()
    {
        if (m_pid > 0 && !m_done)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    // Polls without blocking. With WNOHANG, waitpid gives 0 while the child runs and its id once
    // it has ended. That second answer comes only once, so the status is stored and m_done stops
    // further waits.
    bool Running()
    {
        if (m_done || m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_done = true;
            m_status = status;
        }
        return !m_done;
    }
    // Only a normal exit with code 0 counts. A child ended by a signal fails here even when it was
    // in time.
    bool EndsWithin(int ms)
    {
        return WaitFor([&] { return !Running(); }, ms) && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
    }

private:
    pid_t m_pid = 0;
    bool m_done = false;
    int m_status = 0;
};

const std::string kLogMon = std::string(KVR_BIN_DIR) + "/KVRLogMon";

class LogMonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The space in the folder name takes paths with spaces through the command line and the
        // window title. The master log itself is not created here, so a test that writes none can
        // expect an empty folder.
        m_logs = m_roots.Root() / "log folder";
        fs::create_directories(m_logs);
        m_master = m_logs / "MasterLog.html";
        // The folder of the built programs goes ahead of the rest of PATH. The wait is set afresh
        // for each test because two tests change it to 60000 and 0 in this process's own
        // environment.
        std::string path = std::string(KVR_BIN_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("KVR_LOGMON_WAIT_MS", "100", 1);
    }
    kvrtest::TempRoots m_roots;
    fs::path m_logs, m_master;
};

struct TrimCase
{
    const char* name;
    std::size_t size;
    bool trimmed;
};

// Rows show by name in test listings.
void PrintTo(const TrimCase& row, std::ostream* os)
{
    *os << row.name;
}

class TrimSizes : public LogMonTest, public ::testing::WithParamInterface<TrimCase>
{
};

TEST_P(TrimSizes, KeepsTheLastQuarterMegabyteOfLargerLogs)
{
    // For 524289 bytes the expected tail starts at 524289 - 262144 = 262145.
    std::string bytes = Pattern(GetParam().size);
    kvrtest::WriteAll(m_master, bytes);
    EXPECT_EQ(KVRLogMon::TrimMasterLog(m_master.string()), GetParam().trimmed);
    std::string after = ReadAll(m_master);
    // Compared inside EXPECT_TRUE so that a failure prints only the size, not up to a megabyte of
    // letters.
    EXPECT_TRUE(after == (GetParam().trimmed ? bytes.substr(bytes.size() - 262144) : bytes)) << after.size();
    EXPECT_FALSE(fs::exists(m_logs / "MasterLog_Temp.html"));
}

// The middle rows pin the limit: 524288 bytes stay whole, one byte more is trimmed.
INSTANTIATE_TEST_SUITE_P(Sizes, TrimSizes,
                         ::testing::Values(TrimCase{"Small", 1000, false},
                                           TrimCase{"Exactly512K", 524288, false},
                                           TrimCase{"OneMore", 524289, true},
                                           TrimCase{"OneMegabyte", 1048576, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The empty folder at the end shows that a trim without a log creates neither a log nor a
// temporary.
TEST_F(LogMonTest, MissingLogOrNoPathChangesNothing)
{
    EXPECT_FALSE(KVRLogMon::TrimMasterLog(m_master.string()));
    EXPECT_FALSE(KVRLogMon::TrimMasterLog(""));
    EXPECT_TRUE(fs::is_empty(m_logs));
}

TEST(LogMonCommandLine, TakesThePathFromTheLFlag)
{
    // "/L" and "/LX=/d" lack the key "L=", and "L=/not/a/flag" lacks the leading sign, so all
    // three leave the path empty. The last row shows that other flags and parameters around the
    // path do no harm.
    struct Case
    {
        std::vector<std::string> args;
        std::string path;
    };
    const std::vector<Case> cases = {
        {{"/L=/d/MasterLog.html"}, "/d/MasterLog.html"},
        {{"-l=/d/a b/MasterLog.html"}, "/d/a b/MasterLog.html"},
        {{"/L="}, ""},
        {{"/L"}, ""},
        {{"/LX=/d"}, ""},
        {{"L=/not/a/flag"}, ""},
        {{"/Q", "/L=/x", "param"}, "/x"},
    };
    for (const Case& c : cases)
    {
        // The pointers borrow from c.args, which must outlive the parse. The program's name takes
        // place 0, as in a real argv.
        std::vector<char*> argv{const_cast<char*>("KVRLogMon")};
        for (const auto& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        CKVRLogMonCommandLine commandLine;
        commandLine.ParseCommandLine(int(argv.size()), argv.data());
        EXPECT_EQ(commandLine.m_strMasterLogPath, c.path) << c.args[0];
    }
}

TEST_F(LogMonTest, ProgramTrimsAndEnds)
{
    // Of the 600000 bytes the first 337856 must go.
    std::string bytes = Pattern(600000);
    kvrtest::WriteAll(m_master, bytes);
    Child monitor(kLogMon, {"/L=" + m_master.string()});
    ASSERT_TRUE(monitor.Started());
    ASSERT_TRUE(monitor.EndsWithin(20000));
    EXPECT_TRUE(ReadAll(m_master) == bytes.substr(bytes.size() - 262144));
}

// The test itself holds a window with the monitor's title. The second monitor must find it and
// leave before its dialog; with the wait at 60000 ms, one that overlooked the window would miss
// the 5000 ms limit.
TEST_F(LogMonTest, SecondMonitorForThePathEndsAtOnce)
{
    std::string bytes = Pattern(600000);
    kvrtest::WriteAll(m_master, bytes);
    ::setenv("KVR_LOGMON_WAIT_MS", "60000", 1);
    CKVRIpcWindow running(LogMonitorTitle(m_master.string()));
    Child second(kLogMon, {"/L=" + m_master.string()});
    ASSERT_TRUE(second.EndsWithin(5000));
    EXPECT_EQ(fs::file_size(m_master), 600000u);
}

// "/X" sets no path, so the program runs its whole course with an empty one, which TrimMasterLog
// turns down, and still exits with 0.
TEST_F(LogMonTest, WithoutPathEndsWithoutTouchingAnything)
{
    Child monitor(kLogMon, {"/X"});
    ASSERT_TRUE(monitor.EndsWithin(20000));
    EXPECT_TRUE(fs::is_empty(m_logs));
}

struct UnloadCase
{
    const char* name;
    std::size_t size;
    bool monitorOpen;
    bool trimmed;
};

// Rows show by name in test listings.
void PrintTo(const UnloadCase& row, std::ostream* os)
{
    *os << row.name;
}

class ReporterUnload : public LogMonTest, public ::testing::WithParamInterface<UnloadCase>
{
};

TEST_P(ReporterUnload, StartsTheMonitorOnlyForALargerLog)
{
    // A reporter of its own, not the global one, so that the test decides when its destructor
    // runs.
    auto reporter = std::make_unique<CErrorReporter>();
    ASSERT_TRUE(reporter->SetLogFile((m_logs / "Station.html").string()));
    // Written after SetLogFile, which creates a missing master log. No record is logged, so the
    // size stays exactly that of the row.
    kvrtest::WriteAll(m_master, Pattern(GetParam().size));
    std::unique_ptr<CKVRIpcWindow> running;
    if (GetParam().monitorOpen)
        running = std::make_unique<CKVRIpcWindow>(LogMonitorTitle(m_master.string()));
    // The destructor measures the master log here. The window in running must still exist at this
    // point, or the MonitorAlreadyOpen row would start a monitor.
    reporter.reset();
    if (GetParam().trimmed)
    {
        // The monitor is a separate process, so the result is polled for. The rename leaves no
        // moment in which file_size would find no file.
        EXPECT_TRUE(WaitFor([&] { return fs::file_size(m_master) == 262144u; }, 20000));
    }
    else
    {
        // Give a wrongly started monitor time to show itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(fs::file_size(m_master), GetParam().size);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReporterUnload,
                         ::testing::Values(UnloadCase{"Exactly512K", 524288, false, false},
                                           UnloadCase{"OneMore", 524289, false, true},
                                           UnloadCase{"MonitorAlreadyOpen", 600000, true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Eight programs append to one master log while monitors trim it. Every
// record must be whole, and since the trim keeps a tail and appends go on
// after it, what is left of each writer must be an unbroken run of its
// records that ends with its last one.
ino_t Inode(const fs::path& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(LogMonTest, EightWritersAndTrimsLoseAndTearNothing)
{
    // 16000 records of roughly 180 bytes make about 2.9 MB, several times the trim limit.
    const int writers = 8, records = 2000;
    // Start above the limit so the first trim comes early.
    kvrtest::WriteAll(m_master, Pattern(600000));
    std::vector<std::unique_ptr<Child>> children;
    for (int w = 0; w < writers; ++w)
        children.push_back(std::make_unique<Child>(
            KVR_LOGWRITER, std::vector<std::string>{(m_logs / ("W" + std::to_string(w) + ".html")).string(),
                                                    std::to_string(w), std::to_string(records), "300"}));
    auto anyRunning = [&]
    {
        bool running = false;
        // Running comes first in the expression so that each child is polled and collected, even
        // when an earlier one is known to run.
        for (auto& c : children)
            running = c->Running() || running;
        return running;
    };
    ::setenv("KVR_LOGMON_WAIT_MS", "0", 1);
    int trimsWhileWriting = 0;
    for (int round = 0; round < 50 && anyRunning(); ++round)
    {
        if (fs::file_size(m_master) <= 524288u)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // The trim replaces the file, so a new inode tells that it happened;
        // the size afterwards would depend on how fast the writers refill it.
        const ino_t before = Inode(m_master);
        Child monitor(kLogMon, {"/L=" + m_master.string()});
        ASSERT_TRUE(monitor.EndsWithin(20000));
        // A trim counts only if a writer is still at work afterwards, which proves that the two
        // overlapped.
        if (anyRunning() && Inode(m_master) != before)
            ++trimsWhileWriting;
    }
    for (auto& c : children)
        ASSERT_TRUE(c->EndsWithin(60000));
    // Without one such trim the checks below would prove nothing about trimming under load.
    EXPECT_GE(trimsWhileWriting, 1);
    EXPECT_FALSE(fs::exists(m_logs / "MasterLog_Temp.html"));

    // An info record has one gray opener, at its start, and a blue one before its message, so the
    // gray one marks where records begin.
    const std::string opener = "\r\n<br><font color=\"gray\">";
    const std::regex whole(R"(\r\n<br><font color="gray">        \[[0-9: -]{19}\] kvr_logwriter [0-9.]+ )"
                           R"(\r\n<br><font color="blue">        W(\d)#(\d{5}) x{60} END)");
    std::string master = ReadAll(m_master);
    // The trim may cut through a record, and letters of the first filling may remain, so whatever
    // precedes the first gray opener is passed over.
    std::size_t pos = master.find(opener);
    ASSERT_NE(pos, std::string::npos);
    std::map<int, std::vector<int>> seen;
    std::map<std::string, std::string> recordOf;
    while (pos != std::string::npos)
    {
        std::size_t next = master.find(opener, pos + opener.size());
        std::string record = master.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        std::smatch m;
        // regex_match must cover the whole piece, so stray bytes between two records fail as well.
        ASSERT_TRUE(std::regex_match(record, m, whole)) << "torn record: " << record;
        seen[std::stoi(m[1])].push_back(std::stoi(m[2]));
        recordOf[m[1].str() + "#" + m[2].str()] = record;
        pos = next;
    }

    for (auto& [writer, numbers] : seen)
    {
        SCOPED_TRACE(writer);
        ASSERT_FALSE(numbers.empty());
        // The first number is free, since trims drop the oldest records, but the last must be
        // 1999.
        EXPECT_EQ(numbers.back(), records - 1);
        for (std::size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "record lost";
    }

    // The temp logs are never trimmed: all records, each the same bytes as in the master log.
    for (int w = 0; w < writers; ++w)
    {
        std::string temp = ReadAll(m_logs / ("W" + std::to_string(w) + ".html"));
        int count = 0;
        for (std::size_t p = temp.find(opener); p != std::string::npos; p = temp.find(opener, p + 1))
        {
            std::size_t next = temp.find(opener, p + 1);
            std::string record = temp.substr(p, next == std::string::npos ? std::string::npos : next - p);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(record, m, whole));
            EXPECT_EQ(std::stoi(m[2]), count);
            // A record missing from the map was trimmed out of the master log; only those still
            // there are compared.
            auto in = recordOf.find(m[1].str() + "#" + m[2].str());
            if (in != recordOf.end())
            {
                EXPECT_EQ(in->second, record);
            }
            ++count;
        }
        EXPECT_EQ(count, records);
    }
}
} // namespace

// The trim in the write-safety table: a link at the master log or at a
// temporary the trim writes through leaves the link's target as it was.
TEST(LogTrimWriter, ALinkAtTheLogOrItsTemporaryIsNotFollowed)
{
    using namespace writer_table;
    const std::string big(KVRLogMon::TrimThreshold + 100, 'r');
    auto run = [&](const fs::path& folder) {
        const fs::path master = folder / "MasterLog.html";
        // symlink_status looks at the link itself, so a link placed here, even a dangling one, is
        // not written through by the set-up.
        if (!fs::exists(fs::symlink_status(master)))
        {
            std::ofstream(master, std::ios::binary) << big;
        }
        testing::internal::CaptureStderr();
        const bool trimmed = KVRLogMon::TrimMasterLog(master.string());
        const std::string said = testing::internal::GetCapturedStderr();
        // An empty string stands for success, any other text tells what went wrong. A refusal is
        // recognized by what TrimMasterLog wrote to standard error.
        if (!trimmed)
            return said.empty() ? std::string("not trimmed, nothing said") : said;
        return Slurp(master).size() == std::size_t(KVRLogMon::KeptTail) ? std::string() : "wrong size after the trim";
    };
    WriterCase trim = Writer("LogTrim", "MasterLog.html", run)
                          .Temporaries({KVRLogMon::TempFileName, HelperTemporary("MasterLog.html")})
                          .MayRefuse()
                          .Victim(big);
    CheckLinksAreNotFollowed(trim);
    // The trimmed log keeps the mode the log had.
    CheckModesFollowTheUmask(trim);
}
