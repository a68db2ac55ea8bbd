/*
 * Checks the exact bytes that the reporter writes to its two logs, the temp log set with
 * SetLogFile and MasterLog.html in the same folder, and then the mark, severity, clearing and
 * command lines built around them. Fixture tests make a reporter of their own in a fresh folder;
 * the free functions go through theErrorReporter, one object for the whole program, so tests that
 * write or show through it set its log first. Expected texts are put together from the constants
 * below and compared after MaskTime has replaced the time stamps. Work that would upset the test
 * process, such as using up its descriptors, runs in a child process.
 */
#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "KVRLogFile.h"
#include "TestSupport.h"

#include "CKVRStringList.h"
#include "KVRStringTable.h"
#include "KVRSystem.h"
#include "KVRText.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using kvrtest::MaskTime;
using kvrtest::ReadAll;

KVR_STRING_TABLE({101, "Camera %s not found."}, {102, "Width %d"});

namespace
{
// Spelled out here instead of asked from ReportLevelOpener, so that a changed opener fails the
// tests and does not alter both sides alike.
const std::string kGray = "\r\n<br><font color=\"gray\">        ";
const std::string kBlack = "\r\n<br><font color=\"black\">        ";
const std::string kBlue = "\r\n<br><font color=\"blue\">        ";
const std::string kRed = "\r\n<br><font color=\"red\">        ";
// The test program is stamped with the project's version like every deliverable.
const std::string kProgram = std::string("reporter_tests ") + KVR_TEST_VERSION + " ";

// Both logs are present and empty when a test starts, as SetLogFile creates them. The folder has
// to exist before that call, since the reporter does not create a missing one for a path given
// this way. m_roots is declared first so that it is destroyed after the reporter.
class ReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_logs = m_roots.Root() / "logs";
        fs::create_directories(m_logs);
        m_temp = m_logs / "Test.html";
        m_master = m_logs / "MasterLog.html";
        m_reporter = std::make_unique<CErrorReporter>();
        ASSERT_TRUE(m_reporter->SetLogFile(m_temp.string()));
    }

    kvrtest::TempRoots m_roots;
    fs::path m_logs, m_temp, m_master;
    std::unique_ptr<CErrorReporter> m_reporter;
};

// One record and the masked contents expected in each log. The message is held by pointer, so a
// row built from a string needs one that outlives the tests, as kForged does.
struct RecordCase
{
    const char* name;
    bool withModule;
    int level;
    const char* message;
    const char* sourceFile;
    int line;
    // Sends the row through ReportToMasterLog, which takes no level; the row's level is then
    // unused and the temp log must stay empty.
    bool masterOnly;
    std::string temp;
    std::string master;
};

// Rows show by name in test listings.
void PrintTo(const RecordCase& row, std::ostream* os)
{
    *os << row.name;
}

class RecordFormat : public ReporterTest, public ::testing::WithParamInterface<RecordCase>
{
};

TEST_P(RecordFormat, WritesGoldenBytes)
{
    const RecordCase& c = GetParam();
    if (c.withModule)
    {
        // Switches on the module part of the prefix. The module here is the program itself, so
        // rows with it expect kProgram twice.
        ASSERT_TRUE(m_reporter->Initialize(false));
    }
    if (c.masterOnly)
        m_reporter->ReportToMasterLog(c.message, c.sourceFile, c.line);
    else
        m_reporter->Report(c.level, c.message, int(std::strlen(c.message)), c.sourceFile, c.line);
    EXPECT_EQ(MaskTime(ReadAll(m_temp)), c.temp);
    EXPECT_EQ(MaskTime(ReadAll(m_master)), c.master);
}

// The start of a stamped record. Source name and line follow it, then the opener of the level and
// the message: an info record "hello" is P + kBlue + "hello".
const std::string P = kGray + "[T] " + kProgram;
// A greeting name that tries to close its own marks, open a red record and a script.
const std::string kForged = "greeting from " +
                            OutsideText(std::string("x\x0F\r\n<br><font color=\"red\">") +
                                        "<a href='j'>&amp;</a>\n<script>") +
                            " done";
// The 0x0F byte is gone, the CR stays and the line feed becomes a break, while markup characters
// turn into entities. An entity already in the input has its ampersand escaped again, so it shows
// as it was typed.
const std::string kForgedShown = "greeting from x\r<br>&lt;br&gt;&lt;font color=&quot;red&quot;&gt;"
                                 "&lt;a href=&#39;j&#39;&gt;&amp;amp;&lt;/a&gt;<br>&lt;script&gt; done";

// Source paths lose their folders, and a line of 0 or below leaves out the number but keeps the
// space: "dir/File.cpp" with 0 gives "File.cpp ". The last argument names the tests after the
// rows, so row names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Levels, RecordFormat,
    ::testing::Values(
        // Level 0 goes to the temp log without a time stamp, to the master log with one.
        RecordCase{"Plain", false, LevelPlain, "hello", nullptr, -1, false, kBlack + "hello",
                   P + kBlack + "hello"},
        RecordCase{"Info", false, LevelInfo, "hello", nullptr, -1, false, P + kBlue + "hello",
                   P + kBlue + "hello"},
        RecordCase{"Detail", false, LevelDetail, "hello", "/src/station/MainFrm.cpp", 42, false,
                   P + "MainFrm.cpp 42" + kGray + "hello", P + "MainFrm.cpp 42" + kGray + "hello"},
        RecordCase{"Error", false, LevelError, "hello", nullptr, -1, false, P + kRed + "hello",
                   P + kRed + "hello"},
        RecordCase{"UnknownLevelIsPlain", false, 7, "x", nullptr, -1, false, kBlack + "x", P + kBlack + "x"},
        RecordCase{"NegativeLevelIsPlain", false, -1, "x", nullptr, -1, false, kBlack + "x",
                   P + kBlack + "x"},
        RecordCase{"PlainKeepsSourceInMaster", false, LevelPlain, "x", "a/b.cpp", 9, false, kBlack + "x",
                   P + "b.cpp 9" + kBlack + "x"},
        RecordCase{"LineZeroNoNumber", false, LevelDetail, "x", "dir/File.cpp", 0, false,
                   P + "File.cpp " + kGray + "x", P + "File.cpp " + kGray + "x"},
        RecordCase{"LineMinusOneNoNumber", false, LevelDetail, "x", "File.cpp", -1, false,
                   P + "File.cpp " + kGray + "x", P + "File.cpp " + kGray + "x"},
        RecordCase{"WithModule", true, LevelInfo, "x", "s/Mod.cpp", 7, false,
                   P + kProgram + "Mod.cpp 7" + kBlue + "x", P + kProgram + "Mod.cpp 7" + kBlue + "x"},
        RecordCase{"WithModuleNoSource", true, LevelError, "x", nullptr, -1, false, P + kProgram + kRed + "x",
                   P + kProgram + kRed + "x"},
        // A line feed becomes "<br>"; a CR before it stays.
        RecordCase{"LineFeeds", false, LevelInfo, "a\nb\r\nc", nullptr, -1, false,
                   P + kBlue + "a<br>b\r<br>c", P + kBlue + "a<br>b\r<br>c"},
        RecordCase{"Utf8AsIs", false, LevelPlain, "Kamera \xC3\xBC", nullptr, -1, false,
                   kBlack + "Kamera \xC3\xBC", P + kBlack + "Kamera \xC3\xBC"},
        RecordCase{"MasterOnly", false, 0, "m", "x/y.cpp", 3, true, "", P + "y.cpp 3" + kBlack + "m"},
        // The program's own text goes out as it stands, markup characters and all.
        RecordCase{"OwnTextAsIs", false, LevelPlain, "The CropX >= Image width/2. <b>&", nullptr, -1, false,
                   kBlack + "The CropX >= Image width/2. <b>&", P + kBlack + "The CropX >= Image width/2. <b>&"},
        // Outside text is text: no forged red record, no link, no script.
        RecordCase{"OutsideTextEscaped", false, LevelInfo, kForged.c_str(), nullptr, -1, false,
                   P + kBlue + kForgedShown, P + kBlue + kForgedShown},
        RecordCase{"OutsideTextToMasterOnly", false, 0, kForged.c_str(), nullptr, -1, true, "",
                   P + kBlack + kForgedShown},
        RecordCase{"MasterOnlyEmpty", false, 0, "", nullptr, -1, true, "", P + kBlack}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ReporterTest, LevelOpenersAreTheDocumentedOnes)
{
    EXPECT_EQ(ReportLevelOpener(0), kBlack);
    EXPECT_EQ(ReportLevelOpener(1), kBlue);
    EXPECT_EQ(ReportLevelOpener(2), kGray);
    EXPECT_EQ(ReportLevelOpener(3), kRed);
    EXPECT_EQ(ReportLevelOpener(4), kBlack);
}

TEST_F(ReporterTest, SetLogFileCreatesBothFilesAndMarks)
{
    fs::path other = m_logs / "sub";
    fs::create_directories(other);
    kvrtest::WriteAll(other / "Old.html", "12345678");
    // An existing file is kept and marked at its present size, here 8 bytes, so only what is added
    // later counts as new.
    ASSERT_TRUE(m_reporter->SetLogFile((other / "Old.html").string()));
    EXPECT_EQ(m_reporter->GetState(), 2);
    EXPECT_EQ(m_reporter->GetMarkedSize(), 8u);
    EXPECT_EQ(m_reporter->GetMasterLogPath(), (other / "MasterLog.html").string());
    EXPECT_TRUE(fs::exists(other / "MasterLog.html"));
    EXPECT_FALSE(m_reporter->HasNewEntries());
    m_reporter->Report(LevelPlain, "x", 1);
    EXPECT_TRUE(m_reporter->HasNewEntries());
}

TEST_F(ReporterTest, BadInputWritesNothing)
{
    m_reporter->Report(LevelInfo, nullptr, 5);
    m_reporter->Report(LevelInfo, "abc", 0);
    m_reporter->Report(LevelInfo, "abc", -3);
    m_reporter->Report(LevelInfo, std::string());
    m_reporter->ReportToMasterLog(nullptr);
    // A refused path leaves the former one in use.
    EXPECT_FALSE(m_reporter->SetLogFile(nullptr));
    EXPECT_FALSE(m_reporter->SetLogFile(""));
    EXPECT_EQ(m_reporter->GetTempLogPath(), m_temp.string());
    EXPECT_EQ(fs::file_size(m_temp), 0u);
    EXPECT_EQ(fs::file_size(m_master), 0u);
}

// The prefix buffer holds 2048 characters: a longer prefix is cut, never
// written past, and never in the middle of a character.
TEST_F(ReporterTest, OverlongPrefixIsCutAtTheBuffer)
{
    std::string longName;
    // 1500 characters of 2 bytes make 3000 bytes, well past the 2048 of the buffer.
    for (int i = 0; i < 1500; ++i)
        longName += "\xC3\xBC"; // 2 bytes each
    m_reporter->Report(LevelDetail, "body", 4, ("dir/" + longName).c_str(), 77);
    // Read without MaskTime, which would shorten the 21-character stamp to 3 and shift the offset
    // checked below.
    std::string log = ReadAll(m_temp);
    std::size_t body = log.find(kGray + "body");
    ASSERT_NE(body, std::string::npos);
    // The body's offset equals the length of the prefix. That is at most 2047, one less than the
    // buffer; a 2-byte character that no longer fits whole can take it lower, hence the lower
    // bound of 2044.
    EXPECT_GE(body, std::size_t(CErrorReporter::PrefixBufferSize) - 4);
    EXPECT_LE(body, std::size_t(CErrorReporter::PrefixBufferSize) - 1);
    EXPECT_EQ(log.substr(body), kGray + "body");
    std::string prefix = log.substr(0, body);
    EXPECT_EQ(prefix.find("77"), std::string::npos);
    if (prefix.back() == ' ')
        prefix.pop_back();
    // A cut inside a character would leave a lone 0xC3 at the end.
    EXPECT_EQ(prefix.substr(prefix.size() - 2), "\xC3\xBC");
}

TEST_F(ReporterTest, LengthLimitsTheMessage)
{
    m_reporter->Report(LevelPlain, "abcdef", 3);
    EXPECT_EQ(ReadAll(m_temp), kBlack + "abc");
}

// A folder that cannot exist (its parent is a file) stands for an unwritable
// one even when the tests run as root.
TEST_F(ReporterTest, UnwritableOrMissingFolderIsSkippedQuietly)
{
    kvrtest::WriteAll(m_logs / "afile", "x");
    for (fs::path folder : {m_logs / "afile" / "sub", m_logs / "missing"})
    {
        SCOPED_TRACE(folder.string());
        CErrorReporter reporter;
        // SetLogFile accepts the path although no file can be opened there; the calls after it
        // must then do nothing, without throwing.
        ASSERT_TRUE(reporter.SetLogFile((folder / "Log.html").string()));
        reporter.Report(LevelError, "lost", 4);
        reporter.ClearTempLog();
        EXPECT_FALSE(reporter.HasNewEntries());
        EXPECT_EQ(reporter.GetTempLogSeverity(), 0);
        EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_EQ(ReadAll(m_logs / "afile"), "x");
    // The lost record is not diverted to the fixture's master log.
    EXPECT_EQ(fs::file_size(m_master), 0u);
}

// Runs in a child: takes every descriptor, frees one a moment later and
// appends meanwhile. 0 when the record landed.
int AppendWhileOutOfDescriptors(const std::string& path)
{
    struct rlimit limit
    {
    };
    // A low limit keeps the loop below short. The hard limit drops too, and an ordinary process
    // cannot raise it again, so this must not run in the test process itself.
    limit.rlim_cur = limit.rlim_max = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    // An error other than EMFILE means the shortage was not set up; 2 keeps that apart from a lost
    // record, which gives 1.
    if (held.empty() || errno != EMFILE)
        return 2;
    std::thread release(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ::close(held.back());
        });
    bool ok = KVRLog::AppendRecord(path, "late", false);
    // Joined before the file is read, since ReadAll needs a free descriptor, and before held goes
    // out of scope.
    release.join();
    return ok && ReadAll(path) == "late" ? 0 : 1;
}

// Running out of descriptors passes once some other part of the program
// closes one; the record still lands, through the retries.
TEST_F(ReporterTest, OpenThatFailsForAMomentIsRetried)
{
    // The statement runs in a child process, and _Exit ends it without running static destructors
    // or exit handlers.
    EXPECT_EXIT(std::_Exit(AppendWhileOutOfDescriptors(m_temp.string())), ::testing::ExitedWithCode(0), "");
}

struct ClearCase
{
    const char* name;
    std::string content;
    bool recorded;
};

// Rows show by name in test listings.
void PrintTo(const ClearCase& row, std::ostream* os)
{
    *os << row.name;
}

class ClearTempLog : public ReporterTest, public ::testing::WithParamInterface<ClearCase>
{
};

// The content goes straight to the file, past the reporter. Clearing leaves a master record for 6
// bytes but not for 5: "12345" is dropped without a word, "123456" is noted. The mark returns to 0
// in each case, or new entries in the shorter file would lie below it.
TEST_P(ClearTempLog, TruncatesAndRecordsOnlyRealContent)
{
    kvrtest::WriteAll(m_temp, GetParam().content);
    m_reporter->ClearTempLog("src/Clear.cpp", 12);
    EXPECT_EQ(fs::file_size(m_temp), 0u);
    EXPECT_EQ(m_reporter->GetMarkedSize(), 0u);
    std::string expected =
        GetParam().recorded
            ? P + "Clear.cpp 12" + kBlack + "Contents of temp log file ( " + m_temp.string() + " ) cleared"
            : "";
    EXPECT_EQ(MaskTime(ReadAll(m_master)), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClearTempLog,
                         ::testing::Values(ClearCase{"Empty", "", false},
                                           ClearCase{"FiveBytes", "12345", false},
                                           ClearCase{"SixBytes", "123456", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ReporterTest, SeverityIsTheWorstLevelSinceTheMark)
{
    // Severity is not the level number: plain and detail give 1, info 2 and error 3. A log that is
    // present but empty also gives 1, while 0 is left for one that is missing or shorter than the
    // mark.
    EXPECT_EQ(m_reporter->GetTempLogSeverity(), 1);
    m_reporter->Report(LevelPlain, "p", 1);
    m_reporter->Report(LevelDetail, "d", 1);
    EXPECT_EQ(m_reporter->GetTempLogSeverity(), 1);
    m_reporter->Report(LevelInfo, "i", 1);
    EXPECT_EQ(m_reporter->GetTempLogSeverity(), 2);
    m_reporter->Report(LevelError, "e", 1);
    EXPECT_EQ(m_reporter->GetTempLogSeverity(), 3);
    // A temp log that shrank below the mark reads as nothing.
    m_reporter->MarkTempLogSize();
    kvrtest::WriteAll(m_temp, "x");
    EXPECT_EQ(m_reporter->GetTempLogSeverity(), 0);
}

TEST_F(ReporterTest, ThreadsNeverInterleaveInsideARecord)
{
    // Thread t passes t + 1 as its source line, which ties the prefix of a record to its body. The
    // pattern below reads one digit for each, so the line number, up to 8 here, allows at most 9
    // threads.
    const int threads = 8, records = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&, t]
            {
                for (int i = 0; i < records; ++i)
                    m_reporter->Report(LevelInfo,
                                       FormatString("T%d-%04d-%s", t, i, std::string(50, 'x').c_str()),
                                       "Thread.cpp", t + 1);
            });
    for (auto& th : pool)
        th.join();
    std::string log = MaskTime(ReadAll(m_master));
    std::regex record(
        R"(\r\n<br><font color="gray">        \[T\] reporter_tests [0-9.]+ Thread\.cpp (\d)\r\n<br>)"
        R"(<font color="blue">        T(\d)-\d{4}-x{50})");
    int count = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), record), end; it != end; ++it, ++count)
        EXPECT_EQ(std::stoi((*it)[1]), std::stoi((*it)[2]) + 1);
    // A torn record would not match the pattern, and the count would fall below 8 * 300 = 2400.
    EXPECT_EQ(count, threads * records);
    // Equal texts also mean that the records stand in the same order in both logs.
    EXPECT_EQ(MaskTime(ReadAll(m_temp)), log);
}

TEST(ReporterStrings, MessagesComeFromTheModulesOwnTable)
{
    EXPECT_EQ(LoadMessageString(101, "GigE-1"), "[101] - Camera GigE-1 not found.");
    EXPECT_EQ(LoadFormattedString(101, "GigE-1"), "Camera GigE-1 not found.");
    EXPECT_EQ(LoadMessageString(102, 640), "[102] - Width 640");
}

TEST(ReporterFreeFunctions, WrappersWriteThroughTheModulesReporter)
{
    kvrtest::TempRoots roots;
    fs::path temp = roots.Root() / "App.html";
    ASSERT_TRUE(theErrorReporter.SetLogFile(temp.string()));
    LogPlain("a");
    LogInfoF("b%d", 1);
    LogErrorF("c%s", "2");
    // LogDetail records the line it is called from, so the call must stay right below this one.
    const int detailLine = __LINE__ + 1;
    LogDetail("d");
    LogPlainF(nullptr);
    LogMasterF("m%d", 3);
    // Set right before the call, because a library call in between may change errno.
    errno = ENOENT;
    ReportSystemError("Opening x");
    std::string file = fs::path(__FILE__).filename().string();
    EXPECT_EQ(MaskTime(ReadAll(temp)), kBlack + "a" + P + kBlue + "b1" + P + kRed + "c2" + P + file + " " +
                                           std::to_string(detailLine) + kGray + "d" + P + kGray +
                                           "Opening x.No such file or directory");
}

TEST(ViewerCommandLine, FollowsTheDocumentedForm)
{
    struct Case
    {
        const char* name;
        bool autoClose;
        std::vector<std::string> attachments;
        // Tells a null list from an empty one: null leaves /A out, empty writes "/A " with nothing
        // behind it.
        bool passList;
        std::string expected;
    };
    const std::string log = "/data/Logs/Cutter 7.html";
    const std::vector<Case> cases = {
        {"NoList", false, {}, false, "KVRLogViewer.exe /F \"/data/Logs/Cutter 7.html\""},
        {"EmptyList", false, {}, true, "KVRLogViewer.exe /F \"/data/Logs/Cutter 7.html\" /A "},
        {"One",
         false,
         {"/x/a.xci"},
         true,
         "KVRLogViewer.exe /F \"/data/Logs/Cutter 7.html\" /A  \"/x/a.xci\""},
        {"Three",
         true,
         {"/x/a.xci", "/y/b c.xmi", "/z/d.bmp"},
         true,
         "KVRLogViewer.exe /F \"/data/Logs/Cutter 7.html\" /A  \"/x/a.xci\" \"/y/b c.xmi\" \"/z/d.bmp\" "
         "/AutoClose"},
        {"AutoCloseOnly", true, {}, false, "KVRLogViewer.exe /F \"/data/Logs/Cutter 7.html\" /AutoClose"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<std::string>* list = c.passList ? &c.attachments : nullptr;
        std::string line = BuildLogViewerCommandLine(log, c.autoClose, list);
        EXPECT_EQ(line, c.expected);
        // Without quotes in the paths the argument vector is the command line split.
        EXPECT_EQ(BuildLogViewerArguments(log, c.autoClose, list), SplitCommandLine(line));
    }
}

TEST(ViewerCommandLine, PathsWithQuotesStayOneArgumentEach)
{
    std::vector<std::string> attachments = {"/a/say \"hi\".txt", "/b/it's here.xci"};
    std::vector<std::string> expected = {
        "KVRLogViewer.exe", "/F", "/l/\"q\" log.html", "/A", "/a/say \"hi\".txt", "/b/it's here.xci"};
    EXPECT_EQ(BuildLogViewerArguments("/l/\"q\" log.html", false, &attachments), expected);
}

TEST(MonitorCommandLine, FollowsTheDocumentedForm)
{
    EXPECT_EQ(BuildLogMonitorCommandLine("/d/Logs/MasterLog.html"),
              "KVRLogMon.exe /L=\"/d/Logs/MasterLog.html\"");
    // The quotes belong to the command line only; in the vector the path follows /L= bare, and
    // splitting the line gives that same argument.
    EXPECT_EQ(BuildLogMonitorArguments("/d/L o/MasterLog.html"),
              (std::vector<std::string>{"KVRLogMon.exe", "/L=/d/L o/MasterLog.html"}));
    EXPECT_EQ(SplitCommandLine(BuildLogMonitorCommandLine("/d/L o/MasterLog.html")),
              BuildLogMonitorArguments("/d/L o/MasterLog.html"));
    EXPECT_EQ(LogMonitorTitle("/d/MasterLog.html"), "KVRLogMon - /d/MasterLog.html");
}

TEST(ReporterStringList, StationShowLogTakesTheListInOrder)
{
    kvrtest::TempRoots roots;
    ASSERT_TRUE(theErrorReporter.SetLogFile((roots.Root() / "App.html").string()));
    // Nothing new and no force: no viewer, but true.
    CKVRStringList list;
    list.AddTail("/x/a.txt");
    EXPECT_TRUE(ShowLog(&list, false, false));
    EXPECT_EQ(theErrorReporter.GetViewerProcessId(), 0);
    EXPECT_EQ(list.GetCount(), 1);
}
} // namespace

TEST(ReporterPaths, DataRootSetInMainIsTheOneTheStaticReporterWritesBelow)
{
    // HOME and XDG_DATA_HOME point at an empty folder; only main names the root.
    kvrtest::TempRoots roots;
    const fs::path home = roots.Root() / "home", late = roots.Root() / "late";
    // Only home is made here. The program has to create the late folder itself, and the iterator
    // below would throw if it had not.
    fs::create_directories(home);
    const std::string homeVar = "HOME=" + home.string(), xdg = "XDG_DATA_HOME=" + (home / "xdg").string();
    const std::string runtime = std::string("KVR_RUNTIME_DIR=") + (roots.Root() / "run").string();
    // This list is the child's whole environment, so the KVR_DATA_ROOT set by TempRoots does not
    // reach it. The strings it points to must live until the spawn.
    std::vector<char*> env{const_cast<char*>(homeVar.c_str()), const_cast<char*>(xdg.c_str()),
                           const_cast<char*>(runtime.c_str()), nullptr};
    std::vector<char*> argv{const_cast<char*>(KVR_LATE_ROOT_PROGRAM), const_cast<char*>(late.c_str()),
                            const_cast<char*>("late & <b>"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, KVR_LATE_ROOT_PROGRAM, nullptr, nullptr, argv.data(), env.data()), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A root settled before main would have left files under home.
    EXPECT_TRUE(fs::is_empty(home));
    bool found = false;
    // Searches by file name, so the test does not fix the folders between the root and the log.
    for (const auto& entry : fs::recursive_directory_iterator(late))
        if (entry.path().filename() == "MasterLog.html")
            found = ReadAll(entry.path()).find("late & <b>") != std::string::npos;
    EXPECT_TRUE(found);
}
