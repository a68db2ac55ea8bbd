// The plug-in's two exports.
#include "CKVRCamera.h"
#include "ConfigureEthernet.h"
#include "KVRCameraGuard.h"
#include "KVRCameraKinds.h"

KVR_CAMERA_PLUGIN(KindEthernet);

KVR_CAMERA_EXPORT IKVRCamera* CreateCamera()
{
    return CameraBoundary<IKVRCamera*>(nullptr, []() -> IKVRCamera* { return new CKVRCamera; });
}

KVR_CAMERA_EXPORT std::int32_t ConfigureCamera(bool* pbChanged, std::string* pstrCameraId,
                                               const char* szProfileName, std::int32_t nReserved)
{
    // The camera identifier stays the station's: this dialog names the camera
    // after the connection instead.
    (void)pstrCameraId;
    (void)nReserved;
    return CameraBoundary<std::int32_t>(5, [&]() -> std::int32_t { return ConfigureEthernet(pbChanged, szProfileName); });
}
