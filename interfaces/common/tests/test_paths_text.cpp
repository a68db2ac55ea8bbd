/*
 * Tests the path, file, text, command line and system helpers against fixed expected results,
 * including empty, broken and out-of-range input. The folder tests work below TestRoot() and rely
 * on the data, config and runtime roots already pointing there. Some tests change process-wide
 * state such as environment variables and a signal handler, which later tests in the same process
 * can see.
 */
#include "Capabilities.h"
#include "CKVRStringList.h"
#include "KVRCommandLine.h"
#include "KVRFiles.h"
#include "KVRSystem.h"
#include "KVRText.h"
#include "test_env.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// One path with the parts expected from it. The title is the file name without its extension, and
// the extension has no dot.
struct PathCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* path;
    const char* file;
    const char* folder;
    const char* title;
    const char* extension;
};

// GoogleTest finds this by argument type and prints the path in failure messages instead of the
// struct's raw bytes.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.path;
}

class PathHelpers : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(PathHelpers, SplitsAsDocumented)
{
    const PathCase& c = GetParam();
    EXPECT_EQ(ToFileName(c.path), c.file);
    EXPECT_EQ(ToFolderName(c.path), c.folder);
    // The fillers show that SplitFileName writes each output, even when that part is empty.
    std::string folder = "x", title = "x", ext = "x";
    SplitFileName(c.path, &folder, &title, &ext);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(ext, c.extension);
}

// The rows fix the edge cases: the last dot splits, so c.tar.gz gives "c.tar" and "gz"; a leading
// dot starts no extension; a file in the root keeps "/" as its folder; and a double slash leaves
// none at the end of the folder.
INSTANTIATE_TEST_SUITE_P(
    Table, PathHelpers,
    ::testing::Values(PathCase{"plain", "/a/b/c.txt", "c.txt", "/a/b", "c", "txt"},
                      PathCase{"two_dots", "/a/b.d/c.tar.gz", "c.tar.gz", "/a/b.d", "c.tar", "gz"},
                      PathCase{"no_extension", "/a/Telvane4", "Telvane4", "/a", "Telvane4", ""},
                      PathCase{"dot_file", "/a/.profile", ".profile", "/a", ".profile", ""},
                      PathCase{"bare_name", "Laser 1.xci", "Laser 1.xci", "", "Laser 1", "xci"},
                      PathCase{"in_root", "/c.txt", "c.txt", "/", "c", "txt"},
                      PathCase{"double_slash", "/a//c.txt", "c.txt", "/a", "c", "txt"},
                      PathCase{"empty", "", "", "", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Paths, EveryFolderHangsBelowTheOverriddenRoots)
{
    const std::string app = (TestRoot() / "data" / "Quarnex" / "Sorvex4").string();
    EXPECT_EQ(GetDataRoot(), TestRoot() / "data");
    EXPECT_EQ(GetConfigRoot(), TestRoot() / "config");
    EXPECT_EQ(GetRuntimeDir(), TestRoot() / "runtime");
    EXPECT_EQ(GetApplicationDataPath("", false), app);
    // Backslashes in the relative name act as separators, and true asks for the folders to be
    // made.
    EXPECT_EQ(GetApplicationDataPath("DebugFrames\\LastRun", true), app + "/DebugFrames/LastRun");
    EXPECT_TRUE(fs::is_directory(app + "/DebugFrames/LastRun"));
    // With false the path is only composed; nothing may appear on disk.
    EXPECT_FALSE(fs::exists(GetApplicationDataPath("NotCreated", false)));
    // The log takes its name from the program's file name alone, and asking for it also makes the
    // Logs folder, as the last check shows.
    EXPECT_EQ(ToLogFileName("/opt/kvr/bin/Telvane4"), app + "/Logs/Telvane4.html");
    EXPECT_EQ(ToLogFileName("Laser 1"), app + "/Logs/Laser 1.html");
    EXPECT_TRUE(fs::is_directory(app + "/Logs"));
}

TEST(Paths, FilesAndFolders)
{
    const fs::path dir = TestRoot() / "files";
    EXPECT_FALSE(IsValidFolder(dir.string()));
    // The second argument makes the missing folder; the files below need it.
    EXPECT_TRUE(IsValidFolder(dir.string(), true));
    // b.HTML is made before a.html, so the list checked below shows sorting by name and not order
    // of creation. It also shows that the extension is matched without regard to case.
    std::ofstream(dir / "b.HTML") << "12345";
    std::ofstream(dir / "a.html") << "1";
    std::ofstream(dir / "c.txt") << "";
    fs::create_directories(dir / "sub2");
    fs::create_directories(dir / "sub1");
    EXPECT_TRUE(IsValidFile((dir / "a.html").string()));
    EXPECT_FALSE(IsValidFile(dir.string()));
    // A missing file gives -1, which keeps it apart from an empty one with size 0.
    EXPECT_EQ(GetFileSize((dir / "b.HTML").string()), 5);
    EXPECT_EQ(GetFileSize((dir / "missing").string()), -1);

    CKVRStringList names, times;
    EXPECT_EQ(EnumFilesInTheFolder(dir.string(), "html", names, &times), 2);
    EXPECT_EQ(names.ToString(','), "a.html,b.HTML");
    std::time_t t = 0;
    ASSERT_TRUE(GetFileModifiedTime((dir / "a.html").string(), t));
    // Times run parallel to names, so index 0 belongs to a.html.
    EXPECT_EQ(*times.GetByIndex(0), TimeToString(t));
    EXPECT_FALSE(GetFileModifiedTime((dir / "missing").string(), t));
    CKVRStringList subs;
    EXPECT_EQ(EnumSubFolders(dir.string(), subs), 2);
    EXPECT_EQ(subs.ToString(','), "sub1,sub2");

    // Replaces the whole mode by 0400, which takes away the write permission that RemoveReadOnly
    // has to bring back.
    fs::permissions(dir / "c.txt", fs::perms::owner_read);
    EXPECT_TRUE(IsFileReadOnly((dir / "c.txt").string()));
    EXPECT_TRUE(RemoveReadOnly((dir / "c.txt").string()));
    EXPECT_FALSE(IsFileReadOnly((dir / "c.txt").string()));

    // A link inside the folder is removed, not followed.
    const fs::path outside = TestRoot() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep") << "x";
    fs::create_directory_symlink(outside, dir / "link");
    // A plain file is refused. Further down, a folder that is already gone and an empty name are
    // refused too.
    EXPECT_FALSE(DeleteFolder((dir / "a.html").string()));
    EXPECT_TRUE(DeleteFolder(dir.string()));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(outside / "keep"));
    EXPECT_FALSE(DeleteFolder(dir.string()));
    EXPECT_FALSE(DeleteFolder(""));
}

TEST(Paths, WholeReadsAndWritesOnADescriptor)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string big(200000, 'x'); // more than a pipe takes at once
    // Ten bytes longer than what is sent, so the read must go on to the end of the stream and then
    // shrink the buffer to 200000.
    std::string got(big.size() + 10, '\0');
    // The reader runs in its own thread because the write blocks once the pipe is full and nobody
    // drains it.
    std::thread reader([&] { EXPECT_TRUE(ReadAllBytes(fds[0], got)); });
    EXPECT_TRUE(WriteAllBytes(fds[1], big));
    ::close(fds[1]);
    // The write end is closed before the join: without that the reader would see no end of file
    // and the join would wait for ever.
    reader.join();
    EXPECT_EQ(got, big) << "cut to what came before the end";
    ::close(fds[0]);

    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process;
    // ignored, it becomes the error EPIPE.
    auto* oldPipe = ::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(WriteAllBytes(fds[1], "x"));
    EXPECT_EQ(errno, EPIPE);
    ::signal(SIGPIPE, oldPipe);
    ::close(fds[1]);

    fs::create_directories(TestRoot());
    // A directory opens for reading, but read() on it fails with EISDIR, which gives a dependable
    // read error.
    const int dir = ::open(TestRoot().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    std::string none(8, '\0');
    EXPECT_FALSE(ReadAllBytes(dir, none));
    EXPECT_EQ(errno, EISDIR);
    // A failed read leaves no filler bytes that could pass for data.
    EXPECT_TRUE(none.empty());
    ::close(dir);
}

TEST(Text, FormatDouble)
{
    // With flag set, trailing zeros and a bare point go: 1.500 becomes 1.5 and 2.00 becomes 2, yet
    // the zeros of 10 and 100 stay. -0.0001 to two places must not become "-0". 0.125 and -3.25
    // are exact in binary, so they are true ties and go to the even digit, 0.12 and -3.2.
    const struct
    {
        double v;
        int decimals;
        bool flag;
        const char* want;
    } rows[] = {
        {1.5, 3, false, "1.500"},  {1.5, 3, true, "1.5"},   {2.0, 2, true, "2"},
        {-0.0001, 2, true, "0"},   {10.0, 0, true, "10"},   {0.125, 2, false, "0.12"},
        {-3.25, 1, false, "-3.2"}, {100.0, 1, true, "100"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FormatDouble(r.v, r.decimals, r.flag), r.want) << r.v << " " << r.decimals << " " << r.flag;
}

TEST(Text, FormatsAndTokens)
{
    EXPECT_EQ(FormatString("%s-%05d", "ab", 42), "ab-00042");
    // The result has 5002 characters, so a formatter that cuts at a smaller fixed buffer fails
    // here.
    std::string big(5000, 'x');
    EXPECT_EQ(FormatString("[%s]", big.c_str()), "[" + big + "]");
    EXPECT_EQ(FormatInt(-1234567890123LL), "-1234567890123");
    EXPECT_EQ(GetStrToken("Steel:Cut 1:x", 0, ':'), "Steel");
    EXPECT_EQ(GetStrToken("Steel:Cut 1:x", 1, ':'), "Cut 1");
    // An index past the last token or below zero gives "". An empty token still counts: token 1 of
    // "a::b" is "" and not "b".
    EXPECT_EQ(GetStrToken("Steel:Cut 1:x", 3, ':'), "");
    EXPECT_EQ(GetStrToken("a::b", 1, ':'), "");
    EXPECT_EQ(GetStrToken("a", -1, ':'), "");
    // The process comes first in the call, but the material comes first in the joined name.
    std::string linked = ToMatProcessName("Cut 1", "Steel");
    EXPECT_EQ(GetStrToken(linked, 0, ':'), "Steel");
    EXPECT_EQ(GetStrToken(linked, 1, ':'), "Cut 1");
    EXPECT_NE(GetAttribName(5), GetAttribName(116));
    // An unknown number must still give some text to show.
    EXPECT_FALSE(GetAttribName(999).empty());
}

TEST(Text, TimeToStringIsLocalTime)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 365 days after the epoch is the first day of 1971, since 1970 was no leap year. UTC is set
    // above because the result is in local time.
    EXPECT_EQ(TimeToString(std::time_t(86400 * 365)), "1971-01-01 00:00:00");
    EXPECT_EQ(TimeToString().size(), 19u);
}

TEST(Text, Utf8AndUtf16)
{
    // The literal is split because a hex escape takes every hex digit that follows: "\x9Fe" would
    // be read as one escape.
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x82\xAC \xF0\x9F\x98\x80"; // Grüße € 😀
    const std::u16string wide = ToUCS2(text);
    EXPECT_EQ(wide.size(), 10u); // the emoji takes a surrogate pair
    // Eight units come before the emoji, so its high surrogate is at index 8. The pair makes 10
    // units out of 9 code points.
    EXPECT_EQ(wide[8], 0xD83D);
    EXPECT_EQ(ToUTF8(wide), text);
    EXPECT_EQ(CodePointCount(text), 9u);
    // Broken input never stops the conversion.
    EXPECT_EQ(ToUTF8(u"a\xD800"
                     "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A lead byte whose next byte is missing becomes one U+FFFD. In the overlong form below, both
    // bytes are replaced, one mark for each.
    EXPECT_EQ(ToUCS2("a\xC3"), u"a\xFFFD");
    EXPECT_EQ(ToUCS2("\xC0\xAF"), u"\xFFFD\xFFFD"); // overlong '/'
}

TEST(Text, CodePointByCodePoint)
{
    std::string out;
    for (char32_t c : {char32_t(0x41), char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F600)})
        AppendUTF8(out, c);
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The characters start at bytes 0, 1, 3 and 6 of 10. Decoding at 1 reads two bytes and moves
    // the index to 3.
    std::size_t i = 1;
    EXPECT_EQ(DecodeUTF8(out, i), char32_t(0xE9));
    EXPECT_EQ(i, 3u);
    i = 4; // inside the euro sign
    // A continuation byte on its own gives U+FFFD and moves on by one byte, so a loop over broken
    // text still advances.
    EXPECT_EQ(DecodeUTF8(out, i), char32_t(0xFFFD));
    EXPECT_EQ(i, 5u);
    // A caller that runs past the end gets an end, not a read beyond it.
    i = out.size() + 3;
    EXPECT_EQ(DecodeUTF8(out, i), char32_t(0xFFFD));
    // The index comes back from 13 to the size, 10, so a loop that tests for the end stops.
    EXPECT_EQ(i, out.size());
}

TEST(Text, SplitCommandLine)
{
    // Quotes keep blanks together and may start inside a word, so x"y z"w is one argument. A
    // doubled quote inside quotes stands for one quote, "" alone is an empty argument, and
    // backslashes are plain characters.
    const struct
    {
        const char* line;
        std::vector<std::string> want;
    } rows[] = {
        {R"(KVRLogViewer.exe /F "C:\Logs\My Log.html" /A  "a b")",
         {"KVRLogViewer.exe", "/F", R"(C:\Logs\My Log.html)", "/A", "a b"}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"("say ""hi""")", {R"(say "hi")"}},
        {"  \t ", {}},
        {R"(x"y z"w)", {"xy zw"}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SplitCommandLine(r.line), r.want) << r.line;
}

TEST(Text, TrimTextTakesOnlyTheGivenBlanks)
{
    EXPECT_EQ(TrimText(" \t a b \r\n"), "a b");
    EXPECT_EQ(TrimText(" \t\r\n "), "");
    EXPECT_EQ(TrimText(""), "");
    // Vertical tab and form feed are not in the default set. A second argument replaces that set
    // and does not add to it, so with " " alone the leading tab stays.
    EXPECT_EQ(TrimText("\v x \f"), "\v x \f");
    EXPECT_EQ(TrimText("\v x \f", " \t\n\v\f\r"), "x");
    EXPECT_EQ(TrimText("\t x  ", " "), "\t x");
}

namespace
{
// Records what the base hands over; "/P" takes the next argument whole.
class RecordingCommandLine : public CCommandLineInfo
{
public:
    void ParseParam(const std::string& param, bool flag, bool last) override
    {
        std::string seen = (flag ? "flag:" : "plain:") + param + (last ? " (last)" : "") + " <" + CurrentArgument() + ">";
        std::string value;
        // A successful take consumes the following argument, so it gets no ParseParam call of its
        // own.
        if (flag && param == "P" && TakeNextArgument(value))
            seen += " took " + value;
        m_seen.push_back(seen);
        // The base must still be called, since it fills the document name and the parameter list
        // checked below.
        CCommandLineInfo::ParseParam(param, flag, last);
    }
    std::vector<std::string> m_seen;
};
} // namespace

TEST(CommandLine, SwitchesLoseTheirLeadCharacterAndTheBaseKeepsTheDocument)
{
    // "/path/x" looks like a switch but has to reach "/P" as a value. The null entry must count as
    // an empty argument, and the final "/P" has nothing left to take.
    const char* argv[] = {"prog", "/A=1", "-b", "doc.bmp", "/P", "/path/x", "second.bmp", nullptr, "/P"};
    RecordingCommandLine cl;
    cl.ParseCommandLine(9, argv);
    // Of nine entries the program name is skipped and one is taken by "/P", which leaves seven
    // calls.
    EXPECT_EQ(cl.m_seen, (std::vector<std::string>{"flag:A=1 </A=1>", "flag:b <-b>", "plain:doc.bmp <doc.bmp>",
                                                    "flag:P </P> took /path/x", "plain:second.bmp <second.bmp>",
                                                    "plain: <>", "flag:P (last) </P>"}));
    // The first plain argument is the document; second.bmp does not replace it.
    EXPECT_EQ(cl.m_strFileName, "doc.bmp");
    // Switches are stored with '/' whichever lead was typed, so -b becomes "/b". The taken
    // "/path/x" is absent because the base was not handed it.
    EXPECT_EQ(cl.m_frameworkParams,
              (std::vector<std::string>{"/A=1", "/b", "doc.bmp", "/P", "second.bmp", "", "/P"}));
}

// The key is compared as a prefix, without regard to case unless the third argument is true. A
// text shorter than the key does not match, and an empty key matches.
TEST(CommandLine, SwitchHasKeyComparesTheKeysLength)
{
    EXPECT_TRUE(SwitchHasKey("C=name", "c="));
    EXPECT_TRUE(SwitchHasKey("HDx", "HD"));
    EXPECT_FALSE(SwitchHasKey("L=x", "l=", true));
    EXPECT_TRUE(SwitchHasKey("l=x", "l=", true));
    EXPECT_FALSE(SwitchHasKey("C", "C="));
    EXPECT_TRUE(SwitchHasKey("", ""));
}

TEST(System, ModuleNamesOfWindowsGetTheirNamesHere)
{
    EXPECT_EQ(ToModuleFileName("KVRCamera_GigE.dll"), "KVRCamera_GigE.so");
    EXPECT_EQ(ToModuleFileName("BannerInspectionDownload.DLL"), "BannerInspectionDownload.so");
    EXPECT_EQ(ToModuleFileName("/opt/kvr/KVRLogViewer.exe"), "/opt/kvr/KVRLogViewer");
    EXPECT_EQ(ToModuleFileName("KVRCommon.so"), "KVRCommon.so");
    // With nothing before the dot, ".dll" is the whole name and not an extension, so it stays.
    EXPECT_EQ(ToModuleFileName("/x/.dll"), "/x/.dll");
}

TEST(System, NewerVersionRoutesApply)
{
    EXPECT_GT(GetWinVersion(), PackWinVersion(6, 0));
    EXPECT_GT(GetWinVersion(), PackWinVersion(6, 3));
    // The major number must outweigh the minor one, so that packed versions can be compared as
    // plain integers.
    EXPECT_LT(PackWinVersion(5, 1), PackWinVersion(6, 0));
    EXPECT_LT(PackWinVersion(6, 0), PackWinVersion(6, 1));
}

TEST(Paths, RuntimeFolderFromTheEnvironmentIsCheckedLikeTheDefault)
{
    const fs::path dir = TestRoot() / "named-runtime";
    fs::create_directories(dir);
    ::setenv("KVR_RUNTIME_DIR", dir.c_str(), 1);
    struct Row
    {
        const char* name;
        mode_t mode;
        bool otherOwner;
        // Whether GetRuntimeDir returns the folder; a refusal is an empty path.
        bool accepted;
    };
    // Write permission for group or others is a reason to refuse, while mere read access is closed
    // by the call. A folder with the right mode but another owner is refused.
    const Row rows[] = {
        {"private", 0700, false, true},
        {"readable by others: closed", 0755, false, true},
        {"open to all", 0777, false, false},
        {"group writable", 0770, false, false},
        {"another user's", 0700, true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (row.otherOwner && !testcaps::ChownProblem().empty())
            continue; // this process cannot hand a folder to someone else
        // Owner and mode are set afresh for each row, because the call itself may change the mode.
        ASSERT_EQ(::chown(dir.c_str(), row.otherOwner ? 65534 : ::getuid(), ::getgid()), 0);
        ASSERT_EQ(::chmod(dir.c_str(), row.mode), 0);
        EXPECT_EQ(GetRuntimeDir(), row.accepted ? dir : fs::path());
        struct stat st
        {
        };
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        if (row.accepted)
        {
            // An accepted folder ends up as 0700, so the row that began with 0755 was tightened.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
    }
    const fs::path link = TestRoot() / "runtime-link";
    fs::create_directory_symlink(TestRoot() / "runtime", link);
    ::setenv("KVR_RUNTIME_DIR", link.c_str(), 1);
    // The link leads to a folder that is accepted under its own name, so the refusal comes from
    // the link itself. The variable is then set back, since other tests expect the run's own
    // runtime folder.
    EXPECT_EQ(GetRuntimeDir(), fs::path());
    ::setenv("KVR_RUNTIME_DIR", (TestRoot() / "runtime").c_str(), 1);
}
