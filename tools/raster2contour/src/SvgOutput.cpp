/*
 * Gathers drawing calls as SVG path data in two strings, rapid moves in m_strTravel and everything
 * else in m_strCuts, and wraps them into a document on request. The pen position tells whether a
 * new piece continues the cuts path or needs a move first. Coordinates are stored with y up as
 * they arrive; Document flips them all at once with a group transform.
 */
#include "SvgOutput.h"

#include "CEntityArc2D.h"
#include "CEntityEllipse.h"
#include "KVRText.h"

#include <cmath>
#include <numbers>

namespace
{
std::string Num(double v)
{
    return FormatDouble(v, 6, true);
}
} // namespace

void CSvgOutput::MoveIfNeeded(std::string& path, const CKVRPoint& from)
{
    // The pen describes the end of the cuts path only. A cut starting within 1e-12 of it continues
    // the path, so the corner is drawn as a join; a travel line gets its own move each time.
    if (!m_bHavePen || std::hypot(from[0] - m_ptPen[0], from[1] - m_ptPen[1]) > 1e-12 || &path == &m_strTravel)
        path += "M" + Num(from[0]) + " " + Num(from[1]) + " ";
    m_bHavePen = true;
    m_ptPen = from;
}

std::int32_t CSvgOutput::Line(const CKVRPoint& end, std::uint32_t flags)
{
    std::string& path = (flags & OutputSegmentRapid) ? m_strTravel : m_strCuts;
    MoveIfNeeded(path, m_ptCurrent);
    path += "L" + Num(end[0]) + " " + Num(end[1]) + " ";
    m_ptPen = end;
    // A travel line ends away from the cuts path, so the next cut has to begin with a move even if
    // it starts at this very point.
    if (&path == &m_strTravel)
        m_bHavePen = false;
    return 0;
}

void CSvgOutput::ArcPath(double cx, double cy, double r1, double r2, double rotation, double start, double sweep,
                         double dir)
{
    CEntityEllipse e(CKVRPoint(cx, cy), r1, r2, rotation, start, start + dir * sweep, dir < 0 ? -1 : 1);
    MoveIfNeeded(m_strCuts, e.PointAt(start));
    // SVG cannot draw a whole turn in one command: halves then.
    const int pieces = sweep > std::numbers::pi ? 2 : 1;
    for (int k = 1; k <= pieces; ++k)
    {
        const CKVRPoint p = e.PointAt(start + dir * sweep * k / pieces);
        // The large-arc flag is fixed at 0, which holds because no piece of a sweep up to a whole
        // turn exceeds half a turn: 270 degrees go out as two arcs of 135. The sweep flag is 1 for
        // counterclockwise because the y flip comes later, in the group.
        m_strCuts += "A" + Num(r1) + " " + Num(r2) + " " + Num(rotation * 180.0 / std::numbers::pi) + " 0 " +
                     (dir > 0 ? "1 " : "0 ") + Num(p[0]) + " " + Num(p[1]) + " ";
        m_ptPen = p;
    }
}

std::int32_t CSvgOutput::Arc(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                             std::int32_t direction, const CKVRPoint*, const CKVRPoint*)
{
    // The entity is built only to check the arc and work out its sweep. An invalid one draws
    // nothing and still returns 0.
    CEntityArc2D a(centre, radius, startAngle, endAngle, direction);
    if (a.IsValid())
        ArcPath(centre[0], centre[1], radius, radius, 0.0, startAngle, a.GetSweep(), a.IsClockwise() ? -1 : 1);
    return 0;
}

std::int32_t CSvgOutput::Ellipse(const CKVRPoint& centre, double radius1, double radius2, double rotation,
                                 double startAngle, double endAngle, std::int32_t direction, const CKVRPoint*,
                                 const CKVRPoint*)
{
    CEntityEllipse e(centre, radius1, radius2, rotation, startAngle, endAngle, direction);
    if (e.IsValid())
        ArcPath(centre[0], centre[1], radius1, radius2, rotation, startAngle, e.GetSweep(), e.IsClockwise() ? -1 : 1);
    return 0;
}

std::string CSvgOutput::Document(double minX, double minY, double maxX, double maxY) const
{
    // The floor keeps a flat or single-point drawing from giving a view of zero size and a
    // division by zero in scale.
    const double w = std::fmax(maxX - minX, 1e-9), h = std::fmax(maxY - minY, 1e-9);
    const double margin = 0.05 * std::fmax(w, h);
    // The group negates y, so the top of the view is the negated maximum. A box from 0,0 to 10,5
    // has a margin of 0.5 and the view -0.5 -5.5 11 6, which is drawn 800 pixels wide and about
    // 436 high.
    const double vx = minX - margin, vy = -(maxY + margin), vw = w + 2 * margin, vh = h + 2 * margin;
    // 800 pixels along the longer side.
    const double scale = 800.0 / std::fmax(vw, vh);
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(vw * scale) + "\" height=\"" + Num(vh * scale) +
         "\" style=\"background:white\" viewBox=\"" + Num(vx) + " " + Num(vy) + " " + Num(vw) + " " + Num(vh) + "\">\n";
    s += "<g transform=\"scale(1,-1)\" fill=\"none\" stroke-linejoin=\"round\">\n";

    // Stroke widths in the drawing's units, so that every viewer shows the
    // lines a pixel or two wide.
    const double px = 1.0 / scale;
    if (!m_strTravel.empty())
        s += "<path d=\"" + m_strTravel + "\" stroke=\"#3070d0\" stroke-dasharray=\"" + Num(4 * px) + " " +
             Num(3 * px) + "\" stroke-width=\"" + Num(px) + "\"/>\n";
    s += "<path d=\"" + m_strCuts + "\" stroke=\"#c02020\" stroke-width=\"" + Num(1.5 * px) + "\"/>\n";
    s += "</g>\n</svg>\n";
    return s;
}
