/*
 * Runs the library through its C entry points and reads the outcome back from the one global
 * history, first for a sample file and its table, then for files that must be refused.
 */
#include "CDlgJobHistory.h"
#include "KVRJobHistory.h"

#include "KVRFiles.h"

#include <QApplication>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(JobHistory, ReadsTheJobsAndShowsTheNewestFirst)
{
    ASSERT_EQ(InitJobHistory(KVR_TEST_DATA_DIR "/Cutter.xjh"), 0) << CurrentJobHistory().Error();
    const auto& jobs = CurrentJobHistory().Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[1].m_strName, "Signs & Co");
    EXPECT_EQ(jobs[1].m_strFinished, "");
    EXPECT_EQ(jobs[2].m_strSheets, "12");

    static int argc = 1;
    static char name[] = "jobhistory_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    CDlgJobHistory dialog(CurrentJobHistory());
    QTableWidget* table = dialog.Table();
    ASSERT_EQ(table->rowCount(), 3);
    // In the file this job comes second (jobs[1]); the descending sort on the start time moves it
    // to row 0.
    EXPECT_EQ(table->item(0, 0)->text().toStdString(), "Signs & Co");
    EXPECT_EQ(table->item(2, 0)->text().toStdString(), "Labels");
    EXPECT_EQ(table->item(0, 5)->text().toStdString(), "Acrylic 3mm");
}

TEST(JobHistory, FilesThatDoNotLoadSayWhy)
{
    fs::path dir = GetApplicationDataPath("jobhistory-bad", true);
    // The temporary stream closes at the end of the statement, so the text is written out before
    // InitJobHistory reads the file.
    std::ofstream(dir / "broken.xjh") << "<KVR_JobHistory><Job Name=\"a\"";
    std::ofstream(dir / "other.xjh") << "<Jobs/>";
    struct Case
    {
        std::string path;
        const char* reason;
    } cases[] = {
        {"", "No job history file"},
        {(dir / "none.xjh").string(), "does not exist"},
        {(dir / "broken.xjh").string(), "does not load"},
        {(dir / "other.xjh").string(), "no \"KVR_JobHistory\" element"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(InitJobHistory(c.path.c_str()), 1) << c.path;
        EXPECT_NE(CurrentJobHistory().Error().find(c.reason), std::string::npos) << CurrentJobHistory().Error();
        EXPECT_TRUE(CurrentJobHistory().Jobs().empty());
    }
    EXPECT_EQ(InitJobHistory(nullptr), 6);
    // Another mode returns before the first Qt call, so this test needs no QApplication.
    EXPECT_EQ(ShowJobHistory(2), 6);
}
