#pragma once
// The base of the plane curves of the geometry library: lines, circular arcs
// and elliptical arcs in the x/y plane (z is carried, not used by the plane
// measures).
//
// Angles are radians, counted counter-clockwise from the +x axis.
//
// Tolerance: two points count as one, and a curve as touching another, when
// they are within GeomTolerance(size, largest) = 1e-9 x size + 64 x 2.2e-16
// x largest, where size is the smaller curve's own size (a line's length, a
// radius) and largest the largest coordinate or radius involved: relative to
// the curves, wherever they lie, plus what rounding their numbers carry.
// Everything below works to that tolerance, and gives the same for either
// order of two curves.
//
// Bad input never hangs or throws: an entity with a NaN or infinite number,
// a radius of zero or below, or (ellipse) no positive semi-axis is invalid;
// it has empty bounds, no crossings and draws nothing.
#include "CKVRBounds.h"
#include "CKVRLinkList.h"
#include "CKVRPoint.h"
#include "KVRContourExport.h"

#include <cstdint>

class IOutput;

enum GeomKind : std::int32_t
{
    GeomLine = 1,
    GeomArc = 2,
    GeomEllipse = 3,
};

// Direction of arcs and ellipses: negative values run clockwise, every other
// value counter-clockwise.
enum : std::int32_t
{
    GeomCounterClockwise = 1,
    GeomClockwise = -1,
};

KVRCONTOUR_API double GeomTolerance(double size, double largest);

class KVRCONTOUR_API CEntityGeometric
{
public:
    virtual ~CEntityGeometric() = default;
    virtual GeomKind GetKind() const = 0;
    virtual CEntityGeometric* Clone() const = 0;
    virtual bool IsValid() const = 0;

    // The exact axis-aligned box of the curve; empty for an invalid entity.
    virtual CKVRBounds GetBounds() const = 0;
    // Appends the x of every point where the curve meets the line Y = y, in
    // increasing x. A tangency (the curve touches the line without crossing
    // it) gives one x; a straight segment lying on the line gives its two end
    // points (one when it is a single point). The two ends of one curve that
    // meet the line are each reported; a shared end point of two curves is
    // reported by both. Gives the number added.
    virtual int FindXofY(double y, CKVRLinkList<double>& xs) const = 0;
    // Appends the points where this curve meets other: a tangency gives one
    // point; curves that overlap along a stretch (collinear segments, arcs of
    // one circle, equal ellipses) give the end points of the shared stretches.
    // Lines, arcs and their pairs use closed forms; anything with an ellipse
    // is found numerically (sampling of the ellipse against the other curve's
    // implicit distance, roots polished to the tolerance above; a touch is a
    // local minimum of the distance within the tolerance). Gives the number
    // added.
    virtual int IsInterSecting(const CEntityGeometric& other, CKVRLinkList<CKVRPoint>& points) const;
    // Draws the curve as one segment: MoveTo its start, then Line, Arc or
    // Ellipse, then MoveTo its end.
    virtual void Draw(IOutput& output, std::uint32_t flags = 0) const = 0;
    // Turns the curve counter-clockwise by angle (radians) about (x, y).
    virtual void RotateXY_CCW2(double angle, double x, double y) = 0;
    virtual CKVRPoint GetStartPoint() const = 0;
    virtual CKVRPoint GetEndPoint() const = 0;

    std::uint32_t m_nFlags = 0;
    std::int32_t m_nStatus = 0;

protected:
    CEntityGeometric() = default;
    CEntityGeometric(const CEntityGeometric&) = default;
    CEntityGeometric& operator=(const CEntityGeometric&) = default;
};

// Turns p counter-clockwise by angle about (x, y); z is kept.
KVRCONTOUR_API CKVRPoint RotatePointXY(const CKVRPoint& p, double angle, double x, double y);
