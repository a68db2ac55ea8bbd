// One pass of the fiducial search against the same pipeline written with
// OpenCV in the same run (cv::setNumThreads(1): Otsu threshold, cross
// erosion, connectedComponentsWithStats, matchTemplate on the candidate
// windows), and the compensated scan on the frames where it does the most.
//
// OpenCV's connected components are timed with both of its labelling
// settings: CCL_DEFAULT (on Debian's OpenCV 4.6 a slower one for 8-connected
// bytes) and CCL_BBDT. At the end of the run every <Name>_Ours is divided by
// the faster of its <Name>_OpenCV_* twins with the same arguments (by their
// medians when the run has repetitions), printed as "ratio" lines.
//
//   Circle_*           12 circles 25 pixels across, 1280 x 1024
//   Threshold_*        the circle frame's threshold alone (histogram and
//                      split; OpenCV: Otsu, which also digitizes)
//   Template_*/w/h/n   n crosses (1, 12, 100) on frames of w x h; ours times the
//                      pass alone, the fresh copy of the camera's frame that
//                      each iteration starts from is its counter copy_ms
//   Scoring_*          the template's scoring alone: the 12 windows of 9 x 9
//                      placements at 1280 x 1024, ours against matchTemplate
//                      (TM_CCOEFF_NORMED, the same measure) on the same windows
//   Scan_*/scene       AdvThresholdScan over all the thresholds it tries:
//                      0 a ramp (every pass labels one shape across the frame),
//                      1 the main job's noisy frame (one circle 80 across),
//                      2 a dozen circles, 3 the noisy background alone.
//                      Counter "passes": thresholds tried.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CMainFrame.h"
#include "SearchKernels.h"
#include "TestScene.h"

namespace
{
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

TestScene Background(int w, int h)
{
    TestScene s;
    s.nWidth = w;
    s.nHeight = h;
    s.nBackground = 195;
    s.dGradientX = 30.0;
    s.dNoise = 6.0;
    return s;
}

// n marks on an even grid over a noisy background with a gradient, kept
// clear of the border so that every OpenCV window fits in the frame.
const std::vector<std::uint8_t>& Marks(int w, int h, int n, TestShape::Kind kind, double a, double b)
{
    static std::map<std::tuple<int, int, int, int>, std::vector<std::uint8_t>> cache;
    std::vector<std::uint8_t>& px = cache[{w, h, n, int(kind)}];
    if (px.empty())
    {
        TestScene s = Background(w, h);
        const int cols = int(std::ceil(std::sqrt(double(n) * w / h))), rows = (n + cols - 1) / cols;
        const double margin = 24.0, dx = (w - 2 * margin) / cols, dy = (h - 2 * margin) / rows;
        for (int k = 0; k < n; ++k)
            s.shapes.push_back(Mark(kind, margin + dx * (k % cols + 0.5) + 0.3 + 0.1 * (k % 7),
                                    margin + dy * (k / cols + 0.5) + 0.6 + 0.07 * (k % 5), a, b));
        px = RenderTestScene(s);
    }
    return px;
}

struct CStation
{
    CStation()
    {
        frame.m_dResolutionX = frame.m_dResolutionY = 100.0;
        frame.m_dDiameter = 0.25;
    }
    void Set(const std::vector<std::uint8_t>& px, int w, int h)
    {
        frame.m_picFrame.Initialize(CEntityPict::FlagGrey, w, h, 100, 100, nullptr, px.data());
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

// --- circle method ---

constexpr int kCircleW = 1280, kCircleH = 1024;
const std::vector<std::uint8_t>& Circles()
{
    return Marks(kCircleW, kCircleH, 12, TestShape::Circle, 25, 0);
}

void Circle_Ours(benchmark::State& state)
{
    CStation s;
    s.Set(Circles(), kCircleW, kCircleH);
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
void Circle_OpenCV(benchmark::State& state, int algorithm)
{
    cv::setNumThreads(1);
    const cv::Mat grey(kCircleH, kCircleW, CV_8UC1, const_cast<std::uint8_t*>(Circles().data()));
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(17, 17));
    cv::Mat mask, eroded, labels, stats, centroids;
    const double W = 25, A = W * W * M_PI / 4;
    std::int64_t candidates = 0;
    for (auto _ : state)
    {
        cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        cv::erode(mask, eroded, cross);
        const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S, algorithm);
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
void Circle_OpenCV_BBDT(benchmark::State& state) { Circle_OpenCV(state, cv::CCL_BBDT); }
void Circle_OpenCV_DEFAULT(benchmark::State& state) { Circle_OpenCV(state, cv::CCL_DEFAULT); }

// The threshold of the circle pass alone: our histogram and minimum-error
// split against OpenCV's histogram (calcHist) and Otsu threshold on the same
// frame.
void Threshold_Ours(benchmark::State& state)
{
    CEntityPict frame;
    frame.Initialize(CEntityPict::FlagGrey, kCircleW, kCircleH, 100, 100, nullptr, Circles().data());
    for (auto _ : state)
        benchmark::DoNotOptimize(frame.GetOptimalThresholdValue());
}

void Threshold_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const cv::Mat grey(kCircleH, kCircleW, CV_8UC1, const_cast<std::uint8_t*>(Circles().data()));
    cv::Mat mask;
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU));
}

// --- template method ---

// A cross 40 across with bars 8 thick, taught from a 61 x 61 cut.
CFiducial CrossTemplate(int background)
{
    CStation s;
    TestScene scene;
    scene.nWidth = 200;
    scene.nHeight = 200;
    scene.nBackground = background;
    scene.dNoise = 3.0;
    scene.shapes.push_back(Mark(TestShape::Cross, 100.2, 100.7, 40, 8));
    const std::vector<std::uint8_t> px = RenderTestScene(scene);
    CEntityPict taught;
    taught.Initialize(CEntityPict::FlagGrey, 200, 200, 100, 100, nullptr, px.data());
    s.frame.m_fiducial.CreateFromPicture(taught, 71, 70, 131, 130);
    s.frame.m_fiducial.m_nEdgeFuzz = 4;
    return s.frame.m_fiducial;
}

const std::vector<std::uint8_t>& Crosses(benchmark::State& state)
{
    return Marks(int(state.range(0)), int(state.range(1)), int(state.range(2)), TestShape::Cross, 40, 8);
}

void Template_Ours(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    CStation s;
    s.frame.m_nFindMethod = 1;
    s.frame.m_fiducial = CrossTemplate(195);
    const std::vector<std::uint8_t>& px = Crosses(state);
    s.Set(px, w, h);
    double copySeconds = 0.0;
    for (auto _ : state)
    {
        // The pass normalizes the frame in place: start from the camera's
        // frame each time. In the station the camera writes that frame, so
        // the copy is timed apart from the pass (counter copy_ms).
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(s.frame.m_picFrame.m_pPixels, px.data(), px.size());
        const auto t1 = std::chrono::steady_clock::now();
        if (!s.frame.FindBestMatch(0, false, true))
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(s.frame.m_dMatch);
        const auto t2 = std::chrono::steady_clock::now();
        copySeconds += std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["copy_ms"] = copySeconds * 1e3 / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["candidates"] =
        double(Candidates(s.frame, s.frame.m_fiducial.ObjectWidth(), s.frame.m_fiducial.ObjectHeight()));
}

void Template_OpenCV(benchmark::State& state, int algorithm)
{
    cv::setNumThreads(1);
    const int fw = int(state.range(0)), fh = int(state.range(1));
    const CFiducial fid = CrossTemplate(195);
    const cv::Mat templ(fid.m_picTemplate.m_nHeight, fid.m_picTemplate.m_nWidth, CV_8UC1, fid.m_picTemplate.m_pPixels);
    const cv::Mat grey(fh, fw, CV_8UC1, const_cast<std::uint8_t*>(Crosses(state).data()));
    const int W = fid.ObjectWidth(), H = fid.ObjectHeight(), e = fid.m_nEdgeFuzz;
    const int r0 = fid.m_rcObject.m_nFirstI, c0 = fid.m_rcObject.m_nFirstJ;
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(int(W * 0.7) | 1, int(H * 0.7) | 1));
    cv::Mat mask, eroded, labels, stats, centroids, result;
    std::int64_t candidates = 0;
    for (auto _ : state)
    {
        cv::threshold(grey, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        cv::erode(mask, eroded, cross);
        const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S, algorithm);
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
            if ((window & cv::Rect(0, 0, fw, fh)) != window)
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
void Template_OpenCV_BBDT(benchmark::State& state) { Template_OpenCV(state, cv::CCL_BBDT); }
void Template_OpenCV_DEFAULT(benchmark::State& state) { Template_OpenCV(state, cv::CCL_DEFAULT); }

void TemplateSizes(benchmark::internal::Benchmark* b)
{
    for (const auto& [w, h] : {std::pair{640, 480}, {1280, 1024}, {2048, 1536}, {4096, 3072}})
        for (const int n : {1, 12, 100})
            b->Args({w, h, n});
}

// --- the template's scoring alone ---

// The placement windows of the 12 candidates at 1280 x 1024, as the pass
// scores them: (2e + 1)^2 placements around each aligned one.
struct CScoring
{
    CScoring() : fid(CrossTemplate(195))
    {
        const std::vector<std::uint8_t>& px = Marks(kCircleW, kCircleH, 12, TestShape::Cross, 40, 8);
        frame.Initialize(CEntityPict::FlagGrey, kCircleW, kCircleH, 100, 100, nullptr, px.data());
        CStation s;
        s.frame.m_nFindMethod = 1;
        s.frame.m_fiducial = fid;
        s.Set(px, kCircleW, kCircleH);
        s.frame.FindBestMatch(0, false, true);
        s.frame.ErodeFrame(int(fid.ObjectWidth() * 0.7), int(fid.ObjectHeight() * 0.7));
        std::vector<CPictRgn> list;
        s.frame.CandidateFilter(list, fid.ObjectWidth(), fid.ObjectHeight(), 0);
        for (const CPictRgn& c : list)
            corners.emplace_back(c.m_nFirstI - fid.m_rcObject.m_nFirstI - fid.m_nEdgeFuzz,
                                 c.m_nFirstJ - fid.m_rcObject.m_nFirstJ - fid.m_nEdgeFuzz);
    }
    CFiducial fid;
    CEntityPict frame;
    std::vector<std::pair<int, int>> corners; // first placement of each window
};

void Scoring_Ours(benchmark::State& state)
{
    const CScoring s;
    const CEntityPict& tpl = s.fid.m_picTemplate;
    const int e = s.fid.m_nEdgeFuzz;
    for (auto _ : state)
    {
        // The template's own sums and lanes are made once per pass, as the search does.
        const TemplateSums sums = SumsOfTemplate(tpl);
        CPatchScorer scorer(s.frame, tpl, sums);
        double best = 1e20;
        for (const auto& [i0, j0] : s.corners)
        {
            scorer.Window(i0, i0 + 2 * e, j0, j0 + 2 * e);
            for (int i = i0; i <= i0 + 2 * e; ++i)
                for (int j = j0; j <= j0 + 2 * e; ++j)
                    best = std::min(best, scorer.Score(i, j));
        }
        benchmark::DoNotOptimize(best);
    }
    state.counters["windows"] = double(s.corners.size());
}

void Scoring_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const CScoring s;
    const CEntityPict& tpl = s.fid.m_picTemplate;
    const cv::Mat templ(tpl.m_nHeight, tpl.m_nWidth, CV_8UC1, tpl.m_pPixels);
    const cv::Mat grey(kCircleH, kCircleW, CV_8UC1, s.frame.m_pPixels);
    const int e = s.fid.m_nEdgeFuzz;
    cv::Mat result;
    for (auto _ : state)
    {
        double best = 1e20;
        for (const auto& [i0, j0] : s.corners)
        {
            cv::matchTemplate(grey(cv::Rect(j0, i0, templ.cols + 2 * e, templ.rows + 2 * e)), templ, result,
                              cv::TM_CCOEFF_NORMED);
            double minV, maxV;
            cv::minMaxLoc(result, &minV, &maxV);
            best = std::min(best, 2.0 - 2.0 * maxV);
        }
        benchmark::DoNotOptimize(best);
    }
    state.counters["windows"] = double(s.corners.size());
}

// --- the compensated scan ---

constexpr int kScanW = 1280, kScanH = 1024;

// A ramp from black to white: every threshold leaves a shape across the
// frame and light pixels beside it, so no pass finds anything and the scan
// never stops early.
std::vector<std::uint8_t> Ramp()
{
    std::vector<std::uint8_t> px(std::size_t(kScanW) * kScanH);
    for (int i = 0; i < kScanH; ++i)
        for (int j = 0; j < kScanW; ++j)
            px[std::size_t(i) * kScanW + j] = std::uint8_t(j * 256 / kScanW);
    return px;
}

// The main job's noisy frame (bench/mainjob): background 190 with a
// gradient of 30 and noise 6, one circle 80 across.
std::vector<std::uint8_t> MainJobScene()
{
    TestScene s = Background(kScanW, kScanH);
    s.nBackground = 190;
    s.shapes.push_back(Mark(TestShape::Circle, 530.5, 435.5, 80));
    return RenderTestScene(s);
}

const std::vector<std::uint8_t>& ScanScene(int scene)
{
    static const std::vector<std::uint8_t> scenes[] = {Ramp(), MainJobScene(),
                                                        Marks(kScanW, kScanH, 12, TestShape::Circle, 25, 0),
                                                        RenderTestScene(Background(kScanW, kScanH))};
    return scenes[scene];
}

void Scan(benchmark::State& state, int method)
{
    const int scene = int(state.range(0));
    CStation s;
    s.frame.m_nFindMethod = method;
    // The circle looked for is the scene's own (80 across in the main job's frame).
    s.frame.m_dDiameter = scene == 1 ? 0.8 : 0.25;
    if (method == 1)
        // Taught on a nearly white background: on the ramp the normalization
        // keeps the light end, so no threshold runs out of light pixels.
        s.frame.m_fiducial = CrossTemplate(scene == 0 ? 250 : 195);
    s.Set(ScanScene(scene), kScanW, kScanH);
    s.frame.m_picUndigitized = s.frame.m_picFrame;
    s.frame.m_bManualThreshold = true;
    const bool rising = !(s.frame.m_picUndigitized.GetAvgPixelVal() > 128);
    int t = 0;
    for (auto _ : state)
    {
        t = s.frame.AdvThresholdScan(false);
        if (scene == 0 && t != 0)
            state.SkipWithError("the ramp should have no fiducial");
        benchmark::DoNotOptimize(t);
    }
    const int last = s.frame.m_nThresholdVal;
    state.counters["passes"] = rising ? (last - 5) / 5 + 1 : (250 - last) / 5 + 1;
    state.counters["threshold"] = t;
}
void Scan_Circle(benchmark::State& state) { Scan(state, 0); }
void Scan_Template(benchmark::State& state) { Scan(state, 1); }

// The console's lines, then a ratio for every _Ours against the faster
// OpenCV twin of the same arguments.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
        {
            if (r.error_occurred)
                continue;
            const bool median = r.run_type == Run::RT_Aggregate;
            if (median && r.aggregate_name != "median")
                continue;
            const std::string key = r.run_name.function_name + "|" + r.run_name.args;
            Entry& e = m_seconds[key];
            if (e.median && !median)
                continue;
            e.median = median;
            e.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        for (const auto& [key, ours] : m_seconds)
        {
            const std::size_t bar = key.find('|'), at = key.rfind("_Ours", bar);
            if (at == std::string::npos || at + 5 != bar)
                continue;
            const std::string name = key.substr(0, at), args = key.substr(bar);
            double faster = 0.0;
            std::string which, also;
            for (const char* twin : {"_OpenCV_BBDT", "_OpenCV_DEFAULT", "_OpenCV"})
            {
                const auto it = m_seconds.find(name + twin + args);
                if (it == m_seconds.end())
                    continue;
                char text[96];
                const std::string label = std::strlen(twin) > 8 ? twin + 8 : "OpenCV";
                std::snprintf(text, sizeof text, " %s %.3f ms", label.c_str(), it->second.seconds * 1e3);
                also += text;
                if (which.empty() || it->second.seconds < faster)
                {
                    faster = it->second.seconds;
                    which = twin + 1;
                }
            }
            if (which.empty() || !(faster > 0.0))
                continue;
            char line[256];
            std::snprintf(line, sizeof line, "ratio %s%s%s: ours %.3f ms / %s = %.3f (%s;%s)\n", name.c_str(),
                          args.size() > 1 ? "/" : "", args.substr(1).c_str(), ours.seconds * 1e3, which.c_str(),
                          ours.seconds / faster, ours.median ? "medians" : "single runs", also.c_str());
            out << line;
        }
    }

private:
    struct Entry
    {
        double seconds = 0.0;
        bool median = false;
    };
    std::map<std::string, Entry> m_seconds;
};
} // namespace

BENCHMARK(Circle_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Circle_OpenCV_BBDT)->Unit(benchmark::kMillisecond);
BENCHMARK(Circle_OpenCV_DEFAULT)->Unit(benchmark::kMillisecond);
BENCHMARK(Threshold_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Threshold_OpenCV)->Unit(benchmark::kMicrosecond);
BENCHMARK(Template_Ours)->Apply(TemplateSizes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Template_OpenCV_BBDT)->Apply(TemplateSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(Template_OpenCV_DEFAULT)->Apply(TemplateSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(Scoring_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scoring_OpenCV)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scan_Circle)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(Scan_Template)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
