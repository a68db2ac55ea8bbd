// Linked into every fuzz target: before any of the target's own code runs,
// the data, configuration and runtime roots point into a private temporary
// folder, so that no run writes logs, stores or sockets below the user's home.
#include "FuzzRoots.h"

namespace
{
__attribute__((constructor(101))) void PrivateRoots()
{
    kvrfuzz::Scratch();
}
} // namespace
