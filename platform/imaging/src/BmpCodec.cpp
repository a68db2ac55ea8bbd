// Bitmap files and device-independent bitmaps: every header version, bit
// depth and compression that Windows bitmaps use for still images.
#include "ImageCodecs.h"
#include "KVRWinTypes.h"

#include <bit>
#include <cmath>
#include <limits>

namespace kvrimg
{
namespace
{

// Turns BMP files, in-memory bitmaps and icon bitmaps into a Decoded picture with its rows top
// first, and writes a View back out as a BMP file. The three decoders share one path: ParseHeader
// checks the header and fills a DibHeader, ReadPalette reads the colours it locates, and DecodeRaw
// or DecodeRle fills the pixels. ParseHeader has to succeed first, because the later steps use its
// sizes, masks and palette position as they are. DecodeBmp and DecodeDib build a local Decoded and
// move it to the caller only on success, while DecodeIconDib adds a second step that merges the
// transparency mask into 32-bit pixels.
struct DibHeader
{
    std::uint32_t headerSize = 0;
    int width = 0;
    int height = 0;
    // Set when the declared height was negative; height itself is stored positive. DecodeRaw uses
    // this to pick the source row, and run-length data refuses it.
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = BI_RGB;
    // Only DecodeDib depends on this, as the length of run-length data; for uncompressed pixels
    // the size is worked out from width, height and bits.
    std::uint32_t sizeImage = 0;
    // Pixels per metre as stored in the file; 0 means not given and becomes 96 dpi in
    // SetResolution.
    std::int32_t xppm = 0;
    std::int32_t yppm = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    std::size_t paletteStart = 0;          // offset from the header start
    // ParseHeader corrects the declared count: for 8 bits or fewer, 0 or a count above 2^bits
    // becomes 2^bits, and for deeper images it becomes 0. ReadPalette may still read fewer.
    std::size_t paletteEntries = 0;        // declared
    // Bytes per palette entry: 4, except after the 12-byte core header, whose entries are blue,
    // green, red with no fourth byte.
    int entrySize = 4;
};

// Like BI_BITFIELDS but with a fourth mask for alpha, so 16 bytes of masks follow a 40-byte header
// instead of 12.
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// avail: bytes readable from the header start (header, masks, palette).
Result ParseHeader(const std::uint8_t* p, std::size_t avail, DibHeader& h)
{
    if (avail < 4)
        return Result::Fail(GenericError, "bmp header is truncated");
    // The first field gives the header's own size, and that size is what tells the versions apart.
    // Checking it against avail here is what lets the fixed offsets below be read without a test
    // each.
    h.headerSize = Le32(p);
    if (h.headerSize < 12 || h.headerSize > avail)
        return Result::Fail(GenericError, Format("bmp header of %u bytes does not fit the %zu bytes there are",
                                                 h.headerSize, avail));
    bool os2v2 = false;
    std::int64_t width, height;
    // The core header has unsigned 16-bit sides, so it can be neither top-down nor compressed, and
    // it declares no palette count; the count stays 0 and later becomes 2^bits.
    if (h.headerSize == 12)
    {
        width = Le16(p + 4);
        height = Le16(p + 6);
        h.bits = Le16(p + 10);
        h.entrySize = 3;
    }
    else if (h.headerSize >= 16)
    {
        // Sizes 40, 52, 56 and 108 upwards are Windows headers; anything else from 16 to 64 is
        // read as an OS/2 2.x header, which may be cut short. That is why each later field is read
        // only if the header is long enough to hold it.
        os2v2 = h.headerSize != 40 && h.headerSize != 52 && h.headerSize != 56 && h.headerSize < 108;
        if (os2v2 && h.headerSize > 64)
            return Result::Fail(GenericError, Format("bmp header size %u is not one of a known version", h.headerSize));
        width = std::int32_t(Le32(p + 4));
        height = std::int32_t(Le32(p + 8));
        h.bits = Le16(p + 14);
        if (h.headerSize >= 20)
            h.compression = Le32(p + 16);
        if (h.headerSize >= 24)
            h.sizeImage = Le32(p + 20);
        if (h.headerSize >= 32)
        {
            h.xppm = std::int32_t(Le32(p + 24));
            h.yppm = std::int32_t(Le32(p + 28));
        }
        if (h.headerSize >= 36)
            h.paletteEntries = Le32(p + 32);
    }
    else
        return Result::Fail(GenericError, Format("bmp header size %u is not one of a known version", h.headerSize));

    if (width <= 0)
        return Result::Fail(GenericError, Format("bmp width %lld is not positive", (long long)width));
    // Height is held in 64 bits so that negating it cannot overflow. The smallest 32-bit value is
    // refused because its positive counterpart, 2147483648, does not fit an int.
    if (height == 0 || height == std::numeric_limits<std::int32_t>::min())
        return Result::Fail(GenericError, Format("bmp height %lld is not valid", (long long)height));
    h.topDown = height < 0;
    if (height < 0)
        height = -height;
    // Has to come before the narrowing to int below, and before any row size is computed from
    // these sides.
    if (Result r = CheckSides("bmp", width, height); !r.ok())
        return r;
    h.width = int(width);
    h.height = int(height);

    // Tracks where the palette begins: straight after the header, unless masks stored behind a
    // 40-byte header push it further on.
    std::size_t end = h.headerSize;
    switch (h.compression)
    {
    case BI_RGB:
        if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
            return Result::Fail(GenericError, Format("bmp bit depth %d is not supported", h.bits));
        break;
    case BI_RLE8:
    case BI_RLE4:
        if (os2v2 && h.compression == BI_RLE4)
            return Result::Fail(GenericError, "bmp OS/2 24-bit run-length compression is not supported");
        if ((h.compression == BI_RLE8 && h.bits != 8) || (h.compression == BI_RLE4 && h.bits != 4))
            return Result::Fail(GenericError, Format("bmp run-length compression %u does not fit %d bits per pixel",
                                                     h.compression, h.bits));
        // DecodeRle places row 0 at the bottom without looking at topDown, so it relies on this
        // refusal.
        if (h.topDown)
            return Result::Fail(GenericError, "bmp top-down bitmaps cannot be run-length compressed");
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
    {
        // In OS/2 headers the number of BI_BITFIELDS stands for Huffman coding, so no masks may be
        // read here.
        if (os2v2)
            return Result::Fail(GenericError, "bmp OS/2 Huffman compression is not supported");
        if (h.bits != 16 && h.bits != 32)
            return Result::Fail(GenericError, Format("bmp bit fields need 16 or 32 bits per pixel, not %d", h.bits));
        const int count = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
        const std::uint8_t* m = p + 40;
        // Longer headers hold the masks inside themselves at the same offset, 40. Only the 40-byte
        // header has them appended, and then the palette start moves by 12 or 16 bytes.
        if (h.headerSize < 52)
        {
            if (avail < end + 4 * count)
                return Result::Fail(GenericError, "bmp bit-field masks are missing");
            end += 4 * count;
        }
        for (int i = 0; i < count; ++i)
            h.masks[i] = Le32(m + 4 * i);
        // Headers of 56 bytes and more have an alpha mask field even when the compression
        // announces just three masks.
        if (h.headerSize >= 56 && count == 3)
            h.masks[3] = Le32(p + 52);
        for (int i = 0; i < 4; ++i)
        {
            const std::uint32_t mask = h.masks[i];
            if (mask == 0)
                continue;
            // Shifted down to bit 0, a mask without gaps is 2^n - 1, so adding 1 clears all its
            // bits. For example 0x7E0 becomes 0x3F, and 0x3F & 0x40 is 0; 0x5 & 0x6 is 4, so a
            // mask with a hole is refused. FieldValue needs this, as it scales by the number of
            // bits set.
            const std::uint32_t shifted = mask >> std::countr_zero(mask);
            if ((shifted & (shifted + 1)) != 0)
                return Result::Fail(GenericError, Format("bmp bit-field mask 0x%08X is not contiguous", mask));
            if (h.bits == 16 && (mask >> 16) != 0)
                return Result::Fail(GenericError, Format("bmp bit-field mask 0x%08X lies outside 16 bits", mask));
        }
        break;
    }
    case BI_JPEG:
    case BI_PNG:
        return Result::Fail(GenericError, "bmp with embedded JPEG or PNG data is not supported");
    default:
        return Result::Fail(GenericError, Format("bmp compression %u is not supported", h.compression));
    }
    h.paletteStart = end;
    if (h.bits <= 8)
    {
        // A count of 0 means the full table. An 8-bit image declaring 300 entries is cut to 256,
        // since no pixel could refer to the rest.
        const std::size_t full = std::size_t(1) << h.bits;
        if (h.paletteEntries == 0 || h.paletteEntries > full)
            h.paletteEntries = full;
    }
    else
        h.paletteEntries = 0;
    return {};
}

// paletteLimit: bytes from the header start up to where the pixels begin.
void ReadPalette(const std::uint8_t* p, std::size_t paletteLimit, const DibHeader& h, Decoded& out)
{
    std::size_t entries = h.paletteEntries;
    // A file may place its pixels before the declared palette would end. With pixels 64 bytes
    // after the palette start and 4-byte entries, 16 entries are read whatever was declared, so
    // pixel values can exceed the palette that results.
    const std::size_t room = paletteLimit > h.paletteStart ? (paletteLimit - h.paletteStart) / h.entrySize : 0;
    if (entries > room)
        entries = room;
    out.palette.resize(entries);
    for (std::size_t i = 0; i < entries; ++i)
    {
        const std::uint8_t* e = p + h.paletteStart + i * h.entrySize;
        // The fourth byte of a bitmap palette entry is reserved, not alpha.
        out.palette[i] = 0xFF000000u | (std::uint32_t(e[2]) << 16) | (std::uint32_t(e[1]) << 8) | e[0];
    }
    out.hasPalette = entries > 0;
}

KVRPixelFormat OutputFormat(const DibHeader& h, bool& expandFields)
{
    // Tells DecodeRaw whether rows can be copied as they are (false) or each pixel must be taken
    // apart with the masks (true). Formats are matched on the exact masks, alpha included, because
    // a copied row keeps its source layout.
    expandFields = false;
    switch (h.bits)
    {
    case 1: return PixelFormat1bppIndexed;
    // There is no 2-bit output format here, so 2-bit pixels are widened to 4 bits; their values
    // and the palette stay the same.
    case 2:
    case 4: return PixelFormat4bppIndexed;
    case 8: return PixelFormat8bppIndexed;
    case 24: return PixelFormat24bppRGB;
    case 16:
        if (h.compression == BI_RGB)
            return PixelFormat16bppRGB555;
        if (h.masks[0] == 0x7C00 && h.masks[1] == 0x3E0 && h.masks[2] == 0x1F && h.masks[3] == 0)
            return PixelFormat16bppRGB555;
        if (h.masks[0] == 0xF800 && h.masks[1] == 0x7E0 && h.masks[2] == 0x1F && h.masks[3] == 0)
            return PixelFormat16bppRGB565;
        if (h.masks[0] == 0x7C00 && h.masks[1] == 0x3E0 && h.masks[2] == 0x1F && h.masks[3] == 0x8000)
            return PixelFormat16bppARGB1555;
        // An unusual 16-bit layout becomes 32 bits per pixel, with alpha only if the file has an
        // alpha mask.
        expandFields = true;
        return h.masks[3] ? PixelFormat32bppARGB : PixelFormat32bppRGB;
    default: // 32
        if (h.compression == BI_RGB)
            return PixelFormat32bppRGB;
        if (h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF)
        {
            if (h.masks[3] == 0)
                return PixelFormat32bppRGB;
            if (h.masks[3] == 0xFF000000u)
                return PixelFormat32bppARGB;
        }
        expandFields = true;
        return h.masks[3] ? PixelFormat32bppARGB : PixelFormat32bppRGB;
    }
}

std::uint8_t FieldValue(std::uint32_t pixel, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const int width = std::popcount(mask);
    std::uint32_t v = (pixel & mask) >> shift;
    // Wide fields keep their top 8 bits: a 10-bit value of 1023 gives 1023 >> 2 = 255. Narrower
    // ones are scaled so that their maximum reaches 255: a 5-bit 31 gives 255 and 16 gives 16 *
    // 255 / 31 = 131.
    if (width >= 8)
        return std::uint8_t(v >> (width - 8));
    return std::uint8_t(v * 255u / ((1u << width) - 1u));
}

Result DecodeRaw(const DibHeader& h, const std::uint8_t* bits, std::size_t avail, Decoded& out)
{
    const std::size_t srcStride = RowBytes(h.width, h.bits);
    // The last row may come without its padding. For 3 x 2 pixels at 24 bits a row is 12 bytes
    // with padding and 9 without, so 12 + 9 = 21 bytes are enough.
    const std::size_t lastRow = (std::size_t(h.width) * h.bits + 7) / 8;
    const std::size_t needed = srcStride * std::size_t(h.height - 1) + lastRow;
    if (avail < needed)
        return Result::Fail(GenericError, Format("bmp pixel data is truncated: %d x %d at %d bits needs %zu bytes, "
                                                 "there are %zu",
                                                 h.width, h.height, h.bits, needed, avail));
    bool expand = false;
    const KVRPixelFormat format = OutputFormat(h, expand);
    if (Result r = Allocate(out, "bmp", h.width, h.height, format, false); !r.ok())
        return r;
    const std::size_t outBytes = (std::size_t(h.width) * GetPixelFormatSize(format) + 7) / 8;
    for (int y = 0; y < h.height; ++y)
    {
        // Output rows run top first, so a bottom-up source is read from its last stored row
        // backwards.
        const std::uint8_t* src = bits + srcStride * std::size_t(h.topDown ? y : h.height - 1 - y);
        std::uint8_t* dst = out.Row(y);
        if (h.bits == 2)
        {
            // Takes two pixels per step to fill one output byte, the left pixel in the high half.
            // The source byte 0x1B holds 0, 1, 2, 3 and becomes 0x01, 0x23. With an odd width the
            // missing right pixel is 0.
            for (int x = 0; x < h.width; x += 2)
            {
                const unsigned a = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                const unsigned b = x + 1 < h.width ? (src[(x + 1) >> 2] >> (6 - 2 * ((x + 1) & 3))) & 3 : 0;
                dst[x >> 1] = std::uint8_t((a << 4) | b);
            }
        }
        else if (expand)
        {
            for (int x = 0; x < h.width; ++x)
            {
                const std::uint32_t px = h.bits == 16 ? Le16(src + 2 * x) : Le32(src + 4 * x);
                // Output bytes run blue, green, red, alpha while masks[] runs red, green, blue,
                // alpha, hence the reversed indexes. Without an alpha mask the pixel is made
                // opaque.
                dst[4 * x + 0] = FieldValue(px, h.masks[2]);
                dst[4 * x + 1] = FieldValue(px, h.masks[1]);
                dst[4 * x + 2] = FieldValue(px, h.masks[0]);
                dst[4 * x + 3] = h.masks[3] ? FieldValue(px, h.masks[3]) : 255;
            }
        }
        else
            std::memcpy(dst, src, outBytes);
        // Clears the bytes between the pixels and the stride, as nothing above writes them.
        std::memset(dst + outBytes, 0, std::size_t(out.stride) - outBytes);
    }
    return {};
}

Result DecodeRle(const DibHeader& h, const std::uint8_t* bits, std::size_t avail, Decoded& out)
{
    const bool rle4 = h.compression == BI_RLE4;
    const char* name = rle4 ? "bmp RLE4" : "bmp RLE8";
    // A run of two bytes can cover at most 255 pixels.
    if (Result r = CheckExpansion(name, h.width, h.height, avail, 128 * 8); !r.ok())
        return r;
    // Deltas and early end-of-line codes skip pixels that the loop then never writes, so what
    // Allocate leaves in them stays in the picture. DecodeRaw writes every row and passes false.
    if (Result r = Allocate(out, "bmp", h.width, h.height, rle4 ? PixelFormat4bppIndexed : PixelFormat8bppIndexed, true);
        !r.ok())
        return r;
    // Stores one pixel, with y counted from the bottom as the codes do. In 4-bit rows an even x is
    // the high half of the byte, and the other half must be kept because it belongs to the
    // neighbouring pixel.
    auto put = [&](int x, int y, unsigned v) {
        std::uint8_t* row = out.Row(h.height - 1 - y);
        if (rle4)
            row[x >> 1] = std::uint8_t((x & 1) ? ((row[x >> 1] & 0xF0) | (v & 15)) : ((row[x >> 1] & 0x0F) | (v << 4)));
        else
            row[x] = std::uint8_t(v);
    };
    // Encoders run rows on into their padding; pixels there are dropped, runs past it are broken data.
    const int rowRoom = int(RowBytes(h.width, h.bits) * 8 / std::size_t(h.bits));
    std::size_t pos = 0;
    int x = 0, y = 0;
    for (;;)
    {
        // Running out of data is accepted only once every row has been ended, which covers writers
        // that omit the end-of-bitmap code. pos never passes avail, so the subtraction cannot
        // wrap.
        if (avail - pos < 2)
        {
            if (y >= h.height)
                return {};
            return Result::Fail(GenericError, Format("%s data ends at row %d of %d without an end-of-bitmap code", name,
                                                     y, h.height));
        }
        const unsigned count = bits[pos], value = bits[pos + 1];
        pos += 2;
        if (count > 0)
        {
            // rowRoom counts the pixels in a padded row: a 5-pixel row at 4 bits takes 4 bytes and
            // has room for 8. A run may therefore end at column 8, with columns 5 to 7 dropped by
            // the x < h.width test.
            if (y >= h.height || x + int(count) > rowRoom)
                return Result::Fail(GenericError, Format("%s run of %u pixels at column %d of row %d passes the "
                                                         "%d x %d image",
                                                         name, count, x, y, h.width, h.height));
            // In RLE4 the value byte holds two colours that alternate from the start of the run,
            // high half first, so the choice follows i and not the column x.
            for (unsigned i = 0; i < count; ++i, ++x)
                if (x < h.width)
                    put(x, y, rle4 ? ((i & 1) ? (value & 15) : (value >> 4)) : value);
            continue;
        }
        if (value == 0)
        {
            // y may reach h.height here, since the last row can be closed by its own end-of-line
            // code before the end-of-bitmap code. Pixels at that y are refused by the run checks.
            x = 0;
            ++y;
            if (y > h.height)
                return Result::Fail(GenericError, Format("%s data holds more than the %d rows declared", name,
                                                         h.height));
        }
        else if (value == 1)
            return {};
        else if (value == 2)
        {
            if (avail - pos < 2)
                return Result::Fail(GenericError, Format("%s delta code is truncated", name));
            // The two delta bytes move right and up from the current position; both are unsigned,
            // so the position never goes back.
            x += bits[pos];
            y += bits[pos + 1];
            pos += 2;
            if (x > rowRoom || y > h.height)
                return Result::Fail(GenericError, Format("%s delta moves to (%d, %d), outside the %d x %d image", name,
                                                         x, y, h.width, h.height));
        }
        else
        {
            // Values from 3 to 255 announce that many literal pixels, padded to an even number of
            // bytes. In RLE4, 5 pixels take 3 bytes and occupy 4; in RLE8 they take 5 and occupy
            // 6.
            const std::size_t bytes = rle4 ? (value + 1) / 2 : value;
            const std::size_t padded = (bytes + 1) & ~std::size_t(1);
            if (y >= h.height || x + int(value) > rowRoom)
                return Result::Fail(GenericError, Format("%s literal run of %u pixels at column %d of row %d passes "
                                                         "the %d x %d image",
                                                         name, value, x, y, h.width, h.height));
            if (avail - pos < bytes)
                return Result::Fail(GenericError, Format("%s literal run is truncated", name));
            for (unsigned i = 0; i < value; ++i, ++x)
            {
                const std::uint8_t b = bits[pos + (rle4 ? i / 2 : i)];
                if (x < h.width)
                    put(x, y, rle4 ? ((i & 1) ? (b & 15) : (b >> 4)) : b);
            }
            // Only the pixel bytes were required above, so a pad byte missing at the very end of
            // the data is tolerated; the minimum keeps pos within avail.
            pos += std::min(padded, avail - pos);
        }
    }
}

void SetResolution(const DibHeader& h, Decoded& out)
{
    // A bitmap that does not say its resolution is shown at the screen's 96 dpi.
    out.dpiX = h.xppm == 0 ? 96.0 : h.xppm * 0.0254;
    out.dpiY = h.yppm == 0 ? 96.0 : h.yppm * 0.0254;
}

Result DecodePixels(const DibHeader& h, const std::uint8_t* bits, std::size_t avail, Decoded& out)
{
    if (h.compression == BI_RLE8 || h.compression == BI_RLE4)
        return DecodeRle(h, bits, avail, out);
    return DecodeRaw(h, bits, avail, out);
}

} // namespace

Result DecodeBmp(const std::uint8_t* data, std::size_t size, Decoded& out)
{
    // 14 bytes of file header plus 12 for the smallest bitmap header; this makes the read of the
    // pixel offset and the subtraction below valid.
    if (size < 14 + 12)
        return Result::Fail(GenericError, Format("bmp file of %zu bytes is too short for its headers", size));
    const std::uint32_t offBits = Le32(data + 10);
    DibHeader h;
    if (Result r = ParseHeader(data + 14, size - 14, h); !r.ok())
        return r;
    if (offBits > size)
        return Result::Fail(GenericError, Format("bmp pixel offset %u lies beyond the %zu byte file", offBits, size));
    std::size_t pixelStart = offBits;
    if (offBits < 14 + h.paletteStart)
    {
        // Some writers leave the offset 0: the pixels then follow the palette.
        if (offBits != 0)
            return Result::Fail(GenericError, Format("bmp pixel offset %u lies inside the headers", offBits));
        // For an 8-bit image with a 40-byte header and a full palette this gives 14 + 40 + 256 * 4
        // = 1078.
        pixelStart = 14 + h.paletteStart + h.paletteEntries * h.entrySize;
        if (pixelStart > size)
            return Result::Fail(GenericError, "bmp palette is truncated");
    }
    Decoded image;
    // Offsets in DibHeader count from the bitmap header, not the file, so the 14 bytes are taken
    // off. The pixel start also bounds the palette, which keeps pixel bytes from being read as
    // colours.
    ReadPalette(data + 14, pixelStart - 14, h, image);
    if (Result r = DecodePixels(h, data + pixelStart, size - pixelStart, image); !r.ok())
        return r;
    SetResolution(h, image);
    out = std::move(image);
    return {};
}

Result DecodeDib(const BITMAPINFO* info, const void* bits, Decoded& out)
{
    // The caller hands over no sizes: the header's own are all there is.
    const auto* p = reinterpret_cast<const std::uint8_t*>(info);
    const std::uint32_t headerSize = info->bmiHeader.biSize;
    // 12 is the core header and 124 the V5 header, the smallest and largest versions.
    if (headerSize < 12 || headerSize > 124)
        return Result::Fail(GenericError, Format("bitmap header size %u is not valid", headerSize));
    DibHeader h;
    // The extra 16 bytes leave room for up to four masks behind the header; ParseHeader reads them
    // only when the compression calls for them.
    if (Result r = ParseHeader(p, headerSize + 16, h); !r.ok())
        return r;
    Decoded image;
    // The limit equals the end of the full table, so ReadPalette shortens nothing: the caller must
    // supply every entry ParseHeader settled on, 256 for an 8-bit header that declares 0.
    ReadPalette(p, h.paletteStart + h.paletteEntries * h.entrySize, h, image);
    std::size_t avail;
    if (h.compression == BI_RLE8 || h.compression == BI_RLE4)
    {
        if (h.sizeImage == 0)
            return Result::Fail(GenericError, "run-length compressed bitmap gives no data size");
        avail = h.sizeImage;
    }
    else
        avail = RowBytes(h.width, h.bits) * std::size_t(h.height);
    if (Result r = DecodePixels(h, static_cast<const std::uint8_t*>(bits), avail, image); !r.ok())
        return r;
    SetResolution(h, image);
    out = std::move(image);
    return {};
}

// Icons keep their colour bitmap and transparency mask in one DIB of twice the height.
Result DecodeIconDib(const std::uint8_t* p, std::size_t size, Decoded& out)
{
    DibHeader h;
    if (size < 40)
        return Result::Fail(GenericError, "ico image header is truncated");
    if (Le32(p) != 40)
        return Result::Fail(GenericError, Format("ico image header size %u is not 40", Le32(p)));
    // The declared height covers the colour bitmap and the mask.
    std::vector<std::uint8_t> header(p, p + 40);
    // A declared height of 64 means 32 rows of colour followed by 32 rows of mask. Heights of 1 or
    // less are refused, so the half is at least 1 and the image is always bottom-up.
    const std::int32_t fullHeight = std::int32_t(Le32(p + 8));
    if (fullHeight <= 1)
        return Result::Fail(GenericError, Format("ico image height %d is not valid", fullHeight));
    const std::int32_t height = fullHeight / 2;
    // The halved height goes into a copy of the header, as the input is read-only. ParseHeader
    // then checks the true picture size, and up to 16 bytes after the header are copied along for
    // any masks.
    std::memcpy(header.data() + 8, &height, 4);
    header.resize(std::min<std::size_t>(size, 40 + 16));
    std::memcpy(header.data() + 40, p + 40, header.size() - 40);
    if (Result r = ParseHeader(header.data(), header.size(), h); !r.ok())
        return r;
    if (h.compression != BI_RGB)
        return Result::Fail(GenericError, Format("ico image compression %u is not supported", h.compression));
    const std::size_t pixelStart = h.paletteStart + h.paletteEntries * 4;
    if (pixelStart > size)
        return Result::Fail(GenericError, "ico palette is truncated");
    Decoded colour;
    ReadPalette(p, pixelStart, h, colour);
    const std::size_t xorBytes = RowBytes(h.width, h.bits) * std::size_t(h.height);
    if (Result r = DecodeRaw(h, p + pixelStart, size - pixelStart, colour); !r.ok())
        return r;
    // The conversion below looks colours up in the palette, which can hold fewer than 2^bits
    // entries, so the indexes are checked first.
    if (Result r = CheckPaletteIndexes("ico", colour); !r.ok())
        return r;
    const std::uint8_t* mask = p + pixelStart + xorBytes;
    const std::size_t maskStride = RowBytes(h.width, 1);
    const bool hasMask = size - pixelStart - xorBytes >= maskStride * std::size_t(h.height);
    if (!hasMask && h.bits != 32)
        return Result::Fail(GenericError, "ico transparency mask is truncated");
    if (Result r = Allocate(out, "ico", h.width, h.height, PixelFormat32bppARGB, false); !r.ok())
        return r;
    // Many 32-bit icons leave the fourth byte 0 throughout. Whether it is real alpha can be known
    // only after all rows are seen, so alpha is set in a second pass. DecodeRaw copied these
    // pixels unchanged, which is why colour still holds that byte.
    bool anyAlpha = false;
    for (int y = 0; y < h.height; ++y)
    {
        std::uint8_t* row = out.Row(y);
        ConvertRowToBGRA(colour.format, &colour.palette, colour.Row(y), h.width, row, true);
        if (h.bits == 32)
            for (int x = 0; x < h.width && !anyAlpha; ++x)
                anyAlpha = colour.Row(y)[4 * x + 3] != 0;
    }
    for (int y = 0; y < h.height; ++y)
    {
        std::uint8_t* row = out.Row(y);
        const std::uint8_t* m = mask + maskStride * std::size_t(h.height - 1 - y);
        for (int x = 0; x < h.width; ++x)
        {
            // Real alpha takes precedence over the mask. Otherwise the mask decides, one bit per
            // pixel with the leftmost in the high bit: 1 is transparent, 0 opaque.
            if (h.bits == 32 && anyAlpha)
                row[4 * x + 3] = colour.Row(y)[4 * x + 3];
            else
                row[4 * x + 3] = (hasMask && ((m[x >> 3] >> (7 - (x & 7))) & 1)) ? 0 : 255;
        }
    }
    SetResolution(h, out);
    return {};
}

Result EncodeBmp(const View& v, const std::string& path)
{
    int bits;
    switch (v.format)
    {
    case PixelFormat1bppIndexed: bits = 1; break;
    case PixelFormat4bppIndexed: bits = 4; break;
    case PixelFormat8bppIndexed: bits = 8; break;
    case PixelFormat16bppRGB555:
    case PixelFormat16bppARGB1555:
    case PixelFormat16bppRGB565: bits = 16; break;
    // Formats with no direct counterpart in the file are reduced: 48-bit colour and 16-bit grey to
    // 24 bits, and anything not listed to 32.
    case PixelFormat24bppRGB:
    case PixelFormat48bppRGB:
    case PixelFormat16bppGrayScale: bits = 24; break;
    default: bits = 32; break;
    }
    // Plain 16-bit data is understood as 5-5-5, so 5-6-5 pixels need their masks written out.
    const bool fields = v.format == PixelFormat16bppRGB565;
    std::size_t paletteEntries = bits <= 8 ? (std::size_t(1) << bits) : 0;
    std::vector<std::uint32_t> palette;
    if (bits <= 8)
    {
        if (v.palette && !v.palette->empty())
            palette = *v.palette;
        else
            for (std::size_t i = 0; i < paletteEntries; ++i)
            {
                // Without a palette the indexes are taken as an even grey ramp: 0 and 255 for 1
                // bit, steps of 17 for 4 bits, steps of 1 for 8 bits.
                const std::uint32_t g = std::uint32_t(i * 255 / (paletteEntries - 1));
                palette.push_back(0xFF000000u | (g << 16) | (g << 8) | g);
            }
        paletteEntries = palette.size();
    }
    const std::size_t stride = RowBytes(v.width, bits);
    const std::size_t headerBytes = 14 + 40 + (fields ? 12 : 0) + paletteEntries * 4;
    const std::uint64_t total = headerBytes + std::uint64_t(stride) * v.height;
    // The file and image size fields have 32 bits, so a larger total could not be recorded.
    if (total > 0xFFFFFFFFull)
        return Result::Fail(GenericError, "bitmap too large for a bmp file");
    // Zero-filled, so row padding and the header fields not set below are 0.
    std::vector<std::uint8_t> file(total, 0);
    auto put16 = [&](std::size_t at, unsigned value) { file[at] = std::uint8_t(value), file[at + 1] = std::uint8_t(value >> 8); };
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = std::uint8_t(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, std::uint32_t(total));
    put32(10, std::uint32_t(headerBytes));
    put32(14, 40);
    put32(18, std::uint32_t(v.width));
    // A positive height declares bottom-up storage, which the row loop below has to match.
    put32(22, std::uint32_t(v.height));
    put16(26, 1);
    put16(28, unsigned(bits));
    put32(30, fields ? BI_BITFIELDS : BI_RGB);
    put32(34, std::uint32_t(stride * v.height));
    // Converts dots per inch to whole pixels per metre: 96 / 0.0254 rounds to 3780. Values of 0 or
    // less are stored as 96 dpi.
    put32(38, std::uint32_t(std::lround((v.dpiX > 0 ? v.dpiX : 96.0) / 0.0254)));
    put32(42, std::uint32_t(std::lround((v.dpiY > 0 ? v.dpiY : 96.0) / 0.0254)));
    put32(46, std::uint32_t(paletteEntries));
    std::size_t at = 54;
    if (fields)
    {
        put32(at, 0xF800), put32(at + 4, 0x7E0), put32(at + 8, 0x1F);
        at += 12;
    }
    for (std::uint32_t c : palette)
    {
        // Written low byte first, the colour comes out as blue, green, red; the fourth byte is
        // reserved in the file, so alpha is cleared.
        put32(at, c & 0x00FFFFFFu);
        at += 4;
    }
    std::vector<std::uint8_t> bgra(std::size_t(v.width) * 4);
    for (int y = 0; y < v.height; ++y)
    {
        std::uint8_t* dst = file.data() + headerBytes + stride * std::size_t(v.height - 1 - y);
        const std::uint8_t* src = v.Row(y);
        // These formats already have the file's layout, so only the pixel bytes of each row are
        // copied and the padding stays 0.
        if (bits <= 16 || v.format == PixelFormat24bppRGB || v.format == PixelFormat32bppRGB ||
            v.format == PixelFormat32bppARGB)
            std::memcpy(dst, src, (std::size_t(v.width) * bits + 7) / 8);
        else
        {
            ConvertRowToBGRA(v.format, v.palette, src, v.width, bgra.data(), true);
            if (bits == 32)
                std::memcpy(dst, bgra.data(), bgra.size());
            else
                for (int x = 0; x < v.width; ++x)
                    std::memcpy(dst + 3 * x, bgra.data() + 4 * x, 3);
        }
    }
    return WriteFile(path, file);
}

} // namespace kvrimg
