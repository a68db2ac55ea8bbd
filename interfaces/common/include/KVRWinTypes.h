#pragma once
// The device-independent bitmap structures with their on-disk layout, shared
// by everything that passes bitmaps between modules (camera frames, previews,
// bitmap files). Little-endian, packed as in the bitmap file format.
#include <cstdint>

#pragma pack(push, 2)
struct BITMAPFILEHEADER
{
    std::uint16_t bfType; // "BM"
    std::uint32_t bfSize;
    std::uint16_t bfReserved1;
    std::uint16_t bfReserved2;
    std::uint32_t bfOffBits;
};
#pragma pack(pop)

#pragma pack(push, 1)
struct BITMAPINFOHEADER
{
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight; // negative: top-down
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};

struct RGBQUAD
{
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};

// Followed in memory by the colour table (or the three bit-field masks).
struct BITMAPINFO
{
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
#pragma pack(pop)

static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(BITMAPINFOHEADER) == 40);

enum : std::uint32_t
{
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
    BI_BITFIELDS = 3,
    BI_JPEG = 4,
    BI_PNG = 5,
};

// Bytes in one stored row of a bitmap: padded to 4 bytes.
constexpr std::uint32_t DibRowBytes(std::int32_t width, int bitCount)
{
    return ((std::uint32_t(width) * std::uint32_t(bitCount) + 31u) / 32u) * 4u;
}
