// The Ethernet camera through the contract suite that every camera plug-in
// runs: in-process on its fake smart camera, and as the station loads it
// against the smart-camera simulator.
#include "CKVRCamera.h"
#include "CameraContractSuite.h"
#include "FakeCamera.h"
#include "PluginHarness.h"

#include <filesystem>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
// The next GetInfo calls of the inspection layer fail or throw.
std::atomic<int> g_nGetInfoFailures{0};
std::atomic<int> g_nGetInfoThrows{0};

// Takes the place of the socket's GetInfo pointer. The throw counter is looked at first, then the
// failure counter, and each faulted call uses up one count. With both at zero the call goes on to
// FakeInspection, so faulted calls are not in its nGetInfoCalls.
int ScriptedGetInfo(const char* szAddress, InspectionCameraInfo* pInfo)
{
    if (g_nGetInfoThrows > 0)
    {
        --g_nGetInfoThrows;
        throw std::runtime_error("inspection layer gone");
    }
    if (g_nGetInfoFailures > 0)
    {
        --g_nGetInfoFailures;
        // The same answer FakeInspection::GetInfo gives when bAnswer is false; pInfo stays
        // unwritten.
        return 0;
    }
    return FakeInspection::GetInfo(szAddress, pInfo);
}

// A gradient both ways: every rotation and mirror shows.
constexpr int kWidth = 24;
constexpr int kHeight = 16;

struct Fake
{
    FakeSmartCamera camera{"Line3"};
    // Atomic because the test's callbacks arm these counters while the frame source counts them
    // down on the fake camera's own thread.
    std::atomic<int> nBadHeaders{0};
    std::atomic<int> nUndecodable{0};
};

CameraContractSetup EthernetOnFake()
{
    // The inspection fake and both counters are global, so a fault armed by an earlier test but
    // never used up would hit this one.
    FakeInspection::Reset();
    g_nGetInfoFailures = 0;
    g_nGetInfoThrows = 0;
    auto fake = std::make_shared<Fake>();
    fake->camera.Export();
    Fake* f = fake.get();
    // The source captures a raw pointer. A shared_ptr would form a cycle, since the camera inside
    // Fake owns this function, and the fake would never be destroyed.
    fake->camera.SetFrameSource(
        [f]
        {
            if (f->nBadHeaders > 0)
            {
                --f->nBadHeaders;
                // Only the 32 header bytes go out; the four data bytes they announce do not
                // follow.
                return MakeFrameHeader(4, "PPVX");
            }
            if (f->nUndecodable > 0)
            {
                --f->nUndecodable;
                // The header and its length fit the 64 data bytes, so this frame can fail only on
                // its content.
                return MakeFrame(Bytes(64, 0x5A));
            }
            return MakeFrame(MakeGreyBmp(kWidth, kHeight, [](int r, int c) { return std::uint8_t(r * 13 + c * 5); }));
        });

    CameraContractSetup s;
    s.keepAlive = fake;
    s.create = []
    {
        // The inspection pointers are replaced before the camera is handed out, so its first Open
        // already meets the script.
        auto* camera = new CKVRCamera;
        camera->Socket()->m_pfnGetInfo = &ScriptedGetInfo;
        camera->Socket()->m_pfnStartInspection = &FakeInspection::StartInspection;
        return camera;
    };
    // The fake answers as Line3. The two match through the name key, which drops the hyphen.
    s.strCameraId = "Line-3";
    s.nWidth = kWidth;
    s.nHeight = kHeight;
    s.features.bRequiresIdentifier = true;
    s.features.openWhileOpen = OpenWhileOpen::KeepOpen;
    // The raster translator replaces the caller's buffer whenever the frame's size differs.
    s.features.bufferRule = FrameBufferRule::Exact;
    s.features.transform = FrameTransform{{'r', 'f', 'i', '\0'}, true};

    CameraContractCase noInfo{"camera does not answer the inspection layer", CameraOp::Open,
                              [](IKVRCamera&) { g_nGetInfoFailures = 1; }, 1,
                              "Failed to connect to camera.  Failed to get Info from camera.[127.0.0.1]"};
    // The counter covers one frame, so the capture after it succeeds again without a restore step.
    CameraContractCase badHeader{"bad frame header", CameraOp::CaptureFrame,
                                 [f](IKVRCamera&) { f->nBadHeaders = 1; }, 1,
                                 "Failed to capture frame.Bad frame header."};
    CameraContractCase undecodable{"frame data that is no image", CameraOp::CaptureFrame,
                                   [f](IKVRCamera&) { f->nUndecodable = 1; }, 1,
                                   "Failed to capture frame.Frame data could not be decoded."};
    // Replies carry the request's transaction number plus one. This behaviour lasts until it is
    // replaced, unlike the counted faults, which is why the case needs the restore below.
    CameraContractCase noEcho{"exposure not echoed", CameraOp::SetShutter,
                              [f](IKVRCamera&)
                              {
                                  ModbusBehaviour b;
                                  b.bWrongTransaction = true;
                                  f->camera.SetBehaviour(b);
                              },
                              1, "Error setting shutter duration. "};
    noEcho.restore = [f](IKVRCamera&) { f->camera.SetBehaviour(ModbusBehaviour()); };
    s.failures = {noInfo, badHeader, undecodable, noEcho};
    s.exceptions = {{"inspection layer throws", CameraOp::Open, [](IKVRCamera&) { g_nGetInfoThrows = 1; }, 1,
                     "Unknown exception"}};
    return s;
}
// The simulator draws an L (no mirror or turn of it looks the same) off the
// centre of a BMP frame.
struct SimulatorAndPlugin
{
    Simulator sim{{"--name", "Line3", "--format", "bmp", "--size", "64x48", "--mark", "L", "--mark-at", "14,20",
                   "--mark-size", "16"}};
    // Declared after sim, so it is destroyed first, while the simulator still exists.
    Plugin plugin;
};

CameraContractSetup EthernetOnSimulator()
{
    CameraContractSetup s;
    if (!std::filesystem::exists(KVR_BIN_DIR "/smartcam-sim"))
    {
        s.strSkip = "smartcam-sim is not built";
        return s;
    }
    auto both = std::make_shared<SimulatorAndPlugin>();
    // Up() is asked again inside to tell the two reasons apart: a simulator that is not up is
    // reported before a plug-in without a create function.
    if (!both->sim.Up() || both->plugin.create == nullptr)
    {
        s.strSkip = both->sim.Up() ? "KVRCamera_Ethernet.so did not load" : "smartcam-sim did not start";
        return s;
    }
    both->sim.Export();
    // Stays valid for the fault callbacks as long as s.keepAlive holds the pair.
    SimulatorAndPlugin* p = both.get();
    s.keepAlive = both;
    s.create = both->plugin.create;
    s.strCameraId = "Line3";
    s.nWidth = 64;
    s.nHeight = 48;
    s.features.bRequiresIdentifier = true;
    s.features.openWhileOpen = OpenWhileOpen::KeepOpen;
    s.features.bufferRule = FrameBufferRule::Exact;
    // Builds the step that arms a fault: "bad-header" sends the control line "fault bad-header
    // once". The inner lambda keeps only the pointer, so szFault has to be a literal or outlive
    // the setup.
    auto fault = [p](const char* szFault) {
        return [p, szFault](IKVRCamera&) { p->sim.Control(std::string("fault ") + szFault + " once"); };
    };
    s.failures = {
        {"bad frame header", CameraOp::CaptureFrame, fault("bad-header"), 1, "Failed to capture frame.Bad frame header."},
    };
    return s;
}
} // namespace

KVR_CAMERA_CONTRACT(Ethernet, EthernetOnFake);
KVR_CAMERA_CONTRACT(EthernetSimulator, EthernetOnSimulator);
