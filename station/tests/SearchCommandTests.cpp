// T and t through the dispatcher, with the test camera plug-in serving drawn
// scenes: the replies carry what the search found.
#include "CameraTestSupport.h"
#include "VisionCommands.h"

#include "KVRText.h"

using namespace stationtest;

namespace {

struct CFindStation : CCameraStation
{
    explicit CFindStation(const std::string& scene) : CCameraStation("width=640;height=480;background=200;" + scene)
    {
        EXPECT_TRUE(Load());
        CMainFrame& f = Frame();
        Prefs(f).m_nFindMethod = 0;
        Prefs(f).m_dDiameter = 0.25;
        Prefs(f).m_dResolutionX = Prefs(f).m_dResolutionY = 100.0;
        CMainFrameTestPeer::Queue(f).Clear();
    }
    std::string Reply(const std::string& command)
    {
        const std::size_t before = m_f.Replies().size();
        m_f.Command(command);
        const auto replies = m_f.Replies();
        return replies.size() > before ? replies.back() : std::string();
    }
};

TEST(FindCommands, TRepliesScoreAndOffsetsJFirst)
{
    CFindStation s("circle=320.4,240.6,25");
    CMainFrame& f = s.Frame();
    Prefs(f).m_nIRefCircleCenter = 200;
    Prefs(f).m_nJRefCircleCenter = 300;
    const std::string reply = s.Reply("VT");
    EXPECT_NEAR(State(f).m_nFoundI, 240.6, 1.0);
    EXPECT_NEAR(State(f).m_nFoundJ, 320.4, 1.0);
    EXPECT_LT(State(f).m_dMatch, 0.1);
    EXPECT_EQ(reply, "VT1,2,-20,-41\r"); // J offset 300 - 320, I offset 200 - 241
    EXPECT_EQ(s.m_f.Posted(), std::vector<std::uint32_t>{ID_SHOW_FIND_RESULT});

    // Swap XY: the I offset comes first.
    Prefs(f).m_bSwapXY = true;
    EXPECT_EQ(s.Reply("VT"), "VT1,2,-41,-20\r");
}

TEST(FindCommands, tRepliesTheCentreInCameraOrientationAndTheSize)
{
    CFindStation s("circle=320.4,240.6,25");
    const std::string reply = s.Reply("Vt0");
    CMainFrame& f = s.Frame();
    EXPECT_EQ(reply, "Vt1,2,320,241,25,25\r"); // column, row, width, height
    EXPECT_NEAR(State(f).m_rcFound.Width(), 25, 1);
    EXPECT_NEAR(State(f).m_rcFound.Height(), 25, 1);
}

TEST(FindCommands, BlobOnlyAndNothingAndGuard)
{
    {
        // The only circle runs off the frame: a blob, score at least 100.
        CFindStation s("circle=3,240,25");
        const std::string reply = s.Reply("Vt0");
        ASSERT_EQ(reply.rfind("Vt1,", 0), 0u) << reply;
        EXPECT_GE(std::atoi(reply.c_str() + 4), 100000) << reply;
    }
    {
        CFindStation s("noise=0");
        EXPECT_EQ(s.Reply("VT"), "VT0,2\r");
        EXPECT_EQ(s.Reply("Vt1"), "Vt0,2\r");
    }
    {
        CFindStation s("circle=320,240,25");
        Prefs(s.Frame()).m_nFindMethod = 1; // no template
        EXPECT_EQ(s.Reply("VT"), "VT0,3\r");
        EXPECT_TRUE(s.m_f.Posted().empty());
    }
    {
        CFindStation s("fail=CaptureFrame,2");
        EXPECT_EQ(s.Reply("VT"), "VT0,4\r");
    }
}

TEST(FindCommands, Kind8FindsInTheCamera)
{
    CFindStation s("kind=8;find=300.6,200.4,12");
    CMainFrame& f = s.Frame();
    Prefs(f).m_nCameraType = 8;
    s.m_lib.ClearLog();
    const std::string reply = s.Reply("VT");
    EXPECT_EQ(s.m_lib.Calls("Control code=5").size(), 1u) << s.m_lib.Log();
    EXPECT_EQ(State(f).m_nFoundI, 200);
    EXPECT_EQ(State(f).m_nFoundJ, 301);
    // |A - pi 12^2| / A with A = pi 25^2 / 4: 0.0784, times 1000.
    EXPECT_EQ(reply, "VT1,78,-301,-200\r");
}

TEST(FindCommands, TheRunningCamerasKindDecidesNotTheConfiguredOne)
{
    // Chosen in the settings but not yet loaded (that takes a restart): the
    // camera at hand does not find in the camera, so the station searches.
    CFindStation s("kind=2;find=300.6,200.4,12;circle=320.4,240.6,25");
    CMainFrame& f = s.Frame();
    Prefs(f).m_nCameraType = KindCognex;
    Prefs(f).m_nIRefCircleCenter = 200;
    Prefs(f).m_nJRefCircleCenter = 300;
    s.m_lib.ClearLog();
    EXPECT_EQ(s.Reply("VT"), "VT1,2,-20,-41\r");
    EXPECT_TRUE(s.m_lib.Calls("Control code=5").empty()) << s.m_lib.Log();
}

TEST(FindCommands, TemplateFileThatDoesNotFitTheFrame)
{
    // Taught on a larger frame: the template cannot be placed, the station keeps serving.
    CFindStation s("circle=320,240,25");
    CMainFrame& f = s.Frame();
    CEntityPict big;
    std::vector<std::uint8_t> px(800 * 600, 200);
    for (int i = 100; i < 140; ++i)
        for (int j = 100; j < 140; ++j)
            px[std::size_t(i) * 800 + j] = 30;
    big.Initialize(CEntityPict::FlagGrey, 800, 600, 100, 100, nullptr, px.data());
    CFiducial taught;
    taught.CreateFromPicture(big, 0, 0, 600, 800);
    ASSERT_TRUE(taught.Save(State(f).m_strFiducialFolder + "/4_big.bmp"));
    Prefs(f).m_nFindMethod = 1;
    EXPECT_EQ(s.Reply("VF4"), "VF4\r");
    EXPECT_EQ(s.Reply("VT"), "VT0,2\r");
    EXPECT_TRUE(s.m_f.m_ui.Saw("pane 3 error: Invalid settings..."));
    EXPECT_EQ(s.Reply("VV").rfind("VV", 0), 0u);
}

} // namespace
