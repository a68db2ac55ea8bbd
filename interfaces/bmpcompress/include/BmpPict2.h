#pragma once
// The bitmap compressor (BmpPict2.so): encodes a device-independent bitmap
// (BITMAPINFO + bits) into a PNG or JPEG image in the caller's buffer, as the
// station's preview sends it on the data channel.
//
// Sources: 1, 4 and 8 bit with a colour table (BI_RGB), 16 bit (BI_RGB 555 or
// BI_BITFIELDS), 24 bit, 32 bit (BI_RGB or BI_BITFIELDS); bottom-up or
// top-down (negative height). RLE and embedded JPEG/PNG bitmaps are refused.
// Nothing is ever written past the caller's buffer; when the image does not
// fit, the result is RasterConvertTooSmall and *length says how many bytes
// it needed (0 when that is not known).
#include "KVRWinTypes.h"

#include <cstddef>
#include <cstdint>

// The 32-byte options record. Bytes 1..3, 23 and 29 are padding and ignored,
// as are the reserved fields (callers leave them unset).
#pragma pack(push, 1)
struct RasterConvertOptions
{
    std::uint8_t Reserved0;      // 0
    std::uint8_t Pad1[3];
    std::int32_t Quality;        // JPEG quality 1..100; 0 = 85
    std::int32_t ResolutionX;    // pixels per metre stored in the image; 0 = the bitmap's
    std::int32_t ResolutionY;    // likewise down
    std::int32_t Format;         // RasterFormatJpeg or RasterFormatPng
    std::uint8_t AllowGrey;      // 1: a bitmap whose pixels are all grey is stored as grey
    std::uint8_t KeepAlpha;      // 1: PNG of a 32-bit bitmap keeps its fourth byte as alpha
    std::uint8_t BestCompression; // 1: PNG at the highest zlib level
    std::uint8_t Pad23;
    std::uint16_t BitDepth;      // bits per sample: 8 (0 reads as 8); nothing else is made
    std::uint16_t Reserved26;
    std::uint8_t Reserved28;
    std::uint8_t Pad29;
    std::uint16_t Reserved30;
};
#pragma pack(pop)
static_assert(sizeof(RasterConvertOptions) == 32);

enum RasterFormat : std::int32_t
{
    RasterFormatJpeg = 1,
    RasterFormatPng = 2,
};

enum RasterConvertResult : int
{
    RasterConvertOk = 0,
    RasterConvertBadArgument = 1, // a null pointer or unknown options
    RasterConvertBadBitmap = 2,   // the BITMAPINFO is invalid, unsupported or larger than the bits
    RasterConvertTooLarge = 3,    // more pixels than this library converts
    RasterConvertTooSmall = 4,    // the image does not fit the caller's buffer
    RasterConvertEncoder = 5,     // the encoder failed
};

// Largest bitmap converted, in pixels (and 65500 per side, the JPEG limit).
inline constexpr std::uint64_t RASTER_CONVERT_MAX_PIXELS = 32ull * 1024 * 1024;

extern "C" {
// Called once per process before the first conversion; 0 on success.
// Calling it again does nothing. A conversion without it initialises itself.
__attribute__((visibility("default"))) int InitRasterConverter();

// info: the header, followed by its colour table (biClrUsed entries, or
// 2^bits when 0, for 1..8 bits) or its three masks (BI_BITFIELDS with a
// 40-byte header). bits / bitsSize: the pixel rows, 4-byte aligned.
// *length: in, the size of buffer; out, the used length (or, with
// RasterConvertTooSmall, the length needed when known).
// The result is a RasterConvertResult.
__attribute__((visibility("default"))) int ConvertRasterBITMAPINFO2Mem(const RasterConvertOptions* options,
                                                                     const BITMAPINFO* info, const void* bits,
                                                                     std::size_t bitsSize, void* buffer,
                                                                     std::uint32_t* length);

// A short text for the last failed conversion of the calling thread ("" after a success).
__attribute__((visibility("default"))) const char* GetRasterConverterError();
}
