// CAM contours: ownership, execution states, extra data and drawing.
#include "GeomTestSupport.h"

#include "CEntityPict.h"

#include <gtest/gtest.h>

#include <numbers>

namespace
{
// Counts what a drawn contour list emits, so that the tests can compare it with what was put in. A
// contour made of a line, an arc and a picture goes into a list, the list draws into the counter,
// and the box gathered from the line calls is checked beside the contour's own bounds. A second
// test shows that execution states belong to their collection and not to the contour that points
// at one.
struct Counter : IOutput
{
    int lines = 0, arcs = 0, contours = 0, entities = 0;
    CKVRBounds box;
    std::int32_t Line(const CKVRPoint& end, std::uint32_t) override
    {
        ++lines;
        // During the call m_ptCurrent is still the start of the line, so both ends enter the box.
        // Arcs add nothing to it.
        box.ModifyBounds(m_ptCurrent);
        box.ModifyBounds(end);
        return 0;
    }
    std::int32_t Arc(const CKVRPoint&, double, double, double, std::int32_t, const CKVRPoint*,
                     const CKVRPoint*) override
    {
        ++arcs;
        return 0;
    }
    std::int32_t BeginContour() override { return ++contours, 0; }
    std::int32_t BeginEntity() override { return ++entities, 0; }
};

TEST(Contour, OwnsItsEntitiesAndDrawsThemInOrder)
{
    CContourList list;
    auto* contour = new CContourCAM();
    contour->AddTail(new CEntityLine(CKVRPoint(0, 0), CKVRPoint(1, 0)));
    contour->AddTail(new CEntityArc2D(CKVRPoint(1, 1), 1, -std::numbers::pi / 2, 0, GeomCounterClockwise));
    auto* pict = new CEntityPict();
    // 300 / 100 and 150 / 50 both give 3, the frame side expected below.
    pict->Initialize(CEntityPict::FlagGrey, 300, 150, 100.0, 50.0, nullptr, nullptr);
    contour->AddTail(pict);
    // A null entity is not stored: four calls to AddTail leave a count of 3.
    contour->AddTail(static_cast<CEntityGeometric*>(nullptr));
    list.AddTail(contour);
    ASSERT_EQ(contour->GetCount(), 3);
    EXPECT_NE(contour->GetGeometric(0), nullptr);
    EXPECT_EQ(contour->GetPicture(2), pict);
    EXPECT_EQ(contour->GetPicture(0), nullptr);

    Counter out;
    list.Draw(out);
    EXPECT_EQ(out.contours, 1);
    EXPECT_EQ(out.entities, 3);
    EXPECT_EQ(out.arcs, 1);
    EXPECT_EQ(out.lines, 1 + 4); // the picture as its frame: 3 x 3 inches
    EXPECT_EQ(out.box.Max()[0], 3.0);
    EXPECT_EQ(out.box.Max()[1], 3.0);
    const CKVRBounds b = contour->GetBounds();
    EXPECT_EQ(b.Max()[0], 3.0);
    EXPECT_EQ(b.Min()[1], 0.0);
}

TEST(Contour, ExecutionStatesStayWithTheirCollection)
{
    std::unique_ptr<CExecutionStates> states(CreateExecutionStates());
    CExecutionState* s1 = states->GetExecutionState();
    CExecutionState* s2 = states->GetExecutionState();
    EXPECT_NE(s1, s2);
    EXPECT_EQ(states->GetCount(), 2);
    EXPECT_EQ(states->GetAt(1), s2);
    EXPECT_EQ(states->GetAt(2), nullptr);
    {
        CContourCAM c;
        c.m_pExecutionState = s1;
        c.SetExtraData(CreateContourCAMExtraData());
        c.m_pExtraData->m_strText = "Image,0,0";
        c.SetExtraData(CreateContourCAMExtraData()); // the first one is released
    }
    // The contour that pointed at s1 is destroyed by now, so this write relies on the collection
    // still owning the state.
    s1->m_strText = "still here";
    EXPECT_EQ(states->GetAt(0)->m_strText, "still here");
}
} // namespace
