// INI texts arrive in memory from files and resources of other programs.
#include "CwmINI.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CwmINI ini;
    if (!ini.LoadFromMem(data, size))
        return 0;
    // Look up names taken from the input itself, so that hits happen.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string section = text.substr(0, text.find('\n') == std::string::npos ? 0 : text.find('\n'));
    ini.GetInt("", "a", 7);
    ini.GetInt(section, "a", 7);
    ini.GetString(section, "key");
    ini.HasKey("Section", "Key");
    return 0;
}
