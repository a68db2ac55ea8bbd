// The three measuring outputs: what they count, when straight segments are
// left out, how copies and assignment treat their members.
#include "CExtendsFinderOutput.h"
#include "CIntersectionFinderOutput.h"
#include "CXofYFinderOutput.h"

#include "CEntityArc2D.h"
#include "CEntityEllipse.h"
#include "CEntityLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
constexpr double pi = std::numbers::pi;

TEST(FinderOutputs, ConstructionReset)
{
    CExtendsFinderOutput e;
    CIntersectionFinderOutput i;
    CXofYFinderOutput x;
    for (const IOutput* out : {static_cast<IOutput*>(&e), static_cast<IOutput*>(&i), static_cast<IOutput*>(&x)})
    {
        EXPECT_EQ(out->m_bSuppressLines, 1);
        EXPECT_EQ(out->m_dStartDepth, -0.5);
        EXPECT_EQ(out->m_ptCurrent, CKVRPoint(0, 0, -0.5));
        EXPECT_EQ(out->m_dFeedRate, -1);
        EXPECT_EQ(out->m_dSpindleSpeed, -1);
        EXPECT_EQ(out->m_dToolDiameter, -1);
        EXPECT_EQ(out->m_dToolOffset, -1);
        EXPECT_EQ(out->m_nTool, 0);
    }
    EXPECT_TRUE(e.m_Bounds.IsEmpty());
    EXPECT_TRUE(i.m_Points.IsEmpty());
    EXPECT_TRUE(x.m_Xs.IsEmpty());
}

// A square of side 2 about the origin (its lines with the flags given), a
// circle of radius 1 about (5, 0) and an ellipse of semi-axes 2 and 1 about (0, 5).
void DrawScene(IOutput& out, std::uint32_t lineFlags)
{
    const CKVRPoint c[4] = {CKVRPoint(-1, -1), CKVRPoint(1, -1), CKVRPoint(1, 1), CKVRPoint(-1, 1)};
    for (int k = 0; k < 4; ++k)
        CEntityLine(c[k], c[(k + 1) % 4]).Draw(out, lineFlags);
    CEntityArc2D(CKVRPoint(5, 0), 1, 0, 2 * pi, GeomCounterClockwise).Draw(out);
    CEntityEllipse(CKVRPoint(0, 5), 2, 1, 0, 0, 2 * pi, GeomCounterClockwise).Draw(out);
}

TEST(FinderOutputs, StraightSegmentsAreSuppressedUntilClearedAndRapidsNeverCount)
{
    // The target: the horizontal line y = 0 from x = -10 to x = 10, which
    // crosses the square twice and the circle twice, and misses the ellipse.
    CEntityLine target(CKVRPoint(-10, 0), CKVRPoint(10, 0));
    struct Row
    {
        const char* name;
        bool clearSuppression;
        std::uint32_t flags;
        int points; // intersections with the target
        int xs;     // crossings of y = 0
    } rows[] = {
        {"fresh output: lines suppressed, the circle counts", false, 0, 2, 2},
        {"SetSuppressLines(0): lines count", true, 0, 4, 4},
        {"rapid lines never count", true, OutputSegmentRapid, 2, 2},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        CIntersectionFinderOutput inter;
        inter.m_pTarget = &target;
        CXofYFinderOutput xofy;
        xofy.m_dY = 0.0;
        CExtendsFinderOutput ext;
        if (r.clearSuppression)
        {
            inter.SetSuppressLines(0);
            xofy.SetSuppressLines(0);
        }
        DrawScene(inter, r.flags);
        DrawScene(xofy, r.flags);
        DrawScene(ext, r.flags);
        EXPECT_EQ(inter.m_Points.GetCount(), r.points);
        EXPECT_EQ(xofy.m_Xs.GetCount(), r.xs);
        // Extents take everything, rapids and suppressed lines too.
        ASSERT_FALSE(ext.m_Bounds.IsEmpty());
        EXPECT_NEAR(ext.m_Bounds.Min()[0], -2, 1e-12);
        EXPECT_NEAR(ext.m_Bounds.Min()[1], -1, 1e-12);
        EXPECT_NEAR(ext.m_Bounds.Max()[0], 6, 1e-12);
        EXPECT_NEAR(ext.m_Bounds.Max()[1], 6, 1e-12);
    }
    // Any non-zero value suppresses again.
    CXofYFinderOutput x;
    x.SetSuppressLines(0);
    x.SetSuppressLines(7);
    x.MoveTo(CKVRPoint(-1, -1));
    x.Line(CKVRPoint(1, 1), 0);
    EXPECT_TRUE(x.m_Xs.IsEmpty());
}

TEST(FinderOutputs, ExtentsStartAtTheCurrentPointAndTakeVerticalMoves)
{
    CExtendsFinderOutput ext;
    // The first straight segment starts at the constructed current point.
    ext.Line(CKVRPoint(3, 4, 0), 0);
    EXPECT_EQ(ext.m_Bounds.Min(), CKVRPoint(0, 0, -0.5));
    ext.MoveTo(CKVRPoint(3, 4, 0));
    ext.MoveToDepth(-2);
    EXPECT_EQ(ext.m_Bounds.Min()[2], -2);
    // ArcTo measures through Arc: a quarter arc passing +y.
    ext.ArcTo(CKVRPoint(0, 10, 0), 1, pi / 4, 3 * pi / 4, GeomCounterClockwise, nullptr, nullptr, 0);
    EXPECT_NEAR(ext.m_Bounds.Max()[1], 11, 1e-12);
}

TEST(FinderOutputs, CopiesShareTheTargetAndAssignmentReplacesTheLists)
{
    CEntityArc2D circle(CKVRPoint(0, 0), 1, 0, 2 * pi, GeomCounterClockwise);
    CEntityLine other(CKVRPoint(-5, 0.5), CKVRPoint(5, 0.5));

    CIntersectionFinderOutput a;
    a.m_pTarget = &circle;
    a.SetSuppressLines(0);
    a.MoveTo(CKVRPoint(-2, 0));
    a.Line(CKVRPoint(2, 0), 0);
    ASSERT_EQ(a.m_Points.GetCount(), 2);

    CIntersectionFinderOutput copy(a);
    EXPECT_EQ(copy.m_pTarget, &circle);
    EXPECT_EQ(copy.m_Points.GetCount(), 2);
    EXPECT_EQ(copy.m_bSuppressLines, 0);
    EXPECT_EQ(copy.m_ptCurrent, a.m_ptCurrent);
    copy.m_Points.RemoveAll();
    EXPECT_EQ(a.m_Points.GetCount(), 2); // the list is a copy, not shared

    CIntersectionFinderOutput b;
    b.m_pTarget = &other;
    b.SetSuppressLines(0);
    b.MoveTo(CKVRPoint(0, -5));
    for (double x : {-1.0, 0.0, 1.0})
    {
        b.MoveTo(CKVRPoint(x, -5));
        b.Line(CKVRPoint(x, 5), 0);
    }
    ASSERT_EQ(b.m_Points.GetCount(), 3);
    b = a;
    EXPECT_EQ(b.m_pTarget, &circle);
    EXPECT_EQ(b.m_Points.GetCount(), 2); // replaced, not extended to 5

    CXofYFinderOutput x1, x2;
    x1.m_dY = 0.5;
    circle.Draw(x1);
    x2.m_Xs.AddTail(42.0);
    x2 = x1;
    EXPECT_EQ(x2.m_dY, 0.5);
    EXPECT_EQ(x2.m_Xs.GetCount(), 2);

    CExtendsFinderOutput e1, e2;
    circle.Draw(e1);
    e2 = e1;
    EXPECT_EQ(e2.m_Bounds.Max(), e1.m_Bounds.Max());
    CExtendsFinderOutput e3(e1);
    EXPECT_EQ(e3.m_Bounds.Min(), e1.m_Bounds.Min());
}

TEST(FinderOutputs, EllipsesMeetAnyTargetAndANullTargetCollectsNothing)
{
    CEntityArc2D circle(CKVRPoint(0, 0), 2, 0, 2 * pi, GeomCounterClockwise);
    CIntersectionFinderOutput inter;
    inter.m_pTarget = &circle;
    CEntityEllipse(CKVRPoint(0, 0), 3, 1, 0, 0, 2 * pi, GeomCounterClockwise).Draw(inter);
    EXPECT_EQ(inter.m_Points.GetCount(), 4);
    for (POSITION pos = inter.m_Points.GetHeadPosition(); pos;)
    {
        const CKVRPoint& p = inter.m_Points.GetNext(pos);
        EXPECT_NEAR(std::hypot(p[0], p[1]), 2, 1e-9);
    }
    CIntersectionFinderOutput none;
    none.SetSuppressLines(0);
    EXPECT_EQ(none.Arc(CKVRPoint(), 1, 0, 1, 1, nullptr, nullptr), 0);
    EXPECT_EQ(none.Line(CKVRPoint(1, 1), 0), 0);
    EXPECT_TRUE(none.m_Points.IsEmpty());
}
} // namespace
