// A camera plug-in the station must refuse: built for another interface
// version (KVR_TEST_INTERFACE_VERSION) or, without it, saying none. Each of
// its exports appends its name to the file named by KVR_TEST_PLUGIN_CALLS, so
// that a test can tell that nothing of it was called.
#include "IKVRCamera.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef KVR_TEST_INTERFACE_VERSION
KVR_CAMERA_EXPORT const CameraPluginInfo KVRCameraPlugin = {KVR_TEST_INTERFACE_VERSION, 4, {5, 6, 7, 8}};
#endif

namespace
{
void Called(const char* szExport)
{
    if (const char* szPath = std::getenv("KVR_TEST_PLUGIN_CALLS"))
        if (std::FILE* file = std::fopen(szPath, "a"))
        {
            std::fprintf(file, "%s\n", szExport);
            std::fclose(file);
        }
}
} // namespace

KVR_CAMERA_EXPORT IKVRCamera* CreateCamera()
{
    Called("CreateCamera");
    return nullptr;
}

KVR_CAMERA_EXPORT std::int32_t ConfigureCamera(bool*, std::string*, const char*, std::int32_t)
{
    Called("ConfigureCamera");
    return CameraConfigFailed;
}
