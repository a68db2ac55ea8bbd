/*
 * Checks how an exposure number reaches a camera: through the vendor's shutter registers, through
 * the V4L2 exposure control, or as a brightness with its companion controls when the earlier
 * routes fail. The simulated devices supply names and frames, while the control writes go to one
 * fake that records them in order. The fixture's factory hands the camera a thin forwarder to that
 * fake, so a test sets up its controls, opens the camera, calls SetShutter and compares the
 * recorded writes. The register arithmetic is also tested directly, without a camera, and auto
 * focus goes through the same fake.
 */
#include "CKVRCamera.h"
#include "FakeVideoControls.h"
#include "KVRSimulatedDevices.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

using namespace kvr_capture;

namespace
{
class ExposureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitCapture());
        ClearSimulatedDevices();
        // The tests open these by part of the name: "stusbcam" for the vendor route and "plain"
        // for the others.
        ASSERT_TRUE(AddSimulatedDevices("STUSBCAM 200,GRAY8:32x16;Plain Cam,GRAY8:32x16"));
        // The plug-in opens the controls afresh for every exposure; all share this device.
        SetVideoControlsFactory([this](const std::string&, const std::string&)
                                { return std::make_unique<Shared>(fake); });
    }
    void TearDown() override
    {
        // The camera goes first, while the factory and the fake it may use still exist. The
        // factory is then cleared because its lambda holds a pointer to this fixture, which is
        // about to be destroyed.
        camera.reset();
        SetVideoControlsFactory({});
        ClearSimulatedDevices();
    }

    // The factory has to give away ownership of a new object on each call. This one only holds a
    // reference, so the values and recorded writes stay in the fixture's fake when the camera
    // drops it.
    struct Shared : IVideoControls
    {
        FakeVideoControls& f;
        explicit Shared(FakeVideoControls& fake) : f(fake) {}
        std::int32_t QueryRange(std::uint32_t n, VideoControlRange& r) override { return f.QueryRange(n, r); }
        std::int32_t Get(std::uint32_t n, std::int32_t& v) override { return f.Get(n, v); }
        std::int32_t Set(std::uint32_t n, std::int32_t v) override { return f.Set(n, v); }
        std::int32_t FindByName(const std::string& s, std::uint32_t& n) override { return f.FindByName(s, n); }
    };
    using W = std::pair<std::uint32_t, std::int32_t>;

    FakeVideoControls fake;
    std::unique_ptr<CKVRCamera> camera = std::make_unique<CKVRCamera>();
};
} // namespace

TEST(ShutterRegisters, ThreeQuartersOfTheLinesAtFiveHundred)
{
    // The line register gets the whole part of x times three quarters of the lines, the clock
    // register the rest in clocks. For 0.3 and 481 lines that is 108.225: 108 lines, and 0.225 x
    // 700 = 157.5 cut to 157 clocks. With 0 clocks per line the call returns the error, and the
    // registers must hold 100 and 7 instead of a computed shutter.
    struct Case
    {
        const char* szName;
        double x;
        int nLines, nClocks;
        std::int32_t nResult, nLine, nClock;
    } cases[] = {
        {"500: three quarters of the lines", 1.0, 480, 1000, 0, 360, 0},
        {"250: three eighths", 0.5, 480, 1000, 0, 180, 0},
        {"the clocks left over", 0.3, 481, 700, 0, 108, 157},
        {"no clocks per line", 1.0, 480, 0, DISP_E_DIVBYZERO, 100, 7},
    };
    for (const Case& c : cases)
    {
        FakeVideoControls f;
        AddShutterRegisters(f, 24000000, c.nLines, c.nClocks);
        auto regs = CShutterRegisters::Find(f);
        ASSERT_NE(regs, nullptr);
        EXPECT_EQ(CKVRCamera::SetShutterThroughRegisters(*regs, c.x), c.nResult) << c.szName;
        EXPECT_EQ(f.controls[kShutterLineId].nValue, c.nLine) << c.szName;
        EXPECT_EQ(f.controls[kShutterClockId].nValue, c.nClock) << c.szName;
    }
    FakeVideoControls f;
    AddShutterRegisters(f, 24000000, 480, 1000);
    f.controls[kShutterLineId].nFailSet = -EIO;
    auto regs = CShutterRegisters::Find(f);
    EXPECT_EQ(CKVRCamera::SetShutterThroughRegisters(*regs, 1.0), -EIO) << "a failed write ends it with its code";
    // The line register is written first. No recorded write means that the clock register was not
    // touched after that failure.
    EXPECT_TRUE(f.writes.empty());
}

TEST_F(ExposureTest, TheVendorRouteForItsCamera)
{
    // Both routes are available here, so the recorded writes show which one is preferred: two
    // register writes and none to the exposure control.
    AddShutterRegisters(fake, 24000000, 480, 1000);
    fake.Add(V4L2_CID_EXPOSURE_ABSOLUTE, 1, 100000);
    ASSERT_EQ(camera->Open(ModeFull, "stusbcam", nullptr), 0);
    EXPECT_EQ(camera->SetShutter(500, nullptr), 0);
    EXPECT_EQ(camera->m_nShutter, 500);
    EXPECT_EQ(fake.writes, (std::vector<W>{{kShutterLineId, 360}, {kShutterClockId, 0}}));
    EXPECT_EQ(camera->ReadShutter(), 0) << "the device is not asked";
}

TEST_F(ExposureTest, AFailingVendorRouteFallsBackToTheCameraControlThenTheBrightness)
{
    AddShutterRegisters(fake, 24000000, 480, 0); // divides by zero
    fake.Add(V4L2_CID_EXPOSURE_AUTO, 0, 3, V4L2_EXPOSURE_APERTURE_PRIORITY);
    fake.Add(V4L2_CID_EXPOSURE_ABSOLUTE, 1, 100000);
    ASSERT_EQ(camera->Open(ModeFull, "stusbcam", nullptr), 0);
    // Auto exposure starts in aperture priority, so the switch to manual has to come before the
    // exposure time. Two to the power of -2 is 0.25 seconds, and the control counts in units of
    // 100 microseconds: 2500.
    ASSERT_EQ(camera->SetShutter(100, nullptr), 0);
    // ln(100 / 1000) cut to -2: a quarter second.
    EXPECT_EQ(fake.writes, (std::vector<W>{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                           {V4L2_CID_EXPOSURE_ABSOLUTE, 2500}}));

    fake.writes.clear();
    fake.controls[V4L2_CID_EXPOSURE_ABSOLUTE].nFailSet = -EIO;
    fake.Add(V4L2_CID_BRIGHTNESS, 0, 255, 128);
    fake.Add(V4L2_CID_CONTRAST, 0, 95, 32);
    fake.Add(V4L2_CID_HUE, -180, 180, 0);
    fake.Add(V4L2_CID_SATURATION, 0, 200, 64);
    // The switch to manual still succeeds and is recorded, the failing exposure write is not.
    // Brightness is 255 x 250 / 500 = 127.5, cut to 127. Contrast goes to its maximum, hue and
    // saturation to their minimum.
    ASSERT_EQ(camera->SetShutter(250, nullptr), 0);
    EXPECT_EQ(camera->m_nShutter, 250);
    EXPECT_EQ(fake.writes, (std::vector<W>{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                           {V4L2_CID_BRIGHTNESS, 127},
                                           {V4L2_CID_CONTRAST, 95},
                                           {V4L2_CID_HUE, -180},
                                           {V4L2_CID_SATURATION, 0}}));
}

TEST_F(ExposureTest, BrightnessIsLimitedToItsRange)
{
    fake.Add(V4L2_CID_BRIGHTNESS, 10, 200);
    ASSERT_EQ(camera->Open(ModeFull, "plain", nullptr), 0);
    // The brightness is scaled by the control's own maximum, not by 255: 200 x 1000 / 500 = 400,
    // limited to 200. The second call counts as exposure 100 and gives 200 x 100 / 500 = 40.
    ASSERT_EQ(camera->SetShutter(1000, nullptr), 0);
    EXPECT_EQ(fake.controls[V4L2_CID_BRIGHTNESS].nValue, 200);
    ASSERT_EQ(camera->SetShutter(-5, nullptr), 0) << "0 or less means 100";
    EXPECT_EQ(fake.controls[V4L2_CID_BRIGHTNESS].nValue, 40);
    EXPECT_EQ(camera->m_nShutter, 100);
}

TEST_F(ExposureTest, FailuresAddTheirTextAfterFailedToSetExposure)
{
    // The text already in the string must survive, as SetShutter appends to it.
    std::string strError = "x";
    EXPECT_EQ(camera->SetShutter(300, &strError), 1);
    EXPECT_EQ(strError, "xFailed to set Exposure.Camera not initialized.");

    ASSERT_EQ(camera->Open(ModeFull, "plain", nullptr), 0);
    struct Case
    {
        const char* szName;
        std::function<void(FakeVideoControls&)> setup;
    } cases[] = {
        {"no controls at all", [](FakeVideoControls&) {}},
        {"brightness range 0", [](FakeVideoControls& f) { f.Add(V4L2_CID_BRIGHTNESS, 0, 0); }},
        {"brightness range unreadable",
         [](FakeVideoControls& f) { f.Add(V4L2_CID_BRIGHTNESS, 0, 255).nFailQuery = -EIO; }},
        {"brightness write fails", [](FakeVideoControls& f) { f.Add(V4L2_CID_BRIGHTNESS, 0, 255).nFailSet = -EIO; }},
    };
    for (const Case& c : cases)
    {
        // Assigning keeps the object the factory refers to, so the open camera meets the new
        // controls at its next exposure without being opened again.
        fake = FakeVideoControls();
        c.setup(fake);
        // A value no case sets, to show that a failed SetShutter leaves the last good exposure in
        // place.
        camera->m_nShutter = 7;
        strError.clear();
        EXPECT_EQ(camera->SetShutter(300, &strError), 1) << c.szName;
        EXPECT_EQ(strError, "Failed to set Exposure.Failed to set exposure.") << c.szName;
        EXPECT_EQ(camera->m_nShutter, 7) << c.szName;
    }
}

TEST_F(ExposureTest, AutoFocusThroughTheFocusControls)
{
    // Auto focus needs an IPEVO name, which neither of the fixture's devices has.
    ClearSimulatedDevices();
    ASSERT_TRUE(AddSimulatedDevices("IPEVO V4K,GRAY8:32x16"));
    // With only the continuous control present, auto focus switches that on. Once the one-shot
    // control is added below, it is written instead and the continuous one is left alone.
    fake.Add(V4L2_CID_FOCUS_AUTO, 0, 1, 0);
    ASSERT_EQ(camera->Open(ModeFull, "", nullptr), 0);
    EXPECT_EQ(camera->Control(IKVRCamera::AutoFocus, 0, 0), 0);
    EXPECT_EQ(fake.writes, (std::vector<W>{{V4L2_CID_FOCUS_AUTO, 1}}));
    fake.writes.clear();
    fake.Add(V4L2_CID_AUTO_FOCUS_START, 0, 1, 0);
    EXPECT_EQ(camera->Control(IKVRCamera::AutoFocus, 0, 0), 0);
    EXPECT_EQ(fake.writes, (std::vector<W>{{V4L2_CID_AUTO_FOCUS_START, 1}})) << "one shot where the camera has it";
}

TEST_F(ExposureTest, ACameraTheCaptureReopensGetsItsExposureAndScanLinesAgain)
{
    fake.Add(V4L2_CID_EXPOSURE_ABSOLUTE, 1, 100000);
    ASSERT_EQ(camera->Open(ModeFull, "plain", nullptr), 0);
    ASSERT_EQ(camera->SetShutter(100, nullptr), 0);
    ASSERT_EQ(fake.controls[V4L2_CID_EXPOSURE_ABSOLUTE].nValue, 2500);
    // Unplugged and plugged in again: the camera is back at its own exposure.
    ClearSimulatedDevices();
    ASSERT_TRUE(AddSimulatedDevices("Plain Cam,GRAY8:32x16"));
    fake.controls[V4L2_CID_EXPOSURE_ABSOLUTE].nValue = 1;
    // The device has 16 rows, so a height of 8 in the result shows that the reopening didn't reset
    // the scan lines to the camera's own.
    camera->m_nHeight = 8; // the station's scan lines
    std::int32_t w = 0, h = 0;
    std::uint8_t* p = nullptr;
    std::string strError;
    ASSERT_EQ(camera->CaptureFrame(&w, &h, &p, &strError), 0) << strError;
    // The caller owns the buffer that CaptureFrame allocated.
    delete[] p;
    EXPECT_EQ(fake.controls[V4L2_CID_EXPOSURE_ABSOLUTE].nValue, 2500) << "read back from the device";
    EXPECT_EQ(h, 8);
}
