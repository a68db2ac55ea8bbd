#pragma once
// A 256-bin grey histogram as green bars with up to three markers. The plain
// part; CHistogramWidget draws it.
#include "KVRWinTypes.h"

#include <cstdint>
#include <memory>

class CHistogramViewButton
{
public:
    static constexpr int BarRows = 200;
    // The bars are scaled so that the largest bin, and every bin holding at
    // least a fifth of all counts, reach full height. Fewer than five counts
    // in all draw no bars.
    void SetHistogram(const std::uint32_t* counts, int bins);
    bool HasHistogram() const { return m_bmi.biWidth > 0 && m_pBits; }
    // Height of bar j in bitmap rows (0 without a histogram).
    int BarHeight(int j) const;

    int m_nMinMarker = 0, m_nMaxMarker = 0, m_nThresholdMarker = 0; // bins; 0 = not drawn
    BITMAPINFOHEADER m_bmi{40, 0, 0, 1, 32, BI_RGB, 0, 72, 72, 0, 0};
    std::unique_ptr<std::uint8_t[]> m_pBits;
};
