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

// Into [0, 2 pi).
inline double NormAngle(double a)
{
    a = std::fmod(a, TwoPi);
    if (a < 0.0)
        a += TwoPi;
    if (a >= TwoPi)
        a = 0.0;
    return a;
}

// The sweep of an arc or ellipse from its two angles and direction, in
// [0, 2 pi]; 2 pi is the whole curve.
inline double SweepOf(double start, double end, std::int32_t direction)
{
    const double d = end - start;
    if (std::fabs(d) >= TwoPi)
        return TwoPi;
    return direction < 0 ? NormAngle(-d) : NormAngle(d);
}

// True when angle a lies on the sweep from start in direction, within tol (radians).
inline bool SweepContains(double start, double sweep, std::int32_t direction, double a, double tol)
{
    if (sweep >= TwoPi)
        return true;
    const double off = direction < 0 ? NormAngle(start - a) : NormAngle(a - start);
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

// The largest coordinate or radius of a curve, for its tolerance.
double Extent(const CEntityGeometric& e);

// A degenerate (flat) ellipse as the stretch of line it covers; false when
// the ellipse is not flat.
bool FlatEllipseAsLine(const CEntityEllipse& e, CEntityLine& line);

int Intersect(const CEntityGeometric& a, const CEntityGeometric& b, CKVRLinkList<CKVRPoint>& points);
} // namespace kvrgeom
