// KVRCamera_Ethernet.so as the station loads it: by bare name, through its
// exports, and against the smart-camera simulator on 127.0.0.1 (real
// inspection exchange, libmodbus, drawn frames, fault switches).
#include "IKVRCamera.h"
#include "PluginHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace
{
// Loads the plug-in through its exported functions and uses the camera only through IKVRCamera,
// first without any camera to talk to, then against a simulator process. In the simulator tests
// the order is fixed: start the simulator, export its ports to the environment, load the plug-in,
// create the camera, open it, capture. Locals are destroyed in reverse, so the camera object is
// gone before Plugin calls dlclose; the other way round its destructor would run in unloaded code.
TEST(Plugin, Exports)
{
    Plugin plugin;
    ASSERT_NE(plugin.create, nullptr) << ::dlerror();
    ASSERT_NE(plugin.configure, nullptr);
    std::unique_ptr<IKVRCamera> camera(plugin.create());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->m_nCameraType, 2);
    EXPECT_NE(camera->m_pDevice, nullptr);
    EXPECT_EQ(camera->Control(IKVRCamera::Inspect, 0, 0), 0);

    std::string strError;
    EXPECT_EQ(camera->Open(ModeFull, ".-.", &strError), 1);
    // Punctuation is dropped from the name, so ".-." leaves an empty key. The look-up's text
    // brings its own leading space, which makes three spaces here but two before "No cameras
    // found".
    EXPECT_EQ(strError, "Failed to find the camera.   Invalid OEMName.");

    bool bChanged = false;
    std::string strId = "id";
    // A name without usable characters and a null name give the same code, 6, and both must leave
    // bChanged and strId as they were.
    EXPECT_EQ(plugin.configure(&bChanged, &strId, "!!", 0), 6);
    EXPECT_EQ(plugin.configure(&bChanged, &strId, nullptr, 0), 6);
    EXPECT_FALSE(bChanged);
    EXPECT_EQ(strId, "id");
}

// Takes the results of CaptureFrame and owns the pixel buffer, which must be null or come from
// new[] when the Frame goes out of scope. Don't copy a Frame: both copies would delete the same
// buffer.
struct Frame
{
    std::int32_t nWidth = 0, nHeight = 0;
    std::uint8_t* pPixels = nullptr;
    ~Frame() { delete[] pPixels; }
};

TEST(Plugin, AgainstTheSimulator)
{
    if (!std::filesystem::exists(KVR_BIN_DIR "/smartcam-sim"))
        GTEST_SKIP() << "smartcam-sim is not built";
    // Slot 0 runs at first: Open switches the camera to slot 5.
    Simulator sim({"--name", "Line3", "--format", "bmp", "--size", "160x120", "--slot", "0", "--restart-ms",
                   "300", "--mark-at", "60,80", "--mark-size", "40"});
    ASSERT_TRUE(sim.Up());
    sim.Export();
    Plugin plugin;
    ASSERT_NE(plugin.create, nullptr);
    std::unique_ptr<IKVRCamera> camera(plugin.create());

    std::string strError;
    // The whole key must equal the camera's name; ending in Line3 is not enough. "Line-3" below
    // becomes Line3 and matches.
    ASSERT_EQ(camera->Open(ModeFull, "Cutter Line-3", &strError), 1) << "key CutterLine3 names no camera";
    EXPECT_EQ(strError, "Failed to find the camera.  No cameras found on the network.");
    strError.clear();
    ASSERT_EQ(camera->Open(ModeFull, "Line-3", &strError), 0) << strError;
    EXPECT_EQ(camera->m_nWidth, 160);
    EXPECT_EQ(camera->m_nHeight, 120);
    EXPECT_NE(sim.Control("status").find("slot=5"), std::string::npos);

    ASSERT_EQ(camera->SetShutter(-5, nullptr), 0);
    // The simulator reports microseconds: -5 stands for 100 ms, hence 100000.
    EXPECT_NE(sim.Control("status").find("exposure=100000"), std::string::npos);
    EXPECT_EQ(camera->ReadShutter(), 100);

    Frame f;
    ASSERT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 0) << strError;
    EXPECT_EQ(f.nWidth, 160);
    // One byte per pixel, row by row: row 60, column 80 is index 60 * 160 + 80 = 9680.
    EXPECT_LT(f.pPixels[60 * 160 + 80], 100) << "the mark is dark";
    EXPECT_GT(f.pPixels[5 * 160 + 5], 150) << "the background is light";

    // Each fault fails its capture with its text; the next capture works again.
    const std::pair<const char*, const char*> faults[] = {
        {"bad-header", "Failed to capture frame.Bad frame header."},
        {"truncated", "Failed to capture frame.Timeout waiting for frame data."},
        {"drop-frame", "Failed to capture frame.Timeout waiting for frame data."},
    };
    for (const auto& [szFault, szText] : faults)
    {
        SCOPED_TRACE(szFault);
        // "once" limits the fault to one frame, so the second capture below shows that the same
        // camera object recovers without another Open.
        ASSERT_EQ(sim.Control(std::string("fault ") + szFault + " once"), "OK");
        strError.clear();
        EXPECT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 1);
        EXPECT_EQ(strError, szText);
        strError.clear();
        EXPECT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 0) << strError;
    }

    // A restart: the camera comes back at the same address, and the capture
    // after it reconnects by itself.
    ASSERT_EQ(sim.Control("restart 300"), "OK");
    // The restart takes 300 ms; waiting 800 leaves 500 ms for the simulator to listen again before
    // the capture.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    strError.clear();
    EXPECT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 0) << strError;
    EXPECT_EQ(camera->Close(nullptr), 0);
}
} // namespace

namespace
{
// The station's usual case: a 1280 x 1024 JPEG frame.
TEST(Plugin, JpegFramesFromTheSimulator)
{
    if (!std::filesystem::exists(KVR_BIN_DIR "/smartcam-sim"))
        GTEST_SKIP() << "smartcam-sim is not built";
    Simulator sim({"--name", "Line3", "--format", "jpeg", "--mark-at", "500,600", "--mark-size", "80"});
    ASSERT_TRUE(sim.Up());
    sim.Export();
    Plugin plugin;
    ASSERT_NE(plugin.create, nullptr);
    std::unique_ptr<IKVRCamera> camera(plugin.create());
    // Set before Open, because Open already reports the turned size: 1280 x 1024 becomes 1024 x
    // 1280.
    camera->m_nRotation = 90;
    std::string strError;
    ASSERT_EQ(camera->Open(ModeFull, "Line3", &strError), 0) << strError;
    EXPECT_EQ(camera->m_nWidth, 1024) << "turned a quarter";
    EXPECT_EQ(camera->m_nHeight, 1280);
    Frame f;
    // Repeated captures into one Frame, with no Open or Close in between, must each succeed.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 0) << strError;
    EXPECT_EQ(f.nWidth, 1024);
    EXPECT_EQ(f.nHeight, 1280);
}
} // namespace
