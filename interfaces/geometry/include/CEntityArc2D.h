#pragma once
#include "CEntityGeometric.h"

// A circular arc in the x/y plane at the centre's z.
//
// Initialize(centre, radius, start angle, end angle, direction): the arc runs
// from the point at the start angle to the point at the end angle (radians,
// counter-clockwise from +x), counter-clockwise unless direction is negative.
// Its sweep is end - start (counter-clockwise) or start - end (clockwise)
// brought into [0, 2 pi); when |end - start| is 2 pi or more the arc is the
// full circle. So 0 -> 2 pi is a full circle and 0 -> 0 a single point; angles
// may be any finite values (-pi/4 -> pi/4 crosses the 0/360 boundary, and
// 1e300 is reduced like any other).
class KVRCONTOUR_API CEntityArc2D : public CEntityGeometric
{
public:
    CEntityArc2D() = default;
    CEntityArc2D(const CKVRPoint& centre, double radius, double startAngle, double endAngle, std::int32_t direction)
    {
        Initialize(centre, radius, startAngle, endAngle, direction);
    }
    void Initialize(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                    std::int32_t direction);

    GeomKind GetKind() const override { return GeomArc; }
    CEntityGeometric* Clone() const override { return new CEntityArc2D(*this); }
    bool IsValid() const override;
    CKVRBounds GetBounds() const override;
    int FindXofY(double y, CKVRLinkList<double>& xs) const override;
    void Draw(IOutput& output, std::uint32_t flags = 0) const override;
    void RotateXY_CCW2(double angle, double x, double y) override;
    CKVRPoint GetStartPoint() const override { return PointAt(m_dStartAngle); }
    CKVRPoint GetEndPoint() const override { return PointAt(m_dEndAngle); }

    bool IsClockwise() const { return m_nDirection < 0; }
    bool IsFullCircle() const;
    // The sweep in [0, 2 pi] (2 pi for a full circle), always positive in the
    // arc's own direction.
    double GetSweep() const;
    CKVRPoint PointAt(double angle) const;
    // True when the point of the circle at this angle lies on the arc, within
    // the tolerance measured along the circle.
    bool ContainsAngle(double angle, double tolerance) const;

    CKVRPoint m_ptCentre;
    double m_dRadius = 0.0;
    double m_dStartAngle = 0.0;
    double m_dEndAngle = 0.0;
    std::int32_t m_nDirection = GeomCounterClockwise;
};
