/*
 * Exercises the log selector and the problem report with real files, a fake viewer process and a
 * mail presenter that only records. The viewer runs outside the test process, so the tests poll
 * for its window title and for the lines it logs, with a limit on the wait. The data root and the
 * viewer's log path are passed through environment variables, which are shared by the whole
 * process and must be set before the code under test runs. The report test builds a real mail file
 * and lets a Python script check its parts.
 */
#include "TestSupport.h"

#include "CDlgSelectValue.h"
#include "CErrorReporter.h"
#include "CLogSelection.h"
#include "CSheetModel.h"
#include "CXCIFile.h"
#include "ErrorReporter.h"
#include "KVRMail.h"
#include "KVRSystem.h"
#include "KVRText.h"
#include "WriterTable.h"

#include <QListWidget>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

using namespace xciuitest;

namespace {

// A data root of the test's own, so that the log folder holds only its logs.
struct CDataRoot
{
    // KVR_DATA_ROOT must already be set, because its old value is copied into a string here and
    // put back by the destructor.
    explicit CDataRoot(const fs::path& root) : old(std::getenv("KVR_DATA_ROOT"))
    {
        setenv("KVR_DATA_ROOT", root.c_str(), 1);
    }
    ~CDataRoot() { setenv("KVR_DATA_ROOT", old.c_str(), 1); }
    std::string old;
};

// A final newline adds no empty entry: "a\nb\n" gives two lines, so a log can be compared directly
// with a list of expected lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

// Refuses every way of starting a mail program: nothing starts, no file exists and there is no
// mailto handler. What remains is the text for the user, which is collected so that the test can
// find the mail file's path in it.
class CRecordingPresenter : public IKVRMailPresenter
{
public:
    bool Start(const std::string&, const std::vector<std::string>&) override { return false; }
    bool Exists(const std::string&) override { return false; }
    std::string MailtoHandler() override { return ""; }
    void Tell(const std::string& text) override { told += text; }
    std::string told;
};

} // namespace

TEST(LogSelector, ListsTheLogsAndOpensTheChosenOneInTheViewer)
{
    fs::path dir = TestFolder();
    std::string logFolder;
    std::string chosenFile;
    {
        CDataRoot root(dir / "root");
        logFolder = ToFolderName(ToLogFileName("Cutter"));
        std::ofstream(fs::path(logFolder) / "A.html") << "<html>a</html>";
        std::ofstream(fs::path(logFolder) / "B.html") << "<html>b</html>";
        std::ofstream(fs::path(logFolder) / "notes.txt") << "not a log";
        std::vector<std::string> lines = BuildLogLines(logFolder);
        // Three files were written, but notes.txt is not offered.
        ASSERT_EQ(lines.size(), 2u);
        std::time_t t = 0;
        ASSERT_TRUE(GetFileModifiedTime(logFolder + "/B.html", t));
        EXPECT_EQ(lines[1], "B.html           " + TimeToString(t));
        EXPECT_EQ(lines[0].rfind("A.html           ", 0), 0u);
        chosenFile = ChosenLogFile(logFolder, lines[1]);
        EXPECT_EQ(chosenFile, logFolder + "/B.html");

        fs::path viewerLog = dir / "viewer.txt";
        setenv("KVR_FAKE_VIEWER_LOG", viewerLog.c_str(), 1);
        std::vector<std::string> offered;
        // The callback takes the place of the dialog: it keeps the offered lines and answers 1,
        // the index of B.html.
        ShowLogsWith("Cutter", nullptr, [&](const std::vector<std::string>& l) {
            offered = l;
            return 1;
        });
        EXPECT_EQ(offered, lines);
        std::vector<std::string> args = BuildLogViewerArguments(chosenFile, false, nullptr);
        std::vector<std::string> empty;
        args = BuildLogViewerArguments(chosenFile, false, &empty);
        // The fake viewer logs "start" and then one "arg:" line for each argument after the first,
        // so args[0] is skipped.
        std::vector<std::string> expected = {"start"};
        for (std::size_t i = 1; i < args.size(); ++i)
            expected.push_back("arg:" + args[i]);
        // Waits at most 50 times 50 ms, about 2.5 seconds. Running out of time is not a failure
        // here; the comparison that follows decides.
        for (int i = 0; i < 50 && !FindWindowByTitle(chosenFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Lines(ReadAll(viewerLog)), expected);

        // The viewer shows it already: it is refreshed, no second one starts.
        KVRWindowHandle viewer = FindWindowByTitle(chosenFile);
        ASSERT_NE(viewer, 0);
        ShowLogsWith("Cutter", nullptr, [](const std::vector<std::string>&) { return 1; });
        for (int i = 0; i < 50 && ReadAll(viewerLog).find("refresh") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Exactly one line is added. A second viewer would have logged another "start" with its
        // arguments.
        expected.push_back("refresh");
        EXPECT_EQ(Lines(ReadAll(viewerLog)), expected);

        // Cancel, and a null name, open nothing.
        ShowLogsWith("Cutter", nullptr, [](const std::vector<std::string>&) { return -1; });
        // With a null name the chooser must not even be called, which an unchanged viewer log
        // alone would not show.
        bool asked = false;
        ShowLogsWith(nullptr, nullptr, [&](const std::vector<std::string>&) {
            asked = true;
            return 0;
        });
        EXPECT_FALSE(asked);
        EXPECT_EQ(Lines(ReadAll(viewerLog)), expected);
        // The viewer outlives the call that opened it, so the test ends it. A process id of 0 must
        // not reach kill, which would then signal the test's own process group.
        if (pid_t pid = GetWindowProcessId(viewer))
            ::kill(pid, SIGTERM);
    }
}

TEST(LogSelector, ALogsOnlyRunEndsWhenTheUserClosesTheViewer)
{
    fs::path dir = TestFolder();
    CDataRoot root(dir / "root");
    std::string logFolder = ToFolderName(ToLogFileName("Cutter"));
    std::ofstream(fs::path(logFolder) / "A.html") << "<html>a</html>";
    setenv("KVR_FAKE_VIEWER_LOG", (dir / "viewer.txt").c_str(), 1);
    const std::string file = logFolder + "/A.html";

    // Written by the worker thread and polled by the test thread, hence atomic.
    std::atomic<bool> returned{false};
    // The call blocks until the viewer is closed, so it needs a thread of its own while the test
    // plays the user.
    std::thread run([&] {
        ShowLogsUntilClosedWith("Cutter", nullptr, [](const std::vector<std::string>&) { return 0; });
        returned = true;
    });
    KVRWindowHandle viewer = 0;
    for (int i = 0; i < 50 && !(viewer = FindWindowByTitle(file)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(viewer, 0);
    // Well past the half second a closing reporter gives the viewer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(returned);
    EXPECT_NE(FindWindowByTitle(file), 0) << "the viewer was closed under the user";

    // The user closes the viewer: the run ends.
    ::kill(GetWindowProcessId(viewer), SIGTERM);
    // Allows about 5 seconds for the run to notice that the window is gone. The flag is checked
    // before join, which has no time limit.
    for (int i = 0; i < 100 && !returned; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(returned);
    run.join();

    // Cancel opens nothing and returns at once.
    ShowLogsUntilClosedWith("Cutter", nullptr, [](const std::vector<std::string>&) { return -1; });
}

TEST(LogSelector, AttachmentsComeOnceAndFromTheOpenSheet)
{
    EXPECT_EQ(LogViewerAttachments(nullptr, nullptr), std::vector<std::string>{});
    EXPECT_EQ(LogViewerAttachments("/x/extra.txt", nullptr), std::vector<std::string>{"/x/extra.txt"});
    fs::path dir = TestFolder();
    fs::path file = CopyFixture(dir, "Cutter.xci");
    CRecorder rec;
    CSheetModel model(rec.Services());
    ASSERT_TRUE(model.Open(file.string()));
    EXPECT_EQ(CSheetModel::Active(), &model);
    // The same path in capitals counts as the connection file itself, so it is listed once, in the
    // spelling the caller passed. Without an extra attachment the model's own spelling is used.
    std::string upper = file.string();
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(LogViewerAttachments(upper.c_str(), &model),
              (std::vector<std::string>{upper, "/data/XMI Files/Cutter.xmi"}));
    EXPECT_EQ(LogViewerAttachments(nullptr, &model),
              (std::vector<std::string>{file.string(), "/data/XMI Files/Cutter.xmi"}));
}

TEST(LogSelector, TheDialogKeepsItsLineAndNeedsOne)
{
    EnsureApp();
    CDlgSelectValue dialog({"A.html           t1", "B.html           t2"});
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Select Log File");
    EXPECT_EQ(dialog.List()->currentRow(), 0);
    dialog.List()->setCurrentRow(1);
    dialog.OnOK();
    EXPECT_EQ(dialog.Chosen(), 1);
    // With no line to select, OK must neither choose an index nor accept the dialog, so the result
    // keeps its initial 0.
    CDlgSelectValue none({});
    none.OnOK();
    EXPECT_EQ(none.Chosen(), -1);
    EXPECT_EQ(none.result(), 0) << "OK without a line does nothing";
}

TEST(ProblemReport, TheMailCarriesTheSettingsTheLogAndTheVersions)
{
    fs::path dir = TestFolder();
    fs::path file = CopyFixture(dir, "Cutter.xci");
    // A name with a comma: the record's comma-joined list must not cut it in two.
    fs::path xmi = dir / "Cutter, hall 2.xmi";
    std::ofstream(xmi) << "<KVR_XMI/>";
    {
        // The paths are saved before the model opens the file, so the model reads them as any
        // connection's settings.
        CXCIFile xci;
        ASSERT_TRUE(xci.Load(file.string()));
        xci.SetPath("XMIFile", xmi.string());
        // This file is never created. Its path must still be among the report's files, and the
        // mail must name it as not attached.
        xci.SetPath("XJB_File", (dir / "gone.xmd").string());
        ASSERT_TRUE(xci.Save());
    }
    LogInfo("problem report test"); // the master log exists
    CRecordingPresenter presenter;
    KVRSetMailPresenter(&presenter);
    CRecorder rec;
    CSheetServices services = rec.Services();
    // Only mail sending uses the real service, so a mail is really built; the other services stay
    // with the recorder.
    services.sendMail = CSheetServices::Defaults().sendMail;
    CSheetModel model(services);
    ASSERT_TRUE(model.Open(file.string()));
    // A page fills its fields when first shown, so this loads the paths from the connection file
    // before the report is made.
    model.ShowPage(CSheetModel::PageGeneral);
    model.ReportProblem();
    // The presenter is a local object, so the pointer to it is withdrawn once the report is done.
    KVRSetMailPresenter(nullptr);

    std::string versions = ToFolderName(GetApplicationDataPath("", false)) + "/Versions.txt";
    // Searching backwards from position 0 can match only at the start, so this tests how the file
    // begins.
    EXPECT_EQ(ReadAll(versions).rfind("Sorvex4 installed versions", 0), 0u);
    std::vector<std::string> files = model.ProblemReportFiles(false);
    EXPECT_EQ(files, (std::vector<std::string>{file.string(), xmi.string(), (dir / "gone.xmd").string(),
                                               theErrorReporter.GetMasterLogPath()}));

    std::size_t at = presenter.told.find(".eml");
    ASSERT_NE(at, std::string::npos) << presenter.told;
    // Cuts out the line's path up to and including ".eml". For "x\n/t/a.eml" the newline is at 1
    // and the dot at 6, so 8 characters are taken from position 2. With no newline before it, npos
    // + 1 wraps to 0 and the path starts with the text.
    std::size_t start = presenter.told.rfind('\n', at) + 1;
    std::string eml = presenter.told.substr(start, at + 4 - start);
    std::vector<std::string> args = {KVR_MIME_CHECK, eml, "Problem report: xciui_tests 4.",
                                     "Could not be attached:|gone.xmd"};
    // Each expected attachment is passed as its name, its MIME type and the file it was taken
    // from, separated by bars.
    args.push_back("Cutter.xci|application/xml|" + file.string());
    args.push_back("Cutter, hall 2.xmi|application/xml|" + xmi.string());
    args.push_back("MasterLog.html|text/html|" + theErrorReporter.GetMasterLogPath() + "|prefix");
    args.push_back("Versions.txt|text/plain|" + versions);
    EXPECT_EQ(LaunchApp(KVR_PYTHON, args, true), 0) << ReadAll(eml).substr(0, 2000);
}

// The problem report's versions file in the write-safety table.
TEST(ProblemReport, TheVersionsFileReplacesALinkAndTakesTheUmask)
{
    using namespace writer_table;
    // The callback writes the file below the folder it is given and returns an empty string on
    // success or the reason for failure. No connection is opened, since the versions file does not
    // need one. It is looked for at the end of the list, where the model puts it.
    WriterCase c = Writer("VersionsFile", "Quarnex/Versions.txt", [](const fs::path& folder) {
        CDataRoot root(folder);
        CRecorder rec;
        CSheetModel model(rec.Services());
        const std::vector<std::string> files = model.ProblemReportFiles(true);
        return files.back() == (folder / "Quarnex/Versions.txt").string() ? std::string()
                                                                            : "no versions file among the attachments";
    });
    c.Temporaries({HelperTemporary("Quarnex/Versions.txt")});
    c.Folders({"Quarnex", "Quarnex/Sorvex4"});
    CheckLinksAreNotFollowed(c);
    CheckModesFollowTheUmask(c);
}
