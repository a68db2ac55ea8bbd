/*
 * Tests the way from a device description to grey bytes. The fixture's tests add simulated
 * devices, find them by enumeration and run a capture graph on them, while the conversion and
 * sample tests feed hand-made memory straight in. Two pieces of state are shared by the whole
 * process: the list of simulated devices, which the fixture clears before and after each of its
 * tests, and the AVX2 switch, which is turned back on after use. Helpers that return a value use
 * non-fatal checks, so their callers have to test the result themselves.
 */
#include "CaptureInternal.h"
#include "GreyConversion.h"
#include "KVRCapture.h"
#include "KVRSimulatedDevices.h"

#include <gtest/gtest.h>

#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

using namespace kvr_capture;

namespace
{
// videotestsrc's checkers-8 in grey: 8 x 8 squares, the top-left one dark.
std::uint8_t Checker(int row, int col)
{
    // At (0, 0) the sum is 0, which is even, so 81; at (0, 8) it is 1, so 145; at (8, 8) it is 2,
    // so 81 again.
    return ((row / 8 + col / 8) % 2 == 0) ? 81 : 145;
}

class SimulatedDevicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(InitCapture(&strError)) << strError;
        // InitCapture has to succeed first. Clearing here as well as in TearDown keeps a test
        // independent of devices added outside the fixture.
        ClearSimulatedDevices();
    }
    void TearDown() override { ClearSimulatedDevices(); }

    static CCaptureDevice Find(const std::string& strName)
    {
        for (const CCaptureDevice& d : EnumerateVideoDevices())
            if (d.DisplayName() == strName)
                return d;
        // Not fatal, as the function has to return something. The caller goes on with an empty
        // device, on which Build then fails.
        ADD_FAILURE() << "no device " << strName;
        return {};
    }

    // Builds and runs a graph on the device's chosen format, then waits for a sample.
    static std::unique_ptr<CCaptureSample> FirstSample(CCaptureGraph& graph, const CCaptureDevice& device)
    {
        // The checks are EXPECT because a fatal assertion cannot be used in a function that
        // returns a value. After a failure the result may be null, so each caller asserts on it.
        // Both waits are bounded, so a graph that delivers nothing cannot hang the run.
        const GraphResult r = graph.Build(device, ChooseFormat(device.Formats()));
        EXPECT_TRUE(r.Ok()) << int(r.failedStep) << " " << r.strDetail;
        EXPECT_EQ(graph.Run(3000), 0) << graph.Error();
        EXPECT_TRUE(graph.WaitForSampleAfter(0, 3000)) << graph.Error();
        std::string strReason;
        auto sample = graph.LatestSample(nullptr, &strReason);
        EXPECT_NE(sample, nullptr) << strReason;
        return sample;
    }
};
} // namespace

// The expected value is an index into the list, or -1 for no usable format. In the cases decided
// by size, work or readability the winner stands last, so simply taking the first entry would fail
// them; the tie between equals is the one where the first has to win.
TEST(ChooseFormat, TakesTheLargestThenTheLeastWork)
{
    const CaptureFormat gray640{"video/x-raw", "GRAY8", 640, 480};
    const CaptureFormat yuy1280{"video/x-raw", "YUY2", 1280, 720};
    const CaptureFormat i420_1280{"video/x-raw", "I420", 1280, 720};
    const CaptureFormat jpeg1280{"image/jpeg", "", 1280, 720};
    const CaptureFormat jpeg1920{"image/jpeg", "", 1920, 1080};
    // The largest of all but not readable, so it would win if size were compared before
    // readability.
    const CaptureFormat unknown4k{"video/x-bayer", "", 3840, 2160};
    // Raw like the I420 format of the same size, but it has to be converted before it can be read,
    // so it must lose to that one.
    const CaptureFormat v210_1280{"video/x-raw", "v210", 1280, 720};
    struct Case
    {
        const char* szName;
        std::vector<CaptureFormat> formats;
        int nExpected;
    } cases[] = {
        {"largest wins", {gray640, yuy1280}, 1},
        {"larger jpeg beats smaller raw", {yuy1280, jpeg1920}, 1},
        {"same size: direct before decode", {jpeg1280, yuy1280}, 1},
        {"same size: a raw format before decode", {jpeg1280, i420_1280}, 1},
        {"same size and work: the first", {yuy1280, yuy1280}, 0},
        {"same size: read as it comes before converted", {v210_1280, i420_1280}, 1},
        {"unreadable is skipped", {unknown4k, gray640}, 1},
        {"nothing readable", {unknown4k}, -1},
        {"none", {}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseFormat(c.formats), c.nExpected) << c.szName;
}

TEST(MakeBitmapInfo, GreyHasATableYuy2ItsFourcc)
{
    auto grey = MakeBitmapInfo("GRAY8", 30, 2);
    // A header of 40 bytes, then a colour table of 256 entries of 4 bytes.
    ASSERT_EQ(grey.size(), 40u + 1024u);
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(grey.data());
    EXPECT_EQ(h->biBitCount, 8);
    // A negative height marks rows stored top first.
    EXPECT_EQ(h->biHeight, -2);
    EXPECT_EQ(h->biClrUsed, 256u);
    // Bitmap rows are padded to a multiple of 4 bytes, so a width of 30 takes 32.
    EXPECT_EQ(h->biSizeImage, 32u * 2);
    // Entry 200 starts at byte 40 + 800, and its first channel equals its index, as a grey table
    // needs.
    EXPECT_EQ(grey[40 + 4 * 200], 200);
    auto yuy2 = MakeBitmapInfo("YUY2", 3, 1);
    ASSERT_EQ(yuy2.size(), 40u);
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(yuy2.data())->biCompression, kFourccYUY2);
    // An unsupported format and a zero width are both answered with an empty result.
    EXPECT_TRUE(MakeBitmapInfo("RGB", 3, 1).empty());
    EXPECT_TRUE(MakeBitmapInfo("GRAY8", 0, 1).empty());
}

TEST_F(SimulatedDevicesTest, BadDescriptionsAddNothing)
{
    // Each entry breaks one rule of ParseOne. In "GRAY8:0x480" the width text is "0", which
    // ParseInt refuses because a size has to be at least 1.
    const char* bad[] = {
        ",GRAY8:640x480",                  // no name
        "Cam",                             // no format
        "Cam,GRAY8:640",                   // no height
        "Cam,GRAY8:0x480",                 // zero width
        "Cam,NOSUCH:640x480",              // unknown format
        "Cam,GRAY8:64x48,pattern=nosuch",  // unknown pattern
        "Cam,GRAY8:64x48,MJPG:64x48",      // mixed
        "Cam,GRAY8:64x48,fps=0",           // bad rate
    };
    for (const char* sz : bad)
    {
        std::string strError;
        EXPECT_FALSE(AddSimulatedDevices(sz, &strError)) << sz;
        EXPECT_FALSE(strError.empty()) << sz;
    }
    // Checked once after all of them: a refused entry must leave no device behind, not even a
    // partly parsed one.
    EXPECT_TRUE(EnumerateVideoDevices().empty());
}

TEST_F(SimulatedDevicesTest, ABadEntryIsRefusedAloneByName)
{
    std::string strError;
    // The broken entry stands between two good ones, so the last name shows that parsing goes on
    // after a refusal. Its height text is empty, which ParseInt does not accept.
    EXPECT_FALSE(AddSimulatedDevices("Good,GRAY8:64x48;Broken,GRAY8:64x;Also Good,MJPG:64x48", &strError));
    // Compares the whole text: the message has to quote the entry as well as the field that was
    // wrong.
    EXPECT_EQ(strError, "\"Broken,GRAY8:64x\" refused: \"GRAY8:64x\" is not <format>:<width>x<height>");
    std::vector<std::string> names;
    for (const CCaptureDevice& d : EnumerateVideoDevices())
        names.push_back(d.DisplayName());
    EXPECT_EQ(names, (std::vector<std::string>{"Good", "Also Good"}));
}

TEST_F(SimulatedDevicesTest, EnumeratedInOrderWithTheirFormats)
{
    ASSERT_TRUE(AddSimulatedDevices("First Cam,GRAY8:64x48,YUY2:128x96;Second Cam,MJPG:320x240"));
    std::vector<CCaptureDevice> found;
    // Filtered by name, so other devices in the list do not disturb the count, while the order of
    // the two is kept.
    for (const CCaptureDevice& d : EnumerateVideoDevices())
        if (d.DisplayName() == "First Cam" || d.DisplayName() == "Second Cam")
            found.push_back(d);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].DisplayName(), "First Cam");
    ASSERT_EQ(found[0].Formats().size(), 2u);
    EXPECT_EQ(found[0].Formats()[1].strFormat, "YUY2");
    EXPECT_EQ(found[0].Formats()[1].nWidth, 128);
    EXPECT_EQ(found[1].Formats()[0].strMedia, "image/jpeg");
    // DefaultControls relies on this: an empty path sends it to the device's controls file instead
    // of a device node.
    EXPECT_TRUE(found[0].DevicePath().empty());
}

// The grey of a device's frame at a few points, and the frame's size.
struct Grey
{
    std::int32_t w = 0, h = 0;
    std::vector<std::uint8_t> px;
    // Row r starts at r * w, as ToGrey leaves no padding between rows. The indices are not
    // checked.
    int At(int r, int c) const { return px[std::size_t(r) * std::size_t(w) + std::size_t(c)]; }
};

Grey GreyOf(CCaptureSample& sample, bool bInk = false)
{
    Grey g{sample.Width(), sample.Height(), {}};
    // Sized before the call, since ToGrey writes Height() rows of Width() bytes into memory it is
    // given.
    g.px.assign(std::size_t(g.w) * std::size_t(g.h), 0);
    sample.ToGrey(g.px.data(), g.h, bInk);
    return g;
}

TEST_F(SimulatedDevicesTest, GreyDevicesGiveTheirBytes)
{
    {
        ClearSimulatedDevices();
        // 40 x 24 makes 5 by 3 squares of the pattern, so both shades occur along rows and
        // columns.
        ASSERT_TRUE(AddSimulatedDevices("Pattern Cam,GRAY8:40x24,pattern=checkers-8"));
        CCaptureGraph graph;
        auto sample = FirstSample(graph, Find("Pattern Cam"));
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(graph.Header().biBitCount, 8) << "the frame is grey whatever the device gives";
        ASSERT_EQ(sample->Width(), 40);
        ASSERT_EQ(sample->Height(), 24);
        const Grey g = GreyOf(*sample), ink = GreyOf(*sample, true);
        // The grey device's bytes as they are.
        int nWorst = 0, nInk = 0;
        // The largest difference is collected and checked once, which gives one failure message
        // instead of up to 960.
        for (int r = 0; r < 24; ++r)
            for (int col = 0; col < 40; ++col)
            {
                nWorst = std::max(nWorst, std::abs(g.At(r, col) - Checker(r, col)));
                nInk = std::max(nInk, std::abs(ink.At(r, col) - (255 - g.At(r, col))));
            }
        EXPECT_EQ(nWorst, 0);
        EXPECT_EQ(nInk, 0);
        graph.Stop();
    }
}

// Every format gives the grey the raster translator gives the same colours,
// (B + G + R) / 3: pure red is 85, not its luma (76); the bars of the SMPTE
// pattern the same from RGB, BGR, YUV and JPEG devices (the YUV and JPEG
// ones off by their rounding and the JPEG's loss, at the bars' centres).
TEST_F(SimulatedDevicesTest, EveryFormatGivesTheTranslatorsGrey)
{
    // RGB has to stay first in the list, because its frame becomes the reference for the formats
    // after it.
    struct Format
    {
        const char* szFormat;
        int nTolerance;
    } formats[] = {{"RGB", 0},  {"BGR", 0},  {"BGRx", 0}, {"xRGB", 0}, {"YUY2", 2},
                   {"UYVY", 2}, {"I420", 2}, {"NV12", 2}, {"Y444", 2}, {"MJPG", 4}};
    struct Pattern
    {
        const char* szPattern;
        int nSolid; // the grey of a one-colour pattern, -1 for the bars
    } patterns[] = {{"red", 85}, {"green", 85}, {"blue", 85}, {"white", 255}, {"black", 0}, {"smpte", -1}};
    const int w = 160, h = 120;
    for (const Pattern& p : patterns)
    {
        // The RGB device's frame is the reference of the bars.
        Grey reference;
        for (const Format& f : formats)
        {
            SCOPED_TRACE(std::string(f.szFormat) + " " + p.szPattern);
            // Each round uses the same device name, so the device of the round before has to go
            // first, or Find would return that one.
            ClearSimulatedDevices();
            ASSERT_TRUE(AddSimulatedDevices(std::string("Colour Cam,") + f.szFormat + ":" + std::to_string(w) + "x" +
                                            std::to_string(h) + ",pattern=" + p.szPattern));
            CCaptureGraph graph;
            auto sample = FirstSample(graph, Find("Colour Cam"));
            ASSERT_NE(sample, nullptr);
            const Grey g = GreyOf(*sample);
            // True for the first format alone; the later ones are compared with the frame stored
            // here.
            if (reference.px.empty())
                reference = g;
            // The centres of the seven bars of the top two thirds, and of the frame.
            for (int k = 0; k < 7; ++k)
            {
                // Row 40 of 120 lies within the upper two thirds. The columns run from 11 for bar
                // 0 to 148 for bar 6, far from the edges where neighbouring colours share chroma
                // or blur under JPEG.
                const int r = h / 3, c = int((k + 0.5) * w / 7);
                const int want = p.nSolid >= 0 ? p.nSolid : reference.At(r, c);
                EXPECT_LE(std::abs(g.At(r, c) - want), f.nTolerance) << "bar " << k << ": " << g.At(r, c);
            }
            graph.Stop();
        }
        // Without this check a wrong RGB conversion would go unnoticed for the bars, as it would
        // serve as its own reference. Yellow has two full channels, so (255 + 255) / 3 is 170,
        // while a single full channel gives 85.
        if (p.nSolid < 0)
        {
            // The bars: white, yellow, cyan, green, magenta, red, blue.
            const int bars[] = {255, 170, 170, 85, 170, 85, 85};
            for (int k = 0; k < 7; ++k)
                EXPECT_NEAR(reference.At(h / 3, int((k + 0.5) * w / 7)), bars[k], 1) << "bar " << k;
        }
    }
}

// The conversion on hand-made frames: packed, planar and interleaved YUV
// (with their chroma shared by two pixels), RGB with a fourth byte, and the
// two ranges.
TEST(GreyConversion, LayoutsAndRanges)
{
    YuvTables limited, full;
    MakeYuvTables(0.299, 0.114, false, limited);
    MakeYuvTables(0.299, 0.114, true, full);
    // Converts a single pixel, so each expectation below shows the matrix and range alone, without
    // any effect of the layout. With U and V at 128 the colour terms vanish and the grey follows
    // Y.
    auto one = [](const YuvTables& t, int y, int u, int v)
    {
        const std::uint8_t Y[1] = {std::uint8_t(y)}, U[1] = {std::uint8_t(u)}, V[1] = {std::uint8_t(v)};
        GreySource s;
        s.kind = GreyKind::Yuv;
        s.width = 1;
        s.comp[0].data = Y;
        s.comp[1].data = U;
        s.comp[2].data = V;
        s.comp[0].stride = s.comp[1].stride = s.comp[2].stride = 1;
        s.tables = &t;
        std::uint8_t out = 0;
        ConvertToGrey(s, 1, false, &out);
        return int(out);
    };
    EXPECT_EQ(one(limited, 16, 128, 128), 0);
    EXPECT_EQ(one(limited, 235, 128, 128), 255);
    EXPECT_EQ(one(limited, 0, 128, 128), 0) << "below black is clamped";
    // (126 - 16) * 255 / 219 is 128.08, which rounds to 128.
    EXPECT_EQ(one(limited, 126, 128, 128), 128);
    // The full range leaves Y unscaled.
    EXPECT_EQ(one(full, 77, 128, 128), 77);
    // BT.601 pure red (limited 81, 90, 240): each channel clamped on its own,
    // R 255, G and B 0, so 85; its luma alone would be 76.
    EXPECT_EQ(one(limited, 81, 90, 240), 84);
    // In both ranges R comes to about 254 once Y, U and V are whole levels, here 76 + 1.402 * 127,
    // and 254 / 3 truncated is 84.
    EXPECT_EQ(one(full, 76, 85, 255), 84);

    // YUY2 of four pixels: two grey, two red sharing their chroma.
    const std::uint8_t yuy2[] = {126, 128, 126, 128, 81, 90, 81, 240};
    GreySource packed;
    packed.kind = GreyKind::Yuv;
    packed.width = 4;
    packed.comp[0] = {yuy2, 8, 2, 0, 0};
    // The last two numbers are the shifts in x and y. Pixels 2 and 3 both shift to 1, which at a
    // step of 4 leads to byte 5 for U (90) and byte 7 for V (240).
    packed.comp[1] = {yuy2 + 1, 8, 4, 1, 0};
    packed.comp[2] = {yuy2 + 3, 8, 4, 1, 0};
    packed.tables = &limited;
    std::uint8_t out[8] = {};
    ConvertToGrey(packed, 1, false, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{128, 128, 84, 84}));
    // The same pixels as ink: 255 - 128 is 127 and 255 - 84 is 171.
    ConvertToGrey(packed, 1, true, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{127, 127, 171, 171}));

    // I420 of 4 x 2 and NV12 of the same: the right half red.
    const std::uint8_t Y[] = {126, 126, 81, 81, 126, 126, 81, 81}, U[] = {128, 90}, V[] = {128, 240};
    const std::uint8_t UV[] = {128, 128, 90, 240};
    GreySource planar;
    planar.kind = GreyKind::Yuv;
    planar.width = 4;
    planar.comp[0] = {Y, 4, 1, 0, 0};
    // Shifting y by one makes both rows read the single chroma row, as 0 and 1 both become 0.
    planar.comp[1] = {U, 2, 1, 1, 1};
    planar.comp[2] = {V, 2, 1, 1, 1};
    planar.tables = &limited;
    GreySource nv12 = planar;
    // U and V alternate in one plane, so each is read at a step of 2, with V starting one byte
    // later. The luma component stays as copied from the planar source.
    nv12.comp[1] = {UV, 4, 2, 1, 1};
    nv12.comp[2] = {UV + 1, 4, 2, 1, 1};
    for (const GreySource* s : {&planar, &nv12})
    {
        ConvertToGrey(*s, 2, false, out);
        EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{128, 128, 84, 84, 128, 128, 84, 84}));
    }

    // xRGB: the first byte ignored, the sum of the other three truncated by 3.
    const std::uint8_t xrgb[] = {9, 255, 0, 0, 9, 1, 1, 0, 9, 255, 255, 254};
    GreySource rgb;
    rgb.kind = GreyKind::Rgb;
    rgb.width = 3;
    rgb.comp[0] = {xrgb + 1, 12, 4, 0, 0};
    rgb.comp[1] = {xrgb + 2, 12, 4, 0, 0};
    rgb.comp[2] = {xrgb + 3, 12, 4, 0, 0};
    ConvertToGrey(rgb, 1, false, out);
    // The sums are 255, 2 and 764. Divided by 3 and truncated they give 85, 0 and 254, where
    // rounding would have given 1 and 255 for the last two.
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{85, 0, 254}));
}

// The vector rows give the tables' grey to the last bit: random frames in
// every layout, both ranges and matrices, widths with a tail.
TEST(GreyConversion, VectorRowsGiveTheTables)
{
    // A fixed seed gives the same frames on each run, so a failure can be repeated.
    std::uint32_t seed = 11;
    // The product wraps at 32 bits on purpose. The top byte is used because the low bits of such a
    // generator repeat after a short period.
    auto next = [&] { return std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
    for (const bool full : {false, true})
        for (const auto& [kr, kb] : {std::pair{0.299, 0.114}, std::pair{0.2126, 0.0722}})
        {
            YuvTables t;
            MakeYuvTables(kr, kb, full, t);
            // With the odd width 37, the last pixel has a chroma sample to itself in the layouts
            // that share one between two pixels.
            for (const int w : {16, 37, 64})
            {
                const int h = 3;
                // Four bytes a pixel is more than any of the layouts reads. The packed ones go
                // furthest, to 3 rows of 2 * w + 2 bytes.
                std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
                for (std::uint8_t& b : bytes)
                    b = next();
                // Y444, I420, NV12, YUY2, NV21, UYVY over the same random bytes.
                GreyComponent layouts[6][3] = {
                    {{bytes.data(), w, 1, 0, 0}, {bytes.data() + w * h, w, 1, 0, 0}, {bytes.data() + 2 * w * h, w, 1, 0, 0}},
                    {{bytes.data(), w, 1, 0, 0}, {bytes.data() + w * h, w, 1, 1, 1}, {bytes.data() + 2 * w * h, w, 1, 1, 1}},
                    {{bytes.data(), w, 1, 0, 0}, {bytes.data() + w * h, w + 1, 2, 1, 1}, {bytes.data() + w * h + 1, w + 1, 2, 1, 1}},
                    {{bytes.data(), 2 * w + 2, 2, 0, 0}, {bytes.data() + 1, 2 * w + 2, 4, 1, 0}, {bytes.data() + 3, 2 * w + 2, 4, 1, 0}},
                    {{bytes.data(), w, 1, 0, 0}, {bytes.data() + w * h + 1, w + 1, 2, 1, 1}, {bytes.data() + w * h, w + 1, 2, 1, 1}},
                    {{bytes.data() + 1, 2 * w + 2, 2, 0, 0}, {bytes.data(), 2 * w + 2, 4, 1, 0}, {bytes.data() + 2, 2 * w + 2, 4, 1, 0}},
                };
                for (int l = 0; l < 6; ++l)
                {
                    GreySource s;
                    s.kind = GreyKind::Yuv;
                    s.width = w;
                    std::copy(layouts[l], layouts[l] + 3, s.comp);
                    s.tables = &t;
                    std::vector<std::uint8_t> vector(std::size_t(w) * h), tables(std::size_t(w) * h);
                    const bool avx2 = GreyConversionUseAvx2(true);
                    // The odd layouts are converted as ink and the even ones as grey, so both are
                    // compared, and each pair of calls uses the same setting.
                    ConvertToGrey(s, h, l % 2 == 1, vector.data());
                    GreyConversionUseAvx2(false);
                    ConvertToGrey(s, h, l % 2 == 1, tables.data());
                    // Switched back before the skip and the comparison, so the setting is restored
                    // for later tests whichever way this one ends.
                    GreyConversionUseAvx2(true);
                    // Without AVX2 both calls used the tables, and their being equal would prove
                    // nothing.
                    if (!avx2)
                        GTEST_SKIP() << "no AVX2 on this machine";
                    EXPECT_EQ(vector, tables) << "layout " << l << " width " << w << " full " << full << " kr " << kr;
                }
            }
        }
}

// The same for RGB of three and four bytes, every channel order.
TEST(GreyConversion, VectorRgbRowsGiveThePlainSum)
{
    std::uint32_t seed = 13;
    for (const int step : {3, 4})
        for (const auto& [r, g, b] : {std::tuple{0, 1, 2}, std::tuple{2, 1, 0}, std::tuple{1, 2, 3}, std::tuple{3, 2, 1}})
        {
            // A pixel of three bytes has no offset 3; reading there would take a byte of the next
            // pixel, and at the end of the buffer one beyond it. That leaves RGB and BGR for this
            // step.
            if (step == 3 && (r == 3 || b == 3))
                continue;
            for (const int w : {17, 18, 33, 40, 100})
            {
                const int h = 3;
                std::vector<std::uint8_t> bytes(std::size_t(w) * h * step);
                for (std::uint8_t& v : bytes)
                    v = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
                GreySource s;
                s.kind = GreyKind::Rgb;
                s.width = w;
                s.comp[0] = {bytes.data() + r, w * step, step, 0, 0};
                s.comp[1] = {bytes.data() + g, w * step, step, 0, 0};
                s.comp[2] = {bytes.data() + b, w * step, step, 0, 0};
                std::vector<std::uint8_t> out(std::size_t(w) * h), want(std::size_t(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        const std::uint8_t* p = bytes.data() + (std::size_t(y) * w + x) * step;
                        // The bytes are added as int, so a sum of up to 765 does not wrap before
                        // the division.
                        want[std::size_t(y) * w + x] = std::uint8_t((p[r] + p[g] + p[b]) / 3);
                    }
                ConvertToGrey(s, h, false, out.data());
                EXPECT_EQ(out, want) << "step " << step << " order " << r << g << b << " width " << w;
            }
        }
}

TEST_F(SimulatedDevicesTest, ASlowReaderGetsTheNewestSampleNotAQueuedOne)
{
    ASSERT_TRUE(AddSimulatedDevices("Fast Cam,GRAY8:64x48,fps=100"));
    CCaptureGraph graph;
    auto first = FirstSample(graph, Find("Fast Cam"));
    ASSERT_NE(first, nullptr);
    // Lets go of the first sample, so that nothing is held while the frames pile up.
    first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto late = graph.LatestSample();
    ASSERT_NE(late, nullptr);
    // Some 30 frames went by; the one we get is the last delivered, whatever is queued.
    EXPECT_GE(late->Serial(), 10u);
    // The count is read after the sample was taken, so one more frame may have arrived in between.
    EXPECT_GE(late->Serial() + 1, graph.SampleCount());
    // Holding a sample does not stop newer ones from arriving.
    EXPECT_TRUE(graph.WaitForSampleAfter(late->Serial(), 1000));
    auto next = graph.LatestSample();
    ASSERT_NE(next, nullptr);
    EXPECT_GT(next->Serial(), late->Serial());
    EXPECT_GT(next->RunningTime(), late->RunningTime());
}

TEST_F(SimulatedDevicesTest, UnpluggingIsSeenByTheMonitorAndEndsTheStream)
{
    ASSERT_TRUE(AddSimulatedDevices("Plug Cam,GRAY8:64x48"));
    // Created before the device is removed, since it reports changes and not the state it finds.
    CDeviceMonitor monitor;
    ASSERT_TRUE(monitor.Started());
    // Adding a device must not count as a removal.
    EXPECT_FALSE(monitor.TakeRemoval());
    CCaptureGraph graph;
    ASSERT_NE(FirstSample(graph, Find("Plug Cam")), nullptr);

    // The stream's error is posted inside this call, so it is on its way before the checks below
    // begin.
    ASSERT_TRUE(RemoveSimulatedDevice("Plug Cam"));
    EXPECT_TRUE(monitor.TakeRemoval());
    EXPECT_FALSE(monitor.TakeRemoval()) << "taken once";
    std::int32_t nCode = 0;
    EXPECT_EQ(graph.LatestSample(&nCode), nullptr) << "an ended stream's last sample is old";
    EXPECT_EQ(nCode, SampleFailed);
    // Looks for a word of the message that EndStreams posts, which shows that the graph passes on
    // the source's own text.
    EXPECT_NE(graph.Error().find("unplugged"), std::string::npos) << graph.Error();
    for (const CCaptureDevice& d : EnumerateVideoDevices())
        EXPECT_NE(d.DisplayName(), "Plug Cam");
    // The first call took the name out of the list, so the second finds nothing to remove.
    EXPECT_FALSE(RemoveSimulatedDevice("Plug Cam"));
}

TEST_F(SimulatedDevicesTest, APipelineThatNeverPlaysIsBounded)
{
    // The closed valve drops each frame, so the graph builds but never gets a first one.
    ASSERT_TRUE(AddSimulatedDevices("Stuck Cam,GRAY8:64x48,fault=stall"));
    CCaptureGraph graph;
    const CCaptureDevice device = Find("Stuck Cam");
    ASSERT_TRUE(graph.Build(device, 0).Ok());
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_LT(graph.Run(300), 0);
    // Far above the 300 ms asked for, so a slow machine passes, yet short enough to catch a wait
    // that ignores its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    std::int32_t nCode = 0;
    EXPECT_EQ(graph.LatestSample(&nCode), nullptr);
    // No frame yet is told apart from a broken stream, which would be SampleFailed.
    EXPECT_EQ(nCode, SampleNone);
    graph.Stop();
    // A second Stop has to be harmless.
    graph.Stop();
}

TEST_F(SimulatedDevicesTest, BuildReportsTheStepThatFailed)
{
    ASSERT_TRUE(AddSimulatedDevices("Jpeg Cam,MJPG:64x48"));
    const CCaptureDevice device = Find("Jpeg Cam");
    CCaptureGraph graph;
    // The device has one format, so index 5 lies beyond its list.
    EXPECT_EQ(graph.Build(device, 5).failedStep, GraphStep::SourcePin) << "no such format";
    CCaptureGraph empty;
    EXPECT_EQ(empty.Build(CCaptureDevice(), 0).failedStep, GraphStep::SourcePin) << "a device without formats";
    // A device that claims a format its element cannot give.
    CCaptureDevice liar;
    liar.m_pImpl = std::make_shared<CCaptureDevice::Impl>();
    // The real JPEG device under a false format list, so the failure comes from linking the
    // element and not from a lookup. It takes a reference of its own, because two Impl objects now
    // point to the same device.
    liar.m_pImpl->pDevice = GST_DEVICE(gst_object_ref(device.m_pImpl->pDevice));
    liar.m_pImpl->formats = {{"video/x-raw", "GRAY8", 64, 48}};
    CCaptureGraph lied;
    EXPECT_EQ(lied.Build(liar, 0).failedStep, GraphStep::SourcePin);
    CCaptureGraph twice;
    ASSERT_TRUE(twice.Build(device, 0).Ok());
    // A graph is built once; the second attempt is refused although the first succeeded.
    EXPECT_FALSE(twice.Build(device, 0).Ok());
}

namespace
{
// Makes a sample of nBytes bytes, each 7, so that a copied pixel can be told from an untouched 0.
// A positive nStride attaches video metadata for one plane at offset 0, whose stride then counts
// instead of the one that follows from the caps. The caller owns the result.
GstSample* MakeSample(const char* szCaps, std::size_t nBytes, int nStride = 0)
{
    GstBuffer* pBuffer = gst_buffer_new_allocate(nullptr, nBytes, nullptr);
    gst_buffer_memset(pBuffer, 0, 7, nBytes);
    GstCaps* caps = gst_caps_from_string(szCaps);
    if (nStride > 0)
    {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, caps);
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        gint strides[GST_VIDEO_MAX_PLANES] = {nStride};
        gst_buffer_add_video_meta_full(pBuffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                       GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), 1, offsets,
                                       strides);
    }
    GstSample* pSample = gst_sample_new(pBuffer, caps, nullptr, nullptr);
    // The sample holds references of its own to the buffer and the caps, so the ones taken here
    // are dropped.
    gst_buffer_unref(pBuffer);
    gst_caps_unref(caps);
    return pSample;
}
} // namespace

TEST(CaptureSample, SizesThatDoNotMatchTheCapsAreRefused)
{
    // This test has no fixture, so it initialises GStreamer itself.
    ASSERT_TRUE(InitCapture());
    const char* grey = "video/x-raw,format=GRAY8,width=30,height=4,framerate=30/1";
    // The last row needs its pixels but not its padding. By the caps a row is 32 bytes, so 3 * 32
    // + 30 = 126 are needed and 125 is one short; with a stride of 40 the limit is 150. The I420
    // frame needs 16 + 4 + 4 = 24 and gets 23.
    struct Case
    {
        const char* szName;
        const char* szCaps;
        std::size_t nBytes;
        int nStride;
        std::int32_t nCode;
    } cases[] = {
        {"exact, padded rows", grey, 32 * 4, 0, 0},
        {"one byte short", grey, 32 * 4 - 3, 0, SampleTooSmall},
        {"empty buffer", grey, 0, 0, SampleTooSmall},
        {"wide stride meta", grey, 40 * 3 + 30, 40, 0},
        {"stride meta beyond the buffer", grey, 40 * 3 + 29, 40, SampleTooSmall},
        {"unreadable format", "video/x-raw,format=GRAY16_LE,width=4,height=4,framerate=30/1", 48, 0, SampleBadCaps},
        {"planar, a plane short", "video/x-raw,format=I420,width=4,height=4,framerate=30/1", 16 + 4 + 3, 0,
         SampleTooSmall},
        {"not video", "audio/x-raw,format=S16LE,rate=8000,channels=1,layout=interleaved", 64, 0, SampleBadCaps},
    };
    for (const Case& c : cases)
    {
        // A value that is no expected code, so a Make that left it unwritten on success would be
        // noticed.
        std::int32_t nCode = 99;
        std::string strReason;
        auto s = SampleFactory::Make(MakeSample(c.szCaps, c.nBytes, c.nStride), 1, &nCode, &strReason);
        EXPECT_EQ(nCode, c.nCode) << c.szName << ": " << strReason;
        EXPECT_EQ(s != nullptr, c.nCode == 0) << c.szName;
        if (s)
        {
            // Whatever the stride, the grey rows lie 30 bytes apart.
            std::vector<std::uint8_t> out(30 * 4, 0);
            s->ToGrey(out.data(), 4, false);
            // Byte 119 is the last pixel of the last row. A 7 there shows that the source's stride
            // was followed to the end and its padding left out.
            EXPECT_EQ(out[30 * 3 + 29], 7) << c.szName;
        }
    }
}
