// The plug-in file of a camera kind. Compiled twice: the station's own
// library never looks at the environment; the library the tests link
// (KVR_STATION_TEST_HOOKS) lets a test pose its plug-in as a kind whose
// plug-in is not part of this system.
#include "CCameraSession.h"

#include "KVRSystem.h"

#ifdef KVR_STATION_TEST_HOOKS
#include <cstdlib>
#include <cstring>
#endif

std::string CameraPluginFileFor(int kind)
{
    std::string file = CameraPluginFileName(kind, GetWinVersion() > PackWinVersion(6, 0));
#ifdef KVR_STATION_TEST_HOOKS
    const CameraKindInfo* info = FindCameraKind(kind);
    if (info && !info->bInThisSystem)
    {
        const char* stand = std::getenv("KVR_STATION_TEST_PLUGIN");
        // A bare name only: the plug-in is looked up beside the station like any other.
        if (stand && *stand && !std::strchr(stand, '/'))
            file = stand;
    }
#endif
    return file;
}
