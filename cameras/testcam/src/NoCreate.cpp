// A library that looks like a camera plug-in by name and interface version
// but lacks CreateCamera, for the station's loader tests.
#include "IKVRCamera.h"

#include <cstdint>

KVR_CAMERA_PLUGIN(5, 6, 7, 8);

extern "C" __attribute__((visibility("default"))) std::int32_t TestCamera_NotACamera()
{
    return 0;
}
