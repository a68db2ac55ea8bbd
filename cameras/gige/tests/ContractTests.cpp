// The GigE camera in the plug-ins' contract suite, on the fake camera behind
// the proxy (which can lose a frame), in a private network.
#include "CKVRCamera.h"
#include "CameraContractSuite.h"
#include "GigeTestNetwork.h"
#include "GvcpProxy.h"
#include "PvApi.h"

namespace {

// The destructor body runs before the members are destroyed, so the library shuts down while proxy
// and camera still exist. The flag covers the early return in MakeGigE that drops the object
// before PvInitialize was called.
struct CGigeFake
{
    gigetest::CFakeGigeCamera camera;
    gigetest::CGvcpProxy proxy;
    bool bInitialized = false;
    ~CGigeFake()
    {
        if (bInitialized)
            PvUnInitialize();
    }
};

CameraContractSetup MakeGigE()
{
    CameraContractSetup s;
    if (!gigetest::PrivateNetworkProblem().empty())
    {
        s.strSkip = gigetest::PrivateNetworkProblem();
        return s;
    }
    if (const std::string& why = testcaps::ForcedSocketBufferProblem(); !why.empty())
    {
        s.strSkip = "the test network's proxy: " + why;
        return s;
    }
    auto fake = std::make_shared<CGigeFake>();
    if (!fake->camera.Start() || !fake->proxy.Start())
    {
        s.strSkip = std::string(gigetest::kFakeCamera) + " or the proxy in front of it did not start";
        return s;
    }
    // The suite wants the same frame on every capture.
    fake->proxy.m_nStablePatternWidth = 1280;
    ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.2", 1);
    PvInitialize();
    fake->bInitialized = true;
    tPvCameraInfo list[4];
    tPvHandle h = nullptr;
    // The conditions run left to right: exactly one camera must answer before list[0] is used, and
    // the handle is valid only once the open has succeeded.
    if (PvCameraListEx(list, 4, nullptr) != 1 || PvCameraOpen(list[0].UniqueId, ePvAccessMaster, &h) != 0 ||
        PvAttrStringSet(h, "CameraName", "Line3") != 0)
    {
        s.strSkip = "the fake camera could not be named";
        return s;
    }
    // Only one master is allowed at a time, so this handle must go before the suite's own camera
    // object can open the device.
    PvCameraClose(h);
    // Shares ownership with the setup, so the fake network outlives this function.
    s.keepAlive = fake;
    s.create = [] { return new CKVRCamera; };
    // Its association key drops the space, which gives the "Line3" written above.
    s.strCameraId = "Line 3";
    s.nWidth = 1280;
    s.nHeight = 1024;
    s.features.bRequiresIdentifier = true;
    s.features.openWhileOpen = OpenWhileOpen::KeepOpen;
    s.features.bReportsShutter = true;
    s.features.bInverts = false;
    s.features.bufferRule = FrameBufferRule::AtLeast;
    s.features.transform = FrameTransform{{'f', 'r', '\0', '\0'}, true};
    // The lambda holds its own reference to the fake and loses a single frame, so later captures
    // are not affected.
    s.failures = {
        {"no frame", CameraOp::CaptureFrame, [fake](IKVRCamera&) { fake->proxy.m_bDropNextFrame = true; }, 1,
         "Timeout waiting for frame."},
    };
    return s;
}

} // namespace

KVR_CAMERA_CONTRACT(GigE, MakeGigE);
