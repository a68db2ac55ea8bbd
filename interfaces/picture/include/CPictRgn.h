#pragma once
#include <cstdint>

#include "KVRContourExport.h"

// Bounds of one connected shape of a picture, inclusive on both ends, with
// the shape's pixel count as its size measure. Five 32-bit values in this
// order, as the fiducial record stores them.
//
// The empty record is all zero, so its width and height are 1 and its count 0.
class KVRCONTOUR_API CPictRgn
{
public:
    CPictRgn() = default;
    CPictRgn(std::int32_t firstI, std::int32_t lastI, std::int32_t firstJ, std::int32_t lastJ, std::int32_t count)
        : m_nFirstI(firstI), m_nLastI(lastI), m_nFirstJ(firstJ), m_nLastJ(lastJ), m_nCount(count)
    {
    }

    void Reset() { *this = CPictRgn(); }
    bool IsEmpty() const { return m_nCount == 0; }
    // Columns and rows covered, both ends counted.
    std::int32_t Width() const { return m_nLastJ - m_nFirstJ + 1; }
    std::int32_t Height() const { return m_nLastI - m_nFirstI + 1; }
    // Grows the bounds to cover another record and adds its count; an empty
    // record on either side is ignored.
    void Union(const CPictRgn& other);

    bool operator==(const CPictRgn&) const = default;

    std::int32_t m_nFirstI = 0; // first row
    std::int32_t m_nLastI = 0;  // last row
    std::int32_t m_nFirstJ = 0; // first column
    std::int32_t m_nLastJ = 0;  // last column
    std::int32_t m_nCount = 0;  // pixels in the shape
};
static_assert(sizeof(CPictRgn) == 20);
