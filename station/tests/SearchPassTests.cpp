// One search pass as it runs (digitizing, erosion and the candidate filter on
// the object bits of one read of the frame) against the steps one by one and
// the seed-and-fill filter, and the compensated scan's reuse of its frame
// copy, on noisy drawn frames.
#include "SearchTestSupport.h"

#include "CFiducialSearch.h"
#include "SearchKernels.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

using namespace searchtest;

namespace {

CEntityPict Drawn(const TestScene& scene)
{
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, scene.nWidth, scene.nHeight, 100.0, 100.0, nullptr, nullptr);
    const std::vector<std::uint8_t> px = RenderTestScene(scene);
    std::memcpy(p.m_pPixels, px.data(), px.size());
    return p;
}

bool SamePixels(const CEntityPict& a, const CEntityPict& b)
{
    return a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight &&
           (a.IsEmpty() || std::memcmp(a.m_pPixels, b.m_pPixels, std::size_t(a.m_nWidth) * a.m_nHeight) == 0);
}

// A noisy frame with a gradient: at thresholds near the background its dark
// speckle joins into shapes across the frame. Circles of 25 and 24 pixels, a
// bar, and a blob at the border.
TestScene Noisy(int width, int height)
{
    TestScene s = Scene(width, height, 180, 7.0);
    s.dGradientX = 30.0;
    s.shapes.push_back(Shape(TestShape::Circle, 60.3, 50.6, 25));
    s.shapes.push_back(Shape(TestShape::Circle, 150.5, 90.2, 24, 0.0, 90));
    s.shapes.push_back(Shape(TestShape::Rect, 200.0, 40.0, 50, 8, 60));
    s.shapes.push_back(Shape(TestShape::Circle, 3.0, 120.0, 30, 0.0, 120));
    return s;
}

struct CSearchPictures
{
    CEntityPict frame, digitized, eroded, undigitized;
    std::uint8_t threshold = 0;
    SearchPictures Pictures() { return SearchPictures{frame, digitized, eroded, undigitized, threshold}; }
};

int TruncInt(double v)
{
    return int(v);
}


// The faint mark's smoothing: every pixel the rounded mean of its box, the
// border repeated outwards, on pictures narrower and lower than the box too;
// the even light takes that mean out around 128.
TEST(SearchPass, BoxMeanIsThePlainMeanOfTheBox)
{
    std::uint32_t seed = 3;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& [w, h, size] : {std::tuple{17, 9, 5}, std::tuple{3, 2, 5}, std::tuple{1, 1, 3}, std::tuple{40, 30, 13},
                                    std::tuple{8, 8, 1}})
    {
        CEntityPict in;
        in.Initialize(CEntityPict::FlagGrey, w, h, 100, 100, nullptr, nullptr);
        for (int k = 0; k < w * h; ++k)
            in.m_pPixels[k] = std::uint8_t(next() >> 24);
        CEntityPict out, light, even = in;
        ASSERT_TRUE(BoxMean(in, out, size));
        ASSERT_TRUE(EvenLight(even, size, light));
        const int r = size / 2;
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j)
            {
                int sum = 0;
                for (int di = -r; di <= r; ++di)
                    for (int dj = -r; dj <= r; ++dj)
                        sum += in.GetAt(std::clamp(i + di, 0, h - 1), std::clamp(j + dj, 0, w - 1));
                const int mean = (sum + size * size / 2) / (size * size);
                ASSERT_EQ(out.GetAt(i, j), mean) << w << "x" << h << " box " << size << " at " << i << "," << j;
                ASSERT_EQ(even.GetAt(i, j), std::clamp(in.GetAt(i, j) - mean + 128, 0, 255));
            }
    }
}

} // namespace

// Every threshold of a scan, whole and partial, with and without flags bit 0:
// the pass leaves the digitized and eroded pictures the three steps leave,
// and finds the candidate the seed-and-fill filter lists best.
TEST(SearchPass, LeavesWhatTheStepsLeave)
{
    const CEntityPict frame = Drawn(Noisy(257, 131));
    const CFiducial noTemplate;
    CQuietSearchHost host;
    for (const int flags : {0, 1})
        for (const bool partial : {false, true})
            for (int t = 5; t <= 250; t += 5)
            {
                SCOPED_TRACE(testing::Message() << "t " << t << " partial " << partial << " flags " << flags);
                SearchSettings settings;
                settings.preferences.m_dResolutionX = settings.preferences.m_dResolutionY =
                    100.0; // 25-pixel circles
                settings.preferences.m_bManualThreshold = true;
                settings.preferences.m_nThresholdVal = t;
                CSearchPictures pass, steps;
                pass.frame = steps.frame = frame;
                CFiducialSearch one(pass.Pictures(), noTemplate, settings, host);
                CFiducialSearch apart(steps.Pictures(), noTemplate, settings, host);
                SearchResult result;
                const bool found = one.FindBestMatch(flags, partial, true, result);

                const int W = 25, a = TruncInt(W * (partial ? 0.1 : 0.7));
                ASSERT_TRUE(apart.Digitize());
                apart.Erode(a, a);
                CEntityPict eroded = steps.eroded;
                std::vector<CPictRgn> list, byFill;
                const int kind = apart.CandidateFilter(list, W, W, flags);
                const int kindFill = FilterCandidatesByFill(steps.digitized, eroded, byFill, W, W, flags);
                ASSERT_EQ(kind, kindFill);
                ASSERT_EQ(list, byFill);
                ASSERT_TRUE(SamePixels(pass.digitized, steps.digitized));
                ASSERT_TRUE(SamePixels(pass.eroded, steps.eroded));
                ASSERT_TRUE(SamePixels(pass.eroded, eroded));
                EXPECT_EQ(pass.threshold, steps.threshold);
                EXPECT_EQ(result.kind, kind);
                EXPECT_EQ(found, kind != 0);
                if (kind == 0)
                    continue;
                // The circle measure of the listed shapes, first of the best.
                const double A = W * W * 3.141592653589793 * 0.25;
                const CPictRgn* best = nullptr;
                for (const CPictRgn& r : list)
                    if (!best || std::abs(A - r.m_nCount) / A < std::abs(A - best->m_nCount) / A)
                        best = &r;
                EXPECT_EQ(result.rcFound, *best);
            }
}

// The filter on bits against seed-and-fill on random pictures: speckle of
// every density, blobs, shapes at the border, and expected sizes small
// enough that most shapes are given up on early.
TEST(SearchPass, FilterOnBitsGivesWhatSeedAndFillGives)
{
    std::uint32_t seed = 4242;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 120; ++round)
    {
        CEntityPict digitized, eroded;
        searchtest::RandomSpeckle(next, {1, 200, 1, 90, 80, 40, 70}, digitized, eroded);
        const int w = digitized.m_nWidth, h = digitized.m_nHeight;
        // The bits as the digitizing hands them on: objects are the 0 pixels.
        std::vector<std::uint64_t> objects, seeds;
        CEntityPict scratch;
        ASSERT_GE(scratch.CopyThresholded(digitized, 1, objects), 0);
        ASSERT_GE(scratch.CopyThresholded(eroded, 1, seeds), 0);
        const int W = 1 + int(next() % 40), H = 1 + int(next() % 40), flags = int(next() % 2);
        std::vector<CPictRgn> bits, fill;
        const int kindBits = FilterCandidatesOfBits(objects, seeds, w, h, bits, W, H, flags);
        const int kindFill = FilterCandidatesByFill(digitized, eroded, fill, W, H, flags);
        ASSERT_EQ(kindBits, kindFill) << "round " << round;
        ASSERT_EQ(bits, fill) << "round " << round;
        // What the fill marks covers every seed.
        ASSERT_EQ(eroded.GetPixelValCount(0), 0) << "round " << round;
    }
}

// The scan copies the undigitized frame once for the circle method and
// counts what is left while digitizing; it finds what it found copying
// before every pass, and leaves the frame as the undigitized copy, whatever
// the frame held when it began and whichever method ran.
TEST(SearchPass, ScanStartsFromTheUndigitizedFrame)
{
    TestScene s = Scene(300, 200, 200, 2.0);
    s.shadows.push_back({0, 80, 300, 200, 120});
    s.shapes.push_back(Shape(TestShape::Circle, 150.4, 140.7, 25));
    const CEntityPict scene = Drawn(s);
    const CFiducial noTemplate;
    CQuietSearchHost host;
    int chosen = -1;
    SearchResult first;
    for (const bool stale : {false, true})
    {
        SearchSettings settings;
        settings.preferences.m_dResolutionX = settings.preferences.m_dResolutionY = 100.0;
        settings.preferences.m_bManualThreshold = true;
        CSearchPictures p;
        p.undigitized = scene;
        p.frame = scene;
        if (stale)
            std::memset(p.frame.m_pPixels, 7, std::size_t(300) * 200);
        CFiducialSearch search(p.Pictures(), noTemplate, settings, host);
        SearchResult result;
        const int t = search.AdvThresholdScan(false, result);
        EXPECT_TRUE(SamePixels(p.frame, scene));
        if (!stale)
        {
            chosen = t;
            first = result;
            EXPECT_GT(t, 0);
            continue;
        }
        EXPECT_EQ(t, chosen);
        EXPECT_EQ(result.rcFound, first.rcFound);
        EXPECT_EQ(result.match, first.match);
    }

    // The template method normalizes the frame in place: each pass starts
    // again from the copy, and the frame ends as the copy.
    CFiducial fiducial;
    {
        TestScene t = Scene(200, 200, 200, 2.0);
        t.shapes.push_back(Shape(TestShape::Cross, 100.2, 100.7, 40, 8));
        CEntityPict taught = Drawn(t);
        fiducial.CreateFromPicture(taught, 71, 70, 131, 130);
        fiducial.m_nEdgeFuzz = 2;
    }
    ASSERT_TRUE(fiducial.IsValid());
    TestScene c = Scene(300, 200, 190, 2.0);
    c.shapes.push_back(Shape(TestShape::Cross, 120.3, 90.6, 40, 8));
    const CEntityPict crosses = Drawn(c);
    SearchSettings settings;
    settings.preferences.m_dResolutionX = settings.preferences.m_dResolutionY = 100.0;
    settings.preferences.m_nFindMethod = 1;
    settings.preferences.m_bManualThreshold = true;
    CSearchPictures p;
    p.undigitized = crosses;
    p.frame = crosses;
    CFiducialSearch search(p.Pictures(), fiducial, settings, host);
    SearchResult result;
    search.AdvThresholdScan(false, result);
    EXPECT_TRUE(SamePixels(p.frame, crosses));
    EXPECT_TRUE(SamePixels(p.undigitized, crosses));
}
