#pragma once
// What the decoders and encoders share inside the imaging layer.
#include "KVRImage.h"

class IKVRJpegRows;

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kvrimg
{

struct FreeDeleter
{
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using PixelStore = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// A decoded image, always owned and top-down.
struct Decoded
{
    int width = 0;
    int height = 0;
    KVRPixelFormat format = PixelFormatUndefined;
    double dpiX = 96.0;
    double dpiY = 96.0;
    bool hasPalette = false;
    std::vector<std::uint32_t> palette; // 0xAARRGGBB
    PixelStore pixels;
    int stride = 0;
    std::uint8_t* Row(int y) { return pixels.get() + std::size_t(y) * std::size_t(stride); }
};

// A read-only view handed to the encoders.
struct View
{
    int width = 0;
    int height = 0;
    KVRPixelFormat format = PixelFormatUndefined;
    double dpiX = 96.0;
    double dpiY = 96.0;
    const std::vector<std::uint32_t>* palette = nullptr;
    const std::uint8_t* scan0 = nullptr;
    std::ptrdiff_t stride = 0;
    const std::uint8_t* Row(int y) const { return scan0 + std::ptrdiff_t(y) * stride; }
};

struct Result
{
    KVRImageStatus status = Ok;
    std::string reason;
    static Result Fail(KVRImageStatus s, std::string r) { return {s, std::move(r)}; }
    bool ok() const { return status == Ok; }
};

inline std::size_t RowBytes(int width, int bits) { return ((std::size_t(width) * std::size_t(bits) + 31) / 32) * 4; }

// The caps Allocate applies, for a decoder that writes into rows of its caller.
Result CheckPixels(const char* what, int width, int height, KVRPixelFormat format);
// Checks the size against the caps and allocates stride x height bytes
// (zeroed when asked); a refusal says which limit and by how much.
Result Allocate(Decoded& out, const char* what, int width, int height, KVRPixelFormat format, bool zero);
// The pixels-per-side cap, named in the refusal. Every decoder asks this
// as soon as its header gives the size, before anything else can fail on it.
Result CheckSides(const char* what, std::int64_t width, std::int64_t height);
// For compressed formats (the side cap first): the most pixels a stream of dataSize bytes can
// plausibly expand to, so a tiny file cannot make us allocate a huge image.
Result CheckExpansion(const char* what, int width, int height, std::size_t dataSize, std::uint64_t pixelsPerByte);

// Rejects indexed pixels that point past a short palette.
Result CheckPaletteIndexes(const char* what, const Decoded& image);

// Packs 8-bit indexes (values < 16) of one row into 4-bit high-nibble-first.
void PackNibbles(const std::uint8_t* indexes, int width, std::uint8_t* out);

// One row of any supported format as blue, green, red, alpha bytes.
bool ConvertRowToBGRA(KVRPixelFormat format, const std::vector<std::uint32_t>* palette, const std::uint8_t* row,
                      int width, std::uint8_t* out, bool keepAlpha);

Result DecodeBmp(const std::uint8_t* data, std::size_t size, Decoded& out);
Result DecodeDib(const BITMAPINFO* info, const void* bits, Decoded& out);
// One icon image (a DIB with its mask) as 32-bit ARGB.
Result DecodeIconDib(const std::uint8_t* data, std::size_t size, Decoded& out);
Result DecodeIco(const std::uint8_t* data, std::size_t size, Decoded& out);
Result DecodePng(const std::uint8_t* data, std::size_t size, Decoded& out);
Result DecodeJpeg(const std::uint8_t* data, std::size_t size, Decoded& out);
Result DecodeJpegRows(const std::uint8_t* data, std::size_t size, IKVRJpegRows& rows);
Result DecodeTiff(const std::uint8_t* data, std::size_t size, Decoded& out);
Result DecodeGif(const std::uint8_t* data, std::size_t size, Decoded& out);

Result EncodeBmp(const View& view, const std::string& path);
Result EncodePng(const View& view, const std::string& path);
Result EncodeJpeg(const View& view, const std::string& path);
Result EncodeTiff(const View& view, const std::string& path);
Result EncodeGif(const View& view, const std::string& path);

// Writes the bytes to path, removing a partial file on failure.
Result WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

inline std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kvrimg
