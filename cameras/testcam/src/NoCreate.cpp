// A library that looks like a camera plug-in by name but lacks CreateCamera,
// for the station's loader tests.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t TestCamera_NotACamera()
{
    return 0;
}
