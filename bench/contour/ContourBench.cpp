// The loops of raster2contour (TraceInkLoops, Douglas-Peucker at one pixel)
// against OpenCV's threshold + findContours (CHAIN_APPROX_SIMPLE) +
// approxPolyDP at one pixel, on the same ink images: text, shapes, noise,
// 4000 x 3000 line art and 4000 x 3000 noise. OpenCV/ is its plain list of
// borders (RETR_LIST, its fastest), OpenCVHoles/ the two-level hierarchy of
// outer loops and holes that the tool gives (RETR_CCOMP; left out on the
// large noise, where it takes minutes). Before timing, both sides must find
// the same loops: as many outer loops and as many holes. Warm runs trace one
// image again and again; cold runs walk a ring of copies larger than twice
// the last-level cache. OpenCV runs single-threaded, as we do.
#include "InkLoops.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

namespace
{
constexpr double kEpsilon = 1.0; // pixels

// Ink 255 on 0, nothing on the outermost pixels.
cv::Mat Make(const std::string& name)
{
    std::mt19937 rng(17);
    auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    cv::Mat m;
    if (name == "text")
    {
        m = cv::Mat::zeros(1200, 1600, CV_8U);
        const char* words[] = {"Registration", "mark", "CUT", "Vinyl 0.3 mm", "Acrylic", "kiss cut", "ABC 123", "&%$#@"};
        for (int line = 0; line < 30; ++line)
        {
            std::string text;
            for (int k = 0; k < 5; ++k)
                text += std::string(words[U(0, 7)]) + " ";
            cv::putText(m, text, cv::Point(10, 40 + 38 * line), U(0, 7), 1.0 + 0.1 * U(0, 4), 255, U(1, 3),
                        cv::LINE_8);
        }
    }
    else if (name == "shapes")
    {
        m = cv::Mat::zeros(900, 1200, CV_8U);
        for (int k = 0; k < 150; ++k)
        {
            const cv::Point c(U(20, 1180), U(20, 880));
            const int r = U(5, 60);
            switch (k % 4)
            {
            case 0: cv::circle(m, c, r, 255, cv::FILLED, cv::LINE_8); cv::circle(m, c, r / 2, 0, cv::FILLED); break;
            case 1: cv::rectangle(m, c, c + cv::Point(r, r / 2 + 3), 255, cv::FILLED); break;
            case 2: cv::ellipse(m, c, cv::Size(r, r / 3 + 2), U(0, 180), 0, 360, 255, 3); break;
            default: cv::line(m, c, cv::Point(U(0, 1199), U(0, 899)), 255, U(1, 5)); break;
            }
        }
    }
    else if (name == "noise" || name == "noise-4000x3000")
    {
        m = name == "noise" ? cv::Mat(600, 800, CV_8U) : cv::Mat(3000, 4000, CV_8U);
        cv::randu(m, 0, 256);
    }
    else if (name == "lineart-4000x3000")
    {
        // A drawing: outlines, hatching, circles and lettering.
        m = cv::Mat::zeros(3000, 4000, CV_8U);
        for (int k = 0; k < 400; ++k)
            cv::line(m, cv::Point(U(0, 3999), U(0, 2999)), cv::Point(U(0, 3999), U(0, 2999)), 255, U(1, 4));
        for (int k = 0; k < 300; ++k)
            cv::circle(m, cv::Point(U(0, 3999), U(0, 2999)), U(10, 300), 255, U(1, 6));
        for (int k = 0; k < 100; ++k)
            cv::rectangle(m, cv::Point(U(0, 3999), U(0, 2999)), cv::Point(U(0, 3999), U(0, 2999)), 255, U(1, 3));
        for (int line = 0; line < 60; ++line)
            cv::putText(m, "Fiducial 12 - cut 3.5 mm", cv::Point(U(0, 3000), U(30, 2990)), U(0, 7), 2.0, 255, 2);
    }
    cv::rectangle(m, cv::Rect(0, 0, m.cols, m.rows), 0, 1);
    return m;
}

struct Counts
{
    std::size_t outer = 0, holes = 0;
};

Counts Ours(const cv::Mat& m)
{
    const InkLoops loops = TraceInkLoops(m.data, m.cols, m.rows, std::ptrdiff_t(m.step), kEpsilon);
    Counts c;
    for (const auto& l : loops.loops)
        (l.IsHole() ? c.holes : c.outer) += 1;
    benchmark::DoNotOptimize(loops.points.data());
    return c;
}

// OpenCV's loops through its fastest retrieval, the plain list; its holes
// are the borders that run the other way round (an outer border of a lone
// pixel or a thin line encloses nothing and counts as outer).
Counts OpenCvList(const cv::Mat& m)
{
    cv::Mat binary;
    cv::threshold(m, binary, 127, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Point> approx;
    std::size_t corners = 0;
    Counts c;
    for (const auto& contour : contours)
    {
        cv::approxPolyDP(contour, approx, kEpsilon, true);
        corners += approx.size();
        (cv::contourArea(contour, true) > 0 ? c.holes : c.outer) += 1;
    }
    benchmark::DoNotOptimize(corners);
    return c;
}

// The same with the two-level hierarchy of outer loops and holes, as the
// tool gives them; on noise OpenCV takes minutes over it for 4000 x 3000.
Counts OpenCvHoles(const cv::Mat& m)
{
    cv::Mat binary;
    cv::threshold(m, binary, 127, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(binary, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Point> approx;
    std::size_t corners = 0;
    Counts c;
    for (std::size_t i = 0; i < contours.size(); ++i)
    {
        cv::approxPolyDP(contours[i], approx, kEpsilon, true);
        corners += approx.size();
        (hierarchy[i][3] < 0 ? c.outer : c.holes) += 1;
    }
    benchmark::DoNotOptimize(corners);
    return c;
}

const cv::Mat& Image(const std::string& name)
{
    static std::map<std::string, cv::Mat> images;
    auto it = images.find(name);
    if (it == images.end())
        it = images.emplace(name, Make(name)).first;
    return it->second;
}

// Copies of the image making up more than twice the last-level cache.
const std::vector<cv::Mat>& Ring(const std::string& name)
{
    static std::map<std::string, std::vector<cv::Mat>> rings;
    auto it = rings.find(name);
    if (it != rings.end())
        return it->second;
    long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (cache <= 0)
        cache = 32L << 20;
    const cv::Mat& m = Image(name);
    const std::size_t n = std::max<std::size_t>(2, std::size_t(2 * cache) / m.total() + 1);
    std::vector<cv::Mat> ring;
    for (std::size_t k = 0; k < n; ++k)
        ring.push_back(m.clone());
    return rings.emplace(name, std::move(ring)).first->second;
}

std::string Text(const Counts& c)
{
    return std::to_string(c.outer) + " outer " + std::to_string(c.holes) + " holes";
}

// Both sides find the same loops: as many outer loops and holes as
// OpenCV's list (and its hierarchy, where it finishes in time).
bool Agree(benchmark::State& state, const std::string& name)
{
    static std::map<std::string, std::string> verdicts;
    auto it = verdicts.find(name);
    if (it == verdicts.end())
    {
        cv::setNumThreads(1);
        const Counts ours = Ours(Image(name)), list = OpenCvList(Image(name));
        std::string verdict;
        if (ours.outer != list.outer || ours.holes != list.holes)
            verdict = "loops differ on " + name + ": ours " + Text(ours) + ", OpenCV " + Text(list);
        else if (name != "noise-4000x3000")
        {
            const Counts holes = OpenCvHoles(Image(name));
            if (holes.outer != ours.outer || holes.holes != ours.holes)
                verdict = "loops differ on " + name + ": ours " + Text(ours) + ", OpenCV's hierarchy " + Text(holes);
        }
        it = verdicts.emplace(name, verdict + "|" + std::to_string(ours.outer) + "|" + std::to_string(ours.holes))
                 .first;
    }
    const std::string& v = it->second;
    const std::size_t bar = v.find('|'), bar2 = v.find('|', bar + 1);
    if (bar > 0)
    {
        state.SkipWithError(v.substr(0, bar).c_str());
        return false;
    }
    state.counters["outer"] = std::stod(v.substr(bar + 1, bar2 - bar - 1));
    state.counters["holes"] = std::stod(v.substr(bar2 + 1));
    return true;
}

template <Counts (*Side)(const cv::Mat&)> void Warm(benchmark::State& state, const std::string& name)
{
    cv::setNumThreads(1);
    if (!Agree(state, name))
        return;
    const cv::Mat& m = Image(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(Side(m));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(m.total()));
}

template <Counts (*Side)(const cv::Mat&)> void Cold(benchmark::State& state, const std::string& name)
{
    cv::setNumThreads(1);
    if (!Agree(state, name))
        return;
    const auto& ring = Ring(name);
    std::size_t k = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Side(ring[k]));
        k = (k + 1) % ring.size();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(ring[0].total()));
}

const char* const kImages[] = {"text", "shapes", "noise", "lineart-4000x3000", "noise-4000x3000"};

int Register()
{
    for (const char* name : kImages)
        for (const char* mode : {"Warm", "Cold"})
        {
            const bool warm = mode[0] == 'W';
            const std::string n = name;
            benchmark::RegisterBenchmark((std::string(mode) + "/Ours/" + name).c_str(), warm ? Warm<Ours> : Cold<Ours>, n)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string(mode) + "/OpenCV/" + name).c_str(),
                                         warm ? Warm<OpenCvList> : Cold<OpenCvList>, n)
                ->Unit(benchmark::kMillisecond);
            if (n != "noise-4000x3000")
                benchmark::RegisterBenchmark((std::string(mode) + "/OpenCVHoles/" + name).c_str(),
                                             warm ? Warm<OpenCvHoles> : Cold<OpenCvHoles>, n)
                    ->Unit(benchmark::kMillisecond);
        }
    return 0;
}
const int kRegistered = Register();
} // namespace

BENCHMARK_MAIN();
