#pragma once
// Helpers shared by the curves and the intersection code.
#include "CEntityArc2D.h"
#include "CEntityEllipse.h"
#include "CEntityLine.h"

#include <cmath>
#include <numbers>

namespace kvrgeom
{
constexpr double TwoPi = 2.0 * std::numbers::pi;

// Into [0, 2 pi). Beyond a few turns the rounded 2 pi of fmod would be off
// by |a| x 2.4e-17; sine and cosine reduce by the true 2 pi, so the angle
// they give back is the one the caller meant, to a few units of 1e-16.
inline double NormAngle(double a)
{
    if (!(std::fabs(a) <= 64.0))
        a = std::atan2(std::sin(a), std::cos(a));
    a = std::fmod(a, TwoPi);
    if (a < 0.0)
        a += TwoPi;
    if (a >= TwoPi)
        a = 0.0;
    return a;
}

// The sweep of an arc or ellipse from its two angles and direction, in
// [0, 2 pi]; 2 pi is the whole curve. end - start is exact whenever it is
// below 2 pi (the two are then within a factor of two of each other).
inline double SweepOf(double start, double end, std::int32_t direction)
{
    const double d = end - start;
    if (std::fabs(d) >= TwoPi)
        return TwoPi;
    return direction < 0 ? NormAngle(-d) : NormAngle(d);
}

// True when angle a lies on the sweep from start in direction, within tol
// (radians). Both are reduced before they meet: a - start of a huge start
// would lose the angle.
inline bool SweepContains(double start, double sweep, std::int32_t direction, double a, double tol)
{
    if (sweep >= TwoPi)
        return true;
    const double s = NormAngle(start), t = NormAngle(a);
    const double off = direction < 0 ? NormAngle(s - t) : NormAngle(t - s);
    return off <= sweep + tol || off >= TwoPi - tol;
}

inline bool Finite(const CKVRPoint& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

inline double Largest(const CKVRPoint& p)
{
    return std::fmax(std::fabs(p[0]), std::fmax(std::fabs(p[1]), std::fabs(p[2])));
}

// The largest coordinate or radius of a curve: how much rounding its
// numbers carry.
double Extent(const CEntityGeometric& e);
// The curve's own size (a line's length, a radius), at most DBL_MAX: what
// its tolerance is relative to.
double Size(const CEntityGeometric& e);
// The tolerance of a pair: relative to the smaller curve, so that where two
// curves meet is decided at the scale of either, plus the rounding of the
// numbers at their place. The same for either order.
double PairTolerance(const CEntityGeometric& a, const CEntityGeometric& b);

// Near a touch a curve meets the other at two crossings with a foot point
// between them, all within the tolerance. The touch is one point, the foot,
// when the partial curves hold the foot and both crossings or the foot and
// neither (the curve ends within the touch); else only the crossings that
// lie on both count. Gives which: bit 0 the foot, bits 1 and 2 the crossings.
inline int NearTouch(bool foot, bool first, bool second)
{
    if (foot && first == second)
        return 1;
    return (first ? 2 : 0) | (second ? 4 : 0);
}

// A degenerate (flat) ellipse as the stretch of line it covers; false when
// the ellipse is not flat.
bool FlatEllipseAsLine(const CEntityEllipse& e, CEntityLine& line);

int Intersect(const CEntityGeometric& a, const CEntityGeometric& b, CKVRLinkList<CKVRPoint>& points);
} // namespace kvrgeom
