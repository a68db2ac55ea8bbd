// The plug-in's exports, and the camera library's start-up and shut-down for
// as long as the plug-in is loaded.
#include "CKVRCamera.h"
#include "ConfigureGige.h"
#include "KVRCameraGuard.h"
#include "KVRCameraKinds.h"
#include "PvApi.h"

namespace {

class CKVRCamera_GigEApp
{
public:
    CKVRCamera_GigEApp() { PvInitialize(); }
    ~CKVRCamera_GigEApp() { PvUnInitialize(); }
};

CKVRCamera_GigEApp theApp;

} // namespace

KVR_CAMERA_PLUGIN(KindGigE);

KVR_CAMERA_EXPORT IKVRCamera* CreateCamera()
{
    return CameraBoundary<IKVRCamera*>(nullptr, []() -> IKVRCamera* { return new CKVRCamera; });
}

KVR_CAMERA_EXPORT std::int32_t ConfigureCamera(bool* pbChanged, std::string* pstrCameraId,
                                               const char* szProfileName, std::int32_t nReserved)
{
    (void)pstrCameraId;
    (void)nReserved;
    return CameraBoundary<std::int32_t>(5, [&] { return ConfigureGige(pbChanged, szProfileName); });
}
