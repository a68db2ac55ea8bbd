/*
 * Exercises the exported functions on bitmaps built in memory. MakeDib produces the stored bytes
 * together with the pixels they stand for; the result is decoded again with libpng or turbojpeg
 * and compared with those pixels. Other tests check the reported lengths, guard bytes behind a
 * short buffer, and the refusal of bad bitmaps and arguments. The tests share no state, so they
 * can run in any order.
 */
#include "BmpPict2.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The decoders write RGBA bytes straight into vectors of this type, so it must stay four bytes in
// this order.
struct Rgba
{
    std::uint8_t r, g, b, a;
};

// A bitmap as a caller builds one: header, colour table or masks, rows.
struct Dib
{
    std::vector<std::uint8_t> info; // BITMAPINFOHEADER + table
    std::vector<std::uint8_t> bits;
    std::vector<Rgba> expected; // top row first

    // Points into the info vector; growing that vector afterwards invalidates the pointer.
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
    BITMAPINFOHEADER& Header() { return *reinterpret_cast<BITMAPINFOHEADER*>(info.data()); }
};

// The order matters: MakeDib uses the value as an index into its table of bit counts, so a new
// kind needs an entry there too.
enum class Kind
{
    Grey8,
    Palette8,
    Palette4,
    Palette1,
    Rgb24,
    Grey24,
    Rgb32,
    Argb32,
    Rgb555,
    Rgb565,
};

// Values wrap at 256, so v at x = 7, y = 0 is 259 - 256 = 3. Red and green add up to 255 and can
// never be equal, so the colour pattern has no grey pixel. In the seven-row bitmaps alpha runs
// from 40 to 220, so it differs from the opaque 255 in each row.
Rgba PatternAt(int x, int y, bool grey)
{
    std::uint8_t v = std::uint8_t(x * 37 + y * 11);
    if (grey)
        return {v, v, v, 255};
    return {v, std::uint8_t(255 - v), std::uint8_t(x * 50), std::uint8_t(40 + y * 30)};
}

// Appends the low byte first, as bitmap files and headers store numbers.
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(std::uint8_t(x >> (8 * i)));
}

// Builds header, colour table or masks, and rows, and records in expected what a decoder should
// return for each pixel. Both sides are written in the same loop, so a change to the stored bytes
// needs the matching change to expected.
Dib MakeDib(Kind kind, int width, int height, bool topDown)
{
    // One entry per Kind, in the order of the enumeration.
    static const int kBits[] = {8, 8, 4, 1, 24, 24, 32, 32, 16, 16};
    int bitCount = kBits[int(kind)];
    Dib dib;
    dib.info.resize(sizeof(BITMAPINFOHEADER));
    // Refers into dib.info, so it must not be used after the table or the masks have been appended
    // below.
    BITMAPINFOHEADER& h = dib.Header();
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = topDown ? -height : height;
    h.biPlanes = 1;
    h.biBitCount = std::uint16_t(bitCount);
    h.biCompression = kind == Kind::Rgb565 ? BI_BITFIELDS : BI_RGB;
    h.biXPelsPerMeter = h.biYPelsPerMeter = 3937;

    std::vector<Rgba> palette;
    if (bitCount <= 8)
    {
        int n = 1 << bitCount;
        for (int i = 0; i < n; ++i)
        {
            // Spreads the entries over the full range: two entries give 0 and 255, sixteen go up
            // in steps of 17.
            std::uint8_t v = std::uint8_t(i * 255 / (n - 1));
            // The colour table starts at blue {0, 0, 255} and turns towards red, so even the
            // two-entry table is not grey.
            palette.push_back(kind == Kind::Grey8 ? Rgba{v, v, v, 255}
                                                  : Rgba{v, std::uint8_t(i * 7), std::uint8_t(255 - v), 255});
        }
        for (const Rgba& c : palette)
        {
            // Table entries are stored blue, green, red, then an unused byte.
            dib.info.push_back(c.b);
            dib.info.push_back(c.g);
            dib.info.push_back(c.r);
            dib.info.push_back(0);
        }
    }
    if (kind == Kind::Rgb565)
    {
        // The red, green and blue masks follow the 40-byte header directly.
        Put32(dib.info, 0xF800);
        Put32(dib.info, 0x07E0);
        Put32(dib.info, 0x001F);
    }

    std::uint32_t rowBytes = DibRowBytes(width, bitCount);
    dib.bits.assign(std::size_t(rowBytes) * height, 0xEE); // padding holds junk, as real bitmaps do
    dib.expected.resize(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
    {
        // Where picture row y is stored: in a bottom-up bitmap of height 7, row 0 goes to the last
        // place, 6.
        std::uint8_t* row = dib.bits.data() + std::size_t(topDown ? y : height - 1 - y) * rowBytes;
        for (int x = 0; x < width; ++x)
        {
            Rgba& e = dib.expected[std::size_t(y) * width + x];
            if (bitCount <= 8)
            {
                // Steps by 3 across and 1 down, so neighbouring pixels use different entries. At
                // 13 x 7 the largest index is 36 + 6 = 42, and smaller tables wrap around.
                unsigned index = unsigned(x * 3 + y) % palette.size();
                e = palette[index];
                // Pixels narrower than a byte replace only their own bits and keep their
                // neighbours': index 5 at an odd x turns 0xEE into 0xE5.
                if (bitCount == 8)
                    row[x] = std::uint8_t(index);
                else if (bitCount == 4)
                    row[x / 2] = std::uint8_t((x & 1) ? (row[x / 2] & 0xF0) | index : (row[x / 2] & 0x0F) | (index << 4));
                else
                    row[x / 8] = std::uint8_t((row[x / 8] & ~(0x80 >> (x & 7))) | (index << (7 - (x & 7))));
                continue;
            }
            e = PatternAt(x, y, kind == Kind::Grey24);
            if (bitCount == 24)
            {
                row[3 * x] = e.b, row[3 * x + 1] = e.g, row[3 * x + 2] = e.r;
                e.a = 255;
            }
            else if (bitCount == 32)
            {
                row[4 * x] = e.b, row[4 * x + 1] = e.g, row[4 * x + 2] = e.r, row[4 * x + 3] = e.a;
                // The stored fourth byte still varies; only the expectation says opaque.
                if (kind == Kind::Rgb32)
                    e.a = 255;
            }
            else
            {
                // Keep to values that the 5/6-bit fields carry exactly.
                std::uint32_t r5 = e.r >> 3, g = kind == Kind::Rgb565 ? e.g >> 2 : e.g >> 3, b5 = e.b >> 3;
                // Red takes the top field in both layouts. It starts at bit 11 when green has six
                // bits and at bit 10 when green has five.
                std::uint16_t px = kind == Kind::Rgb565 ? std::uint16_t(r5 << 11 | g << 5 | b5)
                                                        : std::uint16_t(r5 << 10 | g << 5 | b5);
                row[2 * x] = std::uint8_t(px), row[2 * x + 1] = std::uint8_t(px >> 8);
                // Rounds as the converter does, so five-bit 16 becomes 132 on both sides and these
                // rows can demand an exact match.
                auto scale = [](std::uint32_t v, std::uint32_t max) { return std::uint8_t((v * 255 + max / 2) / max); };
                // Replaces the pattern colour by what is left after the low bits were cut off,
                // since the bitmap no longer holds the rest.
                e = {scale(r5, 31), scale(g, kind == Kind::Rgb565 ? 63 : 31), scale(b5, 31), 255};
            }
        }
    }
    return dib;
}

// The options record as the station's preview fills it, unset bytes left as junk.
RasterConvertOptions StationOptions()
{
    // Filled through byte offsets instead of field names, so the test also fails when the layout
    // of the record moves.
    RasterConvertOptions o;
    std::memset(&o, 0xCC, sizeof o);
    auto* b = reinterpret_cast<std::uint8_t*>(&o);
    b[0] = 0;
    // Quality and both resolutions are 0, so the defaults apply: the bitmap's own resolution is
    // used. Format 2 is PNG.
    std::int32_t zero = 0, two = 2;
    std::memcpy(b + 4, &zero, 4);
    std::memcpy(b + 8, &zero, 4);
    std::memcpy(b + 12, &zero, 4);
    std::memcpy(b + 16, &two, 4);
    // Grey allowed, alpha not kept, best compression.
    b[20] = 1, b[21] = 0, b[22] = 1;
    std::uint16_t eight = 8, full = 255, half = 127;
    std::memcpy(b + 24, &eight, 2);
    // Bytes 26 to 31 are reserved or padding. Values other than zero there, like the 0xCC left in
    // the gaps, must not change the result.
    std::memcpy(b + 26, &full, 2);
    b[28] = 0;
    std::memcpy(b + 30, &half, 2);
    return o;
}

// Fields not named here are zero: the resolution comes from the bitmap and PNG uses the normal
// compression level. A quality of 0 makes the converter use 85.
RasterConvertOptions Options(std::int32_t format, bool grey = false, bool alpha = false, int quality = 0)
{
    RasterConvertOptions o{};
    o.Format = format;
    o.AllowGrey = grey;
    o.KeepAlpha = alpha;
    o.Quality = quality;
    o.BitDepth = 8;
    return o;
}

// Gives the converter a buffer of exactly capacity bytes. On success out is cut to the used
// length; on failure it keeps its full size and must not be decoded.
int Convert(const RasterConvertOptions& o, const Dib& dib, std::vector<std::uint8_t>& out, std::uint32_t capacity)
{
    out.assign(capacity, 0);
    std::uint32_t length = capacity;
    int rc = ConvertRasterBITMAPINFO2Mem(&o, dib.Info(), dib.bits.data(), dib.bits.size(), out.data(), &length);
    if (rc == RasterConvertOk)
        out.resize(length);
    return rc;
}

struct Decoded
{
    int width = 0, height = 0;
    // Describe the image as stored, not the pixels below, which are expanded to RGBA in any case.
    bool colour = false, alpha = false;
    std::vector<Rgba> pixels;
};

bool DecodePng(const std::vector<std::uint8_t>& data, Decoded& d)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return false;
    d.width = int(image.width), d.height = int(image.height);
    // Both flags must be read before format is overwritten with the layout wanted for the output.
    d.colour = image.format & PNG_FORMAT_FLAG_COLOR;
    d.alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
    image.format = PNG_FORMAT_RGBA;
    d.pixels.resize(std::size_t(d.width) * d.height);
    // A row stride of 0 means rows without gaps, which matches the pixels vector.
    return png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr) != 0;
}

bool DecodeJpeg(const std::vector<std::uint8_t>& data, Decoded& d)
{
    tjhandle tj = tjInitDecompress();
    int subsamp = 0, colourspace = 0;
    bool ok = tjDecompressHeader3(tj, data.data(), data.size(), &d.width, &d.height, &subsamp, &colourspace) == 0;
    // Turbojpeg reports how the file stores its colour, so a grey image is recognised even though
    // it is expanded to RGBA next.
    d.colour = colourspace != TJCS_GRAY;
    d.pixels.resize(std::size_t(d.width) * d.height);
    // Skipped when the header could not be read, because width and height would then mean nothing.
    ok = ok && tjDecompress2(tj, data.data(), data.size(), reinterpret_cast<unsigned char*>(d.pixels.data()), d.width, 0,
                             d.height, TJPF_RGBA, 0) == 0;
    tjDestroy(tj);
    return ok;
}

// Largest difference in any single channel, so one wrong pixel is enough to show. Walks the length
// of a, so b must be at least as long. The bytes are widened to int before subtracting, so the
// differences can be negative.
int MaxDifference(const std::vector<Rgba>& a, const std::vector<Rgba>& b, bool compareAlpha)
{
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        worst = std::max({worst, std::abs(a[i].r - b[i].r), std::abs(a[i].g - b[i].g), std::abs(a[i].b - b[i].b)});
        if (compareAlpha)
            worst = std::max(worst, std::abs(a[i].a - b[i].a));
    }
    return worst;
}

} // namespace

// The second call must succeed as well: callers may initialise more than once.
TEST(BmpPict2, InitIsRepeatable)
{
    EXPECT_EQ(InitRasterConverter(), 0);
    EXPECT_EQ(InitRasterConverter(), 0);
}

TEST(BmpPict2, RoundTripThroughTheDecoder)
{
    struct Row
    {
        const char* name;
        Kind kind;
        bool topDown;
        RasterConvertOptions options;
        bool colour;
        bool alpha;
        // 0 demands the same bytes back, which lossless PNG has to deliver; the JPEG rows allow
        // for its losses.
        int tolerance;
    };
    // Covers the accepted depths, both row orders, and grey and alpha switched on and off. Grey8
    // appears with and without AllowGrey, since the same bitmap must then come out as grey or as
    // colour.
    const Row rows[] = {
        {"grey palette", Kind::Grey8, false, Options(RasterFormatPng, true), false, false, 0},
        {"grey palette kept as colour", Kind::Grey8, false, Options(RasterFormatPng, false), true, false, 0},
        {"colour palette", Kind::Palette8, false, Options(RasterFormatPng, true), true, false, 0},
        {"4-bit palette", Kind::Palette4, true, Options(RasterFormatPng), true, false, 0},
        {"1-bit palette", Kind::Palette1, false, Options(RasterFormatPng), true, false, 0},
        {"24-bit bottom-up", Kind::Rgb24, false, Options(RasterFormatPng, true), true, false, 0},
        {"24-bit top-down", Kind::Rgb24, true, Options(RasterFormatPng), true, false, 0},
        {"24-bit grey", Kind::Grey24, false, Options(RasterFormatPng, true), false, false, 0},
        {"32-bit alpha dropped", Kind::Argb32, false, Options(RasterFormatPng), true, false, 0},
        {"32-bit alpha kept", Kind::Argb32, false, Options(RasterFormatPng, false, true), true, true, 0},
        {"32-bit", Kind::Rgb32, true, Options(RasterFormatPng), true, false, 0},
        {"16-bit 555", Kind::Rgb555, false, Options(RasterFormatPng), true, false, 0},
        {"16-bit 565 bit fields", Kind::Rgb565, false, Options(RasterFormatPng), true, false, 0},
        {"station's preview options", Kind::Grey24, false, StationOptions(), false, false, 0},
        {"JPEG grey", Kind::Grey24, false, Options(RasterFormatJpeg, true, false, 95), false, false, 6},
        {"JPEG grey palette", Kind::Grey8, true, Options(RasterFormatJpeg, true, false, 100), false, false, 3},
    };
    for (const Row& row : rows)
    {
        // Neither 13 nor 7 is a round number on purpose: a 1-bit row ends inside its second byte,
        // a 4-bit row ends on half a byte, and a 24-bit row of 39 bytes needs one byte of padding.
        Dib dib = MakeDib(row.kind, 13, 7, row.topDown);
        std::vector<std::uint8_t> out;
        // 64 KiB is ample for 91 pixels, so a failure here is not about space. Stops the test,
        // because there would be nothing to decode.
        ASSERT_EQ(Convert(row.options, dib, out, 1 << 16), RasterConvertOk) << row.name << ": " << GetRasterConverterError();
        Decoded d;
        bool jpeg = row.options.Format == RasterFormatJpeg;
        ASSERT_TRUE(jpeg ? DecodeJpeg(out, d) : DecodePng(out, d)) << row.name;
        EXPECT_EQ(d.width, 13) << row.name;
        EXPECT_EQ(d.height, 7) << row.name;
        EXPECT_EQ(d.colour, row.colour) << row.name;
        // A JPEG has no alpha, so there is nothing to compare for those rows.
        if (!jpeg)
        {
            EXPECT_EQ(d.alpha, row.alpha) << row.name;
        }
        // Alpha is compared only where it is kept; elsewhere expected may still hold the source's
        // alpha, which the image has lost.
        EXPECT_LE(MaxDifference(d.pixels, dib.expected, row.alpha), row.tolerance) << row.name;
    }
}

TEST(BmpPict2, JpegOfAColourPicture)
{
    // Smooth colours: chroma subsampling keeps them close.
    Dib dib = MakeDib(Kind::Rgb24, 32, 32, false);
    // Replaces the pattern from MakeDib, whose sudden jumps would blur too much. Red rises by 8 a
    // column and green by 8 a row, from 0 to 248, with blue fixed at 128.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
        {
            Rgba c{std::uint8_t(x * 8), std::uint8_t(y * 8), 128, 255};
            dib.expected[std::size_t(y) * 32 + x] = c;
            // The bitmap is bottom-up, so picture row y is stored at 31 - y.
            std::uint8_t* p = dib.bits.data() + std::size_t(31 - y) * DibRowBytes(32, 24) + 3 * x;
            p[0] = c.b, p[1] = c.g, p[2] = c.r;
        }
    std::vector<std::uint8_t> out;
    ASSERT_EQ(Convert(Options(RasterFormatJpeg, true, false, 95), dib, out, 1 << 16), RasterConvertOk);
    Decoded d;
    ASSERT_TRUE(DecodeJpeg(out, d));
    // AllowGrey is on, yet the picture must stay colour. The pixel at 16, 16 is grey, {128, 128,
    // 128}, which must not decide for the whole picture.
    EXPECT_TRUE(d.colour);
    EXPECT_LE(MaxDifference(d.pixels, dib.expected, false), 12);
}

// The preview's buffer of 2 x width x height + 100 bytes holds even a noisy grey frame.
TEST(BmpPict2, PreviewBufferHoldsANoisyFrame)
{
    // A fixed seed makes the noise, and so the image size, the same in each run.
    std::mt19937 random(7);
    // The smallest frame tests the constant part: 1 x 1 gets 102 bytes, most of it for the fixed
    // PNG chunks. The largest gets 38500 bytes for 19200 grey samples.
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {160, 120}})
    {
        Dib dib = MakeDib(Kind::Grey24, w, h, false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Rows are filled in storage order and expected is left alone, since only the size
                // of the result matters here.
                std::uint8_t* p = dib.bits.data() + std::size_t(y) * DibRowBytes(w, 24) + 3 * x;
                p[0] = p[1] = p[2] = std::uint8_t(random() >> 25); // halved: 0..127
            }
        std::vector<std::uint8_t> out;
        EXPECT_EQ(Convert(StationOptions(), dib, out, std::uint32_t(2 * w * h + 100)), RasterConvertOk)
            << w << " x " << h << ": " << GetRasterConverterError();
    }
}

TEST(BmpPict2, BufferTooSmallWritesNothingPastIt)
{
    for (std::int32_t format : {RasterFormatPng, RasterFormatJpeg})
    {
        Dib dib = MakeDib(Kind::Rgb24, 40, 30, false);
        RasterConvertOptions o = Options(format);
        std::vector<std::uint8_t> exact;
        // The first run, with 1 MiB to spare, gives the reference length and bytes. What follows
        // relies on the encoders giving the same output for the same input.
        ASSERT_EQ(Convert(o, dib, exact, 1 << 20), RasterConvertOk);
        const std::uint32_t needed = std::uint32_t(exact.size());

        // A null buffer with length 0 asks for the size without storing anything.
        std::uint32_t length = 0;
        EXPECT_EQ(ConvertRasterBITMAPINFO2Mem(&o, dib.Info(), dib.bits.data(), dib.bits.size(), nullptr, &length),
                  RasterConvertTooSmall);
        EXPECT_EQ(length, needed) << "a size query says what it takes";

        // From a single byte through the 8 bytes of a PNG signature and half the image to one byte
        // short, where an off-by-one error would show.
        for (std::uint32_t capacity : {1u, 8u, needed / 2, needed - 1})
        {
            // The 256 extra bytes hold a known value, so a write past the stated capacity shows up
            // in the loop below.
            std::vector<std::uint8_t> buffer(capacity + 256, 0xAB);
            // Set again in each round, because the call before has replaced it with the needed
            // length.
            length = capacity;
            EXPECT_EQ(ConvertRasterBITMAPINFO2Mem(&o, dib.Info(), dib.bits.data(), dib.bits.size(), buffer.data(), &length),
                      RasterConvertTooSmall)
                << format << " into " << capacity;
            EXPECT_EQ(length, needed) << format << " into " << capacity;
            for (std::size_t i = capacity; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], 0xAB) << format << " into " << capacity << ": byte " << i << " written";
            EXPECT_NE(std::string(GetRasterConverterError()).find("does not fit"), std::string::npos);
        }
        std::vector<std::uint8_t> fit;
        // A buffer of exactly the needed size must be enough, and must receive the same bytes as
        // the roomy one.
        EXPECT_EQ(Convert(o, dib, fit, needed), RasterConvertOk);
        EXPECT_EQ(fit, exact);
    }
}

TEST(BmpPict2, BadBitmapsAndArguments)
{
    struct Row
    {
        const char* name;
        // Changes one thing in an otherwise valid case, so the refusal can be put down to that
        // change. The size of the bits is passed separately, so a case can understate it while the
        // vector stays whole.
        void (*spoil)(Dib&, RasterConvertOptions&, std::size_t& bitsSize);
        int result;
    };
    // Some cases also fix the order of the checks. 8192 x 8192 has far fewer bits than it would
    // need, yet must be reported as too large, so the dimensions have to be tested first. It fails
    // on pixels alone, 67108864 against 33554432, while 100000 x 100000 also breaks the side
    // limit.
    const Row rows[] = {
        {"core header size", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biSize = 12; }, RasterConvertBadBitmap},
        {"header size huge", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biSize = 0x7FFFFFFF; }, RasterConvertBadBitmap},
        {"width 0", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biWidth = 0; }, RasterConvertBadBitmap},
        {"negative width", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biWidth = -13; }, RasterConvertBadBitmap},
        {"height 0", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biHeight = 0; }, RasterConvertBadBitmap},
        {"most negative height", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biHeight = INT32_MIN; }, RasterConvertBadBitmap},
        {"100000 x 100000", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biWidth = d.Header().biHeight = 100000; }, RasterConvertTooLarge},
        {"8192 x 8192", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biWidth = d.Header().biHeight = 8192; }, RasterConvertTooLarge},
        {"7 bits", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biBitCount = 7; }, RasterConvertBadBitmap},
        {"0 bits", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biBitCount = 0; }, RasterConvertBadBitmap},
        {"RLE8", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biCompression = BI_RLE8; }, RasterConvertBadBitmap},
        {"embedded JPEG", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biCompression = BI_JPEG; }, RasterConvertBadBitmap},
        {"bit fields on 8 bits", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biCompression = BI_BITFIELDS; }, RasterConvertBadBitmap},
        {"colour table too long", [](Dib& d, RasterConvertOptions&, std::size_t&) { d.Header().biClrUsed = 300; }, RasterConvertBadBitmap},
        {"bits short by one byte", [](Dib&, RasterConvertOptions&, std::size_t& n) { --n; }, RasterConvertBadBitmap},
        {"no bits", [](Dib&, RasterConvertOptions&, std::size_t& n) { n = 0; }, RasterConvertBadBitmap},
        {"unknown format", [](Dib&, RasterConvertOptions& o, std::size_t&) { o.Format = 7; }, RasterConvertBadArgument},
        {"16 bits per sample", [](Dib&, RasterConvertOptions& o, std::size_t&) { o.BitDepth = 16; }, RasterConvertBadArgument},
        {"JPEG quality 101", [](Dib&, RasterConvertOptions& o, std::size_t&) { o.Format = RasterFormatJpeg, o.Quality = 101; }, RasterConvertBadArgument},
    };
    for (const Row& row : rows)
    {
        // An 8-bit source reaches the colour table check, and it makes the bit-field case invalid,
        // as masks belong to 16 and 32 bits.
        Dib dib = MakeDib(Kind::Grey8, 13, 7, false);
        RasterConvertOptions o = Options(RasterFormatPng, true);
        std::size_t bitsSize = dib.bits.size();
        row.spoil(dib, o, bitsSize);
        std::vector<std::uint8_t> buffer(4096, 0xAB);
        std::uint32_t length = std::uint32_t(buffer.size());
        EXPECT_EQ(ConvertRasterBITMAPINFO2Mem(&o, dib.Info(), dib.bits.data(), bitsSize, buffer.data(), &length), row.result)
            << row.name;
        // A refusal must leave both the length and the buffer as the caller passed them.
        EXPECT_EQ(length, buffer.size()) << row.name;
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(4096, 0xAB)) << row.name;
        // Each refusal has to leave a text behind, not just a code.
        EXPECT_STRNE(GetRasterConverterError(), "") << row.name;
    }

    Dib dib = MakeDib(Kind::Rgb565, 4, 4, false);
    std::uint32_t mask = 0xA800; // not one run of bits
    // Offset 40 is the red mask, the first value behind the header.
    std::memcpy(dib.info.data() + 40, &mask, 4);
    RasterConvertOptions o = Options(RasterFormatPng);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(Convert(o, dib, out, 4096), RasterConvertBadBitmap);

    Dib shortHeader = MakeDib(Kind::Rgb565, 4, 4, false);
    shortHeader.Header().biSize = 44; // the masks would lie past its end
    EXPECT_EQ(Convert(o, shortHeader, out, 4096), RasterConvertBadBitmap);

    // Each call below passes a single null pointer. dib still carries the broken mask from above,
    // so RasterConvertBadArgument also shows that arguments are checked before the bitmap is
    // examined.
    std::uint32_t length = 10;
    std::uint8_t buffer[10];
    EXPECT_EQ(ConvertRasterBITMAPINFO2Mem(nullptr, dib.Info(), dib.bits.data(), dib.bits.size(), buffer, &length),
              RasterConvertBadArgument);
    EXPECT_EQ(ConvertRasterBITMAPINFO2Mem(&o, nullptr, dib.bits.data(), dib.bits.size(), buffer, &length),
              RasterConvertBadArgument);
    EXPECT_EQ(ConvertRasterBITMAPINFO2Mem(&o, dib.Info(), nullptr, dib.bits.size(), buffer, &length),
              RasterConvertBadArgument);
    // Without a length there is no capacity to respect and nowhere to report the size, so this is
    // refused even though the buffer is there.
    EXPECT_EQ(ConvertRasterBITMAPINFO2Mem(&o, dib.Info(), dib.bits.data(), dib.bits.size(), buffer, nullptr),
              RasterConvertBadArgument);
}
