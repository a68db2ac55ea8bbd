// The plug-in's one export; it has no configuration, so no ConfigureCamera.
#include "CKVRCamera.h"
#include "KVRCameraGuard.h"

KVR_CAMERA_EXPORT IKVRCamera* CreateCamera()
{
    return CameraBoundary<IKVRCamera*>(nullptr, []() -> IKVRCamera* { return new CKVRCamera; });
}
