// The three measuring outputs. They draw nothing; every operation gives 0
// and the results only grow until the caller empties them.
#include "CExtendsFinderOutput.h"
#include "CIntersectionFinderOutput.h"
#include "CXofYFinderOutput.h"

#include "CEntityArc2D.h"
#include "CEntityEllipse.h"
#include "CEntityLine.h"

namespace
{
// Either condition alone drops the segment. A new output starts with suppression on, so a plain
// line with flags 0 is skipped until SetSuppressLines(0) has been called; a rapid line is skipped
// even after that.
bool SkipLine(const IOutput& out, std::uint32_t flags)
{
    return (flags & OutputSegmentRapid) != 0 || out.m_bSuppressLines != 0;
}
} // namespace

CExtendsFinderOutput::CExtendsFinderOutput() = default;
CExtendsFinderOutput::CExtendsFinderOutput(const CExtendsFinderOutput& other) = default;
CExtendsFinderOutput& CExtendsFinderOutput::operator=(const CExtendsFinderOutput& other) = default;
CExtendsFinderOutput::~CExtendsFinderOutput() = default;

std::int32_t CExtendsFinderOutput::Line(const CKVRPoint& end, std::uint32_t)
{
    // Both ends go in, since nothing else here adds the start. On a new output a line to (3, 4, 0)
    // starts at the constructed current point (0, 0, -0.5), which becomes the minimum of the box.
    // The current point is read but not moved on.
    m_Bounds.ModifyBounds(m_ptCurrent);
    m_Bounds.ModifyBounds(end);
    return 0;
}

std::int32_t CExtendsFinderOutput::Arc(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                                       std::int32_t direction, const CKVRPoint*, const CKVRPoint*)
{
    CEntityArc2D arc;
    arc.Initialize(centre, radius, startAngle, endAngle, direction);
    // The end points alone would give too small a box. A counter-clockwise arc of radius 1 about
    // (0, 10) from pi/4 to 3*pi/4 has both ends at y = 10.707 but reaches y = 11 at its top.
    m_Bounds.ModifyBounds(arc.GetBounds());
    return 0;
}

std::int32_t CExtendsFinderOutput::Ellipse(const CKVRPoint& centre, double radius1, double radius2, double rotation,
                                           double startAngle, double endAngle, std::int32_t direction,
                                           const CKVRPoint*, const CKVRPoint*)
{
    CEntityEllipse ellipse;
    ellipse.Initialize(centre, radius1, radius2, rotation, startAngle, endAngle, direction);
    m_Bounds.ModifyBounds(ellipse.GetBounds());
    return 0;
}

CIntersectionFinderOutput::CIntersectionFinderOutput() = default;
CIntersectionFinderOutput::CIntersectionFinderOutput(const CIntersectionFinderOutput& other) = default;
CIntersectionFinderOutput& CIntersectionFinderOutput::operator=(const CIntersectionFinderOutput& other) = default;
CIntersectionFinderOutput::~CIntersectionFinderOutput()
{
    // Empties the list only; the target belongs to the caller and is left alone.
    m_Points.RemoveAll();
}

std::int32_t CIntersectionFinderOutput::Line(const CKVRPoint& end, std::uint32_t flags)
{
    // The null test has to come before the target is dereferenced below.
    if (SkipLine(*this, flags) || !m_pTarget)
        return 0;
    CEntityLine line(m_ptCurrent, end);
    line.IsInterSecting(*m_pTarget, m_Points);
    return 0;
}

std::int32_t CIntersectionFinderOutput::Arc(const CKVRPoint& centre, double radius, double startAngle,
                                            double endAngle, std::int32_t direction, const CKVRPoint*,
                                            const CKVRPoint*)
{
    if (!m_pTarget)
        return 0;
    CEntityArc2D arc;
    arc.Initialize(centre, radius, startAngle, endAngle, direction);
    arc.IsInterSecting(*m_pTarget, m_Points);
    return 0;
}

std::int32_t CIntersectionFinderOutput::Ellipse(const CKVRPoint& centre, double radius1, double radius2,
                                                double rotation, double startAngle, double endAngle,
                                                std::int32_t direction, const CKVRPoint*, const CKVRPoint*)
{
    if (!m_pTarget)
        return 0;
    CEntityEllipse ellipse;
    ellipse.Initialize(centre, radius1, radius2, rotation, startAngle, endAngle, direction);
    // The qualified name calls the base class version directly, without virtual dispatch and
    // whatever CEntityEllipse declares under that name. An ellipse with semi-axes 3 and 1 and a
    // circle of radius 2, both about the origin, add four points.
    ellipse.CEntityGeometric::IsInterSecting(*m_pTarget, m_Points);
    return 0;
}

CXofYFinderOutput::CXofYFinderOutput() = default;
CXofYFinderOutput::CXofYFinderOutput(const CXofYFinderOutput& other) = default;
CXofYFinderOutput& CXofYFinderOutput::operator=(const CXofYFinderOutput& other) = default;
CXofYFinderOutput::~CXofYFinderOutput()
{
    m_Xs.RemoveAll();
}

std::int32_t CXofYFinderOutput::Line(const CKVRPoint& end, std::uint32_t flags)
{
    if (SkipLine(*this, flags))
        return 0;
    CEntityLine line(m_ptCurrent, end);
    line.FindXofY(m_dY, m_Xs);
    return 0;
}

std::int32_t CXofYFinderOutput::Arc(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                                    std::int32_t direction, const CKVRPoint*, const CKVRPoint*)
{
    CEntityArc2D arc;
    arc.Initialize(centre, radius, startAngle, endAngle, direction);
    // A full circle of radius 1 about the origin with m_dY = 0.5 adds two values, plus and minus
    // sqrt(1 - 0.25), about 0.866.
    arc.FindXofY(m_dY, m_Xs);
    return 0;
}

std::int32_t CXofYFinderOutput::Ellipse(const CKVRPoint& centre, double radius1, double radius2, double rotation,
                                        double startAngle, double endAngle, std::int32_t direction,
                                        const CKVRPoint*, const CKVRPoint*)
{
    CEntityEllipse ellipse;
    ellipse.Initialize(centre, radius1, radius2, rotation, startAngle, endAngle, direction);
    // An unrotated full ellipse about (0, 5) with semi-axes 2 and 1 spans y from 4 to 6, so m_dY =
    // 0 adds nothing.
    ellipse.FindXofY(m_dY, m_Xs);
    return 0;
}
