// The test camera plug-in, loaded as the station loads it, through the
// contract suite that every camera plug-in runs.
#include "CameraContractSuite.h"
#include "TestCamera.h"

#include <dlfcn.h>

#include <memory>
#include <string>

namespace
{
// Owns one dlopen handle. The setup shares it through keepAlive, because create and the captured
// configure point into the library and would dangle after dlclose.
struct Library
{
    void* h = nullptr;
    ~Library()
    {
        if (h != nullptr)
            dlclose(h);
    }
};

// Any step that fails puts its text in strSkip and returns early, before create is assigned.
CameraContractSetup TestCameraPlugin()
{
    CameraContractSetup s;
    auto lib = std::make_shared<Library>();
    lib->h = dlopen("KVRCamera_Test.so", RTLD_NOW);
    if (lib->h == nullptr) // the address sanitizer's dlopen searches with its own run path
        lib->h = dlopen(KVR_BIN_DIR "/KVRCamera_Test.so", RTLD_NOW);
    if (lib->h == nullptr)
    {
        // dlerror tells of the latest failure, so this is the text for the KVR_BIN_DIR path, not
        // for the bare name.
        s.strSkip = std::string("KVRCamera_Test.so: ") + dlerror();
        return s;
    }
    auto create = reinterpret_cast<CreateCameraFunc>(dlsym(lib->h, kCreateCameraExport));
    auto configure = reinterpret_cast<TestCameraConfigureFunc>(dlsym(lib->h, "TestCamera_Configure"));
    auto reset = reinterpret_cast<TestCameraResetFunc>(dlsym(lib->h, "TestCamera_Reset"));
    if (create == nullptr || configure == nullptr || reset == nullptr)
    {
        s.strSkip = "KVRCamera_Test.so lacks its exports";
        return s;
    }
    reset();
    // A gradient both ways and an off-centre block: every transformation shows.
    char error[128] = "";
    if (configure("width=40; height=24; background=120; gradient=80,60; rect=9,5,6,4,10", error, sizeof error) != 0)
    {
        s.strSkip = error;
        return s;
    }
    // The closure keeps the bare pointer to its settings, so the text must outlive the setup, as
    // the string literals below do. It ignores the camera, since configure is a function of the
    // library.
    auto arrange = [configure](const char* szSettings) {
        return [configure, szSettings](IKVRCamera&) { configure(szSettings, nullptr, 0); };
    };
    s.keepAlive = lib;
    s.create = create;
    s.strCameraId = "Cutter";
    s.nWidth = 40;
    s.nHeight = 24;
    s.features.openWhileOpen = OpenWhileOpen::AlwaysReopen;
    // The value after the operation is how many calls fail, the next is the code returned:
    // fail=SetShutter,1,4 makes one call return 4. Without them the expected code is 1.
    s.failures = {
        {"device refuses", CameraOp::Open, arrange("fail=Open"), 1, "Test camera failure."},
        {"code of its own", CameraOp::CaptureFrame, arrange("fail=CaptureFrame,1,7"), 7, "Test camera failure."},
        {"device refuses", CameraOp::SetShutter, arrange("fail=SetShutter,1,4"), 4, "Test camera failure."},
        {"device refuses", CameraOp::Close, arrange("fail=Close"), 1, "Test camera failure."},
    };
    s.exceptions = {
        {"in open", CameraOp::Open, arrange("throw=Open"), 1, "Unknown exception"},
        {"in capture", CameraOp::CaptureFrame, arrange("throw=CaptureFrame"), 1, "Unknown exception"},
        {"in shutter", CameraOp::SetShutter, arrange("throw=SetShutter"), 1, "Unknown exception"},
    };
    return s;
}
} // namespace

KVR_CAMERA_CONTRACT(TestCamera, TestCameraPlugin);
