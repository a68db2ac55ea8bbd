// Frames: capture with its scan-line limit and its one reconnect and retry,
// clipping, the orientation conversions, image files with debug-frame names,
// saving, the batch locate run and the debug frames.
#include "CameraTestSupport.h"

#include "KVRFiles.h"
#include "KVRMail.h"
#include "KVRText.h"
#include "TestScene.h"
#include "WriterTable.h"

using namespace stationtest;

namespace
{

// --- capture ---------------------------------------------------------------------

struct CaptureRow
{
    const char* name;
    const char* settings;
    // Also picks which half of the test runs: a captured row checks the picture, the others check
    // the error text.
    bool captured;
    int captures;                // CaptureFrame calls
    int reconnects;              // Close + Open pairs after the first opening
    // Compared when captured is false, so a row that succeeds can leave it out.
    const char* error = nullptr; // the status pane, as error
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure, not
// the raw bytes of the struct.
void PrintTo(const CaptureRow& row, std::ostream* os)
{
    *os << row.name;
}

class Capture : public testing::TestWithParam<CaptureRow>
{
};

TEST_P(Capture, ReconnectsAndRetriesOnce)
{
    const CaptureRow& row = GetParam();
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    // The camera is opened before the row's settings are applied, so the failures in them are kept
    // for the captures under test. Configured earlier, they could be spent on the opening.
    ASSERT_TRUE(s.Frame().OpenCamera(ModeFull, false));
    s.m_lib.Configure(row.settings);
    // Drops the calls made while opening, so the counts below start at zero and each Close belongs
    // to a reconnect.
    s.m_lib.ClearLog();
    EXPECT_EQ(s.Frame().CaptureFrame(), row.captured);
    EXPECT_EQ(int(s.m_lib.Calls("CaptureFrame").size()), row.captures);
    EXPECT_EQ(int(s.m_lib.Calls("Close").size()), row.reconnects);
    if (row.captured)
    {
        // rfind with position 0 is a prefix test: the rest of the status text, after the bracket,
        // is left open.
        EXPECT_EQ(s.m_f.m_ui.m_status.rfind("Frame captured (", 0), 0u) << s.m_f.m_ui.m_status;
        EXPECT_FALSE(State(s.Frame()).m_picFrame.IsEmpty());
    }
    else
    {
        EXPECT_EQ(s.m_f.m_ui.m_status, row.error);
        EXPECT_TRUE(s.m_f.m_ui.m_statusError);
    }
    // The progress text must have been shown whether the capture worked or not, so this stands
    // outside the branches.
    EXPECT_TRUE(s.m_f.m_ui.Saw("pane 3: Capturing frame..."));
}

// One reconnect is the limit. "fail=CaptureFrame" spoils the first call, so the second succeeds
// after one Close; with ",2" both calls are spoiled and the capture gives up after the same single
// Close. An empty frame counts as a failure as well, hence two captures and one reconnect for a
// camera that raised no error. The last argument turns the row's name into the test's name, so
// names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Capture,
    testing::Values(
        CaptureRow{"FirstTry", "", true, 1, 0},
        CaptureRow{"FailsOnceThenReconnects", "fail=CaptureFrame", true, 2, 1},
        CaptureRow{"FailsTwice", "fail=CaptureFrame,2;error_text=Sensor asleep.", false, 2, 1,
                   "Sensor asleep."},
        CaptureRow{"ThrowsOutTwice", "throw=CaptureFrame,2;escape=1", false, 2, 1, "Unknown exception"},
        CaptureRow{"EmptyFrames", "zero_size=1", false, 2, 1, "The camera delivered an empty frame (0 x 0)."},
        // A camera that claims less than it delivers: the frame has the true size.
        CaptureRow{"LargerThanClaimed", "claim=320,240", true, 1, 0}),
    [](const testing::TestParamInfo<CaptureRow>& row) { return std::string(row.param.name); });

TEST(Capture, LargerThanClaimedKeepsTheDeliveredSize)
{
    CCameraStation s("claim=320,240;width=800;height=600");
    ASSERT_TRUE(s.Load());
    ASSERT_TRUE(s.Frame().OpenCamera(ModeFull, false));
    // The picture is first laid out from the claimed size; the capture then has to replace it with
    // one of 800 x 600, or the larger frame would not fit.
    EXPECT_EQ(State(s.Frame()).m_picFrame.m_nWidth, 320);
    ASSERT_TRUE(s.Frame().CaptureFrame());
    EXPECT_EQ(State(s.Frame()).m_picFrame.m_nWidth, 800);
    EXPECT_EQ(State(s.Frame()).m_picFrame.m_nHeight, 600);
}

TEST(Capture, ScanLineLimitOfTheUsbCamera)
{
    // Three cases: kind 3 with a limit of 200 is cut to 200 rows, kind 3 with -1 has no limit and
    // keeps all 480, and kind 5 ignores the same limit of 200.
    for (const auto& [kind, lines, rows] : {std::tuple{3, 200, 200}, {3, -1, 480}, {5, 200, 480}})
    {
        CCameraStation s("kind=" + std::to_string(kind));
        ASSERT_TRUE(s.Load());
        // Set before the camera is opened, so the limit is already in force both for the opening
        // and for the capture.
        Prefs(s.Frame()).m_nMaxScanLines = lines;
        ASSERT_TRUE(s.Frame().OpenCamera(ModeFull, false));
        ASSERT_TRUE(s.Frame().CaptureFrame());
        EXPECT_EQ(State(s.Frame()).m_picFrame.m_nHeight, rows)
            << "kind " << kind << ", " << lines << " lines";
    }
}

TEST(Capture, ClippingAndTheDigitizedView)
{
    // A background of 250 and a 40 x 40 square of value 2 lie on either side of the limits 20 and
    // 230, so clipping has to change every pixel of the frame.
    CCameraStation s("clear_shapes;background=250;rect=100.5,100.5,40,40,2");
    ASSERT_TRUE(s.Load());
    CMainFrame& f = s.Frame();
    Prefs(f).m_bClipPixelVals = true;
    Prefs(f).m_nMinPixelVal = 20;
    Prefs(f).m_nMaxPixelVal = 230;
    State(f).m_bDigitizedView = true;
    ASSERT_TRUE(f.OpenCamera(ModeFull, false));
    ASSERT_TRUE(f.CaptureFrame());
    // The 307200 pixels split into 305600 at the upper limit and 1600 at the lower one. Together
    // the two counts cover the whole frame, so no pixel can have kept its old value.
    EXPECT_EQ(State(f).m_picFrame.GetPixelValCount(230), 640 * 480 - 40 * 40);
    EXPECT_EQ(State(f).m_picFrame.GetPixelValCount(20), 40 * 40);
    // The digitized picture is a separate one: the 1600 dark pixels are 0 there, while m_picFrame
    // keeps them at 20.
    EXPECT_EQ(State(f).m_picDigitized.GetPixelValCount(0), 40 * 40); // digitized for the view
}

// --- clipping ----------------------------------------------------------------------

TEST(Clipping, Table)
{
    struct Row
    {
        int min, max;
        std::vector<std::uint8_t> expected;
    };
    // Holds both ends of the byte range and the values just around 10, so a limit that is off by
    // one shows up.
    const std::vector<std::uint8_t> pixels = {0, 5, 9, 10, 100, 200, 250, 255};
    // Limits outside a byte, such as -5 and 300, change nothing. With min 10 above max 5 the order
    // of the two tests shows: 5 is below 10 and becomes 10, and that result is not tested against
    // max again; 10 is not below min, but is above max, and becomes 5.
    for (const Row& row :
         {Row{0, 255, pixels}, Row{-5, 300, pixels}, Row{10, 200, {10, 10, 10, 10, 100, 200, 200, 200}},
          // Below min becomes min, everything else above max becomes max.
          Row{10, 5, {10, 10, 10, 5, 5, 5, 5, 5}}, Row{0, 99, {0, 5, 9, 10, 99, 99, 99, 99}}})
    {
        CStationFixture f;
        // A width of 4 and a height of 2 hold the eight values, which is why the comparison below
        // reads eight bytes.
        State(f.m_frame).m_picFrame.Initialize(CEntityPict::FlagGrey, 4, 2, 100, 100, nullptr, pixels.data());
        f.m_frame.ClipPixelValues(row.min, row.max);
        EXPECT_EQ(std::vector<std::uint8_t>(State(f.m_frame).m_picFrame.m_pPixels,
                                            State(f.m_frame).m_picFrame.m_pPixels + 8),
                  row.expected)
            << row.min << ".." << row.max;
    }
}

// --- orientation -------------------------------------------------------------------

TEST(Orientation, ToCameraAndBack)
{
    // i counts rows and j counts columns, so i is mirrored in the height of 480 and j in the width
    // of 640.
    struct Row
    {
        int rotation, flip, i, j, camI, camJ;
    };
    // 640 x 480 frames; the first row is the worked example.
    for (const Row& row :
         {Row{90, 1, 10, 20, 620, 470}, Row{0, 0, 10, 20, 10, 20}, Row{0, 1, 10, 20, 470, 20},
          Row{0, 2, 10, 20, 10, 620}, Row{180, 0, 10, 20, 470, 620}, Row{270, 0, 10, 20, 20, 470},
          Row{90, 0, 10, 20, 620, 10}, Row{270, 2, 10, 20, 620, 470}, Row{45, 0, 10, 20, 10, 20}})
    {
        CStationFixture f;
        State(f.m_frame).m_picFrame.Initialize(CEntityPict::FlagGrey, 640, 480, 100, 100, nullptr, nullptr);
        auto* camera = new CFakeCamera(2);
        camera->m_nRotation = row.rotation;
        camera->m_nFlip = row.flip;
        State(f.m_frame).m_pCamera = camera;
        int i = row.i, j = row.j;
        f.m_frame.ToCameraOrientation(i, j);
        EXPECT_EQ(std::pair(i, j), std::pair(row.camI, row.camJ)) << row.rotation << "/" << row.flip;
        // Starts from the result of the first conversion, so it has to be the exact inverse: for
        // the first row, (620, 470) must come back as (10, 20).
        f.m_frame.FromCameraOrientation(i, j);
        EXPECT_EQ(std::pair(i, j), std::pair(row.i, row.j)) << row.rotation << "/" << row.flip << " back";
    }
}

TEST(Orientation, WithoutACameraNothingMoves)
{
    CStationFixture f;
    // Two different values, so that an exchange of i and j would be seen as well as a shift.
    int i = 3, j = 4;
    f.m_frame.ToCameraOrientation(i, j);
    f.m_frame.FromCameraOrientation(i, j);
    EXPECT_EQ(std::pair(i, j), std::pair(3, 4));
}

// --- image files and debug frames --------------------------------------------------------

void GreyFrame(CMainFrame& frame, int width, int height, std::uint8_t value)
{
    // Initialize gets no pixels to copy here, so the fill below sets all width * height bytes. One
    // value throughout lets a test recognise the frame later by counting that value.
    State(frame).m_picFrame.Initialize(CEntityPict::FlagGrey, width, height, 100, 100, nullptr, nullptr);
    std::fill(State(frame).m_picFrame.m_pPixels, State(frame).m_picFrame.m_pPixels + width * height, value);
}

TEST(ImageFile, OpensAsGreyValues)
{
    CStationFixture f;
    const std::string path = f.m_roots.Path("grey.png").string();
    // Six different values over two rows of three: a swapped row or column, or a changed grey
    // scale, would break the comparison. PNG loses nothing, so the values must match exactly.
    const std::vector<std::uint8_t> pixels = {0, 40, 80, 120, 160, 200};
    CEntityPict source;
    source.Initialize(CEntityPict::FlagGrey, 3, 2, 100, 100, nullptr, pixels.data());
    ASSERT_EQ(source.SavePixels(path), 0);
    // Both flags are set first, so the checks at the end show that opening a plain image clears
    // them.
    State(f.m_frame).m_bShowResult = State(f.m_frame).m_bDigitizedView = true;
    ASSERT_TRUE(f.m_frame.OpenImageFile(path));
    ASSERT_EQ(State(f.m_frame).m_picFrame.m_nWidth, 3);
    EXPECT_EQ(std::vector<std::uint8_t>(State(f.m_frame).m_picFrame.m_pPixels,
                                        State(f.m_frame).m_picFrame.m_pPixels + 6),
              pixels);
    EXPECT_FALSE(State(f.m_frame).m_bShowResult);
    EXPECT_FALSE(State(f.m_frame).m_bDigitizedView);
}

TEST(ImageFile, ThatDoesNotDecodeKeepsTheFrame)
{
    for (const char* content : {"", "BM\x10\x00", "\x89PNG\r\n\x1a\n garbage", "not an image at all"})
    {
        // A new fixture for each content, so the status text of one round cannot satisfy the check
        // of the next.
        CStationFixture f;
        const auto path = f.m_roots.Path("broken.png");
        WriteFile(path, content);
        GreyFrame(f.m_frame, 8, 8, 77);
        EXPECT_FALSE(f.m_frame.OpenImageFile(path.string()));
        EXPECT_EQ(f.m_ui.m_status, "Failed to get pixels of the image");
        EXPECT_TRUE(f.m_ui.m_statusError);
        // All 8 x 8 = 64 pixels still hold 77: a failed decode must not clear the frame or write
        // part of it.
        EXPECT_EQ(State(f.m_frame).m_picFrame.GetPixelValCount(77), 64);
    }
    // A file that is not there gives the same message as one that does not decode.
    CStationFixture f;
    EXPECT_FALSE(f.m_frame.OpenImageFile(f.m_roots.Path("missing.jpg").string()));
    EXPECT_EQ(f.m_ui.m_status, "Failed to get pixels of the image");
}

TEST(DebugFrames, NamesRecordTheResultAndOpenAgain)
{
    CStationFixture f;
    CMainFrame& frame = f.m_frame;
    // SaveDebugFrame writes nothing while this is off.
    State(frame).m_bLogComm = true;
    GreyFrame(frame, 64, 48, 128);
    State(frame).m_nFoundI = 120;
    State(frame).m_nFoundJ = 340;
    State(frame).m_rcFound = CPictRgn(105, 134, 325, 355, 700); // 30 rows, 31 columns
    // The argument picks the word in the name: 2 gives "Circ", 1 gives "Blob" and 0 gives "None".
    // For 0 the place and size are written as zeros, although m_nFoundI, m_nFoundJ and m_rcFound
    // still hold a result.
    frame.SaveDebugFrame(2);
    frame.SaveDebugFrame(1);
    frame.SaveDebugFrame(0);
    const std::filesystem::path folder = CMainFrameTestPeer::DebugFrameFolder(frame);
    for (const char* name :
         {"tl_dbg_Frame_01_Circ_Loc_120_340_Size_30_31_.jpg",
          "tl_dbg_Frame_02_Blob_Loc_120_340_Size_30_31_.jpg", "tl_dbg_Frame_03_None_Loc_0_0_Size_0_0.jpg"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    // The counter names the next frame to be written, so three saves from 1 leave it at 4.
    EXPECT_EQ(State(frame).m_nDebugFrameNo, 4);

    // The result is wiped, so the values checked below can have come from nothing but the file
    // name.
    State(frame).m_nFoundI = State(frame).m_nFoundJ = 0;
    State(frame).m_rcFound.Reset();
    ASSERT_TRUE(frame.OpenImageFile((folder / "tl_dbg_Frame_01_Circ_Loc_120_340_Size_30_31_.jpg").string()));
    EXPECT_TRUE(State(frame).m_bShowResult);
    EXPECT_EQ(State(frame).m_nFoundI, 120);
    EXPECT_EQ(State(frame).m_nFoundJ, 340);
    // The region is rebuilt from centre and size with whole-number halves: rows 120 - 15 = 105 to
    // 120 + 15 = 135, columns 340 - 15 = 325 to 340 + 15 = 355. The last row is therefore 135, not
    // the 134 that was saved, since 30 rows have no middle row.
    EXPECT_EQ(State(frame).m_rcFound.m_nFirstI, 105);
    EXPECT_EQ(State(frame).m_rcFound.m_nLastI, 135);
    EXPECT_EQ(State(frame).m_rcFound.m_nFirstJ, 325);
    EXPECT_EQ(State(frame).m_rcFound.m_nLastJ, 355);

    // The "None" name has eleven pieces: nothing to show.
    ASSERT_TRUE(frame.OpenImageFile((folder / "tl_dbg_Frame_03_None_Loc_0_0_Size_0_0.jpg").string()));
    // The flag was true from the frame opened before, so this also shows that it is cleared.
    EXPECT_FALSE(State(frame).m_bShowResult);
}

TEST(DebugFrames, NameParsingTable)
{
    struct Row
    {
        const char* name;
        bool shown;
    };
    CStationFixture f;
    GreyFrame(f.m_frame, 16, 16, 100);
    // A name counts when splitting it at the underscores gives exactly twelve pieces, the last
    // being the extension after the trailing underscore. The name ending in "_8_x_.png" has
    // thirteen and is turned down like the one with eleven.
    for (const Row& row :
         {Row{"tl_dbg_Frame_07_Blob_Loc_12_34_Size_6_8_.png", true},
          Row{"TL_dbg_Frame_07_Blob_Loc_12_34_Size_6_8_.png", false}, // case counts
          Row{"tl_dbg_Frame_07_Blob_Loc_12_34_Size_6_8.png", false},  // eleven pieces
          Row{"tl_dbg_Frame_07_Blob_Loc_12_34_Size_6_8_x_.png", false}, Row{"frame.png", false}})
    {
        const std::string path = f.m_roots.Path(row.name).string();
        ASSERT_EQ(State(f.m_frame).m_picFrame.SavePixels(path), 0);
        // A value no name in the table holds. A name that is turned down must leave it as it is;
        // one that is accepted must replace it with 12.
        State(f.m_frame).m_nFoundI = -1;
        ASSERT_TRUE(f.m_frame.OpenImageFile(path)) << row.name;
        EXPECT_EQ(State(f.m_frame).m_bShowResult, row.shown) << row.name;
        EXPECT_EQ(State(f.m_frame).m_nFoundI, row.shown ? 12 : -1) << row.name;
        if (row.shown)
        {
            // Half of 6 and half of 8 around (12, 34) give rows 9 to 15 and columns 30 to 38. The
            // count is taken from the result itself, so it is not part of this check.
            EXPECT_EQ(State(f.m_frame).m_rcFound,
                      CPictRgn(9, 15, 30, 38, State(f.m_frame).m_rcFound.m_nCount));
        }
    }
}

TEST(DebugFrames, FiftyNamesInTurnAndTheClear)
{
    CStationFixture f;
    CMainFrame& frame = f.m_frame;
    GreyFrame(frame, 8, 8, 1);
    frame.SaveDebugFrame(0); // communication logging off: nothing
    EXPECT_FALSE(std::filesystem::exists(CMainFrameTestPeer::DebugFrameFolder(frame)));
    EXPECT_EQ(State(frame).m_nDebugFrameNo, 1);

    State(frame).m_bLogComm = true;
    // Starts at the last number, so one save shows the wrap without writing fifty files.
    State(frame).m_nDebugFrameNo = 50;
    frame.SaveDebugFrame(0);
    EXPECT_EQ(State(frame).m_nDebugFrameNo, 1); // the 51st is number 01 again
    frame.SaveDebugFrame(0);
    const std::filesystem::path folder = CMainFrameTestPeer::DebugFrameFolder(frame);
    EXPECT_TRUE(std::filesystem::exists(folder / "tl_dbg_Frame_50_None_Loc_0_0_Size_0_0.jpg"));
    EXPECT_TRUE(std::filesystem::exists(folder / "tl_dbg_Frame_01_None_Loc_0_0_Size_0_0.jpg"));

    // The command removes the folder with its files and sets the counter back. The counter stood
    // at 2 after the save of number 01, so the 1 below is a real reset.
    f.Command("Vi1");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(State(frame).m_nDebugFrameNo, 1);
}

// --- saving -------------------------------------------------------------------------

TEST(SaveFrame, PathBecomesTheDefaultOnlyWhenWritten)
{
    CStationFixture f;
    GreyFrame(f.m_frame, 8, 8, 90);
    const std::string kept = State(f.m_frame).m_strFramePath;
    // Missing folders of a path given by the caller are not created, so this save fails and the
    // default path must stay what it was.
    f.m_frame.SaveFrame(f.m_roots.Path("no/such/folder/x.bmp").string());
    EXPECT_EQ(f.m_ui.m_status, "Failed to save the frame.");
    EXPECT_TRUE(f.m_ui.m_statusError);
    EXPECT_EQ(State(f.m_frame).m_strFramePath, kept);

    const std::string path = f.m_roots.Path("frame.bmp").string();
    f.m_frame.SaveFrame(path);
    EXPECT_EQ(State(f.m_frame).m_strFramePath, path);
    // The file is removed, so that finding it again proves the save without an argument wrote to
    // the remembered path.
    std::filesystem::remove(path);
    f.m_frame.SaveFrame(); // the default path now
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(SaveFrame, TheDefaultFolderIsMadeOnAFreshStation)
{
    CStationFixture f;
    GreyFrame(f.m_frame, 8, 8, 90);
    const std::filesystem::path folder = std::filesystem::path(State(f.m_frame).m_strFramePath).parent_path();
    // The fixture may have made the folder already. It is taken away, so the save has to create it
    // itself, unlike the folders of a path given by the caller.
    std::filesystem::remove_all(folder);
    f.m_frame.SaveFrame();
    EXPECT_TRUE(std::filesystem::exists(State(f.m_frame).m_strFramePath));
    EXPECT_TRUE(f.m_ui.m_status.empty() || f.m_ui.m_status != "Failed to save the frame.");
}

// --- batch locate --------------------------------------------------------------------

TEST(BatchLocate, ThreeObjectsColumnFirstWithCrCrLf)
{
    CStationFixture f;
    // Batch images show the objects bright on dark: the run inverts first.
    TestScene scene;
    scene.nWidth = 320;
    scene.nHeight = 240;
    scene.nBackground = 30;
    // Each circle gives its column first, then its row: 250 would lie outside the 240 rows. The
    // scene lists them in another order than the output does.
    scene.shapes = {{TestShape::Circle, 60.0, 50.0, 25.0, 0.0, 220},
                    {TestShape::Circle, 250.0, 40.0, 25.0, 0.0, 220},
                    {TestShape::Circle, 150.0, 180.0, 25.0, 0.0, 220}};
    const std::vector<std::uint8_t> pixels = RenderTestScene(scene);
    CEntityPict picture;
    picture.Initialize(CEntityPict::FlagGrey, scene.nWidth, scene.nHeight, 100, 100, nullptr, pixels.data());
    const std::filesystem::path image = f.m_roots.Path("batch/scene.png");
    std::filesystem::create_directories(image.parent_path());
    ASSERT_EQ(picture.SavePixels(image), 0);

    // With 100 in both directions the 0.25 passed below comes to 25 pixels, the size given for the
    // circles in the scene.
    Prefs(f.m_frame).m_dResolutionX = Prefs(f.m_frame).m_dResolutionY = 100.0;
    // The run is given no image name, so it writes ObjectLocs.txt beside the image opened here.
    ASSERT_TRUE(f.m_frame.OpenImageFile(image.string()));
    f.m_frame.BatchLocate("0.25");
    EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dDiameter, 0.25);
    // The lines come in order of their rows, 40, 50 and 180, not in the order of the scene. Each
    // ends in two carriage returns and a line feed, which whoever reads the file has to expect.
    EXPECT_EQ(ReadFile(image.parent_path() / "ObjectLocs.txt"), "250,40\r\r\n60,50\r\r\n150,180\r\r\n");
}

TEST(BatchLocate, ImageThatDoesNotOpenLeavesTheOutputEmpty)
{
    CStationFixture f;
    GreyFrame(f.m_frame, 64, 48, 200); // a frame is there, but not the batch image's
    const std::filesystem::path image = f.m_roots.Path("batch/missing.png");
    std::filesystem::create_directories(image.parent_path());
    // Results of an earlier run. They must be gone afterwards, or they would pass for those of the
    // image that did not open.
    WriteFile(image.parent_path() / "ObjectLocs.txt", "250,40\r\r\n");
    EXPECT_FALSE(f.m_frame.OpenImageFile(image.string()));
    // The image is named here because the failed opening leaves no name behind, as the run without
    // one further down shows.
    f.m_frame.BatchLocate("0.25", image.string());
    EXPECT_EQ(ReadFile(image.parent_path() / "ObjectLocs.txt"), "");

    // No image named at all: no folder to write to, nothing is created.
    const std::filesystem::path cwd = std::filesystem::current_path();
    // A bare "ObjectLocs.txt" would land in the current folder, so that is moved to the test's own
    // root, where the check can find it. The setting belongs to the whole process and is put back
    // at the end; the check between is an EXPECT, so a failure does not skip that.
    std::filesystem::current_path(f.m_roots.m_root);
    f.m_frame.BatchLocate("0.25");
    EXPECT_FALSE(std::filesystem::exists(f.m_roots.Path("ObjectLocs.txt")));
    std::filesystem::current_path(cwd);
}

TEST(BatchLocate, OutputThatCannotBeCreated)
{
    CStationFixture f;
    const std::filesystem::path image = f.m_roots.Path("img/scene.png");
    std::filesystem::create_directories(image.parent_path());
    GreyFrame(f.m_frame, 16, 16, 10);
    ASSERT_EQ(State(f.m_frame).m_picFrame.SavePixels(image), 0);
    ASSERT_TRUE(f.m_frame.OpenImageFile(image.string()));
    std::filesystem::create_directories(image.parent_path() / "ObjectLocs.txt"); // a folder in its way
    f.m_frame.BatchLocate("0.25");
    EXPECT_EQ(f.m_ui.m_status, "Could not create or open ObjectLocs.txt file");
    // The message is shown without the error icon, so a caller has to look at the text to notice
    // this failure.
    EXPECT_FALSE(f.m_ui.m_statusError);
}

// --- the station's writers in the write-safety table ------------------------------

class CSilentMail : public IKVRMailPresenter
{
public:
    // Claims that the mail was started, so a problem report runs to its end without a mail
    // program.
    bool Start(const std::string&, const std::vector<std::string>&) override { return true; }
    bool Exists(const std::string&) override { return false; }
    std::string MailtoHandler() override { return {}; }
    void Tell(const std::string&) override {}
};

namespace fs = std::filesystem;

// Each case gives a name, the file it writes relative to a folder, and a function that does the
// writing there and returns an error text, empty for none. Temporaries and Folders add the other
// paths that the write creates on its way.
std::vector<writer_table::WriterCase> StationWriters()
{
    using namespace writer_table;
    const fs::path debugFolder = "Quarnex/Sorvex4/DebugFrames/LastRun";
    const fs::path debugFrame = debugFolder / "tl_dbg_Frame_01_None_Loc_0_0_Size_0_0.jpg";
    return {
        Writer("DebugFrame", debugFrame,
               [](const fs::path& folder) {
                   CStationFixture f;
                   // Set after the fixture is built, so nothing the fixture makes at its start
                   // goes to this folder. It is destroyed before the fixture, which gives the
                   // variable its old value back first.
                   ScopedEnv root("KVR_DATA_ROOT", folder);
                   State(f.m_frame).m_bLogComm = true;
                   GreyFrame(f.m_frame, 16, 16, 90);
                   f.m_frame.SaveDebugFrame(0);
                   return std::string();
               })
            .Temporaries({HelperTemporary(debugFrame)})
            .Folders({"Quarnex/Sorvex4/DebugFrames", debugFolder}),
        Writer("SavedFrame", "frame.bmp",
               [](const fs::path& folder) {
                   CStationFixture f;
                   GreyFrame(f.m_frame, 16, 16, 90);
                   f.m_frame.SaveFrame((folder / "frame.bmp").string());
                   // The status pane also carries ordinary messages, so its text counts as a
                   // failure when it came with the error icon.
                   return f.m_ui.m_statusError ? f.m_ui.m_status : std::string();
               })
            .Temporaries({HelperTemporary("frame.bmp")}),
        // Emptied, then appended to: a link there is refused.
        Writer("ObjectLocations", "ObjectLocs.txt",
               [](const fs::path& folder) {
                   CStationFixture f;
                   GreyFrame(f.m_frame, 16, 16, 10);
                   const fs::path image = folder / "scene.png";
                   if (State(f.m_frame).m_picFrame.SavePixels(image) != 0 || !f.m_frame.OpenImageFile(image.string()))
                       return std::string("the batch image did not open");
                   // Clears what opening the image may have left, so the text returned is the
                   // batch run's own. It is returned without asking for the error icon, because a
                   // file that cannot be created is reported without one.
                   f.m_ui.m_status.clear();
                   f.m_frame.BatchLocate("0.25");
                   return f.m_ui.m_status;
               })
            .MayRefuse(),
        // The problem report's versions file, beside the application data.
        Writer("VersionsFile", "Quarnex/Versions.txt",
               [](const fs::path& folder) {
                   CStationFixture f;
                   ScopedEnv root("KVR_DATA_ROOT", folder);
                   CSilentMail mail;
                   // The presenter is kept as a pointer to a local object, so it has to be taken
                   // back before the function returns.
                   KVRSetMailPresenter(&mail);
                   f.m_frame.ReportProblem();
                   KVRSetMailPresenter(nullptr);
                   return std::string();
               })
            .Temporaries({HelperTemporary("Quarnex/Versions.txt")})
            .Folders({"Quarnex", "Quarnex/Sorvex4/Reports"}),
    };
}

TEST(StationWriters, ALinkAtAFileOrItsTemporaryIsNotFollowed)
{
    for (const writer_table::WriterCase& c : StationWriters())
        writer_table::CheckLinksAreNotFollowed(c);
}

TEST(StationWriters, NewFilesAndFoldersTakeTheUmask)
{
    for (const writer_table::WriterCase& c : StationWriters())
        writer_table::CheckModesFollowTheUmask(c);
    // The template folder, made when the window is.
    for (mode_t mask : {mode_t(077), mode_t(022)})
    {
        // The mask has to be in place before the fixture, because building the window is what
        // creates the folder.
        writer_table::ScopedUmask umask(mask);
        CStationFixture f;
        // A folder asks for 0777 and the mask takes bits away: 077 leaves 0700 and 022 leaves
        // 0755.
        EXPECT_EQ(writer_table::ModeOf(GetApplicationDataPath("Fiducials", false)), 0777u & ~unsigned(mask));
    }
}

} // namespace
