// Images of every supported kind written by a real encoder (ImageMagick)
// give the ink values that the conversion table predicts from ImageMagick's
// own decoding of the same file.
#include "CRasterFile.h"
#include "RasterTestSupport.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using namespace rastertest;

namespace
{
// At 29 pixels a row needs 29 bits at 1 bit per pixel, 14.5 bytes at 4 bits and 87 bytes at 24
// bits, so the cases exercise part-filled bytes and row padding.
constexpr int W = 29, H = 13;

enum class Rule
{
    Average,      // (b + g + r) / 3
    AverageAlpha, // as Average where alpha is 255, else 0
    Rgb555,       // 8 x (R5 + G5 + B5) / 3
    Rgb565,       // as 555 with the upper five green bits
    Premultiplied // the stored (premultiplied) colours averaged
};

// One encoding to try. The test builds convert's command line from the source, args and output,
// then uses rule and tolerance to judge the translated pixels.
struct MatchCase
{
    const char* name;
    bool alphaSource;
    std::vector<std::string> args; // between the source and the output
    // The part up to the colon selects ImageMagick's encoder whatever the extension is; the part
    // after it becomes a file name in the temp folder.
    const char* output;            // "PNG8:x.png" style target
    Rule rule;
    KVRPixelFormat format; // what the imaging layer must keep (0: not checked)
    // Largest ink difference allowed for a single pixel: 0 demands an exact match, while the JPEG
    // cases get 1 to 3 because two decoders may round differently.
    int tolerance;
};

// A colour pattern with a ramp, stripes and (for the alpha source) a
// transparent band and a half-transparent one.
void WriteSources(const std::filesystem::path& dir)
{
    // Red ramps along the columns, green down the rows, and blue cycles through 0, 120 and 240 on
    // the diagonals. Pixel x = 14, y = 6 gives r = 127, g = 127, b = 240.
    auto colour = [](int x, int y, int& r, int& g, int& b) {
        r = (x * 255) / (W - 1);
        g = (y * 255) / (H - 1);
        b = ((x + y) % 3) * 120;
    };
    // Both streams are closed by their destructors on return, so the files are complete before
    // convert is first asked to read them.
    std::ofstream ppm(dir / "source.ppm", std::ios::binary);
    ppm << "P6\n" << W << " " << H << "\n255\n";
    std::ofstream pam(dir / "source_alpha.pam", std::ios::binary);
    pam << "P7\nWIDTH " << W << "\nHEIGHT " << H << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
        {
            int r, g, b;
            colour(x, y, r, g, b);
            // The casts are needed because braces reject narrowing from int to char; values above
            // 127 still keep their eight bits in the file.
            const char rgb[3] = {char(r), char(g), char(b)};
            ppm.write(rgb, 3);
            // Rows 0 to 2 are transparent, rows 3 and 4 half transparent and the rest opaque.
            // AverageAlpha therefore expects full ink, 255, in the first five rows.
            const int a = y < 3 ? 0 : y < 5 ? 128 : 255;
            const char rgba[4] = {char(r), char(g), char(b), char(a)};
            pam.write(rgba, 4);
        }
}

// The names become part of the test names, so they must stay unique and use only letters and
// digits. PixelFormatUndefined in a row skips the check of the kept format but not the pixel
// comparison.
const MatchCase kCases[] = {
    {"Bmp1", false, {"-type", "bilevel"}, "BMP3:bmp1.bmp", Rule::Average, PixelFormat1bppIndexed, 0},
    {"Bmp4", false, {"-colors", "12", "-type", "palette"}, "BMP3:bmp4.bmp", Rule::Average, PixelFormat4bppIndexed, 0},
    {"Bmp8", false, {"-colors", "200", "-type", "palette"}, "BMP3:bmp8.bmp", Rule::Average, PixelFormat8bppIndexed, 0},
    {"Bmp8Rle", false, {"-colors", "200", "-type", "palette", "-compress", "RLE"}, "BMP3:bmp8rle.bmp", Rule::Average,
     PixelFormat8bppIndexed, 0},
    {"Bmp24", false, {"-type", "truecolor"}, "BMP3:bmp24.bmp", Rule::Average, PixelFormat24bppRGB, 0},
    {"Bmp555", false, {"-define", "bmp:subtype=RGB555"}, "BMP:bmp555.bmp", Rule::Rgb555, PixelFormat16bppRGB555, 0},
    {"Bmp565", false, {"-define", "bmp:subtype=RGB565"}, "BMP:bmp565.bmp", Rule::Rgb565, PixelFormat16bppRGB565, 0},
    {"Bmp32Alpha", true, {"-type", "truecoloralpha"}, "BMP:bmp32a.bmp", Rule::AverageAlpha, PixelFormat32bppARGB, 0},
    {"Bmp1555", true, {"-define", "bmp:subtype=ARGB1555"}, "BMP:bmp1555.bmp", Rule::Rgb555,
     PixelFormat16bppARGB1555, 0},
    {"PngGrey8", false, {"-colorspace", "gray", "-define", "png:color-type=0", "-depth", "8"}, "PNG:grey8.png",
     Rule::Average, PixelFormat8bppIndexed, 0},
    {"PngGrey2", false, {"-colorspace", "gray", "-define", "png:color-type=0", "-define", "png:bit-depth=2"},
     "PNG:grey2.png", Rule::Average, PixelFormat4bppIndexed, 0},
    {"PngPalette", false, {"-colors", "50"}, "PNG8:palette.png", Rule::Average, PixelFormat8bppIndexed, 0},
    {"PngPaletteAlpha", true, {}, "PNG8:palette_alpha.png", Rule::AverageAlpha, PixelFormat8bppIndexed, 0},
    {"PngRgb", false, {}, "PNG24:rgb.png", Rule::Average, PixelFormat24bppRGB, 0},
    {"PngRgba", true, {}, "PNG32:rgba.png", Rule::AverageAlpha, PixelFormat32bppARGB, 0},
    {"PngInterlaced", false, {"-interlace", "PNG"}, "PNG24:interlaced.png", Rule::Average, PixelFormat24bppRGB, 0},
    {"JpegGrey", false, {"-colorspace", "gray", "-quality", "90"}, "JPG:grey.jpg", Rule::Average,
     PixelFormat8bppIndexed, 1},
    {"JpegColour", false, {"-quality", "90", "-sampling-factor", "2x2"}, "JPG:colour.jpg", Rule::Average,
     PixelFormat24bppRGB, 2},
    {"JpegProgressive", false, {"-quality", "80", "-interlace", "JPEG"}, "JPG:progressive.jpg", Rule::Average,
     PixelFormat24bppRGB, 2},
    {"JpegCmyk", false, {"-colorspace", "cmyk", "-quality", "95"}, "JPG:cmyk.jpg", Rule::Average, PixelFormat24bppRGB,
     3},
    {"TiffGreyLzw", false, {"-colorspace", "gray", "-depth", "8", "-compress", "lzw"}, "TIFF:grey.tif", Rule::Average,
     PixelFormat8bppIndexed, 0},
    {"TiffRgbZip", false, {"-compress", "zip"}, "TIFF:rgb.tif", Rule::Average, PixelFormat24bppRGB, 0},
    {"TiffPalette", false, {"-colors", "30", "-type", "palette"}, "TIFF:palette.tif", Rule::Average,
     PixelFormat8bppIndexed, 1}, // 16-bit colour map entries rounded to 8 bits
    {"TiffGroup4", false, {"-type", "bilevel", "-compress", "group4"}, "TIFF:g4.tif", Rule::Average,
     PixelFormat1bppIndexed, 0},
    {"TiffRgbaUnassociated", true, {"-define", "tiff:alpha=unassociated"}, "TIFF:rgba.tif", Rule::AverageAlpha,
     PixelFormat32bppARGB, 0},
    {"TiffRgbaAssociated", true, {"-define", "tiff:alpha=associated"}, "TIFF:prgba.tif", Rule::Premultiplied,
     PixelFormat32bppPARGB, 2},
    {"TiffJpegYcbcr", false, {"-compress", "jpeg"}, "TIFF:jpeg.tif", Rule::Average, PixelFormatUndefined, 3},
    {"Gif", false, {"-colors", "64"}, "GIF:colours.gif", Rule::Average, PixelFormat8bppIndexed, 0},
    {"GifInterlaced", false, {"-colors", "64", "-interlace", "GIF"}, "GIF:interlaced.gif", Rule::Average,
     PixelFormat8bppIndexed, 0},
    {"GifTransparent", true, {"-colors", "64"}, "GIF:transparent.gif", Rule::AverageAlpha, PixelFormat8bppIndexed,
     0},
    {"Ico", true, {}, "ICO:icon.ico", Rule::AverageAlpha, PixelFormat32bppARGB, 0},
};

// Turns one RGBA pixel into ink, the inverse of grey. With Average, (127, 127, 240) sums to 494,
// gives grey 164 and so ink 91.
std::uint8_t Expected(Rule rule, const std::uint8_t* p)
{
    const int r = p[0], g = p[1], b = p[2], a = p[3];
    int grey = 0;
    switch (rule)
    {
    case Rule::Average: grey = (r + g + b) / 3; break;
    // Partial transparency counts as full transparency: alpha 254 already gives grey 0 and ink
    // 255.
    case Rule::AverageAlpha: grey = a == 255 ? (r + g + b) / 3 : 0; break;
    // The multiplication comes before the division, so only the final result is truncated. White
    // gives 8 x 93 / 3 = 248, hence ink 7 and not 0.
    case Rule::Rgb555: grey = 8 * ((r >> 3) + (g >> 3) + (b >> 3)) / 3; break;
    case Rule::Rgb565: grey = 8 * ((r >> 3) + ((g >> 2) >> 1) + (b >> 3)) / 3; break;
    // Each channel is multiplied and truncated on its own before averaging, as stored
    // premultiplied bytes would be: 200 at alpha 128 becomes 100.
    case Rule::Premultiplied: grey = (r * a / 255 + g * a / 255 + b * a / 255) / 3; break;
    }
    return std::uint8_t(255 - grey);
}

class DecoderMatch : public ::testing::TestWithParam<MatchCase>
{
protected:
    // Runs once before the suite's first case, so the cases share one pair of source files.
    // Without ImageMagick nothing is written and each case skips itself.
    static void SetUpTestSuite()
    {
        if (HaveImageMagick())
            WriteSources(TempDir());
    }
};

TEST_P(DecoderMatch, GivesTheTablesGreyLevels)
{
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const MatchCase& c = GetParam();
    ResetLog();
    const std::string output = c.output;
    const auto path = TempDir() / output.substr(output.find(':') + 1);
    // The order matters to convert: it reads the source first, applies the options to it, and
    // writes to the last argument.
    std::vector<std::string> args{(TempDir() / (c.alphaSource ? "source_alpha.pam" : "source.ppm")).string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(output.substr(0, output.find(':') + 1) + path.string());
    ASSERT_EQ(RunConvert(args), 0) << "convert could not write " << output;
    Bytes rgba;
    // The reference is decoded from the encoded file, not taken from the source, so losses made by
    // the encoder, such as fewer colours or JPEG artefacts, don't count against the translator.
    ASSERT_TRUE(DecodeWithImageMagick(path, W, H, rgba));

    if (c.format != PixelFormatUndefined)
    {
        // The picture holds only ink values, so the kept pixel format is read from a separate
        // CRasterFile that loads the same file.
        CRasterFile raster;
        ASSERT_EQ(raster.LoadFromFile(path.string()), 0);
        ASSERT_EQ(raster.Prepare(false, nullptr), 0) << LogText();
        EXPECT_EQ(raster.GetPixelFormat(), c.format) << std::hex << raster.GetPixelFormat();
    }
    CEntityPict picture;
    ASSERT_EQ(TranslateRasterFile2Pict(path.c_str(), &picture, nullptr, false), 0) << LogText();
    // The size must be right before the loop below indexes W x H pixels.
    ASSERT_EQ(picture.m_nWidth, W);
    ASSERT_EQ(picture.m_nHeight, H);
    // Only the largest difference and its first position are kept, giving one message per picture
    // instead of up to 377.
    int worst = 0, worstAt = 0;
    for (int k = 0; k < W * H; ++k)
    {
        const int diff = std::abs(int(picture.m_pPixels[k]) - int(Expected(c.rule, &rgba[4 * std::size_t(k)])));
        if (diff > worst)
            worst = diff, worstAt = k;
    }
    // A position of 62 is reported as row 2, column 4, since 62 = 2 x 29 + 4.
    EXPECT_LE(worst, c.tolerance) << "at row " << worstAt / W << ", column " << worstAt % W;
}

INSTANTIATE_TEST_SUITE_P(ImageMagick, DecoderMatch, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// 16 bits per sample: grey scales onto 0-255; 48-bit colour has no conversion.
TEST(DecoderMatchDeep, SixteenBitImages)
{
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ResetLog();
    const auto grey = TempDir() / "grey16.tif";
    ASSERT_EQ(RunConvert({"-size", "64x2", "gradient:white-black", "-colorspace", "gray", "-depth", "16",
                          "TIFF:" + grey.string()}),
              0);
    std::string raw;
    // convert writes the file's samples back as raw 16-bit values, low byte first, which serve as
    // the reference for the translated pixels.
    ASSERT_EQ(rastertest::Run({std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert", grey.string(),
                   "-depth", "16", "-endian", "LSB", "gray:-"},
                  &raw),
              0);
    // 64 x 2 pixels of two bytes each; a shorter output would make the loop read past the end.
    ASSERT_EQ(raw.size(), 64u * 2 * 2);
    CRasterFile raster;
    ASSERT_EQ(raster.LoadFromFile(grey.string()), 0);
    ASSERT_EQ(raster.Prepare(false, nullptr), 0);
    EXPECT_EQ(raster.GetPixelFormat(), PixelFormat16bppGrayScale);
    CEntityPict picture;
    ASSERT_EQ(TranslateRasterFile2Pict(grey.c_str(), &picture, nullptr, false), 0) << LogText();
    for (int k = 0; k < 128; ++k)
    {
        // char may be signed, so each byte goes through uint8_t first; otherwise 0x80 and above
        // would be sign-extended and spoil the sample.
        const unsigned sample = std::uint8_t(raw[2 * k]) | (unsigned(std::uint8_t(raw[2 * k + 1])) << 8);
        // Dividing by 257 maps 65535 to 255 exactly. A sample of 0x8080, 32896, gives 128 and so
        // ink 127.
        ASSERT_EQ(picture.m_pPixels[k], 255 - sample / 257) << k;
    }

    const auto colour = TempDir() / "rgb48.png";
    ASSERT_EQ(RunConvert({"-size", "8x2", "gradient:red-blue", "-depth", "16", "PNG48:" + colour.string()}), 0);
    // Clears the log again so that the message found below can only come from the 48-bit file.
    ResetLog();
    EXPECT_EQ(TranslateRasterFile2Pict(colour.c_str(), &picture, nullptr, false), 5);
    EXPECT_NE(LogText().find("has no grey conversion"), std::string::npos) << LogText();
}

} // namespace
