#pragma once
// Collects the points where the outline drawn into it meets one target
// entity. Straight segments count only once SetSuppressLines(0) was called
// and not when they are travel moves (flag 0x4000); arcs and ellipses always.
#include "CEntityGeometric.h"
#include "IOutput.h"
#include "KVRFinderExport.h"

class KVRFINDER_API CIntersectionFinderOutput : public IOutput
{
public:
    CIntersectionFinderOutput();
    CIntersectionFinderOutput(const CIntersectionFinderOutput& other);
    CIntersectionFinderOutput& operator=(const CIntersectionFinderOutput& other);
    ~CIntersectionFinderOutput() override;

    std::int32_t Line(const CKVRPoint& end, std::uint32_t flags) override;
    std::int32_t Arc(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                     std::int32_t direction, const CKVRPoint* start, const CKVRPoint* end) override;
    std::int32_t Ellipse(const CKVRPoint& centre, double radius1, double radius2, double rotation, double startAngle,
                         double endAngle, std::int32_t direction, const CKVRPoint* start,
                         const CKVRPoint* end) override;

    // Set by the caller before drawing, not owned; copies share it. While
    // null nothing is collected.
    CEntityGeometric* m_pTarget = nullptr;
    CKVRLinkList<CKVRPoint> m_Points;
};
