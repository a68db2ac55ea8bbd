/*
 * Checks the control views against the in-memory fake, and the V4L2 class against paths that are
 * no camera. The fake's write log shows which controls were set and in what order, and its failure
 * codes show that errors reach the caller. The last test replaces the process-wide factory, so it
 * has to put the default back.
 */
#include "FakeVideoControls.h"
#include "KVRVideoControls.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>

using namespace kvr_capture;

TEST(CameraControl, ExposureIsTwoToThePowerSecondsIn100usUnits)
{
    struct
    {
        // -4 is 10000 / 16 = 625, -14 rounds 0.61 up to 1, and the exponents of 40 either way
        // reach the fixed results 0 and the largest int.
        std::int32_t e, units;
    } cases[] = {{0, 10000}, {1, 20000}, {-1, 5000}, {-2, 2500}, {-4, 625}, {-14, 1}, {-40, 0}, {40, 0x7FFFFFFF}};
    for (auto c : cases)
        EXPECT_EQ(CCameraControl::ExposureUnits(c.e), c.units) << c.e;
}

TEST(CameraControl, SwitchesToManualThenSetsTheLimitedTime)
{
    FakeVideoControls f;
    // Starts in an automatic mode, so that the switch to manual is a real change.
    f.Add(V4L2_CID_EXPOSURE_AUTO, 0, 3, V4L2_EXPOSURE_APERTURE_PRIORITY);
    f.Add(V4L2_CID_EXPOSURE_ABSOLUTE, 3, 2047, 156);
    auto cc = CCameraControl::Find(f);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->SetExposure(-4), 0);
    EXPECT_EQ(cc->SetExposure(0), 0); // 10000 is above the range
    using W = std::pair<std::uint32_t, std::int32_t>;
    // Comparing the whole log fixes the order, mode before time, and shows that the mode is
    // written again on each call.
    EXPECT_EQ(f.writes, (std::vector<W>{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                        {V4L2_CID_EXPOSURE_ABSOLUTE, 625},
                                        {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                        {V4L2_CID_EXPOSURE_ABSOLUTE, 2047}}));
    // A refused mode switch must surface as the result of SetExposure.
    f.controls[V4L2_CID_EXPOSURE_AUTO].nFailSet = -EBUSY;
    EXPECT_EQ(cc->SetExposure(0), -EBUSY);

    FakeVideoControls none;
    // A camera with other controls but no absolute exposure has no camera control.
    none.Add(V4L2_CID_BRIGHTNESS, 0, 255);
    EXPECT_EQ(CCameraControl::Find(none), nullptr);
}

TEST(ShutterRegisters, FoundOnlyWithAllFiveAndReadAsTheirWidths)
{
    FakeVideoControls f;
    AddShutterRegisters(f, 48000000, 0x12345, 1500);
    auto regs = CShutterRegisters::Find(f);
    ASSERT_NE(regs, nullptr);
    std::uint32_t nFreq = 0;
    std::uint16_t nLines = 0, nClock = 0;
    EXPECT_EQ(regs->GetClockFrequency(nFreq), 0);
    EXPECT_EQ(nFreq, 48000000u);
    EXPECT_EQ(regs->GetLines(nLines), 0);
    EXPECT_EQ(nLines, 0x2345) << "a 16-bit register";
    EXPECT_EQ(regs->GetClocksPerLine(nClock), 0);
    EXPECT_EQ(nClock, 1500);
    EXPECT_EQ(regs->PutShutterLine(42), 0);
    EXPECT_EQ(f.controls[kShutterLineId].nValue, 42);

    FakeVideoControls partial;
    AddShutterRegisters(partial, 1, 1, 1);
    // Removes the name that Find looks up last, so the four successful lookups before it must not
    // be enough.
    partial.names.erase(CShutterRegisters::kShutterClock);
    EXPECT_EQ(CShutterRegisters::Find(partial), nullptr);
}

TEST(VideoProcAmp, PropertiesAreTheV4l2Controls)
{
    EXPECT_EQ(CVideoProcAmp::ControlId(CVideoProcAmp::Brightness), std::uint32_t(V4L2_CID_BRIGHTNESS));
    EXPECT_EQ(CVideoProcAmp::ControlId(CVideoProcAmp::Contrast), std::uint32_t(V4L2_CID_CONTRAST));
    EXPECT_EQ(CVideoProcAmp::ControlId(CVideoProcAmp::Hue), std::uint32_t(V4L2_CID_HUE));
    EXPECT_EQ(CVideoProcAmp::ControlId(CVideoProcAmp::Saturation), std::uint32_t(V4L2_CID_SATURATION));
    EXPECT_EQ(CVideoProcAmp::ControlId(CVideoProcAmp::Sharpness), std::uint32_t(V4L2_CID_SHARPNESS));
    FakeVideoControls f;
    EXPECT_EQ(CVideoProcAmp::Find(f), nullptr);
    // Sharpness is the last property Find tries, so the probe has to go through the whole list.
    f.Add(V4L2_CID_SHARPNESS, 0, 7);
    EXPECT_NE(CVideoProcAmp::Find(f), nullptr);
}

TEST(V4L2Controls, ANodeThatIsNoCameraFailsWithErrno)
{
    EXPECT_FALSE(CV4L2Controls("/nonexistent/video0").Valid());
    // This node opens, so Valid is true: it tells only that there is a descriptor. That the node
    // has no controls shows at the first query.
    CV4L2Controls null("/dev/null");
    ASSERT_TRUE(null.Valid());
    VideoControlRange r;
    EXPECT_EQ(null.QueryRange(V4L2_CID_BRIGHTNESS, r), -ENOTTY);
    std::uint32_t nId = 0;
    // The error is the driver's own -ENOTTY, because FindByName turns only -EINVAL into -ENOENT.
    EXPECT_LT(null.FindByName("Shutter Line", nId), 0);
    EXPECT_EQ(OpenVideoControls("Cam", ""), nullptr) << "a device without a node has no controls";
}

TEST(V4L2Controls, TheFactoryCanBeReplacedAndRestored)
{
    // An installed factory replaces the default completely: its null for another name is final,
    // with no fallback to the device path.
    SetVideoControlsFactory([](const std::string& strName, const std::string&)
                            { return strName == "Fake" ? std::make_unique<FakeVideoControls>() : nullptr; });
    EXPECT_NE(OpenVideoControls("Fake", ""), nullptr);
    EXPECT_EQ(OpenVideoControls("Other", ""), nullptr);
    // The factory outlives the test, so leaving it in place would affect later tests in the same
    // process.
    SetVideoControlsFactory({});
    EXPECT_EQ(OpenVideoControls("Fake", ""), nullptr);
}
