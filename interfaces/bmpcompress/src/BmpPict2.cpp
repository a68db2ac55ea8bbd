/*
 * Turns a device-independent bitmap into a PNG through libpng or a JPEG through turbojpeg. Convert
 * checks the arguments, CheckSource fills a Source from the header, and the encoders then pull
 * rows from it as RGBA, top first, and Pack them into the output layout. Failures travel as return
 * codes, with the text kept in a per-thread string; C++ exceptions are caught at the extern "C"
 * entry points. A Source points into the caller's memory, so header, colour table and pixels must
 * stay unchanged until the conversion returns.
 */
#include "BmpPict2.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

namespace {

// One string per thread, so parallel conversions cannot mix up their messages. Callers get a
// pointer into it, which the next conversion on the same thread may invalidate.
thread_local std::string tlsError;

// Hands the code straight back, so a check can store its text and leave in one return statement.
int Fail(int result, const std::string& message)
{
    tlsError = message;
    return result;
}

// One channel of a bit-field pixel, scaled to 0..255.
struct Channel
{
    std::uint32_t mask = 0;
    int shift = 0;
    // Largest value of the field once shifted down, such as 31 for five bits. Get divides by it,
    // so a zero mask has to be answered before that.
    std::uint32_t max = 0;

    // Derives shift and max from the mask: 0x07E0 gives shift 5 and max 63. False means that the
    // mask has holes and the channel must not be used.
    bool Set(std::uint32_t m)
    {
        mask = m;
        if (m == 0)
            return true; // absent channel
        shift = 0;
        // Ends because m is not zero here; a zero mask would shift past the width of the type.
        while (!((m >> shift) & 1u))
            ++shift;
        std::uint32_t run = m >> shift;
        // A run of ones shares no bit with its successor: 0x3F & 0x40 is 0. The mask 0xA800 shifts
        // down to 0x15, and 0x15 & 0x16 leaves 0x14, so it is refused. A full 32-bit mask passes,
        // as run + 1 wraps to 0.
        if ((run & (run + 1)) != 0)
            return false; // not one contiguous run of bits
        max = run;
        return true;
    }
    std::uint8_t Get(std::uint32_t pixel) const
    {
        if (!mask)
            return 0;
        std::uint32_t v = (pixel & mask) >> shift;
        // Adding max / 2 rounds to the nearest value: 16 of 31 gives (4080 + 15) / 31 = 132. The
        // product is 64 bits wide because a wide field times 255 overflows 32 bits.
        return std::uint8_t((std::uint64_t(v) * 255u + max / 2) / max);
    }
};

// The source bitmap, checked: every read below stays inside what it declares.
struct Source
{
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitCount = 0;
    // Distance between stored rows, padding included.
    std::uint32_t rowBytes = 0;
    const std::uint8_t* bits = nullptr;
    // Points into the caller's BITMAPINFO; stays null above 8 bits per pixel.
    const RGBQUAD* palette = nullptr;
    std::uint32_t paletteCount = 0;
    Channel red, green, blue, alpha;
    // False when there is no alpha mask; ReadRow then reports 255 for the pixel's alpha.
    bool hasAlpha = false;

    const std::uint8_t* Row(int topFirst) const
    {
        // Bottom-up bitmaps store the last row first: with height 7, picture row 0 is stored row
        // 6.
        int stored = topDown ? topFirst : height - 1 - topFirst;
        return bits + std::size_t(stored) * rowBytes;
    }

    // One row, top first, as RGBA.
    void ReadRow(int topFirst, std::uint8_t* rgba) const
    {
        const std::uint8_t* row = Row(topFirst);
        for (int x = 0; x < width; ++x, rgba += 4)
        {
            // Opaque black is what remains when a palette index has no entry.
            std::uint8_t r = 0, g = 0, b = 0, a = 255;
            if (bitCount <= 8)
            {
                // Packed pixels start at the high end of the byte. At 4 bits, 0x3A holds 3 for
                // even x and 10 for odd x; at 1 bit, x = 10 is bit 5 of byte 1.
                unsigned index;
                if (bitCount == 8)
                    index = row[x];
                else if (bitCount == 4)
                    index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
                else
                    index = (row[x >> 3] >> (7 - (x & 7))) & 0x01;
                // An index past the colour table reads as black, as GDI draws it.
                if (index < paletteCount)
                {
                    r = palette[index].rgbRed;
                    g = palette[index].rgbGreen;
                    b = palette[index].rgbBlue;
                }
            }
            else if (bitCount == 24)
            {
                // Bitmap rows store blue first.
                b = row[3 * x];
                g = row[3 * x + 1];
                r = row[3 * x + 2];
            }
            else
            {
                std::uint32_t pixel;
                // Put together byte by byte, low byte first, so neither the alignment of the row
                // nor the host's byte order matters.
                if (bitCount == 16)
                    pixel = std::uint32_t(row[2 * x]) | std::uint32_t(row[2 * x + 1]) << 8;
                else
                    pixel = std::uint32_t(row[4 * x]) | std::uint32_t(row[4 * x + 1]) << 8 |
                            std::uint32_t(row[4 * x + 2]) << 16 | std::uint32_t(row[4 * x + 3]) << 24;
                r = red.Get(pixel);
                g = green.Get(pixel);
                b = blue.Get(pixel);
                if (hasAlpha)
                    a = alpha.Get(pixel);
            }
            rgba[0] = r;
            rgba[1] = g;
            rgba[2] = b;
            rgba[3] = a;
        }
    }
};

// Copies instead of casting, because p need not be aligned for a 32-bit read.
std::uint32_t ReadU32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Fills src step by step and returns RasterConvertOk only at the end; after any other result src
// is half filled and must not be read. Dimensions are bounded before sizes are computed from them,
// so an oversized bitmap is reported as too large even when its pixels are also short.
int CheckSource(const BITMAPINFO* info, const void* bits, std::size_t bitsSize, Source& src)
{
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // V4 and V5 headers (108, 124 bytes) start with the same fields.
    if (h.biSize < 40 || h.biSize > 124)
        return Fail(RasterConvertBadBitmap, "bitmap header size " + std::to_string(h.biSize) + " is not 40 to 124 bytes");
    // The most negative height is refused because negating it below would overflow.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<std::int32_t>::min())
        return Fail(RasterConvertBadBitmap, "bitmap of " + std::to_string(h.biWidth) + " x " +
                                                std::to_string(h.biHeight) + " pixels has no picture");
    src.width = h.biWidth;
    src.topDown = h.biHeight < 0;
    src.height = src.topDown ? -h.biHeight : h.biHeight;
    std::uint64_t pixels = std::uint64_t(src.width) * std::uint64_t(src.height);
    // Both limits are needed: 8192 x 8192 passes the side limit but has twice the pixels allowed.
    if (src.width > 65500 || src.height > 65500 || pixels > RASTER_CONVERT_MAX_PIXELS)
        return Fail(RasterConvertTooLarge, "bitmap of " + std::to_string(src.width) + " x " + std::to_string(src.height) +
                                               " pixels is larger than this converter takes (" +
                                               std::to_string(RASTER_CONVERT_MAX_PIXELS) + " pixels, 65500 a side)");
    src.bitCount = h.biBitCount;
    switch (src.bitCount)
    {
    case 1:
    case 4:
    case 8:
    case 24:
        if (h.biCompression != BI_RGB)
            return Fail(RasterConvertBadBitmap, "compression " + std::to_string(h.biCompression) + " of a " +
                                                    std::to_string(src.bitCount) + "-bit bitmap is not supported");
        break;
    case 16:
    case 32:
        if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)
            return Fail(RasterConvertBadBitmap, "compression " + std::to_string(h.biCompression) + " of a " +
                                                    std::to_string(src.bitCount) + "-bit bitmap is not supported");
        break;
    default:
        return Fail(RasterConvertBadBitmap, "bitmaps of " + std::to_string(src.bitCount) + " bits per pixel are not supported");
    }

    const std::uint8_t* afterHeader = reinterpret_cast<const std::uint8_t*>(info) + h.biSize;
    if (src.bitCount <= 8)
    {
        std::uint32_t most = 1u << src.bitCount;
        // A table shorter than 2^bits is accepted; ReadRow checks indexes against this count. A
        // longer one is refused below.
        src.paletteCount = h.biClrUsed ? h.biClrUsed : most;
        if (src.paletteCount > most)
            return Fail(RasterConvertBadBitmap, "colour table of " + std::to_string(h.biClrUsed) + " entries for a " +
                                                    std::to_string(src.bitCount) + "-bit bitmap");
        src.palette = reinterpret_cast<const RGBQUAD*>(afterHeader);
    }
    else if (src.bitCount == 16 || src.bitCount == 32)
    {
        std::uint32_t r, g, b, a = 0;
        // Masks inside the header need a header that holds them (52 bytes and
        // more); a header between 40 and 52 bytes would have them read from
        // beyond its end.
        if (h.biCompression == BI_BITFIELDS && h.biSize > 40 && h.biSize < 52)
            return Fail(RasterConvertBadBitmap, "bitmap header of " + std::to_string(h.biSize) +
                                                    " bytes cannot hold the bit-field masks");
        if (h.biCompression == BI_BITFIELDS)
        {
            // A 40-byte header is followed by the three masks; larger headers hold them.
            const std::uint8_t* masks = h.biSize == 40 ? afterHeader : reinterpret_cast<const std::uint8_t*>(info) + 40;
            r = ReadU32(masks);
            g = ReadU32(masks + 4);
            b = ReadU32(masks + 8);
            // The fourth mask sits at offset 52, so the header must have at least 56 bytes to hold
            // it. With a 40-byte header a stays 0 and the bitmap counts as opaque.
            if (h.biSize >= 56)
                a = ReadU32(masks + 12);
        }
        else if (src.bitCount == 16)
        {
            // The top bit belongs to no channel and a stays 0, so plain 16-bit bitmaps have no
            // alpha.
            r = 0x7C00, g = 0x03E0, b = 0x001F;
        }
        else
        {
            // The fourth byte is taken as alpha in all plain 32-bit bitmaps. It reaches the image
            // only when KeepAlpha asks for it.
            r = 0x00FF0000, g = 0x0000FF00, b = 0x000000FF, a = 0xFF000000;
        }
        if (src.bitCount == 16)
        {
            // Drops mask bits that a 16-bit pixel cannot have. Otherwise 0x1F800 would give max 63
            // where the pixel supplies five bits, and the channel could never reach 255.
            r &= 0xFFFF, g &= 0xFFFF, b &= 0xFFFF, a &= 0xFFFF;
        }
        // A single missing colour channel is accepted and reads as 0; with all three missing there
        // is no picture.
        if (!src.red.Set(r) || !src.green.Set(g) || !src.blue.Set(b) || !src.alpha.Set(a) || (r | g | b) == 0)
            return Fail(RasterConvertBadBitmap, "bit-field masks are not contiguous runs of bits");
        src.hasAlpha = a != 0;
    }

    std::uint64_t rowBytes = DibRowBytes(src.width, src.bitCount);
    // Computed in 64 bits. For 13 x 7 at 24 bits a row is 39 bytes padded to 40, so 280 bytes are
    // needed.
    std::uint64_t need = rowBytes * std::uint64_t(src.height);
    if (bitsSize < need)
        return Fail(RasterConvertBadBitmap, "bitmap of " + std::to_string(src.width) + " x " + std::to_string(src.height) +
                                                " at " + std::to_string(src.bitCount) + " bits needs " +
                                                std::to_string(need) + " bytes of pixels, " + std::to_string(bitsSize) +
                                                " were given");
    // Stored after the size test: from here on Row can address any row of the picture without
    // leaving the caller's bits.
    src.rowBytes = std::uint32_t(rowBytes);
    src.bits = static_cast<const std::uint8_t*>(bits);
    return RasterConvertOk;
}

// Stops at the first coloured pixel, so a grey picture costs one full extra pass. Alpha plays no
// part. row is scratch space and must hold width * 4 bytes.
bool AllGrey(const Source& src, std::vector<std::uint8_t>& row)
{
    for (int y = 0; y < src.height; ++y)
    {
        src.ReadRow(y, row.data());
        for (int x = 0; x < src.width; ++x)
        {
            const std::uint8_t* p = &row[std::size_t(x) * 4];
            if (p[0] != p[1] || p[1] != p[2])
                return false;
        }
    }
    return true;
}

// Packs an RGBA row into the output layout: 1 (grey), 2 (grey+alpha), 3 or 4 bytes a pixel.
void Pack(const std::uint8_t* rgba, int width, int channels, std::uint8_t* out)
{
    for (int x = 0; x < width; ++x, rgba += 4)
    {
        // One and two channels take red for grey; callers ask for them only after AllGrey has
        // found the three colours equal.
        switch (channels)
        {
        case 1:
            *out++ = rgba[0];
            break;
        case 2:
            *out++ = rgba[0];
            *out++ = rgba[3];
            break;
        case 3:
            std::memcpy(out, rgba, 3);
            out += 3;
            break;
        default:
            std::memcpy(out, rgba, 4);
            out += 4;
            break;
        }
    }
}

// The caller's buffer as libpng's output: bytes beyond it are counted, never written.
struct Sink
{
    std::uint8_t* buffer;
    std::size_t capacity;
    // Bytes produced so far, including those that were not stored, so it may exceed capacity.
    std::size_t used;
};

void SinkWrite(png_structp png, png_bytep data, png_size_t size)
{
    Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
    // The first test keeps the subtraction from wrapping once used has passed capacity. A block
    // that does not fit is skipped whole: with 90 of 100 bytes used, a block of 20 stores nothing
    // and moves used to 110.
    if (sink->used <= sink->capacity && size <= sink->capacity - sink->used)
        std::memcpy(sink->buffer + sink->used, data, size);
    // Counting goes on after the buffer is full, so the encoder runs to its end and used becomes
    // the length really needed.
    sink->used += size;
}

// Nothing is buffered here, but libpng needs the function: given null, it would use its default
// flush, which takes the io pointer for a FILE.
void SinkFlush(png_structp) {}

// libpng does not allow its error handler to return. The text is stored first, then the jump lands
// at the setjmp in WritePng.
void PngError(png_structp png, png_const_charp message)
{
    tlsError = std::string("PNG encoder: ") + message;
    png_longjmp(png, 1);
}

// Drops warnings, so tlsError stays empty when the conversion succeeds.
void PngWarning(png_structp, png_const_charp) {}

// Borrowed pointers to what EncodePng owns. The row buffers live out there, so a jump out of
// libpng does not skip their destructors.
struct PngJob
{
    const Source* src;
    const RasterConvertOptions* options;
    int channels;
    std::vector<std::uint8_t>* rgba;
    std::vector<std::uint8_t>* packed;
};

// Kept free of objects with destructors: libpng leaves it by longjmp.
bool WritePng(png_structp png, png_infop pngInfo, const PngJob& job, Sink& sink, const BITMAPINFOHEADER& h)
{
    // Must precede the libpng calls below, since a failure in one of them returns to this point.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &sink, SinkWrite, SinkFlush);
    // Indexed by channel count, 1 to 4; entry 0 is a filler.
    static const int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                 PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, pngInfo, png_uint_32(job.src->width), png_uint_32(job.src->height), 8, kTypes[job.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, job.options->BestCompression ? 9 : 6);
    std::int32_t resX = job.options->ResolutionX > 0 ? job.options->ResolutionX : h.biXPelsPerMeter;
    std::int32_t resY = job.options->ResolutionY > 0 ? job.options->ResolutionY : h.biYPelsPerMeter;
    // Each axis falls back to the bitmap's own value, but the chunk is written only when both are
    // known.
    if (resX > 0 && resY > 0)
        png_set_pHYs(png, pngInfo, png_uint_32(resX), png_uint_32(resY), PNG_RESOLUTION_METER);
    png_write_info(png, pngInfo);
    for (int y = 0; y < job.src->height; ++y)
    {
        job.src->ReadRow(y, job.rgba->data());
        Pack(job.rgba->data(), job.src->width, job.channels, job.packed->data());
        png_write_row(png, job.packed->data());
    }
    png_write_end(png, pngInfo);
    return true;
}

// Owns the libpng structures and row buffers around WritePng, so they are released here on success
// and failure alike. *length changes only on success or when the buffer is too small.
int EncodePng(const Source& src, const RasterConvertOptions& options, const BITMAPINFOHEADER& h, bool grey,
              std::uint8_t* buffer, std::uint32_t* length)
{
    // Asking for alpha on a bitmap without an alpha mask quietly gives an image without it.
    bool alpha = options.KeepAlpha && src.hasAlpha;
    int channels = grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
    std::vector<std::uint8_t> rgba(std::size_t(src.width) * 4);
    std::vector<std::uint8_t> packed(std::size_t(src.width) * std::size_t(channels));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return Fail(RasterConvertEncoder, "PNG encoder cannot start");
    png_infop pngInfo = png_create_info_struct(png);
    if (!pngInfo)
    {
        png_destroy_write_struct(&png, nullptr);
        return Fail(RasterConvertEncoder, "PNG encoder cannot start");
    }
    Sink sink{buffer, *length, 0};
    PngJob job{&src, &options, channels, &rgba, &packed};
    bool ok = WritePng(png, pngInfo, job, sink, h);
    png_destroy_write_struct(&png, &pngInfo);
    // PngError has already stored the text; calling Fail here would replace it with a vaguer one.
    if (!ok)
        return RasterConvertEncoder;
    if (sink.used > sink.capacity)
    {
        // Taken after the encoder finished, so this is the full length. One beyond 32 bits is
        // reported as 0.
        std::size_t needed = sink.used;
        *length = needed > std::numeric_limits<std::uint32_t>::max() ? 0 : std::uint32_t(needed);
        return Fail(RasterConvertTooSmall, "PNG image of " + std::to_string(needed) + " bytes does not fit the buffer of " +
                                               std::to_string(sink.capacity) + " bytes");
    }
    *length = std::uint32_t(sink.used);
    return RasterConvertOk;
}

// Builds the whole picture in memory first, because tjCompress2 takes it in one piece: up to 96
// MiB for a colour bitmap at the pixel limit. JPEG stores no alpha, so the fourth byte is dropped.
int EncodeJpeg(const Source& src, const RasterConvertOptions& options, bool grey, std::uint8_t* buffer,
               std::uint32_t* length)
{
    int quality = options.Quality == 0 ? 85 : options.Quality;
    int channels = grey ? 1 : 3;
    std::vector<std::uint8_t> rgba(std::size_t(src.width) * 4);
    std::vector<std::uint8_t> image(std::size_t(src.width) * std::size_t(src.height) * std::size_t(channels));
    for (int y = 0; y < src.height; ++y)
    {
        src.ReadRow(y, rgba.data());
        // Rows are laid end to end without padding, which is what the pitch of 0 passed to
        // tjCompress2 means.
        Pack(rgba.data(), src.width, channels, image.data() + std::size_t(y) * std::size_t(src.width) * channels);
    }
    tjhandle tj = tjInitCompress();
    if (!tj)
        return Fail(RasterConvertEncoder, std::string("JPEG encoder cannot start: ") + tjGetErrorStr2(nullptr));
    // The encoder allocates its own output: with a fixed buffer turbojpeg
    // assumes the worst-case size and could write past a smaller one.
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // A null output pointer makes turbojpeg allocate the result, to be released with tjFree.
    // Colour pictures use 4:2:0, which halves the colour detail both ways; grey has none to
    // reduce.
    int rc = tjCompress2(tj, image.data(), src.width, 0, src.height, grey ? TJPF_GRAY : TJPF_RGB, &jpeg, &jpegSize,
                         grey ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
    int result = RasterConvertOk;
    if (rc != 0)
        result = Fail(RasterConvertEncoder, std::string("JPEG encoder: ") + tjGetErrorStr2(tj));
    else if (jpegSize > *length)
    {
        // The message quotes the caller's capacity, so it must be built before *length is
        // overwritten.
        result = Fail(RasterConvertTooSmall, "JPEG image of " + std::to_string(jpegSize) +
                                                 " bytes does not fit the buffer of " + std::to_string(*length) + " bytes");
        *length = jpegSize > std::numeric_limits<std::uint32_t>::max() ? 0 : std::uint32_t(jpegSize);
    }
    else
    {
        std::memcpy(buffer, jpeg, jpegSize);
        *length = std::uint32_t(jpegSize);
    }
    // The branches above set result instead of returning, so that they all reach this cleanup.
    tjFree(jpeg);
    tjDestroy(tj);
    return result;
}

// Checks the options before it looks at the bitmap, so a bad argument is reported even when the
// bitmap is bad too.
int Convert(const RasterConvertOptions* options, const BITMAPINFO* info, const void* bits, std::size_t bitsSize,
            void* buffer, std::uint32_t* length)
{
    // A null buffer is allowed with *length 0: that is a size query, answered with
    // RasterConvertTooSmall and the needed length.
    if (!options || !info || !bits || !length || (!buffer && *length > 0))
        return Fail(RasterConvertBadArgument, "null argument");
    if (options->Format != RasterFormatJpeg && options->Format != RasterFormatPng)
        return Fail(RasterConvertBadArgument, "unknown image format " + std::to_string(options->Format));
    if (options->BitDepth != 0 && options->BitDepth != 8)
        return Fail(RasterConvertBadArgument, std::to_string(options->BitDepth) + " bits per sample are not made");
    // Checked for JPEG alone; the PNG path does not read Quality.
    if (options->Format == RasterFormatJpeg && (options->Quality < 0 || options->Quality > 100))
        return Fail(RasterConvertBadArgument, "JPEG quality " + std::to_string(options->Quality) + " is not 1 to 100");

    Source src;
    int rc = CheckSource(info, bits, bitsSize, src);
    if (rc != RasterConvertOk)
        return rc;
    bool grey = false;
    if (options->AllowGrey)
    {
        std::vector<std::uint8_t> row(std::size_t(src.width) * 4);
        grey = AllGrey(src, row);
    }
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    if (options->Format == RasterFormatPng)
        return EncodePng(src, *options, info->bmiHeader, grey, out, length);
    return EncodeJpeg(src, *options, grey, out, length);
}

} // namespace

// Creates and destroys a compressor as a trial and keeps nothing, which is why repeated calls are
// harmless.
extern "C" int InitRasterConverter()
{
    try
    {
        tjhandle tj = tjInitCompress();
        if (!tj)
            return Fail(RasterConvertEncoder, "JPEG encoder cannot start");
        tjDestroy(tj);
        tlsError.clear();
        return RasterConvertOk;
    }
    catch (const std::exception& e)
    {
        return Fail(RasterConvertEncoder, e.what());
    }
}

extern "C" int ConvertRasterBITMAPINFO2Mem(const RasterConvertOptions* options, const BITMAPINFO* info, const void* bits,
                                           std::size_t bitsSize, void* buffer, std::uint32_t* length)
{
    try
    {
        // Cleared first, so a text left by an earlier failure does not survive a success.
        tlsError.clear();
        return Convert(options, info, bits, bitsSize, buffer, length);
    }
    catch (const std::bad_alloc&)
    {
        // bad_alloc derives from std::exception, so its handler must stay first or a memory
        // shortage would be reported as an encoder failure.
        return Fail(RasterConvertTooLarge, "not enough memory to convert the bitmap");
    }
    catch (const std::exception& e)
    {
        return Fail(RasterConvertEncoder, e.what());
    }
}

extern "C" const char* GetRasterConverterError() { return tlsError.c_str(); }
