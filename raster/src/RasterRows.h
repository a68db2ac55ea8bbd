#pragma once
// Row conversions that more than one road into a picture shares, so that
// every road gives the same bytes.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Blue, green and red (step bytes a pixel, the first three used) to the
// mean of the three; ink: 255 minus it.
inline void ColourRowToGrey(const std::uint8_t* src, int step, std::int32_t width, bool ink, std::uint8_t* out)
{
    std::int32_t x = 0;
#if defined(__SSE2__)
    if (step == 4)
    {
        // Sixteen pixels at a time; a sum of three bytes (at most 765)
        // divided by 3 is its product with 0xAAAB shifted right by 17.
        const __m128i low = _mm_set1_epi32(0xFF), third = _mm_set1_epi16(short(0xAAAB));
        const __m128i flip = _mm_set1_epi8(ink ? char(0xFF) : 0);
        auto sums = [&](const std::uint8_t* p)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            return _mm_add_epi32(_mm_add_epi32(_mm_and_si128(v, low), _mm_and_si128(_mm_srli_epi32(v, 8), low)),
                                 _mm_and_si128(_mm_srli_epi32(v, 16), low));
        };
        for (; x + 16 <= width; x += 16)
        {
            const std::uint8_t* p = src + 4 * x;
            const __m128i s0 = _mm_packs_epi32(sums(p), sums(p + 16));
            const __m128i s1 = _mm_packs_epi32(sums(p + 32), sums(p + 48));
            const __m128i g0 = _mm_srli_epi16(_mm_mulhi_epu16(s0, third), 1);
            const __m128i g1 = _mm_srli_epi16(_mm_mulhi_epu16(s1, third), 1);
            // 255 - g is g with every bit flipped.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_xor_si128(_mm_packus_epi16(g0, g1), flip));
        }
    }
#endif
    for (; x < width; ++x)
    {
        const std::uint32_t g = (std::uint32_t(src[step * x]) + src[step * x + 1] + src[step * x + 2]) / 3;
        out[x] = std::uint8_t(ink ? 255 - g : g);
    }
}
