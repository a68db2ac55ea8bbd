/*
 * Checks C1394Camera's mode arithmetic, its capture sequence, its choice of frame and its error
 * handling. Apart from the mode table and the last test, the tests put a FakeDc1394 behind the
 * camera and steer it through a shared FakeIidcCamera, changing its state or planting failures
 * between calls. The last test uses the bus over libdc1394 itself.
 */
#include "C1394Camera.h"
#include "FakeDc1394.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
struct Fixture
{
    // Declared before camera because camera's initializer uses it. The test keeps this pointer
    // while the camera owns the bus that shares it.
    std::shared_ptr<FakeIidcCamera> fake = std::make_shared<FakeIidcCamera>();
    C1394Camera camera{std::make_unique<FakeDc1394>(fake)};
};
} // namespace

TEST(C1394Camera, IidcFormatsAndModesAreLibdc1394Modes)
{
    EXPECT_EQ(C1394Camera::VideoModeOf(0, 5), DC1394_VIDEO_MODE_640x480_MONO8);
    EXPECT_EQ(C1394Camera::VideoModeOf(1, 5), DC1394_VIDEO_MODE_1024x768_MONO8);
    EXPECT_EQ(C1394Camera::VideoModeOf(0, 0), DC1394_VIDEO_MODE_160x120_YUV444);
    EXPECT_EQ(C1394Camera::VideoModeOf(1, 7), DC1394_VIDEO_MODE_1024x768_MONO16);
    EXPECT_EQ(C1394Camera::VideoModeOf(2, 2), DC1394_VIDEO_MODE_1280x960_MONO8);
    // Format 0 has seven modes, 0 to 6, so 7 is the first one refused; format 3 lies past the
    // table.
    EXPECT_EQ(C1394Camera::VideoModeOf(0, 7), 0);
    EXPECT_EQ(C1394Camera::VideoModeOf(3, 0), 0);
}

TEST(C1394Camera, RunsACaptureInTheModeSet)
{
    Fixture f;
    EXPECT_EQ(f.camera.CheckLink(), 0);
    ASSERT_EQ(f.camera.InitCamera(), 0);
    EXPECT_EQ(f.camera.SetVideoFormat(1), 0);
    EXPECT_EQ(f.camera.SetVideoMode(5), 0);
    EXPECT_EQ(f.camera.SetVideoFrameRate(2), 0);
    EXPECT_EQ(f.fake->nMode, DC1394_VIDEO_MODE_1024x768_MONO8);
    EXPECT_EQ(f.fake->nRate, DC1394_FRAMERATE_7_5);
    ASSERT_EQ(f.camera.m_controlShutter.TurnOn(true), 0);
    f.fake->nShutterMin = 5;
    f.fake->nShutterMax = 70000; // 16-bit in the control
    ASSERT_EQ(f.camera.m_controlShutter.Inquire(), 0);
    EXPECT_EQ(f.camera.m_controlShutter.m_min, 5);
    // 70000 - 65536 = 4464 is what remains in 16 bits.
    EXPECT_EQ(f.camera.m_controlShutter.m_max, std::uint16_t(70000));
    f.camera.SetShutter(300);
    EXPECT_EQ(f.fake->nShutter, 300u);
    ASSERT_EQ(f.camera.StartImageCapture(), 0);
    // The fake's first Dequeue delivers frame 1 and the second finds the ring dry, which ends the
    // loop with frame 1 kept.
    ASSERT_EQ(f.camera.CaptureImage(), 0);
    ASSERT_EQ(f.camera.FrameBytes(), 1024u * 768u);
    EXPECT_EQ(f.camera.FrameWidth(), 1024u);
    // Row 3, column 7 of frame 1 is 3 + 14 + 1 = 18. A wrong row stride would give another value.
    EXPECT_EQ(f.camera.FrameBuffer()[3 * 1024 + 7], FakeIidcCamera::Pixel(3, 7, 1));
    EXPECT_EQ(f.camera.StopImageCapture(), 0);
    EXPECT_FALSE(f.fake->bCapturing);
    EXPECT_FALSE(f.fake->bTransmitting);
}

TEST(C1394Camera, TakesTheNewestQueuedFrame)
{
    Fixture f;
    ASSERT_EQ(f.camera.InitCamera(), 0);
    f.camera.SetVideoFormat(0);
    f.camera.SetVideoMode(5);
    ASSERT_EQ(f.camera.StartImageCapture(), 0);
    f.fake->nQueued = 3;
    // Without refilling, the loop takes frames 1, 2 and 3 and then finds the ring empty, so pixel
    // (0, 0) is 3.
    f.fake->bRefill = false;
    ASSERT_EQ(f.camera.CaptureImage(), 0);
    EXPECT_EQ(f.camera.FrameBuffer()[0], FakeIidcCamera::Pixel(0, 0, 3)) << "the third of three";
}

TEST(C1394Camera, NoFrameIsABoundedFailure)
{
    Fixture f;
    ASSERT_EQ(f.camera.InitCamera(), 0);
    f.camera.SetVideoFormat(0);
    f.camera.SetVideoMode(5);
    ASSERT_EQ(f.camera.StartImageCapture(), 0);
    f.fake->bRefill = false;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.camera.CaptureImage(), C1394Camera::kFailed);
    // The extra second allows for a slow machine; the point is that the wait ends.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(C1394Camera::kCaptureTimeoutMs + 1000));
}

TEST(C1394Camera, EveryLibdc1394FailureIsPassedOn)
{
    struct Case
    {
        const char* szCall;
        // Lambdas without captures convert to plain function pointers. In the steps that first
        // start a capture, 99 marks a failed start, so it cannot pass for the expected
        // DC1394_FAILURE.
        int (*step)(C1394Camera&);
    } cases[] = {
        {"Enumerate", [](C1394Camera& c) { return c.CheckLink(); }},
        {"OpenCamera", [](C1394Camera& c) { return c.InitCamera(); }},
        {"SetVideoMode", [](C1394Camera& c) { return c.SetVideoMode(5); }},
        {"SetFramerate", [](C1394Camera& c) { return c.SetVideoFrameRate(3); }},
        {"SetFeaturePower", [](C1394Camera& c) { return c.m_controlShutter.TurnOn(true); }},
        {"GetFeatureBoundaries", [](C1394Camera& c) { return c.m_controlShutter.Inquire(); }},
        {"CaptureSetup", [](C1394Camera& c) { return c.StartImageCapture(); }},
        {"SetTransmission", [](C1394Camera& c) { return c.StartImageCapture(); }},
        {"Dequeue", [](C1394Camera& c) { return c.StartImageCapture() == 0 ? c.CaptureImage() : 99; }},
        {"Enqueue", [](C1394Camera& c) { return c.StartImageCapture() == 0 ? c.CaptureImage() : 99; }},
        {"CaptureStop", [](C1394Camera& c) { return c.StartImageCapture() == 0 ? c.StopImageCapture() : 99; }},
    };
    for (const Case& c : cases)
    {
        // A new fixture for each case keeps a planted failure from reaching the next one.
        Fixture f;
        // These two cases start from a closed camera, since their step is the opening or the bus
        // check itself.
        if (std::string(c.szCall) != "OpenCamera" && std::string(c.szCall) != "Enumerate")
        {
            ASSERT_EQ(f.camera.InitCamera(), 0);
            f.camera.SetVideoFormat(0);
            f.camera.SetVideoMode(5);
        }
        // Planted only after the preparation, which uses some of the same calls and has to
        // succeed.
        f.fake->failures[c.szCall] = DC1394_FAILURE;
        EXPECT_EQ(c.step(f.camera), DC1394_FAILURE) << c.szCall;
    }
    Fixture none;
    none.fake->nCameras = 0;
    EXPECT_NE(none.camera.CheckLink(), 0) << "a bus without a camera";
    Fixture closed;
    EXPECT_EQ(closed.camera.StartImageCapture(), C1394Camera::kFailed);
    EXPECT_EQ(closed.camera.CaptureImage(), C1394Camera::kFailed);
    EXPECT_EQ(closed.camera.m_controlShutter.Inquire(), C1394Camera::kFailed);
    closed.camera.SetShutter(5);
    // The fake logs every call it gets, so an empty log shows that the refusals came before the
    // bus and that construction does not touch it either.
    EXPECT_TRUE(closed.fake->calls.empty()) << "nothing reaches a camera that is not open";
}

TEST(C1394Camera, TheRealBusWithoutFireWireHasNoLink)
{
    // This machine has no 1394 controller; libdc1394 must say so, not hang or crash.
    C1394Camera camera;
    EXPECT_NE(camera.CheckLink(), 0);
    EXPECT_NE(camera.InitCamera(), 0);
    // The failed InitCamera left the camera closed, so this is refused without asking the bus.
    EXPECT_NE(camera.StartImageCapture(), 0);
}
