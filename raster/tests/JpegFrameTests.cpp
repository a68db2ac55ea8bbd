// JPEG frames from memory are decoded straight into the picture; every
// picture must be the one the general road gives for the same file (read
// from disk, which always takes that road): pixels, size, resolution and
// flags, under every option the camera plug-ins pass.
#include "RasterTestSupport.h"

#include "KVRGlobalMem.h"

#include <cstring>
#include <gtest/gtest.h>
#include <turbojpeg.h>

using namespace rastertest;

namespace
{
// One row of the parameter table that Encode turns into a JPEG in memory. The name also becomes
// the test suffix and the temp file's name, so it must be unique in kKinds and hold only letters,
// digits or underscores, as gtest demands.
struct JpegKind
{
    const char* name;
    int width, height;
    int subsampling; // TJSAMP_..., grey for one channel
    int pixelFormat; // TJPF_...
    int flags;       // TJFLAG_...
    int dpiX, dpiY;  // written into the JFIF header when not 0
};

// A pattern with edges, ramps and different channels, so that a misplaced
// row, column or channel shows.
Bytes Encode(const JpegKind& kind)
{
    // 1 for grey, 3 for BGR and RGB, 4 for CMYK.
    const int channels = tjPixelSize[kind.pixelFormat];
    Bytes pixels(std::size_t(kind.width) * kind.height * channels);
    // Each channel has its own slopes and the value wraps at 256. Pixel (9, 0) gives 9*7+90 = 153
    // in channel 0, 9*12+90 = 198 in channel 1 and 9*17+90 = 243 in channel 2; the 90 comes from
    // the 9 by 5 checkerboard.
    for (int y = 0; y < kind.height; ++y)
        for (int x = 0; x < kind.width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(std::size_t(y) * kind.width + x) * channels + c] =
                    std::uint8_t((x * (7 + 5 * c) + y * (3 + 11 * c) + ((x / 9 + y / 5) % 2) * 90) & 255);
    tjhandle tj = tjInitCompress();
    // Null and size 0 make TurboJPEG allocate the output itself, which is why tjFree has to
    // release it once the bytes are copied.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Pitch 0 means rows without padding, as the loop above laid them out.
    const int rc = tjCompress2(tj, pixels.data(), kind.width, 0, kind.height, kind.pixelFormat, &jpeg, &size,
                               kind.subsampling, 85, kind.flags);
    tjDestroy(tj);
    Bytes bytes;
    // A failed compression leaves the result empty, which SetUp turns into a test failure.
    if (rc == 0)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    // The JFIF segment follows the start marker: units at 13, densities at 14 and 16.
    if (kind.dpiX && bytes.size() > 18 && bytes[2] == 0xFF && bytes[3] == 0xE0)
    {
        // Unit 1 is dots per inch and the densities are big-endian: 300 becomes 0x01 0x2C, 150
        // becomes 0x00 0x96.
        bytes[13] = 1;
        bytes[14] = std::uint8_t(kind.dpiX >> 8), bytes[15] = std::uint8_t(kind.dpiX);
        bytes[16] = std::uint8_t(kind.dpiY >> 8), bytes[17] = std::uint8_t(kind.dpiY);
    }
    return bytes;
}

// Tests below pick entries by index: 0 must stay a picture of 131 rows for the progress test, and
// 3 is the one that gets cut and damaged. Add new kinds at the end.
const JpegKind kKinds[] = {
    {"Grey", 203, 131, TJSAMP_GRAY, TJPF_GRAY, 0, 0, 0},
    {"GreyOddSize", 37, 29, TJSAMP_GRAY, TJPF_GRAY, 0, 300, 150},
    {"GreyProgressive", 64, 48, TJSAMP_GRAY, TJPF_GRAY, TJFLAG_PROGRESSIVE, 0, 0},
    {"Colour420", 203, 131, TJSAMP_420, TJPF_BGR, 0, 0, 0},
    {"Colour444", 37, 29, TJSAMP_444, TJPF_RGB, 0, 72, 200},
    {"Colour422", 50, 33, TJSAMP_422, TJPF_BGR, 0, 0, 0},
    {"Colour420Progressive", 61, 45, TJSAMP_420, TJPF_BGR, TJFLAG_PROGRESSIVE, 0, 0},
    {"Cmyk", 21, 17, TJSAMP_444, TJPF_CMYK, 0, 0, 0},
};

// What two roads must agree on. The defaulted comparison is exact, for the resolutions too, with
// no tolerance.
struct Picture
{
    int width = 0, height = 0;
    double dpiX = 0, dpiY = 0;
    std::uint32_t flags = 0;
    Bytes pixels;
    bool operator==(const Picture&) const = default;
};

// Copies the pixels out, so the result outlives the picture it came from.
Picture Of(const CEntityPict& p)
{
    return {p.m_nWidth, p.m_nHeight, p.m_dResolutionX, p.m_dResolutionY, p.m_nFlags, Pixels(p)};
}

// Names the combination inside the nested loops at which a check failed.
std::string Describe(const JpegKind& kind, const RasterOptions& o, bool flip)
{
    return std::string(kind.name) + " rotation " + std::to_string(o.Rotation) + " flags " + std::to_string(o.Flags) +
           " invert " + std::to_string(o.Invert) + " flip " + std::to_string(flip) + " crop " +
           std::to_string(o.CropX) + "," + std::to_string(o.CropY);
}

class JpegFrame : public ::testing::TestWithParam<JpegKind>
{
protected:
    // The assertion leaves SetUp before an empty file is written, and gtest then skips the test
    // body.
    void SetUp() override
    {
        ResetLog();
        jpeg = Encode(GetParam());
        ASSERT_FALSE(jpeg.empty());
        file = TempDir() / (std::string(GetParam().name) + ".jpg");
        WriteFile(file, jpeg);
    }
    // The general road, from the file.
    Picture Reference(const RasterOptions& options, bool flip)
    {
        CEntityPict p;
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // this function must give a Picture.
        EXPECT_EQ(TranslateRasterFile2Pict(file.c_str(), &p, &options, flip), 0) << LogText();
        return Of(p);
    }
    Bytes jpeg;
    std::filesystem::path file;
};

TEST_P(JpegFrame, EveryOptionGivesTheGeneralRoadsPicture)
{
    // 450 and -90 lie outside one turn; the test only demands that both roads treat them alike.
    const std::int32_t rotations[] = {0, 90, 180, 270, 450, -90};
    for (std::int32_t rotation : rotations)
        for (std::uint32_t flags = 0; flags < 4; ++flags)
            for (bool invert : {false, true})
                for (bool flip : {false, true})
                {
                    RasterOptions o{};
                    o.Rotation = rotation;
                    o.Flags = flags;
                    o.Invert = invert;
                    const Picture want = Reference(o, flip);
                    SCOPED_TRACE(Describe(GetParam(), o, flip));
                    // As the Ethernet plug-in calls it: its frame block, a
                    // picture lent its last buffer.
                    HKVRGLOBAL block = KVRGlobalAlloc(jpeg.size() + 100);
                    std::memcpy(KVRGlobalLock(block), jpeg.data(), jpeg.size());
                    // The block is longer than the JPEG, so filler after the end of the image must
                    // not change the result.
                    std::memset(static_cast<std::uint8_t*>(KVRGlobalLock(block)) + jpeg.size(), 0x5A, 100);
                    // Two unlocks balance the two locks taken for the copy and the filler.
                    KVRGlobalUnlock(block);
                    KVRGlobalUnlock(block);
                    CEntityPict lent;
                    // Width and height are swapped on purpose: where 203 by 131 is wanted the
                    // picture claims 131 by 203. Both make 26593 pixels, so the buffer fits
                    // although the shape differs.
                    lent.m_nWidth = want.height;
                    lent.m_nHeight = want.width;
                    lent.m_pPixels = new std::uint8_t[want.pixels.size()]();
                    const std::uint8_t* buffer = lent.m_pPixels;
                    ASSERT_EQ(TranslateRasterGMem2Pict(block, &lent, &o, flip), 0) << LogText();
                    EXPECT_TRUE(Of(lent) == want);
                    EXPECT_EQ(lent.m_pPixels, buffer) << "the lent buffer holds as many pixels and is kept";
                    EXPECT_FALSE(KVRGlobalUnlock(block));
                    KVRGlobalFree(block);
                    // From bytes, into a fresh picture.
                    CEntityPict fresh;
                    ASSERT_EQ(TranslateBytes(jpeg, fresh, &o, flip), 0) << LogText();
                    EXPECT_TRUE(Of(fresh) == want);
                }
}

TEST_P(JpegFrame, ACropAndAPictureOfAnotherSizeToo)
{
    // Unequal crop values together with a quarter turn let a mixed-up axis show.
    RasterOptions o{};
    o.CropX = 3;
    o.CropY = 2;
    o.Rotation = 90;
    o.Invert = true;
    CEntityPict p;
    ASSERT_EQ(TranslateBytes(jpeg, p, &o), 0) << LogText();
    EXPECT_TRUE(Of(p) == Reference(o, false)) << Describe(GetParam(), o, false);

    o = RasterOptions{};
    CEntityPict other;
    // 25 pixels are fewer than the smallest kind has (21 by 17 = 357), so this buffer cannot be
    // kept for the result.
    other.m_nWidth = 5;
    other.m_nHeight = 5;
    other.m_pPixels = new std::uint8_t[25];
    ASSERT_EQ(TranslateBytes(jpeg, other, &o), 0) << LogText();
    EXPECT_TRUE(Of(other) == Reference(o, false)) << Describe(GetParam(), o, false);
}

// The names replace gtest's running numbers, so a failure reads as
// Kinds/JpegFrame.ACropAndAPictureOfAnotherSizeToo/Cmyk.
INSTANTIATE_TEST_SUITE_P(Kinds, JpegFrame, ::testing::ValuesIn(kKinds),
                         [](const auto& kind) { return std::string(kind.param.name); });

// Assumes no particular return code: whatever the file road answers, failure or success, the
// memory road must answer too.
TEST(JpegFrameFailures, CutOrDamagedDataAsFromAFile)
{
    const Bytes jpeg = Encode(kKinds[3]);
    Bytes cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
    Bytes damaged = jpeg;
    // Overwrites 40 bytes from one third in with a fixed sequence, so both roads meet the same
    // damage on every run.
    for (std::size_t k = damaged.size() / 3; k < damaged.size() / 3 + 40; ++k)
        damaged[k] = std::uint8_t(k * 37);
    for (const Bytes* bytes : {&cut, &damaged})
    {
        ResetLog();
        const std::filesystem::path file = TempDir() / "failing.jpg";
        WriteFile(file, *bytes);
        CEntityPict fromFile, fromMemory;
        const std::int32_t want = TranslateRasterFile2Pict(file.c_str(), &fromFile, nullptr, false);
        // Cleared again so that the text searched below can only come from the memory translation.
        ResetLog();
        EXPECT_EQ(TranslateBytes(*bytes, fromMemory), want);
        if (want == 0)
            EXPECT_TRUE(Of(fromMemory) == Of(fromFile));
        else
            EXPECT_NE(LogText().find("jpeg"), std::string::npos) << LogText();
    }
    // A cut frame into the last frame's buffer, as a camera would lend it:
    // refused before a row is written, the picture is as it came.
    CEntityPict lent;
    // The size matches the frame, so the buffer could be decoded into directly; the 0xAA fill
    // would betray a single written row.
    lent.m_nWidth = kKinds[3].width;
    lent.m_nHeight = kKinds[3].height;
    const Bytes before(std::size_t(lent.m_nWidth) * lent.m_nHeight, 0xAA);
    lent.m_pPixels = new std::uint8_t[before.size()];
    std::memcpy(lent.m_pPixels, before.data(), before.size());
    EXPECT_NE(TranslateBytes(cut, lent), 0);
    EXPECT_EQ(Pixels(lent), before);
    EXPECT_EQ(lent.m_nStatus, 0);
}

std::vector<std::int32_t> g_rows;
// The callback is a plain function without user data, hence the globals. -1 matches no row, so
// nothing is aborted by default.
std::int32_t g_abortAt = -1;
// A value other than 0 stops the translation and comes back as its result; the row is recorded
// first, so the aborting row is in the list.
std::int32_t Progress(std::int32_t, std::int32_t row, std::int32_t total)
{
    EXPECT_EQ(total, 131);
    g_rows.push_back(row);
    return row == g_abortAt ? 14 : 0;
}

TEST(JpegFrameProgress, AskedEveryHundredRowsAndStops)
{
    ResetLog();
    const Bytes jpeg = Encode(kKinds[0]);
    SetRasterTranslatorCallBackFn(Progress);
    g_rows.clear();
    CEntityPict picture;
    EXPECT_EQ(TranslateBytes(jpeg, picture), 0);
    // With 131 rows the calls fall on 0 and 100; the next would be 200.
    EXPECT_EQ(g_rows, (std::vector<std::int32_t>{0, 100}));
    g_rows.clear();
    g_abortAt = 100;
    EXPECT_EQ(TranslateBytes(jpeg, picture), 14);
    EXPECT_EQ(g_rows, (std::vector<std::int32_t>{0, 100}));
    EXPECT_NE(LogText().find("[15] - Translation aborted by user. Current ScanLine=100. Total=131."), std::string::npos)
        << LogText();
    // The callback outlives this test, and left in place its check for 131 rows would fail on
    // other pictures.
    SetRasterTranslatorCallBackFn(nullptr);
    g_abortAt = -1;
}
} // namespace
