// The plug-in's two exports.
#include "CKVRCamera.h"
#include "KVRCameraGuard.h"
#include "KVRCameraKinds.h"

KVR_CAMERA_PLUGIN(KindFireWire);

KVR_CAMERA_EXPORT IKVRCamera* CreateCamera()
{
    return CameraBoundaryQuiet<IKVRCamera*>(nullptr, []() -> IKVRCamera* { return new CKVRCamera; });
}

// The camera is set up in its own program; there is nothing to configure here.
KVR_CAMERA_EXPORT std::int32_t ConfigureCamera(bool*, std::string*, const char*, std::int32_t)
{
    return 5;
}
