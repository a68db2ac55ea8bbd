/*
 * Packs the description of a pixel format into one 32-bit number: the low byte is an index, the
 * next byte the bits per pixel, and the bits from 16 up are property flags. The two helpers can
 * therefore read depth and palette use from the value itself, without a table. The rotate-flip
 * codes are a separate set in which some results have two names.
 */
#pragma once
// Pixel formats and rotate-flip codes with the numeric values the raster
// translator and its callers have always used (the GDI+ values), so that
// tables keyed on them read the same everywhere.
#include <cstdint>

using KVRPixelFormat = std::uint32_t;

namespace KVRPixelFormats
{
constexpr KVRPixelFormat Indexed = 0x00010000;
constexpr KVRPixelFormat Gdi = 0x00020000;
constexpr KVRPixelFormat Alpha = 0x00040000;
constexpr KVRPixelFormat PAlpha = 0x00080000;
constexpr KVRPixelFormat Extended = 0x00100000;
constexpr KVRPixelFormat Canonical = 0x00200000;
} // namespace KVRPixelFormats

constexpr KVRPixelFormat PixelFormatUndefined = 0;
// Index 1, depth 1 and the two flags combine to 0x00030101.
constexpr KVRPixelFormat PixelFormat1bppIndexed = 1 | (1 << 8) | KVRPixelFormats::Indexed | KVRPixelFormats::Gdi;
constexpr KVRPixelFormat PixelFormat4bppIndexed = 2 | (4 << 8) | KVRPixelFormats::Indexed | KVRPixelFormats::Gdi;
constexpr KVRPixelFormat PixelFormat8bppIndexed = 3 | (8 << 8) | KVRPixelFormats::Indexed | KVRPixelFormats::Gdi;
constexpr KVRPixelFormat PixelFormat16bppGrayScale = 4 | (16 << 8) | KVRPixelFormats::Extended;
constexpr KVRPixelFormat PixelFormat16bppRGB555 = 5 | (16 << 8) | KVRPixelFormats::Gdi;
constexpr KVRPixelFormat PixelFormat16bppRGB565 = 6 | (16 << 8) | KVRPixelFormats::Gdi;
constexpr KVRPixelFormat PixelFormat16bppARGB1555 = 7 | (16 << 8) | KVRPixelFormats::Alpha | KVRPixelFormats::Gdi;
constexpr KVRPixelFormat PixelFormat24bppRGB = 8 | (24 << 8) | KVRPixelFormats::Gdi;
constexpr KVRPixelFormat PixelFormat32bppRGB = 9 | (32 << 8) | KVRPixelFormats::Gdi;
constexpr KVRPixelFormat PixelFormat32bppARGB =
    10 | (32 << 8) | KVRPixelFormats::Alpha | KVRPixelFormats::Gdi | KVRPixelFormats::Canonical;
constexpr KVRPixelFormat PixelFormat32bppPARGB =
    11 | (32 << 8) | KVRPixelFormats::Alpha | KVRPixelFormats::PAlpha | KVRPixelFormats::Gdi;
constexpr KVRPixelFormat PixelFormat48bppRGB = 12 | (48 << 8) | KVRPixelFormats::Extended;
constexpr KVRPixelFormat PixelFormat64bppARGB =
    13 | (64 << 8) | KVRPixelFormats::Alpha | KVRPixelFormats::Canonical | KVRPixelFormats::Extended;
constexpr KVRPixelFormat PixelFormat64bppPARGB =
    14 | (64 << 8) | KVRPixelFormats::Alpha | KVRPixelFormats::PAlpha | KVRPixelFormats::Extended;

// The mask strips the flags above the depth byte: PixelFormat24bppRGB is 0x00021808, shifted it is
// 0x218, and masked 0x18, which is 24.
constexpr int GetPixelFormatSize(KVRPixelFormat format) { return int((format >> 8) & 0xff); }
constexpr bool IsIndexedPixelFormat(KVRPixelFormat format) { return (format & KVRPixelFormats::Indexed) != 0; }

// Rotations are clockwise; "flip X" mirrors left to right, "flip Y" top to
// bottom, applied after the rotation.
enum KVRRotateFlipType : int
{
    RotateNoneFlipNone = 0,
    Rotate90FlipNone = 1,
    Rotate180FlipNone = 2,
    Rotate270FlipNone = 3,
    RotateNoneFlipX = 4,
    Rotate90FlipX = 5,
    Rotate180FlipX = 6,
    Rotate270FlipX = 7,
    // A half turn followed by a left-right mirror equals a top-bottom mirror, so both names share
    // one value. A switch cannot list both as cases, because duplicate labels do not compile.
    RotateNoneFlipY = Rotate180FlipX,
    Rotate90FlipY = Rotate270FlipX,
    Rotate180FlipY = RotateNoneFlipX,
    Rotate270FlipY = Rotate90FlipX,
};
