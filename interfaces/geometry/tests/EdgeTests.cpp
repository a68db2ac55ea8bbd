// The edges of the geometry: crossings within the tolerance of a touch on
// partial curves, huge angles, numbers near the largest double, and a
// tolerance that follows the curves' own size wherever they lie.
#include "GeomTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace
{
constexpr double pi = std::numbers::pi;

// Only the points come back; the count that IsInterSecting returns is dropped. The first argument
// is the object the call is made on, so Meet(a, b) and Meet(b, a) can take different paths through
// the geometry.
std::vector<CKVRPoint> Meet(const Ptr& a, const Ptr& b)
{
    CKVRLinkList<CKVRPoint> list;
    a->IsInterSecting(*b, list);
    return ToVector(list);
}

std::vector<double> XofY(const Ptr& e, double y)
{
    CKVRLinkList<double> list;
    e->FindXofY(y, list);
    return ToVector(list);
}

// sqrt(1 - h^2) without the cancellation, for the crossings of a near touch.
double Half(double h)
{
    // h converts to long double exactly, so 1 - l keeps all its digits. In plain double, h * h
    // near 1 is rounded by up to about 5.5e-17; against a result of 1e-9 under the root, that
    // would shift a crossing at 3.16e-5 by nearly 1e-12, the whole margin of the near-touch cases.
    const long double l = h;
    return double(std::sqrt((1.0L - l) * (1.0L + l)));
}

// One pair of curves and every point they must share, in any order. An empty list means that they
// must not meet.
struct Expect
{
    const char* name;
    Ptr a, b;
    std::vector<std::pair<double, double>> points;
};

// Points within `within`, or (0) within 1e-13 of their largest coordinate.
void CheckBothOrders(const Expect& c, double within)
{
    SCOPED_TRACE(c.name);
    // One width serves the whole case, taken from its largest coordinate: points near 1e12 get
    // 0.1, a point at 1e-12 gets 1e-25. With no points it stays 0, which does no harm because
    // nothing is then compared.
    if (within == 0.0)
        for (const auto& [x, y] : c.points)
            within = std::fmax(within, 1e-13 * std::fmax(std::fabs(x), std::fabs(y)));
    for (int order = 0; order < 2; ++order)
    {
        const auto got = order == 0 ? Meet(c.a, c.b) : Meet(c.b, c.a);
        // The equal count is what catches surplus or repeated points, since the search below only
        // looks for missing ones. A failure here leaves this function at once, skipping the other
        // order, but the caller goes on to its next case.
        ASSERT_EQ(got.size(), c.points.size()) << (order ? "b with a" : "a with b");
        for (const auto& [x, y] : c.points)
            EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                                    [&](const CKVRPoint& p) { return std::hypot(p[0] - x, p[1] - y) <= within; }))
                << "missing (" << x << ", " << y << ")";
    }
}

TEST(NearTouch, ACrossingOnThePartialCurveIsKeptWhenTheFootIsOffIt)
{
    // The line x = h passes 5e-10 inside the unit circle. Its foot (h, 0) lies at angle 0 and the
    // true crossings at about +-3.16e-5, so arc ends of 1e-5, 1e-6 and 1e-3 choose which of the
    // three the arc holds.
    const double h = 0.9999999995, w = Half(h); // w = 3.16e-5
    // Two unit circles 2 - 5e-10 apart cross at x = d / 2, y = +-sqrt(1 - d^2 / 4).
    const double d = 2.0 - 5e-10, v = Half(d / 2);
    // A unit circle inside one of radius 2, its centre 1 + 5e-10 off.
    const double di = 1.0 + 5e-10, along = double((1.0L * di * di + 3.0L) / (2.0L * di));
    // The rule behind the expected points: two crossings this close count as one touch at the foot
    // when both curves hold both crossings, or when the foot is held and neither crossing is. If
    // just one crossing is on both curves, that crossing itself is the answer, even where the foot
    // is held too.
    const Expect cases[] = {
        {"line against an arc from 1e-5: the upper crossing", L(h, -1, h, 1), A(0, 0, 1, 1e-5, pi / 2), {{h, w}}},
        {"and the arc below: the lower one", L(h, -1, h, 1), A(0, 0, 1, -pi / 2, -1e-5), {{h, -w}}},
        {"arc holding the foot and one crossing: the crossing", L(h, -1, h, 1), A(0, 0, 1, -1e-5, pi / 2), {{h, w}}},
        {"whole circle: one touch at the foot", L(h, -1, h, 1), A(0, 0, 1, 0, 2 * pi), {{h, 0}}},
        {"arc holding both crossings: one touch", L(h, -1, h, 1), A(0, 0, 1, -1e-3, 1e-3), {{h, 0}}},
        {"arc between the crossings: the touch", L(h, -1, h, 1), A(0, 0, 1, -1e-6, 1e-6), {{h, 0}}},
        {"segment ending between foot and crossing", L(h, 1e-5, h, 1), A(0, 0, 1, 0, 2 * pi), {{h, w}}},
        {"line against a half ellipse", L(-1, h, 1, h), E(0, 0, 2, 1, 0, pi / 2 + 1e-5, pi), {{-2 * w, h}}},
        {"circle against an arc from 1e-5", A(0, 0, 1, 1e-5, pi / 2), A(d, 0, 1, 0, 2 * pi), {{d / 2, v}}},
        {"circle inside a circle, near touch, on a partial arc", A(0, 0, 2, 1e-5, pi / 2), A(di, 0, 1, 0, 2 * pi),
         {{along, 2 * Half(along / 2)}}},
        {"two whole circles: one touch", A(0, 0, 1, 0, 2 * pi), A(d, 0, 1, 0, 2 * pi), {{d / 2, 0}}},
    };
    // 1e-12 is far below the 3.16e-5 between foot and crossing, so neither can pass for the other.
    for (const Expect& c : cases)
        CheckBothOrders(c, 1e-12);
}

TEST(NearTouch, CrossingsWithAHorizontalLineOnThePartialCurve)
{
    const double h = 0.9999999995, w = Half(h);
    // The same rule for FindXofY. The ellipse is twice as wide as the circle, so its crossings lie
    // at +-2w, still at parameters pi/2 +- 3.16e-5. The clockwise arc runs from just left of the
    // bottom to (-1, 0) and so holds only the crossing at -w.
    const struct
    {
        const char* name;
        Ptr e;
        double y;
        std::vector<double> xs;
    } cases[] = {
        {"arc from pi/2 + 1e-5", A(0, 0, 1, pi / 2 + 1e-5, pi), h, {-w}},
        {"arc up to pi/2 - 1e-5", A(0, 0, 1, 0, pi / 2 - 1e-5), h, {w}},
        {"whole circle: the touch", A(0, 0, 1, 0, 2 * pi), h, {0}},
        {"half ellipse from pi/2 + 1e-5", E(0, 0, 2, 1, 0, pi / 2 + 1e-5, pi), h, {-2 * w}},
        {"whole ellipse: the touch", E(0, 0, 2, 1, 0, 0, 2 * pi), h, {0}},
        {"lower arc, clockwise", A(0, 0, 1, -pi / 2 - 1e-5, -pi, -1), -h, {-w}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto got = XofY(c.e, c.y);
        // This must stop the test on a mismatch, because the loop below indexes both lists
        // together.
        ASSERT_EQ(got.size(), c.xs.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.xs[i], 1e-12);
    }
}

// An arc or ellipse whose angles are huge against the same curve with the
// angles reduced exactly (long double sine and cosine are an independent
// reduction): crossings near the ends, extremes and intersections agree.
TEST(HugeAngles, ActAsTheirExactReduction)
{
    // The fixed seed makes the generator give the same sequence on every run, so a failing round
    // can be repeated.
    std::mt19937 rng(2025);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    // The cast to long double is exact, so sine and cosine see the very angle the curve is given;
    // atan2 then brings it into -pi to pi.
    auto reduce = [](double a) {
        return double(std::atan2(std::sin(static_cast<long double>(a)), std::cos(static_cast<long double>(a))));
    };
    int compared = 0;
    for (double base : {1e13, 1e14, 1e15, 1e100, 1e300})
        for (int round = 0; round < 300; ++round)
        {
            const double start = base * U(1, 2);
            // The sum is rounded to the spacing of doubles at that size, 0.125 or 0.25 for base
            // 1e15. At 1e100 and 1e300 the addend vanishes and end equals start, so those rounds
            // compare curves with two equal angles.
            const double end = start + (round % 2 ? 1 : -1) * U(0.2, 6);
            const int dir = round % 4 < 2 ? 1 : -1;
            // The sweep must come from the rounded end, not from the number drawn, or the small
            // curve would cover a different stretch than the huge one.
            const double d = end - start; // exact
            const double s0 = reduce(start);
            // Sign of the sweep, direction and kind of curve repeat with periods 2, 4 and 3, so 12
            // rounds go through every combination.
            const bool ellipse = round % 3 == 0;
            const double cx = U(-3, 3), cy = U(-3, 3), r = U(0.5, 3), r2 = U(0.5, 3), rot = U(-3, 3);
            const Ptr huge = ellipse ? E(cx, cy, r, r2, rot, start, end, dir) : A(cx, cy, r, start, end, dir);
            const Ptr small = ellipse ? E(cx, cy, r, r2, rot, s0, s0 + d, dir) : A(cx, cy, r, s0, s0 + d, dir);
            SCOPED_TRACE("base " + std::to_string(base) + " round " + std::to_string(round));
            ++compared;

            const CKVRBounds bh = huge->GetBounds(), bs = small->GetBounds();
            for (int k = 0; k < 2; ++k)
            {
                EXPECT_NEAR(bh.Min()[k], bs.Min()[k], 1e-9);
                EXPECT_NEAR(bh.Max()[k], bs.Max()[k], 1e-9);
            }
            // Horizontal lines and rays from the centre just inside and
            // just outside both ends.
            for (double end0 : {s0, s0 + d})
                for (double delta : {-1e-4, -1e-6, 1e-6, 1e-4})
                {
                    const double t = end0 + delta;
                    // The casts hold because the same flag chose the type when small was made.
                    const CKVRPoint p = ellipse ? static_cast<const CEntityEllipse&>(*small).PointAt(t)
                                                : static_cast<const CEntityArc2D&>(*small).PointAt(t);
                    const auto xh = XofY(huge, p[1]), xs = XofY(small, p[1]);
                    ASSERT_EQ(xh.size(), xs.size());
                    for (std::size_t i = 0; i < xh.size(); ++i)
                        EXPECT_NEAR(xh[i], xs[i], 1e-9);
                    // The segment runs from the centre to twice the offset of p, so it passes p at
                    // its midpoint. Whether it meets the curve turns on which side of the end p
                    // lies, and both curves must agree on that.
                    const Ptr ray = L(cx, cy, cx + 2 * (p[0] - cx), cy + 2 * (p[1] - cy));
                    EXPECT_EQ(Meet(huge, ray).size(), Meet(small, ray).size());
                }
        }
    EXPECT_EQ(compared, 1500);
}

TEST(LargestNumbers, FiniteInputGivesAFiniteAnswerOrNone)
{
    // The diagonal through the origin whose span overflows.
    const Ptr diagonal = L(1e308, 1e308, -1e308, -1e308);
    // Each coordinate fits in a double, but the difference of the ends, -2e308, does not. The
    // answers are compared exactly, with no margin.
    EXPECT_EQ(XofY(diagonal, 0), std::vector<double>{0.0});
    EXPECT_EQ(XofY(diagonal, 5e307), std::vector<double>{5e307});
    const double m = std::numeric_limits<double>::max();
    // Coordinates, radii and spans up to the largest double. The circle centred at (m, m) even has
    // points that no double can hold.
    const Ptr curves[] = {
        diagonal,
        L(-m, 0, m, 1),
        L(m, -m, -m, m),
        L(0, -m, 0, m),
        A(0, 0, m, 0, 2 * pi),
        A(-1e308, 1e308, 1.5e308, 0.3, 4),
        A(m, m, 1e308, 0, 2 * pi),
        E(0, 0, m, 1e308, 0.5, 0, 2 * pi),
        E(1e308, -1e308, 1e308, 1e300, 0, 1, 5),
    };
    for (std::size_t i = 0; i < std::size(curves); ++i)
    {
        SCOPED_TRACE("curve " + std::to_string(i));
        for (double y : {0.0, 1.0, 1e300, -1e308, m, -m})
            for (double x : XofY(curves[i], y))
                EXPECT_TRUE(std::isfinite(x)) << "y = " << y;
        // j runs over all curves, so each pair is met in both orders and each curve also meets
        // itself. No count is checked: an empty answer passes, an infinite or NaN coordinate does
        // not.
        for (std::size_t j = 0; j < std::size(curves); ++j)
            for (const CKVRPoint& p : Meet(curves[i], curves[j]))
                EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1])) << "with curve " << j;
    }
    // A line and an arc there still meet where they do.
    const auto across = Meet(L(-m, 0, m, 0), A(0, 0, 1e308, 0, pi));
    ASSERT_EQ(across.size(), 2u);
    EXPECT_NEAR(std::fabs(across[0][0]), 1e308, 1e294);
    EXPECT_NEAR(std::fabs(across[1][0]), 1e308, 1e294);
}

TEST(Tolerance, FollowsTheCurvesNotWhereTheyLie)
{
    const double g = 1e12;
    // The gaps are small or large only against the curves: 1e-6 between circles of radius 1e-3, or
    // 1e-15 between a segment and a circle of radius 1e-9, is still apart. In the near-parallel
    // case the second segment falls from 0.75 to 0.741 above the first and never reaches it.
    const Expect cases[] = {
        {"segments 100 apart at 1e12 do not meet", L(g, g, g + 1000, g), L(g, g + 100, g + 1000, g + 100), {}},
        {"a 10-unit segment at 1e12 is a segment", L(g, g, g + 10, g), L(g + 5, g - 5, g + 5, g + 5), {{g + 5, g}}},
        {"and meets a circle twice", L(g - 10, g, g + 10, g), A(g, g, 5, 0, 2 * pi), {{g - 5, g}, {g + 5, g}}},
        {"a circle of radius 1e-3 at 1e6 against one 1e-6 away", A(1e6, 0, 1e-3, 0, 2 * pi),
         A(1e6 + 2e-3 + 1e-6, 0, 1e-3, 0, 2 * pi), {}},
        // Near-parallel segments at 1e9 that a coordinate-sized tolerance
        // took as collinear one way round and not the other.
        {"near-parallel at 1e9, either order", L(1e9, 1e9, 1e9 + 1000, 1e9),
         L(1e9 + 500, 1e9 + 0.75, 1e9 + 510, 1e9 + 0.75 - 0.009), {}},
        {"lines of 1e-12 at the origin", L(0, 0, 2e-12, 2e-12), L(0, 2e-12, 2e-12, 0), {{1e-12, 1e-12}}},
        {"a tiny circle just apart from a tiny segment", L(-1e-9, 1.000001e-9, 1e-9, 1.000001e-9),
         A(0, 0, 1e-9, 0, 2 * pi), {}},
    };
    for (const Expect& c : cases)
        CheckBothOrders(c, 0.0);
    // Crossings of a horizontal line, at the scale of the curve.
    EXPECT_EQ(XofY(L(g, g, g + 10, g + 10), g + 100).size(), 0u);
    // The line is 1e-12 above the top of the circle, a thousandth of its radius, which must count
    // as a miss.
    EXPECT_EQ(XofY(A(0, 0, 1e-9, 0, 2 * pi), 1.001e-9).size(), 0u);
    EXPECT_EQ(XofY(A(0, 0, 1e-9, 0, 2 * pi), 0.5e-9).size(), 2u);
}
} // namespace
