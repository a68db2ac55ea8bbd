#pragma once
// Every 8-bit raw format a camera gives, into the station's grey in one pass:
// the grey of a colour pixel is (B + G + R) / 3, truncated, as the raster
// translator makes it of a colour bitmap, so a frame is the same grey
// whichever camera family and format delivered it. A YUV pixel is taken to
// R, G and B first (its colour matrix and range; each channel rounded and
// clamped to 0..255, as a converter to RGB would leave it), through tables
// of Y, U and V. Grey pixels are copied.
#include <cstddef>
#include <cstdint>

namespace kvr_capture
{

// Where one component of a pixel lies: the pixel (x, y) has it at
// data + (y >> ySub) * stride + (x >> xSub) * step.
struct GreyComponent
{
    const std::uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;
    std::ptrdiff_t step = 1;
    int xSub = 0, ySub = 0;
};

enum class GreyKind
{
    Grey, // one component: the grey itself
    Rgb,  // components R, G, B
    Yuv,  // components Y, U, V
};

// The tables of a YUV matrix and range: R = Y' + Cr'(V), G = Y' + Cg'(U) +
// Cg'(V), B = Y' + Cb'(U), each in 1/16 of a level, rounded then clamped.
// Every entry is the high half of a 16-bit product of its level with one
// whole factor, so the vector rows compute the same numbers.
struct YuvTables
{
    std::int32_t y[256], rv[256], gu[256], gv[256], bu[256];
    std::int32_t yOffset, yFactor, rvFactor, guFactor, gvFactor, buFactor;
};
// kr, kb: the matrix's luma weights of red and blue (0.299, 0.114 for BT.601;
// 0.2126, 0.0722 for BT.709); full: levels 0..255, else Y 16..235 and U, V
// 16..240.
void MakeYuvTables(double kr, double kb, bool full, YuvTables& tables);

struct GreySource
{
    GreyKind kind = GreyKind::Grey;
    std::int32_t width = 0;
    GreyComponent comp[3]; // Grey: comp[0]; Rgb: R, G, B; Yuv: Y, U, V
    const YuvTables* tables = nullptr; // Yuv
};

// Rows 0 .. lines - 1 of the source into lines rows of width bytes at out
// (rows top first, no padding); ink: 255 minus the grey. YUV rows take
// AVX2 where the machine has it, with the same result as the tables.
void ConvertToGrey(const GreySource& source, std::int32_t lines, bool ink, std::uint8_t* out);
// False: the YUV rows use the tables alone (for the tests). Returns whether
// AVX2 is used. Not thread-safe.
bool GreyConversionUseAvx2(bool use);

} // namespace kvr_capture
