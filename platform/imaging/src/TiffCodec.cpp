// TIFF through libtiff: the first directory. Grey, palette and 8-bit RGB(A)
// strips keep their layout; everything else (tiles, YCbCr, CMYK, odd bit
// depths) goes through libtiff's RGBA reader.
#include "ImageCodecs.h"

#include <cmath>
#include <cstdarg>
#include "KVRFiles.h"

#include <tiffio.h>
#include <unistd.h>

namespace kvrimg
{
namespace
{

// Decodes a TIFF held in memory and writes a View out as a TIFF file. For decoding, libtiff works
// through the callbacks below, which share this read cursor and error text. DecodeTiff reads the
// tags and checks the size, then tries ReadStrips for layouts it can copy row by row and turns to
// ReadRgba when that leaves handled false. EncodeTiff gives WriteTiff a handle on a duplicated
// file descriptor. The struct has to outlive the TIFF handle, which holds a pointer to it until
// TIFFClose.
struct TiffIo
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char error[256];
};

// Returns a short count at the end of the data, which is how libtiff learns that a file is
// truncated. SeekProc keeps pos within size.
tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n)
{
    auto* io = static_cast<TiffIo*>(h);
    if (n < 0)
        return -1;
    const std::size_t left = io->size - std::min(io->pos, io->size);
    const std::size_t count = std::min<std::size_t>(std::size_t(n), left);
    std::memcpy(buf, io->data + io->pos, count);
    io->pos += count;
    return tmsize_t(count);
}

// The handle is only for reading, so an attempt to write reports failure.
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t off, int whence)
{
    auto* io = static_cast<TiffIo*>(h);
    std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? io->pos : io->size;
    // off is unsigned, so a backward seek arrives as a huge number and the 64-bit sum wraps to the
    // right place: from 10, a move of -4 gives 6. The end itself is a valid target; anything past
    // it is refused and pos stays put.
    const std::uint64_t target = base + off;
    if (target > io->size)
        return toff_t(-1);
    io->pos = std::size_t(target);
    return target;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<TiffIo*>(h)->size; }
// Returning 0 says the data cannot be mapped, so libtiff uses ReadProc and SeekProc instead.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Keeps the first message only, because later ones tend to be consequences of it. The non-zero
// return tells libtiff the error is dealt with, so its global handler does not print it as well.
int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* io = static_cast<TiffIo*>(user);
    if (io->error[0] == 0)
    {
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(io->error, sizeof io->error, "%s: %s", module ? module : "tiff", text);
    }
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Result ReadRgba(TIFF* tif, TiffIo& io, int w, int h, Decoded& out)
{
    char message[1024] = "";
    // libtiff writes the reason into message and expects room for 1024 characters there.
    if (!TIFFRGBAImageOK(tif, message))
        return Result::Fail(GenericError, Format("tiff image cannot be read: %s", message));
    if (Result r = Allocate(out, "tiff", w, h, PixelFormat32bppARGB, false); !r.ok())
        return r;
    // The RGBA reader wants one packed block of w x h words.
    static_assert(sizeof(std::uint32_t) == 4);
    // Decodes straight into the output pixels, which saves a second buffer of the same size; the
    // loop below then reorders them in place.
    auto* raster = reinterpret_cast<std::uint32_t*>(out.pixels.get());
    if (!TIFFReadRGBAImageOriented(tif, std::uint32_t(w), std::uint32_t(h), raster, ORIENTATION_TOPLEFT, 0))
        return Result::Fail(GenericError, Format("tiff image cannot be read: %s", io.error));
    const std::size_t count = std::size_t(w) * h;
    for (std::size_t i = 0; i < count; ++i)
    {
        // The word is read in full before its four bytes are overwritten, as raster and p point at
        // the same memory.
        const std::uint32_t abgr = raster[i];
        std::uint8_t* p = out.pixels.get() + 4 * i;
        p[0] = std::uint8_t(TIFFGetB(abgr));
        p[1] = std::uint8_t(TIFFGetG(abgr));
        p[2] = std::uint8_t(TIFFGetR(abgr));
        p[3] = std::uint8_t(TIFFGetA(abgr));
    }
    return {};
}

// Copies rows whose layout matches a pixel format, doing no more than reordering channels,
// widening 2-bit samples and inverting 16-bit white-is-zero grey. A combination it does not know
// returns success with handled false, before out is touched; the caller must look at handled
// before trusting the result.
Result ReadStrips(TIFF* tif, TiffIo& io, int w, int h, int bits, int spp, int photometric, int extra, Decoded& out,
                  bool& handled)
{
    handled = false;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    KVRPixelFormat format = PixelFormatUndefined;
    if ((grey || photometric == PHOTOMETRIC_PALETTE) && spp == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8))
        format = bits == 1 ? PixelFormat1bppIndexed : bits == 8 ? PixelFormat8bppIndexed : PixelFormat4bppIndexed;
    else if (grey && spp == 1 && bits == 16)
        format = PixelFormat16bppGrayScale;
    else if (photometric == PHOTOMETRIC_RGB && spp == 3 && bits == 8)
        format = PixelFormat24bppRGB;
    else if (photometric == PHOTOMETRIC_RGB && spp == 4 && bits == 8)
        format = extra == EXTRASAMPLE_ASSOCALPHA ? PixelFormat32bppPARGB : PixelFormat32bppARGB;
    else if (photometric == PHOTOMETRIC_RGB && spp == 3 && bits == 16)
        format = PixelFormat48bppRGB;
    else if (photometric == PHOTOMETRIC_RGB && spp == 4 && bits == 16)
        format = PixelFormat64bppARGB;
    else
        return {};
    // From here on a failure is final: the caller reports it and does not retry through ReadRgba.
    handled = true;
    if (photometric == PHOTOMETRIC_PALETTE)
    {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            return Result::Fail(GenericError, "tiff palette image has no colour map");
        const int count = 1 << bits;
        // Some writers store 8-bit values in the 16-bit colour map.
        bool eightBit = true;
        // One component of 256 or more proves the map is 16-bit. An all-black map counts as 8-bit,
        // which gives the same black.
        for (int i = 0; i < count && eightBit; ++i)
            eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
        for (int i = 0; i < count; ++i)
        {
            // Rounds 16 bits to 8, undoing a multiplication by 257: 65535 becomes 255 and 32896
            // becomes 128.
            auto c = [&](std::uint16_t v) { return std::uint32_t(eightBit ? v : (v + 128u) / 257u); };
            out.palette.push_back(0xFF000000u | (c(r[i]) << 16) | (c(g[i]) << 8) | c(b[i]));
        }
        out.hasPalette = true;
    }
    else if (IsIndexedPixelFormat(format))
    {
        const int count = 1 << bits;
        for (int i = 0; i < count; ++i)
        {
            std::uint32_t v = std::uint32_t(i * 255 / (count - 1));
            // White-is-zero images are inverted in the palette, so the indexes can be copied
            // unchanged. For 2 bits the ramp becomes 255, 170, 85, 0.
            if (photometric == PHOTOMETRIC_MINISWHITE)
                v = 255 - v;
            out.palette.push_back(0xFF000000u | (v << 16) | (v << 8) | v);
        }
        out.hasPalette = true;
    }
    if (Result r = Allocate(out, "tiff", w, h, format, false); !r.ok())
        return r;
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0)
        return Result::Fail(GenericError, Format("tiff rows have no size: %s", io.error));
    std::vector<std::uint8_t> line(std::size_t(lineSize) + 16);
    // Bytes of pixels in a row without stride padding, rounded up: 10 pixels at 1 bit take 2
    // bytes.
    const std::size_t outBytes = (std::size_t(w) * GetPixelFormatSize(format) + 7) / 8;
    for (int y = 0; y < h; ++y)
    {
        // Rows are asked for in ascending order, since compressed strips can only be decoded
        // forwards.
        if (TIFFReadScanline(tif, line.data(), std::uint32_t(y), 0) < 0)
            return Result::Fail(GenericError, Format("tiff row %d cannot be read: %s", y, io.error));
        std::uint8_t* dst = out.Row(y);
        const std::uint8_t* src = line.data();
        if (bits == 2)
        {
            for (int x = 0; x < w; x += 2)
            {
                // Same widening as for PNG: the leftmost sample is in the high bits, so 0x1B holds
                // 0, 1, 2, 3 and becomes 0x01, 0x23. An odd width leaves the last low nibble 0.
                const unsigned a = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                const unsigned b = x + 1 < w ? (src[(x + 1) >> 2] >> (6 - 2 * ((x + 1) & 3))) & 3 : 0;
                dst[x >> 1] = std::uint8_t((a << 4) | b);
            }
        }
        else if (format == PixelFormat16bppGrayScale)
        {
            for (int x = 0; x < w; ++x)
            {
                std::uint16_t v;
                // libtiff has already put the sample into the machine's byte order, so it can be
                // inverted as a number; the bytes are then stored low one first.
                std::memcpy(&v, src + 2 * x, 2);
                if (photometric == PHOTOMETRIC_MINISWHITE)
                    v = std::uint16_t(65535 - v);
                dst[2 * x] = std::uint8_t(v), dst[2 * x + 1] = std::uint8_t(v >> 8);
            }
        }
        else if (format == PixelFormat24bppRGB || format == PixelFormat48bppRGB)
        {
            // Bytes per sample, 1 or 2, so the same loop swaps red and blue for both depths
            // without splitting a 16-bit sample.
            const int c = bits / 8;
            for (int x = 0; x < w; ++x)
            {
                std::memcpy(dst + (3 * x + 0) * c, src + (3 * x + 2) * c, c);
                std::memcpy(dst + (3 * x + 1) * c, src + (3 * x + 1) * c, c);
                std::memcpy(dst + (3 * x + 2) * c, src + (3 * x + 0) * c, c);
            }
        }
        else if (spp == 4)
        {
            const int c = bits / 8;
            for (int x = 0; x < w; ++x)
            {
                // Trades red and blue as above and leaves the fourth sample, the alpha, in its
                // place.
                std::memcpy(dst + (4 * x + 0) * c, src + (4 * x + 2) * c, c);
                std::memcpy(dst + (4 * x + 1) * c, src + (4 * x + 1) * c, c);
                std::memcpy(dst + (4 * x + 2) * c, src + (4 * x + 0) * c, c);
                std::memcpy(dst + (4 * x + 3) * c, src + (4 * x + 3) * c, c);
            }
        }
        else
            std::memcpy(dst, src, outBytes);
    }
    return {};
}

} // namespace

Result DecodeTiff(const std::uint8_t* data, std::size_t size, Decoded& out)
{
    TiffIo io{data, size, 0, ""};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return Result::Fail(OutOfMemory, "tiff reader could not be created");
    const KVRImageLimits limits = KVRGetImageLimits();
    // Bounds a single libtiff allocation to the image cap plus 16 MiB for its own buffers. The
    // ceiling of 2^40 keeps the value positive as a signed tmsize_t.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::min<std::uint64_t>(limits.maxBytes + (16u << 20),
                                                                                   std::uint64_t(1) << 40)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &io);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &io);
    // In the mode, "r" opens for reading and "m" turns memory mapping off. The name only appears
    // in messages.
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &io, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                  UnmapProc, options);
    // libtiff has taken over the settings by now, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(options);
    if (!tif)
        return Result::Fail(GenericError, Format("tiff header is not valid: %s", io.error));
    Result result;
    Decoded image;
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    // Only the first extra sample's type matters here; ReadStrips uses it to tell premultiplied
    // alpha from the rest.
    const int extra = extraCount > 0 && extraTypes ? extraTypes[0] : EXTRASAMPLE_UNSPECIFIED;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // Fax codings spend about a bit on a blank row, so only the caps hold
    // them; every other coding expands less than 4096 to 1.
    const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                     compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
    // The expansion limit is in pixels per input byte, so it shrinks with pixel size: 24 bits
    // allow 32768 / 24 = 1365. The outer max keeps the limit at 1 or more for very wide pixels.
    const std::uint64_t bitsPerPixel = std::max<std::uint64_t>(1, std::uint64_t(bits) * spp);
    // This range test comes first because the casts to int below depend on it.
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        result = Result::Fail(GenericError, Format("tiff image size %u x %u is not valid", w, h));
    else if (!fax)
        result = CheckExpansion("tiff", int(w), int(h), size, std::max<std::uint64_t>(1, 4096 * 8 / bitsPerPixel));
    if (result.ok() && (int(w) > limits.maxSide || int(h) > limits.maxSide))
        result = Allocate(image, "tiff", int(w), int(h), PixelFormat8bppIndexed, false); // says which cap
    else if (result.ok())
    {
        bool handled = false;
        // With one sample per pixel, separate planes and interleaved samples are the same layout,
        // so either passes. A file without a photometric tag goes to ReadRgba.
        if (hasPhotometric && !TIFFIsTiled(tif) && (planar == PLANARCONFIG_CONTIG || spp == 1))
            result = ReadStrips(tif, io, int(w), int(h), bits, spp, photometric, extra, image, handled);
        if (!handled)
        {
            image = Decoded{};
            result = ReadRgba(tif, io, int(w), int(h), image);
        }
    }
    if (result.ok())
    {
        float rx = 0, ry = 0;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        // Resolution is optional: a missing, zero or non-finite value, or one without a unit,
        // leaves the image's dpi alone and does not fail the decode.
        if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &rx) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &ry) && rx > 0 &&
            ry > 0 && std::isfinite(rx) && std::isfinite(ry) && unit != RESUNIT_NONE)
        {
            // Converts dots per centimetre to dots per inch: 100 becomes 254.
            const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
            image.dpiX = rx * scale;
            image.dpiY = ry * scale;
        }
    }
    // Every path after a successful open comes through here, so the handle is closed on failure
    // too.
    TIFFClose(tif);
    if (!result.ok())
        return result;
    // The caller's image is replaced only after everything has succeeded.
    out = std::move(image);
    return {};
}

namespace
{
// Sets the tags that describe the layout, then writes rows from top to bottom. Indexed and 16-bit
// grey rows are copied as they are; all other formats are converted to 8-bit RGB or RGBA. Returns
// false as soon as a row fails, and leaves closing the handle to EncodeTiff.
bool WriteTiff(const View& v, TIFF* tif)
{
    const int bits = GetPixelFormatSize(v.format);
    const bool indexed = IsIndexedPixelFormat(v.format);
    bool greyIdentity = false;
    if (indexed && v.palette && v.palette->size() == (std::size_t(1) << bits))
    {
        greyIdentity = true;
        const std::size_t n = v.palette->size();
        for (std::size_t i = 0; i < n && greyIdentity; ++i)
        {
            // The ramp that ReadStrips builds for a grey image: at 4 bits entry 5 must be 85. If
            // all entries match, the file can be grey and still decode to the same palette.
            const std::uint32_t g = std::uint32_t(i * 255 / (n - 1));
            greyIdentity = (*v.palette)[i] == (0xFF000000u | (g << 16) | (g << 8) | g);
        }
    }
    bool ok = true;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(v.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(v.height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(v.dpiX > 0 ? v.dpiX : 96.0));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(v.dpiY > 0 ? v.dpiY : 96.0));
    enum { Direct, Rgb, Rgba } mode = Direct;
    std::vector<std::uint16_t> map[3];
    // An indexed view with no palette is written as grey too, so index 0 is black and the highest
    // index white.
    if (indexed && (greyIdentity || !v.palette || v.palette->empty()))
    {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        if (bits == 1)
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    }
    else if (indexed)
    {
        const std::size_t n = std::size_t(1) << bits;
        for (auto& m : map)
            m.assign(n, 0);
        // Entries the palette lacks stay black, and any beyond the bit depth are left out, so the
        // map has exactly the 2^bits entries libtiff reads.
        for (std::size_t i = 0; i < n && i < v.palette->size(); ++i)
        {
            const std::uint32_t c = (*v.palette)[i];
            // Multiplying by 257 fills the 16-bit range, 255 becoming 65535. The smallest non-zero
            // result is 257, so ReadStrips does not take a map with any colour in it for an 8-bit
            // one. A palette's alpha is not stored.
            map[0][i] = std::uint16_t(((c >> 16) & 255) * 257);
            map[1][i] = std::uint16_t(((c >> 8) & 255) * 257);
            map[2][i] = std::uint16_t((c & 255) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        // Comes after BITSPERSAMPLE, from which libtiff works out how many entries to read from
        // each array.
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    else if (v.format == PixelFormat16bppGrayScale)
    {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    }
    else
    {
        const bool alpha = (v.format & KVRPixelFormats::Alpha) != 0;
        mode = alpha ? Rgba : Rgb;
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, alpha ? 4 : 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        if (alpha)
        {
            // Marks the alpha as not premultiplied, so ReadStrips gives such a file back as
            // 32bppARGB.
            std::uint16_t type = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &type);
        }
    }
    // Has to follow the size and sample tags, because the default strip height is worked out from
    // the length of a row.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<std::uint8_t> bgra(std::size_t(v.width) * 4), line(std::size_t(v.width) * 4 + 8);
    for (int y = 0; y < v.height && ok; ++y)
    {
        if (mode == Direct)
        {
            // Copied first because libtiff may alter the buffer it is given, and the view's pixels
            // must stay as they are.
            std::memcpy(line.data(), v.Row(y), (std::size_t(v.width) * bits + 7) / 8);
        }
        else
        {
            ConvertRowToBGRA(v.format, v.palette, v.Row(y), v.width, bgra.data(), true);
            const int c = mode == Rgba ? 4 : 3;
            for (int x = 0; x < v.width; ++x)
            {
                // TIFF wants red first, while the converted row has blue first. In Rgb mode the
                // step is 3 and the fourth byte is dropped.
                line[c * x + 0] = bgra[4 * x + 2];
                line[c * x + 1] = bgra[4 * x + 1];
                line[c * x + 2] = bgra[4 * x + 0];
                if (c == 4)
                    line[c * x + 3] = bgra[4 * x + 3];
            }
        }
        ok = TIFFWriteScanline(tif, line.data(), std::uint32_t(y), 0) >= 0;
    }
    return ok;
}
} // namespace

Result EncodeTiff(const View& v, const std::string& path)
{
    std::string error;
    bool replaced = ReplaceFileWith(
        path,
        [&](int fd) {
            // The library closes what it is given; the helper closes its own.
            int own = ::dup(fd);
            // The path only names the file in messages; the data goes to the descriptor.
            TIFF* tif = own >= 0 ? TIFFFdOpen(own, path.c_str(), "w") : nullptr;
            if (!tif)
            {
                // A failed open leaves the duplicate with us, so it is closed here; after a
                // successful one TIFFClose does that.
                if (own >= 0)
                    ::close(own);
                return false;
            }
            bool ok = WriteTiff(v, tif);
            TIFFClose(tif);
            return ok;
        },
        &error);
    if (!replaced)
        return Result::Fail(GenericError, "cannot write " + error);
    return {};
}

} // namespace kvrimg
