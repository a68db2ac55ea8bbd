#pragma once
#include "CEntityGeometric.h"

// An elliptical arc in the x/y plane at the centre's z.
//
// Initialize(centre, radius1, radius2, rotation, start angle, end angle,
// direction): the five doubles are
//   radius1   the semi-axis along the rotated x direction,
//   radius2   the semi-axis along the rotated y direction (either may be the
//             longer; both >= 0, at least one > 0; a zero one makes the
//             ellipse a flat, degenerate stretch of line),
//   rotation  the angle of radius1's axis from +x (radians, counter-clockwise),
//   start, end the parameter (eccentric) angles t of the two ends, where
//             P(t) = centre + radius1 cos t u + radius2 sin t v,
//             u = (cos rotation, sin rotation), v = (-sin rotation, cos rotation).
// The direction and the sweep of t follow the rules of CEntityArc2D: negative
// runs clockwise; |end - start| >= 2 pi is the whole ellipse.
class KVRCONTOUR_API CEntityEllipse : public CEntityGeometric
{
public:
    CEntityEllipse() = default;
    CEntityEllipse(const CKVRPoint& centre, double radius1, double radius2, double rotation, double startAngle,
                   double endAngle, std::int32_t direction)
    {
        Initialize(centre, radius1, radius2, rotation, startAngle, endAngle, direction);
    }
    void Initialize(const CKVRPoint& centre, double radius1, double radius2, double rotation, double startAngle,
                    double endAngle, std::int32_t direction);

    GeomKind GetKind() const override { return GeomEllipse; }
    CEntityGeometric* Clone() const override { return new CEntityEllipse(*this); }
    bool IsValid() const override;
    CKVRBounds GetBounds() const override;
    int FindXofY(double y, CKVRLinkList<double>& xs) const override;
    void Draw(IOutput& output, std::uint32_t flags = 0) const override;
    void RotateXY_CCW2(double angle, double x, double y) override;
    CKVRPoint GetStartPoint() const override { return PointAt(m_dStartAngle); }
    CKVRPoint GetEndPoint() const override { return PointAt(m_dEndAngle); }

    bool IsClockwise() const { return m_nDirection < 0; }
    bool IsFull() const;
    double GetSweep() const;
    CKVRPoint PointAt(double t) const;
    // The parameter angle of the ellipse point nearest in angle to p (exact
    // for points on the ellipse).
    double ParameterOf(const CKVRPoint& p) const;
    bool ContainsParameter(double t, double tolerance) const;

    CKVRPoint m_ptCentre;
    double m_dRadius1 = 0.0;
    double m_dRadius2 = 0.0;
    double m_dRotation = 0.0;
    double m_dStartAngle = 0.0;
    double m_dEndAngle = 0.0;
    std::int32_t m_nDirection = GeomCounterClockwise;
};
