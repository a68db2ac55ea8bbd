// One pass of the fiducial search on 1280 x 1024 frames with a dozen
// candidates, against the same pipeline written with OpenCV in the same run
// (cv::setNumThreads(1): Otsu threshold, cross erosion,
// connectedComponentsWithStats, matchTemplate on the candidate windows), and
// the compensated scan's worst case, where all 49 thresholds are tried.
//
// Pairs: <Method>_Ours / <Method>_OpenCV; the target is ours <= 0.5 x OpenCV.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CMainFrame.h"
#include "TestScene.h"

namespace
{
constexpr int kWidth = 1280, kHeight = 1024;

TestShape Mark(TestShape::Kind kind, double x, double y, double a, double b = 0.0)
{
    TestShape s;
    s.kind = kind;
    s.x = x;
    s.y = y;
    s.a = a;
    s.b = b;
    s.grey = 30;
    return s;
}

// A dozen marks on a 4 x 3 grid over a noisy background with a gradient.
std::vector<std::uint8_t> Frame(TestShape::Kind kind, double a, double b)
{
    TestScene s;
    s.nWidth = kWidth;
    s.nHeight = kHeight;
    s.nBackground = 195;
    s.dGradientX = 30.0;
    s.dNoise = 6.0;
    for (int k = 0; k < 12; ++k)
        s.shapes.push_back(Mark(kind, 160.3 + 320 * (k % 4) + 0.1 * k, 170.6 + 340 * (k / 4) + 0.07 * k, a, b));
    return RenderTestScene(s);
}

struct CStation
{
    CStation()
    {
        frame.m_dResolutionX = frame.m_dResolutionY = 100.0;
        frame.m_dDiameter = 0.25;
    }
    void Set(const std::vector<std::uint8_t>& px)
    {
        frame.m_picFrame.Initialize(CEntityPict::FlagGrey, kWidth, kHeight, 100, 100, nullptr, px.data());
    }
    CMainFrame frame;
};

// Candidates of the last pass's digitizing, for the report.
int Candidates(CMainFrame& frame, int w, int h)
{
    frame.ErodeFrame(int(w * 0.7), int(h * 0.7));
    std::vector<CPictRgn> list;
    frame.CandidateFilter(list, w, h, 0);
    return int(list.size());
}

const std::vector<std::uint8_t>& Circles()
{
    static const std::vector<std::uint8_t> px = Frame(TestShape::Circle, 25, 0);
    return px;
}
const std::vector<std::uint8_t>& Crosses()
{
    static const std::vector<std::uint8_t> px = Frame(TestShape::Cross, 40, 8);
    return px;
}

// --- circle method ---

void Circle_Ours(benchmark::State& state)
{
    CStation s;
    s.Set(Circles());
    s.frame.m_nFindMethod = 0;
    for (auto _ : state)
    {
        if (!s.frame.FindBestMatch(0, false, true))
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(s.frame.m_dMatch);
    }
    state.counters["candidates"] = double(Candidates(s.frame, 25, 25));
}

// The same steps: Otsu threshold (dark objects to 255 here), a 17 x 17 cross
// erosion, labelled shapes with their bounds and areas, the size filter and
// the area score.
void Circle_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat grey(kHeight, kWidth, CV_8UC1, const_cast<std::uint8_t*>(Circles().data()));
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(17, 17));
    cv::Mat mask, eroded, labels, stats, centroids;
    const double W = 25, A = W * W * M_PI / 4;
    std::int64_t candidates = 0;
    for (auto _ : state)
    {
        cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        cv::erode(mask, eroded, cross);
        const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
        double best = 1e20;
        for (int k = 1; k < n; ++k)
        {
            const int* st = stats.ptr<int>(k);
            const int w = st[cv::CC_STAT_WIDTH], h = st[cv::CC_STAT_HEIGHT];
            if (std::abs(W - w) > 0.2 * W || std::abs(W - h) > 0.2 * W)
                continue;
            // A shape counts only where the erosion left a seed.
            const cv::Rect box(st[cv::CC_STAT_LEFT], st[cv::CC_STAT_TOP], w, h);
            if (cv::countNonZero(eroded(box)) == 0)
                continue;
            best = std::min(best, std::abs(A - st[cv::CC_STAT_AREA]) / A);
            ++candidates;
        }
        benchmark::DoNotOptimize(best);
    }
    state.counters["candidates"] = double(candidates / std::max<std::int64_t>(1, state.iterations()));
}

// --- template method ---

struct CTemplateStation : CStation
{
    explicit CTemplateStation(int background = 195)
    {
        frame.m_nFindMethod = 1;
        TestScene s;
        s.nWidth = 200;
        s.nHeight = 200;
        s.nBackground = background;
        s.dNoise = 3.0;
        s.shapes.push_back(Mark(TestShape::Cross, 100.2, 100.7, 40, 8));
        const std::vector<std::uint8_t> px = RenderTestScene(s);
        CEntityPict taught;
        taught.Initialize(CEntityPict::FlagGrey, 200, 200, 100, 100, nullptr, px.data());
        frame.m_fiducial.CreateFromPicture(taught, 71, 70, 131, 130);
        frame.m_fiducial.m_nEdgeFuzz = 4;
    }
};

void Template_Ours(benchmark::State& state)
{
    CTemplateStation s;
    s.Set(Crosses());
    const std::size_t size = Crosses().size();
    for (auto _ : state)
    {
        // The pass normalizes the frame in place: start from the camera's frame each time.
        std::memcpy(s.frame.m_picFrame.m_pPixels, Crosses().data(), size);
        if (!s.frame.FindBestMatch(0, false, true))
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(s.frame.m_dMatch);
    }
    state.counters["candidates"] = double(Candidates(s.frame, s.frame.m_fiducial.ObjectWidth(),
                                                     s.frame.m_fiducial.ObjectHeight()));
}

void Template_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    CTemplateStation s; // the same template
    const CFiducial& fid = s.frame.m_fiducial;
    const cv::Mat templ(fid.m_picTemplate.m_nHeight, fid.m_picTemplate.m_nWidth, CV_8UC1,
                        fid.m_picTemplate.m_pPixels);
    const cv::Mat grey(kHeight, kWidth, CV_8UC1, const_cast<std::uint8_t*>(Crosses().data()));
    const int W = fid.ObjectWidth(), H = fid.ObjectHeight(), e = fid.m_nEdgeFuzz;
    const int r0 = fid.m_rcObject.m_nFirstI, c0 = fid.m_rcObject.m_nFirstJ;
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(int(W * 0.7) | 1, int(H * 0.7) | 1));
    cv::Mat mask, eroded, labels, stats, centroids, result;
    std::int64_t candidates = 0;
    for (auto _ : state)
    {
        cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        cv::erode(mask, eroded, cross);
        const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
        double best = 1e20;
        for (int k = 1; k < n; ++k)
        {
            const int* st = stats.ptr<int>(k);
            const int w = st[cv::CC_STAT_WIDTH], h = st[cv::CC_STAT_HEIGHT];
            if (std::abs(W - w) > 0.2 * W || std::abs(H - h) > 0.2 * H)
                continue;
            const cv::Rect box(st[cv::CC_STAT_LEFT], st[cv::CC_STAT_TOP], w, h);
            if (cv::countNonZero(eroded(box)) == 0)
                continue;
            // The (2e + 1)^2 placements around the aligned one.
            const cv::Rect window(st[cv::CC_STAT_LEFT] - c0 - e, st[cv::CC_STAT_TOP] - r0 - e, templ.cols + 2 * e,
                                  templ.rows + 2 * e);
            if ((window & cv::Rect(0, 0, kWidth, kHeight)) != window)
                continue;
            cv::matchTemplate(grey(window), templ, result, cv::TM_CCOEFF_NORMED);
            double minV, maxV;
            cv::minMaxLoc(result, &minV, &maxV);
            best = std::min(best, 1.0 - maxV);
            ++candidates;
        }
        benchmark::DoNotOptimize(best);
    }
    state.counters["candidates"] = double(candidates / std::max<std::int64_t>(1, state.iterations()));
}

// --- the compensated scan's worst case ---

// A ramp from black to white: every threshold leaves a shape across the
// frame and light pixels beside it, so no pass finds anything and the scan
// never stops early.
std::vector<std::uint8_t> Ramp()
{
    std::vector<std::uint8_t> px(std::size_t(kWidth) * kHeight);
    for (int i = 0; i < kHeight; ++i)
        for (int j = 0; j < kWidth; ++j)
            px[std::size_t(i) * kWidth + j] = std::uint8_t(j * 256 / kWidth);
    return px;
}

void WorstScan(benchmark::State& state, int method)
{
    CStation s;
    s.frame.m_nFindMethod = method;
    if (method == 1)
    {
        // Taught on a nearly white background: the normalization keeps the
        // ramp's light end, so no threshold runs out of light pixels.
        CTemplateStation t(250);
        s.frame.m_fiducial = t.frame.m_fiducial;
    }
    s.Set(Ramp());
    s.frame.m_picUndigitized = s.frame.m_picFrame;
    s.frame.m_bManualThreshold = true;
    for (auto _ : state)
    {
        const int t = s.frame.AdvThresholdScan(false);
        if (t != 0)
            state.SkipWithError("the ramp should have no fiducial");
        benchmark::DoNotOptimize(t);
    }
    // 245: the scan went through all 49 thresholds.
    state.counters["last_threshold"] = s.frame.m_nThresholdVal;
}
void WorstScan_Circle(benchmark::State& state) { WorstScan(state, 0); }
void WorstScan_Template(benchmark::State& state) { WorstScan(state, 1); }

} // namespace

BENCHMARK(Circle_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Circle_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(Template_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Template_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(WorstScan_Circle)->Unit(benchmark::kMillisecond);
BENCHMARK(WorstScan_Template)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
