// Where two curves meet, on the hard cases by hand: crossings, tangency,
// overlap, the 0/360 boundary, both directions, full circles and flat
// ellipses, for every pairing of line, arc and ellipse in both orders.
#include "GeomTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace
{
constexpr double pi = std::numbers::pi;

// A pair of curves with all the points they share; an empty list means that they must not meet.
struct Case
{
    const char* name;
    Ptr a, b;
    std::vector<std::pair<double, double>> expect; // in any order
};

// The case supplies only the expected points; first and second set which curve the call is made
// on. A failed ASSERT leaves this function but not the test, so later cases still run.
void Check(const Case& c, const Ptr& first, const Ptr& second)
{
    CKVRLinkList<CKVRPoint> list;
    const int n = first->IsInterSecting(*second, list);
    std::vector<CKVRPoint> got = ToVector(list);
    // The list starts empty, so the returned count must equal its size.
    ASSERT_EQ(n, int(got.size()));
    ASSERT_EQ(got.size(), c.expect.size());
    for (const auto& [x, y] : c.expect)
    {
        // The margin is absolute, which suits these cases because their coordinates are only a few
        // units.
        const bool found = std::any_of(got.begin(), got.end(), [&](const CKVRPoint& p) {
            return std::hypot(p[0] - x, p[1] - y) < 1e-7;
        });
        EXPECT_TRUE(found) << "missing (" << x << ", " << y << ")";
    }
}

TEST(Intersection, HandCasesInBothOrders)
{
    // Half the chord that y = 1 cuts from a circle of radius 2: sqrt(4 - 1). The ellipse with half
    // axes 4 and 2 is cut at 4 * sqrt(1 - 1/4), which is 2 * r3.
    const double r3 = std::sqrt(3.0);
    // Curves that share a whole stretch report only its ends: arcs 0 to pi and pi/2 to 3pi/2 share
    // a quarter and give (0, 1) and (-1, 0). Ellipse angles are parameters in the ellipse's own
    // frame: turned by pi/2, the half from 0 to pi is (-2 sin t, 4 cos t), which crosses y = 0
    // only at (-2, 0). The flat half ellipse covers x from -2 to 0, so the line at x = 1 misses
    // it.
    const Case cases[] = {
        // line / line
        {"crossing lines", L(0, 0, 2, 2), L(0, 2, 2, 0), {{1, 1}}},
        {"lines meeting end to end", L(0, 0, 1, 1), L(1, 1, 3, 0), {{1, 1}}},
        {"lines that would cross beyond an end", L(0, 0, 1, 1), L(3, 0, 3, 5), {}},
        {"parallel lines", L(0, 0, 2, 0), L(0, 1, 2, 1), {}},
        {"collinear, overlapping: the shared stretch's ends", L(0, 0, 4, 0), L(6, 0, 2, 0), {{2, 0}, {4, 0}}},
        {"collinear, touching at one end", L(0, 0, 2, 0), L(2, 0, 5, 0), {{2, 0}}},
        {"collinear, apart", L(0, 0, 1, 0), L(2, 0, 3, 0), {}},
        {"zero-length line on a line", L(1, 1, 1, 1), L(0, 0, 2, 2), {{1, 1}}},
        // line / arc
        {"secant through a circle", L(-3, 1, 3, 1), A(0, 0, 2, 0, 2 * pi), {{-r3, 1}, {r3, 1}}},
        {"tangent to a circle: once", L(-3, 2, 3, 2), A(0, 0, 2, 0, 2 * pi), {{0, 2}}},
        {"line ending inside a circle", L(0, 0, 5, 0), A(0, 0, 2, 0, 2 * pi), {{2, 0}}},
        {"arc across 0/360, ccw", L(0, -3, 0, 3), A(-1, 0, 2, -pi / 2, pi / 2), {{0, r3}, {0, -r3}}},
        {"the same ends clockwise: the left side", L(0, -3, 0, 3), A(-1, 0, 2, -pi / 2, pi / 2, -1), {}},
        {"line through an arc's end point", L(2, -1, 2, 1), A(0, 0, 2, 0, pi / 2), {{2, 0}}},
        // arc / arc
        {"two circles", A(0, 0, 2, 0, 2 * pi), A(2, 0, 2, 0, 2 * pi), {{1, r3}, {1, -r3}}},
        {"circles touching outside", A(0, 0, 1, 0, 2 * pi), A(3, 0, 2, 0, 2 * pi), {{1, 0}}},
        {"circles touching inside", A(0, 0, 3, 0, 2 * pi), A(1, 0, 2, 0, 2 * pi), {{3, 0}}},
        {"concentric", A(0, 0, 1, 0, 2 * pi), A(0, 0, 2, 0, 2 * pi), {}},
        {"upper and lower half of one circle: their two shared ends", A(0, 0, 1, 0, pi),
         A(0, 0, 1, 0, pi, -1), {{1, 0}, {-1, 0}}},
        {"arcs of one circle overlapping", A(0, 0, 1, 0, pi), A(0, 0, 1, pi / 2, 3 * pi / 2), {{0, 1}, {-1, 0}}},
        {"two circles, only upper arc counts", A(0, 0, 2, 0, pi), A(2, 0, 2, 0, 2 * pi), {{1, r3}}},
        // line / ellipse (closed form in the ellipse's frame)
        {"line through an ellipse", L(-5, 1, 5, 1), E(0, 0, 4, 2, 0, 0, 2 * pi), {{-2 * r3, 1}, {2 * r3, 1}}},
        {"line tangent to an ellipse", L(-5, 2, 5, 2), E(0, 0, 4, 2, 0, 0, 2 * pi), {{0, 2}}},
        {"line through a turned half ellipse", L(-5, 0, 5, 0), E(0, 0, 4, 2, pi / 2, 0, pi), {{-2, 0}}},
        {"flat ellipse is a stretch of line", L(0, -1, 0, 1), E(0, 0, 2, 0, 0, 0, 2 * pi), {{0, 0}}},
        {"flat ellipse, half of it", L(1, -1, 1, 1), E(0, 0, 2, 0, 0, pi / 2, 3 * pi / 2), {}},
        // arc / ellipse and ellipse / ellipse (numerical)
        {"circle inscribed in an ellipse touches twice", A(0, 0, 1, 0, 2 * pi), E(0, 0, 3, 1, 0, 0, 2 * pi),
         {{0, 1}, {0, -1}}},
        {"circle touching an ellipse from outside", A(5, 0, 2, 0, 2 * pi), E(0, 0, 3, 1, 0, 0, 2 * pi), {{3, 0}}},
        {"ellipse and its quarter turn", E(0, 0, 2, 1, 0, 0, 2 * pi), E(0, 0, 2, 1, pi / 2, 0, 2 * pi),
         {{2 / std::sqrt(5.0), 2 / std::sqrt(5.0)},
          {-2 / std::sqrt(5.0), 2 / std::sqrt(5.0)},
          {2 / std::sqrt(5.0), -2 / std::sqrt(5.0)},
          {-2 / std::sqrt(5.0), -2 / std::sqrt(5.0)}}},
        {"halves of one ellipse meet at their ends", E(1, 1, 2, 1, 0.3, 0, pi), E(1, 1, 2, 1, 0.3, pi, 2 * pi),
         {{1 + 2 * std::cos(0.3), 1 + 2 * std::sin(0.3)}, {1 - 2 * std::cos(0.3), 1 - 2 * std::sin(0.3)}}},
        {"ellipses apart", E(0, 0, 2, 1, 0, 0, 2 * pi), E(10, 0, 2, 1, 0, 0, 2 * pi), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // Each trace lasts until its block closes, so a failure names just the order that was
            // being tried.
            SCOPED_TRACE("a with b");
            Check(c, c.a, c.b);
        }
        {
            SCOPED_TRACE("b with a");
            Check(c, c.b, c.a);
        }
    }
}

TEST(Intersection, CircleAndEllipseCrossingsLieOnBoth)
{
    // x^2 + y^2 = 4 and x^2 / 9 + y^2 = 1 meet where x^2 = 27 / 8.
    const double x = std::sqrt(27.0 / 8.0), y = std::sqrt(4.0 - 27.0 / 8.0);
    // Both curves are symmetric about both axes, so one solution, about (1.837, 0.791), gives all
    // four by changing signs. The name is left empty since Check never reads it.
    Case c{"", A(0, 0, 2, 0, 2 * pi), E(0, 0, 3, 1, 0, 0, 2 * pi), {{x, y}, {-x, y}, {x, -y}, {-x, -y}}};
    Check(c, c.a, c.b);
    Check(c, c.b, c.a);
}

// A caller may gather the points of several calls in one list: what was there stays in front, and
// the return value counts only the points added by this call, 1 here although the list then holds
// 2.
TEST(Intersection, ResultsAreAppended)
{
    CKVRLinkList<CKVRPoint> list;
    list.AddTail(CKVRPoint(7, 7));
    EXPECT_EQ(L(0, 0, 2, 2)->IsInterSecting(*L(0, 2, 2, 0), list), 1);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetHead(), CKVRPoint(7, 7));
}
} // namespace
