#pragma once
// Rows of one bit per pixel, as CEntityPict::CopyThresholded lays its object
// bits out: bit j % 64 of word j / 64 is column j, bits past the width clear.
// Shared by the picture library's kernels and the search's candidate filter.
#include <cstdint>

namespace pictbits
{
inline std::int32_t Words(std::int32_t width)
{
    return (width + 63) / 64;
}

// Sets bits [first, last].
inline void SetBits(std::uint64_t* row, std::int32_t first, std::int32_t last)
{
    const std::int32_t w0 = first >> 6, w1 = last >> 6;
    const std::uint64_t head = ~std::uint64_t(0) << (first & 63);
    const std::uint64_t tail = ~std::uint64_t(0) >> (63 - (last & 63));
    if (w0 == w1)
    {
        row[w0] |= head & tail;
        return;
    }
    row[w0] |= head;
    for (std::int32_t w = w0 + 1; w < w1; ++w)
        row[w] = ~std::uint64_t(0);
    row[w1] |= tail;
}

// Clears bits [first, last].
inline void ClearBits(std::uint64_t* row, std::int32_t first, std::int32_t last)
{
    const std::int32_t w0 = first >> 6, w1 = last >> 6;
    const std::uint64_t head = ~std::uint64_t(0) << (first & 63);
    const std::uint64_t tail = ~std::uint64_t(0) >> (63 - (last & 63));
    if (w0 == w1)
    {
        row[w0] &= ~(head & tail);
        return;
    }
    row[w0] &= ~head;
    for (std::int32_t w = w0 + 1; w < w1; ++w)
        row[w] = 0;
    row[w1] &= ~tail;
}

// The first and last column of the run of set bits through column j (set).
inline std::int32_t RunFirst(const std::uint64_t* row, std::int32_t j)
{
    std::int32_t w = j >> 6;
    std::uint64_t x = ~row[w] & ((std::uint64_t(1) << (j & 63)) - 1);
    while (!x)
    {
        if (--w < 0)
            return 0;
        x = ~row[w];
    }
    return (w << 6) + 64 - __builtin_clzll(x);
}

inline std::int32_t RunLast(const std::uint64_t* row, std::int32_t words, std::int32_t j)
{
    std::int32_t w = j >> 6;
    std::uint64_t x = ~row[w] & (~std::uint64_t(0) << (j & 63));
    while (!x)
    {
        if (++w >= words)
            return (words << 6) - 1;
        x = ~row[w];
    }
    return (w << 6) + __builtin_ctzll(x) - 1;
}
} // namespace pictbits
