/*
 * Drives the camera class against simulated devices: choice of device and format, frame
 * transformations, scan lines, buffer reuse, unplugging, stalled streams and auto focus. Each
 * fixture test registers its devices first and then opens the camera by part of a name. Expected
 * pictures come from a plain second implementation of the transformations, applied to a known
 * pattern or to an untransformed reference frame. The last test needs no camera and compares two
 * grey conversions of the same colour bytes.
 */
#include "CKVRCamera.h"
#include "KVRSimulatedDevices.h"
#include "GreyConversion.h"
#include "CEntityPict.h"
#include "KVRRasterTranslator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kvr_capture;

namespace
{
// The grey device's checkers-8 pattern: squares of 8 pixels, 81 in the top left corner. Row 0,
// column 8 is 145, and row 8, column 8 is 81 again.
std::uint8_t Checker(int row, int col)
{
    return ((row / 8 + col / 8) % 2 == 0) ? 81 : 145;
}

// Rows lie one after the other without padding. At doesn't check its range.
struct Image
{
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;
    std::uint8_t At(int r, int c) const { return px[std::size_t(r) * w + c]; }
};

// The frame transformation written out plainly on a picture as it came:
// quarter turns counter-clockwise in the column/row plane (new (i, j) = old
// (H - 1 - j, i)), then the mirror.
Image Expected(const Image& came, bool bInvert, int nRotation, int nFlip)
{
    // The order matters: the mirror works on the rotated picture, so with a quarter turn it swaps
    // what were columns before.
    Image img = came;
    for (std::uint8_t& v : img.px)
        v = bInvert ? std::uint8_t(255 - v) : v;
    for (int q = 0; q < nRotation / 90; ++q)
    {
        // A quarter turn swaps the sides: 40 x 24 becomes 24 wide and 40 high, and its top left
        // pixel is the old (23, 0), the bottom left one.
        Image t{img.h, img.w, std::vector<std::uint8_t>(img.px.size())};
        for (int i = 0; i < t.h; ++i)
            for (int j = 0; j < t.w; ++j)
                t.px[std::size_t(i) * t.w + j] = img.At(img.h - 1 - j, i);
        img = t;
    }
    Image m = img;
    // Flip 1 swaps top and bottom, 2 swaps left and right, and other values leave the picture as
    // it is.
    for (int r = 0; r < img.h; ++r)
        for (int c = 0; c < img.w; ++c)
            m.px[std::size_t(r) * img.w + c] =
                nFlip == 1 ? img.At(img.h - 1 - r, c) : nFlip == 2 ? img.At(r, img.w - 1 - c) : img.At(r, c);
    return m;
}

Image Checkers(int w, int h)
{
    Image img{w, h, {}};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            img.px.push_back(Checker(r, c));
    return img;
}

// Owns the buffer CaptureFrame stores in p, also when a test stops at an assertion. Reusing one
// Frame hands the old buffer back to the next capture. It must not be copied, or both copies would
// delete the same buffer.
struct Frame
{
    std::int32_t w = 0, h = 0;
    std::uint8_t* p = nullptr;
    ~Frame() { delete[] p; }
};

class UsbCameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitCapture());
        // The list of simulated devices outlives a fixture, so each test starts by emptying it.
        ClearSimulatedDevices();
    }
    void TearDown() override
    {
        // The camera closes before the devices it may have open are taken away.
        camera.reset();
        ClearSimulatedDevices();
    }
    std::unique_ptr<CKVRCamera> camera = std::make_unique<CKVRCamera>();
};
} // namespace

TEST_F(UsbCameraTest, FindsTheDeviceByAPartOfItsNameInAnyCase)
{
    ASSERT_TRUE(AddSimulatedDevices("Alpha Cam,GRAY8:32x16;Beta Webcam,GRAY8:32x16"));
    std::string strError;
    EXPECT_EQ(camera->Open(ModeFull, "  webCAM ", &strError), 0) << strError;
    EXPECT_EQ(camera->m_strName, "BETA WEBCAM");
    EXPECT_EQ(camera->m_nMode, ModeFull);
    EXPECT_EQ(camera->IsConnected(nullptr), 1);
    // The camera is still open on the other device here: Open changes over without a Close in
    // between.
    EXPECT_EQ(camera->Open(ModePreview, "", &strError), 0) << "empty: the first device";
    EXPECT_EQ(camera->m_strName, "ALPHA CAM");
    EXPECT_EQ(camera->m_nMode, ModePreview);
    EXPECT_EQ(camera->Open(ModeFull, nullptr, &strError), 0);
    EXPECT_EQ(camera->m_strName, "ALPHA CAM");

    strError = "before:";
    // A failed Open doesn't keep the device that was open before: the mode is 0 and the camera is
    // no longer connected. Closing it then succeeds, even twice.
    EXPECT_EQ(camera->Open(ModeFull, "Gamma", &strError), 1);
    EXPECT_EQ(strError, "before:No camera found.") << "added to the end";
    EXPECT_EQ(camera->m_nMode, 0);
    EXPECT_EQ(camera->IsConnected(nullptr), 0);
    EXPECT_EQ(camera->Close(nullptr), 0);
    EXPECT_EQ(camera->Close(nullptr), 0);
}

TEST_F(UsbCameraTest, OpensTheLargestFormat)
{
    // The largest size stands in the middle of the list, so taking simply the first or the last
    // format would fail.
    ASSERT_TRUE(AddSimulatedDevices("Sizes Cam,GRAY8:64x48,YUY2:160x120,GRAY8:80x60"));
    ASSERT_EQ(camera->Open(ModeFull, "sizes", nullptr), 0);
    EXPECT_EQ(camera->m_nWidth, 160);
    EXPECT_EQ(camera->m_nHeight, 120);
}

TEST_F(UsbCameraTest, FramesCarryThePatternThroughInvertRotationAndMirror)
{
    // The picture is not square, so swapped sides show up, and the rows that combine a quarter
    // turn with a mirror would fail if the two were done in the other order.
    struct Case
    {
        bool bInvert;
        int nRotation, nFlip;
    } cases[] = {{false, 0, 0}, {true, 0, 0},  {false, 90, 0}, {true, 180, 1},
                 {false, 270, 2}, {false, 0, 1}, {true, 0, 2},  {false, 90, 1}};
    // The grey device's checkers are its bytes; a colour device's frame is
    // the bars' grey (red and green checkers would both be 85), the frame as
    // it came then its reference.
    for (const char* szFormat : {"GRAY8", "YUY2", "MJPG"})
    {
        const bool bGrey = std::string(szFormat) == "GRAY8";
        ClearSimulatedDevices();
        ASSERT_TRUE(AddSimulatedDevices(std::string("Pattern Cam,") + szFormat + ":40x24,pattern=" +
                                        (bGrey ? "checkers-8" : "smpte")));
        ASSERT_EQ(camera->Open(ModeFull, "pattern", nullptr), 0) << szFormat;
        Image came = Checkers(40, 24);
        if (!bGrey)
        {
            // The reference frame must come without transformations, as Expected applies them to
            // it afterwards.
            camera->m_bInvert = false;
            camera->m_nRotation = camera->m_nFlip = 0;
            Frame f;
            ASSERT_EQ(camera->CaptureFrame(&f.w, &f.h, &f.p, nullptr), 0);
            ASSERT_EQ(f.w * f.h, 40 * 24);
            came.px.assign(f.p, f.p + 40 * 24);
            // On a picture of one grey the rotations and mirrors would match whatever the camera
            // did.
            EXPECT_NE(came.At(5, 2), came.At(5, 37)) << "the bars differ";
        }
        // JPEG compression is lossy, so an MJPG pixel may be off by up to 12. The other two
        // formats have to match exactly.
        const int nTolerance = std::string(szFormat) == "MJPG" ? 12 : 0;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(szFormat) + " invert " + std::to_string(c.bInvert) + " rotation " +
                         std::to_string(c.nRotation) + " flip " + std::to_string(c.nFlip));
            // The settings change while the camera stays open and apply from the next capture on.
            camera->m_bInvert = c.bInvert;
            camera->m_nRotation = c.nRotation;
            camera->m_nFlip = c.nFlip;
            Frame f;
            std::string strError;
            ASSERT_EQ(camera->CaptureFrame(&f.w, &f.h, &f.p, &strError), 0) << strError;
            const Image want = Expected(came, c.bInvert, c.nRotation, c.nFlip);
            ASSERT_EQ(f.w, want.w);
            ASSERT_EQ(f.h, want.h);
            int nWorst = 0;
            for (std::size_t i = 0; i < want.px.size(); ++i)
                nWorst = std::max(nWorst, std::abs(int(f.p[i]) - int(want.px[i])));
            EXPECT_LE(nWorst, nTolerance);
        }
    }
}

TEST_F(UsbCameraTest, ScanLinesKeepTheTopRowsAndTheBufferIsReused)
{
    ASSERT_TRUE(AddSimulatedDevices("Lines Cam,GRAY8:40x24,pattern=checkers-8"));
    ASSERT_EQ(camera->Open(ModeFull, "lines", nullptr), 0);
    Frame f;
    // Set after Open, because Open puts the camera's own number of rows here.
    camera->m_nHeight = 10;
    ASSERT_EQ(camera->CaptureFrame(&f.w, &f.h, &f.p, nullptr), 0);
    EXPECT_EQ(f.w, 40);
    EXPECT_EQ(f.h, 10);
    const Image want = Checkers(40, 24);
    EXPECT_TRUE(std::equal(f.p, f.p + 400, want.px.begin())) << "the top ten rows";

    std::uint8_t* pSmall = f.p;
    camera->m_nHeight = 100; // more than the camera has: all of its rows
    ASSERT_EQ(camera->CaptureFrame(&f.w, &f.h, &f.p, nullptr), 0);
    EXPECT_EQ(f.h, 24);
    EXPECT_NE(f.p, pSmall) << "a buffer too small is replaced";
    std::uint8_t* pFull = f.p;
    // 12 rows need 480 bytes and the buffer from the full frame holds 960, so the pointer has to
    // stay the same.
    camera->m_nHeight = 12;
    ASSERT_EQ(camera->CaptureFrame(&f.w, &f.h, &f.p, nullptr), 0);
    EXPECT_EQ(f.p, pFull) << "a large enough buffer is kept";
    EXPECT_EQ(f.h, 12);
}

TEST_F(UsbCameraTest, UnpluggingClosesAndTheNextCaptureReopensTheFirstDevice)
{
    ASSERT_TRUE(AddSimulatedDevices("First Cam,GRAY8:32x16;Plug Cam,GRAY8:48x16"));
    ASSERT_EQ(camera->Open(ModeFull, "plug", nullptr), 0);
    Frame f;
    ASSERT_EQ(camera->CaptureFrame(&f.w, &f.h, &f.p, nullptr), 0);
    EXPECT_EQ(f.w, 48);

    ASSERT_TRUE(RemoveSimulatedDevice("Plug Cam"));
    EXPECT_EQ(camera->IsConnected(nullptr), 0) << "closed by the removal";
    EXPECT_EQ(camera->m_nMode, 0);
    std::string strError;
    // The capture itself reopens a camera, in the mode used before. It takes the first device and
    // not the name given to Open, which the width of 32 instead of 48 confirms.
    ASSERT_EQ(camera->CaptureFrame(&f.w, &f.h, &f.p, &strError), 0) << strError;
    EXPECT_EQ(camera->m_strName, "FIRST CAM");
    EXPECT_EQ(camera->m_nMode, ModeFull);
    EXPECT_EQ(f.w, 32);

    ClearSimulatedDevices();
    // CaptureFrame overwrites the text here, whereas Open appends its message to what is there.
    strError = "old text";
    EXPECT_EQ(camera->CaptureFrame(&f.w, &f.h, &f.p, &strError), 1);
    EXPECT_EQ(strError, "Camera not initialized") << "replaces the text";
}

TEST_F(UsbCameraTest, AStreamThatEndsOrNeverStartsFailsTheCaptureInBoundedTime)
{
    ASSERT_TRUE(AddSimulatedDevices("Stuck Cam,GRAY8:32x16,fault=stall"));
    // Taken before Open, so the six seconds cover opening and the failed capture together.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(camera->Open(ModeFull, "stuck", nullptr), 0) << "running never fails the open";
    Frame f;
    std::string strError;
    EXPECT_EQ(camera->CaptureFrame(&f.w, &f.h, &f.p, &strError), 1);
    EXPECT_EQ(strError, "Failed to get frame.");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
    // A failed capture leaves the caller's null pointer alone, so there is nothing to free.
    EXPECT_EQ(f.p, nullptr);
}

TEST_F(UsbCameraTest, AutoFocusOnlyForIpevoThroughTheFocusProgram)
{
    ASSERT_TRUE(AddSimulatedDevices("IPEVO Ziggi,GRAY8:32x16;Plain Cam,GRAY8:32x16"));
    // The process id keeps test runs at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("usbfocus" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path marker = dir / "focused";
    // The blank in the name is deliberate: the path has to reach the system as one argument and
    // not be split as a shell would do.
    const std::filesystem::path program = dir / "focus program";
    {
        std::ofstream out(program);
        out << "#!/bin/sh\necho done >> '" << marker.string() << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    setenv("KVR_USB_FOCUS_PROGRAM", program.c_str(), 1);

    ASSERT_EQ(camera->Open(ModeFull, "plain", nullptr), 0);
    // Auto focus on another camera reports success but does nothing.
    EXPECT_EQ(camera->Control(IKVRCamera::AutoFocus, 0, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "not an IPEVO camera";
    ASSERT_EQ(camera->Open(ModeFull, "ipevo", nullptr), 0);
    EXPECT_EQ(camera->Control(IKVRCamera::AutoFocus, 0, 0), 0);
    // The marker is looked for right after the call, so Control has to wait for the program to
    // finish.
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the program ran to its end";
    EXPECT_EQ(camera->Control(IKVRCamera::Inspect, 0, 0), 0);
    unsetenv("KVR_USB_FOCUS_PROGRAM");
    std::filesystem::remove_all(dir);
}

// The capture layer's grey of a colour frame is the raster translator's of
// the same bytes as a 24-bit bitmap, to the last rounding: every sum of
// three channels, and random colours.
TEST(UsbGrey, ColourFramesGiveTheTranslatorsGrey)
{
    // A row is 256 x 3 = 768 bytes, a multiple of 4, so the bitmap needs no padding and both
    // conversions can read the same bytes.
    const int w = 256, h = 3;
    std::vector<std::uint8_t> bgr(std::size_t(w) * h * 3);
    std::uint32_t seed = 7;
    for (int x = 0; x < w; ++x)
    {
        // Row 0 runs the sums 0 .. 765 in steps of 3 and their neighbours.
        const int sum = std::min(765, x * 3);
        // The sum fills blue first, then green, then red: x = 100 gives 300, split into 255, 45
        // and 0. From 510 on every third column adds one to red, so x = 172 gives 517 instead of
        // 516.
        bgr[std::size_t(x) * 3] = std::uint8_t(std::min(255, sum));
        bgr[std::size_t(x) * 3 + 1] = std::uint8_t(std::clamp(sum - 255, 0, 255));
        bgr[std::size_t(x) * 3 + 2] = std::uint8_t(std::clamp(sum - 510 + (x % 3 == 1), 0, 255));
    }
    // Rows 1 and 2 get pseudo-random bytes from a fixed seed, the same in every run. The unsigned
    // arithmetic wraps by design, and the top byte is used.
    for (std::size_t k = std::size_t(w) * 3; k < bgr.size(); ++k)
        bgr[k] = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height marks a bitmap stored from the top row down, the order in which the other
    // conversion reads it.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    CEntityPict pict;
    RasterOptions options{};
    options.Invert = true; // grey, not ink
    ASSERT_EQ(TranslateRasterBITMAPINFO2Pict(&info, bgr.data(), &pict, &options, false), RasterOk);
    ASSERT_EQ(pict.m_nWidth, w);
    ASSERT_EQ(pict.m_nHeight, h);

    GreySource s;
    s.kind = GreyKind::Rgb;
    s.width = w;
    // Each channel starts at its own byte of the pixel, red at offset 2 and blue at 0, and moves
    // on by 3 bytes per pixel and 768 per row.
    for (int c = 0; c < 3; ++c)
        s.comp[c] = {bgr.data() + 2 - c, w * 3, 3, 0, 0}; // R, G, B of B, G, R bytes
    std::vector<std::uint8_t> grey(std::size_t(w) * h);
    ConvertToGrey(s, h, false, grey.data());
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), pict.m_pPixels));
}
