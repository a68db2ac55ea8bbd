// The plug-in's two exports.
#include "CKVRCamera.h"
#include "CameraDatagram.h"
#include "KVRCameraGuard.h"

KVR_CAMERA_EXPORT IKVRCamera* CreateCamera()
{
    return CameraBoundary<IKVRCamera*>(nullptr, []() -> IKVRCamera* { return new CKVRCamera; });
}

KVR_CAMERA_EXPORT std::int32_t ConfigureCamera(bool* pbChanged, std::string* pstrCameraId,
                                               const char* szProfileName, std::int32_t nReserved)
{
    (void)pbChanged;
    (void)pstrCameraId;
    (void)nReserved;
    return CameraBoundary<std::int32_t>(5,
                                        [&]() -> std::int32_t
                                        {
                                            if (szProfileName == nullptr ||
                                                MakeNameKey(szProfileName).empty())
                                                return 6;
                                            // TODO: the "Configure Camera" dialog (discovery, network set-up,
                                            // inspection upload) is not built yet; until then there is
                                            // nothing to configure, which the contract reports as 5.
                                            return 5;
                                        });
}
