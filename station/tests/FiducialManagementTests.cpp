// The main window's fiducial management: saving under a title, the
// controller's selection, deleting, the panel's text, and the enabling of
// the commands that depend on the method and the tuning dialogs.
#include "StationTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <set>

using namespace stationtest;

namespace
{
// A light frame with a dark square at rows 20..39, columns 30..49.
void MarkFrame(CMainFrame& frame)
{
    // The picture is 80 wide and 60 high, while SetAt takes the row first. The square is 30 on a
    // ground of 220, which gives the analysis one dark object to find.
    State(frame).m_picFrame.Initialize(CEntityPict::FlagGrey, 80, 60, 1000, 1000, nullptr, nullptr);
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 80; ++j)
            State(frame).m_picFrame.SetAt(i, j, (i >= 20 && i < 40 && j >= 30 && j < 50) ? 30 : 220);
}

// A station with its own fiducial folder and a template already cut, so that a test can save at
// once. The frame is painted before the selection because the template comes from it; rows 10 to
// 50 and columns 20 to 60 leave ten light pixels round the square.
struct Fixture
{
    CStationFixture f;
    Fixture()
    {
        Prefs(f.m_frame).m_nFindMethod = 1;
        State(f.m_frame).m_strFiducialFolder = f.m_roots.Path("fids").string();
        std::filesystem::create_directories(State(f.m_frame).m_strFiducialFolder);
        MarkFrame(f.m_frame);
        f.m_frame.CreateFiducialFromSelection(10, 20, 50, 60);
    }
    // SaveFiducial takes no title but uses the one in the combo box, so the text is set first.
    bool Save(const std::string& title)
    {
        CMainFrameTestPeer::SetComboText(f.m_frame, title);
        return f.m_frame.SaveFiducial();
    }
    bool Exists(const std::string& title) const
    {
        return std::filesystem::exists(CMainFrameTestPeer::FiducialPath(f.m_frame, title));
    }
};
} // namespace

// The rows share one fixture and run in order, as later results rest on earlier saves: once 7_Fid
// is stored, 7_other is refused for its number while 7_FID counts as the same title.
TEST(FiducialManagement, SavingUnderATitle)
{
    Fixture x;
    EXPECT_NE(x.f.m_ui.m_log.end(), std::find_if(x.f.m_ui.m_log.begin(), x.f.m_ui.m_log.end(), [](auto& l) {
                  return l.find("Creating Fiducial.Please wait...") != std::string::npos;
              }));
    ASSERT_TRUE(State(x.f.m_frame).m_fiducial.IsValid());

    struct Row
    {
        const char* title;
        bool saved;
        const char* status;
    } rows[] = {
        {"Fid7", false, "Fiducial name should start with the fiducial number."},
        {"", false, "Fiducial name should start with the fiducial number."},
        {"7_Fid", true, "Fiducial saved to <fids>/7_Fid.bmp."},
        {"7_other", false, "Fiducial number 7 already exists with a different name."},
        {"7_FID", true, "Fiducial saved to <fids>/7_Fid.bmp."}, // the listed file, as titles ignore case
        {"8 any text", true, "Fiducial saved to <fids>/8 any text.bmp."},
        {"9/../../escape", false, "Fiducial name \"9/../../escape\" cannot name a file of the fiducial folder."},
        {"9..", false, "Fiducial name \"9..\" cannot name a file of the fiducial folder."},
    };
    for (const Row& row : rows)
    {
        // A message left by the row before could otherwise pass for this row's.
        x.f.m_ui.m_status.clear();
        EXPECT_EQ(x.Save(row.title), row.saved) << row.title;
        std::string status = row.status;
        if (const std::size_t at = status.find("<fids>"); at != std::string::npos)
            status.replace(at, 6, State(x.f.m_frame).m_strFiducialFolder);
        EXPECT_EQ(x.f.m_ui.m_status, status) << row.title;
        if (row.saved)
        {
            EXPECT_TRUE(x.Exists(row.title) || std::string(row.title) == "7_FID") << row.title;
        }
    }
    // "7_FID" matched "7_Fid" without case: no second item, no second file.
    EXPECT_FALSE(x.Exists("7_FID"));
    EXPECT_EQ(State(x.f.m_frame).m_panel.Items(), (std::vector<std::string>{"7_Fid", "8 any text"}));
    // From the fids folder, 9/../../escape.bmp leads to escape.bmp one level above it, which is
    // where a file would appear if the title were joined to the path unchecked.
    EXPECT_FALSE(std::filesystem::exists(x.f.m_roots.Path("escape.bmp")));
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::path(State(x.f.m_frame).m_strFiducialFolder).parent_path() / "escape.bmp"));
}

// A selection asked for by the controller stays open until it is saved under the requested number
// or cancelled, and the reply goes out at that point: S12 for the save, S-1 for the cancel.
TEST(FiducialManagement, ControllerSelection)
{
    Fixture x;
    x.f.m_frame.StartSelectionFor(12);
    EXPECT_TRUE(State(x.f.m_frame).m_bSelecting);
    EXPECT_EQ(x.f.m_ui.m_comboText, "12_Fid");
    EXPECT_FALSE(x.f.m_ui.m_comboEnabled);
    EXPECT_TRUE(x.f.m_ui.Saw("band 0.1 shown"));
    EXPECT_EQ(State(x.f.m_frame).m_nViewTool, ToolSelectFiducial);

    MarkFrame(x.f.m_frame);
    x.f.m_frame.CreateFiducialFromSelection(10, 20, 50, 60);
    EXPECT_FALSE(x.Save("13_wrong"));
    EXPECT_EQ(x.f.m_ui.m_status, "The fiducial number should be 12.");
    EXPECT_TRUE(State(x.f.m_frame).m_bSelecting); // still selecting, nothing told
    EXPECT_TRUE(x.f.Replies().empty());

    EXPECT_TRUE(x.Save("12_Fid"));
    EXPECT_FALSE(State(x.f.m_frame).m_bSelecting);
    EXPECT_EQ(x.f.Replies(), std::vector<std::string>{"S12\r"});
    EXPECT_TRUE(x.f.m_ui.m_comboEnabled);

    x.f.m_frame.StartSelectionFor(3);
    x.f.m_frame.CancelFiducialSelect();
    EXPECT_EQ(x.f.Replies().back(), "S-1\r");
    EXPECT_FALSE(State(x.f.m_frame).m_bSelecting);
}

// Deleting moves the selection to a remaining item and stores its number: with index 2 of three
// gone, index 1 is selected and 2_b makes the fiducial number 2.
TEST(FiducialManagement, DeletingSelectsTheNeighbour)
{
    Fixture x;
    for (const char* t : {"1_a", "2_b", "3_c"})
        ASSERT_TRUE(x.Save(t));
    x.f.m_ui.m_answer = Answer::Yes;
    State(x.f.m_frame).m_panel.m_nSelected = 2; // the last of three
    x.f.m_frame.DeleteFiducial();
    EXPECT_FALSE(x.Exists("3_c"));
    EXPECT_EQ(State(x.f.m_frame).m_panel.Items(), (std::vector<std::string>{"1_a", "2_b"}));
    EXPECT_EQ(State(x.f.m_frame).m_panel.m_nSelected, 1);
    EXPECT_EQ(Prefs(x.f.m_frame).m_nFidNumber, 2);

    // With 1_a gone, 2_b moves up to index 0, so the same index serves for the second delete.
    State(x.f.m_frame).m_panel.m_nSelected = 0;
    x.f.m_frame.DeleteFiducial();
    State(x.f.m_frame).m_panel.m_nSelected = 0;
    x.f.m_frame.DeleteFiducial(); // the only item: the panel is cleared
    EXPECT_TRUE(State(x.f.m_frame).m_panel.Items().empty());
    EXPECT_EQ(x.f.m_ui.m_comboText, "");
    EXPECT_FALSE(State(x.f.m_frame).m_fiducial.IsValid());

    x.f.m_ui.m_answer = Answer::No; // nothing selected: not even a question
    // The earlier deletes asked the same question, so the log is emptied before looking for it.
    x.f.m_ui.m_log.clear();
    x.f.m_frame.DeleteFiducial();
    EXPECT_FALSE(x.f.m_ui.Saw("ask: Are you sure you want to delete the current fiducial?"));
}

TEST(FiducialManagement, LoadByNumberShowsThePanel)
{
    Fixture x;
    ASSERT_TRUE(x.Save("4_mark"));
    // Emptied first, so that the valid template below must come from the file.
    State(x.f.m_frame).m_fiducial.Reset();
    EXPECT_TRUE(x.f.m_frame.LoadFiducialByNumber(4));
    EXPECT_EQ(x.f.m_ui.m_comboText, "4_mark");
    EXPECT_TRUE(State(x.f.m_frame).m_fiducial.IsValid());
    EXPECT_FALSE(x.f.m_frame.LoadFiducialByNumber(5));
    EXPECT_EQ(x.f.m_ui.m_status, "Fiducial 5 not found in " + State(x.f.m_frame).m_strFiducialFolder + ".");
    EXPECT_EQ(CFiducialPanel::InfoText(State(x.f.m_frame).m_fiducial).rfind("Size : ", 0), 0u);
}

namespace
{
struct DialogUI : CRecorderUI
{
    std::set<int> visible;
    bool IsControlDialogVisible(int id) const override { return visible.count(id) > 0; }
};
} // namespace

TEST(FiducialManagement, CommandEnabling)
{
    CStationFixture f;
    DialogUI ui;
    f.m_frame.SetUI(&ui);
    Prefs(f.m_frame).m_nFindMethod = 0;
    EXPECT_FALSE(f.m_frame.GetCommandState(ID_CREATE_FIDUCIAL).enabled);
    Prefs(f.m_frame).m_nFindMethod = 1;
    EXPECT_TRUE(f.m_frame.GetCommandState(ID_CREATE_FIDUCIAL).enabled);

    // An open exposure dialog disables the threshold and histogram commands, while its own command
    // stays enabled and is shown checked.
    ui.visible = {ID_EXPOSURE_CONTROL};
    EXPECT_FALSE(f.m_frame.GetCommandState(ID_THRESHOLD_CONTROL).enabled);
    EXPECT_FALSE(f.m_frame.GetCommandState(ID_HISTOGRAM_CONTROL).enabled);
    EXPECT_TRUE(f.m_frame.GetCommandState(ID_EXPOSURE_CONTROL).enabled);
    EXPECT_TRUE(f.m_frame.GetCommandState(ID_EXPOSURE_CONTROL).checked);
    State(f.m_frame).m_bDigitizedView = true;
    EXPECT_TRUE(f.m_frame.GetCommandState(ID_DIGITIZE).checked);
    // ui is declared after f and so destroyed before it. The frame gets the fixture's own UI back
    // so that it does not keep a pointer to a dead object.
    f.m_frame.SetUI(&f.m_ui);
}
