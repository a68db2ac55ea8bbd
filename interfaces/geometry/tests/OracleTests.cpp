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
constexpr double pi = std::numbers::pi;

// A point and the unit tangent of the curve at parameter u in [0, 1].
struct Sample
{
    // The tangent has length 1 in all three branches of At, so the cross product of two tangents
    // is directly the sine of the angle between the curves.
    double x, y, tx, ty;
};

// Kinds other than line and arc fall through to the ellipse branch, and the casts are unchecked,
// so e must be one of these three classes. u = 0 is the start and u = 1 the end in drawing
// direction. A line needs two distinct ends, since its tangent is divided by its length.
Sample At(const CEntityGeometric& e, double u)
{
    if (e.GetKind() == GeomLine)
    {
        const auto& l = static_cast<const CEntityLine&>(e);
        const double dx = l.m_ptEnd[0] - l.m_ptStart[0], dy = l.m_ptEnd[1] - l.m_ptStart[1];
        const double n = std::hypot(dx, dy);
        return {l.m_ptStart[0] + u * dx, l.m_ptStart[1] + u * dy, dx / n, dy / n};
    }
    if (e.GetKind() == GeomArc)
    {
        const auto& a = static_cast<const CEntityArc2D&>(e);
        // The sweep is used as an unsigned angle and s supplies the direction. For a clockwise arc
        // from angle 1 with sweep 2, u = 0.5 gives t = 1 - 1 * 2 * 0.5 = 0, the rightmost point,
        // and the tangent (0, -1) heading down.
        const double s = a.IsClockwise() ? -1.0 : 1.0;
        const double t = a.m_dStartAngle + s * a.GetSweep() * u;
        return {a.m_ptCentre[0] + a.m_dRadius * std::cos(t), a.m_ptCentre[1] + a.m_dRadius * std::sin(t),
                -s * std::sin(t), s * std::cos(t)};
    }
    const auto& el = static_cast<const CEntityEllipse&>(e);
    const double s = el.IsClockwise() ? -1.0 : 1.0;
    const double t = el.m_dStartAngle + s * el.GetSweep() * u;
    // The position comes from the class itself, while the tangent is worked out here: the
    // derivative along the ellipse's own axes, turned by m_dRotation. It is then divided by its
    // length, because the speed along an ellipse changes with t.
    const CKVRPoint p = el.PointAt(t);
    const double c = std::cos(el.m_dRotation), sn = std::sin(el.m_dRotation);
    const double dx = -el.m_dRadius1 * std::sin(t), dy = el.m_dRadius2 * std::cos(t);
    const double tx = c * dx - sn * dy, ty = sn * dx + c * dy, n = std::hypot(tx, ty);
    return {p[0], p[1], s * tx / n, s * ty / n};
}

// Gives n + 1 vertices, both ends included, so the polyline starts and stops exactly where the
// curve does. A straight line needs one segment whatever count is asked for.
BLine Flatten(const CEntityGeometric& e, int segments)
{
    BLine line;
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
    // A brute-force search, so it works for every kind without solving for the nearest point. On a
    // full circle of radius 5 the samples lie about 31.4 / 20000 = 0.0016 apart, close enough for
    // judging an angle but not for checking a position.
    Sample best{};
    double bestD = 1e300;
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
    const Sample s0 = At(e, 0.0), s1 = At(e, 1.0);
    // Measured from (x, y) itself and not from the best sample. On a whole circle or ellipse both
    // ends are the same seam point, so crossings close to the seam count as near an end too.
    endDistance = std::fmin(std::hypot(s0.x - x, s0.y - y), std::hypot(s1.x - x, s1.y - y));
    return best;
}

// Draws curves from a fixed seed, so a failing round comes back on the next run. All draws share
// one generator: adding, removing or reordering a call to U or Next changes every curve after it.
class RandomCurves
{
public:
    explicit RandomCurves(unsigned seed) : m_rng(seed) {}
    std::unique_ptr<CEntityGeometric> Next(int kind)
    {
        auto c = [&] { return CKVRPoint(U(-5, 5), U(-5, 5)); };
        // These values are drawn before the kind is looked at, so a line uses them up as well.
        // Start angles reach from -10 to 10, more than a full turn either way, which makes the
        // curves cope with angles outside one turn.
        const int dir = U(0, 1) < 0.5 ? GeomClockwise : GeomCounterClockwise;
        // A quarter of the arcs and ellipses are whole.
        const double a0 = U(-10, 10), span = U(0, 1) < 0.25 ? 2 * pi : U(0.3, 6.0);
        // Relies on GeomClockwise being negative. From a0 = 1 with span 2, a clockwise curve ends
        // at -1 and a counterclockwise one at 3.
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

// Fine enough for the 1e-4 comparisons below. A full turn at radius 5 has steps of 2 pi / 6000 =
// 0.00105, so a chord strays at most about 5 * 0.00105^2 / 8 = 7e-7 from the curve. Where two such
// curves cross at a sine of 0.15, that moves the crossing by about 1e-5.
constexpr int kSegments = 6000;

TEST(Oracle, IntersectionsMatchTheFlattenedReference)
{
    RandomCurves gen(1234);
    int compared = 0;
    for (int round = 0; round < 600; ++round)
    {
        // Nine rounds in a row go through all ordered pairs of kinds (0 line, 1 arc, 2 ellipse).
        // Round 5, for example, gives ka = 2 and kb = 1, an ellipse against an arc.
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
        // Run on the points of both sides, so a doubtful point found by just one of them also
        // drops the pair. The flag can only fall. A sine of 0.15 is an angle of about 8.6 degrees.
        // When neither side finds a point the pair stays clear, and the test then checks that both
        // agree on none.
        auto judge = [&](double x, double y) {
            double ea, eb;
            const Sample sa = Nearest(*a, x, y, ea), sb = Nearest(*b, x, y, eb);
            const double sine = std::fabs(sa.tx * sb.ty - sa.ty * sb.tx);
            clear = clear && sine > 0.15 && ea > 1e-3 && eb > 1e-3;
        };
        for (const BPoint& p : oracle)
            judge(p.x(), p.y());
        for (const CKVRPoint& p : ours)
            judge(p[0], p[1]);
        // Reference points closer than 1e-2 would make the nearest-point match below ambiguous,
        // and they hint at a near touch.
        for (std::size_t i = 0; i < oracle.size() && clear; ++i)
            for (std::size_t j = i + 1; j < oracle.size(); ++j)
                clear = clear && bg::distance(oracle[i], oracle[j]) > 1e-2;
        if (!clear)
            continue;
        ++compared;
        SCOPED_TRACE("round " + std::to_string(round));
        // The counts are compared first, because the loop below looks in one direction only: it
        // would not notice a reference point that has no partner.
        ASSERT_EQ(ours.size(), oracle.size());
        for (const CKVRPoint& p : ours)
        {
            double best = 1e300;
            for (const BPoint& q : oracle)
                best = std::fmin(best, std::hypot(p[0] - q.x(), p[1] - q.y()));
            EXPECT_LT(best, 1e-4);
        }
    }
    // Guards the filter itself: if it began to drop most of the 600 pairs, the comparisons above
    // would pass without testing much.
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
        // Long enough to pass right through every curve: centres lie within 5 of the origin and
        // radii are at most 5, so no x goes beyond 10. A y beyond 5 misses all the lines, which
        // covers the empty answer.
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
        // The results are compared index by index below, so the reference has to be in ascending
        // order, as FindXofY's own list is expected to be.
        std::sort(oracle.begin(), oracle.end());
        CKVRLinkList<double> list;
        e->FindXofY(y, list);
        const std::vector<double> ours = ToVector(list);
        bool clear = true;
        for (double x : oracle)
        {
            double end;
            // The vertical part of the unit tangent is the sine of the angle with the horizontal
            // line, so this is the same test as judge makes for two curves.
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
        // Stops the test on a different count; the index loop below would otherwise read past the
        // end of the shorter vector.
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
        // On a full turn at radius 5 the step is 3.1e-5, so an extreme lies at most half a step
        // from a sample and is missed by about 5 * (1.6e-5)^2 / 2 = 6e-10, far below the 1e-6
        // allowed for bounds that are too wide.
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
            // The slack of 1e-9 is for rounding. The two checks after it catch bounds that hold
            // the curve but are too large, such as those of the whole circle given for a short
            // arc.
            EXPECT_GE(b.Max()[k], hi[k] - 1e-9);
            EXPECT_GT(b.Min()[k], lo[k] - 1e-6);
            EXPECT_LT(b.Max()[k], hi[k] + 1e-6);
        }
    }
}
} // namespace

namespace
{
// A random curve moved to another place and scale: every length times s,
// then shifted by (ox, oy).
std::unique_ptr<CEntityGeometric> Moved(const CEntityGeometric& e, double s, double ox, double oy)
{
    // Points are scaled and shifted, radii only scaled. Angles, rotation and direction are passed
    // on unchanged, which is right for a uniform positive scale; a negative s would turn the radii
    // negative.
    auto p = [&](const CKVRPoint& q) { return CKVRPoint(q[0] * s + ox, q[1] * s + oy); };
    if (e.GetKind() == GeomLine)
    {
        const auto& l = static_cast<const CEntityLine&>(e);
        return std::make_unique<CEntityLine>(p(l.m_ptStart), p(l.m_ptEnd));
    }
    if (e.GetKind() == GeomArc)
    {
        const auto& a = static_cast<const CEntityArc2D&>(e);
        return std::make_unique<CEntityArc2D>(p(a.m_ptCentre), a.m_dRadius * s, a.m_dStartAngle, a.m_dEndAngle,
                                              a.m_nDirection);
    }
    const auto& el = static_cast<const CEntityEllipse&>(e);
    return std::make_unique<CEntityEllipse>(p(el.m_ptCentre), el.m_dRadius1 * s, el.m_dRadius2 * s, el.m_dRotation,
                                            el.m_dStartAngle, el.m_dEndAngle, el.m_nDirection);
}

// Takes the order of the list out of the comparison but keeps the exact coordinates and any
// duplicates, so two results are equal only with the same points in the same number.
std::vector<std::pair<double, double>> Sorted(const CKVRLinkList<CKVRPoint>& list)
{
    std::vector<std::pair<double, double>> v;
    for (const CKVRPoint& p : ToVector(list))
        v.emplace_back(p[0], p[1]);
    std::sort(v.begin(), v.end());
    return v;
}

// The places and scales of the random cases: tiny, huge, far from the origin.
const struct
{
    // At an offset of 1e12 neighbouring doubles are about 1.2e-4 apart, so a fixed absolute
    // tolerance could not serve both this place and the one at scale 1e-12.
    double scale, offsetX, offsetY;
} kPlaces[] = {
    {1, 0, 0},       {1e-12, 0, 0}, {1e-6, 3e-3, -2e-3}, {1e3, -1e6, 2e6}, {1e9, 1e12, 1e12},
    {1, 1e6, -1e6},  {1e12, 0, 0},  {1e-9, 1, 1},        {1e6, 1e9, 0},
};
} // namespace

// Either order of two curves gives the same points, bit for bit, at every
// place and scale.
TEST(Oracle, EitherOrderGivesTheSamePoints)
{
    RandomCurves gen(4242);
    int pairs = 0;
    for (int round = 0; round < 900; ++round)
    {
        const int ka = round % 3, kb = (round / 3) % 3;
        auto a0 = gen.Next(ka);
        auto b0 = gen.Next(kb);
        // A third of the pairs meet at an end or nearly touch.
        if (round % 3 == 2 && ka == 0)
        {
            const Sample s = At(*b0, gen.U(0, 1));
            a0 = std::make_unique<CEntityLine>(CKVRPoint(s.x, s.y),
                                               CKVRPoint(s.x + gen.U(-3, 3), s.y + gen.U(-3, 3)));
        }
        for (const auto& place : kPlaces)
        {
            auto a = Moved(*a0, place.scale, place.offsetX, place.offsetY);
            auto b = Moved(*b0, place.scale, place.offsetX, place.offsetY);
            CKVRLinkList<CKVRPoint> ab, ba;
            a->IsInterSecting(*b, ab);
            b->IsInterSecting(*a, ba);
            SCOPED_TRACE("round " + std::to_string(round) + " scale " + std::to_string(place.scale));
            // No pair is left out as unclear here: even where a touch or an end makes the answer
            // debatable, both orders have to decide it the same way. The comparison is exact,
            // without a tolerance.
            ASSERT_EQ(Sorted(ab), Sorted(ba));
            ++pairs;
        }
    }
    // 900 rounds at 9 places make 8100 comparisons.
    EXPECT_EQ(pairs, 900 * int(std::size(kPlaces)));
}

// The answer of a clear case is the same wherever and at whatever scale the
// curves lie: the tolerance follows the curves. The unit-scale answers are
// the ones the flattened reference checks above.
TEST(Oracle, TheToleranceIsRelativeToTheCurves)
{
    RandomCurves gen(777);
    int compared = 0;
    for (int round = 0; round < 600; ++round)
    {
        const int ka = round % 3, kb = (round / 3) % 3;
        auto a = gen.Next(ka);
        auto b = gen.Next(kb);
        const double y = gen.U(-7, 7);
        CKVRLinkList<CKVRPoint> unit;
        // The unmoved curves give the answer that the moved copies are held to, so this test needs
        // no flattening.
        a->IsInterSecting(*b, unit);
        CKVRLinkList<double> unitXs;
        a->FindXofY(y, unitXs);
        const std::vector<CKVRPoint> ref = ToVector(unit);
        const std::vector<double> refXs = ToVector(unitXs);
        // Clear cases only: crossings at an angle, away from the ends and
        // from each other.
        bool clear = true;
        for (const CKVRPoint& p : ref)
        {
            double ea, eb;
            const Sample sa = Nearest(*a, p[0], p[1], ea), sb = Nearest(*b, p[0], p[1], eb);
            clear = clear && std::fabs(sa.tx * sb.ty - sa.ty * sb.tx) > 0.15 && ea > 1e-3 && eb > 1e-3;
        }
        for (double x : refXs)
        {
            double end;
            clear = clear && std::fabs(Nearest(*a, x, y, end).ty) > 0.15 && end > 1e-3;
        }
        for (std::size_t i = 0; i < ref.size(); ++i)
            for (std::size_t j = i + 1; j < ref.size(); ++j)
                clear = clear && std::hypot(ref[i][0] - ref[j][0], ref[i][1] - ref[j][1]) > 1e-2;
        if (!clear)
            continue;
        ++compared;
        for (const auto& place : kPlaces)
        {
            SCOPED_TRACE("round " + std::to_string(round) + " scale " + std::to_string(place.scale) + " at " +
                         std::to_string(place.offsetX));
            auto ma = Moved(*a, place.scale, place.offsetX, place.offsetY);
            auto mb = Moved(*b, place.scale, place.offsetX, place.offsetY);
            // Off by what the place's rounding and the unit answer's own
            // error allow.
            const double within =
                1e-9 * place.scale + 1e-13 * std::fmax(std::fabs(place.offsetX), std::fabs(place.offsetY));
            CKVRLinkList<CKVRPoint> got;
            ma->IsInterSecting(*mb, got);
            const std::vector<CKVRPoint> pts = ToVector(got);
            // A tolerance that did not follow the scale would show up here first, as points
            // merged, lost or added at the tiny and huge places.
            ASSERT_EQ(pts.size(), ref.size());
            for (const CKVRPoint& p : pts)
            {
                double best = 1e300;
                for (const CKVRPoint& q : ref)
                    best = std::fmin(best, std::hypot(p[0] - (q[0] * place.scale + place.offsetX),
                                                      p[1] - (q[1] * place.scale + place.offsetY)));
                // At scale 1e3 with the larger offset 2e6, within is 1e-6 + 2e-7 = 1.2e-6.
                EXPECT_LE(best, within);
            }
            CKVRLinkList<double> xs;
            // The horizontal line has to move with the curve: y takes the scale and the vertical
            // offset, and the x values that come back are compared after the scale and the
            // horizontal offset.
            ma->FindXofY(y * place.scale + place.offsetY, xs);
            const std::vector<double> gotXs = ToVector(xs);
            ASSERT_EQ(gotXs.size(), refXs.size());
            for (std::size_t i = 0; i < gotXs.size(); ++i)
                EXPECT_NEAR(gotXs[i], refXs[i] * place.scale + place.offsetX, within);
        }
    }
    // A round counts only when its pair crossings and its crossings with the horizontal line are
    // all clear, so more rounds drop out than with either condition alone.
    EXPECT_GT(compared, 250);
}
