#pragma once
// Row conversions that more than one road into a picture shares, so that
// every road gives the same bytes.
#include <cstdint>

// Blue, green and red (step bytes a pixel, the first three used) to the
// mean of the three; ink: 255 minus it.
inline void ColourRowToGrey(const std::uint8_t* src, int step, std::int32_t width, bool ink, std::uint8_t* out)
{
    for (std::int32_t x = 0; x < width; ++x)
    {
        const std::uint32_t g = (std::uint32_t(src[step * x]) + src[step * x + 1] + src[step * x + 2]) / 3;
        out[x] = std::uint8_t(ink ? 255 - g : g);
    }
}
