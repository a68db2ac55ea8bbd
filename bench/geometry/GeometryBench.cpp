// Intersections of a mix of lines, arcs and ellipses, and the crossings of a
// long outline with horizontal lines, against Boost.Geometry on the same
// curves flattened into polylines (it has no arcs). Boost is timed two ways:
// flattening inside the loop (the same job from the same curves) and on
// curves flattened beforehand (its segment code alone).
//
// items_per_second: intersection pairs, or outline segments times lines.
#include "CEntityArc2D.h"
#include "CEntityEllipse.h"
#include "CEntityLine.h"
#include "CXofYFinderOutput.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/point_xy.hpp>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BLine = bg::model::linestring<BPoint>;

namespace
{
constexpr double pi = std::numbers::pi;
// Segments per whole turn when flattening for Boost: about 1e-3 of the
// radius off the curve, far coarser than the exact answers it is timed against.
constexpr int kTurnSegments = 64;

using Curve = std::unique_ptr<CEntityGeometric>;

// Gives a line for kind 0, an arc for kind 1 and an ellipse for anything else. Arcs and ellipses
// run counterclockwise from a0 to a1, at least 0.5 radian and less than a full turn; a1 is not
// wrapped, so a0 = 3 with a sweep of 6 ends at 9.
Curve RandomCurve(std::mt19937& rng, int kind)
{
    std::uniform_real_distribution<double> u(-5, 5), r(0.5, 4), a(-pi, pi), s(0.5, 2 * pi);
    const CKVRPoint c(u(rng), u(rng));
    const double a0 = a(rng), a1 = a0 + s(rng);
    if (kind == 0)
        return std::make_unique<CEntityLine>(c, CKVRPoint(u(rng), u(rng)));
    if (kind == 1)
        return std::make_unique<CEntityArc2D>(c, r(rng), a0, a1, GeomCounterClockwise);
    return std::make_unique<CEntityEllipse>(c, r(rng), r(rng), a(rng), a0, a1, GeomCounterClockwise);
}

// Replaces the contents of out with a polyline along e, in e's own direction. Only lines, arcs and
// ellipses may be passed: what is neither a line nor an arc is cast to an ellipse without a check.
void Flatten(const CEntityGeometric& e, BLine& out)
{
    out.clear();
    // A straight line needs no sampling; its two end points are exact.
    if (e.GetKind() == GeomLine)
    {
        out.push_back(BPoint(e.GetStartPoint()[0], e.GetStartPoint()[1]));
        out.push_back(BPoint(e.GetEndPoint()[0], e.GetEndPoint()[1]));
        return;
    }
    double start, sweep, dir;
    if (e.GetKind() == GeomArc)
    {
        const auto& arc = static_cast<const CEntityArc2D&>(e);
        start = arc.m_dStartAngle;
        sweep = arc.GetSweep();
        dir = arc.IsClockwise() ? -1.0 : 1.0;
    }
    else
    {
        const auto& el = static_cast<const CEntityEllipse&>(e);
        start = el.m_dStartAngle;
        sweep = el.GetSweep();
        dir = el.IsClockwise() ? -1.0 : 1.0;
    }
    // The segment count follows the sweep, so short and long curves are flattened equally finely:
    // a sweep of pi gives 32 segments, and 0.5 radian gives 5.09, rounded up to 6. The floor of 2
    // keeps a tiny sweep from collapsing into its bare chord.
    const int n = std::max(2, int(std::ceil(kTurnSegments * sweep / (2 * pi))));
    // Both ends are included, so n segments give n + 1 points.
    for (int i = 0; i <= n; ++i)
    {
        // The sweep carries no direction here, so dir supplies the sign: clockwise from 0 over pi,
        // step 16 of 32 lies at -pi/2.
        const double t = start + dir * sweep * i / n;
        const CKVRPoint p = e.GetKind() == GeomArc ? static_cast<const CEntityArc2D&>(e).PointAt(t)
                                                   : static_cast<const CEntityEllipse&>(e).PointAt(t);
        out.push_back(BPoint(p[0], p[1]));
    }
}

struct Pairs
{
    std::vector<Curve> a, b;
    explicit Pairs(int count)
    {
        // The fixed seed gives the benchmarks the same pairs to work on.
        std::mt19937 rng(2024);
        for (int i = 0; i < count; ++i)
        {
            a.push_back(RandomCurve(rng, i % 3));
            // Dividing by 3 first makes b's kind change once per full cycle of a's, so nine
            // successive pairs cover the nine combinations of kinds. Pair 5, for example, is an
            // ellipse (5 % 3 = 2) with an arc (5 / 3 = 1).
            b.push_back(RandomCurve(rng, (i / 3) % 3));
        }
    }
};

// Built on the first call and kept until exit. The benchmarks fetch it before their timed loops,
// so making the curves is not measured.
const Pairs& ThePairs()
{
    static const Pairs pairs(100000);
    return pairs;
}

void BM_Intersect_Ours(benchmark::State& state)
{
    const Pairs& p = ThePairs();
    CKVRLinkList<CKVRPoint> points;
    std::size_t found = 0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < p.a.size(); ++i)
        {
            // Emptied so that no pair's points are carried over to the next.
            points.RemoveAll();
            found += p.a[i]->IsInterSecting(*p.b[i], points);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(p.a.size()));
    // found runs on over the iterations, hence the division by iterations times pairs: 300 000
    // points in 2 iterations over 100 000 pairs are 1.5 per pair. Comparing this figure with
    // Boost's shows whether both find about the same crossings.
    state.counters["points/pair"] = double(found) / double(state.iterations() * p.a.size());
}

void BM_Intersect_BoostFlattening(benchmark::State& state)
{
    const Pairs& p = ThePairs();
    // Kept outside the loop so that their storage is reused and Boost is not charged for fresh
    // allocations with each pair.
    BLine la, lb;
    std::vector<BPoint> points;
    std::size_t found = 0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < p.a.size(); ++i)
        {
            Flatten(*p.a[i], la);
            Flatten(*p.b[i], lb);
            // bg::intersection appends to its output, so without this the earlier points would be
            // counted again.
            points.clear();
            bg::intersection(la, lb, points);
            found += points.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(p.a.size()));
    state.counters["points/pair"] = double(found) / double(state.iterations() * p.a.size());
}

void BM_Intersect_BoostPreFlattened(benchmark::State& state)
{
    const Pairs& p = ThePairs();
    // 100 000 flattened pairs would take some 200 MB; the first 10 000 show the rate.
    const std::size_t n = 10000;
    std::vector<BLine> fa(n), fb(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        Flatten(*p.a[i], fa[i]);
        Flatten(*p.b[i], fb[i]);
    }
    std::vector<BPoint> points;
    std::size_t found = 0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            points.clear();
            bg::intersection(fa[i], fb[i], points);
            found += points.size();
        }
        benchmark::DoNotOptimize(found);
    }
    // Counts the n pairs really processed, so the rate stays comparable with the runs over the
    // full set.
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
}

// A closed wavy outline of 10 000 segments about the origin: lines, arcs and
// ellipse pieces in turn, each ending where the next begins.
struct Outline
{
    std::vector<Curve> curves;
    BLine flat;
    Outline()
    {
        const int n = 10000;
        auto radius = [](double t) { return 10.0 + std::sin(7 * t) + 0.5 * std::cos(23 * t); };
        // Both waves in the radius have whole-number frequencies, so the point at 2 pi falls on
        // the one at 0, up to rounding, and the outline closes. The radius stays between 8.5 and
        // 11.5.
        auto at = [&](double t) { return CKVRPoint(radius(t) * std::cos(t), radius(t) * std::sin(t)); };
        for (int i = 0; i < n; ++i)
        {
            // t1 is the same expression as the next piece's t0, so neighbours are built from the
            // same vertex.
            const double t0 = 2 * pi * i / n, t1 = 2 * pi * (i + 1) / n;
            const CKVRPoint p0 = at(t0), p1 = at(t1);
            const double mx = 0.5 * (p0[0] + p1[0]), my = 0.5 * (p0[1] + p1[1]);
            const double half = 0.5 * std::hypot(p1[0] - p0[0], p1[1] - p0[1]);
            const double dir = std::atan2(p1[1] - p0[1], p1[0] - p0[0]);
            switch (i % 3)
            {
            case 0:
                curves.push_back(std::make_unique<CEntityLine>(p0, p1));
                break;
            case 1: // a half circle over the chord
                // The start angle dir + pi points from the middle of the chord back to p0, and dir
                // points to p1. For a chord from (0, 0) to (2, 0) the arc starts at angle pi,
                // passes (1, 1) and ends at angle 0.
                curves.push_back(std::make_unique<CEntityArc2D>(CKVRPoint(mx, my), half, dir + pi, dir,
                                                                GeomClockwise));
                break;
            default: // a flat half ellipse over the chord
                // The ellipse is itself turned by dir, so its angles are counted from the chord:
                // pi is p0 and 0 is p1, whatever the chord's direction.
                curves.push_back(std::make_unique<CEntityEllipse>(CKVRPoint(mx, my), half, 0.3 * half, dir, pi, 0,
                                                                  GeomClockwise));
                break;
            }
        }
        BLine piece;
        for (const Curve& c : curves)
        {
            Flatten(*c, piece);
            // The pieces are joined as they are, so a vertex shared by two of them appears twice
            // in a row.
            flat.insert(flat.end(), piece.begin(), piece.end());
        }
    }
};

const Outline& TheOutline()
{
    static const Outline outline;
    return outline;
}

constexpr int kLines = 100;
// The middle of band k when -11 to 11 is cut into kLines bands: k = 0 gives -10.89 and k = 99
// gives 10.89. No line falls on y = 0, where the outline has its first vertex; the nearest are at
// -0.11 and 0.11.
double LineY(int k)
{
    return -11.0 + 22.0 * (k + 0.5) / kLines;
}

void BM_XofY_Ours(benchmark::State& state)
{
    const Outline& o = TheOutline();
    CKVRLinkList<double> xs;
    std::size_t found = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < kLines; ++k)
        {
            xs.RemoveAll();
            for (const Curve& c : o.curves)
                found += c->FindXofY(LineY(k), xs);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(o.curves.size()) * kLines);
    state.counters["x/line"] = double(found) / double(state.iterations() * kLines);
}

void BM_XofY_FinderOutput(benchmark::State& state)
{
    const Outline& o = TheOutline();
    std::size_t found = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < kLines; ++k)
        {
            // A new finder for each line starts with no crossings from the line before; making it
            // is part of the measured time.
            CXofYFinderOutput out;
            // The height must be set before the curves are drawn, since the crossings are gathered
            // during Draw.
            out.m_dY = LineY(k);
            out.SetSuppressLines(0);
            for (const Curve& c : o.curves)
                c->Draw(out);
            found += std::size_t(out.m_Xs.GetCount());
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(o.curves.size()) * kLines);
    state.counters["x/line"] = double(found) / double(state.iterations() * kLines);
}

void BM_XofY_BoostPreFlattened(benchmark::State& state)
{
    const Outline& o = TheOutline();
    std::vector<BPoint> points;
    std::size_t found = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < kLines; ++k)
        {
            BLine horizontal;
            // The ends at -100 and 100 lie far outside the outline, so the segment crosses its
            // whole width.
            horizontal.push_back(BPoint(-100, LineY(k)));
            horizontal.push_back(BPoint(100, LineY(k)));
            points.clear();
            bg::intersection(o.flat, horizontal, points);
            found += points.size();
        }
        benchmark::DoNotOptimize(found);
    }
    // Counts the original curves, not the many more segments of the flattened outline, so that the
    // rate compares directly with the two runs on the curves themselves.
    state.SetItemsProcessed(state.iterations() * std::int64_t(o.curves.size()) * kLines);
    state.counters["x/line"] = double(found) / double(state.iterations() * kLines);
}
} // namespace

BENCHMARK(BM_Intersect_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intersect_BoostFlattening)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intersect_BoostPreFlattened)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XofY_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XofY_FinderOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XofY_BoostPreFlattened)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
