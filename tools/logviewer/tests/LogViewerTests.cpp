/*
 * Tests the log viewer from its parts up to the finished program: first the command line and the
 * font clean-up as plain functions, then the window inside this process, and last the KVRLogViewer
 * executable as a child process. The window tests share a fixture whose reporter writes a real
 * log, and they find the window by its title, which is the log's path. Qt work in this process
 * needs App() first and moves on only while events are pumped, whereas the child processes run by
 * themselves and are simply polled.
 */
#include "CLogViewerCommandLine.h"
#include "CLogViewerWindow.h"

#include "../../../diagnostics/reporter/tests/TestSupport.h"
#include "CErrorReporter.h"

#include "KVRIpc.h"
#include "KVRSystem.h"
#include "KVRText.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace
{
// Creates the one QApplication on the first call. It keeps a reference to argc and uses argv for
// its whole life, so both are static here rather than locals.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "logviewer_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down during static destruction crashes.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop in slices until done() holds, and returns false once the time is up. The
// condition is tested before the clock, so one that already holds succeeds without handling an
// event. processEvents returns as soon as the queue is empty, so the loop polls without sleeping.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done())
    {
        if (timer.elapsed() > timeoutMs)
            return false;
        App().processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(LogViewerCommandLine, ReadsTheReportersCommandLine)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::string log;
        std::vector<std::string> attachments;
        bool autoClose;
    };
    // ThreeAndClose pins down most of the syntax: a switch may start with a dash and be in either
    // case, and one /A takes paths up to the next switch. Those paths start with a slash
    // themselves, so a leading slash alone must not end the list. A switch without its value
    // leaves the field empty and is no error.
    const std::vector<Case> cases = {
        {"FileOnly", {"/F", "/d/Logs/Cutter 7.html"}, "/d/Logs/Cutter 7.html", {}, false},
        {"EmptyList", {"/F", "/d/l.html", "/A"}, "/d/l.html", {}, false},
        {"ThreeAndClose",
         {"-f", "/d/l.html", "/a", "/x/a.xci", "/y/say \"hi\".xmi", "/z/d.bmp", "/AUTOCLOSE"},
         "/d/l.html",
         {"/x/a.xci", "/y/say \"hi\".xmi", "/z/d.bmp"},
         true},
        {"CloseFirst", {"/AutoClose", "/F", "/d/l.html"}, "/d/l.html", {}, true},
        {"Nothing", {}, "", {}, false},
        {"FileFlagWithoutPath", {"/F"}, "", {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLogViewerCommandLine commandLine;
        commandLine.ParseCommandLine(c.args);
        EXPECT_EQ(commandLine.m_strLogPath, c.log);
        EXPECT_EQ(commandLine.m_Attachments, c.attachments);
        EXPECT_EQ(commandLine.m_bAutoClose, c.autoClose);
    }
}

TEST(LogViewerHtml, ClosesEachFontBeforeTheNextOpens)
{
    struct Case
    {
        const char* name;
        std::string in, out;
    };
    // The closing tag goes directly before the next opening one, as in Records, and the last font
    // stays open. StrayClose shows that a closing tag with nothing open is kept and doesn't count
    // for a later font. In CutAtTheEnd the second tag has no ">", so it isn't taken for a font and
    // nothing is inserted.
    const std::vector<Case> cases = {
        {"Empty", "", ""},
        {"NoFont", "a<br>b", "a<br>b"},
        {"Records", "\r\n<br><font color=\"gray\">  p\r\n<br><font color=\"blue\">  m",
         "\r\n<br><font color=\"gray\">  p\r\n<br></font><font color=\"blue\">  m"},
        {"AlreadyClosed", "<font a>x</font><font b>y", "<font a>x</font><font b>y"},
        {"AnyCase", "<FONT color=red>a<font>b", "<FONT color=red>a</font><font>b"},
        {"NotAFontTag", "<fontx>a<font>b", "<fontx>a<font>b"},
        {"StrayClose", "</font>a<font>b<font>c", "</font>a<font>b</font><font>c"},
        {"CutAtTheEnd", "<font a>x<font", "<font a>x<font"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CLogViewerWindow::CloseOpenFonts(c.in), c.out);
    }
}

// What the window shows of a log the reporter wrote: the text with its
// colour, run by run.
std::vector<std::pair<QString, QString>> ColouredRuns(const std::string& html)
{
    QTextDocument doc;
    doc.setHtml(QString::fromUtf8(html.c_str()));
    std::vector<std::pair<QString, QString>> runs;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
    {
        for (auto it = block.begin(); !it.atEnd(); ++it)
        {
            QTextFragment fragment = it.fragment();
            QString colour = fragment.charFormat().foreground().color().name();
            // Neighbouring fragments of one colour are joined, so two documents compare equal even
            // if Qt splits their text differently.
            if (!runs.empty() && runs.back().second == colour)
                runs.back().first += fragment.text();
            else
                runs.emplace_back(fragment.text(), colour);
        }
        // A block's end goes to the run before it, whatever its colour. Empty blocks ahead of the
        // first text leave no trace.
        if (!runs.empty())
            runs.back().first += '\n';
    }
    return runs;
}

TEST(LogViewerHtml, ClosedFontsShowTheSameColouredText)
{
    App();
    kvrtest::TempRoots roots;
    fs::path log = roots.Root() / "Colours.html";
    CErrorReporter reporter;
    ASSERT_TRUE(reporter.SetLogFile(log.string()));
    reporter.Report(LevelPlain, "plain");
    reporter.Report(LevelInfo, "info\nsecond line");
    reporter.Report(LevelDetail, "detail", "src/File.cpp", 12);
    reporter.Report(LevelError, "error");
    reporter.Report(LevelPlain, "plain again");
    std::string html = kvrtest::ReadAll(log);
    auto runs = ColouredRuns(html);
    EXPECT_EQ(ColouredRuns(CLogViewerWindow::CloseOpenFonts(html)), runs);
    // Neighbouring records differ in colour, so five records give at least five runs. The check
    // also guards back() below.
    ASSERT_GE(runs.size(), 5u);
    // The last record must be black again after the error's colour. An unset foreground also reads
    // as black.
    EXPECT_EQ(runs.back().second, "#000000");
}

// Gives each test a fresh log of 200 records and the reporter that still has it open. Members are
// destroyed in reverse order, so the reporter goes before the temporary directories.
class LogViewerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App();
        // Quotes and blanks in the path make the title search and the command line prove that they
        // pass it on unchanged.
        m_log = m_roots.Root() / "logs \"q\"" / "Cutter 7.html";
        fs::create_directories(m_log.parent_path());
        m_reporter = std::make_unique<CErrorReporter>();
        ASSERT_TRUE(m_reporter->SetLogFile(m_log.string()));
        for (int i = 0; i < 200; ++i)
            m_reporter->Report(LevelInfo, "record " + std::to_string(i));
    }
    kvrtest::TempRoots m_roots;
    fs::path m_log;
    std::unique_ptr<CErrorReporter> m_reporter;
};

TEST_F(LogViewerWindowTest, ShowsTheLogNewestAtTheBottomAndTheAttachments)
{
    CLogViewerWindow window(m_log.string(), {"/x/a.xci", "/y/b c.xmi"});
    window.show();
    App().processEvents();
    EXPECT_EQ(window.windowTitle().toStdString(), m_log.string());
    EXPECT_NE(FindWindowByTitle(m_log.string()), 0);
    QString text = window.Browser()->toPlainText();
    EXPECT_TRUE(text.contains("record 0"));
    EXPECT_TRUE(text.endsWith("record 199"));
    QScrollBar* bar = window.Browser()->verticalScrollBar();
    // Without a scroll range the next check would hold trivially, since value and maximum would
    // both be 0.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    ASSERT_EQ(window.AttachmentList()->count(), 2);
    EXPECT_EQ(window.AttachmentList()->item(1)->text().toStdString(), "b c.xmi");
    // The list shows only the file name, and the full path travels in the item's user data.
    EXPECT_EQ(window.AttachmentList()->item(1)->data(Qt::UserRole).toString().toStdString(), "/y/b c.xmi");
}

TEST_F(LogViewerWindowTest, ReloadsOnTheRefreshMessage)
{
    CLogViewerWindow window(m_log.string(), {});
    window.show();
    m_reporter->Report(LevelError, std::string("the newest one"));
    App().processEvents();
    // Events have been handled and the new record is still absent, so the reload further down is
    // due to the message and not to the file's change.
    EXPECT_FALSE(window.Browser()->toPlainText().contains("the newest one"));
    KVRWindowHandle viewer = FindWindowByTitle(m_log.string());
    ASSERT_NE(viewer, 0);
    ASSERT_TRUE(PostMessageTo(viewer, RegisterWindowMessage("KVR_LogViewerRefresh"), 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return window.Browser()->toPlainText().endsWith("the newest one"); }, 5000));
    QScrollBar* bar = window.Browser()->verticalScrollBar();
    // Waited for separately, because the scroll range may settle only after the text has been
    // replaced.
    EXPECT_TRUE(PumpUntil([&] { return bar->value() == bar->maximum(); }, 2000));
}

// A log too long to lay out shows its newest part, from a whole record on,
// and says so.
TEST_F(LogViewerWindowTest, LongLogShowsItsNewestWholeRecords)
{
    const std::string body(1000, 'x');
    std::int64_t written = 0;
    // The file's real size is read after each record, since prefix and markup add to the 1000
    // bytes of body. Going 100000 bytes past the limit pushes the fixture's short records, at the
    // front, out of the part shown.
    for (int i = 0; written <= CLogViewerWindow::MaxShownBytes + 100000; ++i)
    {
        m_reporter->Report(LevelError, FormatString("long %05d %s", i, body.c_str()));
        written = static_cast<std::int64_t>(fs::file_size(m_log));
    }
    m_reporter->Report(LevelInfo, "newest");
    CLogViewerWindow window(m_log.string(), {});
    QString text = window.Browser()->toPlainText();
    EXPECT_TRUE(text.startsWith("Only the last 4 MB of this log are shown.")) << text.left(200).toStdString();
    EXPECT_TRUE(text.endsWith("newest"));
    EXPECT_FALSE(text.contains("record 199"));
    // The first line after the note is a whole one: a prefix or a body.
    QString first = text.section('\n', 1, 1).trimmed();
    EXPECT_TRUE(first.startsWith("[") || first.startsWith("long ")) << first.left(80).toStdString();
}

// A log that can't be opened must not make the constructor throw: the window shows the system's
// error text in place of the log.
TEST_F(LogViewerWindowTest, MissingLogSaysWhy)
{
    CLogViewerWindow window((m_roots.Root() / "none.html").string(), {});
    EXPECT_TRUE(window.Browser()->toPlainText().contains("cannot be read: No such file or directory"));
}

TEST_F(LogViewerWindowTest, ProgramTakesQuotedPathsWholeAndClosesItself)
{
    KVRProcessInfo info;
    ASSERT_EQ(LaunchApp(std::string(KVR_BIN_DIR) + "/KVRLogViewer",
                        {"/F", m_log.string(), "/A", "/say \"hi\".txt", "/AutoClose"}, false, false, &info),
              0);
    EXPECT_TRUE(kvrtest::WaitFor([&] { return FindWindowByTitle(m_log.string()) != 0; }, 10000));
    int status = -1;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, which
    // also collects the status. The 15 seconds leave ample room for the viewer's own 4.
    bool ended = kvrtest::WaitFor([&] { return ::waitpid(info.pid, &status, WNOHANG) == info.pid; }, 15000);
    // A viewer that hangs is killed and then waited for, so the test leaves no process behind.
    if (!ended)
    {
        ::kill(info.pid, SIGKILL);
        ::waitpid(info.pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    // The exit code means something only after a normal exit, so that is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
// The reporter and the real viewer together: the viewer the reporter starts
// is found again by its title, refreshed, and goes away by itself.
TEST_F(LogViewerWindowTest, ReporterStartsFindsAndRefreshesTheRealViewer)
{
    // The build's directory goes in front, so a search through PATH meets this viewer before an
    // installed one. The change lasts for the rest of the test process.
    std::string path = std::string(KVR_BIN_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ::setenv("PATH", path.c_str(), 1);
    std::vector<std::string> attachments = {(m_roots.Root() / "a b.txt").string()};
    ASSERT_TRUE(m_reporter->ShowLog(true, &attachments, true));
    pid_t viewer = m_reporter->GetViewerProcessId();
    ASSERT_NE(viewer, 0);
    EXPECT_TRUE(kvrtest::WaitFor([&] { return FindWindowByTitle(m_log.string()) != 0; }, 10000));
    EXPECT_EQ(GetWindowProcessId(FindWindowByTitle(m_log.string())), viewer);
    m_reporter->Report(LevelInfo, std::string("more"));
    EXPECT_TRUE(m_reporter->ShowLog(true, nullptr, false));
    // The same process id after the second call shows that the running viewer was reused and no
    // second one started.
    EXPECT_EQ(m_reporter->GetViewerProcessId(), viewer);
    EXPECT_TRUE(kvrtest::WaitFor([&] { return FindWindowByTitle(m_log.string()) == 0; }, 15000));
}
} // namespace
