// Truncated, corrupt and hostile images of every format: result 5 with the
// reason logged, never a crash and never an allocation the data cannot back.
#include "KVRImage.h"
#include "KVRImageSave.h"
#include "RasterTestSupport.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace rastertest;

namespace
{

// Bitwise CRC-32 in the reflected form that PNG chunks use: the register starts at all ones and is
// inverted at the end. PngWithSize needs it to keep a patched header chunk consistent.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i)
    {
        crc ^= p[i];
        // Zero minus the low bit is a mask of all ones or all zeros, so the polynomial is mixed in
        // only when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

// Overwrites in place and does not grow b, so at + 4 must not exceed its size.
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// Makes a valid file for the other helpers to damage. The path depends on the extension alone, so
// a later call with the same one overwrites the earlier file.
Bytes Saved(const char* extension, int width = 16, int height = 12)
{
    std::vector<std::uint8_t> grey(std::size_t(width) * height);
    for (std::size_t k = 0; k < grey.size(); ++k)
        grey[k] = std::uint8_t(k * 7);
    const auto path = TempDir() / (std::string("bad_source.") + extension);
    EXPECT_EQ(KVRSaveGreyImage(path.string(), grey.data(), width, height, width, 96, 96), 0);
    return ReadFile(path);
}

Bytes Cut(Bytes b, std::size_t keep)
{
    b.resize(std::min(keep, b.size()));
    return b;
}

// 4 x 2 RLE8 bitmap with the given compressed data.
Bytes Rle8(const Bytes& data, int width = 4, int height = 2)
{
    // Valid indices are 0 to 2. In the table, a run of 10 pixels overshoots the 4 columns, while a
    // run of 4 with index 9 fits the row but not the palette.
    Dib dib = MakeDib(width, height, 8, BI_RLE8, {0x000000, 0x808080, 0xFFFFFF});
    dib.bits = data;
    reinterpret_cast<BITMAPINFOHEADER*>(dib.header.data())->biSizeImage = std::uint32_t(data.size());
    return BmpFile(dib);
}

// Two pixels share a byte, so the table's literal of 8 pixels needs four data bytes and finds one,
// 0x12.
Bytes Rle4(const Bytes& data, int width = 4, int height = 2)
{
    Dib dib = MakeDib(width, height, 4, BI_RLE4, {0x000000, 0x808080, 0xFFFFFF});
    dib.bits = data;
    return BmpFile(dib);
}

// Starts from 1 x 1 so that the test needs no memory for the size it claims: 30000 x 30000 at 24
// bits means 90000 bytes a row, 2.7 billion in total, with no pixels behind it.
Bytes BmpHeaderOnly(std::int32_t width, std::int32_t height, int bits)
{
    Dib dib = MakeDib(1, 1, bits);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.header.data());
    h->biWidth = width;
    h->biHeight = height;
    dib.bits.clear();
    return BmpFile(dib);
}

Bytes PngWithSize(std::uint32_t width, std::uint32_t height)
{
    Bytes png = Saved("png");
    // IHDR follows the 8-byte signature: length, type, 13 data bytes, CRC.
    PutBe32(png.data() + 16, width);
    PutBe32(png.data() + 20, height);
    // Must come after both sizes are written. The CRC covers 4 type bytes and 13 data bytes, hence
    // 17 from byte 12, and is stored at 16 + 13 = 29.
    PutBe32(png.data() + 29, Crc32(png.data() + 12, 17));
    return png;
}

// Looks for FF C0, the baseline frame header. A two-byte length and one precision byte follow the
// marker, which puts the height at k + 5 and the width at k + 7, high byte first. Without that
// marker the file comes back unchanged.
Bytes JpegWithSize(std::uint16_t width, std::uint16_t height)
{
    Bytes jpeg = Saved("jpg");
    for (std::size_t k = 2; k + 9 < jpeg.size(); ++k)
        if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xC0)
        {
            jpeg[k + 5] = std::uint8_t(height >> 8), jpeg[k + 6] = std::uint8_t(height);
            jpeg[k + 7] = std::uint8_t(width >> 8), jpeg[k + 8] = std::uint8_t(width);
            break;
        }
    return jpeg;
}

// The screen size follows the 6-byte signature, low byte first. The frame's own size stays as
// saved.
Bytes GifWithScreen(std::uint16_t width, std::uint16_t height)
{
    Bytes gif = Saved("gif");
    gif[6] = std::uint8_t(width), gif[7] = std::uint8_t(width >> 8);
    gif[8] = std::uint8_t(height), gif[9] = std::uint8_t(height >> 8);
    return gif;
}

Bytes TiffWithSize(std::uint32_t width, std::uint32_t height)
{
    Bytes tif = Saved("tif");
    std::uint32_t ifd = tif[4] | (tif[5] << 8) | (tif[6] << 16) | (std::uint32_t(tif[7]) << 24);
    const unsigned count = tif[ifd] | (tif[ifd + 1] << 8);
    for (unsigned k = 0; k < count; ++k)
    {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 1 starts
        // at 8 + 2 + 12 = 22. The type is at 2 within an entry and the value at 8.
        const std::size_t at = ifd + 2 + 12 * k;
        const unsigned tag = tif[at] | (tif[at + 1] << 8), type = tif[at + 2] | (tif[at + 3] << 8);
        if (tag != 256 && tag != 257)
            continue;
        const std::uint32_t v = tag == 256 ? width : height;
        // A SHORT ends at 65535, so the type has to become LONG before 100000 can be stored.
        tif[at + 2] = 4, tif[at + 3] = 0; // LONG
        (void)type;
        PutLe32(tif, at + 8, v);
    }
    return tif;
}

// A 6-byte header and one 16-byte entry make 22, which is where the image lands. The entry takes
// offset and size as given, so a caller can point it elsewhere, as with 5000.
Bytes Ico(const Bytes& image, std::uint32_t offset, std::uint32_t size)
{
    Bytes ico = {0, 0, 1, 0, 1, 0, 4, 2, 0, 0, 1, 0, 32, 0};
    ico.resize(22, 0);
    PutLe32(ico, 14, size);
    PutLe32(ico, 18, offset);
    ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

// An icon's height counts colour and mask rows together. Two colour rows take 4 bytes each at 8
// bits, and two 1-bit mask rows also take 4 each, because rows are padded to 4 bytes.
Bytes IconDib(bool withMask)
{
    Dib dib = MakeDib(4, 4, 8, BI_RGB, {0x000000, 0xFFFFFF}); // 4 x 2 of colour and mask rows
    Bytes b = dib.header;
    b.insert(b.end(), 8, 1);
    if (withMask)
        b.insert(b.end(), 8, 0);
    return b;
}

struct BadCase
{
    const char* name;
    // Deferred so that files are saved and read inside the running test, not while the table is
    // being initialised.
    std::function<Bytes()> make;
    const char* reason; // part of the logged reason
};

// For BMP, PNG and TIFF the size cases come in pairs: 30000 per side must get past the limit on
// dimensions and fail for lack of data, while 100000 or more must fail on the limit itself. Moving
// that limit can therefore change which reason a case logs.
const BadCase kBadCases[] = {
    {"BmpHugeDimensions", [] { return BmpHeaderOnly(100000, 100000, 24); }, "pixels per side"},
    {"BmpDeclaresMoreThanItHolds", [] { return BmpHeaderOnly(30000, 30000, 24); }, "truncated"},
    {"BmpNegativeWidth", [] { return BmpHeaderOnly(-5, 3, 24); }, "width -5 is not positive"},
    {"BmpZeroHeight", [] { return BmpHeaderOnly(5, 0, 24); }, "height 0 is not valid"},
    {"BmpBadBitDepth", [] { return BmpHeaderOnly(5, 5, 7); }, "bit depth 7"},
    {"BmpHeaderLargerThanFile",
     [] {
         Bytes b = BmpHeaderOnly(2, 2, 24);
         PutLe32(b, 14, 200);
         return b;
     },
     "does not fit"},
    {"BmpPixelOffsetBeyondFile",
     [] {
         Bytes b = BmpFile(MakeDib(2, 2, 24));
         PutLe32(b, 10, 5000);
         return b;
     },
     "beyond the"},
    {"BmpPixelsCut", [] { return Cut(Saved("bmp"), 1100); }, "truncated"},
    {"BmpOnlyFileHeader", [] { return Cut(Saved("bmp"), 20); }, "too short"},
    {"BmpMaskNotContiguous",
     [] { return BmpFile(MakeDib(2, 2, 32, BI_BITFIELDS, {}, {0xFF00FF, 0xFF00, 0xFF})); }, "not contiguous"},
    {"Rle8RunPastRowEnd", [] { return Rle8({10, 1, 0, 1}); }, "passes the"},
    {"Rle8LiteralPastRowEnd", [] { return Rle8({0, 9, 1, 2, 1, 2, 1, 2, 1, 2, 1, 0, 0, 1}); }, "passes the"},
    {"Rle8DeltaOutside", [] { return Rle8({0, 2, 1, 5, 0, 1}); }, "outside the"},
    {"Rle8MoreRowsThanDeclared", [] { return Rle8({4, 1, 0, 0, 4, 1, 0, 0, 0, 0, 0, 1}); }, "more than the 2 rows"},
    {"Rle8NoEndOfBitmap", [] { return Rle8({4, 1, 0, 0}); }, "without an end-of-bitmap"},
    {"Rle8PaletteIndexOutOfRange", [] { return Rle8({4, 9, 0, 0, 4, 1, 0, 1}); }, "of a 3-entry palette"},
    {"Rle4LiteralTruncated", [] { return Rle4({0, 8, 0x12}); }, "truncated"},
    {"PngTruncated", [] { return Cut(Saved("png", 64, 64), 70); }, "png chunk \"IDAT\" claims"},
    {"PngHugeDimensions", [] { return PngWithSize(1000000, 1000000); }, "pixels per side"},
    {"PngLargerThanItsData", [] { return PngWithSize(30000, 30000); }, "from a"},
    {"PngBadCrc",
     [] {
         Bytes b = Saved("png");
         // Byte 20 is the top byte of the height, which becomes 16777228. The CRC is left stale,
         // and the expected reason is the invalid data, not the size.
         b[20] ^= 1;
         return b;
     },
     "png data is not valid"},
    {"JpegTruncated", [] { return Cut(Saved("jpg", 64, 64), 400); }, "Premature end"},
    {"JpegHugeDimensions", [] { return JpegWithSize(65000, 65000); }, "pixels per side"},
    {"JpegHeaderOnly", [] { return Cut(Saved("jpg"), 30); }, "jpeg data is not valid"},
    {"GifTruncated", [] { return Cut(Saved("gif", 64, 64), 900); }, "gif"},
    {"GifHugeScreen", [] { return GifWithScreen(65535, 65535); }, "pixels per side"},
    {"TiffTruncated", [] { return Cut(Saved("tif", 64, 64), 60); }, "tiff"},
    {"TiffGarbageDirectory",
     [] {
         Bytes b = Saved("tif");
         PutLe32(b, 4, 0x7FFFFFF0u);
         return b;
     },
     "tiff"},
    {"TiffLargerThanItsData", [] { return TiffWithSize(30000, 30000); }, "from a"},
    {"TiffHugeDimensions", [] { return TiffWithSize(100000, 100000); }, "pixels per side"},
    {"IcoImageOutsideFile", [] { return Ico(IconDib(true), 5000, 100); }, "points outside"},
    {"IcoMaskMissing", [] { return Ico(IconDib(false), 22, std::uint32_t(IconDib(false).size())); }, "mask is truncated"},
    {"IcoNoImages", [] { return Bytes{0, 0, 1, 0, 0, 0}; }, "holds no images"},
    {"Garbage", [] { return Bytes{0x13, 0x37, 0x00, 0x42}; }, "not in any known image format"},
};

class BadInput : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(BadInput, FailsWithTheReasonLogged)
{
    const BadCase& c = GetParam();
    // Emptied first, or a reason left by an earlier case could satisfy the search below.
    ResetLog();
    const Bytes bytes = c.make();
    CEntityPict picture;
    EXPECT_EQ(TranslateBytes(bytes, picture), 5);
    const std::string log = LogText();
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    EXPECT_NE(log.find("[2] - Failed to initialize Raster parser."), std::string::npos);
    EXPECT_EQ(picture.m_pPixels, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Formats, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Every prefix of a valid file of each format fails cleanly or decodes.
TEST(BadInputPrefixes, NoPrefixCrashes)
{
    for (const char* extension : {"bmp", "png", "jpg", "gif", "tif"})
    {
        const Bytes full = Saved(extension, 24, 9);
        // Tries lengths 1, 4, 7 and so on, but neither empty input nor the whole file.
        for (std::size_t keep = 1; keep < full.size(); keep += 3)
        {
            CEntityPict picture;
            const std::int32_t result = TranslateBytes(Cut(full, keep), picture);
            // A cut that loses nothing the reader needs may still decode, hence 0 is accepted too.
            ASSERT_TRUE(result == 5 || result == 0) << extension << " cut at " << keep;
        }
    }
}

// Inputs that once broke a reader, kept as files.
TEST(BadInputFixtures, RegressionFilesFailCleanly)
{
    const std::filesystem::path dir = KVR_TEST_DATA_DIR;
    if (!std::filesystem::exists(dir))
        GTEST_SKIP();
    // There is no filter: whatever lies directly in this directory is read as an image that must
    // fail, so a valid image put there breaks the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
    {
        const Bytes bytes = ReadFile(entry.path());
        CEntityPict picture;
        EXPECT_EQ(TranslateBytes(bytes, picture), 5) << entry.path();
    }
}

} // namespace
