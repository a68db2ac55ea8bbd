// The USB camera in the contract suite, on a simulated device with a proc
// amp in memory (so that the exposure has a route to take).
#include "CKVRCamera.h"
#include "CameraContractSuite.h"
#include "FakeVideoControls.h"
#include "KVRSimulatedDevices.h"

#include <linux/videodev2.h>

#include <stdexcept>

using namespace kvr_capture;

namespace
{
// The 64x48 here must match nWidth and nHeight in MakeUsb, and the name must contain strCameraId,
// "contract", in any case of letters.
constexpr const char* kDevice = "Contract Cam,GRAY8:64x48,pattern=smpte";

// Owns the controls and the switches that the failure cases flip, and installs process-wide hooks
// that refer back to it. It must therefore outlive every use of the factory, and its destructor
// takes the hooks out again.
struct UsbContractFake
{
    FakeVideoControls controls;
    bool bThrow = false;

    UsbContractFake()
    {
        InitCapture();
        ClearSimulatedDevices();
        AddSimulatedDevices(kDevice);
        controls.Add(V4L2_CID_BRIGHTNESS, 0, 255, 128);
        SetVideoControlsFactory(
            [this](const std::string&, const std::string&) -> std::unique_ptr<IVideoControls>
            {
                // Read at each call of the factory, so a case can turn the exception on or off
                // after the camera exists.
                if (bThrow)
                    throw std::runtime_error("the controls broke");
                return std::make_unique<Forward>(controls);
            });
    }
    ~UsbContractFake()
    {
        SetVideoControlsFactory({});
        ClearSimulatedDevices();
    }
    void Unplug() { RemoveSimulatedDevice("Contract Cam"); }
    void Plug()
    {
        // Removing first keeps it to a single device when Plug runs without an Unplug before it; a
        // missing device is no error here.
        if (!RemoveSimulatedDevice("Contract Cam"))
            (void)0;
        AddSimulatedDevices(kDevice);
    }

    // The factory has to give away ownership, so it hands out this thin forwarder; the values and
    // injected faults stay in the one fake behind it.
    struct Forward : IVideoControls
    {
        FakeVideoControls& f;
        explicit Forward(FakeVideoControls& c) : f(c) {}
        std::int32_t QueryRange(std::uint32_t n, VideoControlRange& r) override { return f.QueryRange(n, r); }
        std::int32_t Get(std::uint32_t n, std::int32_t& v) override { return f.Get(n, v); }
        std::int32_t Set(std::uint32_t n, std::int32_t v) override { return f.Set(n, v); }
        std::int32_t FindByName(const std::string& s, std::uint32_t& n) override { return f.FindByName(s, n); }
    };
};

CameraContractSetup MakeUsb()
{
    CameraContractSetup s;
    // Shared by the setup and by the lambdas below, so the fake lives as long as any of them can
    // still run.
    auto fake = std::make_shared<UsbContractFake>();
    s.keepAlive = fake;
    s.create = [] { return new CKVRCamera; };
    s.strCameraId = "contract";
    s.nWidth = 64;
    s.nHeight = 48;
    s.features.openWhileOpen = OpenWhileOpen::AlwaysReopen;
    s.features.bReportsShutter = false; // ReadShutter gives 0
    s.features.bufferRule = FrameBufferRule::AtLeast;
    s.features.transform = FrameTransform{{'i', 'r', 'f', '\0'}, true};
    auto plug = [fake](IKVRCamera&) { fake->Plug(); };
    // With the device gone, an open finds nothing, and a capture closes the camera, tries to open
    // again and finds nothing either. Brightness is the only control the fake offers, so a failing
    // range query leaves the exposure no route.
    s.failures = {
        {"no such camera", CameraOp::Open, [fake](IKVRCamera&) { fake->Unplug(); }, 1, "No camera found.", true, plug},
        {"unplugged, none left", CameraOp::CaptureFrame, [fake](IKVRCamera&) { fake->Unplug(); }, 1,
         "Camera not initialized", true, plug},
        {"no brightness range", CameraOp::SetShutter,
         [fake](IKVRCamera&) { fake->controls.controls[V4L2_CID_BRIGHTNESS].nFailQuery = -EIO; }, 1,
         "Failed to set Exposure.Failed to set exposure.", true,
         [fake](IKVRCamera&) { fake->controls.controls[V4L2_CID_BRIGHTNESS].nFailQuery = 0; }},
    };
    s.exceptions = {
        {"controls throw", CameraOp::SetShutter, [fake](IKVRCamera&) { fake->bThrow = true; }, 1,
         "Unknown exception while setting exposure.", true, [fake](IKVRCamera&) { fake->bThrow = false; }},
    };
    return s;
}
} // namespace

KVR_CAMERA_CONTRACT(Usb, MakeUsb);
