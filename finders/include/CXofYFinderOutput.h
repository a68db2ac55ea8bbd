#pragma once
// Collects the x of every point where the outline drawn into it crosses the
// horizontal line Y = m_dY (see CEntityGeometric::FindXofY). Straight
// segments as for CIntersectionFinderOutput.
#include "IOutput.h"
#include "KVRFinderExport.h"

#include "CKVRLinkList.h"

class KVRFINDER_API CXofYFinderOutput : public IOutput
{
public:
    CXofYFinderOutput();
    CXofYFinderOutput(const CXofYFinderOutput& other);
    CXofYFinderOutput& operator=(const CXofYFinderOutput& other);
    ~CXofYFinderOutput() override;

    std::int32_t Line(const CKVRPoint& end, std::uint32_t flags) override;
    std::int32_t Arc(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                     std::int32_t direction, const CKVRPoint* start, const CKVRPoint* end) override;
    std::int32_t Ellipse(const CKVRPoint& centre, double radius1, double radius2, double rotation, double startAngle,
                         double endAngle, std::int32_t direction, const CKVRPoint* start,
                         const CKVRPoint* end) override;

    double m_dY = 0.0; // set by the caller before drawing
    CKVRLinkList<double> m_Xs;
};
