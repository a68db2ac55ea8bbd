/*
 * Drives CKVRCamera through its public calls over a fake IIDC camera, and checks result codes,
 * error texts and what reached the device. Each test keeps a shared pointer to the fake: it sets
 * limits, failures or a lost link there before a call and reads modes, shutter and call names from
 * it afterwards. A camera has to be opened before it delivers frames, so most tests begin with
 * Open. One test loads the built plug-in instead and checks its exports where there is no bus.
 */
#include "CKVRCamera.h"
#include "FakeDc1394.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
// Owns the buffer CaptureFrame hands out through p. The buffer is released with delete[], so p
// must be null or come from new[], and a Frame must not be copied, or two would release the same
// buffer.
struct Frame
{
    std::int32_t w = 0, h = 0;
    std::uint8_t* p = nullptr;
    ~Frame() { delete[] p; }
};

// The order of the members matters: fake is built first because the camera's initialiser uses it,
// and it is destroyed last, after the camera's destructor has closed the device.
struct FireWire
{
    std::shared_ptr<FakeIidcCamera> fake = std::make_shared<FakeIidcCamera>();
    // The 0 is the settle time; with the default, each Open that initialises the camera would wait
    // 500 ms.
    CKVRCamera camera{std::make_unique<C1394Camera>(std::make_unique<FakeDc1394>(fake)), 0};
};
} // namespace

TEST(FireWireCamera, TheTwoModesAndTheirSizes)
{
    FireWire f;
    EXPECT_EQ(f.camera.m_nCameraType, 1);
    std::string strError;
    ASSERT_EQ(f.camera.Open(ModePreview, nullptr, &strError), 0) << strError;
    EXPECT_EQ(f.fake->nMode, DC1394_VIDEO_MODE_640x480_MONO8);
    EXPECT_EQ(f.fake->nRate, DC1394_FRAMERATE_15);
    EXPECT_EQ(f.camera.m_nWidth, 640);
    EXPECT_EQ(f.camera.m_nHeight, 480);
    EXPECT_EQ(f.camera.m_nMode, ModePreview);

    // Marks the end of the call list so far, so that the counts below cover later calls only.
    const std::size_t nCalls = f.fake->calls.size();
    ASSERT_EQ(f.camera.Open(ModePreview, "ignored", &strError), 0);
    EXPECT_EQ(std::count(f.fake->calls.begin() + long(nCalls), f.fake->calls.end(), "OpenCamera"), 0)
        << "the mode already open leaves the camera alone";

    ASSERT_EQ(f.camera.Open(ModeFull, nullptr, &strError), 0);
    EXPECT_EQ(std::count(f.fake->calls.begin() + long(nCalls), f.fake->calls.end(), "OpenCamera"), 1)
        << "another mode initialises the camera again";
    EXPECT_EQ(f.fake->nMode, DC1394_VIDEO_MODE_1024x768_MONO8);
    EXPECT_EQ(f.fake->nRate, DC1394_FRAMERATE_7_5);
    EXPECT_EQ(f.camera.m_nWidth, 1024);
    // SettingsOf knows the preview and treats every other number as the full mode, so 7 opens at
    // 1024 x 768 instead of failing.
    ASSERT_EQ(f.camera.Open(7, nullptr, &strError), 0) << "any mode but 1 is the full one";
    EXPECT_EQ(f.camera.m_nWidth, 1024);
}

TEST(FireWireCamera, TheShutterIsLimitedAtOpenOnly)
{
    FireWire f;
    f.fake->nShutterMin = 20;
    f.fake->nShutterMax = 900;
    // Written straight into the member, as an exposure set before the camera is open. Open limits
    // 5000 to the camera's 20 to 900 and stores the result back, so both the member and the device
    // end at 900.
    f.camera.m_nShutter = 5000;
    ASSERT_EQ(f.camera.Open(ModeFull, nullptr, nullptr), 0);
    EXPECT_TRUE(f.fake->bShutterOn);
    EXPECT_EQ(f.camera.m_nShutter, 900);
    EXPECT_EQ(f.fake->nShutter, 900u);
    ASSERT_EQ(f.camera.SetShutter(5000, nullptr), 0);
    EXPECT_EQ(f.fake->nShutter, 5000u) << "not limited later";
    // A shutter of 0 is replaced by 100. DoSetShutter stores whatever it is given, so the
    // replacement is not made there.
    ASSERT_EQ(f.camera.SetShutter(0, nullptr), 0);
    EXPECT_EQ(f.camera.m_nShutter, 100);
    EXPECT_EQ(f.camera.ReadShutter(), 100);
    f.camera.Close(nullptr);
    // The lower limit works the same way: 3 becomes 20 at the next Open.
    f.camera.m_nShutter = 3;
    ASSERT_EQ(f.camera.Open(ModePreview, nullptr, nullptr), 0);
    EXPECT_EQ(f.camera.m_nShutter, 20);
}

// The camera is opened first and then taken off the bus, so that there is a mode and a shutter
// which the failing calls could wrongly change.
TEST(FireWireCamera, ABadLinkFailsEveryOperation)
{
    FireWire f;
    ASSERT_EQ(f.camera.Open(ModeFull, nullptr, nullptr), 0);
    f.camera.m_nShutter = 77;
    f.fake->nCameras = 0;
    struct Case
    {
        const char* szName;
        std::function<std::int32_t(CKVRCamera&, std::string*)> call;
    } cases[] = {
        {"Open", [](CKVRCamera& c, std::string* e) { return c.Open(ModePreview, nullptr, e); }},
        {"Close", [](CKVRCamera& c, std::string* e) { return c.Close(e); }},
        {"SetShutter", [](CKVRCamera& c, std::string* e) { return c.SetShutter(10, e); }},
        {"CaptureFrame",
         [](CKVRCamera& c, std::string* e)
         {
             Frame fr;
             return c.CaptureFrame(&fr.w, &fr.h, &fr.p, e);
         }},
    };
    for (const Case& c : cases)
    {
        // The old text must be gone afterwards: messages of this plug-in replace the caller's text
        // and are not added to it.
        std::string strError = "old";
        EXPECT_EQ(c.call(f.camera, &strError), 1) << c.szName;
        EXPECT_EQ(strError, "Bad Link") << c.szName;
    }
    std::string strError;
    EXPECT_EQ(f.camera.IsConnected(&strError), 0);
    EXPECT_EQ(strError, "Bad Link");
    // SetShutter(10) failed at the link check, before the value is stored, so 77 is still there.
    // Close stopped at the same check and so left the mode as it was.
    EXPECT_EQ(f.camera.ReadShutter(), 77);
    EXPECT_EQ(f.camera.m_nMode, ModeFull) << "nothing could be stopped";
}

// The failure table itself runs in the contract suite (ContractTests.cpp).
TEST(FireWireCamera, ResultsThatAreNotLookedAtAndAfterClose)
{
    {
        // Mode and rate results are not looked at.
        FireWire f;
        f.fake->failures["SetFramerate"] = DC1394_FAILURE;
        // Without readable limits DoOpen skips the limiting and sends the exposure unchanged.
        f.fake->failures["GetFeatureBoundaries"] = DC1394_FAILURE;
        f.camera.m_nShutter = 123;
        EXPECT_EQ(f.camera.Open(ModePreview, nullptr, nullptr), 0);
        EXPECT_EQ(f.fake->nShutter, 123u) << "unknown limits leave the exposure as it is";
    }
    FireWire f;
    ASSERT_EQ(f.camera.Open(ModeFull, nullptr, nullptr), 0);
    Frame fr;
    std::string strError;
    // DoClose returns 2 before it clears the mode, so the camera still counts as open and Close
    // can be tried again once the stop works.
    f.fake->failures["CaptureStop"] = DC1394_FAILURE;
    EXPECT_EQ(f.camera.Close(&strError), 2);
    EXPECT_EQ(f.camera.m_nMode, ModeFull) << "the mode stays";
    f.fake->failures.clear();
    EXPECT_EQ(f.camera.Close(nullptr), 0);
    EXPECT_EQ(f.camera.Close(nullptr), 0) << "twice is harmless";
    // The result is 1 for a bad link too; only the text tells the two apart. The mode is checked
    // before the link here.
    EXPECT_EQ(f.camera.CaptureFrame(&fr.w, &fr.h, &fr.p, &strError), 1);
    EXPECT_EQ(strError, "Camera not initialized");
}

// Works backwards from a delivered pixel to the place in the camera's frame it must have come
// from, and compares it with the value the fake generates for that place.
TEST(FireWireCamera, FramesAreCopiedThenRotatedMirroredAndInverted)
{
    struct Case
    {
        int nRotation, nFlip;
        bool bInvert;
        std::int32_t w, h;
    } cases[] = {{0, 0, false, 640, 480}, {90, 0, false, 480, 640}, {180, 1, false, 640, 480},
                 {270, 2, true, 480, 640}, {0, 1, false, 640, 480}, {0, 2, true, 640, 480},
                 {90, 1, true, 480, 640}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.nRotation) + " " + std::to_string(c.nFlip) + " " + std::to_string(c.bInvert));
        FireWire f;
        ASSERT_EQ(f.camera.Open(ModePreview, nullptr, nullptr), 0);
        f.camera.m_nRotation = c.nRotation;
        f.camera.m_nFlip = c.nFlip;
        f.camera.m_bInvert = c.bInvert;
        Frame fr;
        ASSERT_EQ(f.camera.CaptureFrame(&fr.w, &fr.h, &fr.p, nullptr), 0);
        ASSERT_EQ(fr.w, c.w);
        ASSERT_EQ(fr.h, c.h);
        // The fake's picture depends on the frame number, so the number is read right after the
        // capture it belongs to.
        const std::uint32_t n = f.fake->nFrameNumber;
        // Where each delivered pixel came from: rotation counter-clockwise in
        // the column/row plane (new (i, j) = old (H - 1 - j, i)), then the
        // mirror (1 columns, 2 rows), then the inversion.
        for (int i = 0; i < fr.h; i += 37)
            for (int j = 0; j < fr.w; j += 41)
            {
                // The plug-in rotates first and mirrors second, so the way back undoes the mirror
                // first. Its width and height are those of the delivered frame, already exchanged
                // for 90 and 270 degrees.
                int r = i, col = j;
                if (c.nFlip == 1)
                    col = fr.w - 1 - col;
                else if (c.nFlip == 2)
                    r = fr.h - 1 - r;
                // For 90 degrees without a mirror, delivered row 37, column 41 comes from source
                // row 480 - 1 - 41 = 438, source column 37. With mirror 1, column 41 first becomes
                // 480 - 1 - 41 = 438, which leads to source row 41.
                int sr = r, sc = col, H = 480, W = 640;
                if (c.nRotation == 90)
                    sr = H - 1 - col, sc = r;
                else if (c.nRotation == 180)
                    sr = H - 1 - r, sc = W - 1 - col;
                else if (c.nRotation == 270)
                    sr = col, sc = W - 1 - r;
                std::uint8_t want = FakeIidcCamera::Pixel(std::uint32_t(sr), std::uint32_t(sc), n);
                if (c.bInvert)
                    want = std::uint8_t(255 - want);
                ASSERT_EQ(fr.p[std::size_t(i) * fr.w + j], want) << "at " << i << "," << j;
            }
    }
}

// Begins with a buffer for 1024 x 768 while the preview needs 640 x 480. The first capture has to
// leave a buffer of the exact size, and the second, finding it fits, must keep the same pointer.
TEST(FireWireCamera, AnExactBufferIsKept)
{
    FireWire f;
    ASSERT_EQ(f.camera.Open(ModePreview, nullptr, nullptr), 0);
    Frame fr;
    fr.w = 1024;
    fr.h = 768;
    fr.p = new std::uint8_t[1024 * 768];
    ASSERT_EQ(f.camera.CaptureFrame(&fr.w, &fr.h, &fr.p, nullptr), 0);
    EXPECT_EQ(fr.w * fr.h, 640 * 480);
    std::uint8_t* pExact = fr.p;
    ASSERT_EQ(f.camera.CaptureFrame(&fr.w, &fr.h, &fr.p, nullptr), 0);
    EXPECT_EQ(fr.p, pExact);
}

TEST(FireWirePlugin, ExportsAndConfigureReturnsFive)
{
    void* pModule = dlopen(KVR_BIN_DIR "/KVRCamera_FireWire.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pModule, nullptr) << dlerror();
    auto create = reinterpret_cast<CreateCameraFunc>(dlsym(pModule, kCreateCameraExport));
    auto configure = reinterpret_cast<ConfigureCameraFunc>(dlsym(pModule, kConfigureCameraExport));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(configure, nullptr);
    // ConfigureCamera only returns 5, so the flag must come back as it was.
    bool bChanged = false;
    std::string strId = "keep";
    EXPECT_EQ(configure(&bChanged, &strId, "Cutter1", 0), 5);
    EXPECT_FALSE(bChanged);
    IKVRCamera* pCamera = create();
    ASSERT_NE(pCamera, nullptr);
    EXPECT_EQ(pCamera->m_nCameraType, 1);
    // No 1394 bus here: the link is down.
    std::string strError;
    EXPECT_EQ(pCamera->Open(ModeFull, nullptr, &strError), 1);
    EXPECT_EQ(strError, "Bad Link");
    EXPECT_EQ(pCamera->Control(IKVRCamera::AutoFocus, 0, 0), 0);
    // The camera's destructor is code inside the module, so the camera has to be deleted before
    // dlclose unloads it.
    delete pCamera;
    dlclose(pModule);
}

// Were the modes compared first, opening the same mode again would return 0 although the camera is
// gone.
TEST(FireWireCamera, OpenChecksTheLinkBeforeTheModeAlreadyOpen)
{
    FireWire f;
    ASSERT_EQ(f.camera.Open(ModeFull, nullptr, nullptr), 0);
    f.fake->nCameras = 0;
    std::string strError;
    EXPECT_EQ(f.camera.Open(ModeFull, nullptr, &strError), 1);
    EXPECT_EQ(strError, "Bad Link");
}

// On a mode change DoOpen gives DoClose a text of its own and ignores its result. The failed stop
// leaves the old mode standing only until the new one has opened.
TEST(FireWireCamera, AModeChangeWhoseStopFailsStillOpensAndSaysNothingOfTheStop)
{
    FireWire f;
    ASSERT_EQ(f.camera.Open(ModePreview, nullptr, nullptr), 0);
    f.fake->failures["CaptureStop"] = DC1394_FAILURE;
    std::string strError;
    const std::int32_t result = f.camera.Open(ModeFull, nullptr, &strError);
    // The text must be empty exactly when the result is 0, whichever way Open ends.
    EXPECT_EQ(strError.empty(), result == 0) << "result " << result << ", text \"" << strError << "\"";
    EXPECT_EQ(result, 0) << strError;
    EXPECT_EQ(f.camera.m_nMode, ModeFull);
    EXPECT_EQ(f.camera.m_nWidth, 1024);
}
