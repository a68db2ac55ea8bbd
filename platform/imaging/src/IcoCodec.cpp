// Icon and cursor files: the largest, deepest image of the directory, as
// 32-bit ARGB with the icon's transparency.
#include "ImageCodecs.h"

namespace kvrimg
{

// Scores each directory entry, then sends the winner's bytes to DecodePng or DecodeIconDib, so
// only one image is decoded.
Result DecodeIco(const std::uint8_t* data, std::size_t size, Decoded& out)
{
    if (size < 6)
        return Result::Fail(GenericError, "ico header is truncated");
    const unsigned count = Le16(data + 4);
    if (count == 0)
        return Result::Fail(GenericError, "ico file holds no images");
    // The directory is a 6-byte header plus 16 bytes per entry; this check keeps the entry reads
    // below inside the data.
    if (size < 6 + 16 * std::size_t(count))
        return Result::Fail(GenericError, Format("ico directory of %u images is truncated", count));
    int best = -1;
    std::uint64_t bestScore = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        const std::uint8_t* e = data + 6 + 16 * i;
        const std::uint32_t bytes = Le32(e + 8), offset = Le32(e + 12);
        // Subtracting only once offset <= size holds avoids the wrap that offset + bytes could
        // have in 32 bits. Bad entries are skipped, so one good image is enough.
        if (offset > size || bytes > size - offset || bytes == 0)
            continue;
        // A side of 256 does not fit in a byte and is stored as 0.
        const unsigned w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        const unsigned depth = Le16(e + 6);
        // Area sits above the low 8 bits and depth is capped at 255, so depth only breaks ties: 32
        // x 32 at 32 bits scores 1024 * 256 + 32 = 262176. On equal scores the earlier entry
        // stays.
        const std::uint64_t score = (std::uint64_t(w) * h << 8) | std::min(depth, 255u);
        if (best < 0 || score > bestScore)
            best = int(i), bestScore = score;
    }
    if (best < 0)
        return Result::Fail(GenericError, Format("ico directory of %u images points outside the %zu byte file", count,
                                                 size));
    const std::uint8_t* e = data + 6 + 16 * best;
    const std::uint8_t* image = data + Le32(e + 12);
    const std::size_t bytes = Le32(e + 8);
    if (bytes >= 8 && std::memcmp(image, "\x89PNG\r\n\x1a\n", 8) == 0)
    {
        Decoded png;
        if (Result r = DecodePng(image, bytes, png); !r.ok())
            return r;
        // Already the promised format, so the pixels are moved without a copy.
        if (png.format == PixelFormat32bppARGB)
        {
            out = std::move(png);
            return {};
        }
        if (Result r = Allocate(out, "ico", png.width, png.height, PixelFormat32bppARGB, false); !r.ok())
            return r;
        for (int y = 0; y < png.height; ++y)
            if (!ConvertRowToBGRA(png.format, &png.palette, png.Row(y), png.width, out.Row(y), true))
                return Result::Fail(GenericError, "ico PNG image has a pixel format without conversion");
        out.dpiX = png.dpiX;
        out.dpiY = png.dpiY;
        return {};
    }
    return DecodeIconDib(image, bytes, out);
}

} // namespace kvrimg
