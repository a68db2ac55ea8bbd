/*
 * Widens one shared box with every drawing call: a straight segment adds its two end points,
 * starting at the inherited current point, and an arc or ellipse adds the bounds of the whole
 * curve.
 */
#pragma once
// Collects the bounding box of everything drawn into it, travel moves
// included.
#include "IOutput.h"
#include "KVRFinderExport.h"

#include "CKVRBounds.h"

class KVRFINDER_API CExtendsFinderOutput : public IOutput
{
public:
    CExtendsFinderOutput();
    CExtendsFinderOutput(const CExtendsFinderOutput& other);
    CExtendsFinderOutput& operator=(const CExtendsFinderOutput& other);
    ~CExtendsFinderOutput() override;

    // The current point must be at the segment's start before the call; flags are not looked at.
    std::int32_t Line(const CKVRPoint& end, std::uint32_t flags) override;
    std::int32_t Arc(const CKVRPoint& centre, double radius, double startAngle, double endAngle,
                     std::int32_t direction, const CKVRPoint* start, const CKVRPoint* end) override;
    std::int32_t Ellipse(const CKVRPoint& centre, double radius1, double radius2, double rotation, double startAngle,
                         double endAngle, std::int32_t direction, const CKVRPoint* start,
                         const CKVRPoint* end) override;

    CKVRBounds m_Bounds; // empty until something is drawn
};
