// Command lines written as on Windows come from users,
// shortcuts and other programs.
#include "KVRSystem.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    std::size_t total = 0;
    for (const std::string& argument : SplitCommandLine(line))
        total += argument.size();
    // Splitting only ever drops separators and quotes.
    if (total > line.size())
        __builtin_trap();
    return 0;
}
