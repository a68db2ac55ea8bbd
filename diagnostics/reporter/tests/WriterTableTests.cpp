// The logs in the write-safety table: the temporary log (cleared at start,
// then appended to) and the master log (appended to).
#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "KVRFiles.h"
#include "WriterTable.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace writer_table;

namespace
{
const fs::path kLogs = "Quarnex/Sorvex4/Logs";

// A program's reporter as the station sets it up: its log below the data
// root, cleared at start, then one record.
std::string RunStation(const fs::path& dataRoot, bool clear)
{
    // The result is the complaint about a refused log, or an empty string. With the link still in
    // place, an empty string means that the refusal was not told where it should have been.
    ScopedEnv root("KVR_DATA_ROOT", dataRoot);
    testing::internal::CaptureStderr();
    {
        // The inner block ends the reporter's life before stderr is collected and the logs are
        // read.
        CErrorReporter reporter;
        reporter.SetLogFile(ToLogFileName("Telvane4"));
        // Without clearing, the report below is the first thing to meet whatever lies at the log's
        // place.
        if (clear)
            reporter.ClearTempLog();
        reporter.Report(LevelInfo, std::string("Camera opened"));
    }
    // Collected before any return: googletest allows one stderr capture at a time, so one left
    // open would break the next call.
    std::string stderrText = testing::internal::GetCapturedStderr();
    const std::string master = Slurp(dataRoot / kLogs / "MasterLog.html");
    // symlink_status looks at the link itself, where status would follow it. The master log comes
    // first because complaints about the temporary log are looked for in it; if it is itself
    // refused, stderr is what remains.
    if (fs::is_symlink(fs::symlink_status(dataRoot / kLogs / "MasterLog.html")))
        return stderrText.find("master log not written") != std::string::npos ? stderrText : std::string();
    if (fs::is_symlink(fs::symlink_status(dataRoot / kLogs / "Telvane4.html")))
    {
        // Everything from the complaint to the end of the master log is handed back, so the path
        // and reason after it stay readable.
        const std::size_t at = master.find("Log file not written: ");
        return at == std::string::npos ? std::string() : master.substr(at);
    }
    // Both written: the record is in both.
    if (Slurp(dataRoot / kLogs / "Telvane4.html").find("Camera opened") == std::string::npos ||
        master.find("Camera opened") == std::string::npos)
        return "the record is missing from a log";
    return {};
}

std::vector<WriterCase> LogWriters()
{
    return {
        // Clearing starts the log afresh: a link there gives way to a file.
        Writer("TempLogCleared", kLogs / "Telvane4.html",
               [](const fs::path& folder) { return RunStation(folder, true); })
            .Folders({"Quarnex", kLogs}),
        // Appending never clears: a linked log is refused and told.
        Writer("TempLogAppended", kLogs / "Telvane4.html",
               [](const fs::path& folder) { return RunStation(folder, false); })
            .MayRefuse(),
        Writer("MasterLog", kLogs / "MasterLog.html", [](const fs::path& folder) { return RunStation(folder, true); })
            .MayRefuse(),
    };
}
} // namespace

TEST(LogWriters, ALinkAtALogIsNotFollowed)
{
    for (const WriterCase& c : LogWriters())
        CheckLinksAreNotFollowed(c);
}

TEST(LogWriters, NewLogsAndTheirFolderTakeTheUmask)
{
    for (const WriterCase& c : LogWriters())
        CheckModesFollowTheUmask(c);
}

TEST(LogWriters, ALinkedTempLogIsToldOnceAndClearingPutsAFileInItsPlace)
{
    Scratch scratch("told");
    const fs::path logs = scratch.Work() / kLogs;
    fs::create_directories(logs);
    const fs::path victim = scratch.Elsewhere() / "victim";
    {
        // The unnamed stream closes at the end of the statement, so the bytes are on disk before
        // the link is made.
        std::ofstream(victim) << "victim";
    }
    fs::create_symlink(victim, logs / "Telvane4.html");
    ScopedEnv root("KVR_DATA_ROOT", scratch.Work());
    CErrorReporter reporter;
    reporter.SetLogFile(ToLogFileName("Telvane4"));
    reporter.Report(LevelError, std::string("first"));
    reporter.Report(LevelError, std::string("second"));
    std::string master = Slurp(logs / "MasterLog.html");
    const std::string told = "Log file not written: " + (logs / "Telvane4.html").string() +
                             ": is a symbolic link; not followed";
    EXPECT_NE(master.find(told), std::string::npos) << master;
    // First and last match agree when there is one match. They would also agree on none, which the
    // check above rules out.
    EXPECT_EQ(master.find(told), master.rfind(told)) << "told more than once";
    // Refusing the temporary log must not cost the master log its record.
    EXPECT_NE(master.find("second"), std::string::npos);

    reporter.ClearTempLog();
    master = Slurp(logs / "MasterLog.html");
    EXPECT_NE(master.find("was a symbolic link; an empty log file took its place"), std::string::npos) << master;
    // Checked on the entry itself, since a link to a regular file would otherwise pass.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(logs / "Telvane4.html")));
    reporter.Report(LevelError, std::string("third"));
    EXPECT_NE(Slurp(logs / "Telvane4.html").find("third"), std::string::npos);
    // Neither the two refused records nor the clearing reached the link's target.
    EXPECT_EQ(Slurp(victim), "victim");
}
