// Where two curves meet. Lines, arcs and their pairs in closed form; a line
// and an ellipse in closed form in the ellipse's own frame (an affine map
// keeps where a line meets it); an ellipse and an arc or another ellipse by
// sampling one ellipse against the other curve's signed distance, with
// roots bracketed and polished and touches found as minima of the distance.
#include "GeomInternal.h"

#include <algorithm>
#include <cmath>

namespace kvrgeom
{
namespace
{
// The few points of one pair, merged when within the tolerance.
struct Found
{
    CKVRPoint p[16];
    int n = 0;
    double tol = 0.0;

    void Add(const CKVRPoint& q)
    {
        // Curves whose numbers overflow on the way (radii of 1e-314 against
        // coordinates of 1e258) give no point rather than a NaN one.
        if (!std::isfinite(q[0]) || !std::isfinite(q[1]))
            return;
        for (int i = 0; i < n; ++i)
            if (std::hypot(p[i][0] - q[0], p[i][1] - q[1]) <= tol)
                return;
        if (n < 16)
            p[n++] = q;
    }
};

double Cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

CKVRPoint LinePoint(const CEntityLine& l, double t)
{
    const CKVRPoint &s = l.m_ptStart, &e = l.m_ptEnd;
    // std::lerp stays finite between finite ends however far apart.
    return CKVRPoint(std::lerp(s[0], e[0], t), std::lerp(s[1], e[1], t), std::lerp(s[2], e[2], t));
}

bool OnLine(const CKVRPoint& p, const CEntityLine& l, double tol)
{
    const double dx = l.m_ptEnd[0] - l.m_ptStart[0], dy = l.m_ptEnd[1] - l.m_ptStart[1];
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((p[0] - l.m_ptStart[0]) * dx + (p[1] - l.m_ptStart[1]) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const CKVRPoint q = LinePoint(l, t);
    return std::hypot(p[0] - q[0], p[1] - q[1]) <= tol;
}

// The curve other than a line that a line or a sampled ellipse is met with.
struct Target
{
    const CEntityArc2D* arc = nullptr;
    const CEntityEllipse* ellipse = nullptr;

    // The ellipse's rotation and axes, taken once per pair.
    double m_c = 1.0, m_s = 0.0, m_ia = 1.0, m_ib = 1.0;
    void Prepare()
    {
        if (!ellipse)
            return;
        m_c = std::cos(ellipse->m_dRotation);
        m_s = std::sin(ellipse->m_dRotation);
        m_ia = 1.0 / ellipse->m_dRadius1;
        m_ib = 1.0 / ellipse->m_dRadius2;
    }
    // Signed distance (negative inside) from the whole circle or ellipse; for
    // the ellipse the first-order estimate F / |grad F|, exact in sign and
    // close to the distance near the curve. Prepare first.
    double Distance(double x, double y) const
    {
        if (arc)
            return std::hypot(x - arc->m_ptCentre[0], y - arc->m_ptCentre[1]) - arc->m_dRadius;
        const double dx = x - ellipse->m_ptCentre[0], dy = y - ellipse->m_ptCentre[1];
        const double u = (m_c * dx + m_s * dy) * m_ia, v = (-m_s * dx + m_c * dy) * m_ib;
        const double f = u * u + v * v - 1.0;
        const double g = 2.0 * std::hypot(u * m_ia, v * m_ib);
        return f / std::fmax(g, 1e-300);
    }
    double Distance(const CKVRPoint& p) const { return Distance(p[0], p[1]); }
    bool Contains(const CKVRPoint& p, double tol) const
    {
        if (arc)
            return arc->ContainsAngle(std::atan2(p[1] - arc->m_ptCentre[1], p[0] - arc->m_ptCentre[0]), tol);
        return ellipse->ContainsParameter(ellipse->ParameterOf(p), tol);
    }
    bool On(const CKVRPoint& p, double tol) const { return std::fabs(Distance(p)) <= tol && Contains(p, tol); }
    bool Partial() const { return arc ? !arc->IsFullCircle() : !ellipse->IsFull(); }
    CKVRPoint Start() const { return arc ? arc->GetStartPoint() : ellipse->GetStartPoint(); }
    CKVRPoint End() const { return arc ? arc->GetEndPoint() : ellipse->GetEndPoint(); }
};

// A circle that holds the whole curve: the cheap first test of every pair.
void Enclosing(const CEntityGeometric& e, double& x, double& y, double& r)
{
    switch (e.GetKind())
    {
    case GeomLine:
    {
        const auto& l = static_cast<const CEntityLine&>(e);
        x = 0.5 * (l.m_ptStart[0] + l.m_ptEnd[0]);
        y = 0.5 * (l.m_ptStart[1] + l.m_ptEnd[1]);
        r = 0.5 * std::hypot(l.m_ptEnd[0] - l.m_ptStart[0], l.m_ptEnd[1] - l.m_ptStart[1]);
        return;
    }
    case GeomArc:
    {
        const auto& a = static_cast<const CEntityArc2D&>(e);
        x = a.m_ptCentre[0];
        y = a.m_ptCentre[1];
        r = a.m_dRadius;
        return;
    }
    case GeomEllipse:
    {
        const auto& el = static_cast<const CEntityEllipse&>(e);
        x = el.m_ptCentre[0];
        y = el.m_ptCentre[1];
        r = std::fmax(el.m_dRadius1, el.m_dRadius2);
        return;
    }
    }
    x = y = r = 0.0;
}

// The numbers that define a curve, in a fixed order.
int Numbers(const CEntityGeometric& e, double* v)
{
    switch (e.GetKind())
    {
    case GeomLine:
    {
        const auto& l = static_cast<const CEntityLine&>(e);
        const double n[] = {l.m_ptStart[0], l.m_ptStart[1], l.m_ptStart[2], l.m_ptEnd[0], l.m_ptEnd[1], l.m_ptEnd[2]};
        std::copy(std::begin(n), std::end(n), v);
        return 6;
    }
    case GeomArc:
    {
        const auto& a = static_cast<const CEntityArc2D&>(e);
        const double n[] = {a.m_ptCentre[0],   a.m_ptCentre[1], a.m_ptCentre[2],      a.m_dRadius,
                            a.m_dStartAngle, a.m_dEndAngle,   double(a.m_nDirection)};
        std::copy(std::begin(n), std::end(n), v);
        return 7;
    }
    case GeomEllipse:
    {
        const auto& el = static_cast<const CEntityEllipse&>(e);
        const double n[] = {el.m_ptCentre[0], el.m_ptCentre[1], el.m_ptCentre[2], el.m_dRadius1,
                            el.m_dRadius2,    el.m_dRotation,   el.m_dStartAngle, el.m_dEndAngle,
                            double(el.m_nDirection)};
        std::copy(std::begin(n), std::end(n), v);
        return 9;
    }
    }
    return 0;
}

// A fixed order of two curves of one kind.
bool Before(const CEntityGeometric& a, const CEntityGeometric& b)
{
    double va[9], vb[9];
    const int na = Numbers(a, va), nb = Numbers(b, vb);
    return std::lexicographical_compare(va, va + na, vb, vb + nb);
}

void LineLine(const CEntityLine& l1, const CEntityLine& l2, Found& f)
{
    const double tol = f.tol;
    const double dx = l1.m_ptEnd[0] - l1.m_ptStart[0], dy = l1.m_ptEnd[1] - l1.m_ptStart[1];
    const double ex = l2.m_ptEnd[0] - l2.m_ptStart[0], ey = l2.m_ptEnd[1] - l2.m_ptStart[1];
    const double ld = std::hypot(dx, dy), le = std::hypot(ex, ey);
    if (ld <= tol)
    {
        if (OnLine(l1.m_ptStart, l2, tol))
            f.Add(l1.m_ptStart);
        return;
    }
    if (le <= tol)
    {
        if (OnLine(l2.m_ptStart, l1, tol))
            f.Add(l2.m_ptStart);
        return;
    }
    const double wx = l2.m_ptStart[0] - l1.m_ptStart[0], wy = l2.m_ptStart[1] - l1.m_ptStart[1];
    const double cross = Cross(dx, dy, ex, ey);
    // Parallel when neither segment's far end leaves the other's direction by
    // more than the tolerance.
    if (std::fabs(cross) <= tol * std::fmin(ld, le))
    {
        if (std::fabs(Cross(wx, wy, dx, dy)) / ld > tol)
            return;
        const double ta = (wx * dx + wy * dy) / (ld * ld);
        const double tb = ((l2.m_ptEnd[0] - l1.m_ptStart[0]) * dx + (l2.m_ptEnd[1] - l1.m_ptStart[1]) * dy) / (ld * ld);
        const double lo = std::fmax(0.0, std::fmin(ta, tb)), hi = std::fmin(1.0, std::fmax(ta, tb));
        if (lo > hi + tol / ld)
            return;
        if ((hi - lo) * ld <= tol)
            f.Add(LinePoint(l1, std::clamp(0.5 * (lo + hi), 0.0, 1.0)));
        else
        {
            f.Add(LinePoint(l1, lo));
            f.Add(LinePoint(l1, hi));
        }
        return;
    }
    const double t = Cross(wx, wy, ex, ey) / cross, u = Cross(wx, wy, dx, dy) / cross;
    if (t < -tol / ld || t > 1.0 + tol / ld || u < -tol / le || u > 1.0 + tol / le)
        return;
    f.Add(LinePoint(l1, std::clamp(t, 0.0, 1.0)));
}

// A line against the unit circle of a frame q(p) in which the target is
// the unit circle; scaleTol is the tolerance in that frame.
template <typename ToFrame>
void LineUnitCircle(const CEntityLine& l, ToFrame toFrame, double scaleTol, const Target& target, Found& f)
{
    const double tol = f.tol;
    const double ld = std::hypot(l.m_ptEnd[0] - l.m_ptStart[0], l.m_ptEnd[1] - l.m_ptStart[1]);
    if (ld <= tol)
    {
        if (target.On(l.m_ptStart, tol))
            f.Add(l.m_ptStart);
        return;
    }
    double sx, sy, qx, qy;
    toFrame(l.m_ptStart, sx, sy);
    toFrame(l.m_ptEnd, qx, qy);
    const double dx = qx - sx, dy = qy - sy;
    const double lq2 = dx * dx + dy * dy;
    const double t0 = -(sx * dx + sy * dy) / lq2;
    const double h = std::hypot(sx + t0 * dx, sy + t0 * dy);
    if (h > 1.0 + scaleTol)
        return;
    double ts[2];
    int n = 0;
    if (std::fabs(h - 1.0) <= scaleTol)
        ts[n++] = t0;
    else
    {
        const double w = std::sqrt(std::fmax(0.0, 1.0 - h * h) / lq2);
        ts[n++] = t0 - w;
        ts[n++] = t0 + w;
    }
    const double tt = tol / ld;
    CKVRPoint p[3];
    auto on = [&](double t, CKVRPoint& q) {
        if (t < -tt || t > 1.0 + tt)
            return false;
        q = LinePoint(l, std::clamp(t, 0.0, 1.0));
        return target.Contains(q, tol);
    };
    if (n == 1)
    {
        // Within the tolerance of a touch: the crossings are still where they
        // are, and a partial curve may hold one of them but not the foot.
        const double w = h < 1.0 ? std::sqrt((1.0 - h) * (1.0 + h) / lq2) : 0.0;
        const bool foot = on(t0, p[0]), first = on(t0 - w, p[1]), second = on(t0 + w, p[2]);
        const int which = NearTouch(foot, first, second);
        for (int i = 0; i < 3; ++i)
            if (which & (1 << i))
                f.Add(p[i]);
        return;
    }
    for (int i = 0; i < n; ++i)
        if (on(ts[i], p[i]))
            f.Add(p[i]);
}

void LineArc(const CEntityLine& l, const CEntityArc2D& a, Found& f)
{
    const double cx = a.m_ptCentre[0], cy = a.m_ptCentre[1], r = a.m_dRadius;
    Target target;
    target.arc = &a;
    LineUnitCircle(
        l,
        [&](const CKVRPoint& p, double& x, double& y) {
            x = (p[0] - cx) / r;
            y = (p[1] - cy) / r;
        },
        f.tol / r, target, f);
}

void LineEllipse(const CEntityLine& l, const CEntityEllipse& e, Found& f)
{
    const double c = std::cos(e.m_dRotation), s = std::sin(e.m_dRotation);
    const double cx = e.m_ptCentre[0], cy = e.m_ptCentre[1], a = e.m_dRadius1, b = e.m_dRadius2;
    Target target;
    target.ellipse = &e;
    target.Prepare();
    LineUnitCircle(
        l,
        [&](const CKVRPoint& p, double& x, double& y) {
            const double dx = p[0] - cx, dy = p[1] - cy;
            x = (c * dx + s * dy) / a;
            y = (-s * dx + c * dy) / b;
        },
        f.tol / std::fmax(a, b), target, f);
}

// Curves of one circle or ellipse overlap along stretches whose ends are
// ends of one of the two.
void OverlapEnds(const Target& one, const Target& other, Found& f)
{
    if (one.Partial())
        for (const CKVRPoint& p : {one.Start(), one.End()})
            if (other.Contains(p, f.tol))
                f.Add(p);
    if (other.Partial())
        for (const CKVRPoint& p : {other.Start(), other.End()})
            if (one.Contains(p, f.tol))
                f.Add(p);
}

void ArcArc(const CEntityArc2D& a1, const CEntityArc2D& a2, Found& f)
{
    const double tol = f.tol;
    const double dx = a2.m_ptCentre[0] - a1.m_ptCentre[0], dy = a2.m_ptCentre[1] - a1.m_ptCentre[1];
    const double d = std::hypot(dx, dy), r1 = a1.m_dRadius, r2 = a2.m_dRadius;
    Target t1, t2;
    t1.arc = &a1;
    t2.arc = &a2;
    if (d <= tol)
    {
        if (std::fabs(r1 - r2) <= tol)
            OverlapEnds(t1, t2, f);
        return;
    }
    if (d > r1 + r2 + tol || d < std::fabs(r1 - r2) - tol)
        return;
    const double along = (d * d + r1 * r1 - r2 * r2) / (2.0 * d);
    const double ux = dx / d, uy = dy / d;
    const double mx = a1.m_ptCentre[0] + along * ux, my = a1.m_ptCentre[1] + along * uy;
    const double h = std::fabs(along) < r1 ? std::sqrt((r1 - std::fabs(along)) * (r1 + std::fabs(along))) : 0.0;
    const CKVRPoint cand[3] = {CKVRPoint(mx, my, a1.m_ptCentre[2]),
                               CKVRPoint(mx - h * uy, my + h * ux, a1.m_ptCentre[2]),
                               CKVRPoint(mx + h * uy, my - h * ux, a1.m_ptCentre[2])};
    auto on = [&](int i) { return t1.Contains(cand[i], tol) && t2.Contains(cand[i], tol); };
    // Within the tolerance of a touch the foot stands for both crossings only
    // where the arcs hold all of that stretch.
    const bool touch = std::fabs(d - (r1 + r2)) <= tol || std::fabs(d - std::fabs(r1 - r2)) <= tol;
    const int which = touch ? NearTouch(on(0), on(1), on(2)) : (on(1) ? 2 : 0) | (on(2) ? 4 : 0);
    for (int i = 0; i < 3; ++i)
        if (which & (1 << i))
            f.Add(cand[i]);
}

// An ellipse sampled against a circle or another ellipse.
void EllipseCurve(const CEntityEllipse& e, const Target& other, Found& f)
{
    const double tol = f.tol;
    // A huge start angle would swallow the steps: the same point, reduced.
    const double sweep = e.GetSweep(), start = NormAngle(e.m_dStartAngle), dir = e.IsClockwise() ? -1.0 : 1.0;
    const bool full = sweep >= TwoPi;
    const int n = std::max(16, int(std::ceil(128.0 * sweep / TwoPi)));
    const double step = dir * sweep / n;
    auto T = [&](int i) { return start + step * i; };
    const double rc = std::cos(e.m_dRotation), rs = std::sin(e.m_dRotation);
    const double cx = e.m_ptCentre[0], cy = e.m_ptCentre[1], r1 = e.m_dRadius1, r2 = e.m_dRadius2;
    auto G = [&](double t) {
        const double ex = r1 * std::cos(t), ey = r2 * std::sin(t);
        return other.Distance(cx + rc * ex - rs * ey, cy + rs * ex + rc * ey);
    };
    // The samples turn by a fixed step: cosine and sine by recurrence,
    // started afresh every 32 steps so that rounding cannot build up.
    double g[130];
    bool allOn = true;
    const double cd = std::cos(step), sd = std::sin(step);
    double ct = 0.0, st = 0.0;
    for (int i = 0; i <= n; ++i)
    {
        if (i % 32 == 0)
        {
            ct = std::cos(T(i));
            st = std::sin(T(i));
        }
        const double ex = r1 * ct, ey = r2 * st;
        g[i] = other.Distance(cx + rc * ex - rs * ey, cy + rs * ex + rc * ey);
        allOn = allOn && std::fabs(g[i]) <= tol;
        const double c2 = ct * cd - st * sd;
        st = st * cd + ct * sd;
        ct = c2;
    }
    Target self;
    self.ellipse = &e;
    self.Prepare();
    if (allOn)
    {
        OverlapEnds(self, other, f);
        return;
    }
    auto take = [&](double t) {
        const CKVRPoint p = e.PointAt(t);
        if (other.Contains(p, tol))
            f.Add(p);
    };
    // Illinois false position on a bracket [a, b] with a sign change.
    auto root = [&](double a, double ga, double b, double gb) {
        for (int it = 0; it < 100; ++it)
        {
            const double c = (a * gb - b * ga) / (gb - ga);
            const double gc = G(c);
            if (gc * gb < 0.0)
            {
                a = b;
                ga = gb;
            }
            else
                ga *= 0.5;
            b = c;
            gb = gc;
            if (std::fabs(gb) <= tol * 1e-6 || std::fabs(b - a) <= 1e-15 * (1.0 + std::fabs(b)))
                break;
        }
        take(b);
    };
    // Golden-section minimum of s * G on [a, b].
    auto minimum = [&](double a, double b, double s, double& gm) {
        const double k = 0.5 * (std::sqrt(5.0) - 1.0);
        double x1 = b - k * (b - a), x2 = a + k * (b - a);
        double f1 = s * G(x1), f2 = s * G(x2);
        for (int it = 0; it < 60 && std::fabs(b - a) > 1e-13; ++it)
        {
            if (f1 < f2)
            {
                b = x2;
                x2 = x1;
                f2 = f1;
                x1 = b - k * (b - a);
                f1 = s * G(x1);
            }
            else
            {
                a = x1;
                x1 = x2;
                f1 = f2;
                x2 = a + k * (b - a);
                f2 = s * G(x2);
            }
        }
        gm = std::fmin(f1, f2);
        return f1 < f2 ? x1 : x2;
    };
    if (!full)
    {
        if (std::fabs(g[0]) <= tol)
            take(T(0));
        if (std::fabs(g[n]) <= tol)
            take(T(n));
    }
    for (int i = 0; i < n; ++i)
    {
        if (g[i] == 0.0)
            take(T(i));
        else if (g[i] * g[i + 1] < 0.0)
            root(T(i), g[i], T(i + 1), g[i + 1]);
    }
    // Touches and near-double roots hide between samples of one sign. The
    // point moves at most reach per radian, and the distance with it (twice
    // that for the estimate of an ellipse's distance, to be safe), so a
    // sample farther off than that from the other curve hides neither.
    const double reach = 2.0 * std::fmax(e.m_dRadius1, e.m_dRadius2) * std::fabs(step) + tol;
    for (int i = full ? 0 : 1; i < n; ++i)
    {
        const double gp = i == 0 ? g[n - 1] : g[i - 1], gi = g[i], gn = g[i + 1];
        const double s = gi > 0.0 ? 1.0 : -1.0;
        if (gi == 0.0 || s * gp <= 0.0 || s * gn <= 0.0 || s * gi > s * gp || s * gi > s * gn ||
            std::fabs(gi) > reach)
            continue;
        double gm;
        const double a = i == 0 ? T(-1) : T(i - 1), b = T(i + 1);
        const double tm = minimum(a, b, s, gm);
        if (gm <= tol && gm >= -tol)
            take(tm);
        else if (gm < -tol)
        {
            root(a, gp, tm, s * gm);
            root(tm, s * gm, b, gn);
        }
    }
}
} // namespace

int Intersect(const CEntityGeometric& a, const CEntityGeometric& b, CKVRLinkList<CKVRPoint>& points)
{
    if (!a.IsValid() || !b.IsValid())
        return 0;
    Found f;
    f.tol = PairTolerance(a, b);
    // A flat ellipse is the stretch of line it covers.
    CEntityLine flatA, flatB;
    const CEntityGeometric* pa = &a;
    const CEntityGeometric* pb = &b;
    if (a.GetKind() == GeomEllipse && FlatEllipseAsLine(static_cast<const CEntityEllipse&>(a), flatA))
        pa = &flatA;
    if (b.GetKind() == GeomEllipse && FlatEllipseAsLine(static_cast<const CEntityEllipse&>(b), flatB))
        pb = &flatB;
    // Two curves of one kind are taken in one order whichever way they were
    // passed: every rounding then falls the same way.
    if (pa->GetKind() == pb->GetKind() && Before(*pb, *pa))
        std::swap(pa, pb);
    {
        double xa, ya, ra, xb, yb, rb;
        Enclosing(*pa, xa, ya, ra);
        Enclosing(*pb, xb, yb, rb);
        if (std::hypot(xa - xb, ya - yb) > ra + rb + 2.0 * f.tol)
            return 0;
    }
    const GeomKind ka = pa->GetKind(), kb = pb->GetKind();
    const auto& A = *pa;
    const auto& B = *pb;
    auto line = [](const CEntityGeometric& e) -> const CEntityLine& { return static_cast<const CEntityLine&>(e); };
    auto arc = [](const CEntityGeometric& e) -> const CEntityArc2D& { return static_cast<const CEntityArc2D&>(e); };
    auto ell = [](const CEntityGeometric& e) -> const CEntityEllipse& {
        return static_cast<const CEntityEllipse&>(e);
    };
    if (ka == GeomLine && kb == GeomLine)
        LineLine(line(A), line(B), f);
    else if (ka == GeomLine && kb == GeomArc)
        LineArc(line(A), arc(B), f);
    else if (ka == GeomArc && kb == GeomLine)
        LineArc(line(B), arc(A), f);
    else if (ka == GeomArc && kb == GeomArc)
        ArcArc(arc(A), arc(B), f);
    else if (ka == GeomLine && kb == GeomEllipse)
        LineEllipse(line(A), ell(B), f);
    else if (ka == GeomEllipse && kb == GeomLine)
        LineEllipse(line(B), ell(A), f);
    else
    {
        // At least one ellipse: sample it against the other curve.
        Target other;
        const CEntityEllipse* sampled;
        if (ka == GeomEllipse)
        {
            sampled = &ell(A);
            if (kb == GeomArc)
                other.arc = &arc(B);
            else
                other.ellipse = &ell(B);
        }
        else
        {
            sampled = &ell(B);
            other.arc = &arc(A);
        }
        // Boxes apart: nothing to sample.
        const CKVRBounds ba = sampled->GetBounds();
        const CKVRBounds bb = other.arc ? other.arc->GetBounds() : other.ellipse->GetBounds();
        for (int k = 0; k < 2; ++k)
            if (ba.Min()[k] > bb.Max()[k] + 2.0 * f.tol || bb.Min()[k] > ba.Max()[k] + 2.0 * f.tol)
                return 0;
        other.Prepare();
        EllipseCurve(*sampled, other, f);
    }
    for (int i = 0; i < f.n; ++i)
        points.AddTail(f.p[i]);
    return f.n;
}
} // namespace kvrgeom
