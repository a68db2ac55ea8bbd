/*
 * Loads the test camera plug-in with dlopen and checks its results, its pixels and its own call
 * log through the exported functions. The fixture resolves the exports and resets the plug-in
 * before each test body. The usual path is then Configure with a settings string, Create, Open,
 * and CaptureFrame into a Frame, whose buffer a later capture may reuse or replace. The last test
 * leaves the plug-in aside and renders TestScene objects directly. DarkCentre serves both ways,
 * finding a mark to a fraction of a pixel.
 */
#include "CCameraFrame.h"
#include "CKVRPoint.h"
#include "IKVRCamera.h"
#include "TestCamera.h"
#include "TestScene.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Grey-weighted centre of the darkness (background - value) of a frame.
void DarkCentre(const std::uint8_t* p, std::int32_t w, std::int32_t h, int background, double& x, double& y)
{
    // Every pixel weighs in by its darkness, so a partly covered edge pixel pulls the centre by
    // its share: darkness 30 in column 4 and 10 in column 5 give (120 + 50) / 40 = 4.25. Whole
    // numbers are pixel centres. The frame must hold some darkness, as sum is the divisor.
    double sum = 0, sx = 0, sy = 0;
    for (std::int32_t i = 0; i < h; ++i)
        for (std::int32_t j = 0; j < w; ++j)
        {
            // The subtraction is done in int, so a pixel brighter than the background counts with
            // negative weight instead of wrapping round.
            const double d = background - p[std::size_t(i) * w + j];
            sum += d;
            sx += d * j;
            sy += d * i;
        }
    x = sx / sum;
    y = sy / sum;
}

// The caller's side of CaptureFrame: size and buffer go in and come back changed. The buffer is
// released with delete[], so whatever is put in p must come from new[].
struct Frame
{
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::uint8_t* p = nullptr;
    ~Frame() { delete[] p; }
    // A copy, which stays as it is when the next capture writes into the same buffer.
    std::vector<std::uint8_t> Pixels() const { return std::vector<std::uint8_t>(p, p + std::size_t(w) * h); }
};

// By bare name, as the station finds its plug-ins: this test's run path is
// the folder the deliverables land in.
void* OpenPlugin(const char* szName)
{
    // RTLD_NOW binds all symbols at load, so an unresolved one fails here and not in the middle of
    // a test.
    void* h = dlopen(szName, RTLD_NOW);
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's dlopen searches with its own run path, not the caller's.
    if (h == nullptr)
        h = dlopen((std::string(KVR_BIN_DIR) + "/" + szName).c_str(), RTLD_NOW);
#endif
    return h;
}

// Holds the library handle and the functions looked up in it. The pointers are good only between
// SetUp and TearDown.
class TestCameraPlugin : public testing::Test
{
protected:
    void SetUp() override
    {
        // The plug-in logs the exceptions it catches; keep its logs out of the
        // user's folders. Set before loading, so its reporter sees it.
        setenv("KVR_DATA_ROOT", KVR_BIN_DIR "/../test-roots/testcam/data", 1);
        setenv("KVR_CONFIG_ROOT", KVR_BIN_DIR "/../test-roots/testcam/config", 1);
        m_hModule = OpenPlugin("KVRCamera_Test.so");
        ASSERT_NE(m_hModule, nullptr) << dlerror();
        create = reinterpret_cast<CreateCameraFunc>(dlsym(m_hModule, kCreateCameraExport));
        configureCamera = reinterpret_cast<ConfigureCameraFunc>(dlsym(m_hModule, kConfigureCameraExport));
        configure = reinterpret_cast<TestCameraConfigureFunc>(dlsym(m_hModule, "TestCamera_Configure"));
        getLog = reinterpret_cast<TestCameraGetCallLogFunc>(dlsym(m_hModule, "TestCamera_GetCallLog"));
        reset = reinterpret_cast<TestCameraResetFunc>(dlsym(m_hModule, "TestCamera_Reset"));
        // dlsym gives null for a missing export. All five are checked together before the first
        // call goes through one of them.
        ASSERT_TRUE(create && configureCamera && configure && getLog && reset);
        // dlclose need not unload a library, so settings and log lines of an earlier test could
        // otherwise still be there.
        reset();
    }

    // googletest calls this even when an assertion in SetUp failed, so the handle may be null.
    // Cameras must be gone by now, as their code is in the library; the tests hold them in local
    // unique_ptrs, which end with the test body.
    void TearDown() override
    {
        if (m_hModule != nullptr)
            dlclose(m_hModule);
    }

    // A failed ASSERT returns from this helper, not from the test that called it; the test is
    // marked as failed but runs on.
    void Configure(const std::string& settings)
    {
        char error[256] = "";
        ASSERT_EQ(configure(settings.c_str(), error, sizeof error), 0) << error;
    }

    // Takes ownership of the raw pointer the export returns. It is null when creation throws
    // inside the plug-in, hence the check in the first test.
    std::unique_ptr<IKVRCamera> Create()
    {
        return std::unique_ptr<IKVRCamera>(create());
    }

    // Copies the text, so a log kept in a local does not change with later calls.
    std::string Log() const { return getLog(); }

    void* m_hModule = nullptr;
    CreateCameraFunc create = nullptr;
    ConfigureCameraFunc configureCamera = nullptr;
    TestCameraConfigureFunc configure = nullptr;
    TestCameraGetCallLogFunc getLog = nullptr;
    TestCameraResetFunc reset = nullptr;
};

TEST_F(TestCameraPlugin, SceneThroughTheSlotsWithBufferReuseAndRotation)
{
    Configure("kind=8; width=64; height=48; background=200; circle=20.25,30.5,10,40");
    std::unique_ptr<IKVRCamera> cam = Create();
    ASSERT_TRUE(cam);
    // The kind is already known before Open, while the mode stays 0 until an open succeeds.
    EXPECT_EQ(cam->m_nCameraType, 8);
    EXPECT_EQ(cam->m_nMode, 0);
    EXPECT_EQ(cam->m_pDevice, nullptr);

    std::string error;
    ASSERT_EQ(cam->Open(ModeFull, "Cutter", &error), 0) << error;
    EXPECT_EQ(cam->m_nMode, ModeFull);
    EXPECT_EQ(cam->m_nWidth, 64);
    EXPECT_EQ(cam->m_nHeight, 48);
    EXPECT_EQ(cam->m_strName, "Test Camera");
    EXPECT_NE(cam->IsConnected(nullptr), 0);

    Frame f;
    ASSERT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 0) << error;
    ASSERT_EQ(f.w, 64);
    ASSERT_EQ(f.h, 48);
    double x = 0, y = 0;
    DarkCentre(f.p, f.w, f.h, 200, x, y);
    EXPECT_NEAR(x, 20.25, 0.02);
    EXPECT_NEAR(y, 30.5, 0.02);
    // Kept as a copy because the captures below write into the same buffer, and both are compared
    // with this first frame.
    const std::vector<std::uint8_t> upright = f.Pixels();

    // Hands back the size and buffer of the first capture, which the log must show as reused.
    ASSERT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 0);
    EXPECT_EQ(f.Pixels(), upright);

    // A quarter turn swaps the sides but needs the same 3072 bytes, so the buffer is reused again.
    // The sensor's bottom left pixel becomes the top left one: new row 7, column 5 is the sensor's
    // row 42, column 7.
    cam->m_nRotation = 90;
    ASSERT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 0);
    ASSERT_EQ(f.w, 48);
    ASSERT_EQ(f.h, 64);
    // New (i, j) is the sensor's (H - 1 - j, i).
    for (std::int32_t i = 0; i < f.h; i += 7)
        for (std::int32_t j = 0; j < f.w; j += 5)
            ASSERT_EQ(f.p[std::size_t(i) * 48 + j], upright[std::size_t(47 - j) * 64 + i]) << i << "," << j;

    EXPECT_EQ(cam->Close(nullptr), 0);
    EXPECT_EQ(cam->m_nMode, 0);
    EXPECT_EQ(cam->Close(nullptr), 0); // twice is harmless
    // Destroyed here and not at the end of the scope, so that the Destroy line is in the log
    // before it is compared.
    cam.reset();

    // The whole log is compared, so an extra, missing or reordered call fails the test too.
    EXPECT_EQ(Log(), "CreateCamera kind=8\n"
                     "Open mode=2 id=\"Cutter\" -> 0 size=64x48 shutter=0\n"
                     "IsConnected -> 1\n"
                     "CaptureFrame in=0x0 buffer=null -> 0 out=64x48 buffer=new\n"
                     "CaptureFrame in=64x48 buffer=set -> 0 out=64x48 buffer=reused\n"
                     "CaptureFrame in=64x48 buffer=set -> 0 out=48x64 buffer=reused\n"
                     "Close -> 0\n"
                     "Close -> 0\n"
                     "Destroy\n");
}

TEST_F(TestCameraPlugin, ImageFilesAsFrames)
{
    const std::string data = KVR_TEST_DATA_DIR;
    const std::vector<std::uint8_t> want = {10, 20, 30, 40, 50, 60};
    // The same six grey values come from four kinds of file. The raw entry carries its width and
    // height after the name.
    for (const char* settings : {"file=grey3x2.pgm", "file=grey3x2_text.pgm", "file=grey3x2.png", "raw=grey3x2.raw,3,2"})
    {
        SCOPED_TRACE(settings);
        std::string s = settings;
        // The folder goes in right after the equals sign, so the sizes at the end of a raw entry
        // stay in place.
        s.insert(s.find('=') + 1, data + "/");
        reset();
        Configure(s);
        std::unique_ptr<IKVRCamera> cam = Create();
        std::string error;
        ASSERT_EQ(cam->Open(ModePreview, nullptr, &error), 0) << error;
        EXPECT_EQ(cam->m_nWidth, 3);
        EXPECT_EQ(cam->m_nHeight, 2);
        Frame f;
        cam->m_bInvert = true;
        cam->m_nFlip = 2;
        ASSERT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 0) << error;
        // Inverting 10 to 60 gives the rows 245, 235, 225 and 215, 205, 195; flip 2 then mirrors
        // each row left to right.
        EXPECT_EQ(f.Pixels(), (std::vector<std::uint8_t>{225, 235, 245, 195, 205, 215}));
    }

    // A file that does not decode fails the open with a message naming it.
    for (const char* bad : {"file=truncated_pixels.pgm", "file=missing.png", "raw=grey3x2.raw,4,2"})
    {
        // The raw entry asks for 4 x 2 = 8 pixels of the file that was read above as 3 x 2 = 6.
        SCOPED_TRACE(bad);
        std::string s = bad;
        s.insert(s.find('=') + 1, data + "/");
        reset();
        // Configure accepts all three settings; the bad file shows at Open, which must leave the
        // mode at 0.
        Configure(s);
        std::unique_ptr<IKVRCamera> cam = Create();
        std::string error;
        EXPECT_EQ(cam->Open(ModeFull, "x", &error), 1);
        EXPECT_NE(error.find("Test camera: " + data + "/"), std::string::npos) << error;
        EXPECT_EQ(cam->m_nMode, 0);
    }
}

TEST_F(TestCameraPlugin, KindSpecificControls)
{
    struct Case
    {
        int kind;
        int inspect;    // Control 2
        int find;       // Control 5
        bool light;     // Control 8 and 9 answer
    };
    // Expected answers by kind: of these four, kind 8 alone finds marks and has a light, and kind
    // 6 can inspect but not find.
    const Case cases[] = {{2, 0, 0, false}, {5, 0, 0, false}, {6, 1, 0, false}, {8, 1, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        reset();
        Configure("kind=" + std::to_string(c.kind) + "; circle=30.5,20,12");
        std::unique_ptr<IKVRCamera> cam = Create();
        std::string text;
        // ControlParam passes the address of a local through the integer parameter. The object
        // must fit the code: a string for Inspect, a CKVRPoint for the two find codes.
        EXPECT_EQ(cam->Control(IKVRCamera::Inspect, ControlParam(&text), 0), c.inspect);
        CKVRPoint pt;
        EXPECT_EQ(cam->Control(IKVRCamera::FindFiducial, ControlParam(&pt), 0), c.find);
        if (c.find)
        {
            EXPECT_EQ(pt, CKVRPoint(30.5, 20, 6)); // centre x (column), y (row), radius
            ASSERT_EQ(cam->Control(IKVRCamera::FindPartialFiducial, ControlParam(&pt), 0), 1);
            // The partial find puts the area where the full find puts the radius: diameter 12
            // gives radius 6 and an area of 36 pi, about 113.1.
            EXPECT_NEAR(pt[2], std::numbers::pi * 36, 1e-9); // area
        }
        for (int code : {IKVRCamera::SetGain, IKVRCamera::SetStrobe, IKVRCamera::SetThreshold, IKVRCamera::AutoFocus})
            EXPECT_EQ(cam->Control(code, 7, 0), 0);
        // The results of the two light calls are not compared; the light=on and light=off endings
        // in the log tell whether the light answered.
        cam->Control(IKVRCamera::SetLight, 1, 0);
        cam->Control(IKVRCamera::ToggleLight, 0, 0);
        const std::string log = Log();
        // Comparing with c.light checks both directions: the line must be there for a kind with a
        // light and absent for the others.
        EXPECT_EQ(log.find("Control code=8 param=1 param2=0 -> 0 light=on\n") != std::string::npos, c.light) << log;
        EXPECT_EQ(log.find("Control code=9 param=0 param2=0 -> 0 light=off\n") != std::string::npos, c.light) << log;
        EXPECT_NE(log.find("Control code=3 param=7 param2=0 -> 0\n"), std::string::npos) << log;
    }

    reset();
    // Settings override what the kind does by itself: kind 8 answered 1, 1 and 0 to these three
    // codes above and must now answer 0, 0 and 1.
    Configure("kind=8; inspect=0,Blob not found.; find=none; autofocus=1");
    std::unique_ptr<IKVRCamera> cam = Create();
    std::string text;
    EXPECT_EQ(cam->Control(IKVRCamera::Inspect, ControlParam(&text), 0), 0);
    EXPECT_EQ(text, "Blob not found.");
    CKVRPoint pt;
    EXPECT_EQ(cam->Control(IKVRCamera::FindFiducial, ControlParam(&pt), 0), 0);
    EXPECT_EQ(cam->Control(IKVRCamera::AutoFocus, 0, 0), 1);
}

TEST_F(TestCameraPlugin, InjectedFailuresAndExceptions)
{
    // The count 2 makes two captures fail and lets the third through. The throw has no count and
    // strikes once, so the second SetShutter below succeeds.
    Configure("width=8; height=4; fail=CaptureFrame,2; error_text=Failed to capture frame; throw=SetShutter");
    std::unique_ptr<IKVRCamera> cam = Create();
    std::string error;
    ASSERT_EQ(cam->Open(ModeFull, "", &error), 0);
    Frame f;
    for (int k = 0; k < 2; ++k)
    {
        error.clear();
        EXPECT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 1);
        EXPECT_EQ(error, "Failed to capture frame");
        // A failed capture must not leave a buffer behind in a frame that came in empty.
        EXPECT_EQ(f.p, nullptr);
    }
    EXPECT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 0);

    // An exception inside is caught at the plug-in's boundary.
    error.clear();
    EXPECT_EQ(cam->SetShutter(50, &error), 1);
    EXPECT_EQ(error, "Unknown exception");
    // A shutter of 0 is not stored as 0: the camera settles on 100, and both the member and
    // ReadShutter show it.
    EXPECT_EQ(cam->SetShutter(0, nullptr), 0);
    EXPECT_EQ(cam->m_nShutter, 100);
    EXPECT_EQ(cam->ReadShutter(), 100);
    EXPECT_NE(Log().find("SetShutter value=50 -> exception\nSetShutter value=0 -> 0 shutter=100\n"),
              std::string::npos);

    // A broken plug-in that lets one escape, for the station's own defence.
    Configure("escape=1; throw=CaptureFrame");
    // With escape=1 the exception is not turned into result 1 but reaches the caller, here from a
    // camera that is still open.
    EXPECT_THROW(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), std::runtime_error);

    // escape is switched off again by name, so the throw is caught inside and creation gives null.
    // The test sets no kind, so the log shows the default, 5.
    Configure("escape=0; throw=CreateCamera");
    EXPECT_EQ(create(), nullptr);
    EXPECT_NE(Log().find("CreateCamera kind=5 -> exception\n"), std::string::npos);
}

TEST_F(TestCameraPlugin, MisreportingCameras)
{
    // Claims 4 x 4 at Open but delivers 16 x 8: the buffer rules still give room.
    Configure("width=16; height=8; claim=4,4; require_id=1");
    std::unique_ptr<IKVRCamera> cam = Create();
    std::string error;
    // With require_id a null identifier and an empty one are refused alike.
    EXPECT_EQ(cam->Open(ModeFull, nullptr, &error), CameraNoIdentifier);
    EXPECT_EQ(cam->Open(ModeFull, "", &error), CameraNoIdentifier);
    ASSERT_EQ(cam->Open(ModeFull, "id", &error), 0);
    EXPECT_EQ(cam->m_nWidth, 4);
    Frame f;
    f.w = 4;
    f.h = 4;
    // These 16 bytes suit the claimed 4 x 4. The delivered 16 x 8 needs 128, so the plug-in has to
    // exchange the array, which the log shows as buffer=new.
    f.p = new std::uint8_t[16];
    ASSERT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 0);
    EXPECT_EQ(f.w * f.h, 128);
    EXPECT_NE(Log().find("out=16x8 buffer=new"), std::string::npos);

    // Takes effect on the open camera: the capture still returns 0, so a caller cannot take
    // success as proof of a picture.
    Configure("zero_size=1");
    ASSERT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 0);
    EXPECT_EQ(f.w, 0);
    EXPECT_EQ(f.h, 0);

    // Posing as a USB camera: the station's scan-line limit is honoured.
    reset();
    Configure("kind=3; width=16; height=8");
    // The new camera is made before the assignment destroys the old one, so both exist for a
    // moment.
    cam = Create();
    ASSERT_EQ(cam->Open(ModeFull, "", &error), 0);
    // Lowered after Open, this caps the 8 lines at 5 and leaves the width alone.
    cam->m_nHeight = 5;
    ASSERT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 0);
    EXPECT_EQ(f.h, 5);
    EXPECT_EQ(f.w, 16);

    // A preview format of its own, as the FireWire camera has.
    reset();
    // Centre 3.5, 1.5 with size 8 x 4 spans columns 0 to 7 and rows 0 to 3 exactly. No edge pixel
    // is blended, so the halved preview holds pure 0 and 200.
    Configure("width=16; height=8; preview=8,4; rect=3.5,1.5,8,4,0");
    cam = Create();
    ASSERT_EQ(cam->Open(ModePreview, "", &error), 0);
    EXPECT_EQ(cam->m_nWidth, 8);
    ASSERT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 0);
    // Checks both sides in one number: 8 * 100 + 4.
    EXPECT_EQ(f.w * 100 + f.h, 804);
    // The dark 8 x 4 block of the full frame's corner becomes 4 x 2.
    EXPECT_EQ(f.Pixels(), (std::vector<std::uint8_t>{0, 0, 0, 0, 200, 200, 200, 200, //
                                                     0, 0, 0, 0, 200, 200, 200, 200, //
                                                     200, 200, 200, 200, 200, 200, 200, 200, //
                                                     200, 200, 200, 200, 200, 200, 200, 200}));
    // Opened again without a Close, the camera must change from the preview size to the full one.
    ASSERT_EQ(cam->Open(ModeFull, "", &error), 0);
    EXPECT_EQ(cam->m_nWidth, 16);

    // Capturing while closed fails with a text.
    cam->Close(nullptr);
    error.clear();
    EXPECT_EQ(cam->CaptureFrame(&f.w, &f.h, &f.p, &error), 1);
    EXPECT_EQ(error, "Test camera is not open.");
}

TEST_F(TestCameraPlugin, ConfigureCameraExport)
{
    bool changed = false;
    std::string id = "CAM1";
    EXPECT_EQ(configureCamera(&changed, &id, nullptr, 0), CameraNoIdentifier);
    EXPECT_EQ(configureCamera(&changed, &id, "", 0), CameraNoIdentifier);
    EXPECT_EQ(configureCamera(&changed, &id, "Cutter", 0), 0);
    EXPECT_FALSE(changed);
    Configure("configure=0,1");
    // configure=0,1 stands for result 0 and a changed flag of 1. The last argument, 3, marks this
    // call in the log, where it appears as reserved=3.
    EXPECT_EQ(configureCamera(&changed, &id, "Cutter", 3), 0);
    EXPECT_TRUE(changed);
    Configure("throw=ConfigureCamera");
    // An exception in this export ends as CameraConfigFailed, not as the 1 that camera operations
    // return.
    EXPECT_EQ(configureCamera(&changed, &id, "Cutter", 0), CameraConfigFailed);
    EXPECT_NE(Log().find("ConfigureCamera profile=\"Cutter\" id=\"CAM1\" reserved=3 -> 0 changed=1\n"),
              std::string::npos)
        << Log();
}

TEST_F(TestCameraPlugin, SettingsErrorsNameTheItem)
{
    struct Case
    {
        const char* settings;
        const char* error;
    };
    // Each message repeats the offending item as written, except for an unknown setting, where the
    // name alone is quoted.
    const Case cases[] = {
        {"colour=red", "unknown test camera setting \"colour\""},
        {"kind=9", "kind=9: not a camera kind 1 to 8"},
        {"circle=1,2", "circle=1,2: wrong shape values"},
        {"fail=Snap", "fail=Snap: not an operation name"},
        {"width=0", "width=0: not a frame size 1 to 16384"},
    };
    for (const Case& c : cases)
    {
        char error[128] = "";
        // EXPECT instead of ASSERT lets the remaining cases run after a mismatch.
        EXPECT_EQ(configure(c.settings, error, sizeof error), 1) << c.settings;
        EXPECT_STREQ(error, c.error);
    }
}

TEST_F(TestCameraPlugin, LibraryWithoutCreateCamera)
{
    // Loading has to succeed here; the lack of the export shows only when dlsym looks for it. The
    // fixture does not know this second handle, so the test closes it.
    void* h = OpenPlugin("KVRCamera_TestNoCreate.so");
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_EQ(dlsym(h, kCreateCameraExport), nullptr);
    dlclose(h);
}

TEST(TestScene, MarksLandOnTheirSubPixelPositions)
{
    struct Case
    {
        const char* name;
        TestShape shape;
        double dx = 0, dy = 0; // the dark centre's offset from the position
    };
    // The L's mass: a 4 x 20 bar at x - 8 and a 16 x 4 bar at (x + 2, y + 8).
    constexpr double kEll = (80.0 * -8 + 64.0 * 2) / 144.0;
    // Only the L is lopsided. Its offsets are (-640 + 128) / 144, about -3.56, across and 512 /
    // 144, about 3.56, down; for the others the dark centre is the position itself.
    const Case cases[] = {
        {"circle", {TestShape::Circle, 31.3, 22.7, 25, 0, 40}},
        {"ring", {TestShape::Ring, 30.6, 25.2, 30, 18, 40}},
        {"cross", {TestShape::Cross, 32.25, 24.75, 30, 4, 40}},
        {"rect", {TestShape::Rect, 29.9, 23.1, 12.5, 7.5, 40}},
        {"ell", {TestShape::Ell, 30.35, 24.6, 20, 4, 40}, kEll, 64.0 * 8 / 144.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestScene scene;
        scene.nWidth = 64;
        scene.nHeight = 48;
        scene.nBackground = 220;
        scene.shapes.push_back(c.shape);
        std::vector<std::uint8_t> frame = RenderTestScene(scene);
        ASSERT_EQ(frame.size(), 64u * 48u);
        double x = 0, y = 0;
        DarkCentre(frame.data(), 64, 48, 220, x, y);
        EXPECT_NEAR(x, c.shape.x + c.dx, 0.02);
        EXPECT_NEAR(y, c.shape.y + c.dy, 0.02);
    }

    // Noise follows the seed; background effects stay within their regions.
    TestScene scene;
    scene.nWidth = 40;
    scene.nHeight = 10;
    scene.dNoise = 5;
    scene.shadows.push_back({10, 0, 20, 10, 50});
    // Two renderings of one scene must match byte for byte, noise included, which makes frames
    // repeatable for a given seed.
    std::vector<std::uint8_t> a = RenderTestScene(scene), b = RenderTestScene(scene);
    EXPECT_EQ(a, b);
    scene.nSeed = 2;
    EXPECT_NE(RenderTestScene(scene), a);
    // Noise goes off first, as the exact values below would not hold with it.
    scene.dNoise = 0;
    a = RenderTestScene(scene);
    // Row 5 is sampled on both sides of column 10, where the shadow starts: column 5 keeps the
    // background of 200, column 15 drops by 50.
    EXPECT_EQ(a[5 * 40 + 5], 200);
    EXPECT_EQ(a[5 * 40 + 15], 150);
    scene.nWidth = 0;
    EXPECT_TRUE(RenderTestScene(scene).empty());
}
} // namespace
