// Random lines, arcs and ellipses against an independent reference:
// Boost.Geometry on finely flattened curves for intersections and crossings
// with a horizontal line, dense sampling for bounds. Pairs where the
// flattening cannot decide (shallow crossings, points near a curve's end)
// are left out; they are the hand cases' job.
#include "GeomTestSupport.h"

#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/point_xy.hpp>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BLine = bg::model::linestring<BPoint>;

namespace
{
// Checks random curves against answers reached by another route. A seeded generator makes the
// curves, one sampling function turns a parameter from 0 to 1 into a point and a tangent, and the
// flattening, the nearest-point search and the bounds test are built on it. For crossings, a round
// counts only if each point found by either side is steep enough and away from the curve ends; the
// two answers must then agree. A minimum number of compared rounds keeps the filter from emptying
// the tests.
constexpr double pi = std::numbers::pi;

// A point and the unit tangent of the curve at parameter u in [0, 1].
struct Sample
{
    double x, y, tx, ty;
};

// Steps along the curve in its own direction: a clockwise arc starting at 90 degrees with a sweep
// of 180 is at 0 degrees for u = 0.5. A kind that is neither line nor arc is cast to an ellipse
// without a check.
Sample At(const CEntityGeometric& e, double u)
{
    if (e.GetKind() == GeomLine)
    {
        const auto& l = static_cast<const CEntityLine&>(e);
        const double dx = l.m_ptEnd[0] - l.m_ptStart[0], dy = l.m_ptEnd[1] - l.m_ptStart[1];
        // The two ends must differ, since a zero-length line would divide 0 by 0 here.
        const double n = std::hypot(dx, dy);
        return {l.m_ptStart[0] + u * dx, l.m_ptStart[1] + u * dy, dx / n, dy / n};
    }
    if (e.GetKind() == GeomArc)
    {
        const auto& a = static_cast<const CEntityArc2D&>(e);
        // The sweep is used as a size without direction, so the sign is applied to both the angle
        // and the tangent.
        const double s = a.IsClockwise() ? -1.0 : 1.0;
        const double t = a.m_dStartAngle + s * a.GetSweep() * u;
        return {a.m_ptCentre[0] + a.m_dRadius * std::cos(t), a.m_ptCentre[1] + a.m_dRadius * std::sin(t),
                -s * std::sin(t), s * std::cos(t)};
    }
    const auto& el = static_cast<const CEntityEllipse&>(e);
    const double s = el.IsClockwise() ? -1.0 : 1.0;
    const double t = el.m_dStartAngle + s * el.GetSweep() * u;
    const CKVRPoint p = el.PointAt(t);
    const double c = std::cos(el.m_dRotation), sn = std::sin(el.m_dRotation);
    // This is the derivative in the ellipse's own frame; the next step turns it by the rotation.
    // It needs normalizing because its length varies between the two radii.
    const double dx = -el.m_dRadius1 * std::sin(t), dy = el.m_dRadius2 * std::cos(t);
    const double tx = c * dx - sn * dy, ty = sn * dx + c * dy, n = std::hypot(tx, ty);
    return {p[0], p[1], s * tx / n, s * ty / n};
}

BLine Flatten(const CEntityGeometric& e, int segments)
{
    BLine line;
    // One segment represents a line exactly, so only arcs and ellipses carry a flattening error.
    const int n = e.GetKind() == GeomLine ? 1 : segments;
    for (int i = 0; i <= n; ++i)
    {
        const Sample s = At(e, double(i) / n);
        line.push_back(BPoint(s.x, s.y));
    }
    return line;
}

// The curve's unit tangent at the sample nearest to (x, y), and how near
// that point is to either end.
Sample Nearest(const CEntityGeometric& e, double x, double y, double& endDistance)
{
    Sample best{};
    double bestD = 1e300;
    // On a full circle of radius 5 the samples lie about 0.0016 apart, close enough to read the
    // tangent from the nearest one.
    const int n = 20000;
    for (int i = 0; i <= n; ++i)
    {
        const Sample s = At(e, double(i) / n);
        const double d = std::hypot(s.x - x, s.y - y);
        if (d < bestD)
        {
            bestD = d;
            best = s;
        }
    }
    // On a whole circle or ellipse both ends fall on the seam, so points near the seam count as
    // near an end too.
    const Sample s0 = At(e, 0.0), s1 = At(e, 1.0);
    endDistance = std::fmin(std::hypot(s0.x - x, s0.y - y), std::hypot(s1.x - x, s1.y - y));
    return best;
}

// Each call to U advances the shared generator, so adding or removing a draw changes the curves
// that follow. A seed repeats its sequence only with the same compiler and library, because C++
// leaves open the order in which function arguments are evaluated.
class RandomCurves
{
public:
    explicit RandomCurves(unsigned seed) : m_rng(seed) {}
    std::unique_ptr<CEntityGeometric> Next(int kind)
    {
        auto c = [&] { return CKVRPoint(U(-5, 5), U(-5, 5)); };
        const int dir = U(0, 1) < 0.5 ? GeomClockwise : GeomCounterClockwise;
        // A quarter of the arcs and ellipses are whole.
        const double a0 = U(-10, 10), span = U(0, 1) < 0.25 ? 2 * pi : U(0.3, 6.0);
        // The end lies on the side that dir points to, so the sweep equals span: from 1 with a
        // span of 2, clockwise ends at -1. The partial spans stop at 6.0, short of 2 pi, and so
        // leave a real gap.
        const double a1 = a0 + (dir < 0 ? -span : span);
        if (kind == 0)
            return std::make_unique<CEntityLine>(c(), c());
        if (kind == 1)
            return std::make_unique<CEntityArc2D>(c(), U(0.5, 5), a0, a1, dir);
        return std::make_unique<CEntityEllipse>(c(), U(0.5, 5), U(0.5, 5), U(-4, 4), a0, a1, dir);
    }
    double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(m_rng); }

private:
    std::mt19937 m_rng;
};

// With radii up to 5 and steps of at most 2 pi / 6000, a chord strays from its curve by no more
// than about 7e-7. Even at the shallowest crossing accepted below, the error stays well under the
// 1e-4 tolerance.
constexpr int kSegments = 6000;

TEST(Oracle, IntersectionsMatchTheFlattenedReference)
{
    RandomCurves gen(1234);
    int compared = 0;
    for (int round = 0; round < 600; ++round)
    {
        // Nine rounds in a row cover the nine ordered pairings; round 5, for instance, gives 2 and
        // 1, an ellipse with an arc.
        const int ka = round % 3, kb = (round / 3) % 3;
        auto a = gen.Next(ka);
        auto b = gen.Next(kb);
        std::vector<BPoint> ref;
        bg::intersection(Flatten(*a, kSegments), Flatten(*b, kSegments), ref);
        // The flattened curves meet at a vertex twice; merge.
        std::vector<BPoint> oracle;
        for (const BPoint& p : ref)
        {
            bool seen = false;
            for (const BPoint& q : oracle)
                seen = seen || std::hypot(p.x() - q.x(), p.y() - q.y()) < 1e-6;
            if (!seen)
                oracle.push_back(p);
        }
        CKVRLinkList<CKVRPoint> list;
        a->IsInterSecting(*b, list);
        const std::vector<CKVRPoint> ours = ToVector(list);
        // Leave out what flattening cannot decide.
        bool clear = true;
        auto judge = [&](double x, double y) {
            double ea, eb;
            const Sample sa = Nearest(*a, x, y, ea), sb = Nearest(*b, x, y, eb);
            // The cross product of two unit tangents is the sine of the angle between them, and
            // 0.15 is about 8.6 degrees. Below that a tiny flattening error moves the crossing far
            // or removes it, and the same holds for its existence near a curve's end.
            const double sine = std::fabs(sa.tx * sb.ty - sa.ty * sb.tx);
            clear = clear && sine > 0.15 && ea > 1e-3 && eb > 1e-3;
        };
        for (const BPoint& p : oracle)
            judge(p.x(), p.y());
        // Our own points are judged too, since a near touch may be found by one side only.
        for (const CKVRPoint& p : ours)
            judge(p[0], p[1]);
        // Reference points closer than 1e-2 point to a near touch, where the number of crossings
        // is not reliable.
        for (std::size_t i = 0; i < oracle.size() && clear; ++i)
            for (std::size_t j = i + 1; j < oracle.size(); ++j)
                clear = clear && bg::distance(oracle[i], oracle[j]) > 1e-2;
        if (!clear)
            continue;
        ++compared;
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(ours.size(), oracle.size());
        for (const CKVRPoint& p : ours)
        {
            double best = 1e300;
            for (const BPoint& q : oracle)
                best = std::fmin(best, std::hypot(p[0] - q.x(), p[1] - q.y()));
            EXPECT_LT(best, 1e-4);
        }
    }
    // Of the 600 rounds, more than 400 have to survive the filter, or the test has proved too
    // little.
    EXPECT_GT(compared, 400);
}

TEST(Oracle, CrossingsWithAHorizontalLineMatchTheReference)
{
    RandomCurves gen(99);
    int compared = 0;
    for (int round = 0; round < 600; ++round)
    {
        auto e = gen.Next(round % 3);
        const double y = gen.U(-7, 7);
        BLine horizontal;
        // Centres lie within 5 of the axes and radii are at most 5, so no curve reaches beyond 10
        // and this segment acts as an endless line.
        horizontal.push_back(BPoint(-100, y));
        horizontal.push_back(BPoint(100, y));
        std::vector<BPoint> ref;
        bg::intersection(Flatten(*e, kSegments), horizontal, ref);
        std::vector<double> oracle;
        for (const BPoint& p : ref)
        {
            bool seen = false;
            for (double q : oracle)
                seen = seen || std::fabs(p.x() - q) < 1e-6;
            if (!seen)
                oracle.push_back(p.x());
        }
        // The reference comes in no promised order, while FindXofY must deliver increasing x; ours
        // is therefore left unsorted.
        std::sort(oracle.begin(), oracle.end());
        CKVRLinkList<double> list;
        e->FindXofY(y, list);
        const std::vector<double> ours = ToVector(list);
        bool clear = true;
        for (double x : oracle)
        {
            double end;
            // Against a horizontal line, the y part of the unit tangent is itself the sine of the
            // crossing angle. A round without crossings on either side stays clear and is compared
            // as well.
            clear = clear && std::fabs(Nearest(*e, x, y, end).ty) > 0.15 && end > 1e-3;
        }
        for (double x : ours)
        {
            double end;
            clear = clear && std::fabs(Nearest(*e, x, y, end).ty) > 0.15 && end > 1e-3;
        }
        if (!clear)
            continue;
        ++compared;
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(ours.size(), oracle.size());
        EXPECT_TRUE(std::is_sorted(ours.begin(), ours.end()));
        for (std::size_t i = 0; i < ours.size(); ++i)
            EXPECT_NEAR(ours[i], oracle[i], 1e-4);
    }
    EXPECT_GT(compared, 300);
}

TEST(Oracle, BoundsHoldEveryDenseSampleAndNoMore)
{
    RandomCurves gen(7);
    for (int round = 0; round < 300; ++round)
    {
        auto e = gen.Next(round % 3);
        const CKVRBounds b = e->GetBounds();
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        // On a full circle of radius 5 the sample nearest an extreme misses it by about 6e-10, far
        // inside the 1e-6 allowed below.
        const int n = 200000;
        for (int i = 0; i <= n; ++i)
        {
            const Sample s = At(*e, double(i) / n);
            lo[0] = std::fmin(lo[0], s.x);
            lo[1] = std::fmin(lo[1], s.y);
            hi[0] = std::fmax(hi[0], s.x);
            hi[1] = std::fmax(hi[1], s.y);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        for (int k = 0; k < 2; ++k)
        {
            // Containing every sample, and off by no more than sampling allows.
            EXPECT_LE(b.Min()[k], lo[k] + 1e-9);
            EXPECT_GE(b.Max()[k], hi[k] - 1e-9);
            // These two limits catch a box that is too large, such as that of the whole circle
            // returned for a short arc.
            EXPECT_GT(b.Min()[k], lo[k] - 1e-6);
            EXPECT_LT(b.Max()[k], hi[k] + 1e-6);
        }
    }
}
} // namespace
