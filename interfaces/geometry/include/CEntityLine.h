/*
 * Keeps a segment as its two end points behind the common curve interface, so that callers can
 * draw, measure, rotate and copy it without knowing its kind.
 */
#pragma once
#include "CEntityGeometric.h"

// A straight segment from start to end.
class KVRCONTOUR_API CEntityLine : public CEntityGeometric
{
public:
    CEntityLine() = default;
    CEntityLine(const CKVRPoint& start, const CKVRPoint& end) { Initialize(start, end); }
    void Initialize(const CKVRPoint& start, const CKVRPoint& end);

    GeomKind GetKind() const override { return GeomLine; }
    // The copy is allocated with new, and the caller has to delete it.
    CEntityGeometric* Clone() const override { return new CEntityLine(*this); }
    bool IsValid() const override;
    CKVRBounds GetBounds() const override;
    int FindXofY(double y, CKVRLinkList<double>& xs) const override;
    void Draw(IOutput& output, std::uint32_t flags = 0) const override;
    void RotateXY_CCW2(double angle, double x, double y) override;
    CKVRPoint GetStartPoint() const override { return m_ptStart; }
    CKVRPoint GetEndPoint() const override { return m_ptEnd; }

    // Public and returned directly by GetStartPoint, so a change here takes effect without
    // Initialize.
    CKVRPoint m_ptStart;
    CKVRPoint m_ptEnd;
};
