// Linked into every fuzz target: before any of the target's own code runs,
// the data, configuration and runtime roots point into a private temporary
// folder, so that no run writes logs, stores or sockets below the user's home.
#include "FuzzRoots.h"

#include <cstdlib>
#include <string>

namespace
{
__attribute__((constructor(101))) void PrivateRoots()
{
    const std::string& scratch = kvrfuzz::Scratch();
    // GStreamer keeps its plug-in registry below the home's cache otherwise.
    ::setenv("GST_REGISTRY", (scratch + "/gstreamer-registry.bin").c_str(), 1);
}
} // namespace
