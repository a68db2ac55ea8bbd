// JPEG through libjpeg-turbo: grey images stay 8-bit grey, decoded straight
// into the image rows; colour becomes blue, green, red.
#include "ImageCodecs.h"
#include "KVRJpegRows.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

namespace kvrimg
{
namespace
{

// The state libjpeg's callbacks need. They receive only a pointer to mgr and cast it back to
// JpegError, so mgr must stay the first member.
struct JpegError
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int warnings;
    bool truncated;
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump
// because the caller reads it from err afterwards. The jump lands at the latest setjmp on this
// buffer, whose function must still be running.
void OnError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level)
{
    // Levels of zero and above are trace messages; negative ones are warnings about corrupt data,
    // after which libjpeg would carry on by itself.
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    // Missing data is a broken file; other complaints (stray bytes between
    // markers, odd restart markers) still give the whole picture.
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
    {
        err->truncated = true;
        (*cinfo->err->format_message)(cinfo, err->message);
        std::longjmp(err->jump, 1);
    }
    // The first 1000 warnings are tolerated and the next one ends the decode, so badly damaged
    // data does not keep it busy to the end.
    if (++err->warnings > 1000)
    {
        std::snprintf(err->message, sizeof err->message, "too many corrupt data warnings");
        std::longjmp(err->jump, 1);
    }
}

struct ScanLimit
{
    jpeg_progress_mgr mgr;
};

void OnProgress(j_common_ptr cinfo)
{
    // A progressive file may hold any number of scans; each costs a pass over
    // the whole image, so a hostile one could run for hours.
    if (cinfo->is_decompressor)
    {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        // libjpeg calls this hook repeatedly while it works, so the decode ends soon after scan
        // 501 begins, without waiting for the rest of the data.
        if (d->input_scan_number > 500)
        {
            auto* err = reinterpret_cast<JpegError*>(cinfo->err);
            std::snprintf(err->message, sizeof err->message, "more than 500 progressive scans");
            std::longjmp(err->jump, 1);
        }
    }
}

// The hooks, the memory cap and the header, with the check of its size. Runs
// under the caller's setjmp, as libjpeg may jump out of it.
void Create(jpeg_decompress_struct* cinfo)
{
    jpeg_create_decompress(cinfo);
    // Taken from the permanent pool, the struct lives until jpeg_destroy_decompress and survives
    // jpeg_abort_decompress. The decompressor that DecodeJpegRows keeps between frames needs that,
    // and nobody has to free it separately.
    ScanLimit* limit = static_cast<ScanLimit*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                          JPOOL_PERMANENT, sizeof(ScanLimit)));
    limit->mgr.progress_monitor = OnProgress;
    cinfo->progress = &limit->mgr;
}

// Leaves the header parsed and the output settings still open to change, which both readers use to
// choose a colour space before jpeg_start_decompress. The 512 pixels per byte passed on below are
// eight blocks of 64 pixels, one for each bit.
Result ReadHeader(jpeg_decompress_struct* cinfo, const std::uint8_t* data, std::size_t size)
{
    const KVRImageLimits limits = KVRGetImageLimits();
    // Three times the pixel cap plus 64 MB for libjpeg's own buffers, held to 0x7FFFFFFF because
    // long has 32 bits on some platforms. With the default cap of 1 GB the sum is above that, so
    // the limit becomes 2 GB less one byte.
    cinfo->mem->max_memory_to_use = long(std::min<std::uint64_t>(limits.maxBytes * 3 + (64u << 20), 0x7FFFFFFF));
    // libjpeg reads from data in place, so the bytes must stay valid until the decode has
    // finished.
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    // A coded 8 x 8 block takes at least a bit per component.
    return CheckExpansion("jpeg", int(cinfo->image_width), int(cinfo->image_height), size, 512);
}

// From the JFIF header, which jpeg_read_header has read.
void Resolution(const jpeg_decompress_struct* cinfo, double& dpiX, double& dpiY)
{
    // Without a usable density the caller's values stay, 96 dpi in both readers. The same goes for
    // unit 0, which gives only the pixels' aspect ratio. Unit 2 is per centimetre: 118 becomes
    // 299.72 dpi.
    if (cinfo->saw_JFIF_marker && cinfo->X_density > 0 && cinfo->Y_density > 0)
    {
        if (cinfo->density_unit == 1)
            dpiX = cinfo->X_density, dpiY = cinfo->Y_density;
        else if (cinfo->density_unit == 2)
            dpiX = cinfo->X_density * 2.54, dpiY = cinfo->Y_density * 2.54;
    }
}

// Returns 0 for success, 1 when libjpeg jumped out and left its message in err, and 2 when a check
// of ours filled failure. The image, the CMYK row and the failure belong to the caller because
// longjmp runs no destructors; an owning local alive across a libjpeg call here would be lost.
int ReadJpeg(jpeg_decompress_struct* cinfo, JpegError* err, const std::uint8_t* data, std::size_t size, Decoded* out,
             std::vector<std::uint8_t>* cmyk, Result* failure)
{
    if (setjmp(err->jump))
        return 1;
    Create(cinfo);
    if (Result r = ReadHeader(cinfo, data, size); !r.ok())
        return *failure = r, 2;
    const int w = int(cinfo->image_width), h = int(cinfo->image_height);
    KVRPixelFormat format;
    // Must come between the header and jpeg_start_decompress, which fixes the output format. YCCK
    // is turned into CMYK by libjpeg, and the step from there to colour is done in the row loop.
    switch (cinfo->jpeg_color_space)
    {
    case JCS_GRAYSCALE:
        cinfo->out_color_space = JCS_GRAYSCALE;
        format = PixelFormat8bppIndexed;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo->out_color_space = JCS_CMYK;
        format = PixelFormat24bppRGB;
        break;
    default:
        cinfo->out_color_space = JCS_EXT_BGR;
        format = PixelFormat24bppRGB;
        break;
    }
    // The memory is not zeroed, as the loop below writes the rows.
    if (Result r = Allocate(*out, "jpeg", w, h, format, false); !r.ok())
        return *failure = r, 2;
    jpeg_start_decompress(cinfo);
    // The rows were allocated from the header's size, so a larger output would run past them.
    if (int(cinfo->output_width) != w || int(cinfo->output_height) != h)
        return *failure = Result::Fail(GenericError, "jpeg output size differs from its header"), 2;
    if (format == PixelFormat8bppIndexed)
    {
        // Makes the grey levels an ordinary indexed image: entry 128 is 0xFF808080, so index and
        // brightness are the same number.
        out->palette.resize(256);
        for (std::uint32_t i = 0; i < 256; ++i)
            out->palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
        out->hasPalette = true;
    }
    const bool isCmyk = cinfo->out_color_space == JCS_CMYK;
    if (isCmyk)
        cmyk->resize(std::size_t(w) * 4);
    JSAMPROW rows[16];
    while (cinfo->output_scanline < cinfo->output_height)
    {
        const int y = int(cinfo->output_scanline);
        if (isCmyk)
        {
            rows[0] = cmyk->data();
            jpeg_read_scanlines(cinfo, rows, 1);
            // Adobe writes CMYK inverted; then each channel times black gives the colour.
            std::uint8_t* dst = out->Row(y);
            const bool inverted = cinfo->saw_Adobe_marker;
            for (int x = 0; x < w; ++x)
            {
                // After the optional inversion 255 means no ink. A c of 200 with a k of 128 gives
                // red = 200 * 128 / 255 = 100.
                unsigned c = (*cmyk)[4 * x], m = (*cmyk)[4 * x + 1], ye = (*cmyk)[4 * x + 2], k = (*cmyk)[4 * x + 3];
                if (!inverted)
                    c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
                dst[3 * x + 0] = std::uint8_t(ye * k / 255);
                dst[3 * x + 1] = std::uint8_t(m * k / 255);
                dst[3 * x + 2] = std::uint8_t(c * k / 255);
            }
            continue;
        }
        // Offers up to 16 rows at once, but libjpeg may fill fewer. The loop therefore starts
        // again from output_scanline and works out the pointers anew.
        const int n = std::min<int>(16, h - y);
        for (int i = 0; i < n; ++i)
            rows[i] = out->Row(y + i);
        jpeg_read_scanlines(cinfo, rows, JDIMENSION(n));
    }
    Resolution(cinfo, out->dpiX, out->dpiY);
    jpeg_finish_decompress(cinfo);
    return 0;
}

// Whether the markers lead from the start marker to an end marker inside
// the data. A cut file is thus refused before any row is written into rows
// that the caller may have had something else in.
bool ReachesEnd(const std::uint8_t* d, std::size_t n)
{
    // Starts behind the two bytes of the start marker. Only the chain of markers is followed;
    // whether the coded data between them decodes is left to libjpeg.
    std::size_t i = 2;
    while (i + 2 <= n)
    {
        if (d[i] != 0xFF)
            return false;
        const std::uint8_t marker = d[i + 1];
        if (marker == 0xD9)
            return true;
        if (marker == 0xFF) // fill byte
        {
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) // no length
        {
            i += 2;
            continue;
        }
        if (i + 4 > n)
            return false;
        // The length counts its own two bytes but not the marker's, so a segment of length 16 is
        // 18 bytes long. Less than 2 is impossible.
        const std::size_t length = (std::size_t(d[i + 2]) << 8) | d[i + 3];
        if (length < 2)
            return false;
        // This may step past the end of the data; the outer condition or the first test of the
        // inner loop then returns false.
        i += 2 + length;
        if (marker != 0xDA)
            continue;
        // Coded data up to the next marker; a stuffed 0xFF 0x00 and the
        // restart markers are part of it.
        for (;;)
        {
            if (i >= n)
                return false;
            const void* p = std::memchr(d + i, 0xFF, n - i);
            if (!p)
                return false;
            i = std::size_t(static_cast<const std::uint8_t*>(p) - d);
            if (i + 1 >= n)
                return false;
            // On leaving the inner loop, i rests on the 0xFF of the next marker, which the outer
            // loop reads. Progressive files, with several scans, are followed in this way.
            const std::uint8_t next = d[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                i += 2;
            else if (next == 0xFF)
                ++i;
            else
                break;
        }
    }
    return false;
}

// Uses the return codes of ReadJpeg. All that can be checked from the markers and the header is
// checked before rows->Begin, so such a refusal never reaches the owner of the rows.
int ReadJpegRows(jpeg_decompress_struct* cinfo, JpegError* err, const std::uint8_t* data, std::size_t size,
                 IKVRJpegRows* rows, Result* failure)
{
    if (setjmp(err->jump))
        return 1;
    if (!ReachesEnd(data, size))
        return *failure = Result::Fail(GenericError, "jpeg data ends before its end marker"), 2;
    if (Result r = ReadHeader(cinfo, data, size); !r.ok())
        return *failure = r, 2;
    const int w = int(cinfo->image_width), h = int(cinfo->image_height);
    // The colour spaces and the checks of ReadJpeg, so that both give the same pixels.
    bool grey = false;
    switch (cinfo->jpeg_color_space)
    {
    case JCS_GRAYSCALE:
        cinfo->out_color_space = JCS_GRAYSCALE;
        grey = true;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        // The other cases let libjpeg write its output straight into the caller's rows; CMYK would
        // need the extra buffer and conversion of ReadJpeg.
        return *failure = Result::Fail(UnknownImageFormat, "a CMYK jpeg has no rows of grey or colour"), 2;
    default:
        // The blue, green and red of ReadJpeg's, with a fourth byte that
        // keeps every pixel on a word.
        cinfo->out_color_space = JCS_EXT_BGRX;
        break;
    }
    // Nothing is allocated here, so this stands in for the check inside Allocate. It counts colour
    // as 24 bits, as ReadJpeg does, so both refuse the same sizes.
    if (Result r = CheckPixels("jpeg", w, h, grey ? PixelFormat8bppIndexed : PixelFormat24bppRGB); !r.ok())
        return *failure = r, 2;
    double dpiX = 96.0, dpiY = 96.0;
    Resolution(cinfo, dpiX, dpiY);
    // Begin comes before the first call of Row, so the owner can prepare its memory from the size
    // and the grey flag. Returning false ends the decode.
    if (!rows->Begin(w, h, dpiX, dpiY, grey))
        return *failure = Result::Fail(WrongState, "the rows' owner stopped the decode"), 2;
    jpeg_start_decompress(cinfo);
    if (int(cinfo->output_width) != w || int(cinfo->output_height) != h)
        return *failure = Result::Fail(GenericError, "jpeg output size differs from its header"), 2;
    JSAMPROW pointers[16];
    while (cinfo->output_scanline < cinfo->output_height)
    {
        const int y = int(cinfo->output_scanline);
        const int n = std::min<int>(16, h - y);
        for (int i = 0; i < n; ++i)
            pointers[i] = rows->Row(y + i);
        const int got = int(jpeg_read_scanlines(cinfo, pointers, JDIMENSION(n)));
        // The range is half open, from y up to but not including y + got. Rows that were offered
        // but not filled are not announced; Row is asked for them again on the next pass.
        if (got > 0 && !rows->Rows(y, y + got))
            return *failure = Result::Fail(WrongState, "the rows' owner stopped the decode"), 2;
    }
    jpeg_finish_decompress(cinfo);
    return 0;
}

// Compresses into memory that libjpeg allocates and returns through buffer and size. Returns 0, or
// 1 after a jump. The row vectors are passed in for the same reason as in ReadJpeg.
int WriteJpeg(jpeg_compress_struct* cinfo, JpegError* err, const View* v, unsigned char** buffer, unsigned long* size,
              std::vector<std::uint8_t>* row, std::vector<std::uint8_t>* bgraRow)
{
    if (setjmp(err->jump))
        return 1;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, buffer, size);
    cinfo->image_width = JDIMENSION(v->width);
    cinfo->image_height = JDIMENSION(v->height);
    bool grey = false;
    if (IsIndexedPixelFormat(v->format) && v->palette)
    {
        // An indexed image is written as grey only if its palette has entries and each has equal
        // red, green and blue. One coloured entry, even an unused one, makes the file a colour
        // jpeg.
        grey = !v->palette->empty();
        for (std::uint32_t c : *v->palette)
            grey = grey && ((c >> 16) & 255) == ((c >> 8) & 255) && ((c >> 8) & 255) == (c & 255);
    }
    if (v->format == PixelFormat16bppGrayScale)
        grey = true;
    cinfo->input_components = grey ? 1 : 3;
    cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, 75, TRUE);
    cinfo->density_unit = 1;
    // Adds 0.5 so that the cut to an integer rounds: 95.9 becomes 96. Zero or negative values fall
    // back to 96, and 65535 is the most the 16-bit field can hold.
    cinfo->X_density = UINT16(std::min(65535.0, v->dpiX > 0 ? v->dpiX + 0.5 : 96.0));
    cinfo->Y_density = UINT16(std::min(65535.0, v->dpiY > 0 ? v->dpiY + 0.5 : 96.0));
    jpeg_start_compress(cinfo, TRUE);
    std::vector<std::uint8_t>& bgra = *bgraRow;
    while (cinfo->next_scanline < cinfo->image_height)
    {
        const int y = int(cinfo->next_scanline);
        ConvertRowToBGRA(v->format, v->palette, v->Row(y), v->width, bgra.data(), false);
        for (int x = 0; x < v->width; ++x)
        {
            // Blue alone will do for grey, since the three channels are equal there. For colour
            // the fourth byte is left out.
            if (grey)
                (*row)[x] = bgra[4 * x];
            else
                std::memcpy(row->data() + 3 * x, bgra.data() + 4 * x, 3);
        }
        JSAMPROW r = row->data();
        jpeg_write_scanlines(cinfo, &r, 1);
    }
    jpeg_finish_compress(cinfo);
    return 0;
}

} // namespace

// The objects that own memory live here, outside the reach of the jump, so they are released on
// all paths. The decompressor is destroyed before rc is looked at, and out is replaced only on
// success.
Result DecodeJpeg(const std::uint8_t* data, std::size_t size, Decoded& out)
{
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    err.mgr.emit_message = OnMessage;
    Decoded image;
    std::vector<std::uint8_t> cmyk;
    Result failure;
    const int rc = ReadJpeg(&cinfo, &err, data, size, &image, &cmyk, &failure);
    jpeg_destroy_decompress(&cinfo);
    if (rc == 1)
        return Result::Fail(GenericError, Format("jpeg data is not valid: %s", err.message));
    if (rc == 2)
        return failure;
    out = std::move(image);
    return {};
}

Result DecodeJpegRows(const std::uint8_t* data, std::size_t size, IKVRJpegRows& rows)
{
    // One decompressor per thread, kept from frame to frame as a camera
    // sends them: making one costs a few per cent of a small frame's decode.
    struct Kept
    {
        jpeg_decompress_struct cinfo{};
        JpegError err{};
        // Set only after Create has returned. If making the decompressor fails, it stays false,
        // the destructor skips it and the next call tries again.
        bool created = false;
        ~Kept()
        {
            if (created)
                jpeg_destroy_decompress(&cinfo);
        }
    };
    // A decompressor of its own for each thread needs no lock. It is destroyed when the thread
    // ends.
    thread_local Kept kept;
    if (!kept.created)
    {
        kept.cinfo.err = jpeg_std_error(&kept.err.mgr);
        kept.err.mgr.error_exit = OnError;
        kept.err.mgr.emit_message = OnMessage;
        // Covers Create only. ReadJpegRows sets the same jump buffer anew, because this function's
        // setjmp must not be the target once Create is done.
        if (setjmp(kept.err.jump))
            return Result::Fail(OutOfMemory, "no memory for a jpeg decompressor");
        Create(&kept.cinfo);
        kept.created = true;
    }
    // err outlives the call, so the count has to start at zero; otherwise the warnings of many
    // frames would add up to the limit of 1000.
    kept.err.warnings = 0;
    kept.err.truncated = false;
    kept.err.message[0] = 0;
    Result failure;
    const int rc = ReadJpegRows(&kept.cinfo, &kept.err, data, size, &rows, &failure);
    // Back to its start, whatever state a failure left it in.
    jpeg_abort_decompress(&kept.cinfo);
    const JpegError& err = kept.err;
    if (rc == 1)
        return Result::Fail(GenericError, Format("jpeg data is not valid: %s", err.message));
    if (rc == 2)
        return failure;
    return {};
}

// The file is written only after the whole jpeg has been compressed in memory, so an encoding
// error does not touch the path.
Result EncodeJpeg(const View& v, const std::string& path)
{
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    err.mgr.emit_message = [](j_common_ptr, int) {};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Sized for three and four bytes per pixel, which also covers grey, where only the first third
    // of row is used.
    std::vector<std::uint8_t> row(std::size_t(v.width) * 3), bgra(std::size_t(v.width) * 4);
    const int rc = WriteJpeg(&cinfo, &err, &v, &buffer, &size, &row, &bgra);
    jpeg_destroy_compress(&cinfo);
    Result r;
    if (rc != 0)
        r = Result::Fail(GenericError, Format("jpeg encoding failed: %s", err.message));
    else
        r = WriteFile(path, std::vector<std::uint8_t>(buffer, buffer + size));
    // libjpeg allocates the buffer with malloc, so it is freed with free, after WriteFile has been
    // given a copy; on failure it may still be null, which free accepts.
    std::free(buffer);
    return r;
}

} // namespace kvrimg
