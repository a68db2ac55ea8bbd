// The FireWire camera in the contract suite, on the fake IIDC camera.
#include "CKVRCamera.h"
#include "CameraContractSuite.h"
#include "FakeDc1394.h"

namespace
{
// Describes the camera to the suite: how to create it, what it supports and how to provoke each
// failure. The camera and the hooks share one fake, so a fault set by a hook reaches the device
// under test.
CameraContractSetup MakeFireWire()
{
    CameraContractSetup s;
    auto fake = std::make_shared<FakeIidcCamera>();
    fake->bStatic = true;
    s.keepAlive = fake;
    // The suite gets a bare pointer to a new camera. The pause of 0 ms keeps the many reopenings
    // quick.
    s.create = [fake] { return new CKVRCamera(std::make_unique<C1394Camera>(std::make_unique<FakeDc1394>(fake)), 0); };
    s.nWidth = 1024;
    s.nHeight = 768;
    s.features.openWhileOpen = OpenWhileOpen::ReopenOnOtherMode;
    s.features.bufferRule = FrameBufferRule::Exact;
    s.features.bReportsShutter = false; // ReadShutter gives the stored value, the camera is not asked
    s.features.transform = FrameTransform{{'r', 'f', 'i', '\0'}, false};
    // Builds a hook that makes one named driver call fail until restore clears it.
    auto fail = [fake](const char* szCall) { return [fake, szCall](IKVRCamera&) { fake->failures[szCall] = DC1394_FAILURE; }; };
    // Undoes both kinds of fault, failed calls and a missing camera, so it fits every row of the
    // table.
    auto restore = [fake](IKVRCamera&) { fake->failures.clear(); fake->nCameras = 1; };
    auto linkDown = [fake](IKVRCamera&) { fake->nCameras = 0; };
    // The numbers are the step codes from CKVRCamera. The same failed "Dequeue" gives 6 while
    // opening and 2 while capturing, and a lost link gives 1 everywhere because it is checked
    // before the device is used.
    s.failures = {
        {"initialise", CameraOp::Open, fail("OpenCamera"), 4, "Failed to initialize camera", true, restore},
        {"start", CameraOp::Open, fail("CaptureSetup"), 5, "Failed to start capture", true, restore},
        {"first frame", CameraOp::Open, fail("Dequeue"), 6, "Failed to capture frame", true, restore},
        {"link down at open", CameraOp::Open, linkDown, 1, "Bad Link", true, restore},
        {"stop", CameraOp::Close, fail("CaptureStop"), 2, "Failed to stop capture", true, restore},
        {"frame", CameraOp::CaptureFrame, fail("Dequeue"), 2, "Failed to capture frame", true, restore},
        {"link down at capture", CameraOp::CaptureFrame, linkDown, 1, "Bad Link", true, restore},
        {"link down at shutter", CameraOp::SetShutter, linkDown, 1, "Bad Link", true, restore},
    };
    s.exceptions = {
        {"driver throws", CameraOp::CaptureFrame, [fake](IKVRCamera&) { fake->bThrowOnDequeue = true; }, 1,
         kUnknownException, true, [fake](IKVRCamera&) { fake->bThrowOnDequeue = false; }},
    };
    return s;
}
} // namespace

KVR_CAMERA_CONTRACT(FireWire, MakeFireWire);
