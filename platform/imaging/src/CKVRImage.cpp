/*
 * Turns image data from memory, files, device-independent bitmaps or a blank request into a
 * CKVRImage that holds its pixels in one owned buffer, and lets callers lock, rotate, re-palette
 * and save them. The factories fill a Decoded and a Result and end in Make, which checks palette
 * indexes and stores either the pixels with status Ok or an empty Decoded with the failure and its
 * reason. Methods that need pixels therefore test m_status first. The size limits are process-wide
 * and are consulted before pixel memory is allocated. A count of open locks keeps RotateFlip from
 * replacing the buffer while a caller may still point into it.
 */
#include "KVRImage.h"
#include "KVRFiles.h"

#include "ImageCodecs.h"
#include "KVRJpegRows.h"
#include "KVRWinTypes.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace kvrimg
{
namespace
{
// Atomic because the limits are shared by the whole process and are read during decodes that may
// run on several threads. The defaults are 32768 pixels per side and 2^30 bytes of pixels.
std::atomic<int> g_maxSide{32768};
std::atomic<std::uint64_t> g_maxBytes{std::uint64_t(1) << 30};
} // namespace

// The text is cut to 511 characters, since vsnprintf stops at the buffer's size and still writes
// the closing zero. A long path in a message can lose its end but cannot overrun the buffer.
std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Works from the sizes alone and allocates nothing, so a decoder that writes into rows of its
// caller can use it as well as Allocate. The sides are tested before the product, so the byte
// count is worked out only from positive sides within the cap.
Result CheckPixels(const char* what, int width, int height, KVRPixelFormat format)
{
    const KVRImageLimits limits = KVRGetImageLimits();
    if (width <= 0 || height <= 0)
        return Result::Fail(InvalidParameter, Format("%s image has no pixels (%d x %d)", what, width, height));
    if (width > limits.maxSide || height > limits.maxSide)
        return Result::Fail(OutOfMemory, Format("%s image of %d x %d pixels is larger than the %d pixels per side "
                                                "this reader accepts",
                                                what, width, height, limits.maxSide));
    // Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, which round up to 8 words,
    // or 32 bytes. The byte cap thus counts the padding too.
    const std::size_t stride = RowBytes(width, GetPixelFormatSize(format));
    const std::uint64_t bytes = std::uint64_t(stride) * std::uint64_t(height);
    if (bytes > limits.maxBytes)
        return Result::Fail(OutOfMemory, Format("%s image of %d x %d pixels needs %llu MB, more than the %llu MB "
                                                "this reader accepts",
                                                what, width, height, (unsigned long long)(bytes >> 20),
                                                (unsigned long long)(limits.maxBytes >> 20)));
    return {};
}

// On failure out is left as it was. On success only the pixels, sides, format and stride are set,
// so a resolution or palette put there beforehand survives, which RotateFlip depends on.
Result Allocate(Decoded& out, const char* what, int width, int height, KVRPixelFormat format, bool zero)
{
    if (Result r = CheckPixels(what, width, height, format); !r.ok())
        return r;
    const std::size_t stride = RowBytes(width, GetPixelFormatSize(format));
    const std::uint64_t bytes = std::uint64_t(stride) * std::uint64_t(height);
    // Both calloc and malloc pair with the std::free in FreeDeleter; memory from new would not.
    // Without zeroing, the caller has to write each row itself.
    void* p = zero ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!p)
        return Result::Fail(OutOfMemory, Format("no memory for the %d x %d pixels of the %s image", width, height, what));
    out.pixels.reset(static_cast<std::uint8_t*>(p));
    out.width = width;
    out.height = height;
    out.format = format;
    out.stride = int(stride);
    return {};
}

// Takes 64-bit sides so that a header's unsigned 32-bit value can be compared before it is
// narrowed to int. Zero and negative sides pass here and are refused later by CheckPixels.
Result CheckSides(const char* what, std::int64_t width, std::int64_t height)
{
    const int maxSide = KVRGetImageLimits().maxSide;
    if (width > maxSide || height > maxSide)
        return Result::Fail(OutOfMemory, Format("%s header claims %lld x %lld pixels, more than the %d pixels per "
                                                "side this reader accepts",
                                                what, (long long)width, (long long)height, maxSide));
    return {};
}

// Compares the claimed pixels with what the data could hold, plus a flat allowance of 2^20 pixels
// so that small files of plain images are not refused. With 512 pixels per byte, a 1000-byte file
// may claim 512000 + 1048576 = 1560576 pixels: 1249 x 1249 passes and 1250 x 1250 does not.
Result CheckExpansion(const char* what, int width, int height, std::size_t dataSize, std::uint64_t pixelsPerByte)
{
    if (Result r = CheckSides(what, width, height); !r.ok())
        return r;
    // A negative side counts as zero, since converting it to unsigned would make it a huge number.
    const std::uint64_t pixels = std::uint64_t(width > 0 ? width : 0) * std::uint64_t(height > 0 ? height : 0);
    if (pixels > std::uint64_t(dataSize) * pixelsPerByte + (std::uint64_t(1) << 20))
        return Result::Fail(GenericError, Format("%s header claims %d x %d pixels from a %zu byte file", what, width,
                                                 height, dataSize));
    return {};
}

// Images that are not indexed, or have no palette, pass unexamined. Otherwise the scan stops at
// the first pixel whose index is not below the palette's size and names its position.
Result CheckPaletteIndexes(const char* what, const Decoded& image)
{
    if (!IsIndexedPixelFormat(image.format) || !image.hasPalette)
        return {};
    const int bits = GetPixelFormatSize(image.format);
    const int count = int(image.palette.size());
    // A palette that covers all values the bits can form, such as 16 entries for 4 bits, cannot be
    // exceeded, so the pass over the pixels is saved.
    if (count >= (1 << bits))
        return {};
    for (int y = 0; y < image.height; ++y)
    {
        const std::uint8_t* row = image.pixels.get() + std::size_t(y) * image.stride;
        for (int x = 0; x < image.width; ++x)
        {
            int index;
            // Packed pixels run from the high bits down. At 4 bits, pixel 5 is the low half of
            // byte 2; at 1 bit, pixel 10 is bit 5 of byte 1.
            if (bits == 8)
                index = row[x];
            else if (bits == 4)
                index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
            else
                index = (row[x >> 3] >> (7 - (x & 7))) & 1;
            if (index >= count)
                return Result::Fail(GenericError, Format("%s pixel (%d, %d) uses colour %d of a %d-entry palette",
                                                         what, x, y, index, count));
        }
    }
    return {};
}

// Writes (width + 1) / 2 bytes and leaves any row padding alone. For an odd width the last low
// nibble is zero, so indexes 1, 2, 3 become 0x12, 0x30.
void PackNibbles(const std::uint8_t* indexes, int width, std::uint8_t* out)
{
    for (int x = 0; x < width; x += 2)
    {
        const std::uint8_t hi = indexes[x] & 15;
        const std::uint8_t lo = (x + 1 < width) ? (indexes[x + 1] & 15) : 0;
        out[x >> 1] = std::uint8_t((hi << 4) | lo);
    }
}

// Repeats the top bits in the freed low bits so that the full range is reached: 31 becomes 248 | 7
// = 255, where a plain shift would stop at 248. Scale6 does the same for six bits, taking 63 to
// 252 | 3 = 255.
static inline std::uint8_t Scale5(unsigned v) { return std::uint8_t((v << 3) | (v >> 2)); }
static inline std::uint8_t Scale6(unsigned v) { return std::uint8_t((v << 2) | (v >> 4)); }

// Converts from the row's first pixel on, so a caller that wants a window starting further right
// must convert the whole row and cut it, as LockBits does. The output needs four bytes per pixel
// and must not overlap the input. False means that the format has no conversion, and nothing has
// been written then.
bool ConvertRowToBGRA(KVRPixelFormat format, const std::vector<std::uint32_t>* palette, const std::uint8_t* row,
                      int width, std::uint8_t* out, bool keepAlpha)
{
    auto putArgb = [&](int x, std::uint32_t argb) {
        out[4 * x + 0] = std::uint8_t(argb);
        out[4 * x + 1] = std::uint8_t(argb >> 8);
        out[4 * x + 2] = std::uint8_t(argb >> 16);
        // Without keepAlpha the fourth byte is forced to 255 whatever the source says, so the
        // result can be shown as an opaque image.
        out[4 * x + 3] = keepAlpha ? std::uint8_t(argb >> 24) : 255;
    };
    auto paletteAt = [&](unsigned index) -> std::uint32_t {
        // An index past the palette, or no palette at all, gives opaque black instead of a read
        // outside the vector. This matters after SetPalette, which accepts a palette shorter than
        // the pixels use.
        if (!palette || index >= palette->size())
            return 0xFF000000u;
        return (*palette)[index];
    };
    switch (format)
    {
    case PixelFormat1bppIndexed:
        for (int x = 0; x < width; ++x)
            putArgb(x, paletteAt((row[x >> 3] >> (7 - (x & 7))) & 1));
        return true;
    case PixelFormat4bppIndexed:
        for (int x = 0; x < width; ++x)
            putArgb(x, paletteAt((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15));
        return true;
    case PixelFormat8bppIndexed:
        for (int x = 0; x < width; ++x)
            putArgb(x, paletteAt(row[x]));
        return true;
    case PixelFormat16bppGrayScale:
        for (int x = 0; x < width; ++x)
        {
            // Keeps the high byte of the 16-bit sample, so 0x80FF becomes 0x80 and the low byte is
            // dropped without rounding.
            const std::uint8_t g = std::uint8_t(Le16(row + 2 * x) >> 8);
            putArgb(x, 0xFF000000u | (g << 16) | (g << 8) | g);
        }
        return true;
    case PixelFormat16bppRGB555:
    case PixelFormat16bppARGB1555:
        for (int x = 0; x < width; ++x)
        {
            const unsigned w = Le16(row + 2 * x);
            // Only ARGB1555 gives the top bit a meaning: clear makes the pixel fully transparent,
            // set makes it opaque. For RGB555 the bit is ignored.
            const std::uint32_t a = (format == PixelFormat16bppARGB1555 && !(w & 0x8000)) ? 0 : 0xFF000000u;
            putArgb(x, a | (Scale5((w >> 10) & 31) << 16) | (Scale5((w >> 5) & 31) << 8) | Scale5(w & 31));
        }
        return true;
    case PixelFormat16bppRGB565:
        for (int x = 0; x < width; ++x)
        {
            const unsigned w = Le16(row + 2 * x);
            putArgb(x, 0xFF000000u | (Scale5(w >> 11) << 16) | (Scale6((w >> 5) & 63) << 8) | Scale5(w & 31));
        }
        return true;
    case PixelFormat24bppRGB:
        for (int x = 0; x < width; ++x)
            putArgb(x, 0xFF000000u | (row[3 * x + 2] << 16) | (row[3 * x + 1] << 8) | row[3 * x]);
        return true;
    case PixelFormat32bppRGB:
        for (int x = 0; x < width; ++x)
            putArgb(x, 0xFF000000u | (row[4 * x + 2] << 16) | (row[4 * x + 1] << 8) | row[4 * x]);
        return true;
    case PixelFormat32bppARGB:
        // The stored byte order is already that of the output, so the row is copied whole and only
        // the alpha is overwritten when it is not wanted.
        std::memcpy(out, row, std::size_t(width) * 4);
        if (!keepAlpha)
            for (int x = 0; x < width; ++x)
                out[4 * x + 3] = 255;
        return true;
    case PixelFormat32bppPARGB:
        for (int x = 0; x < width; ++x)
        {
            const std::uint8_t* p = row + 4 * x;
            const unsigned a = p[3];
            // Undoes the premultiplication: a stored 64 under alpha 128 becomes 64 * 255 / 128 =
            // 127. Alpha 0 would divide by zero and gives 0, and the clamp keeps a channel larger
            // than its alpha from wrapping past 255.
            auto un = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, c * 255u / a); };
            if (keepAlpha)
                putArgb(x, (a << 24) | (un(p[2]) << 16) | (un(p[1]) << 8) | un(p[0]));
            else
                putArgb(x, (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0]);
        }
        return true;
    case PixelFormat48bppRGB:
        for (int x = 0; x < width; ++x)
        {
            const std::uint8_t* p = row + 6 * x;
            // Channels are 16-bit little-endian in the order blue, green, red, so the odd offsets
            // 1, 3 and 5 hold their high bytes.
            putArgb(x, 0xFF000000u | (unsigned(p[5]) << 16) | (unsigned(p[3]) << 8) | p[1]);
        }
        return true;
    case PixelFormat64bppARGB:
    case PixelFormat64bppPARGB:
        for (int x = 0; x < width; ++x)
        {
            const std::uint8_t* p = row + 8 * x;
            putArgb(x, (unsigned(p[7]) << 24) | (unsigned(p[5]) << 16) | (unsigned(p[3]) << 8) | p[1]);
        }
        return true;
    default:
        return false;
    }
}

Result WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::string error;
    if (!ReplaceFile(path, std::string(bytes.begin(), bytes.end()), &error))
        return Result::Fail(GenericError, "cannot write " + error);
    return {};
}

} // namespace kvrimg

using namespace kvrimg;

KVRImageLimits KVRGetImageLimits()
{
    // KVR_IMAGE_MAX_MB lowers the pixel cap for a whole process (fuzzers,
    // tests under a memory budget); it never raises it.
    static const bool fromEnvironment = [] {
        // Runs once, at the first call in the process, so changing the variable later has no
        // effect. Text that is not a number reads as 0 and, like a negative value or one not below
        // the current cap, leaves the cap alone. A value of 256 sets it to 256 << 20 = 268435456
        // bytes.
        if (const char* text = std::getenv("KVR_IMAGE_MAX_MB"))
        {
            const long long mb = std::atoll(text);
            if (mb > 0 && (std::uint64_t(mb) << 20) < g_maxBytes.load())
                g_maxBytes = std::uint64_t(mb) << 20;
        }
        return true;
    }();
    (void)fromEnvironment;
    KVRImageLimits limits;
    limits.maxSide = g_maxSide.load();
    limits.maxBytes = g_maxBytes.load();
    return limits;
}

// Applies to later checks only; images that exist already keep their pixels. RotateFlip allocates
// anew, so it can refuse an image that was made under higher limits. The values are stored as
// given, without a range check.
void KVRSetImageLimits(const KVRImageLimits& limits)
{
    g_maxSide = limits.maxSide;
    g_maxBytes = limits.maxBytes;
}

struct CKVRImage::Impl
{
    Decoded image;
};

// An Impl with an empty Decoded exists from the start, so the getters can follow m_impl without a
// null test.
CKVRImage::CKVRImage() : m_impl(std::make_unique<Impl>()) {}
// Defined here and not in the header because destroying the Impl needs its complete type.
CKVRImage::~CKVRImage() = default;


namespace
{
// The length test comes first so that memcmp does not read past short data. The magic's length is
// passed in because several magics contain zero bytes, where strlen would stop early.
bool StartsWith(const std::uint8_t* data, std::size_t size, const char* magic, std::size_t n)
{
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// Chooses the decoder by the leading bytes alone, so a wrong file extension does not matter. Once
// a magic matches, that decoder's result is final and no other is tried. Metafiles are recognised
// only to give a clearer reason than the last line's.
Result DecodeAny(const std::uint8_t* data, std::size_t size, Decoded& out)
{
    if (size == 0)
        return Result::Fail(UnknownImageFormat, "the image data is empty");
    if (StartsWith(data, size, "BM", 2))
        return DecodeBmp(data, size, out);
    if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8))
        return DecodePng(data, size, out);
    if (StartsWith(data, size, "\xFF\xD8\xFF", 3))
        return DecodeJpeg(data, size, out);
    if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6))
        return DecodeGif(data, size, out);
    if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4) ||
        StartsWith(data, size, "II+\0", 4) || StartsWith(data, size, "MM\0+", 4))
        return DecodeTiff(data, size, out);
    if (StartsWith(data, size, "\0\0\1\0", 4) || StartsWith(data, size, "\0\0\2\0", 4))
        return DecodeIco(data, size, out);
    if (StartsWith(data, size, "\xD7\xCD\xC6\x9A", 4) || StartsWith(data, size, "\1\0\x09\0", 4) ||
        StartsWith(data, size, "\2\0\x09\0", 4))
        return Result::Fail(UnknownImageFormat, "the data is a Windows metafile (WMF); metafiles cannot be rendered "
                                                "into pixels here");
    // The 44 bytes cover both tests, the 32-bit value at offset 0 and the four characters at
    // offsets 40 to 43.
    if (size >= 44 && Le32(data) == 1 && std::memcmp(data + 40, " EMF", 4) == 0)
        return Result::Fail(UnknownImageFormat, "the data is an enhanced metafile (EMF); metafiles cannot be "
                                                "rendered into pixels here");
    return Result::Fail(UnknownImageFormat, "the data is not in any known image format");
}

} // namespace

// Gives the free function Make a way to set an image's pixels, status and reason together, so that
// the three always agree.
struct CKVRImageAccess
{
    static void Store(CKVRImage& image, Decoded&& decoded, KVRImageStatus status, std::string reason)
    {
        image.m_impl->image = std::move(decoded);
        image.m_status = status;
        image.m_reason = std::move(reason);
    }
};

// Returns an image object even for a failure, so callers test its status and not the pointer. The
// palette check runs here once for all sources, and a failure in it drops the decoded pixels as
// well. The word "the" is what the message begins with, as in "the pixel (3, 2) uses colour 9 of a
// 4-entry palette".
static std::unique_ptr<CKVRImage> Make(Result result, Decoded&& decoded)
{
    auto image = std::make_unique<CKVRImage>();
    if (result.ok())
        result = CheckPaletteIndexes("the", decoded);
    if (result.ok())
        CKVRImageAccess::Store(*image, std::move(decoded), Ok, {});
    else
        CKVRImageAccess::Store(*image, Decoded{}, result.status, std::move(result.reason));
    return image;
}

// Exceptions from the decoders end here and become a status. The bad_alloc handler has to stand
// before the one for std::exception, its base class, or running out of memory would be reported as
// GenericError.
std::unique_ptr<CKVRImage> CKVRImage::FromMemory(const void* data, std::size_t size)
{
    Decoded decoded;
    Result result;
    if (!data)
        result = Result::Fail(InvalidParameter, "no image data");
    else
    {
        try
        {
            result = DecodeAny(static_cast<const std::uint8_t*>(data), size, decoded);
        }
        catch (const std::bad_alloc&)
        {
            result = Result::Fail(OutOfMemory, "no memory to decode the image");
        }
        catch (const std::exception& e)
        {
            result = Result::Fail(GenericError, Format("decoding failed: %s", e.what()));
        }
    }
    return Make(std::move(result), std::move(decoded));
}

// Decodes into rows the caller supplies and makes no CKVRImage. A failure can come after some rows
// have been written and announced, so the caller must not take them as a full picture unless Ok is
// returned. The reason may be null; otherwise it is overwritten on success too.
KVRImageStatus KVRDecodeJpegRows(const void* data, std::size_t size, IKVRJpegRows& rows, std::string* reason)
{
    Result result;
    if (!data || !StartsWith(static_cast<const std::uint8_t*>(data), size, "\xFF\xD8\xFF", 3))
        result = Result::Fail(UnknownImageFormat, "the data is not a jpeg");
    else
    {
        try
        {
            result = DecodeJpegRows(static_cast<const std::uint8_t*>(data), size, rows);
        }
        catch (const std::bad_alloc&)
        {
            result = Result::Fail(OutOfMemory, "no memory to decode the image");
        }
        catch (const std::exception& e)
        {
            result = Result::Fail(GenericError, Format("decoding failed: %s", e.what()));
        }
    }
    if (reason)
        *reason = result.reason;
    return result.status;
}

std::unique_ptr<CKVRImage> CKVRImage::FromFile(const std::string& path)
{
    std::error_code ec;
    // The overload with an error code reports a missing file or a directory through ec instead of
    // throwing.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return Make(Result::Fail(FileNotFound, Format("cannot open %s: %s", path.c_str(), ec.message().c_str())), {});
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Make(Result::Fail(FileNotFound, Format("cannot open %s", path.c_str())), {});
    std::vector<std::uint8_t> bytes;
    try
    {
        // A size beyond what the vector can hold throws length_error and not bad_alloc; catching
        // std::exception covers both.
        bytes.resize(size);
    }
    catch (const std::exception&)
    {
        return Make(Result::Fail(OutOfMemory, Format("no memory to read the %llu bytes of %s",
                                                     (unsigned long long)size, path.c_str())),
                    {});
    }
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    // A file that became shorter after its size was taken gives fewer bytes and is refused here,
    // before a decoder sees the zero-filled rest.
    if (std::size_t(in.gcount()) != size)
        return Make(Result::Fail(GenericError, Format("cannot read %s", path.c_str())), {});
    return FromMemory(bytes.data(), bytes.size());
}

// No sizes are passed, so the caller must make sure that the header is complete, with any colour
// table, and that bits holds all the rows it describes.
std::unique_ptr<CKVRImage> CKVRImage::FromBitmapInfo(const BITMAPINFO* info, const void* bits)
{
    Decoded decoded;
    Result result;
    if (!info || !bits)
        result = Result::Fail(InvalidParameter, "no bitmap header or no bits");
    else
    {
        try
        {
            result = DecodeDib(info, bits, decoded);
        }
        catch (const std::bad_alloc&)
        {
            result = Result::Fail(OutOfMemory, "no memory to copy the bitmap");
        }
    }
    return Make(std::move(result), std::move(decoded));
}

std::unique_ptr<CKVRImage> CKVRImage::Create(int width, int height, KVRPixelFormat format)
{
    Decoded decoded;
    Result result;
    // Has to precede Allocate: a format of zero bits per pixel would give a stride of 0 and so
    // pass the byte cap. The pixels of a new image are all zero, and an indexed one has no palette
    // until SetPalette is called.
    if (GetPixelFormatSize(format) == 0)
        result = Result::Fail(InvalidParameter, "unknown pixel format");
    else
        result = Allocate(decoded, "new", width, height, format, true);
    return Make(std::move(result), std::move(decoded));
}

int CKVRImage::GetWidth() const { return m_impl->image.width; }
int CKVRImage::GetHeight() const { return m_impl->image.height; }
// The status test is needed because the empty Decoded of a failed image still carries the default
// of 96 dpi; its width, height and stride are zero by themselves.
double CKVRImage::GetHorizontalResolution() const { return m_status == Ok ? m_impl->image.dpiX : 0.0; }
double CKVRImage::GetVerticalResolution() const { return m_status == Ok ? m_impl->image.dpiY : 0.0; }
// Changes only the stored numbers, which Save passes to the encoder; no pixel is resampled.
void CKVRImage::SetResolution(double dpiX, double dpiY)
{
    m_impl->image.dpiX = dpiX;
    m_impl->image.dpiY = dpiY;
}
KVRPixelFormat CKVRImage::GetPixelFormat() const { return m_impl->image.format; }

int CKVRImage::GetPaletteCount() const { return m_impl->image.hasPalette ? int(m_impl->image.palette.size()) : 0; }

// On WrongState the caller's vector is left untouched. An image without a palette returns Ok and
// an empty vector.
KVRImageStatus CKVRImage::GetPalette(std::vector<std::uint32_t>& argb) const
{
    if (m_status != Ok)
        return WrongState;
    argb = m_impl->image.palette;
    return Ok;
}

// Allows at most as many entries as the bits can address, 2, 16 or 256, and accepts fewer. An
// empty vector takes the palette away. The pixels keep their indexes, so the same picture shows in
// the new colours.
KVRImageStatus CKVRImage::SetPalette(const std::vector<std::uint32_t>& argb)
{
    if (m_status != Ok || !IsIndexedPixelFormat(m_impl->image.format) ||
        argb.size() > (std::size_t(1) << GetPixelFormatSize(m_impl->image.format)))
        return InvalidParameter;
    m_impl->image.palette = argb;
    m_impl->image.hasPalette = !argb.empty();
    return Ok;
}

// The pointer belongs to the image and dies with it. A RotateFlip that changes anything frees the
// buffer behind it, so fetch the pointer and the stride again afterwards.
std::uint8_t* CKVRImage::GetBits() { return m_status == Ok ? m_impl->image.pixels.get() : nullptr; }
int CKVRImage::GetStride() const { return m_impl->image.stride; }

namespace
{
// Sub-byte pixels are moved as whole bytes of index so that one loop serves
// every format.
void Unpack(const Decoded& in, std::vector<std::uint8_t>& out)
{
    // Meant for 4-bit and 1-bit images: whatever is not 4 is read as 1. The output has no row
    // padding, so its stride is the width.
    const int bits = GetPixelFormatSize(in.format);
    out.resize(std::size_t(in.width) * in.height);
    for (int y = 0; y < in.height; ++y)
    {
        const std::uint8_t* row = in.pixels.get() + std::size_t(y) * in.stride;
        std::uint8_t* o = out.data() + std::size_t(y) * in.width;
        for (int x = 0; x < in.width; ++x)
            o[x] = bits == 4 ? ((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15) : ((row[x >> 3] >> (7 - (x & 7))) & 1);
    }
}
} // namespace

// Builds the turned picture in a separate Decoded and moves it in at the end, so a failure after
// the checks leaves the image as it was.
KVRImageStatus CKVRImage::RotateFlip(KVRRotateFlipType type)
{
    if (m_status != Ok)
        return WrongState;
    // LockBits may have handed out a pointer straight into the pixels, which this method is about
    // to free.
    if (m_locks > 0)
        return WrongState;
    if (type < 0 || type > 7)
        return InvalidParameter;
    if (type == RotateNoneFlipNone)
        return Ok;
    Decoded& src = m_impl->image;
    // The low two bits count clockwise quarter turns, and values from 4 on add a left-right mirror
    // after the turn. Type 6 is thus a half turn plus a mirror, which comes out as a plain
    // top-bottom flip.
    const int rotation = type & 3;
    const bool flipX = type >= 4;
    const int w = src.width, h = src.height;
    const int nw = (rotation & 1) ? h : w;
    const int nh = (rotation & 1) ? w : h;
    const int bits = GetPixelFormatSize(src.format);
    // Bytes per pixel in the working buffers. Packed formats count as 1 because they are unpacked
    // to a byte per index first.
    const int bpp = bits >= 8 ? bits / 8 : 1;

    std::vector<std::uint8_t> unpacked;
    const std::uint8_t* base = src.pixels.get();
    std::size_t srcStride = std::size_t(src.stride);
    if (bits < 8)
    {
        Unpack(src, unpacked);
        base = unpacked.data();
        srcStride = std::size_t(w);
    }
    Decoded dst;
    // A quarter turn swaps the axes, so the two resolutions change places with the sides.
    dst.dpiX = (rotation & 1) ? src.dpiY : src.dpiX;
    dst.dpiY = (rotation & 1) ? src.dpiX : src.dpiY;
    dst.hasPalette = src.hasPalette;
    dst.palette = src.palette;
    try
    {
        Result r = Allocate(dst, "rotated", nw, nh, src.format, true);
        if (!r.ok())
            return r.status;
        std::vector<std::uint8_t> line(std::size_t(nw) * bpp);
        for (int y = 0; y < nh; ++y)
        {
            for (int x0 = 0; x0 < nw; ++x0)
            {
                // The mirror is applied to the destination column before the lookup below, which
                // is what puts it after the rotation.
                const int x = flipX ? nw - 1 - x0 : x0;
                int sx, sy;
                // Maps each destination pixel back to its source. For a 3 x 2 image turned once,
                // the result is 2 x 3, and its pixel (0, 0) comes from source (0, 1), the bottom
                // left corner, while (1, 0) comes from (0, 0).
                switch (rotation)
                {
                case 0: sx = x; sy = y; break;
                case 1: sx = y; sy = h - 1 - x; break;
                case 2: sx = w - 1 - x; sy = h - 1 - y; break;
                default: sx = w - 1 - y; sy = x; break;
                }
                std::memcpy(line.data() + std::size_t(x0) * bpp, base + std::size_t(sy) * srcStride + std::size_t(sx) * bpp,
                            std::size_t(bpp));
            }
            std::uint8_t* out = dst.Row(y);
            if (bits == 4)
                PackNibbles(line.data(), nw, out);
            else if (bits == 1)
            {
                // The loop sets bits by OR, so the row has to start out as zero.
                std::memset(out, 0, std::size_t(dst.stride));
                for (int x = 0; x < nw; ++x)
                    out[x >> 3] |= std::uint8_t((line[x] & 1) << (7 - (x & 7)));
            }
            else
                std::memcpy(out, line.data(), line.size());
        }
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory;
    }
    src = std::move(dst);
    return Ok;
}

// Gives a window on the pixels in one of two ways. In the image's own format, a window that starts
// on a byte points into the image, so writes change it. Otherwise data.converted holds a copy, and
// writes to it never reach the image. Only the image's own format and the two 32-bit formats named
// below are served. Each call that returns Ok needs one UnlockBits.
KVRImageStatus CKVRImage::LockBits(const KVRRect& rect, KVRPixelFormat format, KVRBitmapData& data)
{
    if (m_status != Ok)
        return WrongState;
    const Decoded& img = m_impl->image;
    // Compares by subtraction because rect.X + rect.Width could overflow an int. The widths are
    // known to be positive by then, so the subtraction cannot.
    if (rect.X < 0 || rect.Y < 0 || rect.Width <= 0 || rect.Height <= 0 || rect.X > img.width - rect.Width ||
        rect.Y > img.height - rect.Height)
        return InvalidParameter;
    const int bits = GetPixelFormatSize(img.format);
    data.Width = rect.Width;
    data.Height = rect.Height;
    data.PixelFormat = format;
    data.converted.clear();
    try
    {
        if (format == img.format)
        {
            // At 4 bits an X of 3 is bit 12, in the middle of a byte, while any even X is on a
            // boundary; at 1 bit X must be a multiple of 8.
            if (bits >= 8 || (std::size_t(rect.X) * bits) % 8 == 0)
            {
                // The stride is that of the whole image, not of the window, since the next row
                // lies a full image row further on.
                data.Stride = img.stride;
                data.Scan0 = img.pixels.get() + std::size_t(rect.Y) * img.stride + std::size_t(rect.X) * bits / 8;
            }
            else
            {
                // A window that starts inside a byte is copied so that its first pixel is the first of a byte.
                const std::size_t stride = RowBytes(rect.Width, bits);
                // Filled with zeros because the pixels are put in by OR.
                data.converted.assign(stride * rect.Height, 0);
                for (int y = 0; y < rect.Height; ++y)
                {
                    const std::uint8_t* row = img.pixels.get() + std::size_t(rect.Y + y) * img.stride;
                    std::uint8_t* out = data.converted.data() + std::size_t(y) * stride;
                    for (int x = 0; x < rect.Width; ++x)
                    {
                        const int sx = rect.X + x;
                        if (bits == 4)
                        {
                            // With X = 3, the first pixel is read from the low half of byte 1 and
                            // written to the high half of the copy's byte 0.
                            const std::uint8_t v = (row[sx >> 1] >> ((sx & 1) ? 0 : 4)) & 15;
                            out[x >> 1] |= std::uint8_t(v << ((x & 1) ? 0 : 4));
                        }
                        else
                        {
                            const std::uint8_t v = (row[sx >> 3] >> (7 - (sx & 7))) & 1;
                            out[x >> 3] |= std::uint8_t(v << (7 - (x & 7)));
                        }
                    }
                }
                data.Stride = int(stride);
                data.Scan0 = data.converted.data();
            }
        }
        else if (format == PixelFormat32bppRGB || format == PixelFormat32bppARGB)
        {
            const std::size_t stride = std::size_t(rect.Width) * 4;
            data.converted.resize(stride * rect.Height);
            std::vector<std::uint8_t> full;
            for (int y = 0; y < rect.Height; ++y)
            {
                const std::uint8_t* row = img.pixels.get() + std::size_t(rect.Y + y) * img.stride;
                std::uint8_t* out = data.converted.data() + std::size_t(y) * stride;
                if (rect.X == 0)
                {
                    if (!ConvertRowToBGRA(img.format, &img.palette, row, rect.Width, out, format == PixelFormat32bppARGB))
                        return InvalidParameter;
                }
                else
                {
                    // ConvertRowToBGRA starts at pixel 0, so the full row goes into a scratch
                    // buffer, from which the window is copied. The resize costs an allocation only
                    // on the first row.
                    full.resize(std::size_t(img.width) * 4);
                    if (!ConvertRowToBGRA(img.format, &img.palette, row, img.width, full.data(),
                                          format == PixelFormat32bppARGB))
                        return InvalidParameter;
                    std::memcpy(out, full.data() + std::size_t(rect.X) * 4, stride);
                }
            }
            data.Stride = int(stride);
            data.Scan0 = data.converted.data();
        }
        else
            return InvalidParameter;
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory;
    }
    // Counted last, so the failing returns above leave no lock behind.
    ++m_locks;
    return Ok;
}

// Locks are only counted, not told apart, so the caller must pass each locked data exactly once.
// Nothing is copied back into the image, and Scan0 is invalid afterwards. When the count is back
// at zero RotateFlip works again.
KVRImageStatus CKVRImage::UnlockBits(KVRBitmapData& data)
{
    if (m_locks <= 0)
        return WrongState;
    --m_locks;
    data.Scan0 = nullptr;
    data.converted.clear();
    data.converted.shrink_to_fit();
    return Ok;
}

// The third field of each entry is the exact string that Save compares with.
std::vector<KVRImageCodecInfo> CKVRImage::GetImageEncoders()
{
    return {
        {"BMP", "*.BMP;*.DIB;*.RLE", "image/bmp"},
        {"JPEG", "*.JPG;*.JPEG;*.JPE;*.JFIF", "image/jpeg"},
        {"GIF", "*.GIF", "image/gif"},
        {"TIFF", "*.TIF;*.TIFF", "image/tiff"},
        {"PNG", "*.PNG", "image/png"},
    };
}

// The MIME type alone picks the encoder; the path's extension is not looked at, and the comparison
// is case-sensitive. After an encoder has returned, its reason replaces m_reason, while the early
// returns keep the earlier text.
KVRImageStatus CKVRImage::Save(const std::string& path, const std::string& mimeType) const
{
    if (m_status != Ok)
        return WrongState;
    const Decoded& img = m_impl->image;
    // Borrows the pixels and the palette without a copy, so the view is valid only while the image
    // stays unchanged, here for the length of the call.
    View view;
    view.width = img.width;
    view.height = img.height;
    view.format = img.format;
    view.dpiX = img.dpiX;
    view.dpiY = img.dpiY;
    view.palette = &img.palette;
    view.scan0 = img.pixels.get();
    view.stride = img.stride;
    Result r;
    try
    {
        if (mimeType == "image/bmp")
            r = EncodeBmp(view, path);
        else if (mimeType == "image/png")
            r = EncodePng(view, path);
        else if (mimeType == "image/jpeg")
            r = EncodeJpeg(view, path);
        else if (mimeType == "image/tiff")
            r = EncodeTiff(view, path);
        else if (mimeType == "image/gif")
            r = EncodeGif(view, path);
        else
            return InvalidParameter;
    }
    catch (const std::bad_alloc&)
    {
        // Nothing reached the file: it is written whole or not at all.
        return OutOfMemory;
    }
    m_reason = r.reason;
    return r.status;
}
