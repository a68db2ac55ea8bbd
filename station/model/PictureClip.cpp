/*
 * Limits a picture's grey values to a range in place, and leaves the picture untouched when it is
 * empty or the range covers 0..255.
 */
#include "PictureClip.h"

#include <algorithm>
#include <cstdint>

void ClipPicture(CEntityPict& picture, int min, int max)
{
    if ((min <= 0 && max >= 255) || picture.IsEmpty())
        return;
    // Clamped before the cast to eight bits, so a limit of 300 becomes 255 and not 44.
    const auto lo = std::uint8_t(std::clamp(min, 0, 255)), hi = std::uint8_t(std::clamp(max, 0, 255));
    const std::size_t n = std::size_t(picture.m_nWidth) * std::size_t(picture.m_nHeight);
    std::uint8_t* p = picture.m_pPixels;
    for (std::size_t k = 0; k < n; ++k)
        p[k] = p[k] < lo ? lo : (p[k] > hi ? hi : p[k]);
}
