// The template pass's fast paths against their plain forms: the fused
// copy, scaling and digitizing, the thresholds taken from one histogram, and
// the scorer's column-at-once dot products.
#include "SearchTestSupport.h"

#include "CFiducial.h"
#include "CFiducialSearch.h"
#include "SearchKernels.h"

#include <random>

using namespace searchtest;

namespace {

CEntityPict Picture(int w, int h, const std::vector<std::uint8_t>& px)
{
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, w, h, 100, 100, nullptr, px.data());
    return p;
}

// The SSE2 and the AVX2 forms of the kernels.
class PassKernels : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (!PatchScorerUseAvx2(GetParam()))
            GTEST_SKIP() << "no AVX2 here";
    }
    void TearDown() override { PatchScorerUseAvx2(true); }
};

// Row lengths about the vector widths and the 64-pixel bit words, scales
// that the fixed-point form takes and those it leaves to the table (0, 1,
// above 255), thresholds at both ends; the bits as the picture library's
// digitizing lays them out.
TEST_P(PassKernels, FusedScalingGivesTheCopyTheTableAndThePlainThreshold)
{
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(1200);
    for (std::uint8_t& v : data)
        v = std::uint8_t(rng());
    std::vector<double> scales = {0.0, 1.0, 255.0, 300.0, 0.5, 2.0};
    for (int objectMean = 0; objectMean < 256; objectMean += 17)
        for (int b = 1; b < 256; b += 23)
            scales.push_back((double(objectMean) - b) / b + 1.0);
    for (const auto& [w, h] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{15, 1}, std::pair{17, 1},
                               std::pair{33, 1}, std::pair{64, 1}, std::pair{65, 3}, std::pair{127, 2},
                               std::pair{200, 5}, std::pair{1199, 1}})
        for (const double x : scales)
            for (const int t : {0, 1, 77, 128, 255})
            {
                const std::size_t n = std::size_t(w) * h;
                const CEntityPict came = Picture(w, h, std::vector<std::uint8_t>(data.begin(), data.begin() + std::ptrdiff_t(n)));
                std::vector<std::uint8_t> ref(data.begin(), data.begin() + std::ptrdiff_t(n));
                ScalePixelValuesByTable(ref.data(), n, x);
                CEntityPict refDigitized;
                std::vector<std::uint64_t> refBits;
                const std::int64_t refCount =
                    refDigitized.CopyThresholded(Picture(w, h, ref), std::uint8_t(t), refBits);
                for (const int form : {0, 1, 2, 3}) // copy and digitized, each there or not
                {
                    std::vector<std::uint8_t> px(data.begin(), data.begin() + std::ptrdiff_t(n));
                    std::vector<std::uint8_t> original(n, 1), digitized(n, 1);
                    std::vector<std::uint64_t> bits(refBits.size(), 1);
                    const std::int64_t count =
                        ScaleAndDigitize(px.data(), w, h, x, (form & 1) ? original.data() : nullptr,
                                         (form & 2) ? digitized.data() : nullptr, std::uint8_t(t), bits.data());
                    ASSERT_EQ(px, ref) << w << "x" << h << " x" << x << " t" << t << " form " << form;
                    if (form & 1)
                    {
                        ASSERT_TRUE(std::equal(original.begin(), original.end(), data.begin()))
                            << w << "x" << h << " x" << x << " t" << t;
                    }
                    if (form & 2)
                    {
                        ASSERT_EQ(count, refCount) << w << "x" << h << " x" << x << " t" << t;
                        ASSERT_EQ(bits, refBits) << w << "x" << h << " x" << x << " t" << t;
                        ASSERT_TRUE(n == 0 || std::equal(digitized.begin(), digitized.end(), refDigitized.m_pPixels))
                            << w << "x" << h << " x" << x << " t" << t;
                    }
                }
            }
}

// The histogram's mean and threshold are the picture's, on pictures of few
// and of all grey levels, large enough for the histogram's wide path.
TEST(OneHistogram, GivesThePicturesMeanAndThreshold)
{
    std::mt19937 rng(11);
    for (const int levels : {1, 2, 3, 256})
        for (const auto& [w, h] : {std::pair{37, 5}, std::pair{640, 480}})
        {
            std::vector<std::uint8_t> px(std::size_t(w) * h);
            for (std::uint8_t& v : px)
                v = std::uint8_t(levels == 256 ? rng() : 40 + 90 * (rng() % levels));
            const CEntityPict p = Picture(w, h, px);
            std::uint64_t hist[256];
            GetPictHistogram(p, hist);
            EXPECT_EQ(OptimalThresholdOfHistogram(hist), p.GetOptimalThresholdValue()) << levels << " " << w;
            for (const int t : {0, 1, 40, 41, 130, 255})
                EXPECT_EQ(MeanAboveThreshold(hist, std::uint8_t(t)), MeanAboveThreshold(p, std::uint8_t(t)))
                    << levels << " " << w << " t" << t;
        }
    // Only dark pixels at threshold 0: the mean is 0; none above: 128.
    const CEntityPict zeros = Picture(20, 3, std::vector<std::uint8_t>(60, 0));
    std::uint64_t hist[256];
    GetPictHistogram(zeros, hist);
    EXPECT_EQ(MeanAboveThreshold(hist, 0), MeanAboveThreshold(zeros, 0));
    EXPECT_EQ(MeanAboveThreshold(hist, 9), 128);
    GetPictHistogram(CEntityPict(), hist);
    EXPECT_EQ(OptimalThresholdOfHistogram(hist), 0);
}

// A template pass leaves the frame, the digitized picture and its threshold
// as the plain steps make them: the threshold of the frame, the mean above
// it, the table scaling, and the threshold of the scaled frame.
TEST(TemplatePass, NormalizesAndDigitizesAsThePlainSteps)
{
    TestScene taught = Scene(200, 200, 190, 3.0);
    taught.shapes.push_back(Shape(TestShape::Cross, 100.2, 100.7, 40, 8));
    CEntityPict taughtPict = Picture(200, 200, RenderTestScene(taught));
    CFiducial fiducial;
    fiducial.CreateFromPicture(taughtPict, 71, 70, 131, 130);
    ASSERT_TRUE(fiducial.IsValid());

    std::mt19937 rng(5);
    std::vector<std::vector<std::uint8_t>> frames;
    for (const int background : {60, 120, 200, 250})
    {
        TestScene s = Scene(320, 240, background, 8.0);
        s.dGradientX = 40.0;
        s.shapes.push_back(Shape(TestShape::Cross, 160.3, 120.6, 40, 8, background / 4));
        frames.push_back(RenderTestScene(s));
    }
    frames.emplace_back(std::size_t(320) * 240);
    for (std::uint8_t& v : frames.back())
        v = std::uint8_t(rng());
    frames.emplace_back(std::size_t(320) * 240, 0); // nothing bright: no scale
    frames.back()[5] = 1;

    struct Threshold
    {
        bool manual;
        int value;
    };
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (const Threshold th : {Threshold{false, 0}, Threshold{true, 50}, Threshold{true, 0}, Threshold{true, 300},
                                 Threshold{true, 255}})
            for (const bool inCamera : {false, true})
            {
                const CEntityPict came = Picture(320, 240, frames[f]);
                const std::uint8_t t1 = th.manual ? std::uint8_t(th.value) : came.GetOptimalThresholdValue();
                const std::uint8_t b = MeanAboveThreshold(came, t1);
                CEntityPict normalized = came;
                if (b > 0)
                    ScalePixelValuesByTable(normalized.m_pPixels, normalized.m_pPixels ? 320 * 240 : 0,
                                            (double(fiducial.m_nObjectMean) - b) / b + 1.0);
                const std::uint8_t t2 = th.manual ? std::uint8_t(th.value) : normalized.GetOptimalThresholdValue();
                CEntityPict digitized;
                digitized.CopyThresholded(normalized, t2);

                CEntityPict frame = came, outDigitized, eroded, undigitized;
                std::uint8_t outThreshold = 3;
                SearchSettings settings;
                settings.preferences.m_nFindMethod = 1;
                settings.preferences.m_bManualThreshold = th.manual;
                settings.preferences.m_nThresholdVal = th.value;
                settings.inCamera = inCamera;
                CQuietSearchHost host;
                CFiducialSearch search(SearchPictures{frame, outDigitized, eroded, undigitized, outThreshold}, fiducial,
                                       settings, host);
                SearchResult result;
                search.FindBestMatch(0, false, true, result);
                const auto same = [](const CEntityPict& a, const CEntityPict& c) {
                    return a.m_nWidth == c.m_nWidth && a.m_nHeight == c.m_nHeight &&
                           std::equal(a.m_pPixels, a.m_pPixels + 320 * 240, c.m_pPixels);
                };
                EXPECT_TRUE(same(frame, normalized)) << "frame " << f << " manual " << th.manual << " " << th.value;
                if (inCamera)
                {
                    EXPECT_TRUE(outDigitized.IsEmpty());
                    EXPECT_EQ(outThreshold, 3);
                    continue;
                }
                // Where the frame's own threshold only cuts its noise and
                // finds no mark, the pass digitizes the frame as it came,
                // smoothed, at that picture's own threshold, when that
                // finds the mark.
                bool faint = false;
                for (int step = 0, size; !faint && !th.manual && result.kind == 2 &&
                                         (size = FaintSmoothing(std::min(fiducial.ObjectWidth(), fiducial.ObjectHeight()), step)) > 0;
                     ++step)
                {
                    CEntityPict smoothed, faintDigitized;
                    ASSERT_TRUE(BoxMean(came, smoothed, size));
                    const std::uint8_t t3 = smoothed.GetOptimalThresholdValue();
                    faintDigitized.CopyThresholded(smoothed, t3);
                    faint = outThreshold == t3 && same(outDigitized, faintDigitized);
                }
                if (faint)
                    continue;
                EXPECT_EQ(outThreshold, t2) << "frame " << f << " manual " << th.manual << " " << th.value;
                EXPECT_TRUE(same(outDigitized, digitized)) << "frame " << f << " manual " << th.manual << " " << th.value;
            }
}

// A ring the whole pass's erosion removes is found by the partial
// retry, which scores the frame as it came: an exact print scores 0 there
// (the normalized frame, truncated, would not), and the frame ends
// normalized twice, once by each pass, digitized as the plain steps make it.
TEST(TemplatePass, PartialRetryScoresTheFrameAsItCame)
{
    TestScene taught = Scene(200, 200, 200, 2.0);
    taught.shapes.push_back(Shape(TestShape::Ring, 100.2, 100.7, 40, 28));
    CEntityPict taughtPict = Picture(200, 200, RenderTestScene(taught));
    CFiducial fiducial;
    fiducial.CreateFromPicture(taughtPict, 75, 75, 125, 125);
    ASSERT_TRUE(fiducial.IsValid());
    const CEntityPict& tpl = fiducial.m_picTemplate;
    TestScene scene = Scene(320, 240, 150, 4.0);
    CEntityPict came = Picture(320, 240, RenderTestScene(scene));
    for (int i = 0; i < tpl.m_nHeight; ++i)
        for (int j = 0; j < tpl.m_nWidth; ++j)
            came.SetAt(90 + i, 130 + j, tpl.Row(i)[j]);

    CEntityPict normalized = came;
    std::uint8_t t2 = 0;
    for (int pass = 0; pass < 2; ++pass)
    {
        const std::uint8_t b = MeanAboveThreshold(normalized, normalized.GetOptimalThresholdValue());
        ScalePixelValuesByTable(normalized.m_pPixels, 320 * 240, (double(fiducial.m_nObjectMean) - b) / b + 1.0);
        t2 = normalized.GetOptimalThresholdValue();
    }
    CEntityPict digitized;
    digitized.CopyThresholded(normalized, t2);

    struct CHost : CQuietSearchHost
    {
        void SearchStatus(const std::string& text, bool) override { partial = partial || text.find("Partial") != std::string::npos; }
        bool partial = false;
    } host;
    CEntityPict frame = came, outDigitized, eroded, undigitized;
    std::uint8_t outThreshold = 0;
    SearchSettings settings;
    settings.preferences.m_nFindMethod = 1;
    CFiducialSearch search(SearchPictures{frame, outDigitized, eroded, undigitized, outThreshold}, fiducial, settings,
                           host);
    SearchResult result;
    ASSERT_TRUE(search.FindBestMatch(0, false, false, result));
    EXPECT_TRUE(host.partial);
    EXPECT_EQ(result.foundI, 90);
    EXPECT_EQ(result.foundJ, 130);
    EXPECT_LT(std::fmod(result.match, 100.0), 1e-6); // a blob carries 100
    EXPECT_TRUE(std::equal(frame.m_pPixels, frame.m_pPixels + 320 * 240, normalized.m_pPixels));
    EXPECT_EQ(outThreshold, t2);
    EXPECT_TRUE(std::equal(outDigitized.m_pPixels, outDigitized.m_pPixels + 320 * 240, digitized.m_pPixels));
}

// The scorer's dot products of whole window columns: windows from one to 20
// rows (every run length of placements), cut by the frame's bottom-right
// corner where the padded reads would leave the buffer, and a template too
// tall for the 32-bit lanes, each placement against the plain score.
TEST_P(PassKernels, WindowColumnsGiveThePlainScore)
{
    std::mt19937 rng(99);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    struct Case
    {
        int tw, th, fw, fh;
    };
    for (const Case c : {Case{61, 61, 90, 100}, Case{13, 7, 40, 31}, Case{16, 16, 16, 40}, Case{300, 900, 305, 904}})
    {
        CEntityPict frame, templ;
        frame.Initialize(CEntityPict::FlagGrey, c.fw, c.fh, 100, 100, nullptr, nullptr);
        templ.Initialize(CEntityPict::FlagGrey, c.tw, c.th, 100, 100, nullptr, nullptr);
        for (int k = 0; k < c.fw * c.fh; ++k)
            frame.m_pPixels[k] = std::uint8_t(pick(0, 255));
        for (int k = 0; k < c.tw * c.th; ++k)
            templ.m_pPixels[k] = std::uint8_t(pick(0, 255));
        const TemplateSums sums = SumsOfTemplate(templ);
        CPatchScorer scorer(frame, templ, sums);
        const int lastI = c.fh - c.th, lastJ = c.fw - c.tw;
        const int most = c.th > 100 ? 3 : 20;
        for (int rows = 1; rows <= most; ++rows)
        {
            // Ending at the last placement that fits, and somewhere above it.
            for (const int top : {lastI - rows + 1, pick(-3, std::max(0, lastI - rows))})
            {
                const int left = std::max(0, lastJ - 2);
                scorer.Window(top, top + rows - 1, left, lastJ + 1);
                for (int i = top; i < top + rows; ++i)
                    for (int j = left; j <= lastJ + 1; ++j)
                    {
                        const double score = scorer.Score(i, j);
                        ASSERT_EQ(score, PatchScore(frame, i, j, templ, sums))
                            << c.tw << "x" << c.th << " rows " << rows << " at " << i << "," << j;
                        if (c.th < 100)
                        {
                            ASSERT_NEAR(score, PatchScoreByPixels(frame, i, j, templ), 1e-9);
                        }
                    }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PassKernels, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Avx2" : "Sse2"; });

} // namespace
