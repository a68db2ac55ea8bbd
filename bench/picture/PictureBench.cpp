// The picture operations of the search against OpenCV doing the same job,
// single-threaded, on camera-like frames: a noisy light background with a
// gradient, a dozen dark discs, a few marks and some dust.
//
// Pairs: <Op>_Ours / <Op>_OpenCV[...] with the frame size as arguments; the
// ratio is ours over the (faster) OpenCV time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CEntityPict.h"

namespace
{
using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct Scene
{
    CEntityPict frame;     // grey
    CEntityPict digitized; // objects 0, background 255
    cv::Mat grey;          // the frame for OpenCV
    cv::Mat mask;          // objects 255, as OpenCV's morphology and labelling want them
};

Scene MakeScene(int w, int h)
{
    Scene s;
    std::mt19937 rng(1234);
    std::normal_distribution<double> noise(0.0, 6.0);
    std::vector<double> px(std::size_t(w) * std::size_t(h));
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            px[std::size_t(i) * w + j] = 165.0 + 35.0 * j / w + 20.0 * i / h + noise(rng);
    auto disc = [&](double ci, double cj, double r, double value) {
        for (int i = std::max(0, int(ci - r) - 1); i <= std::min(h - 1, int(ci + r) + 1); ++i)
            for (int j = std::max(0, int(cj - r) - 1); j <= std::min(w - 1, int(cj + r) + 1); ++j)
                if ((i - ci) * (i - ci) + (j - cj) * (j - cj) <= r * r)
                    px[std::size_t(i) * w + j] = value + noise(rng);
    };
    auto box = [&](int i0, int j0, int i1, int j1, double value) {
        for (int i = std::max(0, i0); i <= std::min(h - 1, i1); ++i)
            for (int j = std::max(0, j0); j <= std::min(w - 1, j1); ++j)
                px[std::size_t(i) * w + j] = value + noise(rng);
    };
    // A dozen discs on a 4 x 3 grid, sizes varying.
    for (int k = 0; k < 12; ++k)
    {
        const double ci = h * (0.2 + 0.3 * (k / 4)), cj = w * (0.12 + 0.25 * (k % 4));
        disc(ci, cj, h * (0.025 + 0.004 * k), 45.0);
    }
    // Marks: crosses and frames between the discs.
    for (int k = 0; k < 6; ++k)
    {
        const int ci = int(h * (0.35 + 0.3 * (k / 3))), cj = int(w * (0.25 + 0.25 * (k % 3)));
        const int arm = h / 25, t = std::max(2, h / 200);
        box(ci - t, cj - arm, ci + t, cj + arm, 60.0);
        box(ci - arm, cj - t, ci + arm, cj + t, 60.0);
    }
    for (int k = 0; k < 3; ++k)
    {
        const int i0 = int(h * 0.05), j0 = int(w * (0.2 + 0.3 * k)), side = h / 15, t = std::max(2, h / 250);
        box(i0, j0, i0 + t, j0 + side, 70.0);
        box(i0 + side - t, j0, i0 + side, j0 + side, 70.0);
        box(i0, j0, i0 + side, j0 + t, 70.0);
        box(i0, j0 + side - t, i0 + side, j0 + side, 70.0);
    }
    // Dust.
    std::uniform_real_distribution<double> ui(0, h), uj(0, w), ur(0.5, 2.5), uv(50, 110);
    for (int k = 0; k < 300; ++k)
        disc(ui(rng), uj(rng), ur(rng), uv(rng));

    s.frame.Initialize(CEntityPict::FlagGrey, w, h, 100.0, 100.0, nullptr, nullptr);
    for (std::size_t k = 0; k < px.size(); ++k)
        s.frame.m_pPixels[k] = std::uint8_t(std::clamp(px[k] + 0.5, 0.0, 255.0));
    s.digitized = s.frame;
    s.digitized.ApplyThreshold(s.frame.GetOptimalThresholdValue());
    s.grey = cv::Mat(h, w, CV_8UC1, s.frame.m_pPixels).clone();
    cv::Mat dig(h, w, CV_8UC1, s.digitized.m_pPixels);
    cv::bitwise_not(dig, s.mask);
    return s;
}

const Scene& SceneOf(int w, int h)
{
    static std::map<std::pair<int, int>, Scene> scenes;
    auto it = scenes.find({w, h});
    if (it == scenes.end())
    {
        cv::setNumThreads(1);
        it = scenes.emplace(std::pair{w, h}, MakeScene(w, h)).first;
    }
    return it->second;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({1280, 1024})->Args({640, 480})->Unit(benchmark::kMicrosecond);
}

// ---- threshold ------------------------------------------------------------
// The job: pick a threshold from the frame and digitize it (OpenCV picks by
// Otsu, ours by the minimum-error split; the histogram is the cost of both).

void Threshold_Ours(benchmark::State& st)
{
    const Scene& s = SceneOf(int(st.range(0)), int(st.range(1)));
    CEntityPict work = s.frame;
    for (auto _ : st)
    {
        // Putting the grey frame back is not part of the job (OpenCV writes a
        // new picture instead), so only the operation is timed.
        std::memcpy(work.m_pPixels, s.frame.m_pPixels, std::size_t(work.m_nWidth) * work.m_nHeight);
        const auto t0 = Clock::now();
        work.ApplyThreshold(work.GetOptimalThresholdValue());
        benchmark::DoNotOptimize(work.m_pPixels);
        st.SetIterationTime(Seconds(Clock::now() - t0));
    }
}

void Threshold_OpenCV(benchmark::State& st)
{
    const Scene& s = SceneOf(int(st.range(0)), int(st.range(1)));
    cv::Mat dst(s.grey.size(), CV_8UC1);
    for (auto _ : st)
    {
        cv::threshold(s.grey, dst, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        benchmark::DoNotOptimize(dst.data);
    }
}

// ---- erosion ----------------------------------------------------------------

void Erode17_Ours(benchmark::State& st)
{
    const Scene& s = SceneOf(int(st.range(0)), int(st.range(1)));
    CEntityPict work = s.digitized;
    for (auto _ : st)
    {
        std::memcpy(work.m_pPixels, s.digitized.m_pPixels, std::size_t(work.m_nWidth) * work.m_nHeight);
        const auto t0 = Clock::now();
        work.ErodeByCrossHair(17, 17, 0, 255);
        benchmark::DoNotOptimize(work.m_pPixels);
        st.SetIterationTime(Seconds(Clock::now() - t0));
    }
}

void Erode_Ours_Runs(benchmark::State& st)
{
    // The cost must not follow the run length.
    const Scene& s = SceneOf(1280, 1024);
    const int run = int(st.range(0));
    CEntityPict work = s.digitized;
    for (auto _ : st)
    {
        std::memcpy(work.m_pPixels, s.digitized.m_pPixels, std::size_t(work.m_nWidth) * work.m_nHeight);
        const auto t0 = Clock::now();
        work.ErodeByCrossHair(run, run, 0, 255);
        benchmark::DoNotOptimize(work.m_pPixels);
        st.SetIterationTime(Seconds(Clock::now() - t0));
    }
}

void Erode17_OpenCV(benchmark::State& st)
{
    const Scene& s = SceneOf(int(st.range(0)), int(st.range(1)));
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(17, 17));
    cv::Mat dst(s.mask.size(), CV_8UC1);
    for (auto _ : st)
    {
        cv::erode(s.mask, dst, kernel);
        benchmark::DoNotOptimize(dst.data);
    }
}

// ---- shape measuring ----------------------------------------------------------

void Shapes_Ours(benchmark::State& st)
{
    const Scene& s = SceneOf(int(st.range(0)), int(st.range(1)));
    std::vector<CPictRgn> list;
    for (auto _ : st)
    {
        s.digitized.GetShapeBounds(list, 0, 0);
        benchmark::DoNotOptimize(list.data());
    }
    st.counters["shapes"] = double(list.size());
}

void Shapes_OursSeededScan(benchmark::State& st)
{
    // The search's own scan: every uncovered 0 of the eroded picture seeds a
    // shape measured in the digitized picture, which marks it covered.
    const Scene& s = SceneOf(int(st.range(0)), int(st.range(1)));
    CEntityPict eroded = s.digitized;
    std::int64_t shapes = 0;
    for (auto _ : st)
    {
        std::memcpy(eroded.m_pPixels, s.digitized.m_pPixels, std::size_t(eroded.m_nWidth) * eroded.m_nHeight);
        shapes = 0;
        for (std::int32_t i = 0; i < eroded.m_nHeight; ++i)
        {
            const std::uint8_t* row = eroded.Row(i);
            for (const std::uint8_t* p = row; (p = static_cast<const std::uint8_t*>(
                                                   std::memchr(p, 0, std::size_t(row + eroded.m_nWidth - p))));)
            {
                CPictRgn bounds;
                s.digitized.GetShapeBounds(i, std::int32_t(p - row), bounds, 0, &eroded);
                ++shapes;
                benchmark::DoNotOptimize(bounds);
            }
        }
    }
    st.counters["shapes"] = double(shapes);
}

void Shapes_OpenCV(benchmark::State& st, int algorithm)
{
    const Scene& s = SceneOf(int(st.range(0)), int(st.range(1)));
    cv::Mat labels, stats, centroids;
    int n = 0;
    for (auto _ : st)
    {
        n = cv::connectedComponentsWithStats(s.mask, labels, stats, centroids, 8, CV_32S, algorithm);
        benchmark::DoNotOptimize(stats.data);
    }
    st.counters["shapes"] = double(n - 1);
}

void Shapes_OpenCV_BBDT(benchmark::State& st) { Shapes_OpenCV(st, cv::CCL_BBDT); }
void Shapes_OpenCV_Default(benchmark::State& st) { Shapes_OpenCV(st, cv::CCL_DEFAULT); }

// ---- correlation and rotation (for information; no target) ------------------

void Correlate81_Ours(benchmark::State& st)
{
    // One candidate of the template search: an 80 x 80 template tried at the
    // 9 x 9 placements around the shape (edge fuzz 4).
    const Scene& s = SceneOf(1280, 1024);
    CEntityPict templ = s.frame;
    templ.Crop(160, 110, 239, 189);
    const double tm = templ.GetAvgPixelVal(), fm = s.frame.GetAvgPixelVal();
    double best = 1e20;
    for (auto _ : st)
    {
        for (int i = 156; i <= 164; ++i)
            for (int j = 106; j <= 114; ++j)
                best = std::min(best, s.frame.CalcCrossCorrelationAt(i, j, templ, tm, fm));
        benchmark::DoNotOptimize(best);
    }
}

void Correlate81_OpenCV(benchmark::State& st)
{
    const Scene& s = SceneOf(1280, 1024);
    const cv::Mat templ = s.grey(cv::Rect(110, 160, 80, 80));
    const cv::Mat area = s.grey(cv::Rect(106, 156, 88, 88));
    cv::Mat result;
    for (auto _ : st)
    {
        cv::matchTemplate(area, templ, result, cv::TM_SQDIFF_NORMED);
        benchmark::DoNotOptimize(result.data);
    }
}

void Rotate90_Ours(benchmark::State& st)
{
    const Scene& s = SceneOf(int(st.range(0)), int(st.range(1)));
    CEntityPict work = s.frame;
    for (auto _ : st)
    {
        work.RotateXY_CCW2(std::numbers::pi / 2, 0, 0);
        benchmark::DoNotOptimize(work.m_pPixels);
    }
}

void Rotate90_OpenCV(benchmark::State& st)
{
    const Scene& s = SceneOf(int(st.range(0)), int(st.range(1)));
    cv::Mat src = s.grey.clone(), dst;
    for (auto _ : st)
    {
        // The same turn: a new buffer each time, as ours.
        cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
        std::swap(src, dst);
        benchmark::DoNotOptimize(src.data);
    }
}

// Both sides must do the same job: check the results once before timing.
bool CheckSameJob()
{
    for (const auto& [w, h] : {std::pair{1280, 1024}, std::pair{640, 480}})
    {
        const Scene& s = SceneOf(w, h);
        cv::Mat otsu;
        const double t = cv::threshold(s.grey, otsu, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        // Not the same method (ours is the minimum-error split refined to
        // the midpoint of the means), so only noted; on this frame of a
        // dozen discs both should cut between discs and background. OpenCV
        // keeps t as black (> t is white); ours sends < t to black.
        if (int(t) + 1 != s.frame.GetOptimalThresholdValue())
            std::fprintf(stderr, "note: thresholds differ at %dx%d: OpenCV's Otsu %d, ours %d\n", w, h, int(t) + 1,
                         s.frame.GetOptimalThresholdValue());

        CEntityPict eroded = s.digitized;
        eroded.ErodeByCrossHair(17, 17, 0, 255);
        cv::Mat cvEroded;
        cv::erode(s.mask, cvEroded, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(17, 17)));
        cv::Mat ours(h, w, CV_8UC1, eroded.m_pPixels), oursInv;
        cv::bitwise_not(ours, oursInv);
        if (cv::countNonZero(oursInv != cvEroded) != 0)
            throw std::runtime_error("erosion differs from OpenCV");

        std::vector<CPictRgn> list;
        s.digitized.GetShapeBounds(list, 0, 0);
        cv::Mat labels, stats, centroids;
        const int n = cv::connectedComponentsWithStats(s.mask, labels, stats, centroids, 8, CV_32S, cv::CCL_BBDT);
        if (int(list.size()) != n - 1)
            throw std::runtime_error("shape count differs from OpenCV");
        std::int64_t ours_px = 0, cv_px = 0;
        for (const CPictRgn& r : list)
            ours_px += r.m_nCount;
        for (int k = 1; k < n; ++k)
            cv_px += stats.at<int>(k, cv::CC_STAT_AREA);
        if (ours_px != cv_px)
            throw std::runtime_error("shape areas differ from OpenCV");
    }
    return true;
}
const bool g_checked = CheckSameJob();
} // namespace

// The in-place operations time themselves (the restoring copy is left out).
BENCHMARK(Threshold_Ours)->Apply(Sizes)->UseManualTime();
BENCHMARK(Threshold_OpenCV)->Apply(Sizes);
BENCHMARK(Erode17_Ours)->Apply(Sizes)->UseManualTime();
BENCHMARK(Erode17_OpenCV)->Apply(Sizes);
BENCHMARK(Erode_Ours_Runs)->Arg(3)->Arg(17)->Arg(65)->Arg(255)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(Shapes_Ours)->Apply(Sizes);
BENCHMARK(Shapes_OursSeededScan)->Apply(Sizes);
BENCHMARK(Shapes_OpenCV_BBDT)->Apply(Sizes);
BENCHMARK(Shapes_OpenCV_Default)->Apply(Sizes);

BENCHMARK(Correlate81_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Correlate81_OpenCV)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rotate90_Ours)->Apply(Sizes);
BENCHMARK(Rotate90_OpenCV)->Apply(Sizes);

BENCHMARK_MAIN();
