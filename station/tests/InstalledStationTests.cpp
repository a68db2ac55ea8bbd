// The station's own library, as Telvane4 links it: no environment variable
// chooses a camera plug-in.
#include "CCameraSession.h"
#include "KVRSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(InstalledStation, PluginFileIgnoresTheTestVariable)
{
    ::setenv("KVR_STATION_TEST_PLUGIN", "KVRCamera_Test.so", 1);
    for (int kind = 1; kind <= 8; ++kind)
        EXPECT_EQ(CameraPluginFileFor(kind), CameraPluginFileName(kind, GetWinVersion() > PackWinVersion(6, 0))) << "kind " << kind;
    ::unsetenv("KVR_STATION_TEST_PLUGIN");
}

} // namespace
