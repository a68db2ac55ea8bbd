// The entry points: arguments, files, memory blocks, progress, buffer reuse
// and the two bitmap conversions.
#include "CRasterFile.h"
#include "KVRImage.h"
#include "KVRImageSave.h"
#include "RasterTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace rastertest;

namespace
{

// Both arguments feed one byte, so the value wraps: Ramp(1, 2) is 18, while Ramp(16, 0) is 0
// again. In the 250-row images the pattern therefore repeats every 16 rows.
std::uint8_t Ramp(int i, int j) { return std::uint8_t(i * 16 + j); }

// The log and the progress callback outlive a single test, so the log is emptied before each one
// and the callback is removed after it. Without the removal, a later test would run into Progress,
// which expects 250 rows. Logged looks for a substring, so a test can name just the part of a
// message it cares about.
class Translator : public ::testing::Test
{
protected:
    void SetUp() override { ResetLog(); }
    void TearDown() override { SetRasterTranslatorCallBackFn(nullptr); }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
};

// Missing arguments give 6 before anything is logged or written to the picture, which sets them
// apart from the 5 that a failed translation returns with messages. Each call has one argument
// wrong and the others usable, so the result can be pinned on that argument.
TEST_F(Translator, NullArgumentsGive6AndLogNothing)
{
    CEntityPict picture;
    const Bytes bmp = GreyBmp(2, 2, Ramp);
    Dib dib = MakeDib(2, 2, 24);
    const HKVRGLOBAL block = KVRGlobalAlloc(4);
    EXPECT_EQ(TranslateRasterFile2Pict(nullptr, &picture, nullptr, false), 6);
    EXPECT_EQ(TranslateRasterFile2Pict("x.bmp", nullptr, nullptr, false), 6);
    EXPECT_EQ(TranslateRasterGMem2Pict(nullptr, &picture, nullptr, false), 6);
    EXPECT_EQ(TranslateRasterGMem2Pict(block, nullptr, nullptr, false), 6);
    EXPECT_EQ(TranslateRasterMem2Pict(nullptr, 10, &picture, nullptr, false), 6);
    // A length of zero or below counts as a missing argument too, even with a valid pointer. The
    // length is signed, so a negative value does reach the check.
    EXPECT_EQ(TranslateRasterMem2Pict(bmp.data(), 0, &picture, nullptr, false), 6);
    EXPECT_EQ(TranslateRasterMem2Pict(bmp.data(), -5, &picture, nullptr, false), 6);
    EXPECT_EQ(TranslateRasterMem2Pict(bmp.data(), std::int32_t(bmp.size()), nullptr, nullptr, false), 6);
    EXPECT_EQ(TranslateRasterBITMAPINFO2Pict(nullptr, dib.bits.data(), &picture, nullptr, false), 6);
    EXPECT_EQ(TranslateRasterBITMAPINFO2Pict(dib.Info(), nullptr, &picture, nullptr, false), 6);
    BITMAPINFOHEADER header{};
    EXPECT_EQ(TranslateRaster2BITMAPINFO(nullptr, &header, nullptr), 6);
    EXPECT_EQ(TranslateRaster2BITMAPINFO("x.bmp", nullptr, nullptr), 6);
    EXPECT_EQ(SaveBITMAPINFO2Raster(nullptr, dib.bits.data(), "x.bmp", 1), 6);
    EXPECT_EQ(SaveBITMAPINFO2Raster(dib.Info(), nullptr, "x.bmp", 1), 6);
    EXPECT_EQ(SaveBITMAPINFO2Raster(dib.Info(), dib.bits.data(), nullptr, 1), 6);
    KVRGlobalFree(block);
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(picture.m_pPixels, nullptr);
}

TEST_F(Translator, FileWithAppendedTrailerAndResolution)
{
    std::uint8_t grey[12];
    for (int k = 0; k < 12; ++k)
        grey[k] = std::uint8_t(k * 20);
    const auto path = TempDir() / "template.bmp";
    ASSERT_EQ(KVRSaveGreyImage(path.string(), grey, 4, 3, 4, 200.0, 100.0), 0);
    // The image is complete and 300 foreign bytes follow it. The reader has to go by the sizes in
    // the headers and ignore whatever comes after the pixels.
    Bytes file = ReadFile(path);
    for (int k = 0; k < 300; ++k)
        file.push_back(std::uint8_t(k));
    WriteFile(path, file);
    CEntityPict picture;
    ASSERT_EQ(TranslateRasterFile2Pict(path.c_str(), &picture, nullptr, false), 0) << LogText();
    ASSERT_EQ(picture.m_nWidth, 4);
    ASSERT_EQ(picture.m_nHeight, 3);
    // The picture holds inverted grey, so a source value of 20 must come back as 235 and black as
    // 255.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(picture.m_pPixels[k], 255 - grey[k]);
    // A BMP header stores whole pixels per metre, so the resolution cannot come back exactly: 200
    // dpi is 7874.016, stored as 7874, which reads as about 199.9996. The tolerance covers that
    // rounding.
    EXPECT_NEAR(picture.m_dResolutionX, 200.0, 0.02);
    EXPECT_NEAR(picture.m_dResolutionY, 100.0, 0.02);
    EXPECT_EQ(picture.m_pt1, picture.m_pt2);
}

// The same JPEG bytes are used under every name, so the extension alone decides. Upper case
// passes, while the four-letter spellings are refused although their contents could be decoded.
TEST_F(Translator, ExtensionsAreCheckedLowerCased)
{
    std::uint8_t grey[4] = {0, 85, 170, 255};
    const auto jpg = TempDir() / "FRAME.JPG";
    ASSERT_EQ(KVRSaveGreyImage(jpg.string(), grey, 2, 2, 2, 96, 96), 0);
    CEntityPict picture;
    EXPECT_EQ(TranslateRasterFile2Pict(jpg.c_str(), &picture, nullptr, false), 0) << LogText();
    for (const char* name : {"frame.jpeg", "frame.tiff", "frame.txt"})
    {
        ResetLog();
        const auto path = TempDir() / name;
        // Overwriting is allowed so that a copy left in the folder by an earlier run does not make
        // the copy throw.
        std::filesystem::copy_file(jpg, path, std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(TranslateRasterFile2Pict(path.c_str(), &picture, nullptr, false), 5) << name;
        EXPECT_TRUE(Logged("[17] - Invalid raster file extension.")) << name;
        EXPECT_TRUE(Logged("[18] - The above Messages or Errors occured while translating the raster file " +
                           path.string() + "."));
        EXPECT_TRUE(Logged("[2] - Failed to initialize Raster parser."));
        EXPECT_TRUE(Logged("[4] - Errors occured while translating the file " + path.string() + "."));
    }
}

TEST_F(Translator, MissingAndUndecodableFiles)
{
    CEntityPict picture;
    const auto missing = TempDir() / "missing.bmp";
    EXPECT_EQ(TranslateRasterFile2Pict(missing.c_str(), &picture, nullptr, false), 5);
    EXPECT_TRUE(Logged("[16] - Could not open the input file."));

    ResetLog();
    const auto text = TempDir() / "text.png";
    // The name passes the extension check, so this file gets as far as decoding. The failure then
    // shows twice: as the decoder's reason and as an image without a valid width.
    WriteFile(text, Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(TranslateRasterFile2Pict(text.c_str(), &picture, nullptr, false), 5);
    EXPECT_TRUE(Logged("not in any known image format")) << LogText();
    EXPECT_TRUE(Logged("[9] - The raster image has invalid width."));
    EXPECT_TRUE(Logged("[4] - Errors occured while translating the file " + text.string() + "."));

    ResetLog();
    // With a rotation asked for, the same undecodable file is reported as a failed rotation, and
    // the result is still 5.
    RasterOptions turn{};
    turn.Rotation = 90;
    EXPECT_EQ(TranslateRasterFile2Pict(text.c_str(), &picture, &turn, false), 5);
    EXPECT_TRUE(Logged("[7] - Failed to rotate image"));
}

// A metafile fails with the same 5 as an unknown extension, so the log has to tell the two apart:
// a reason naming the metafile kind must be there and message 17 must not.
TEST_F(Translator, MetafilesAreAcceptedButNotRendered)
{
    const Bytes wmf = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 0xE8, 3, 0, 0, 0, 0, 0, 0};
    Bytes emf(88, 0);
    emf[0] = 1;
    std::memcpy(emf.data() + 40, " EMF", 4);
    for (auto [name, bytes, reason] : {std::tuple{"drawing.wmf", wmf, "Windows metafile"},
                                      std::tuple{"drawing.emf", emf, "enhanced metafile"}})
    {
        ResetLog();
        const auto path = TempDir() / name;
        WriteFile(path, bytes);
        CEntityPict picture;
        EXPECT_EQ(TranslateRasterFile2Pict(path.c_str(), &picture, nullptr, false), 5);
        EXPECT_TRUE(Logged(reason)) << LogText();
        EXPECT_FALSE(Logged("[17]")) << "the extension is known";
    }
}

// Zero is accepted and stands for an unknown resolution; it is negative values that are refused.
// The axes are judged separately: 3937 pixels per metre times 0.0254 gives 99.9998 dpi vertically
// while the horizontal value falls back to 96.
TEST_F(Translator, ResolutionMustBePositive)
{
    Dib dib = MakeDib(2, 2, 24);
    dib.Info()->bmiHeader.biXPelsPerMeter = 0; // unknown: shown at 96 dpi
    dib.Info()->bmiHeader.biYPelsPerMeter = 3937;
    CEntityPict picture;
    ASSERT_EQ(TranslateRasterBITMAPINFO2Pict(dib.Info(), dib.bits.data(), &picture, nullptr, false), 0);
    EXPECT_DOUBLE_EQ(picture.m_dResolutionX, 96.0);
    EXPECT_NEAR(picture.m_dResolutionY, 100.0, 0.01);
    dib.Info()->bmiHeader.biXPelsPerMeter = -100;
    EXPECT_EQ(TranslateRasterBITMAPINFO2Pict(dib.Info(), dib.bits.data(), &picture, nullptr, false), 5);
    EXPECT_TRUE(Logged("[11] - The raster image has invalid horizontal resolution."));
    // The horizontal value is made valid again first, so that the vertical check is the one that
    // fails.
    dib.Info()->bmiHeader.biXPelsPerMeter = 100;
    dib.Info()->bmiHeader.biYPelsPerMeter = -1;
    EXPECT_EQ(TranslateRasterBITMAPINFO2Pict(dib.Info(), dib.bits.data(), &picture, nullptr, false), 5);
    EXPECT_TRUE(Logged("[12] - The raster image has invalid vertical resolution."));
}

TEST_F(Translator, BottomUpAndTopDownBitmapsGiveTheSamePicture)
{
    // A negative height marks a bitmap whose rows are stored top-down. DibRow is given the image
    // row for both bitmaps, so they hold the same image with their rows in opposite order in
    // memory.
    Dib up = MakeDib(3, 2, 24), down = MakeDib(3, -2, 24);
    for (int y = 0; y < 2; ++y)
        for (int k = 0; k < 9; ++k)
            DibRow(up, y)[k] = DibRow(down, y)[k] = std::uint8_t(30 * y + 3 * k);
    CEntityPict a, b;
    ASSERT_EQ(TranslateRasterBITMAPINFO2Pict(up.Info(), up.bits.data(), &a, nullptr, false), 0);
    ASSERT_EQ(TranslateRasterBITMAPINFO2Pict(down.Info(), down.bits.data(), &b, nullptr, false), 0);
    EXPECT_EQ(Pixels(a), Pixels(b));
    EXPECT_EQ(a.GetAt(0, 0), 255 - 3); // (0 + 3 + 6) / 3
}

TEST_F(Translator, GlobalMemoryBlock)
{
    const Bytes bmp = GreyBmp(3, 2, Ramp);
    HKVRGLOBAL block = KVRGlobalAlloc(bmp.size());
    std::memcpy(KVRGlobalLock(block), bmp.data(), bmp.size());
    KVRGlobalUnlock(block);
    CEntityPict picture;
    EXPECT_EQ(TranslateRasterGMem2Pict(block, &picture, nullptr, false), 0);
    // Ramp(1, 2) is 18, so 237 is expected. A pixel off the diagonal also shows swapped axes:
    // Ramp(2, 1) would be 33.
    EXPECT_EQ(picture.GetAt(1, 2), 255 - Ramp(1, 2));
    EXPECT_FALSE(KVRGlobalUnlock(block)) << "the translator leaves the block unlocked";
    KVRGlobalFree(block);
}

TEST_F(Translator, TransferBlockGrowsAndNeverShrinks)
{
    const Bytes bmp = BmpFile(MakeDib(3, 2, 24));
    // The filler follows a complete bitmap, so the size handed over can be chosen freely while the
    // image stays valid.
    auto padded = [&](std::size_t size) {
        Bytes b = bmp;
        b.resize(size, 0xEE);
        return b;
    };
    // Stopping the library forgets the block of earlier tests.
    UnInitRasterTranslator();
    EXPECT_EQ(GetRasterTranslatorTransferBlock(), nullptr);
    InitRasterTranslator();
    CEntityPict picture;
    ASSERT_EQ(TranslateBytes(padded(1000), picture), 0) << LogText();
    const HKVRGLOBAL first = GetRasterTranslatorTransferBlock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(KVRGlobalSize(first), 1000u);
    // A smaller input must keep both the handle and the size of 1000, so a run of frames of
    // varying length does not allocate again each time.
    ASSERT_EQ(TranslateBytes(padded(500), picture), 0);
    EXPECT_EQ(GetRasterTranslatorTransferBlock(), first);
    EXPECT_EQ(KVRGlobalSize(first), 1000u);
    ASSERT_EQ(TranslateBytes(padded(2000), picture), 0);
    // The handle is fetched again because growing may have replaced the block, after which the old
    // handle must not be used.
    EXPECT_EQ(KVRGlobalSize(GetRasterTranslatorTransferBlock()), 2000u);
}

// A short frame after a longer one must not be completed by the older bytes
// that stay in the transfer block.
TEST_F(Translator, TruncatedFrameAfterALargerOneFails)
{
    const Bytes bmp = GreyBmp(10, 10, Ramp);
    CEntityPict picture;
    ASSERT_EQ(TranslateBytes(bmp, picture), 0);
    // The headers are intact and just the last 20 bytes are gone. The same bytes still lie at the
    // same offsets in the block from the first call, so a bounds check against the block's size,
    // and not the length given, would let this frame through.
    const Bytes cut(bmp.begin(), bmp.begin() + std::ptrdiff_t(bmp.size() - 20));
    EXPECT_EQ(TranslateBytes(cut, picture), 5);
    EXPECT_TRUE(Logged("truncated")) << LogText();
}

// The callback is a plain function with no context argument, so it shares its state with the tests
// through these two globals. A test that installs it has to clear the rows and set the abort row
// first, as the values stay from one test to the next.
std::vector<std::int32_t> g_rows;
// No row is numbered -1, so this value lets a translation run to its end.
std::int32_t g_abortAt = -1;
// Returning 0 lets the translation go on, and 14 stops it and becomes the result the tests see.
// The fixed total means that this callback fits 250-row images only.
std::int32_t Progress(std::int32_t stage, std::int32_t row, std::int32_t total)
{
    EXPECT_EQ(stage, 10);
    EXPECT_EQ(total, 250);
    g_rows.push_back(row);
    return row == g_abortAt ? 14 : 0;
}

// With 250 rows the questions come at rows 0, 100 and 200, and there is no closing call for the
// last row. When the answer at row 100 is to stop, row 200 is never asked about, and the log names
// the row where it stopped.
TEST_F(Translator, ProgressIsAskedEveryHundredRows)
{
    const Bytes bmp = GreyBmp(3, 250, Ramp);
    SetRasterTranslatorCallBackFn(Progress);
    g_rows.clear();
    g_abortAt = -1;
    CEntityPict picture;
    EXPECT_EQ(TranslateBytes(bmp, picture), 0);
    EXPECT_EQ(g_rows, (std::vector<std::int32_t>{0, 100, 200}));

    g_rows.clear();
    g_abortAt = 100;
    EXPECT_EQ(TranslateBytes(bmp, picture), 14);
    EXPECT_EQ(g_rows, (std::vector<std::int32_t>{0, 100}));
    EXPECT_TRUE(Logged("[15] - Translation aborted by user. Current ScanLine=100. Total=250.")) << LogText();
}

// A row is written before the callback is asked about it, so stopping at row 0 still leaves that
// row converted and the rest as it was.
TEST_F(Translator, AbortAtTheFirstQueryLeavesOneRow)
{
    const Bytes bmp = GreyBmp(3, 250, Ramp);
    SetRasterTranslatorCallBackFn(Progress);
    g_rows.clear();
    g_abortAt = 0;
    CEntityPict picture;
    picture.m_nWidth = 3;
    picture.m_nHeight = 250;
    // 3 x 250 is 750 pixels, the count the image needs, so this buffer is reused and its 0xAA
    // filling stays visible wherever nothing was written. A converted pixel at row 1, column 0
    // would be 255 - 16 = 239, which cannot be mistaken for 0xAA (170).
    picture.m_pPixels = new std::uint8_t[750];
    std::memset(picture.m_pPixels, 0xAA, 750);
    EXPECT_EQ(TranslateBytes(bmp, picture), 14);
    EXPECT_EQ(picture.GetAt(0, 2), 255 - Ramp(0, 2));
    EXPECT_EQ(picture.GetAt(1, 0), 0xAA);
    EXPECT_FALSE(picture.m_nFlags & CEntityPict::FlagGrey) << "the flags are set only after the last row";
}

// What counts is the number of pixels, not the shape: 3 x 2, 2 x 3 and 6 x 1 all hold 6, so the
// buffer stays and the picture just takes the new width and height. 4 x 4 holds 16 and does not
// match. For that case the test checks the size and a pixel, not whether the pointer changed.
TEST_F(Translator, ABufferOfTheRightPixelCountIsReused)
{
    const Bytes bmp = GreyBmp(3, 2, Ramp);
    struct
    {
        int width, height;
        bool reused;
    } cases[] = {{3, 2, true}, {2, 3, true}, {6, 1, true}, {4, 4, false}};
    for (const auto& c : cases)
    {
        CEntityPict picture;
        auto* lent = new std::uint8_t[std::size_t(c.width) * c.height];
        picture.m_nWidth = c.width;
        picture.m_nHeight = c.height;
        picture.m_pPixels = lent;
        ASSERT_EQ(TranslateBytes(bmp, picture), 0);
        EXPECT_EQ(picture.m_nWidth, 3);
        EXPECT_EQ(picture.m_nHeight, 2);
        if (c.reused)
        {
            EXPECT_EQ(picture.m_pPixels, lent) << c.width << " x " << c.height;
        }
        EXPECT_EQ(picture.GetAt(1, 1), 255 - Ramp(1, 1));
    }
}

TEST_F(Translator, ImageFileToBitmap)
{
    Dib dib = MakeDib(3, 2, 24);
    // Row 0 holds 0 to 8 and row 1 holds 10 to 18, so no byte value occurs twice and a swapped
    // row, pixel or channel shows up.
    for (int y = 0; y < 2; ++y)
        for (int k = 0; k < 9; ++k)
            DibRow(dib, y)[k] = std::uint8_t(10 * y + k);
    const auto path = TempDir() / "small.bmp";
    WriteFile(path, BmpFile(dib));
    BITMAPINFOHEADER header{};
    std::uint8_t* bits = nullptr;
    ASSERT_EQ(TranslateRaster2BITMAPINFO(path.c_str(), &header, &bits), 0) << LogText();
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, 3);
    EXPECT_EQ(header.biHeight, 2);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biCompression, 0u);
    // The resolution goes from pixels per metre to dpi and back, and the cast cuts off the
    // fraction. 3780 becomes 96.012 dpi and then slightly less than 3780, so the header holds
    // 3779.
    EXPECT_EQ(header.biXPelsPerMeter, std::int32_t(3780 * 0.0254 * 39.3700787));
    ASSERT_NE(bits, nullptr);
    // Bottom-up: the first stored row is the image's last.
    for (int x = 0; x < 3; ++x)
    {
        EXPECT_EQ(bits[4 * x], DibRow(dib, 1)[3 * x]);
        EXPECT_EQ(bits[4 * x + 2], DibRow(dib, 1)[3 * x + 2]);
        // The output has 4 bytes a pixel, so a row of 3 pixels takes 12 bytes and offset 12 starts
        // the second stored row, which is the image's first.
        EXPECT_EQ(bits[12 + 4 * x + 1], DibRow(dib, 0)[3 * x + 1]);
    }
    // The pixel array is allocated for the caller, who must release it with delete[].
    delete[] bits;

    ResetLog();
    const auto text = TempDir() / "not_an_image.bmp";
    WriteFile(text, Bytes(10, 'x'));
    // Set back to null so that the check below can show that a failed call hands out no array.
    bits = nullptr;
    EXPECT_EQ(TranslateRaster2BITMAPINFO(text.c_str(), &header, &bits), 5);
    EXPECT_EQ(bits, nullptr);
    EXPECT_TRUE(Logged("[9] - The raster image has invalid width."));
    EXPECT_TRUE(Logged("[4] - Errors occured while translating the file " + text.string() + "."));
}

TEST_F(Translator, SaveBitmapAsEachFileType)
{
    std::vector<std::uint32_t> grey(256);
    // The multiplication copies the index into the three colour bytes, so entry 0x28 becomes
    // 0x282828 and each 8-bit pixel value is its own grey level.
    for (std::uint32_t g = 0; g < 256; ++g)
        grey[g] = g * 0x010101u;
    Dib dib = MakeDib(5, 4, 8, BI_RGB, grey);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            DibRow(dib, y)[x] = std::uint8_t(40 * y + 10 * x);
    // Translating the bitmap directly gives the reference; each saved file is read back and
    // compared with it.
    CEntityPict direct;
    ASSERT_EQ(TranslateRasterBITMAPINFO2Pict(dib.Info(), dib.bits.data(), &direct, nullptr, false), 0);
    // The type number is the index: 1 is bmp, 2 gif, 3 jpg, 4 tif and 5 png. Slot 0 is a filler
    // because 0 is not a valid type.
    const char* names[] = {"", "saved.bmp", "saved.gif", "saved.jpg", "saved.tif", "saved.png"};
    for (int type = 1; type <= 5; ++type)
    {
        const auto path = TempDir() / names[type];
        ASSERT_EQ(SaveBITMAPINFO2Raster(dib.Info(), dib.bits.data(), path.c_str(), type), 0) << type << LogText();
        CEntityPict back;
        ASSERT_EQ(TranslateRasterFile2Pict(path.c_str(), &back, nullptr, false), 0) << names[type] << LogText();
        ASSERT_EQ(back.m_nWidth, 5);
        ASSERT_EQ(back.m_nHeight, 4);
        int worst = 0;
        for (int k = 0; k < 20; ++k)
            worst = std::max(worst, std::abs(int(back.m_pPixels[k]) - int(direct.m_pPixels[k])));
        // JPEG loses detail, so its pixels may be off by up to 12. The others must match exactly,
        // GIF included, since 20 grey pixels fit easily into its 256 colours.
        EXPECT_LE(worst, type == 3 ? 12 : 0) << names[type];
    }
    // Colour goes through every encoder too (GIF reduces the colours).
    Dib colour = MakeDib(7, 3, 24);
    // The factor makes the bytes jump and wrap past 255, giving a varied colour image. Its pixels
    // are not compared afterwards, just the width.
    for (std::size_t k = 0; k < colour.bits.size(); ++k)
        colour.bits[k] = std::uint8_t(k * 37);
    for (int type = 1; type <= 5; ++type)
    {
        const auto path = TempDir() / ("colour_" + std::string(names[type]));
        ASSERT_EQ(SaveBITMAPINFO2Raster(colour.Info(), colour.bits.data(), path.c_str(), type), 0) << type;
        CEntityPict back;
        ASSERT_EQ(TranslateRasterFile2Pict(path.c_str(), &back, nullptr, false), 0) << names[type];
        EXPECT_EQ(back.m_nWidth, 7);
    }
}

TEST_F(Translator, SaveBitmapFailures)
{
    Dib dib = MakeDib(2, 2, 24);
    const auto path = TempDir() / "never.bmp";
    // These values lie just outside the valid range of 1 to 5 or below zero. Such a type must fail
    // without leaving an empty file behind.
    for (int type : {0, 6, -1})
    {
        ResetLog();
        EXPECT_EQ(SaveBITMAPINFO2Raster(dib.Info(), dib.bits.data(), path.c_str(), type), 5);
        EXPECT_TRUE(Logged("Failed to save pixels"));
        EXPECT_TRUE(Logged("[6] - Errors occured while saving the file " + path.string() + "."));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    ResetLog();
    Dib bad = MakeDib(2, 2, 24);
    // A bit count of 7 fits no bitmap format, so the call already fails when the bitmap is built,
    // although the file type is valid.
    bad.Info()->bmiHeader.biBitCount = 7;
    EXPECT_EQ(SaveBITMAPINFO2Raster(bad.Info(), bad.bits.data(), path.c_str(), 1), 5);
    EXPECT_TRUE(Logged("Failed to create Bitmap object"));
    ResetLog();
    // The bitmap and type are good here, so the missing folder is the sole cause. The log carries
    // the writer's message as well as the general one about saving.
    const auto nowhere = TempDir() / "no_such_folder" / "x.png";
    EXPECT_EQ(SaveBITMAPINFO2Raster(dib.Info(), dib.bits.data(), nowhere.c_str(), 5), 5);
    EXPECT_TRUE(Logged("Failed to write the output file"));
    EXPECT_TRUE(Logged("Failed to save pixels"));
}

} // namespace

namespace
{
// Calling CRasterFile directly shows the codes of the single steps: loading gives 6 for a bad
// extension or a missing file, where the translator functions return 5. Prepare gives 6 for
// options it refuses and 4 for an image it cannot decode.
TEST(RasterFileResults, EachOperationsOwnCodes)
{
    ResetLog();
    const auto jpeg = TempDir() / "codes.jpeg";
    std::uint8_t grey[4] = {1, 2, 3, 4};
    ASSERT_EQ(KVRSaveGreyImage(jpeg.string(), grey, 2, 2, 2, 96, 96), 0);
    {
        CRasterFile raster;
        EXPECT_EQ(raster.LoadFromFile(jpeg.string()), 6) << "jpeg is not one of the three-letter extensions";
        EXPECT_EQ(raster.LoadFromFile((TempDir() / "absent.bmp").string()), 6);
        EXPECT_EQ(raster.LoadFromGlobalMemory(nullptr), 6);
        EXPECT_EQ(raster.LoadFromBitmapInfo(nullptr, grey), 6);
    }
    const Bytes bmp = GreyBmp(4, 4, Ramp);
    HKVRGLOBAL block = KVRGlobalAlloc(bmp.size());
    std::memcpy(KVRGlobalLock(block), bmp.data(), bmp.size());
    KVRGlobalUnlock(block);
    {
        CRasterFile raster;
        ASSERT_EQ(raster.LoadFromGlobalMemory(block), 0);
        // The braces zero the other options, so CropX alone is set. The image itself is good,
        // which ties the 6 to the crop.
        RasterOptions crop{};
        crop.CropX = 2;
        EXPECT_EQ(raster.Prepare(false, &crop), 6);
    }
    {
        CRasterFile raster;
        HKVRGLOBAL junk = KVRGlobalAlloc(3);
        std::memcpy(KVRGlobalLock(junk), "abc", 3);
        KVRGlobalUnlock(junk);
        ASSERT_EQ(raster.LoadFromGlobalMemory(junk), 0) << "an undecodable image fails in Prepare";
        EXPECT_EQ(raster.Prepare(false, nullptr), 4);
        KVRGlobalFree(junk);
    }
    {
        CRasterFile raster;
        ASSERT_EQ(raster.LoadFromGlobalMemory(block), 0);
        ASSERT_EQ(raster.Prepare(false, nullptr), 0);
        // The pointer is passed by reference and filled with a new picture, which then belongs to
        // the caller and has to be deleted here.
        CEntityPict* created = nullptr;
        ASSERT_EQ(raster.TranslateToPicture(created), 0) << "a null picture pointer gets a new picture";
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->GetAt(3, 3), 255 - Ramp(3, 3));
        delete created;
    }
    // The block is released last, once the raster objects that loaded from it have gone out of
    // scope.
    KVRGlobalFree(block);
}
} // namespace
