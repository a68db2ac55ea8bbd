/*
 * Runs the problem-report mail code against real files while a recording presenter takes the place
 * of the desktop. The fixture gives each of its tests a folder of attachments and installs the
 * presenter, so a test fills a record, sends it, and then compares the report's fields, the
 * written .eml file and what the presenter was asked to start or tell. The last two tests need no
 * presenter: one checks the joined attachment list as text, the other composes reports under a
 * scratch data root. Environment variables and the umask belong to the whole process, so tests
 * that change them put them back.
 */
#include "KVRMail.h"

#include "KVRFiles.h"
#include "KVRSystem.h"
#include "WriterTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Programs and their arguments go into one flat list, so a single comparison checks the program,
// the argument order and that nothing else was started.
class CRecordingPresenter : public IKVRMailPresenter
{
public:
    bool Start(const std::string& program, const std::vector<std::string>& arguments) override
    {
        started.push_back(program);
        for (const auto& a : arguments)
            started.push_back(a);
        return true;
    }
    bool Exists(const std::string& program) override
    {
        // Any other program counts as not installed.
        return (program == "xdg-email" && hasEmail) || (program == "xdg-open" && hasOpen);
    }
    std::string MailtoHandler() override { return handler; }
    // Texts are appended, so a test that sends more than once has to clear this between sends.
    void Tell(const std::string& text) override { told += text; }

    bool hasEmail = false;
    bool hasOpen = false;
    std::string handler;
    std::vector<std::string> started;
    std::string told;
};

class MailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder carries the test's name, which keeps tests of this fixture out of each
        // other's files when they run side by side.
        m_dir = fs::path(GetApplicationDataPath(
            std::string("mail-test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), true));
        // An aborted run leaves its folder behind, and old files in it could pass for attachments
        // that should be missing.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        KVRSetMailPresenter(&m_presenter);
    }
    void TearDown() override
    {
        // The mail code was handed a pointer to a member of this fixture, so it must be taken back
        // before the fixture is destroyed.
        KVRSetMailPresenter(nullptr);
        fs::remove_all(m_dir);
    }
    fs::path Write(const std::string& name, const std::string& bytes)
    {
        fs::path p = m_dir / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path m_dir;
    CRecordingPresenter m_presenter;
};

} // namespace

TEST_F(MailTest, ReportCarriesEveryAttachmentByteForByteAndNamesWhatIsMissing)
{
    // The loop gives 769 bytes. Taken in threes, as base64 does, they leave one byte over, which
    // is the case with two padding characters.
    std::string binary;
    for (int i = 0; i < 256 * 3 + 1; ++i) // every byte, and a length that needs padding
        binary += char(i & 0xFF);
    fs::path log = Write("Cutter 1.html", "<html>log \xC3\xA9</html>\r\n");
    fs::path frame = Write("frame.bmp", binary);
    // The name holds a non-ASCII letter, a blank and quotes. The quotes stand inside the path and
    // not at its start, so the list below can carry them as they are.
    fs::path settings = Write("L\xC3\xADnea \"2\".xci", "<KVR_Connection/>");
    fs::path empty = Write("Versions.txt", "");
    fs::path gone = m_dir / "vanished.xmi";

    KVRMailRecord record;
    // Joined by hand with bare commas, which works because none of these file names holds one. The
    // missing file stands second, so the ones after it show that the list is still read to its
    // end.
    record.m_strAttachments = log.string() + "," + gone.string() + "," + frame.string() + "," +
                              settings.string() + "," + empty.string();
    KVRMailReport report;
    // A missing attachment does not fail the call: the result is still MailOK and the file is
    // listed in m_Missing.
    ASSERT_EQ(KVRSendMail(record, report), MailOK) << report.m_strError;

    EXPECT_EQ(fs::path(report.m_strEmlPath).parent_path(), fs::path(GetApplicationDataPath("Reports", false)));
    // The empty file counts as attached.
    EXPECT_EQ(report.m_Attached.size(), 4u);
    ASSERT_EQ(report.m_Missing.size(), 1u);
    std::string program = ToFileName(GetModulePathName());
    // The checker gets the message path, the expected subject and body pieces joined by '|', then
    // one "name|type|path" for each attachment, in list order without the missing file.
    std::vector<std::string> args = {KVR_MIME_CHECK, report.m_strEmlPath, "Problem report: " + program + " 4.",
                                     "Could not be attached:|" + gone.string() + " (not found)|" + program};
    args.push_back("Cutter 1.html|text/html|" + log.string());
    args.push_back("frame.bmp|image/bmp|" + frame.string());
    args.push_back(settings.filename().string() + "|application/xml|" + settings.string());
    args.push_back("Versions.txt|text/plain|" + empty.string());
    EXPECT_EQ(LaunchApp(KVR_PYTHON, args, true), 0) << ReadAll(report.m_strEmlPath);

    // Lines end in CRLF everywhere, as on the wire.
    std::string eml = ReadAll(report.m_strEmlPath);
    EXPECT_EQ(eml.find("\n"), eml.find("\r\n") + 1);
    EXPECT_NE(m_presenter.told.find(report.m_strEmlPath), std::string::npos) << "the user is told where it is";
}

TEST_F(MailTest, OffersTheReportTheWayTheDesktopCan)
{
    fs::path log = Write("a.html", "x");
    // One desktop setup and the program that should be used on it. The third and fourth rows have
    // xdg-email installed and still expect xdg-open, because the mail handler decides too.
    struct Case
    {
        const char* name;
        bool hasEmail, hasOpen;
        const char* handler;
        const char* offeredWith;
    };
    const Case cases[] = {
        {"thunderbird takes attachments", true, true, "thunderbird.desktop", "xdg-email"},
        {"evolution takes attachments", true, false, "org.gnome.Evolution.desktop", "xdg-email"},
        {"a web mailer would drop them", true, true, "firefox-esr.desktop", "xdg-open"},
        {"no handler known", true, true, "", "xdg-open"},
        {"nothing to start", false, false, "thunderbird.desktop", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_presenter.hasEmail = c.hasEmail;
        m_presenter.hasOpen = c.hasOpen;
        m_presenter.handler = c.handler;
        // The presenter serves all the cases, so without clearing, the second case would also see
        // what the first one started.
        m_presenter.started.clear();
        m_presenter.told.clear();
        KVRMailRecord record;
        // The second path is never created, so the xdg-email arguments below must hold a single
        // --attach.
        record.m_strAttachments = log.string() + "," + (m_dir / "gone.txt").string();
        record.m_strTo = "service@example.com";
        KVRMailReport report;
        ASSERT_EQ(KVRSendMail(record, report), MailOK);
        EXPECT_EQ(report.m_strOfferedWith, c.offeredWith);
        // Stays empty when no program is expected, which then checks that nothing was started.
        std::vector<std::string> expected;
        std::string program = ToFileName(GetModulePathName());
        if (std::string(c.offeredWith) == "xdg-email")
            expected = {"xdg-email", "--utf8", "--subject", "Problem report: " + program + " 4.0.1.0",
                        "--attach", log.string(), "service@example.com"};
        else if (std::string(c.offeredWith) == "xdg-open")
            expected = {"xdg-open", GetApplicationDataPath("Reports", false)};
        EXPECT_EQ(m_presenter.started, expected);
        // The path is told in every case, also when a program was started.
        EXPECT_NE(m_presenter.told.find(report.m_strEmlPath), std::string::npos) << m_presenter.told;
    }
}

TEST_F(MailTest, BadArgumentsAndAnUnwritableFolder)
{
    KVRMailRecord record;
    // A count of one without a record and a count of zero with one are both refused, and neither
    // starts a program.
    EXPECT_EQ(SendMail(1, nullptr, 0, 0), MailBadArguments);
    EXPECT_EQ(SendMail(0, &record, 0, 0), MailBadArguments);
    EXPECT_TRUE(m_presenter.started.empty());

    // Two reports in the same second keep apart.
    KVRMailReport first, second;
    record.m_nFlags = MailFlagComposeOnly;
    ASSERT_EQ(KVRSendMail(record, first), MailOK);
    ASSERT_EQ(KVRSendMail(record, second), MailOK);
    EXPECT_NE(first.m_strEmlPath, second.m_strEmlPath);
    EXPECT_TRUE(m_presenter.told.empty()) << "compose-only shows nothing";

    // A root of its own: the other tests may be writing reports meanwhile.
    std::string oldRoot = getenv("KVR_DATA_ROOT");
    fs::path root = m_dir / "blocked-root";
    setenv("KVR_DATA_ROOT", root.c_str(), 1);
    // Asked for after the variable is changed, so that the path lies under the new root.
    fs::path reports = GetApplicationDataPath("Reports", false);
    fs::create_directories(fs::path(reports).parent_path());
    // A plain file at the folder's path makes creating the folder fail even for root, whom
    // permission bits would not stop.
    std::ofstream(reports) << "a file where the folder belongs";
    // Compose-only is switched off again because it would keep the failure text checked below from
    // being told.
    record.m_nFlags = 0;
    KVRMailReport report;
    EXPECT_EQ(KVRSendMail(record, report), MailCannotWrite);
    EXPECT_NE(m_presenter.told.find("could not be written"), std::string::npos);
    // The checks since the change are EXPECTs, which carry on after a failure, so this line is
    // reached and later tests get their root back.
    setenv("KVR_DATA_ROOT", oldRoot.c_str(), 1);
}

TEST(MailAttachments, EveryPathComesBackWholeFromTheJoinedList)
{
    // Commas inside, at the start and at the end of a path, quotes and outer blanks must all
    // survive. The empty list must come back empty and not as one empty path.
    const std::vector<std::vector<std::string>> lists = {
        {"/data/Cutter, hall 2.xmi", "/data/MasterLog.html"},
        {"/a \"quoted\" name.txt", ",lead", "trail,", " blank ", "/plain/path.txt"},
        {"/only.txt"},
        {},
    };
    for (const auto& paths : lists)
        EXPECT_EQ(KVRSplitAttachments(KVRJoinAttachments(paths)), paths) << KVRJoinAttachments(paths);
    EXPECT_EQ(KVRJoinAttachments({"/data/Cutter, hall 2.xmi", "/b.txt"}), "\"/data/Cutter, hall 2.xmi\",/b.txt");
    // Lists as callers have always written them read as before.
    EXPECT_EQ(KVRSplitAttachments("/a.txt, /b.txt,,/c d.txt "),
              (std::vector<std::string>{"/a.txt", "/b.txt", "/c d.txt"}));
}

// The problem report in the write-safety table's terms: links planted at the
// names the next reports would take leave their targets alone, the report
// goes to a name of its own, and it and the reports folder take the umask.
TEST(MailWriters, ALinkAtAReportNameIsPassedOverAndTheReportTakesTheUmask)
{
    using namespace writer_table;
    // With 077 the folder must get mode 0700 and the report 0600; with 022 they must get 0755 and
    // 0644.
    for (mode_t mask : {mode_t(077), mode_t(022)})
    {
        SCOPED_TRACE("umask " + std::to_string(mask));
        Scratch scratch("mail");
        ScopedEnv root("KVR_DATA_ROOT", scratch.Work());
        const fs::path reports = scratch.Work() / "Quarnex/Sorvex4/Reports";
        const fs::path victim = scratch.Elsewhere() / "victim";
        {
            std::ofstream(victim) << "victim";
        }
        KVRMailRecord record;
        KVRMailReport first;
        {
            // The first report makes the folder.
            ScopedUmask umask(mask);
            // This has to run before the links are planted, since they need the folder to exist.
            ASSERT_EQ(KVRComposeMail(record, first), MailOK) << first.m_strError;
        }
        EXPECT_EQ(ModeOf(reports), 0777u & ~unsigned(mask));
        // The names of this second and the next few.
        const std::time_t now = std::time(nullptr);
        // Covers three seconds, so the clock may tick between planting the links and composing the
        // report without the name escaping them.
        for (std::time_t t = now; t < now + 3; ++t)
        {
            std::tm tm{};
            ::localtime_r(&t, &tm);
            char stem[64];
            std::strftime(stem, sizeof stem, "ProblemReport-%Y%m%d-%H%M%S", &tm);
            std::error_code taken; // the first report may hold this second's name
            fs::create_symlink(victim, reports / (std::string(stem) + ".eml"), taken);
            fs::create_symlink(victim, reports / (std::string(stem) + "-2.eml"), taken);
        }
        KVRMailReport report;
        {
            ScopedUmask umask(mask);
            ASSERT_EQ(KVRComposeMail(record, report), MailOK) << report.m_strError;
        }
        EXPECT_EQ(Slurp(victim), "victim");
        // symlink_status looks at the name itself. Following it would let a link to the victim
        // pass as a regular file.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(report.m_strEmlPath))) << report.m_strEmlPath;
        EXPECT_EQ(ModeOf(report.m_strEmlPath), 0666u & ~unsigned(mask));
    }
}
