#pragma once
// An output that writes what is drawn into it as SVG path data: straight
// segments, circular and elliptical arcs, in the drawing's own units with y
// up (the document flips it for the screen).
#include "IOutput.h"

#include <string>

class CSvgOutput : public IOutput
{
public:
    std::int32_t Line(const CKVRPoint& end, std::uint32_t flags) override;
    std::int32_t Arc(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                     std::int32_t direction, const CKVRPoint* start, const CKVRPoint* end) override;
    std::int32_t Ellipse(const CKVRPoint& centre, double radius1, double radius2, double rotation, double startAngle,
                         double endAngle, std::int32_t direction, const CKVRPoint* start,
                         const CKVRPoint* end) override;

    // The path of the cuts and the path of the travel moves (flag 0x4000).
    const std::string& GetCutPath() const { return m_strCuts; }
    const std::string& GetTravelPath() const { return m_strTravel; }
    // A whole SVG document of the two paths, framed by the box.
    std::string Document(double minX, double minY, double maxX, double maxY) const;

private:
    void MoveIfNeeded(std::string& path, const CKVRPoint& from);
    // An elliptical arc of up to a whole turn as SVG arc commands.
    void ArcPath(double cx, double cy, double r1, double r2, double rotation, double start, double sweep, double dir);

    std::string m_strCuts;
    std::string m_strTravel;
    bool m_bHavePen = false;
    CKVRPoint m_ptPen;
};
