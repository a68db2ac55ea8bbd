// One pass of the fiducial search against the same pipeline written with
// OpenCV in the same run (cv::setNumThreads(1)), on the same frames, warm and
// cold, with one read and one copy of the frame as the line below which no
// pass can go.
//
// Like for like: before it times anything, every benchmark runs its side
// once and compares what it found with the other side's result on the same
// frame: the candidates (bounds and pixel counts) and the best placement
// (and score). A difference fails the benchmark (and the run's exit code).
// OpenCV's side takes the same threshold as ours (its calcHist, then the
// same minimum-error formula and, for the template method, the same
// normalization, folded into the threshold on the frame as it came), the
// same cross erosion, and measures its shapes three ways: labelling every
// component (connectedComponentsWithStats with CCL_BBDT and CCL_DEFAULT) or
// filling only the shapes the eroded picture hits (floodFill from each
// seed, as our filter does). Each ours is divided by the fastest of them.
//
//   Circle*/w/h        12 circles 25 pixels across, 1280 x 1024
//   Template*/w/h/n    n crosses (1, 12, 100) on frames of w x h; our pass
//                      normalizes the frame in place, so the frame is put
//                      back between iterations, outside the timing
//   *Cold              the same on a ring of copies of the frame larger than
//                      twice the last-level cache, the next one each
//                      iteration, so the pass meets its frame in memory, not
//                      in the cache (both sides)
//   Read*/w/h, Copy*/w/h  one vectorised sum of the frame's bytes and one
//                      memcpy of it, warm and cold: every ratio line prints
//                      the pass as a multiple of the read
//   Threshold_*        the circle frame's threshold alone (histogram and
//                      split; OpenCV: calcHist and the same split)
//   Scoring_*          the template's scoring alone: the 12 windows of 9 x 9
//                      placements at 1280 x 1024, ours against matchTemplate
//                      (TM_CCOEFF_NORMED, the same measure) on the same windows
//   Scan_*/scene       AdvThresholdScan over all the thresholds it tries:
//                      0 a ramp (every pass labels one shape across the frame),
//                      1 the main job's noisy frame (one circle 80 across),
//                      2 a dozen circles, 3 the noisy background alone.
//                      Counter "passes": thresholds tried. ScanCold_*: each
//                      scan from the next frame of a ring, as *Cold.
#include <benchmark/benchmark.h>

#include "CMedianRunsReporter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <immintrin.h>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CFiducial.h"
#include "CFiducialSearch.h"
#include "SearchKernels.h"
#include "TestScene.h"

namespace
{
bool g_mismatch = false;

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

// --- frames, warm and cold ---

// The last-level cache this core sees. The kernel's cache description comes
// first: the processor's own count (sysconf) can be the whole package's, on
// a part whose cores each see one slice of it.
std::size_t LastLevelCache()
{
    if (std::FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/cache/index3/size", "r"))
    {
        unsigned long kib = 0;
        const bool read = std::fscanf(f, "%luK", &kib) == 1;
        std::fclose(f);
        if (read && kib > 0)
            return std::size_t(kib) << 10;
    }
    const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    return l3 > 0 ? std::size_t(l3) : std::size_t(32) << 20;
}

// The frames a benchmark's iterations take in turn: the scene itself (warm),
// or copies of it filling more than twice the last-level cache (cold).
class CFrameRing
{
public:
    CFrameRing(const std::vector<std::uint8_t>& scene, bool cold) : m_scene(scene)
    {
        const std::size_t n = cold ? std::max<std::size_t>(2, 2 * LastLevelCache() / scene.size() + 1) : 1;
        for (std::size_t k = 0; k < n; ++k)
        {
            m_frames.emplace_back(new std::uint8_t[scene.size()]);
            std::memcpy(m_frames.back().get(), scene.data(), scene.size());
        }
    }
    std::uint8_t* Next()
    {
        std::uint8_t* px = m_frames[m_next].get();
        m_next = (m_next + 1) % m_frames.size();
        return px;
    }
    // The frame as the camera gave it again, after a pass that changed it.
    void Restore(std::uint8_t* px) const { std::memcpy(px, m_scene.data(), m_scene.size()); }
    std::size_t Count() const { return m_frames.size(); }

private:
    const std::vector<std::uint8_t>& m_scene;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_frames;
    std::size_t m_next = 0;
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// --- what a pass found, for the comparison before timing ---

struct COutcome
{
    // first row, last row, first column, last column, pixels; sorted
    std::vector<std::array<std::int64_t, 5>> candidates;
    bool found = false;
    int i = 0, j = 0; // the circle's centre or the template's placement
    double match = 1e20;
};

std::array<std::int64_t, 5> Bounds(std::int64_t i0, std::int64_t i1, std::int64_t j0, std::int64_t j1, std::int64_t n)
{
    return {i0, i1, j0, j1, n};
}

// Empty when both found the same; else what differs.
std::string Difference(const COutcome& ours, const COutcome& theirs, double tolerance)
{
    std::ostringstream out;
    if (ours.candidates != theirs.candidates)
        out << "candidates " << ours.candidates.size() << " against " << theirs.candidates.size()
            << (ours.candidates.size() == theirs.candidates.size() ? " (other bounds)" : "") << "; ";
    if (ours.found != theirs.found || ours.i != theirs.i || ours.j != theirs.j ||
        !(std::abs(ours.match - theirs.match) <= tolerance))
        out << "best " << ours.i << "," << ours.j << " " << ours.match << " against " << theirs.i << "," << theirs.j
            << " " << theirs.match;
    return out.str();
}

// --- our side ---

// A cross 40 across with bars 8 thick, taught from a 61 x 61 cut.
CFiducial CrossTemplate(int background)
{
    TestScene scene;
    scene.nWidth = 200;
    scene.nHeight = 200;
    scene.nBackground = background;
    scene.dNoise = 3.0;
    scene.shapes.push_back(Mark(TestShape::Cross, 100.2, 100.7, 40, 8));
    const std::vector<std::uint8_t> px = RenderTestScene(scene);
    CEntityPict taught;
    taught.Initialize(CEntityPict::FlagGrey, 200, 200, 100, 100, nullptr, px.data());
    CFiducial fid;
    fid.CreateFromPicture(taught, 71, 70, 131, 130);
    fid.m_nEdgeFuzz = 4;
    return fid;
}

// The search with its pictures, as the station runs it: a CFiducialSearch
// made for each call over pictures and settings that stay.
class COurs
{
public:
    COurs(int method, int w, int h)
    {
        m_settings.preferences.m_nFindMethod = method;
        m_settings.preferences.m_dDiameter = 0.25;
        m_settings.preferences.m_dResolutionX = m_settings.preferences.m_dResolutionY = 100.0;
        if (method == 1)
            m_fiducial = CrossTemplate(195);
        m_frame.m_nFlags = CEntityPict::FlagGrey;
        m_frame.m_dResolutionX = m_frame.m_dResolutionY = 100.0;
        m_frame.m_nWidth = w;
        m_frame.m_nHeight = h;
    }
    ~COurs() { m_frame.Detach(); }
    COurs(const COurs&) = delete;
    COurs& operator=(const COurs&) = delete;

    // The frame searched next: a lent buffer, not copied.
    void Lend(std::uint8_t* px) { m_frame.m_pPixels = px; }
    bool Pass(SearchResult& result)
    {
        CFiducialSearch search(Pictures(), m_fiducial, m_settings, m_host);
        return search.FindBestMatch(0, false, true, result);
    }
    int ExpectedWidth() const
    {
        return m_settings.preferences.m_nFindMethod == 1 ? m_fiducial.ObjectWidth() : 25;
    }
    int ExpectedHeight() const
    {
        return m_settings.preferences.m_nFindMethod == 1 ? m_fiducial.ObjectHeight() : 25;
    }
    // The last pass's candidates and what it found.
    COutcome Outcome(const SearchResult& result)
    {
        COutcome o;
        CFiducialSearch search(Pictures(), m_fiducial, m_settings, m_host);
        const int w = ExpectedWidth(), h = ExpectedHeight();
        search.Erode(int(w * 0.7), int(h * 0.7));
        std::vector<CPictRgn> list;
        search.CandidateFilter(list, w, h, 0);
        for (const CPictRgn& c : list)
            o.candidates.push_back(Bounds(c.m_nFirstI, c.m_nLastI, c.m_nFirstJ, c.m_nLastJ, c.m_nCount));
        std::sort(o.candidates.begin(), o.candidates.end());
        o.found = result.found && result.kind == 2;
        o.i = result.foundI;
        o.j = result.foundJ;
        o.match = result.match;
        return o;
    }
    SearchSettings& Settings() { return m_settings; }
    CFiducial& Fiducial() { return m_fiducial; }
    CEntityPict& Frame() { return m_frame; }
    CEntityPict& Undigitized() { return m_undigitized; }
    CFiducialSearch Search() { return CFiducialSearch(Pictures(), m_fiducial, m_settings, m_host); }

private:
    SearchPictures Pictures()
    {
        return SearchPictures{m_frame, m_digitized, m_eroded, m_undigitized, m_threshold};
    }
    SearchSettings m_settings;
    CFiducial m_fiducial;
    CQuietSearchHost m_host;
    CEntityPict m_frame, m_digitized, m_eroded, m_undigitized;
    std::uint8_t m_threshold = 0;
};

// --- OpenCV's side ---

enum class Shapes
{
    BBDT,    // connectedComponentsWithStats, CCL_BBDT
    Default, // connectedComponentsWithStats, CCL_DEFAULT
    Fill,    // floodFill from each seed of the eroded picture
};

// The same steps with OpenCV: the threshold, a cross erosion of the same
// runs, the shapes hit by the eroded picture, the size filter, and the area
// score (circle) or matchTemplate over the candidate's placements.
class COpenCV
{
public:
    COpenCV(int method, int w, int h, Shapes shapes) : m_method(method), m_w(w), m_h(h), m_shapes(shapes)
    {
        cv::setNumThreads(1);
        if (method == 1)
        {
            m_fiducial = CrossTemplate(195);
            const CEntityPict& t = m_fiducial.m_picTemplate;
            m_templ = cv::Mat(t.m_nHeight, t.m_nWidth, CV_8UC1, t.m_pPixels);
            m_W = m_fiducial.ObjectWidth();
            m_H = m_fiducial.ObjectHeight();
        }
        m_cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(int(m_W * 0.7), int(m_H * 0.7)));
    }

    // One pass over the frame; with outcome, what it found.
    double Pass(const std::uint8_t* px, COutcome* outcome = nullptr)
    {
        const cv::Mat grey(m_h, m_w, CV_8UC1, const_cast<std::uint8_t*>(px));
        const int t = Threshold(grey);
        // Dark objects (value < t) to 255.
        cv::threshold(grey, m_mask, t - 1, 255, cv::THRESH_BINARY_INV);
        cv::erode(m_mask, m_eroded, m_cross);
        m_best = COutcome{};
        if (m_shapes == Shapes::Fill)
        {
            cv::findNonZero(m_eroded, m_seeds);
            for (const cv::Point& p : m_seeds)
            {
                if (m_mask.at<std::uint8_t>(p) != 255)
                    continue; // covered by an earlier shape
                cv::Rect box;
                const int area = cv::floodFill(m_mask, p, cv::Scalar(128), &box, cv::Scalar(), cv::Scalar(), 8);
                Candidate(grey, box, area, outcome);
            }
        }
        else
        {
            const int n = cv::connectedComponentsWithStats(m_mask, m_labels, m_stats, m_centroids, 8, CV_32S,
                                                           m_shapes == Shapes::BBDT ? cv::CCL_BBDT : cv::CCL_DEFAULT);
            for (int k = 1; k < n; ++k)
            {
                const int* st = m_stats.ptr<int>(k);
                const cv::Rect box(st[cv::CC_STAT_LEFT], st[cv::CC_STAT_TOP], st[cv::CC_STAT_WIDTH],
                                   st[cv::CC_STAT_HEIGHT]);
                if (!SizeFits(box) || !Seeded(box, k))
                    continue;
                Candidate(grey, box, st[cv::CC_STAT_AREA], outcome);
            }
        }
        if (outcome)
        {
            outcome->found = m_best.found;
            outcome->i = m_best.i;
            outcome->j = m_best.j;
            outcome->match = m_best.match;
            std::sort(outcome->candidates.begin(), outcome->candidates.end());
        }
        return m_best.match;
    }

private:
    // calcHist and the minimum-error split; for the template method the
    // split of the normalized frame, as a threshold on the frame as it came
    // (the scaling never decreases).
    int Threshold(const cv::Mat& grey)
    {
        const int channels[] = {0}, size[] = {256};
        const float range[] = {0, 256};
        const float* ranges[] = {range};
        cv::calcHist(&grey, 1, channels, cv::Mat(), m_histogram, 1, size, ranges);
        std::uint64_t hist[256];
        for (int v = 0; v < 256; ++v)
            hist[v] = std::uint64_t(m_histogram.at<float>(v));
        const std::uint8_t t = OptimalThresholdOfHistogram(hist);
        if (m_method == 0)
            return t;
        const double b = MeanAboveThreshold(hist, t);
        const double x = b <= 0.0 ? 1.0 : (double(m_fiducial.m_nObjectMean) - b) / b + 1.0;
        if (x == 1.0)
            return t;
        std::uint8_t table[256];
        ScaleTable(x, table);
        std::uint64_t scaled[256] = {};
        for (int v = 0; v < 256; ++v)
            scaled[table[v]] += hist[v];
        const int ts = OptimalThresholdOfHistogram(scaled);
        int v = 0;
        while (v < 256 && table[v] < ts)
            ++v;
        return v;
    }
    bool SizeFits(const cv::Rect& box) const
    {
        return std::abs(m_W - box.width) <= 0.2 * m_W && std::abs(m_H - box.height) <= 0.2 * m_H && box.x > 1 &&
               box.y > 1 && m_w - (box.x + box.width - 1) > 2 && m_h - (box.y + box.height - 1) > 2;
    }
    // The shape of label k has a pixel the erosion left.
    bool Seeded(const cv::Rect& box, int k) const
    {
        for (int i = box.y; i < box.y + box.height; ++i)
        {
            const std::uint8_t* e = m_eroded.ptr<std::uint8_t>(i);
            const int* l = m_labels.ptr<int>(i);
            for (int j = box.x; j < box.x + box.width; ++j)
                if (e[j] && l[j] == k)
                    return true;
        }
        return false;
    }
    void Candidate(const cv::Mat& grey, const cv::Rect& box, int area, COutcome* outcome)
    {
        if (!SizeFits(box))
            return;
        if (outcome)
            outcome->candidates.push_back(Bounds(box.y, box.y + box.height - 1, box.x, box.x + box.width - 1, area));
        if (m_method == 0)
        {
            const double A = double(m_W) * m_H * std::numbers::pi * 0.25, m = std::abs(A - area) / A;
            if (m < m_best.match)
            {
                m_best.match = m;
                m_best.found = true;
                m_best.i = int((double(box.y) + box.y + box.height - 1) / 2.0 + 0.5);
                m_best.j = int((double(box.x) + box.x + box.width - 1) / 2.0 + 0.5);
            }
            return;
        }
        // The (2e + 1)^2 placements around the aligned one.
        const int e = m_fiducial.m_nEdgeFuzz;
        const cv::Rect window(box.x - m_fiducial.m_rcObject.m_nFirstJ - e, box.y - m_fiducial.m_rcObject.m_nFirstI - e,
                              m_templ.cols + 2 * e, m_templ.rows + 2 * e);
        if ((window & cv::Rect(0, 0, m_w, m_h)) != window)
        {
            m_best.i = m_best.j = -1; // the comparison fails: this twin scores no cut placements
            return;
        }
        cv::matchTemplate(grey(window), m_templ, m_result, cv::TM_CCOEFF_NORMED);
        double minV, maxV;
        cv::Point minAt, maxAt;
        cv::minMaxLoc(m_result, &minV, &maxV, &minAt, &maxAt);
        const double m = 2.0 - 2.0 * maxV;
        if (m < m_best.match)
        {
            m_best.match = m;
            m_best.found = true;
            m_best.i = window.y + maxAt.y;
            m_best.j = window.x + maxAt.x;
        }
    }

    int m_method, m_w, m_h;
    Shapes m_shapes;
    CFiducial m_fiducial;
    cv::Mat m_templ, m_cross, m_histogram, m_mask, m_eroded, m_labels, m_stats, m_centroids, m_result;
    std::vector<cv::Point> m_seeds;
    int m_W = 25, m_H = 25;
    COutcome m_best;
};

// --- the passes ---

struct CPassCase
{
    int method;
    int w, h, n;
    const std::vector<std::uint8_t>& Scene() const
    {
        return method == 0 ? Marks(w, h, n, TestShape::Circle, 25, 0) : Marks(w, h, n, TestShape::Cross, 40, 8);
    }
};

CPassCase CaseOf(const benchmark::State& state, int method)
{
    if (method == 0)
        return {0, int(state.range(0)), int(state.range(1)), 12};
    return {1, int(state.range(0)), int(state.range(1)), int(state.range(2))};
}

// Both sides' results on the case's frame, computed once each.
const COutcome& OursOutcome(const CPassCase& c)
{
    static std::map<std::tuple<int, int, int, int>, COutcome> done;
    const auto key = std::tuple{c.method, c.w, c.h, c.n};
    auto it = done.find(key);
    if (it == done.end())
    {
        std::vector<std::uint8_t> px = c.Scene();
        COurs ours(c.method, c.w, c.h);
        ours.Lend(px.data());
        SearchResult r;
        ours.Pass(r);
        it = done.emplace(key, ours.Outcome(r)).first;
        ours.Lend(nullptr);
    }
    return it->second;
}

const COutcome& OpenCVOutcome(const CPassCase& c)
{
    static std::map<std::tuple<int, int, int, int>, COutcome> done;
    const auto key = std::tuple{c.method, c.w, c.h, c.n};
    auto it = done.find(key);
    if (it == done.end())
    {
        COpenCV twin(c.method, c.w, c.h, Shapes::Fill);
        COutcome o;
        twin.Pass(c.Scene().data(), &o);
        it = done.emplace(key, o).first;
    }
    return it->second;
}

// The scores of matchTemplate (float sums) and ours (exact integers) agree
// to about 1e-5.
constexpr double kScoreTolerance = 1e-4;

bool Compare(benchmark::State& state, const COutcome& ours, const COutcome& theirs)
{
    const std::string diff = Difference(ours, theirs, kScoreTolerance);
    if (diff.empty())
        return true;
    g_mismatch = true;
    state.SkipWithError(("not the same result: " + diff).c_str());
    return false;
}

void Ours(benchmark::State& state, int method, bool cold)
{
    const CPassCase c = CaseOf(state, method);
    CFrameRing ring(c.Scene(), cold);
    COurs ours(c.method, c.w, c.h);
    // The check: this side on the frame against OpenCV's filling twin, and
    // the twin against the two labelling ones in their own benchmarks.
    if (!Compare(state, OursOutcome(c), OpenCVOutcome(c)))
        return;
    SearchResult result;
    for (auto _ : state)
    {
        std::uint8_t* px = ring.Next();
        ours.Lend(px);
        const auto t0 = std::chrono::steady_clock::now();
        if (!ours.Pass(result))
            state.SkipWithError("not found");
        benchmark::DoNotOptimize(result.match);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(Seconds(t0, t1));
        // The template method normalized the frame: as it came again for
        // its next turn (in the station the camera writes every frame).
        if (method == 1)
            ring.Restore(px);
    }
    ours.Lend(nullptr);
    state.counters["candidates"] = double(OursOutcome(c).candidates.size());
    state.counters["frames"] = double(ring.Count());
}

void Twin(benchmark::State& state, int method, Shapes shapes, bool cold)
{
    const CPassCase c = CaseOf(state, method);
    CFrameRing ring(c.Scene(), cold);
    COpenCV twin(c.method, c.w, c.h, shapes);
    COutcome mine;
    twin.Pass(c.Scene().data(), &mine);
    if (!Compare(state, OursOutcome(c), mine))
        return;
    for (auto _ : state)
    {
        const std::uint8_t* px = ring.Next();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(twin.Pass(px));
        state.SetIterationTime(Seconds(t0, std::chrono::steady_clock::now()));
    }
    state.counters["candidates"] = double(mine.candidates.size());
    state.counters["frames"] = double(ring.Count());
}

void Circle_Ours(benchmark::State& s) { Ours(s, 0, false); }
void Circle_OpenCV_BBDT(benchmark::State& s) { Twin(s, 0, Shapes::BBDT, false); }
void Circle_OpenCV_DEFAULT(benchmark::State& s) { Twin(s, 0, Shapes::Default, false); }
void Circle_OpenCV_Fill(benchmark::State& s) { Twin(s, 0, Shapes::Fill, false); }
void CircleCold_Ours(benchmark::State& s) { Ours(s, 0, true); }
void CircleCold_OpenCV_BBDT(benchmark::State& s) { Twin(s, 0, Shapes::BBDT, true); }
void CircleCold_OpenCV_DEFAULT(benchmark::State& s) { Twin(s, 0, Shapes::Default, true); }
void CircleCold_OpenCV_Fill(benchmark::State& s) { Twin(s, 0, Shapes::Fill, true); }
void Template_Ours(benchmark::State& s) { Ours(s, 1, false); }
void Template_OpenCV_BBDT(benchmark::State& s) { Twin(s, 1, Shapes::BBDT, false); }
void Template_OpenCV_DEFAULT(benchmark::State& s) { Twin(s, 1, Shapes::Default, false); }
void Template_OpenCV_Fill(benchmark::State& s) { Twin(s, 1, Shapes::Fill, false); }
void TemplateCold_Ours(benchmark::State& s) { Ours(s, 1, true); }
void TemplateCold_OpenCV_BBDT(benchmark::State& s) { Twin(s, 1, Shapes::BBDT, true); }
void TemplateCold_OpenCV_DEFAULT(benchmark::State& s) { Twin(s, 1, Shapes::Default, true); }
void TemplateCold_OpenCV_Fill(benchmark::State& s) { Twin(s, 1, Shapes::Fill, true); }

constexpr int kCircleW = 1280, kCircleH = 1024;

void CircleSize(benchmark::internal::Benchmark* b) { b->Args({kCircleW, kCircleH}); }

const std::pair<int, int> kSizes[] = {{640, 480}, {1280, 1024}, {2048, 1536}, {4096, 3072}};

void TemplateSizes(benchmark::internal::Benchmark* b)
{
    for (const auto& [w, h] : kSizes)
        for (const int n : {1, 12, 100})
            b->Args({w, h, n});
}

void FrameSizes(benchmark::internal::Benchmark* b)
{
    for (const auto& [w, h] : kSizes)
        b->Args({w, h});
}

// --- the limit: one read and one copy of the frame ---

__attribute__((target("avx2"))) std::uint64_t SumAvx2(const std::uint8_t* p, std::size_t n)
{
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    const __m256i zero = _mm256_setzero_si256();
    std::size_t k = 0;
    for (; k + 128 <= n; k += 128)
    {
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(_mm256_loadu_si256((const __m256i*)(p + k)), zero));
        a1 = _mm256_add_epi64(a1, _mm256_sad_epu8(_mm256_loadu_si256((const __m256i*)(p + k + 32)), zero));
        a2 = _mm256_add_epi64(a2, _mm256_sad_epu8(_mm256_loadu_si256((const __m256i*)(p + k + 64)), zero));
        a3 = _mm256_add_epi64(a3, _mm256_sad_epu8(_mm256_loadu_si256((const __m256i*)(p + k + 96)), zero));
    }
    const __m256i s = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256((__m256i*)lanes, s);
    std::uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; k < n; ++k)
        sum += p[k];
    return sum;
}

std::uint64_t SumSse2(const std::uint8_t* p, std::size_t n)
{
    __m128i a0 = _mm_setzero_si128(), a1 = a0;
    const __m128i zero = _mm_setzero_si128();
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32)
    {
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(p + k)), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(p + k + 16)), zero));
    }
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128((__m128i*)lanes, _mm_add_epi64(a0, a1));
    std::uint64_t sum = lanes[0] + lanes[1];
    for (; k < n; ++k)
        sum += p[k];
    return sum;
}

std::uint64_t SumOfBytes(const std::uint8_t* p, std::size_t n)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? SumAvx2(p, n) : SumSse2(p, n);
}

const std::vector<std::uint8_t>& FrameOf(int w, int h) { return Marks(w, h, 12, TestShape::Cross, 40, 8); }

void ReadFrame(benchmark::State& state, bool cold)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    CFrameRing ring(FrameOf(w, h), cold);
    const std::size_t n = std::size_t(w) * h;
    for (auto _ : state)
    {
        const std::uint8_t* px = ring.Next();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SumOfBytes(px, n));
        state.SetIterationTime(Seconds(t0, std::chrono::steady_clock::now()));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

void CopyFrame(benchmark::State& state, bool cold)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    CFrameRing ring(FrameOf(w, h), cold);
    const std::size_t n = std::size_t(w) * h;
    std::vector<std::uint8_t> to(n);
    for (auto _ : state)
    {
        const std::uint8_t* px = ring.Next();
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(to.data(), px, n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(Seconds(t0, std::chrono::steady_clock::now()));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

void Read(benchmark::State& s) { ReadFrame(s, false); }
void ReadCold(benchmark::State& s) { ReadFrame(s, true); }
void Copy(benchmark::State& s) { CopyFrame(s, false); }
void CopyCold(benchmark::State& s) { CopyFrame(s, true); }

// --- the threshold alone ---

void Threshold_Ours(benchmark::State& state)
{
    CEntityPict frame;
    frame.Initialize(CEntityPict::FlagGrey, kCircleW, kCircleH, 100, 100, nullptr,
                     Marks(kCircleW, kCircleH, 12, TestShape::Circle, 25, 0).data());
    for (auto _ : state)
        benchmark::DoNotOptimize(frame.GetOptimalThresholdValue());
}

std::uint8_t ThresholdByCalcHist(const cv::Mat& grey, cv::Mat& histogram)
{
    const int channels[] = {0}, size[] = {256};
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::calcHist(&grey, 1, channels, cv::Mat(), histogram, 1, size, ranges);
    std::uint64_t hist[256];
    for (int v = 0; v < 256; ++v)
        hist[v] = std::uint64_t(histogram.at<float>(v));
    return OptimalThresholdOfHistogram(hist);
}

void Threshold_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const std::vector<std::uint8_t>& px = Marks(kCircleW, kCircleH, 12, TestShape::Circle, 25, 0);
    const cv::Mat grey(kCircleH, kCircleW, CV_8UC1, const_cast<std::uint8_t*>(px.data()));
    cv::Mat histogram;
    CEntityPict frame;
    frame.Initialize(CEntityPict::FlagGrey, kCircleW, kCircleH, 100, 100, nullptr, px.data());
    if (ThresholdByCalcHist(grey, histogram) != frame.GetOptimalThresholdValue())
    {
        g_mismatch = true;
        state.SkipWithError("not the same threshold");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ThresholdByCalcHist(grey, histogram));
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
        for (const auto& c : OursOutcome({1, kCircleW, kCircleH, 12}).candidates)
            corners.emplace_back(int(c[0]) - fid.m_rcObject.m_nFirstI - fid.m_nEdgeFuzz,
                                 int(c[2]) - fid.m_rcObject.m_nFirstJ - fid.m_nEdgeFuzz);
    }
    CFiducial fid;
    CEntityPict frame;
    std::vector<std::pair<int, int>> corners; // first placement of each window
};

COutcome ScoreOurs(const CScoring& s)
{
    const CEntityPict& tpl = s.fid.m_picTemplate;
    const int e = s.fid.m_nEdgeFuzz;
    // The template's own sums and lanes are made once per pass, as the search does.
    const TemplateSums sums = SumsOfTemplate(tpl);
    CPatchScorer scorer(s.frame, tpl, sums);
    COutcome best;
    for (const auto& [i0, j0] : s.corners)
    {
        scorer.Window(i0, i0 + 2 * e, j0, j0 + 2 * e);
        for (int i = i0; i <= i0 + 2 * e; ++i)
            for (int j = j0; j <= j0 + 2 * e; ++j)
            {
                const double m = scorer.Score(i, j);
                if (m < best.match)
                    best = {{}, true, i, j, m};
            }
    }
    return best;
}

COutcome ScoreOpenCV(const CScoring& s, cv::Mat& result)
{
    const CEntityPict& tpl = s.fid.m_picTemplate;
    const cv::Mat templ(tpl.m_nHeight, tpl.m_nWidth, CV_8UC1, tpl.m_pPixels);
    const cv::Mat grey(kCircleH, kCircleW, CV_8UC1, s.frame.m_pPixels);
    const int e = s.fid.m_nEdgeFuzz;
    COutcome best;
    for (const auto& [i0, j0] : s.corners)
    {
        cv::matchTemplate(grey(cv::Rect(j0, i0, templ.cols + 2 * e, templ.rows + 2 * e)), templ, result,
                          cv::TM_CCOEFF_NORMED);
        double minV, maxV;
        cv::Point minAt, maxAt;
        cv::minMaxLoc(result, &minV, &maxV, &minAt, &maxAt);
        if (2.0 - 2.0 * maxV < best.match)
            best = {{}, true, i0 + maxAt.y, j0 + maxAt.x, 2.0 - 2.0 * maxV};
    }
    return best;
}

bool CompareScoring(benchmark::State& state, const CScoring& s)
{
    cv::Mat result;
    return Compare(state, ScoreOurs(s), ScoreOpenCV(s, result));
}

void Scoring_Ours(benchmark::State& state)
{
    const CScoring s;
    if (!CompareScoring(state, s))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(ScoreOurs(s).match);
    state.counters["windows"] = double(s.corners.size());
}

void Scoring_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    const CScoring s;
    if (!CompareScoring(state, s))
        return;
    cv::Mat result;
    for (auto _ : state)
        benchmark::DoNotOptimize(ScoreOpenCV(s, result).match);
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

void Scan(benchmark::State& state, int method, bool cold)
{
    const int scene = int(state.range(0));
    COurs s(method, kScanW, kScanH);
    // The circle looked for is the scene's own (80 across in the main job's frame).
    s.Settings().preferences.m_dDiameter = scene == 1 ? 0.8 : 0.25;
    if (method == 1)
        // Taught on a nearly white background: on the ramp the normalization
        // keeps the light end, so no threshold runs out of light pixels.
        s.Fiducial() = CrossTemplate(scene == 0 ? 250 : 195);
    std::vector<std::uint8_t> px = ScanScene(scene);
    s.Frame().m_pPixels = new std::uint8_t[px.size()];
    std::memcpy(s.Frame().m_pPixels, px.data(), px.size());
    s.Undigitized().Copy(s.Frame());
    s.Settings().preferences.m_bManualThreshold = true;
    const bool rising = !(s.Undigitized().GetAvgPixelVal() > 128);
    // Cold: each scan starts from the next frame of the ring (the scan only
    // reads the frame it starts from).
    CFrameRing ring(ScanScene(scene), cold);
    std::uint8_t* const owned = s.Undigitized().m_pPixels;
    int t = 0;
    SearchResult result;
    for (auto _ : state)
    {
        if (cold)
            s.Undigitized().m_pPixels = ring.Next();
        t = s.Search().AdvThresholdScan(false, result);
        if (scene == 0 && t != 0)
            state.SkipWithError("the ramp should have no fiducial");
        benchmark::DoNotOptimize(t);
    }
    s.Undigitized().m_pPixels = owned;
    delete[] s.Frame().Detach();
    const int last = s.Settings().preferences.m_nThresholdVal;
    state.counters["passes"] = rising ? (last - 5) / 5 + 1 : (250 - last) / 5 + 1;
    state.counters["threshold"] = t;
}
void Scan_Circle(benchmark::State& state) { Scan(state, 0, false); }
void Scan_Template(benchmark::State& state) { Scan(state, 1, false); }
void ScanCold_Circle(benchmark::State& state) { Scan(state, 0, true); }
void ScanCold_Template(benchmark::State& state) { Scan(state, 1, true); }

// The console's lines, then a ratio for every _Ours against the fastest
// OpenCV twin of the same arguments, and both as multiples of one read of
// the frame (warm or cold as the pass).
class CRatioReporter : public CMedianRunsReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        const auto& runs = KeptRuns();
        for (const auto& [key, ours] : runs)
        {
            const std::size_t bar = key.find('|'), at = key.rfind("_Ours", bar);
            if (at == std::string::npos || at + 5 != bar)
                continue;
            const std::string name = key.substr(0, at), args = key.substr(bar);
            double faster = 0.0;
            std::string which, also;
            for (const char* twin : {"_OpenCV_Fill", "_OpenCV_BBDT", "_OpenCV_DEFAULT", "_OpenCV"})
            {
                const auto it = runs.find(name + twin + args);
                if (it == runs.end())
                    continue;
                char text[96];
                const std::string label = std::strlen(twin) > 8 ? twin + 8 : "OpenCV";
                std::snprintf(text, sizeof text, " %s %.3f ms", label.c_str(), it->second.Seconds() * 1e3);
                also += text;
                if (which.empty() || it->second.Seconds() < faster)
                {
                    faster = it->second.Seconds();
                    which = twin + 1;
                }
            }
            if (which.empty() || !(faster > 0.0))
                continue;
            // The read of the same frame: w/h are the first two arguments.
            std::string limit;
            const bool cold = name.size() > 4 && name.compare(name.size() - 4, 4, "Cold") == 0;
            const std::size_t second = args.find('/', args.find('/', 1) + 1);
            const std::string size = args.substr(0, second);
            const auto read = runs.find(std::string(cold ? "ReadCold" : "Read") + size);
            const auto copy = runs.find(std::string(cold ? "CopyCold" : "Copy") + size);
            if (read != runs.end() && read->second.Seconds() > 0.0)
            {
                char text[160];
                std::snprintf(text, sizeof text, " | ours %.1fx, OpenCV %.1fx one read (%.3f ms; copy %.3f ms)",
                              ours.Seconds() / read->second.Seconds(), faster / read->second.Seconds(),
                              read->second.Seconds() * 1e3,
                              copy != runs.end() ? copy->second.Seconds() * 1e3 : 0.0);
                limit = text;
            }
            char line[512];
            std::snprintf(line, sizeof line, "ratio %s%s%s: ours %.3f ms / %s = %.3f (%s;%s)%s\n", name.c_str(),
                          args.size() > 1 ? "/" : "", args.substr(1).c_str(), ours.Seconds() * 1e3, which.c_str(),
                          ours.Seconds() / faster, ours.median ? "medians" : "single runs", also.c_str(),
                          limit.c_str());
            out << line;
        }
    }

};
} // namespace

#define KVR_PASS(name, sizes) BENCHMARK(name)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond)
KVR_PASS(Read, FrameSizes);
KVR_PASS(ReadCold, FrameSizes);
KVR_PASS(Copy, FrameSizes);
KVR_PASS(CopyCold, FrameSizes);
KVR_PASS(Circle_Ours, CircleSize);
KVR_PASS(Circle_OpenCV_Fill, CircleSize);
KVR_PASS(Circle_OpenCV_BBDT, CircleSize);
KVR_PASS(Circle_OpenCV_DEFAULT, CircleSize);
KVR_PASS(CircleCold_Ours, CircleSize);
KVR_PASS(CircleCold_OpenCV_Fill, CircleSize);
KVR_PASS(CircleCold_OpenCV_BBDT, CircleSize);
KVR_PASS(CircleCold_OpenCV_DEFAULT, CircleSize);
KVR_PASS(Template_Ours, TemplateSizes);
KVR_PASS(Template_OpenCV_Fill, TemplateSizes);
KVR_PASS(Template_OpenCV_BBDT, TemplateSizes);
KVR_PASS(Template_OpenCV_DEFAULT, TemplateSizes);
KVR_PASS(TemplateCold_Ours, TemplateSizes);
KVR_PASS(TemplateCold_OpenCV_Fill, TemplateSizes);
KVR_PASS(TemplateCold_OpenCV_BBDT, TemplateSizes);
KVR_PASS(TemplateCold_OpenCV_DEFAULT, TemplateSizes);
BENCHMARK(Threshold_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Threshold_OpenCV)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scoring_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scoring_OpenCV)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scan_Circle)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(Scan_Template)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanCold_Circle)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanCold_Template)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_mismatch)
    {
        std::fprintf(stderr, "bench_search: a pair did not find the same result (see the errors above)\n");
        return 1;
    }
    return 0;
}
