// The three curves: validity, bounds, crossings with a horizontal line,
// drawing and rotation.
#include "GeomInternal.h"
#include "IOutput.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace kvrgeom;

// The sum of a part relative to the curve's size and an allowance for rounding at its distance
// from the origin. Size 10 with largest coordinate 1000 gives 1e-8 + 1.4e-11; at coordinates near
// 1e9 the second part, about 1.4e-5, dominates. Both inputs are capped at the largest double, so
// an infinite size cannot make the tolerance infinite.
double GeomTolerance(double size, double largest)
{
    constexpr double kRounding = 64.0 * std::numeric_limits<double>::epsilon();
    return 1e-9 * std::fmin(std::fabs(size), std::numeric_limits<double>::max()) +
           kRounding * std::fmin(std::fabs(largest), std::numeric_limits<double>::max());
}

// A positive angle turns counter-clockwise about (x, y): (2, 0) about (1, 0) by pi/2 gives (1, 1).
// The result starts as a copy of p, so its third coordinate is kept.
CKVRPoint RotatePointXY(const CKVRPoint& p, double angle, double x, double y)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double dx = p[0] - x, dy = p[1] - y;
    CKVRPoint r(p);
    r[0] = x + c * dx - s * dy;
    r[1] = y + s * dx + c * dy;
    return r;
}

// Points are appended without clearing the list, and the result counts the added ones. An invalid
// curve on either side gives 0 and leaves the list as it was.
int CEntityGeometric::IsInterSecting(const CEntityGeometric& other, CKVRLinkList<CKVRPoint>& points) const
{
    return Intersect(*this, other, points);
}

namespace
{
// Adds the (at most two) x values in increasing order; values closer than
// tol count once.
int AddSorted(CKVRLinkList<double>& xs, double* v, int n, double tol)
{
    // Compacts the finite values to the front, so a NaN or an infinity reaches neither the
    // comparison below nor the list.
    int kept = 0;
    for (int i = 0; i < n; ++i)
        if (std::isfinite(v[i]))
            v[kept++] = v[i];
    n = kept;
    if (n == 2 && v[1] < v[0])
        std::swap(v[0], v[1]);
    int added = 0;
    for (int i = 0; i < n; ++i)
    {
        if (i > 0 && v[i] - v[i - 1] <= tol)
            continue;
        // Appended at the tail: the increasing order holds among the values of this call, not
        // against what xs already held.
        xs.AddTail(v[i]);
        ++added;
    }
    return added;
}
} // namespace

namespace kvrgeom
{
double Extent(const CEntityGeometric& e)
{
    switch (e.GetKind())
    {
    case GeomLine:
    {
        const auto& l = static_cast<const CEntityLine&>(e);
        return std::fmax(Largest(l.m_ptStart), Largest(l.m_ptEnd));
    }
    case GeomArc:
    {
        const auto& a = static_cast<const CEntityArc2D&>(e);
        // No point of the circle has a coordinate larger than this sum, so it bounds the arc
        // without looking at its angles.
        return Largest(a.m_ptCentre) + std::fabs(a.m_dRadius);
    }
    case GeomEllipse:
    {
        const auto& el = static_cast<const CEntityEllipse&>(e);
        return Largest(el.m_ptCentre) + std::fmax(std::fabs(el.m_dRadius1), std::fabs(el.m_dRadius2));
    }
    }
    return 0.0;
}

// Measured in the XY plane: a line that differs only in depth has size 0, and its tolerance then
// comes from the rounding part alone.
double Size(const CEntityGeometric& e)
{
    double size = 0.0;
    switch (e.GetKind())
    {
    case GeomLine:
    {
        const auto& l = static_cast<const CEntityLine&>(e);
        size = std::hypot(l.m_ptEnd[0] - l.m_ptStart[0], l.m_ptEnd[1] - l.m_ptStart[1]);
        break;
    }
    case GeomArc:
        size = std::fabs(static_cast<const CEntityArc2D&>(e).m_dRadius);
        break;
    case GeomEllipse:
    {
        const auto& el = static_cast<const CEntityEllipse&>(e);
        size = std::fmax(std::fabs(el.m_dRadius1), std::fabs(el.m_dRadius2));
        break;
    }
    }
    // The length of a line between very distant ends can overflow to infinity; the cap brings it
    // back to a finite number.
    return std::fmin(size, std::numeric_limits<double>::max());
}

double PairTolerance(const CEntityGeometric& a, const CEntityGeometric& b)
{
    return GeomTolerance(std::fmin(Size(a), Size(b)), std::fmax(Extent(a), Extent(b)));
}

// Expects a valid ellipse, with at least one radius above zero. The line is written only when the
// result is true. It runs from the low to the high end of the covered range, so it keeps neither
// the direction of the sweep nor its start and end points.
bool FlatEllipseAsLine(const CEntityEllipse& e, CEntityLine& line)
{
    const double big = std::fmax(e.m_dRadius1, e.m_dRadius2);
    const bool flat2 = e.m_dRadius2 <= 1e-12 * big, flat1 = e.m_dRadius1 <= 1e-12 * big;
    if (!flat1 && !flat2)
        return false;
    // Along the remaining axis the point moves as r cos t (or r sin t); its
    // range over the sweep is what the flat ellipse covers.
    const double start = e.m_dStartAngle, sweep = e.GetSweep();
    auto value = [&](double t) { return flat2 ? std::cos(t) : std::sin(t); };
    // The end angle itself: start + sweep of a huge start is not it.
    const double end = sweep >= TwoPi ? start : e.m_dEndAngle;
    double lo = std::fmin(value(start), value(end));
    double hi = std::fmax(value(start), value(end));
    // cos peaks at 0 and sin at pi/2, each with its minimum half a turn later. If the sweep passes
    // such an angle, the range reaches the full radius there. Radii 5 and 0 swept from pi/2 to 3
    // pi/2 counter-clockwise pass pi but not 0, so lo = -1, hi = 0 and the line covers -5 to 0
    // along the axis.
    const double hiAt = flat2 ? 0.0 : std::numbers::pi / 2, loAt = hiAt + std::numbers::pi;
    if (SweepContains(start, sweep, e.m_nDirection, hiAt, 0.0))
        hi = 1.0;
    if (SweepContains(start, sweep, e.m_nDirection, loAt, 0.0))
        lo = -1.0;
    const double r = flat2 ? e.m_dRadius1 : e.m_dRadius2;
    // The second axis is the first one turned by a quarter turn.
    const double ang = e.m_dRotation + (flat2 ? 0.0 : std::numbers::pi / 2);
    const double ux = std::cos(ang), uy = std::sin(ang);
    const CKVRPoint& c = e.m_ptCentre;
    line.Initialize(CKVRPoint(c[0] + lo * r * ux, c[1] + lo * r * uy, c[2]),
                    CKVRPoint(c[0] + hi * r * ux, c[1] + hi * r * uy, c[2]));
    return true;
}
} // namespace kvrgeom

// Lines.

void CEntityLine::Initialize(const CKVRPoint& start, const CKVRPoint& end)
{
    m_ptStart = start;
    m_ptEnd = end;
}

bool CEntityLine::IsValid() const
{
    return Finite(m_ptStart) && Finite(m_ptEnd);
}

CKVRBounds CEntityLine::GetBounds() const
{
    CKVRBounds b;
    if (IsValid())
    {
        b.ModifyBounds(m_ptStart);
        b.ModifyBounds(m_ptEnd);
    }
    return b;
}

// Appends the x values where the line has height y and returns how many. From (0, 0) to (10, 4), y
// = 1 gives t = 0.25 and x = 2.5.
int CEntityLine::FindXofY(double y, CKVRLinkList<double>& xs) const
{
    if (!IsValid() || !std::isfinite(y))
        return 0;
    const double tol = GeomTolerance(Size(*this), std::fmax(Extent(*this), std::fabs(y)));
    const double y0 = m_ptStart[1], y1 = m_ptEnd[1];
    if (y < std::fmin(y0, y1) - tol || y > std::fmax(y0, y1) + tol)
        return 0;
    // Halved, the differences of numbers near the largest double stay finite.
    const double k = std::fmax(std::fabs(y), std::fmax(std::fabs(y0), std::fabs(y1))) > 0x1p1020 ? 0.5 : 1.0;
    const double dy = k * y1 - k * y0;
    // A horizontal line meets y along its whole length; its two ends stand for the stretch, or one
    // value if they are within the tolerance. The tolerance is scaled by k because dy is.
    if (std::fabs(dy) <= k * tol)
    {
        double v[2] = {m_ptStart[0], m_ptEnd[0]};
        return AddSorted(xs, v, 2, tol);
    }
    // A y accepted just outside the line by the tolerance test would give t slightly below 0 or
    // above 1; clamped, it gives the end itself.
    const double t = std::clamp((k * y - k * y0) / dy, 0.0, 1.0);
    // std::lerp neither overflows between two finite ends nor leaves them.
    xs.AddTail(std::lerp(m_ptStart[0], m_ptEnd[0], t));
    return 1;
}

void CEntityLine::Draw(IOutput& output, std::uint32_t flags) const
{
    if (!IsValid())
        return;
    // Line receives only the end point, so the start has to be made current first.
    output.MoveTo(m_ptStart);
    output.Line(m_ptEnd, flags);
    output.MoveTo(m_ptEnd);
}

void CEntityLine::RotateXY_CCW2(double angle, double x, double y)
{
    m_ptStart = RotatePointXY(m_ptStart, angle, x, y);
    m_ptEnd = RotatePointXY(m_ptEnd, angle, x, y);
}

// Circular arcs.

void CEntityArc2D::Initialize(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                              std::int32_t direction)
{
    m_ptCentre = centre;
    m_dRadius = radius;
    m_dStartAngle = startAngle;
    m_dEndAngle = endAngle;
    m_nDirection = direction;
}

// The radius must be strictly positive because ContainsAngle divides by it. The direction needs no
// check: the sweep code tests just whether it is negative.
bool CEntityArc2D::IsValid() const
{
    return Finite(m_ptCentre) && std::isfinite(m_dRadius) && m_dRadius > 0.0 && std::isfinite(m_dStartAngle) &&
           std::isfinite(m_dEndAngle);
}

// Angles at least 2 pi apart make a full circle, whereas equal angles give a sweep of 0, a single
// point.
bool CEntityArc2D::IsFullCircle() const
{
    return GetSweep() >= TwoPi;
}

// From 0 to pi/2 the sweep is pi/2 for direction 1 and 3 pi/2 for direction -1.
double CEntityArc2D::GetSweep() const
{
    return SweepOf(m_dStartAngle, m_dEndAngle, m_nDirection);
}

CKVRPoint CEntityArc2D::PointAt(double angle) const
{
    return CKVRPoint(m_ptCentre[0] + m_dRadius * std::cos(angle), m_ptCentre[1] + m_dRadius * std::sin(angle),
                     m_ptCentre[2]);
}

// The tolerance is a length along the curve; divided by the radius it becomes radians. Call it on
// a valid arc, whose radius is not zero.
bool CEntityArc2D::ContainsAngle(double angle, double tolerance) const
{
    return SweepContains(m_dStartAngle, GetSweep(), m_nDirection, angle, tolerance / m_dRadius);
}

CKVRBounds CEntityArc2D::GetBounds() const
{
    CKVRBounds b;
    if (!IsValid())
        return b;
    b.ModifyBounds(GetStartPoint());
    b.ModifyBounds(GetEndPoint());
    // Besides its ends, an arc can be extreme only at the quarter turns it passes: k = 0 to 3
    // stand for +x, +y, -x and -y. Radius 5 about the origin from 0 to pi counter-clockwise adds
    // (0, 5), which neither end shows.
    for (int k = 0; k < 4; ++k)
    {
        const double a = k * (std::numbers::pi / 2);
        if (ContainsAngle(a, 0.0))
        {
            // The exact extreme, not the rounded cosine of a multiple of pi/2.
            CKVRPoint p(m_ptCentre);
            p[k % 2] += (k < 2 ? 1.0 : -1.0) * m_dRadius;
            b.ModifyBounds(p);
        }
    }
    return b;
}

int CEntityArc2D::FindXofY(double y, CKVRLinkList<double>& xs) const
{
    if (!IsValid() || !std::isfinite(y))
        return 0;
    const double tol = GeomTolerance(Size(*this), std::fmax(Extent(*this), std::fabs(y)));
    const double dy = y - m_ptCentre[1];
    if (std::fabs(dy) > m_dRadius + tol)
        return 0;
    const double r = m_dRadius, ady = std::fabs(dy);
    // Half the chord at height y, 0 when y is beyond the circle but within the tolerance. Radius 5
    // and dy = 3 give sqrt(2 * 8) = 4. The factored form avoids squaring large numbers and losing
    // digits when ady is close to r.
    const double w = ady < r ? std::sqrt((r - ady) * (r + ady)) : 0.0;
    double v[2];
    int n = 0;
    const bool right = ContainsAngle(std::atan2(dy, w), tol), left = ContainsAngle(std::atan2(dy, -w), tol);
    // Close to the top or bottom the crossings lie much farther apart than the tolerance: with
    // radius 5 and y 4e-9 below the top, w is about 2e-4. AddSorted would not merge them, so
    // NearTouch decides whether the foot replaces them. It gives either the foot alone or
    // crossings, so v never needs more than two places.
    if (std::fabs(ady - r) <= tol)
    {
        const int which = NearTouch(ContainsAngle(dy > 0 ? std::numbers::pi / 2 : -std::numbers::pi / 2, tol),
                                    right, left);
        if (which & 1)
            v[n++] = m_ptCentre[0];
        if (which & 2)
            v[n++] = m_ptCentre[0] + w;
        if (which & 4)
            v[n++] = m_ptCentre[0] - w;
    }
    else
    {
        if (right)
            v[n++] = m_ptCentre[0] + w;
        if (left)
            v[n++] = m_ptCentre[0] - w;
    }
    return AddSorted(xs, v, n, tol);
}

// The segment flags are dropped, since Arc has no parameter for them. The two point addresses
// refer to locals and are good only during the call.
void CEntityArc2D::Draw(IOutput& output, std::uint32_t) const
{
    if (!IsValid())
        return;
    const CKVRPoint start = GetStartPoint(), end = GetEndPoint();
    output.MoveTo(start);
    output.Arc(m_ptCentre, m_dRadius, m_dStartAngle, m_dEndAngle, m_nDirection, &start, &end);
    output.MoveTo(end);
}

// Both angles grow by the same amount, so the sweep and direction stay the same, apart from
// rounding. The angles are not reduced to one turn.
void CEntityArc2D::RotateXY_CCW2(double angle, double x, double y)
{
    m_ptCentre = RotatePointXY(m_ptCentre, angle, x, y);
    m_dStartAngle += angle;
    m_dEndAngle += angle;
}

// Elliptical arcs.

void CEntityEllipse::Initialize(const CKVRPoint& centre, double radius1, double radius2, double rotation,
                                double startAngle, double endAngle, std::int32_t direction)
{
    m_ptCentre = centre;
    m_dRadius1 = radius1;
    m_dRadius2 = radius2;
    m_dRotation = rotation;
    m_dStartAngle = startAngle;
    m_dEndAngle = endAngle;
    m_nDirection = direction;
}

// One radius may be zero, which makes a flat ellipse; both zero is invalid.
bool CEntityEllipse::IsValid() const
{
    return Finite(m_ptCentre) && std::isfinite(m_dRadius1) && std::isfinite(m_dRadius2) && m_dRadius1 >= 0.0 &&
           m_dRadius2 >= 0.0 && (m_dRadius1 > 0.0 || m_dRadius2 > 0.0) && std::isfinite(m_dRotation) &&
           std::isfinite(m_dStartAngle) && std::isfinite(m_dEndAngle);
}

bool CEntityEllipse::IsFull() const
{
    return GetSweep() >= TwoPi;
}

double CEntityEllipse::GetSweep() const
{
    return SweepOf(m_dStartAngle, m_dEndAngle, m_nDirection);
}

// t is the ellipse's parameter, not the polar angle of the point: radii 4 and 2 without rotation
// at t = pi/4 give an offset of (2.83, 1.41), seen from the centre at about 26.6 degrees.
CKVRPoint CEntityEllipse::PointAt(double t) const
{
    const double c = std::cos(m_dRotation), s = std::sin(m_dRotation);
    const double ex = m_dRadius1 * std::cos(t), ey = m_dRadius2 * std::sin(t);
    return CKVRPoint(m_ptCentre[0] + c * ex - s * ey, m_ptCentre[1] + s * ex + c * ey, m_ptCentre[2]);
}

double CEntityEllipse::ParameterOf(const CKVRPoint& p) const
{
    const double c = std::cos(m_dRotation), s = std::sin(m_dRotation);
    const double dx = p[0] - m_ptCentre[0], dy = p[1] - m_ptCentre[1];
    const double lx = c * dx + s * dy, ly = -s * dx + c * dy;
    // Equals atan2(ly / r2, lx / r1) without dividing by a radius. The offset (2.83, 1.41) with
    // radii 4 and 2 gives back pi/4.
    return std::atan2(ly * m_dRadius1, lx * m_dRadius2);
}

bool CEntityEllipse::ContainsParameter(double t, double tolerance) const
{
    const double big = std::fmax(m_dRadius1, m_dRadius2);
    return SweepContains(m_dStartAngle, GetSweep(), m_nDirection, t, big > 0.0 ? tolerance / big : 0.0);
}

CKVRBounds CEntityEllipse::GetBounds() const
{
    CKVRBounds b;
    if (!IsValid())
        return b;
    b.ModifyBounds(GetStartPoint());
    b.ModifyBounds(GetEndPoint());
    const double c = std::cos(m_dRotation), s = std::sin(m_dRotation);
    // x(t) = cx + r1 c cos t - r2 s sin t is extreme where its derivative is 0;
    // likewise y(t) = cy + r1 s cos t + r2 c sin t.
    const double tx = std::atan2(-m_dRadius2 * s, m_dRadius1 * c);
    const double ty = std::atan2(m_dRadius2 * c, m_dRadius1 * s);
    // Each atan2 gives one extreme and the opposite one is half a turn on; those outside the sweep
    // are not part of the curve and are left out.
    for (double t : {tx, tx + std::numbers::pi, ty, ty + std::numbers::pi})
        if (ContainsParameter(t, 0.0))
            b.ModifyBounds(PointAt(t));
    return b;
}

int CEntityEllipse::FindXofY(double y, CKVRLinkList<double>& xs) const
{
    if (!IsValid() || !std::isfinite(y))
        return 0;
    // The flat case must go first: with radius2 = 0 and no rotation, A and B below would both be 0
    // and k a division by zero.
    CEntityLine flat;
    if (FlatEllipseAsLine(*this, flat))
        return flat.FindXofY(y, xs);
    const double tol = GeomTolerance(Size(*this), std::fmax(Extent(*this), std::fabs(y)));
    const double c = std::cos(m_dRotation), s = std::sin(m_dRotation);
    // y(t) - cy = A cos t + B sin t = R cos(t - delta).
    const double A = m_dRadius1 * s, B = m_dRadius2 * c;
    const double R = std::hypot(A, B);
    // Height in units of R, so the solutions are delta + w and delta - w with w = acos k. Radii 4
    // and 2 unrotated about the origin with y = 1 give R = 2, k = 0.5, delta = pi/2 and w = pi/3,
    // hence x = -3.46 and 3.46.
    const double k = (y - m_ptCentre[1]) / R;
    if (std::fabs(k) > 1.0 + tol / R)
        return 0;
    const double delta = std::atan2(B, A);
    double v[2];
    int n = 0;
    // k may exceed 1 by the accepted tolerance, where acos would give NaN.
    const double w = std::acos(std::clamp(k, -1.0, 1.0));
    const bool first = ContainsParameter(delta + w, tol), second = ContainsParameter(delta - w, tol);
    if (std::fabs(std::fabs(k) - 1.0) <= tol / R)
    {
        // The foot of the touch: delta is the highest point of the ellipse, half a turn on the
        // lowest.
        const double t = k > 0 ? delta : delta + std::numbers::pi;
        const int which = NearTouch(ContainsParameter(t, tol), first, second);
        if (which & 1)
            v[n++] = PointAt(t)[0];
        if (which & 2)
            v[n++] = PointAt(delta + w)[0];
        if (which & 4)
            v[n++] = PointAt(delta - w)[0];
    }
    else
    {
        if (first)
            v[n++] = PointAt(delta + w)[0];
        if (second)
            v[n++] = PointAt(delta - w)[0];
    }
    // Which crossing lies to the left depends on rotation and radii, so the order comes from the
    // sorting here.
    return AddSorted(xs, v, n, tol);
}

void CEntityEllipse::Draw(IOutput& output, std::uint32_t) const
{
    if (!IsValid())
        return;
    const CKVRPoint start = GetStartPoint(), end = GetEndPoint();
    output.MoveTo(start);
    output.Ellipse(m_ptCentre, m_dRadius1, m_dRadius2, m_dRotation, m_dStartAngle, m_dEndAngle, m_nDirection, &start,
                   &end);
    output.MoveTo(end);
}

// The start and end angles stay untouched because they are measured from the ellipse's own axis,
// which turns with the rotation; adding the angle to them as for an arc would turn the ends twice.
void CEntityEllipse::RotateXY_CCW2(double angle, double x, double y)
{
    m_ptCentre = RotatePointXY(m_ptCentre, angle, x, y);
    m_dRotation += angle;
}
