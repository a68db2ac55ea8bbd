/*
 * Draws a histogram into a 32-bit bitmap, one column per bin, and reads bar heights back from
 * those pixels, so the bitmap is the only record of the bars.
 */
#include "CHistogramViewButton.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void CHistogramViewButton::SetHistogram(const std::uint32_t* counts, int bins)
{
    if (!counts || bins <= 0)
    {
        m_pBits.reset();
        m_bmi.biWidth = m_bmi.biHeight = 0;
        return;
    }
    double total = 0;
    std::uint32_t peak = 0;
    for (int j = 0; j < bins; ++j)
    {
        total += counts[j];
        peak = std::max(peak, counts[j]);
    }
    // With 1000 counts and a peak of 500, full height stands for 200, so a bin of 100 gets 100
    // rows. Four counts give 0.8, cut to 0, and the bitmap stays blank.
    const auto c = std::int64_t(std::min(total * 0.2, double(peak)));
    m_bmi.biWidth = bins;
    m_bmi.biHeight = BarRows;
    const std::size_t bytes = std::size_t(bins) * BarRows * 4;
    m_pBits.reset(new std::uint8_t[bytes]);
    std::memset(m_pBits.get(), 0, bytes);
    if (c <= 0)
        return;
    const double scale = double(BarRows) / double(c);
    // Row 0 of the bottom-up bitmap is the bottom, where the bars stand.
    for (int j = 0; j < bins; ++j)
    {
        // Bins above the full-height count are cut off at BarRows.
        const int bar = int(std::min<double>(BarRows, std::floor(counts[j] * scale + 0.5)));
        for (int r = 0; r < bar; ++r)
        {
            std::uint8_t* px = m_pBits.get() + (std::size_t(r) * std::size_t(bins) + std::size_t(j)) * 4;
            px[1] = 255;
            px[3] = 255;
        }
    }
}

int CHistogramViewButton::BarHeight(int j) const
{
    if (!HasHistogram() || j < 0 || j >= m_bmi.biWidth)
        return 0;
    int r = 0;
    // Bars are solid from row 0, so the first row that is not green ends the count.
    while (r < BarRows &&
           m_pBits[(std::size_t(r) * std::size_t(m_bmi.biWidth) + std::size_t(j)) * 4 + 1] == 255)
        ++r;
    return r;
}
