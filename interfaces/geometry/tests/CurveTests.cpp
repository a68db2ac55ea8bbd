// Bounds, crossings with a horizontal line, drawing and rotation of the
// three curves on hand-made cases; bad input.
#include "GeomTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace
{
// Checks lines, arcs and ellipses one at a time against results worked out by hand. Tables of
// cases run through GetBounds and FindXofY, invalid curves must give empty results from the same
// calls, and rotation is compared with known points. Drawing goes into a recorder that turns each
// output call into a string, which also shows where the current point stood at that moment. The
// last test pins the default state of IOutput and the order of its virtual functions.
constexpr double pi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct BoundsCase
{
    const char* name;
    std::shared_ptr<CEntityGeometric> entity;
    double minX, minY, maxX, maxY;
};

std::shared_ptr<CEntityGeometric> Arc(double cx, double cy, double r, double a0, double a1, int dir)
{
    return std::make_shared<CEntityArc2D>(CKVRPoint(cx, cy), r, a0, a1, dir);
}
// The angles t0 and t1 are parameters in the ellipse's own frame, before rot is applied: with rot
// 0 and t = pi / 2 the point lies r2 above the centre.
std::shared_ptr<CEntityGeometric> Ell(double cx, double cy, double r1, double r2, double rot, double t0, double t1,
                                      int dir)
{
    return std::make_shared<CEntityEllipse>(CKVRPoint(cx, cy), r1, r2, rot, t0, t1, dir);
}
std::shared_ptr<CEntityGeometric> Line(double x0, double y0, double x1, double y1)
{
    return std::make_shared<CEntityLine>(CKVRPoint(x0, y0), CKVRPoint(x1, y1));
}

TEST(CurveBounds, IncludeTheExtremesPassedNotJustTheEnds)
{
    const double s = std::sqrt(0.5);
    // A box must take in each axis extreme that the sweep passes. Going clockwise from -45 to 45
    // degrees passes -90, 180 and 90, so three sides come from extremes and only the right side, s
    // = cos 45, comes from the ends. Angles of 4 pi + 90 to 4 pi + 180 degrees reduce to the
    // second quadrant, hence x from -1 to 0 and y from 0 to 1.
    const BoundsCase cases[] = {
        {"line", Line(3, -1, -2, 4), -2, -1, 3, 4},
        {"quarter arc ccw through no extreme", Arc(0, 0, 2, pi / 8, 3 * pi / 8, 1), 2 * std::cos(3 * pi / 8),
         2 * std::sin(pi / 8), 2 * std::cos(pi / 8), 2 * std::sin(3 * pi / 8)},
        {"arc ccw across 0/360 passes +x", Arc(0, 0, 1, -pi / 4, pi / 4, 1), s, -s, 1, s},
        {"the same ends clockwise pass -x, +y and -y", Arc(0, 0, 1, -pi / 4, pi / 4, -1), -1, -1, s, 1},
        {"full circle", Arc(1, 2, 3, 0, 2 * pi, 1), -2, -1, 4, 5},
        {"ends beyond 2 pi", Arc(0, 0, 1, 4 * pi + pi / 2, 4 * pi + pi, 1), -1, 0, 0, 1},
        {"axis-aligned ellipse", Ell(0, 0, 3, 1, 0, 0, 2 * pi, 1), -3, -1, 3, 1},
        {"ellipse turned a quarter", Ell(0, 0, 3, 1, pi / 2, 0, 2 * pi, 1), -1, -3, 1, 3},
        {"half ellipse, upper", Ell(0, 0, 3, 1, 0, 0, pi, 1), -3, 0, 3, 1},
        {"half ellipse clockwise is the lower half", Ell(0, 0, 3, 1, 0, 0, pi, -1), -3, -1, 3, 0},
        {"flat ellipse", Ell(1, 1, 2, 0, 0, 0, 2 * pi, 1), -1, 1, 3, 1},
    };
    for (const BoundsCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CKVRBounds b = c.entity->GetBounds();
        ASSERT_FALSE(b.IsEmpty());
        EXPECT_NEAR(b.Min()[0], c.minX, 1e-12);
        EXPECT_NEAR(b.Min()[1], c.minY, 1e-12);
        EXPECT_NEAR(b.Max()[0], c.maxX, 1e-12);
        EXPECT_NEAR(b.Max()[1], c.maxY, 1e-12);
    }
    // A turned ellipse: the box of x^2/9 + y^2 turned by 30 degrees.
    const double a = 3, bb = 1, phi = pi / 6;
    const CKVRBounds e = Ell(0, 0, a, bb, phi, 0, 2 * pi, 1)->GetBounds();
    // x along the curve is a cos(phi) cos(t) - bb sin(phi) sin(t), a wave whose amplitude is the
    // hypot of the two factors. Here that is sqrt(6.75 + 0.25) = sqrt(7) for x and sqrt(2.25 +
    // 0.75) = sqrt(3) for y.
    EXPECT_NEAR(e.Max()[0], std::hypot(a * std::cos(phi), bb * std::sin(phi)), 1e-12);
    EXPECT_NEAR(e.Max()[1], std::hypot(a * std::sin(phi), bb * std::cos(phi)), 1e-12);
}

// List xs in increasing order, because results are compared position by position.
struct XofYCase
{
    const char* name;
    std::shared_ptr<CEntityGeometric> entity;
    double y;
    std::vector<double> xs;
};

TEST(CurveFindXofY, EveryCrossingOnceInIncreasingX)
{
    const double r3 = std::sqrt(3.0);
    // The circle of radius 2 at y = 1 gives x = sqrt(4 - 1) on either side, and the 4 by 2 ellipse
    // gives 4 * sqrt(1 - 1/4) = 2 * r3. A touch counts once, and so does a zero-length line lying
    // on the height, while a longer horizontal line gives both of its ends. The flat ellipse is
    // the stretch of the diagonal y = x within 2 of the origin, so y = 1 meets it at x = 1.
    const XofYCase cases[] = {
        {"slanted line", Line(0, 0, 4, 2), 1, {2}},
        {"line end on the line", Line(0, 0, 4, 2), 2, {4}},
        {"line beside", Line(0, 0, 4, 2), 2.5, {}},
        {"horizontal line on it gives both ends", Line(5, 1, -1, 1), 1, {-1, 5}},
        {"circle, two crossings", Arc(0, 0, 2, 0, 2 * pi, 1), 1, {-r3, r3}},
        {"circle touched at the top: once", Arc(0, 0, 2, 0, 2 * pi, 1), 2, {0}},
        {"circle, missed", Arc(0, 0, 2, 0, 2 * pi, 1), 2.01, {}},
        {"upper half arc misses below", Arc(0, 0, 2, 0, pi, 1), -1, {}},
        {"lower half (clockwise from 0 to pi)", Arc(0, 0, 2, 0, pi, -1), -1, {-r3, r3}},
        {"arc across 0/360 on its right side only", Arc(0, 0, 2, -pi / 3, pi / 3, 1), 1, {r3}},
        {"ellipse", Ell(0, 0, 4, 2, 0, 0, 2 * pi, 1), 1, {-2 * r3, 2 * r3}},
        {"ellipse touched", Ell(0, 0, 4, 2, 0, 0, 2 * pi, 1), -2, {0}},
        {"ellipse turned a quarter", Ell(0, 0, 4, 2, pi / 2, 0, 2 * pi, 1), 2, {-r3, r3}},
        {"flat ellipse acts as its stretch of line", Ell(0, 0, 2, 0, pi / 4, 0, 2 * pi, 1), 1, {1}},
        {"zero-length line on the line", Line(2, 3, 2, 3), 3, {2}},
    };
    for (const XofYCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CKVRLinkList<double> xs;
        xs.AddTail(99.0); // results are appended
        const int n = c.entity->FindXofY(c.y, xs);
        const std::vector<double> got = ToVector(xs);
        // The returned count covers only the new crossings, while the list also keeps the 99 in
        // front; that is why result i is read from got[i + 1].
        ASSERT_EQ(n, int(c.xs.size()));
        ASSERT_EQ(got.size(), c.xs.size() + 1);
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_NEAR(got[i + 1], c.xs[i], 1e-9);
    }
}

TEST(CurveBadInput, GiveEmptyBoundsAndNoCrossings)
{
    // An ellipse is refused here when both axes are 0; one zero axis is valid and acts as a line,
    // as the tables above show.
    const std::pair<const char*, std::shared_ptr<CEntityGeometric>> bad[] = {
        {"line with NaN", Line(kNaN, 0, 1, 1)},
        {"line with infinity", Line(0, 0, kInf, 1)},
        {"arc of radius 0", Arc(0, 0, 0, 0, pi, 1)},
        {"arc of negative radius", Arc(0, 0, -1, 0, pi, 1)},
        {"arc with NaN angle", Arc(0, 0, 1, kNaN, pi, 1)},
        {"ellipse without a positive axis", Ell(0, 0, 0, 0, 0, 0, pi, 1)},
        {"ellipse with infinite rotation", Ell(0, 0, 2, 1, kInf, 0, pi, 1)},
    };
    const auto good = Line(-10, -10, 10, 10);
    for (const auto& [name, e] : bad)
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(e->IsValid());
        EXPECT_TRUE(e->GetBounds().IsEmpty());
        CKVRLinkList<double> xs;
        EXPECT_EQ(e->FindXofY(0.0, xs), 0);
        CKVRLinkList<CKVRPoint> pts;
        EXPECT_EQ(e->IsInterSecting(*good, pts), 0);
        // The bad curve is tried as the argument as well as the caller. Both calls share pts, so
        // the check after them covers both.
        EXPECT_EQ(good->IsInterSecting(*e, pts), 0);
        EXPECT_TRUE(pts.IsEmpty());
        IOutput out;
        e->Draw(out); // draws nothing, and does not fall over
    }
    // Huge but finite angles are reduced like any other: 1e300 - 0 is a whole turn.
    const auto huge = Arc(0, 0, 1, 0, 1e300, 1);
    EXPECT_TRUE(huge->IsValid());
    CKVRLinkList<double> xs;
    // The crossings are x = -1 and x = 1. The circle starts and closes at x = 1, and that seam
    // must not be counted twice.
    EXPECT_EQ(huge->FindXofY(0.0, xs), 2);
    // An ellipse whose angles are huge still meets a circle at its four points.
    CKVRLinkList<CKVRPoint> pts;
    // Four points are expected because the radius 1.5 lies between the half axes 1 and 2.
    EXPECT_EQ(Ell(0, 0, 2, 1, 0, 1e300, -1e300, 1)->IsInterSecting(*Arc(0, 0, 1.5, 0, 2 * pi, 1), pts), 4);
    CKVRLinkList<double> none;
    EXPECT_EQ(Line(0, 0, 1, 1)->FindXofY(kNaN, none), 0);
}

TEST(CurveRotate, TurnsCounterClockwiseAboutThePoint)
{
    CEntityLine l(CKVRPoint(2, 1, 5), CKVRPoint(3, 1, 5));
    // A quarter turn about (1, 1) takes (2, 1) to (1, 2) and (3, 1) to (1, 3). The third
    // coordinate stays at 5.
    l.RotateXY_CCW2(pi / 2, 1, 1);
    EXPECT_NEAR(l.m_ptStart[0], 1, 1e-12);
    EXPECT_NEAR(l.m_ptStart[1], 2, 1e-12);
    EXPECT_NEAR(l.m_ptEnd[1], 3, 1e-12);
    EXPECT_EQ(l.m_ptEnd[2], 5);

    CEntityArc2D a(CKVRPoint(1, 0), 1, 0, pi / 2, GeomCounterClockwise);
    // The angles have to turn along with the centre. If only the centre moved to (-1, 0), the
    // start would be (0, 0) instead of (-2, 0).
    a.RotateXY_CCW2(pi, 0, 0);
    EXPECT_NEAR(a.m_ptCentre[0], -1, 1e-12);
    EXPECT_NEAR(a.GetStartPoint()[0], -2, 1e-12); // was (2, 0)
    EXPECT_NEAR(a.GetEndPoint()[1], -1, 1e-12);   // was (1, 1)

    CEntityEllipse e(CKVRPoint(0, 0), 2, 1, 0, 0, pi, GeomCounterClockwise);
    // The same parameter must name the same point of the curve before and after the turn, so a
    // rotation may not shift the parameter as well as the axes.
    const CKVRPoint before = e.PointAt(1.0);
    e.RotateXY_CCW2(0.3, 5, -2);
    const CKVRPoint expect = RotatePointXY(before, 0.3, 5, -2);
    EXPECT_NEAR(e.PointAt(1.0)[0], expect[0], 1e-12);
    EXPECT_NEAR(e.PointAt(1.0)[1], expect[1], 1e-12);
}

// Records what is drawn.
struct Recorder : IOutput
{
    std::vector<std::string> calls;
    std::int32_t Line(const CKVRPoint& end, std::uint32_t flags) override
    {
        // std::to_string prints a double with six decimals, which the expected strings below
        // depend on. Only the x values are recorded.
        calls.push_back("Line " + std::to_string(end[0]) + " from " + std::to_string(m_ptCurrent[0]) + " flags " +
                        std::to_string(flags));
        return 0;
    }
    std::int32_t Arc(const CKVRPoint&, double r, double, double, std::int32_t dir, const CKVRPoint* s,
                     const CKVRPoint* e) override
    {
        // The word ends is added only if both end points were passed, so the text tells a Draw
        // call from an ArcTo call with null points.
        calls.push_back("Arc " + std::to_string(r) + " " + std::to_string(dir) + (s && e ? " ends" : ""));
        return 0;
    }
    std::int32_t Ellipse(const CKVRPoint&, double r1, double, double, double, double, std::int32_t,
                         const CKVRPoint*, const CKVRPoint*) override
    {
        calls.push_back("Ellipse " + std::to_string(r1));
        return 0;
    }
};

TEST(CurveDraw, SegmentBySegmentWithTheCurrentPointAtEachStart)
{
    Recorder out;
    // The recorded start of 1 shows that Draw moved the current point to the line's start before
    // calling Line; afterwards the point rests on the line's end.
    CEntityLine(CKVRPoint(1, 0), CKVRPoint(2, 0)).Draw(out, OutputSegmentRapid);
    EXPECT_EQ(out.m_ptCurrent, CKVRPoint(2, 0));
    CEntityArc2D(CKVRPoint(0, 0), 2, 0, pi, GeomClockwise).Draw(out);
    EXPECT_NEAR(out.m_ptCurrent[0], -2, 1e-12);
    CEntityEllipse(CKVRPoint(0, 0), 3, 1, 0, 0, pi, 1).Draw(out);
    // Three curves give exactly three calls. The assertion also protects the indexing that
    // follows.
    ASSERT_EQ(out.calls.size(), 3u);
    EXPECT_EQ(out.calls[0], "Line 2.000000 from 1.000000 flags 16384");
    EXPECT_EQ(out.calls[1], "Arc 2.000000 -1 ends");
    EXPECT_EQ(out.calls[2], "Ellipse 3.000000");
    // ArcTo passes its first seven arguments on; MoveToDepth is a vertical Line.
    out.ArcTo(CKVRPoint(), 4, 0, 1, 1, nullptr, nullptr, 0);
    out.MoveToDepth(-3);
    EXPECT_EQ(out.calls[3], "Arc 4.000000 1");
    // Searching backwards from position 0 can only match at the front, so this tests that the text
    // begins with Line.
    EXPECT_EQ(out.calls[4].rfind("Line", 0), 0u);
    EXPECT_EQ(out.m_ptCurrent[2], -3);
}

TEST(Output, ResetAndTheOrderOfItsOperations)
{
    IOutput out;
    EXPECT_EQ(out.m_bSuppressLines, 1);
    EXPECT_EQ(out.m_dStartDepth, -0.5);
    EXPECT_EQ(out.m_ptCurrent, CKVRPoint(0, 0, -0.5));
    for (double d : {out.m_dFeedRate, out.m_dSpindleSpeed, out.m_dToolDiameter, out.m_dToolOffset})
        EXPECT_EQ(d, -1.0);
    EXPECT_EQ(out.m_nTool, 0);
    EXPECT_EQ(out.m_dCutDepth, 0.0);

    // Slots count from 0 in declaration order. Inserting, removing or moving a virtual function of
    // IOutput shifts those after it and breaks subclasses built against the old order.
    EXPECT_EQ(VirtualSlot(&IOutput::SetOutputName), 0);
    EXPECT_EQ(VirtualSlot(&IOutput::Line), 24);
    EXPECT_EQ(VirtualSlot(&IOutput::Arc), 25);
    EXPECT_EQ(VirtualSlot(&IOutput::Ellipse), 26);
    EXPECT_EQ(VirtualSlot(&IOutput::Reset), 42);
    // The destructor takes the last two table entries (complete and deleting
    // destructor), so the first operation a subclass adds lands at 45: 44
    // operations, the destructor last.
    struct Probe : IOutput
    {
        virtual void Extra() {}
    };
    EXPECT_EQ(VirtualSlot(&Probe::Extra), 45);
}
} // namespace
