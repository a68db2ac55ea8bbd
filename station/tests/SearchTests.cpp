// The search's rules on small drawn frames: candidate sizes, the blob
// fallback and its penalty, swap XY, the partial retry, the compensated
// scan's order, the in-camera find, the pick tool and the result texts.
#include "SearchTestSupport.h"

#include "CFiducialSearch.h"
#include "SearchKernels.h"

#include <random>
#include <stdexcept>

using namespace stationtest;
using namespace searchtest;

namespace {

// A digitized picture with dark rectangles, used as its own eroded picture.
struct CFilterFixture : CStationFixture
{
    CFilterFixture()
    {
        CircleMethod(m_frame);
        State(m_frame).m_picDigitized.Initialize(CEntityPict::FlagGrey, 200, 150, 100.0, 100.0, nullptr,
                                                 nullptr);
        std::memset(State(m_frame).m_picDigitized.m_pPixels, 255, 200 * 150);
    }
    void Rect(int i0, int j0, int h, int w)
    {
        for (int i = i0; i < i0 + h; ++i)
            for (int j = j0; j < j0 + w; ++j)
                State(m_frame).m_picDigitized.SetAt(i, j, 0);
    }
    int Filter(int flags = 0)
    {
        State(m_frame).m_picEroded = State(m_frame).m_picDigitized;
        return m_frame.CandidateFilter(list, 25, 25, flags);
    }
    std::vector<CPictRgn> list;
};

struct FilterRow
{
    const char* name;
    std::vector<std::array<int, 4>> rects; // i0, j0, h, w
    int flags;
    int kind;
    std::vector<CPictRgn> list;
};
void PrintTo(const FilterRow& row, std::ostream* os) { *os << row.name; }

class Filter : public testing::TestWithParam<FilterRow>
{
};

TEST_P(Filter, KeepsShapesOfTheExpectedSize)
{
    const FilterRow& row = GetParam();
    CFilterFixture f;
    for (const auto& r : row.rects)
        f.Rect(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(f.Filter(row.flags), row.kind);
    EXPECT_EQ(f.list, row.list);
}

// 0.25 inch at 100 pixels per inch: 25 x 25, 20 % either way.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Filter,
    testing::Values(
        FilterRow{"Exact", {{10, 10, 25, 25}}, 0, 2, {{10, 34, 10, 34, 625}}},
        FilterRow{"TwentyPercentOff", {{10, 10, 30, 20}}, 0, 2, {{10, 39, 10, 29, 600}}},
        // 31 wide: no candidate, and too wide for the fallback (below 30).
        FilterRow{"ThirtyOneWideIsDropped", {{10, 10, 25, 31}}, 0, 0, {}},
        FilterRow{"NarrowShapeIsTheFallback", {{10, 10, 25, 18}}, 0, 1, {{10, 34, 10, 27, 450}}},
        // Nearly square with flag 1: any size may be the fallback.
        FilterRow{"SquareFallbackWithFlag1", {{10, 10, 60, 60}}, 1, 1, {{10, 69, 10, 69, 3600}}},
        FilterRow{"SquareWithoutFlag1", {{10, 10, 60, 60}}, 0, 0, {}},
        // Touching (or next to) the border: never a candidate, a fallback only below 1.2 x.
        FilterRow{"AtTheBorderIsOnlyAFallback", {{1, 60, 25, 25}}, 0, 1, {{1, 25, 60, 84, 625}}},
        FilterRow{"AtTheRightBorder", {{60, 174, 25, 25}}, 0, 1, {{60, 84, 174, 198, 625}}},
        FilterRow{"InsideTheRightMargin", {{60, 172, 25, 25}}, 0, 2, {{60, 84, 172, 196, 625}}},
        FilterRow{"LargerFallbackWins", {{1, 10, 20, 20}, {100, 1, 26, 26}}, 0, 1, {{100, 125, 1, 26, 676}}},
        FilterRow{"CandidatesInScanOrder",
                  {{100, 10, 25, 25}, {10, 100, 24, 26}, {1, 1, 20, 20}},
                  0,
                  2,
                  {{10, 33, 100, 125, 624}, {100, 124, 10, 34, 625}}},
        FilterRow{"SingleSpecks", {{50, 50, 1, 1}, {70, 70, 1, 1}}, 0, 0, {}}),
    [](const testing::TestParamInfo<FilterRow>& row) { return row.param.name; });

// The labelled filter against the seed-and-fill reference, on random
// pictures: speckle, blobs of every size, shapes touching the border.
TEST(Filter, LabelledRunsGiveWhatSeedAndFillGives)
{
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 60; ++round)
    {
        CEntityPict digitized, eroded;
        searchtest::RandomSpeckle(next, {8, 120, 8, 90, 50, 30, 30}, digitized, eroded);
        const int w = digitized.m_nWidth, h = digitized.m_nHeight;
        CEntityPict eroded2 = eroded;
        const int W = 1 + int(next() % 30), H = 1 + int(next() % 30), flags = int(next() % 2);
        std::vector<CPictRgn> fast, fill;
        const int kindFast = FilterCandidates(digitized, eroded, fast, W, H, flags);
        const int kindFill = FilterCandidatesByFill(digitized, eroded2, fill, W, H, flags);
        ASSERT_EQ(kindFast, kindFill) << "round " << round;
        ASSERT_EQ(fast, fill) << "round " << round;
        ASSERT_EQ(std::memcmp(eroded.m_pPixels, eroded2.m_pPixels, std::size_t(w) * h), 0) << "round " << round;
    }
}

// Rows about the 64-pixel words the runs are read in: runs that start or end
// on a word's edge, span whole words, or reach the row's last column.
TEST(Filter, RunsAcrossWordEdgesGiveWhatSeedAndFillGives)
{
    std::uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const int w : {1, 63, 64, 65, 127, 128, 129, 300})
        for (const int density : {3, 50, 97})
        {
            const int h = 12;
            CEntityPict digitized;
            digitized.Initialize(CEntityPict::FlagGrey, w, h, 100, 100, nullptr, nullptr);
            for (int k = 0; k < w * h; ++k)
                digitized.m_pPixels[k] = int(next() % 100) < density ? 0 : 255;
            // A bar over the row's whole width and one ending at a word's edge.
            std::memset(digitized.Row(3), 0, std::size_t(w));
            std::memset(digitized.Row(7), 0, std::size_t(std::min(w, 64)));
            CEntityPict eroded = digitized;
            eroded.ErodeByCrossHair(2, 2, 0, 255);
            CEntityPict eroded2 = eroded;
            std::vector<CPictRgn> fast, fill;
            const int kindFast = FilterCandidates(digitized, eroded, fast, 5, 5, 0);
            const int kindFill = FilterCandidatesByFill(digitized, eroded2, fill, 5, 5, 0);
            ASSERT_EQ(kindFast, kindFill) << w << " / " << density;
            ASSERT_EQ(fast, fill) << w << " / " << density;
            ASSERT_EQ(std::memcmp(eroded.m_pPixels, eroded2.m_pPixels, std::size_t(w) * h), 0) << w << " / " << density;
        }
}

TEST(Normalize, FixedPointScaleGivesTheTableOfTheDoubleProducts)
{
    std::vector<std::uint8_t> data(1000);
    for (std::size_t k = 0; k < data.size(); ++k)
        data[k] = std::uint8_t(k * 7 + k / 256);
    for (int objectMean = 0; objectMean < 256; objectMean += 3)
        for (int b = 1; b < 256; b += 5)
        {
            const double x = (double(objectMean) - b) / b + 1.0;
            std::vector<std::uint8_t> fast = data, table = data;
            ScalePixelValues(fast.data(), fast.size() - (b % 7), x);
            ScalePixelValuesByTable(table.data(), table.size() - (b % 7), x);
            ASSERT_EQ(fast, table) << objectMean << " / " << b;
        }
}

// A frame of 255 with dark rectangles, for the whole pass.
std::vector<std::uint8_t> RectFrame(int w, int h, std::vector<std::array<int, 4>> rects, std::uint8_t dark = 20)
{
    std::vector<std::uint8_t> px(std::size_t(w) * h, 230);
    for (const auto& r : rects)
        for (int i = r[0]; i < r[0] + r[2]; ++i)
            for (int j = r[1]; j < r[1] + r[3]; ++j)
                px[std::size_t(i) * w + j] = dark;
    return px;
}

TEST(FindBestMatch, CircleScoreIsTheAreaDifference)
{
    CStationFixture f;
    CircleMethod(f.m_frame);
    // 24 x 26 with a 12 x 12 hole: 480 pixels against 490.87 expected.
    auto px = RectFrame(200, 150, {{40, 60, 26, 24}});
    for (int i = 42; i < 54; ++i)
        for (int j = 62; j < 74; ++j)
            px[std::size_t(i) * 200 + j] = 230;
    SetFrame(f.m_frame, px, 200, 150);
    Prefs(f.m_frame).m_nIRefCircleCenter = 100;
    Prefs(f.m_frame).m_nJRefCircleCenter = 70;
    ASSERT_TRUE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_NEAR(State(f.m_frame).m_dMatch, 0.0222, 0.0001);
    EXPECT_EQ(State(f.m_frame).m_rcFound, CPictRgn(40, 65, 60, 83, 480));
    EXPECT_EQ(State(f.m_frame).m_nFoundI, 53); // (40 + 65) / 2 + 0.5, truncated
    EXPECT_EQ(State(f.m_frame).m_nFoundJ, 72);
    EXPECT_EQ(State(f.m_frame).m_nOffsetI, 100 - 53);
    EXPECT_EQ(State(f.m_frame).m_nOffsetJ, 70 - 72);
    EXPECT_EQ(f.m_ui.m_status, "Done finding fiducial.");

    // Swap XY exchanges the offsets.
    Prefs(f.m_frame).m_bSwapXY = true;
    ASSERT_TRUE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_EQ(State(f.m_frame).m_nOffsetI, 70 - 72);
    EXPECT_EQ(State(f.m_frame).m_nOffsetJ, 100 - 53);
}

TEST(FindBestMatch, BlobFallbackCarriesThePenalty)
{
    CStationFixture f;
    CircleMethod(f.m_frame);
    // The only shape touches the border.
    SetFrame(f.m_frame, RectFrame(200, 150, {{0, 80, 25, 25}}), 200, 150);
    ASSERT_TRUE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_GE(State(f.m_frame).m_dMatch, 100.0);
    EXPECT_NEAR(State(f.m_frame).m_dMatch, 100.0 + std::abs(625 - 490.87) / 490.87, 1e-3);
}

TEST(FindBestMatch, Flag0x80SavesTheFrameWhenTheScoreIsWorseThanTheMaximum)
{
    CStationFixture f;
    CircleMethod(f.m_frame);
    // A border blob scores 0.273; its penalty of 100 comes after the save's test.
    SetFrame(f.m_frame, RectFrame(200, 150, {{0, 80, 25, 25}}), 200, 150);
    const auto saved = f.m_roots.Path("saved.bmp");
    State(f.m_frame).m_strFramePath = saved.string();
    Prefs(f.m_frame).m_dDifferenceMax = 0.5;
    ASSERT_TRUE(f.m_frame.FindBestMatch(0x80, false, false));
    EXPECT_FALSE(std::filesystem::exists(saved));
    Prefs(f.m_frame).m_dDifferenceMax = 0.2;
    ASSERT_TRUE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_FALSE(std::filesystem::exists(saved));
    ASSERT_TRUE(f.m_frame.FindBestMatch(0x80, false, false));
    EXPECT_TRUE(std::filesystem::exists(saved));
}

TEST(FindBestMatch, ThinShapeIsFoundByThePartialRetry)
{
    CStationFixture f;
    CircleMethod(f.m_frame);
    TestScene s = Scene(200, 150, 220);
    s.shapes.push_back(Shape(TestShape::Ring, 100.3, 70.6, 25, 17));
    SetFrame(f.m_frame, s);
    // The full pass erodes the ring away; without retry nothing is found.
    EXPECT_FALSE(f.m_frame.FindBestMatch(0, false, true));
    EXPECT_EQ(State(f.m_frame).m_dMatch, 1e20);
    ASSERT_TRUE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_TRUE(f.m_ui.Saw("pane 3: Finding Partial Fiducial..."));
    EXPECT_NEAR(State(f.m_frame).m_nFoundI, 70.6, 1.0);
    EXPECT_NEAR(State(f.m_frame).m_nFoundJ, 100.3, 1.0);
}

TEST(FindBestMatch, InvalidSettings)
{
    CStationFixture f;
    SetFrame(f.m_frame, RectFrame(200, 150, {}), 200, 150);
    Prefs(f.m_frame).m_dDiameter = 0.00005;
    EXPECT_FALSE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_EQ(f.m_ui.m_status, "Invalid settings...");
    EXPECT_TRUE(f.m_ui.m_statusError);

    // A template larger than the frame cannot be placed.
    Prefs(f.m_frame).m_nFindMethod = 1;
    CEntityPict big;
    big.Initialize(CEntityPict::FlagGrey, 300, 100, 100, 100, nullptr, RectFrame(300, 100, {{30, 30, 40, 40}}).data());
    State(f.m_frame).m_fiducial.CreateFromPicture(big, 0, 0, 100, 300);
    ASSERT_TRUE(State(f.m_frame).m_fiducial.IsValid());
    f.m_ui.m_status.clear();
    EXPECT_FALSE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_EQ(f.m_ui.m_status, "Invalid settings...");
}

// A camera of kind 8 finds the circle itself.
class CFindingCamera : public CFakeCamera
{
public:
    CFindingCamera() : CFakeCamera(8) {}
    std::int32_t Control(std::int32_t code, std::intptr_t param, std::intptr_t param2) override
    {
        CFakeCamera::Control(code, param, param2);
        if (code != IKVRCamera::FindFiducial && code != IKVRCamera::FindPartialFiducial)
            return 0;
        reinterpret_cast<CKVRPoint*>(param)->Create(300.6, 200.4, code == IKVRCamera::FindFiducial ? 12.0 : 400.0);
        if (m_bThrow)
            throw std::runtime_error("broken find");
        return m_nFindResult;
    }
    int m_nFindResult = 1;
    bool m_bThrow = false;
};

TEST(FindBestMatch, InCameraSearchOfKind8)
{
    CStationFixture f;
    CircleMethod(f.m_frame);
    auto* camera = new CFindingCamera;
    State(f.m_frame).m_pCamera = camera;
    Prefs(f.m_frame).m_nCameraType = 8;
    Prefs(f.m_frame).m_nIRefCircleCenter = 210;
    Prefs(f.m_frame).m_nJRefCircleCenter = 290;
    SetFrame(f.m_frame, RectFrame(64, 48, {}), 64, 48);
    ASSERT_TRUE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_EQ(State(f.m_frame).m_nFoundI, 200);
    EXPECT_EQ(State(f.m_frame).m_nFoundJ, 301);
    const double A = 25 * 25 * M_PI / 4, area = M_PI * 144;
    EXPECT_NEAR(State(f.m_frame).m_dMatch, std::abs(A - area) / A, 1e-9);
    EXPECT_EQ(State(f.m_frame).m_rcFound.m_nFirstI, 188);
    EXPECT_EQ(State(f.m_frame).m_rcFound.m_nLastJ, 313);
    EXPECT_EQ(State(f.m_frame).m_nOffsetI, 10);
    EXPECT_EQ(State(f.m_frame).m_nOffsetJ, -11);
    EXPECT_EQ(camera->m_controls.back().first, IKVRCamera::FindFiducial);

    // Not found in the camera: the partial find is asked next, and it is a blob.
    camera->m_nFindResult = 0;
    EXPECT_FALSE(f.m_frame.FindBestMatch(0, false, false));
    camera->m_nFindResult = 1;
    camera->m_controls.clear();
    ASSERT_TRUE(f.m_frame.FindBestMatch(0, true, false));
    EXPECT_EQ(camera->m_controls.back().first, IKVRCamera::FindPartialFiducial);
    EXPECT_NEAR(State(f.m_frame).m_dMatch, 100.0 + std::abs(A - 400.0) / A, 1e-9);

    // A find that throws is not a find, though the guard's usual failure is 1.
    camera->m_bThrow = true;
    camera->m_controls.clear();
    EXPECT_FALSE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_EQ(camera->m_controls.size(), 2u);
    EXPECT_GT(State(f.m_frame).m_dMatch, 1e10);
    EXPECT_EQ(State(f.m_frame).m_nFoundI, 0);
    camera->m_bThrow = false;

    // With the software fallback the camera is not asked.
    camera->m_controls.clear();
    Prefs(f.m_frame).m_bSWFallBack = true;
    f.m_frame.FindBestMatch(0, false, false);
    EXPECT_TRUE(camera->m_controls.empty());
}

// The compensated scan's thresholds: rising over dark frames (5 .. 245),
// falling over bright ones (250 .. 10). Each frame is built so that the
// threshold chosen shows where the scan went.
struct ScanRow
{
    const char* name;
    int background;
    std::array<int, 5> region; // i0, j0, h, w, grey: a large patch
    int circleGrey;            // a 25 x 25 square inside the patch
    int chosen;
};
void PrintTo(const ScanRow& row, std::ostream* os) { *os << row.name; }

class CompensatedScan : public testing::TestWithParam<ScanRow>
{
};

TEST_P(CompensatedScan, TriesThresholdsInOrder)
{
    const ScanRow& row = GetParam();
    CStationFixture f;
    CircleMethod(f.m_frame);
    const int w = 200, h = 150;
    std::vector<std::uint8_t> px(std::size_t(w) * h, std::uint8_t(row.background));
    const auto& r = row.region;
    for (int i = r[0]; i < r[0] + r[2]; ++i)
        for (int j = r[1]; j < r[1] + r[3]; ++j)
            px[std::size_t(i) * w + j] = std::uint8_t(r[4]);
    for (int i = 60; i < 85; ++i)
        for (int j = 60; j < 85; ++j)
            px[std::size_t(i) * w + j] = std::uint8_t(row.circleGrey);
    SetFrame(f.m_frame, px, w, h);
    State(f.m_frame).m_picUndigitized = State(f.m_frame).m_picFrame;
    Prefs(f.m_frame).m_bManualThreshold = true;
    EXPECT_EQ(f.m_frame.AdvThresholdScan(false), row.chosen);
    EXPECT_EQ(std::memcmp(State(f.m_frame).m_picFrame.m_pPixels, px.data(), px.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Order, CompensatedScan,
    testing::Values(
        // Dark frame: from 5 up; the square (200) shows below 205, the patch (240) joins it at 245.
        ScanRow{"DarkRisingFirstOfTheBest", 20, {30, 30, 90, 140, 240}, 200, 205},
        // Only 250 would separate 247 from 252: it is never tried.
        ScanRow{"DarkNever250", 20, {30, 30, 90, 140, 252}, 247, 0},
        // Bright frame: from 250 down; the square (100) stands alone from 230 on.
        ScanRow{"BrightFallingFirstOfTheBest", 230, {30, 30, 90, 140, 230}, 100, 230},
        // Only 5 would separate 3 from the patch of 6: it is never tried.
        ScanRow{"BrightNever5", 230, {30, 30, 90, 140, 6}, 3, 0}),
    [](const testing::TestParamInfo<ScanRow>& row) { return row.param.name; });

TEST(FindBestMatchWithAdvThresh, RestoresTheSettingsAndTheFrame)
{
    CStationFixture f;
    CircleMethod(f.m_frame);
    // A dark band that the global threshold takes for the object, the mark inside it.
    TestScene s = Scene(400, 300, 200, 2.0);
    s.shadows.push_back({0, 100, 400, 200, 140});
    s.shapes.push_back(Shape(TestShape::Circle, 150.4, 150.7, 25));
    SetFrame(f.m_frame, s);
    const std::vector<std::uint8_t> before(State(f.m_frame).m_picFrame.m_pPixels,
                                           State(f.m_frame).m_picFrame.m_pPixels + 400 * 300);
    Prefs(f.m_frame).m_nThresholdVal = 77;
    EXPECT_FALSE(f.m_frame.FindBestMatch(0, false, false));
    ASSERT_TRUE(f.m_frame.FindBestMatchWithAdvThresh(0));
    EXPECT_GT(State(f.m_frame).m_nLastAdvThreshold, 30);
    EXPECT_LE(State(f.m_frame).m_nLastAdvThreshold, 60);
    EXPECT_NEAR(State(f.m_frame).m_nFoundI, 150.7, 1.0);
    EXPECT_NEAR(State(f.m_frame).m_nFoundJ, 150.4, 1.0);
    EXPECT_FALSE(Prefs(f.m_frame).m_bManualThreshold);
    EXPECT_EQ(Prefs(f.m_frame).m_nThresholdVal, 77);
    EXPECT_EQ(std::memcmp(State(f.m_frame).m_picFrame.m_pPixels, before.data(), before.size()), 0);

    // The next search starts from the threshold it found.
    const int last = State(f.m_frame).m_nLastAdvThreshold;
    ASSERT_TRUE(f.m_frame.FindBestMatchWithAdvThresh(0));
    EXPECT_EQ(State(f.m_frame).m_nLastAdvThreshold, last);
}

TEST(PickObject, MeasuresTheShapeNearThePointer)
{
    CStationFixture f;
    SetFrame(f.m_frame, RectFrame(200, 150, {{40, 60, 20, 31}}), 200, 150);
    f.m_frame.PickObjectAt(35, 70); // 5 rows above the shape
    EXPECT_EQ(State(f.m_frame).m_rcFound, CPictRgn(40, 59, 60, 90, 620));
    EXPECT_EQ(State(f.m_frame).m_nFoundI, 49);
    EXPECT_EQ(State(f.m_frame).m_nFoundJ, 75);
    EXPECT_TRUE(State(f.m_frame).m_bShowResult);
    EXPECT_EQ(f.m_ui.m_status, "Object Size 31 x 20 (0.031 x 0.020).");

    f.m_frame.PickObjectAt(120, 150);
    EXPECT_FALSE(State(f.m_frame).m_bShowResult);
    EXPECT_EQ(f.m_ui.m_status, "No object found at 150,120");
    EXPECT_TRUE(f.m_ui.m_statusError);
}

TEST(FindFiducialCommand, TogglesTheResultAndShowsTheMatchLine)
{
    CStationFixture f;
    CircleMethod(f.m_frame);
    SetFrame(f.m_frame, RectFrame(200, 150, {{40, 60, 25, 25}}), 200, 150);
    EXPECT_TRUE(f.m_frame.GetCommandState(ID_FIND_FIDUCIAL).enabled);
    f.m_frame.OnCommand(ID_FIND_FIDUCIAL);
    EXPECT_TRUE(f.m_frame.GetCommandState(ID_FIND_FIDUCIAL).checked);
    EXPECT_EQ(f.m_ui.m_status.rfind("Match 0.2732. Object Size 25 x 25 (0.250 x 0.250) Location 72,98 (72,52). Time ", 0), 0u)
        << f.m_ui.m_status;
    f.m_frame.OnCommand(ID_FIND_FIDUCIAL);
    EXPECT_FALSE(f.m_frame.GetCommandState(ID_FIND_FIDUCIAL).checked);
    EXPECT_EQ(f.m_ui.m_status, "");

    // Nothing to find.
    SetFrame(f.m_frame, RectFrame(200, 150, {}), 200, 150);
    f.m_frame.OnCommand(ID_FIND_FIDUCIAL);
    EXPECT_EQ(f.m_ui.m_status, "Fiducial not found");
    EXPECT_TRUE(f.m_ui.m_statusError);

    Prefs(f.m_frame).m_nFindMethod = 1;
    EXPECT_FALSE(f.m_frame.GetCommandState(ID_FIND_FIDUCIAL).enabled);
}

// --- the template score ---

CEntityPict Drawn(const TestScene& scene)
{
    const std::vector<std::uint8_t> pixels = RenderTestScene(scene);
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, scene.nWidth, scene.nHeight, 100.0, 100.0, nullptr, pixels.data());
    return p;
}

// The template's pixels at (i0, j0) of the frame, each v as a * v + b.
void Paste(CEntityPict& frame, const CEntityPict& templ, int i0, int j0, double a = 1.0, double b = 0.0)
{
    for (int i = 0; i < templ.m_nHeight; ++i)
        for (int j = 0; j < templ.m_nWidth; ++j)
            frame.SetAt(i0 + i, j0 + j, std::uint8_t(std::clamp(a * templ.Row(i)[j] + b, 0.0, 255.0)));
}

struct SurroundRow
{
    const char* name;
    TestScene scene;
};
void PrintTo(const SurroundRow& row, std::ostream* os) { *os << row.name; }

class TemplateScore : public testing::TestWithParam<SurroundRow>
{
};

TEST_P(TemplateScore, ComparesTheTemplateWithThePatchUnderItAlone)
{
    TestScene t = Scene(40, 30, 200, 3.0);
    t.shapes.push_back(Shape(TestShape::Cross, 20.3, 14.6, 20, 5));
    const CEntityPict templ = Drawn(t);
    const TemplateSums sums = SumsOfTemplate(templ);
    CEntityPict frame = Drawn(GetParam().scene);

    Paste(frame, templ, 50, 70);
    EXPECT_NEAR(PatchScore(frame, 50, 70, templ, sums), 0.0, 1e-9) << "identical";
    Paste(frame, templ, 50, 70, 0.4, 20.0);
    EXPECT_LT(PatchScore(frame, 50, 70, templ, sums), 0.01) << "darker and at less contrast";
    Paste(frame, templ, 50, 70, -1.0, 255.0);
    EXPECT_GT(PatchScore(frame, 50, 70, templ, sums), 3.9) << "inverse";
    // The surroundings alone, and the mark one half-width off.
    EXPECT_GT(PatchScore(frame, 100, 130, templ, sums), 1.0);
    Paste(frame, templ, 50, 70);
    EXPECT_GT(PatchScore(frame, 50, 80, templ, sums), 1.0);

    // The fast sums against the plain form, the template partly outside the frame too.
    for (const auto& [i, j] : {std::pair{50, 70}, std::pair{-5, -7}, std::pair{140, 180}, std::pair{0, 185},
                               std::pair{-29, 60}, std::pair{10, -39}})
        EXPECT_NEAR(PatchScore(frame, i, j, templ, sums), PatchScoreByPixels(frame, i, j, templ), 1e-9)
            << i << "," << j;
    EXPECT_EQ(PatchScore(frame, 150, 20, templ, sums), 2.0) << "wholly outside";
}

INSTANTIATE_TEST_SUITE_P(Surroundings, TemplateScore,
                         testing::Values(SurroundRow{"Flat", Scene(200, 150, 200)},
                                         SurroundRow{"Dark", Scene(200, 150, 40, 5.0)},
                                         SurroundRow{"Glare",
                                                     [] {
                                                         TestScene s = Scene(200, 150, 120, 4.0);
                                                         s.dGlareX = 60;
                                                         s.dGlareY = 60;
                                                         s.dGlareRadius = 50;
                                                         s.nGlare = 120;
                                                         return s;
                                                     }()}),
                         [](const testing::TestParamInfo<SurroundRow>& row) { return row.param.name; });

// The scorer of a candidate's window against the plain score, bit for bit:
// random frames and templates of odd sizes (narrower than a vector, a vector
// and a pixel, wider than two), windows over the border and the bottom-right
// corner (where the padded reads would leave the buffer), and windows that
// overlap one another, scored one after another by the same scorer.
class WindowScorer : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (!PatchScorerUseAvx2(GetParam()))
            GTEST_SKIP() << "no AVX2 here";
    }
    void TearDown() override { PatchScorerUseAvx2(true); }
};

TEST_P(WindowScorer, GivesThePlainScoreBitForBit)
{
    std::mt19937 rng(2024);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    struct Size
    {
        int tw, th;
    };
    for (const Size t : {Size{1, 1}, Size{7, 3}, Size{16, 5}, Size{17, 17}, Size{33, 9}, Size{61, 61}, Size{5, 40}})
    {
        const int fw = t.tw + pick(3, 90), fh = t.th + pick(3, 70);
        CEntityPict frame, templ;
        frame.Initialize(CEntityPict::FlagGrey, fw, fh, 100, 100, nullptr, nullptr);
        templ.Initialize(CEntityPict::FlagGrey, t.tw, t.th, 100, 100, nullptr, nullptr);
        for (int k = 0; k < fw * fh; ++k)
            frame.m_pPixels[k] = std::uint8_t(pick(0, 255));
        for (int k = 0; k < t.tw * t.th; ++k)
            templ.m_pPixels[k] = std::uint8_t(pick(0, 255));
        // An exact print somewhere inside, so that one score is 0.
        const int pi = pick(0, fh - t.th), pj = pick(0, fw - t.tw);
        Paste(frame, templ, pi, pj);
        const TemplateSums sums = SumsOfTemplate(templ);
        CPatchScorer scorer(frame, templ, sums);
        const int e = 4;
        for (const auto& [ci, cj] : {std::pair{pi, pj}, std::pair{pi + 2, pj - 3}, std::pair{0, 0},
                                     std::pair{fh - t.th, fw - t.tw}, std::pair{fh - 1, fw - 1},
                                     std::pair{-t.th / 2, fw / 2}, std::pair{fh / 2, -t.tw + 1}})
        {
            scorer.Window(ci - e, ci + e, cj - e, cj + e);
            for (int i = ci - e - 1; i <= ci + e + 1; ++i) // one beyond the window on each side too
                for (int j = cj - e - 1; j <= cj + e + 1; ++j)
                    ASSERT_EQ(scorer.Score(i, j), PatchScore(frame, i, j, templ, sums))
                        << t.tw << "x" << t.th << " in " << fw << "x" << fh << " at " << i << "," << j;
        }
        scorer.Window(pi, pi, pj, pj);
        if (sums.spread > 0.0) // a single pixel is flat: it scores as no patch
        {
            EXPECT_NEAR(scorer.Score(pi, pj), 0.0, 1e-9) << t.tw << "x" << t.th;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DotProducts, WindowScorer, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Avx2" : "Sse2"; });

// The search reports the score of the patch under the template: an exact
// print of the mark in a frame lit otherwise scores 0.
TEST(TemplateScore, SearchScoresAnExactPrintZeroWhateverSurroundsIt)
{
    CStationFixture f;
    Prefs(f.m_frame).m_nFindMethod = 1;
    TestScene taught = Scene(320, 240, 200, 3.0);
    taught.shapes.push_back(Shape(TestShape::Cross, 150.4, 100.7, 30, 6));
    SetFrame(f.m_frame, taught);
    State(f.m_frame).m_fiducial.CreateFromPicture(State(f.m_frame).m_picFrame, 75, 115, 125, 185);
    ASSERT_TRUE(State(f.m_frame).m_fiducial.IsValid());

    CEntityPict frame = Drawn(Scene(320, 240, 110, 6.0));
    Paste(frame, State(f.m_frame).m_fiducial.m_picTemplate, 140, 60);
    State(f.m_frame).m_picFrame = frame;
    ASSERT_TRUE(f.m_frame.FindBestMatch(0, false, false));
    EXPECT_EQ(State(f.m_frame).m_nFoundI, 140);
    EXPECT_EQ(State(f.m_frame).m_nFoundJ, 60);
    EXPECT_LT(State(f.m_frame).m_dMatch, 1e-6);
}

// --- the search without a station ---

TEST(FiducialSearchAlone, FindsAndReportsThroughItsHost)
{
    struct CHost : CQuietSearchHost
    {
        void SearchStatus(const std::string& text, bool isError) override
        {
            texts.push_back(text + (isError ? " (error)" : ""));
        }
        void Pump(int ms) override { pumped += ms; }
        void PassDone(const SearchResult& r) override { passes.push_back(r.kind); }
        std::vector<std::string> texts;
        std::vector<int> passes;
        int pumped = 0;
    } host;
    TestScene scene = Scene(320, 240, 200, 3.0);
    scene.shapes.push_back(Shape(TestShape::Circle, 100.3, 80.6, 25));
    CEntityPict frame = Drawn(scene), digitized, eroded, undigitized;
    std::uint8_t threshold = 0;
    const CFiducial noTemplate;
    SearchSettings settings;
    settings.preferences.m_dResolutionX = settings.preferences.m_dResolutionY = 100.0; // 25-pixel circles
    CFiducialSearch search(SearchPictures{frame, digitized, eroded, undigitized, threshold}, noTemplate, settings, host);

    SearchResult result;
    EXPECT_EQ(search.Locate(0, result), 0);
    EXPECT_EQ(result.kind, 2);
    EXPECT_LE(std::abs(result.foundI - 80.6), 1.0);
    EXPECT_LE(std::abs(result.foundJ - 100.3), 1.0);
    EXPECT_LT(result.match, 0.1);
    EXPECT_EQ(host.pumped, 100);
    EXPECT_EQ(host.texts, (std::vector<std::string>{"Finding Fiducial...", "Done finding fiducial."}));
    EXPECT_EQ(host.passes, (std::vector<int>{2}));

    settings.preferences.m_nFindMethod = 1; // no template
    EXPECT_EQ(search.Locate(0, result), 2);
    EXPECT_EQ(host.texts.back(), "Invalid settings... (error)");
}

} // namespace
