// The plug-in's exports; it has no configuration, so no ConfigureCamera.
#include "CKVRCamera.h"
#include "KVRCameraGuard.h"
#include "KVRCameraKinds.h"

KVR_CAMERA_PLUGIN(KindUSB);

KVR_CAMERA_EXPORT IKVRCamera* CreateCamera()
{
    return CameraBoundary<IKVRCamera*>(nullptr, []() -> IKVRCamera* { return new CKVRCamera; });
}
