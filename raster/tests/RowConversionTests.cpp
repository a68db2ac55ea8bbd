// The row conversion table, palettes, the bi-level rule, rotation, flips and crop.
#include "CRasterFile.h"
#include "KVRImage.h"
#include "RasterTestSupport.h"

#include <functional>
#include <cstring>
#include <gtest/gtest.h>

using namespace rastertest;

namespace
{
// The four letters of the name as ASCII codes, lowest byte first.
constexpr std::uint32_t YUY2 = 0x32595559;
// Used here with four masks after the header, the fourth being alpha, where BI_BITFIELDS has
// three.
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

struct RowCase
{
    const char* name;
    // A function rather than a finished Dib, so each test gets a fresh header and pixels that the
    // translator may write to.
    std::function<Dib()> make;
    std::vector<std::uint8_t> ink; // expected ink values of the single row, Invert off
};

// The row is given without padding and must not be longer than the stored row; the bytes after it
// remain zero.
Dib OneRow(int width, int bits, std::uint32_t compression, const std::vector<std::uint32_t>& palette,
           const std::vector<std::uint32_t>& masks, const Bytes& row)
{
    Dib dib = MakeDib(width, 1, bits, compression, palette, masks);
    std::copy(row.begin(), row.end(), dib.bits.begin());
    return dib;
}

std::vector<std::uint32_t> Grey16()
{
    std::vector<std::uint32_t> p;
    // Steps of 17 spread 16 levels over 0 to 255, and the factor 0x010101 copies a level into the
    // three channels: entry 8 is 136, or 0x888888.
    for (std::uint32_t i = 0; i < 16; ++i)
        p.push_back((i * 17) * 0x010101u);
    return p;
}

// Bytes are chosen so the ink can be worked out by hand. Indexed1: 0xA0 starts with bits 1, 0, 1,
// so white, black, white and ink 0, 255, 0. Indexed4: 0x0F 0x80 holds indexes 0, 15, 8, greys 0,
// 255, 136. Rgb555 reads 0x7C00 as red 31, 8 x 31 / 3 = 82, ink 173; Rgb565 reads the same word as
// red 15 and green 32, halved to 16, and so gets 173 too. Yuy2 uses only the first byte of each
// pair: 200 gives 55.
const RowCase kRowCases[] = {
    {"Indexed1", [] { return OneRow(3, 1, BI_RGB, {0x000000, 0xFFFFFF}, {}, {0xA0}); }, {0, 255, 0}},
    {"Indexed4", [] { return OneRow(3, 4, BI_RGB, Grey16(), {}, {0x0F, 0x80}); }, {255, 0, 119}},
    {"Indexed8", [] { return OneRow(3, 8, BI_RGB, {0x102030, 0xFFFFFF, 0x000000}, {}, {0, 1, 2}); }, {223, 0, 255}},
    {"Rgb24", [] { return OneRow(3, 24, BI_RGB, {}, {}, {0, 0, 0, 255, 255, 255, 10, 20, 31}); }, {255, 0, 235}},
    {"Rgb32", [] { return OneRow(3, 32, BI_RGB, {}, {}, {0, 0, 0, 9, 255, 255, 255, 0, 10, 20, 31, 7}); },
     {255, 0, 235}},
    {"Argb32",
     [] {
         // The first two pixels differ only in alpha: 255 keeps the colour, 61 / 3 = 20 and ink
         // 235, while 254 makes it black. The third is white but fully transparent, so it also
         // gets ink 255.
         return OneRow(3, 32, BI_ALPHABITFIELDS, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
                       {10, 20, 31, 255, 10, 20, 31, 254, 255, 255, 255, 0});
     },
     {235, 255, 255}},
    {"Rgb555", [] { return OneRow(3, 16, BI_RGB, {}, {}, {0x00, 0x7C, 0xFF, 0xFF, 0x00, 0x00}); }, {173, 7, 255}},
    {"Rgb565",
     [] { return OneRow(3, 16, BI_BITFIELDS, {}, {0xF800, 0x7E0, 0x1F}, {0x00, 0x7C, 0xFF, 0xFF, 0x00, 0x00}); },
     {173, 7, 255}},
    {"Yuy2", [] { return OneRow(4, 16, YUY2, {}, {}, {200, 17, 0, 99, 255, 0, 128, 128}); }, {55, 255, 0, 127}},
};

// Combine pairs each row case with Invert off and on.
class RowConversion : public ::testing::TestWithParam<std::tuple<RowCase, bool>>
{
protected:
    void SetUp() override { ResetLog(); }
};

TEST_P(RowConversion, GivesTheTablesInkValues)
{
    const auto& [c, invert] = GetParam();
    Dib dib = c.make();
    // Remembered before the call, which gets a non-const pointer to this header; the check
    // afterwards shows whether the field came back unchanged.
    const std::uint32_t compression = dib.Info()->bmiHeader.biCompression;
    RasterOptions options{};
    options.Invert = invert;
    CEntityPict picture;
    ASSERT_EQ(TranslateRasterBITMAPINFO2Pict(dib.Info(), dib.bits.data(), &picture, &options, false), 0) << LogText();
    EXPECT_EQ(dib.Info()->bmiHeader.biCompression, compression) << "the caller's header is restored";
    std::vector<std::uint8_t> expected = c.ink;
    // Invert applies to the finished ink, transparent pixels included: the 255 of a transparent
    // pixel becomes 0.
    if (invert)
        for (auto& v : expected)
            v = std::uint8_t(255 - v);
    EXPECT_EQ(Pixels(picture), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, RowConversion, ::testing::Combine(::testing::ValuesIn(kRowCases), ::testing::Bool()),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param).name) +
                                    (std::get<1>(param_info.param) ? "_Inverted" : "");
                         });

// 16-bit grey has no bitmap form; it comes from PNG and TIFF files.
TEST(RowConversionGrey16, MapsTheWholeRangeOntoGreyLevels)
{
    ResetLog();
    auto image = CKVRImage::Create(3, 1, PixelFormat16bppGrayScale);
    // The two ends of the range and 0x8080 = 128 x 257, which is exactly grey 128: ink 127, or 128
    // when inverted.
    const std::uint16_t samples[3] = {0, 0xFFFF, 0x8080};
    std::memcpy(image->GetBits(), samples, sizeof samples);
    const auto path = TempDir() / "grey16.png";
    ASSERT_EQ(image->Save(path.string(), "image/png"), Ok);
    for (bool invert : {false, true})
    {
        RasterOptions options{};
        options.Invert = invert;
        CEntityPict picture;
        ASSERT_EQ(TranslateRasterFile2Pict(path.c_str(), &picture, &options, false), 0) << LogText();
        if (invert)
            EXPECT_EQ(Pixels(picture), (std::vector<std::uint8_t>{0, 255, 128}));
        else
            EXPECT_EQ(Pixels(picture), (std::vector<std::uint8_t>{255, 0, 127}));
    }
}

// A bitmap file whose pixels follow the header directly: no colour table.
Bytes WithoutPalette(int width, int bits, const Bytes& row)
{
    // With no colours biClrUsed is 0 and BmpFile places the pixels at offset 14 + 40 = 54, which
    // leaves no room for a table.
    Dib dib = MakeDib(width, 1, bits, BI_RGB);
    std::copy(row.begin(), row.end(), dib.bits.begin());
    return BmpFile(dib);
}

TEST(Palette, MissingPaletteUsesTheDefaultWithMessage13)
{
    // The width is the number of expected inks. Bits 0, 1 of 0x40 give greys 0 and 128, inks 255
    // and 127; the halves of 0x3F are 3 and 15, greys 48 and 240, inks 207 and 15.
    struct
    {
        int bits;
        Bytes row;
        std::vector<std::uint8_t> ink;
    } cases[] = {
        {1, {0x40}, {255, 127}},         // default 0, 128
        {4, {0x3F}, {207, 15}},          // 0, 16, ... 240
        {8, {5, 200, 255}, {250, 55, 0}}, // 0 ... 255
    };
    for (const auto& c : cases)
    {
        ResetLog();
        CEntityPict picture;
        ASSERT_EQ(TranslateBytes(WithoutPalette(int(c.ink.size()), c.bits, c.row), picture), 0) << LogText();
        EXPECT_EQ(Pixels(picture), c.ink) << c.bits << " bits";
        EXPECT_NE(LogText().find("[13] - Inavlid palette in the raster file. Using the default palette."),
                  std::string::npos)
            << c.bits << " bits";
        EXPECT_TRUE(picture.m_nFlags & CEntityPict::FlagGrey) << "the default 1-bit palette is not black and white";
    }
}

TEST(Palette, EntriesWithAlphaBelow255AreBlack)
{
    ResetLog();
    auto image = CKVRImage::Create(3, 1, PixelFormat8bppIndexed);
    // Entries carry alpha in the top byte: white at 128, opaque white, and black at 254. Only the
    // opaque white may come out without ink; the first entry proves that alpha overrides the
    // colour.
    image->SetPalette({0x80FFFFFFu, 0xFFFFFFFFu, 0xFE000000u});
    image->GetBits()[0] = 0, image->GetBits()[1] = 1, image->GetBits()[2] = 2;
    const auto path = TempDir() / "alpha_palette.png";
    ASSERT_EQ(image->Save(path.string(), "image/png"), Ok);
    CEntityPict picture;
    ASSERT_EQ(TranslateRasterFile2Pict(path.c_str(), &picture, nullptr, false), 0) << LogText();
    EXPECT_EQ(Pixels(picture), (std::vector<std::uint8_t>{255, 0, 255}));
}

TEST(Palette, IndexesPastAShortPaletteAreRefused)
{
    ResetLog();
    Dib dib = MakeDib(2, 1, 8, BI_RGB, {0x000000, 0xFFFFFF});
    // Index 1 is the last valid entry, so the refusal and its message are due to the 200 alone.
    dib.bits[0] = 1, dib.bits[1] = 200;
    CEntityPict picture;
    EXPECT_EQ(TranslateBytes(BmpFile(dib), picture), 5);
    EXPECT_NE(LogText().find("uses colour 200 of a 2-entry palette"), std::string::npos) << LogText();
}

TEST(BiLevel, OnlyOneBitBlackAndWhiteIsBiLevel)
{
    // Only a 1-bit image with pure black and pure white, in either order, counts as bi-level; a
    // grey entry or a depth of 8 bits makes the picture grey.
    struct
    {
        const char* name;
        int bits;
        std::vector<std::uint32_t> palette;
        bool biLevel;
    } cases[] = {
        {"black, white", 1, {0x000000, 0xFFFFFF}, true},
        {"white, black", 1, {0xFFFFFF, 0x000000}, true},
        {"black, grey", 1, {0x000000, 0xC8C8C8}, false},
        {"8-bit black, white", 8, {0x000000, 0xFFFFFF}, false},
    };
    for (const auto& c : cases)
    {
        ResetLog();
        // The pixels stay zero and use entry 0 alone, so the result depends on the palette and not
        // on which colours occur.
        Dib dib = MakeDib(2, 1, c.bits, BI_RGB, c.palette);
        CEntityPict picture;
        ASSERT_EQ(TranslateRasterBITMAPINFO2Pict(dib.Info(), dib.bits.data(), &picture, nullptr, false), 0);
        EXPECT_EQ((picture.m_nFlags & CEntityPict::FlagGrey) == 0, c.biLevel) << c.name;
        EXPECT_EQ(picture.m_nStatus, 1);
    }
}

// 3 x 2 grey picture: grey (i, j) = 10 i + j + 1.
std::uint8_t Small(int i, int j) { return std::uint8_t(10 * i + j + 1); }

// Lets the tables below list grey levels, which are easier to follow than ink: grey 1 becomes 254.
std::vector<std::uint8_t> Ink(const std::vector<std::uint8_t>& grey)
{
    std::vector<std::uint8_t> ink;
    for (auto g : grey)
        ink.push_back(std::uint8_t(255 - g));
    return ink;
}

// Width and height are those expected after the turn, so they are swapped for 90 and 270 degrees.
struct TurnCase
{
    const char* name;
    std::int32_t rotation;
    std::uint32_t flags;
    int width, height;
    std::vector<std::uint8_t> grey; // rows top first
};

// The source rows are 1 2 3 and 11 12 13. Rotation is clockwise: at 90 the first column, read
// upwards, becomes the top row 11 1. Angles drop to whole quarter turns, so 359 acts as 270 and
// 450 as 90, and negative ones do nothing. Flag 1 swaps top and bottom, 2 left and right. In the
// last case the order shows: flipping before turning would give 1 11 2 12 3 13 instead.
const TurnCase kTurnCases[] = {
    {"None", 0, 0, 3, 2, {1, 2, 3, 11, 12, 13}},
    {"Rotate90", 90, 0, 2, 3, {11, 1, 12, 2, 13, 3}},
    {"Rotate180", 180, 0, 3, 2, {13, 12, 11, 3, 2, 1}},
    {"Rotate270", 270, 0, 2, 3, {3, 13, 2, 12, 1, 11}},
    {"Rotate450ActsAs90", 450, 0, 2, 3, {11, 1, 12, 2, 13, 3}},
    {"Rotate359ActsAs270", 359, 0, 2, 3, {3, 13, 2, 12, 1, 11}},
    {"Rotate89ActsAs0", 89, 0, 3, 2, {1, 2, 3, 11, 12, 13}},
    {"Rotate720ActsAs0", 720, 0, 3, 2, {1, 2, 3, 11, 12, 13}},
    {"RotateMinus90IsNone", -90, 0, 3, 2, {1, 2, 3, 11, 12, 13}},
    {"FlipTopBottom", 0, 1, 3, 2, {11, 12, 13, 1, 2, 3}},
    {"FlipLeftRight", 0, 2, 3, 2, {3, 2, 1, 13, 12, 11}},
    {"FlipBoth", 0, 3, 3, 2, {13, 12, 11, 3, 2, 1}},
    {"Rotate90ThenFlipTopBottom", 90, 1, 2, 3, {13, 3, 12, 2, 11, 1}},
};

class Turn : public ::testing::TestWithParam<TurnCase>
{
};

TEST_P(Turn, RotatesThenFlips)
{
    const TurnCase& c = GetParam();
    ResetLog();
    RasterOptions options{};
    options.Rotation = c.rotation;
    options.Flags = c.flags;
    CEntityPict picture;
    ASSERT_EQ(TranslateBytes(GreyBmp(3, 2, Small), picture, &options), 0) << LogText();
    EXPECT_EQ(picture.m_nWidth, c.width);
    EXPECT_EQ(picture.m_nHeight, c.height);
    EXPECT_EQ(Pixels(picture), Ink(c.grey));
}

INSTANTIATE_TEST_SUITE_P(Options, Turn, ::testing::ValuesIn(kTurnCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FlipVertical, MirrorsTheFinishedPictureAndMarksIt)
{
    ResetLog();
    CEntityPict picture;
    // The last argument asks for the flip separately from the options. The pixels match the
    // FlipTopBottom case above, and the mirrored flag is set besides the grey one.
    ASSERT_EQ(TranslateBytes(GreyBmp(3, 2, Small), picture, nullptr, true), 0);
    EXPECT_EQ(Pixels(picture), Ink({11, 12, 13, 1, 2, 3}));
    EXPECT_TRUE(picture.m_nFlags & CEntityPict::FlagMirrored);
    EXPECT_TRUE(picture.m_nFlags & CEntityPict::FlagGrey);
}

// Neighbouring rows differ by 7 and columns by 3, modulo 256, so a window shifted by a single
// pixel is noticed.
std::uint8_t Pattern(int i, int j) { return std::uint8_t((i * 7 + j * 3) % 256); }

TEST(Crop, SwapsUnderQuarterTurns)
{
    ResetLog();
    RasterOptions options{};
    options.Rotation = 90;
    // CropX counts along the original's 40-pixel width. After the quarter turn that direction runs
    // vertically, so 40 - 2 x 10 = 20 rows remain.
    options.CropX = 10;
    options.CropY = 0;
    CEntityPict picture;
    ASSERT_EQ(TranslateBytes(GreyBmp(40, 30, Pattern), picture, &options), 0) << LogText();
    // The rotated image is 30 wide, 40 high; ten rows go at its top and bottom.
    ASSERT_EQ(picture.m_nWidth, 30);
    ASSERT_EQ(picture.m_nHeight, 20);
    // Output (i, j) comes from source row 29 - j and column i + 10. The top left pixel is
    // Pattern(29, 10) = 233, hence ink 22.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 30; ++j)
            ASSERT_EQ(picture.GetAt(i, j), 255 - Pattern(29 - j, i + 10)) << i << "," << j;
}

TEST(Crop, MustLeaveAtLeastOnePixel)
{
    std::uint8_t (*value)(int, int) = Pattern;
    // The crop is taken from both sides, so it must stay below half the size: 50 of 100 is
    // refused, while 49 leaves 2 pixels. Negative values count as no crop. The largest 32-bit
    // value must be refused as well, although doubling it would overflow.
    struct
    {
        int width, height, cropX, cropY;
        std::int32_t result;
        int outWidth, outHeight;
        const char* message;
    } cases[] = {
        {100, 4, 50, -1, 5, 0, 0, "The CropX >= Image width/2."},
        {100, 4, 49, -1, 0, 2, 4, nullptr},
        {4, 100, -1, 50, 5, 0, 0, "The CropY >= Image height/2."},
        {4, 100, 0, 49, 0, 4, 2, nullptr},
        {10, 10, 2147483647, -5, 5, 0, 0, "The CropX >= Image width/2."},
    };
    for (const auto& c : cases)
    {
        ResetLog();
        RasterOptions options{};
        options.CropX = c.cropX;
        options.CropY = c.cropY;
        CEntityPict picture;
        EXPECT_EQ(TranslateBytes(GreyBmp(c.width, c.height, value), picture, &options), c.result);
        // A refused crop has no picture to compare, so only its message is checked.
        if (c.message)
        {
            EXPECT_NE(LogText().find(c.message), std::string::npos) << LogText();
            continue;
        }
        ASSERT_EQ(picture.m_nWidth, c.outWidth);
        ASSERT_EQ(picture.m_nHeight, c.outHeight);
        // Mirrors the rule for negative crops when working out where the window starts in the
        // source.
        const int firstRow = c.cropY > 0 ? c.cropY : 0, firstColumn = c.cropX > 0 ? c.cropX : 0;
        for (int i = 0; i < c.outHeight; ++i)
            for (int j = 0; j < c.outWidth; ++j)
                EXPECT_EQ(picture.GetAt(i, j), 255 - Pattern(i + firstRow, j + firstColumn));
    }
}

// A crop window that starts inside a byte of a 1- or 4-bit image.
TEST(Crop, SubByteWindows)
{
    for (int bits : {1, 4})
    {
        ResetLog();
        std::vector<std::uint32_t> palette;
        // Spreads the entries evenly over 0 to 255: black and white for 1 bit, steps of 17 for 4
        // bits.
        for (int i = 0; i < (1 << bits); ++i)
            palette.push_back(std::uint32_t(i * 255 / ((1 << bits) - 1)) * 0x010101u);
        Dib dib = MakeDib(11, 1, bits, BI_RGB, palette);
        std::vector<int> index(11);
        for (int x = 0; x < 11; ++x)
        {
            // Walks through the palette in steps of 5, so neighbours differ: 1, 6, 11, 0, 5 and so
            // on for 4 bits, alternating 1 and 0 for 1 bit.
            index[x] = (x * 5 + 1) % (1 << bits);
            std::uint8_t* row = DibRow(dib, 0);
            // The leftmost pixel sits in the highest bits: x = 3 goes to bit 4 of the first byte,
            // or to the low half of the second byte at 4 bits. The OR relies on MakeDib's zeroed
            // pixels.
            if (bits == 1)
                row[x >> 3] |= std::uint8_t(index[x] << (7 - (x & 7)));
            else
                row[x >> 1] |= std::uint8_t(index[x] << ((x & 1) ? 0 : 4));
        }
        RasterOptions options{};
        // Three columns go on each side, leaving columns 3 to 7 of the 11. Neither depth has
        // column 3 at the start of a byte.
        options.CropX = 3;
        options.CropY = -1;
        CEntityPict picture;
        ASSERT_EQ(TranslateRasterBITMAPINFO2Pict(dib.Info(), dib.bits.data(), &picture, &options, false), 0);
        ASSERT_EQ(picture.m_nWidth, 5);
        // Red, green and blue are equal in this palette, so its low byte is the grey. For 4 bits,
        // j = 1 reads index 5, grey 85, ink 170.
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(picture.GetAt(0, j), 255 - (palette[std::size_t(index[j + 3])] & 255)) << bits << " bits, " << j;
    }
}

TEST(RasterFile, KeepsTheImagesOwnPixelFormat)
{
    // Depth alone doesn't decide the format: 16 bits without masks is 555 but 565 with these
    // masks, and 32 bits counts as having alpha only in the case with an alpha mask.
    struct
    {
        Dib dib;
        KVRPixelFormat format;
    } cases[] = {
        {MakeDib(2, 2, 1, BI_RGB, {0, 0xFFFFFF}), PixelFormat1bppIndexed},
        {MakeDib(2, 2, 4, BI_RGB, Grey16()), PixelFormat4bppIndexed},
        {MakeDib(2, 2, 8, BI_RGB, {0, 1}), PixelFormat8bppIndexed},
        {MakeDib(2, 2, 16, BI_RGB), PixelFormat16bppRGB555},
        {MakeDib(2, 2, 16, BI_BITFIELDS, {}, {0xF800, 0x7E0, 0x1F}), PixelFormat16bppRGB565},
        {MakeDib(2, 2, 24, BI_RGB), PixelFormat24bppRGB},
        {MakeDib(2, 2, 32, BI_RGB), PixelFormat32bppRGB},
        {MakeDib(2, 2, 32, BI_ALPHABITFIELDS, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}), PixelFormat32bppARGB},
    };
    // The reference is not const because Info() returns a writable pointer into the header.
    for (auto& c : cases)
    {
        CRasterFile raster;
        ASSERT_EQ(raster.LoadFromBitmapInfo(c.dib.Info(), c.dib.bits.data()), 0);
        ASSERT_EQ(raster.Prepare(false, nullptr), 0);
        EXPECT_EQ(raster.GetPixelFormat(), c.format);
    }
}

} // namespace
