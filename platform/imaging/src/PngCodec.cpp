// PNG through libpng, keeping palettes and bit depths where a pixel format
// holds them.
#include "ImageCodecs.h"

#include <cmath>
#include <png.h>

namespace kvrimg
{
namespace
{

// Turns PNG bytes into a Decoded image and a View into a PNG file, with this struct as the state
// libpng's callbacks share. DecodePng walks the chunks, then ReadPng picks a pixel format, sets
// matching transforms and reads rows from data; EncodePng has WritePng gather the whole file in
// out before anything reaches the disk. A libpng error fills the error text and jumps back to the
// setjmp in ReadPng or WritePng, so those two report by return code while their callers destroy
// the libpng structs and build the Result.
struct PngIo
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::vector<std::uint8_t>* out = nullptr;
    char error[256] = "";
};

// Relies on pos never passing size, so the subtraction cannot wrap. png_error does not return, so
// the copy runs only when enough bytes are left.
void ReadData(png_structp png, png_bytep dst, png_size_t n)
{
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (n > io->size - io->pos)
        png_error(png, "png data is truncated");
    std::memcpy(dst, io->data + io->pos, n);
    io->pos += n;
}

void WriteData(png_structp png, png_bytep src, png_size_t n)
{
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    io->out->insert(io->out->end(), src, src + n);
}

// Output goes to memory, so nothing needs flushing. With a null flush function libpng would use
// its default, which treats the io pointer as a FILE.
void FlushData(png_structp) {}

// Must not return, because libpng counts on the error handler to leave. The message is copied out
// first, cut to 255 characters, and the 1 becomes the value setjmp returns.
void OnError(png_structp png, png_const_charp message)
{
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->error, sizeof io->error, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct Plan
{
    KVRPixelFormat format = PixelFormatUndefined;
    bool expand2 = false; // 2-bit samples widened to 4-bit indexes
};

// Everything that libpng may leave by longjmp stays in plain data here.
int ReadPng(png_structp png, png_infop info, PngIo* io, Decoded* out, std::vector<std::uint8_t>* scratch,
            std::vector<png_bytep>* rows, Result* failure)
{
    // Return codes: 0 for success, 1 after a libpng error with its text in io->error, 2 when
    // *failure holds the reason. The image, scratch and rows belong to DecodePng, so a jump back
    // here leaves them alive to be destroyed there.
    if (setjmp(png_jmpbuf(png)))
        return 1;
    // libpng's own size refusal reads "Invalid IHDR data"; let the header
    // through and refuse it below in words that name our cap.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Bounds what one chunk may allocate to 8 MiB. It has to precede png_read_info, which already
    // reads the chunks ahead of the pixels.
    png_set_chunk_malloc_max(png, 8u << 20);
    // Text, profiles and the like are never used here; skipping them also
    // skips their decompression.
    static const png_byte ignored[] = "iCCP\0iTXt\0tEXt\0zTXt\0sPLT\0eXIf\0hIST\0sBIT\0tIME\0";
    // Each name takes five bytes with its NUL; nine names and the literal's own terminator make 46
    // bytes, and 46 / 5 gives 9.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, ignored, int(sizeof ignored / 5));
    png_set_read_fn(png, io, ReadData);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    const int channels = png_get_channels(png, info);
    // Deflate expands at most about 1032 to 1.
    const std::uint64_t perByte = std::max<std::uint64_t>(1, 1032 * 8 / std::uint64_t(std::max(1, depth * channels)));
    // perByte counts pixels per input byte: 8-bit RGB gives 8256 / 24 = 344, 1-bit grey 8256. The
    // casts to int hold because the limits set above stop at 2^31 - 1.
    if (Result r = CheckExpansion("png", int(w), int(h), io->size, perByte); !r.ok())
        return *failure = r, 2;

    Plan plan;
    std::vector<std::uint32_t>& palette = out->palette;
    png_color_16p transColour = nullptr;
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    // tRNS depends on the colour type: a list of alphas for a palette image, one transparent
    // sample value for grey or RGB. Each branch below uses the form that fits.
    const bool hasTrns = png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) != 0;
    if (type == PNG_COLOR_TYPE_PALETTE || (type == PNG_COLOR_TYPE_GRAY && depth <= 8))
    {
        plan.format = depth == 1 ? PixelFormat1bppIndexed : depth == 8 ? PixelFormat8bppIndexed : PixelFormat4bppIndexed;
        plan.expand2 = depth == 2;
        if (type == PNG_COLOR_TYPE_PALETTE)
        {
            png_colorp entries = nullptr;
            int count = 0;
            if (png_get_PLTE(png, info, &entries, &count))
                for (int i = 0; i < count; ++i)
                {
                    // tRNS may list fewer alphas than the palette has entries; the rest are
                    // opaque.
                    const std::uint32_t a = (hasTrns && transAlpha && i < transCount) ? transAlpha[i] : 255;
                    palette.push_back((a << 24) | (std::uint32_t(entries[i].red) << 16) |
                                      (std::uint32_t(entries[i].green) << 8) | entries[i].blue);
                }
        }
        else
        {
            const int count = 1 << depth;
            for (int i = 0; i < count; ++i)
            {
                // Spreads the levels over 0 to 255, so 2-bit grey gives 0, 85, 170 and 255, and
                // the raw sample serves as the index.
                const std::uint32_t g = std::uint32_t(i * 255 / (count - 1));
                // The transparent grey is given at the file's own depth, so it is compared with
                // the index and not with the scaled value.
                const std::uint32_t a = (hasTrns && transColour && transColour->gray == i) ? 0 : 255;
                palette.push_back((a << 24) | (g << 16) | (g << 8) | g);
            }
        }
        out->hasPalette = !palette.empty();
    }
    else if (type == PNG_COLOR_TYPE_GRAY)
    {
        plan.format = PixelFormat16bppGrayScale;
        // PNG stores 16-bit samples high byte first; this delivers them low byte first.
        png_set_swap(png);
    }
    else
    {
        // A tRNS colour becomes a real alpha channel below, so such an RGB image needs a format
        // with alpha although its colour type has none.
        const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || hasTrns;
        if (type == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        if (hasTrns)
            png_set_tRNS_to_alpha(png);
        png_set_bgr(png);
        if (depth == 16)
            png_set_swap(png);
        plan.format = depth == 16 ? (alpha ? PixelFormat64bppARGB : PixelFormat48bppRGB)
                                  : (alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB);
    }
    // Has to come before png_read_update_info. The pass count is not needed because png_read_image
    // runs all passes itself, over the full set of row pointers.
    const int passes = png_set_interlace_handling(png);
    (void)passes;
    // Brings info up to date with the transforms, so that png_get_rowbytes gives the size of a row
    // as delivered, not as stored.
    png_read_update_info(png, info);
    if (Result r = Allocate(*out, "png", int(w), int(h), plan.format, false); !r.ok())
        return *failure = r, 2;
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    rows->resize(h);
    if (plan.expand2)
    {
        // The packed 2-bit rows of the whole image are kept here, since interlaced passes come
        // back to the same rows; widening waits until all are complete.
        scratch->assign(rowBytes * h, 0);
        for (png_uint_32 y = 0; y < h; ++y)
            (*rows)[y] = scratch->data() + rowBytes * y;
    }
    else
    {
        // libpng writes rowBytes through each pointer and knows nothing of the stride, so this
        // must be settled before reading.
        if (rowBytes > std::size_t(out->stride))
            return *failure = Result::Fail(GenericError, "png rows are wider than expected"), 2;
        for (png_uint_32 y = 0; y < h; ++y)
            (*rows)[y] = out->Row(int(y));
    }
    png_read_image(png, rows->data());
    if (plan.expand2)
        for (png_uint_32 y = 0; y < h; ++y)
        {
            const std::uint8_t* src = (*rows)[y];
            std::uint8_t* dst = out->Row(int(y));
            for (png_uint_32 x = 0; x < w; x += 2)
            {
                // The leftmost sample is in the high bits: 0xE4 holds 3, 2, 1, 0 and becomes 0x32,
                // 0x10. An odd width leaves 0 in the last low nibble.
                const unsigned a = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                const unsigned b = x + 1 < w ? (src[(x + 1) >> 2] >> (6 - 2 * ((x + 1) & 3))) & 3 : 0;
                dst[x >> 1] = std::uint8_t((a << 4) | b);
            }
        }
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    // pHYs precedes the image data, so info already holds it. 3780 pixels per metre gives 96.012
    // dpi; with another unit or a zero, the image keeps the dpi it had.
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx > 0 && ry > 0)
    {
        out->dpiX = rx * 0.0254;
        out->dpiY = ry * 0.0254;
    }
    return 0;
}

int WritePng(png_structp png, png_infop info, PngIo* io, const View* v, std::vector<std::uint8_t>* row)
{
    if (setjmp(png_jmpbuf(png)))
        return 1;
    png_set_write_fn(png, io, WriteData, FlushData);
    const int bits = GetPixelFormatSize(v->format);
    bool greyIdentity = false;
    // When entry i is opaque grey i throughout, the indexes are themselves grey samples, and the
    // file can be plain grey without a palette.
    if (v->format == PixelFormat8bppIndexed && v->palette && v->palette->size() == 256)
    {
        greyIdentity = true;
        for (std::uint32_t i = 0; i < 256 && greyIdentity; ++i)
            greyIdentity = (*v->palette)[i] == (0xFF000000u | (i << 16) | (i << 8) | i);
    }
    enum { Direct, Bgr, BgrFiller, Convert } mode = Direct;
    if (greyIdentity)
        png_set_IHDR(png, info, v->width, v->height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    else if (IsIndexedPixelFormat(v->format))
    {
        std::vector<png_color> entries;
        std::vector<png_byte> alpha;
        const std::size_t count = (v->palette && !v->palette->empty()) ? v->palette->size() : (std::size_t(1) << bits);
        bool anyAlpha = false;
        for (std::size_t i = 0; i < count; ++i)
        {
            std::uint32_t c;
            if (v->palette && !v->palette->empty())
                c = (*v->palette)[i];
            else
            {
                // Without a palette a grey ramp stands in; at 4 bits its 16 entries step by 17.
                const std::uint32_t g = std::uint32_t(i * 255 / (count - 1));
                c = 0xFF000000u | (g << 16) | (g << 8) | g;
            }
            entries.push_back(png_color{png_byte(c >> 16), png_byte(c >> 8), png_byte(c)});
            alpha.push_back(png_byte(c >> 24));
            anyAlpha = anyAlpha || (c >> 24) != 255;
        }
        png_set_IHDR(png, info, v->width, v->height, bits, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, entries.data(), int(entries.size()));
        if (anyAlpha)
            png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
    }
    else if (v->format == PixelFormat16bppGrayScale)
    {
        png_set_IHDR(png, info, v->width, v->height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    else if (v->format == PixelFormat24bppRGB)
    {
        png_set_IHDR(png, info, v->width, v->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        mode = Bgr;
    }
    else if (v->format == PixelFormat32bppRGB)
    {
        png_set_IHDR(png, info, v->width, v->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        mode = BgrFiller;
    }
    else
    {
        png_set_IHDR(png, info, v->width, v->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Formats with no branch of their own are converted row by row and leave as 8-bit RGBA.
        mode = v->format == PixelFormat32bppARGB ? Bgr : Convert;
    }
    const double dpiX = v->dpiX > 0 ? v->dpiX : 96.0, dpiY = v->dpiY > 0 ? v->dpiY : 96.0;
    // PNG wants whole pixels per metre: 96 dpi is 3779.5 and rounds to 3780.
    png_set_pHYs(png, info, png_uint_32(std::lround(dpiX / 0.0254)), png_uint_32(std::lround(dpiY / 0.0254)),
                 PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // The row transforms follow png_write_info because png_set_filler and png_set_swap consult the
    // colour type and depth it has recorded.
    if (mode != Direct)
        png_set_bgr(png);
    if (mode == BgrFiller)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    if (v->format == PixelFormat16bppGrayScale)
        png_set_swap(png);
    // libpng copies a row before transforming it, so the const_cast below does not let it change
    // the view's pixels.
    for (int y = 0; y < v->height; ++y)
    {
        if (mode == Convert)
        {
            ConvertRowToBGRA(v->format, v->palette, v->Row(y), v->width, row->data(), true);
            png_write_row(png, row->data());
        }
        else
            png_write_row(png, const_cast<png_bytep>(v->Row(y)));
    }
    png_write_end(png, info);
    return 0;
}

} // namespace

// Every chunk must fit in the data before libpng sees it: libpng allocates a
// chunk's declared length before reading it.
Result CheckChunks(const std::uint8_t* data, std::size_t size)
{
    // Skips the signature without checking it; data of 8 bytes or fewer passes here and fails in
    // libpng.
    std::size_t pos = 8;
    while (pos < size)
    {
        // Length, type and CRC take 12 bytes even in an empty chunk. This test also keeps the
        // subtraction below from wrapping.
        if (size - pos < 12)
            return Result::Fail(GenericError, "png data is truncated inside a chunk header");
        const std::uint32_t length = (std::uint32_t(data[pos]) << 24) | (std::uint32_t(data[pos + 1]) << 16) |
                                     (std::uint32_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length > size - pos - 12)
            return Result::Fail(GenericError, Format("png chunk \"%.4s\" claims %u bytes where the data has %zu left",
                                                     reinterpret_cast<const char*>(data + pos + 4), length,
                                                     size - pos - 12));
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0)
            break;
        // The length test above keeps pos from passing size. Data that ends exactly after a chunk
        // without an IEND also leaves the loop as a success.
        pos += 12 + std::size_t(length);
    }
    return {};
}

Result DecodePng(const std::uint8_t* data, std::size_t size, Decoded& out)
{
    if (Result r = CheckChunks(data, size); !r.ok())
        return r;
    PngIo io;
    io.data = data;
    io.size = size;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
    if (!png)
        return Result::Fail(OutOfMemory, "png reader could not be created");
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Result::Fail(OutOfMemory, "png reader could not be created");
    }
    Decoded image;
    std::vector<std::uint8_t> scratch;
    std::vector<png_bytep> rows;
    Result failure;
    const int rc = ReadPng(png, info, &io, &image, &scratch, &rows, &failure);
    png_destroy_read_struct(&png, &info, nullptr);
    if (rc == 1)
        return Result::Fail(GenericError, Format("png data is not valid: %s", io.error));
    if (rc == 2)
        return failure;
    // out is assigned only here, so a failed decode leaves the caller's image as it was.
    out = std::move(image);
    return {};
}

Result EncodePng(const View& v, const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    PngIo io;
    io.out = &bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
    if (!png)
        return Result::Fail(OutOfMemory, "png writer could not be created");
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> row(std::size_t(v.width) * 4);
    // A missing info struct takes the same path as a libpng error, so the write struct is still
    // destroyed.
    const int rc = info ? WritePng(png, info, &io, &v, &row) : 1;
    png_destroy_write_struct(&png, &info);
    if (rc != 0)
        return Result::Fail(GenericError, Format("png encoding failed: %s", io.error));
    return WriteFile(path, bytes);
}

} // namespace kvrimg
