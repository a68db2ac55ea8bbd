// CVersionInfo reads the stamp from whatever file it is pointed at: a module,
// a truncated copy, something that only looks like ELF.
#include "FuzzRoots.h"

#include "CVersionInfo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvrfuzz::Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string path = kvrfuzz::WriteScratchFile("module.so", data, size);
    CVersionInfo version;
    bool valid = version.Load(path);
    if (!valid && (version.m_nMajor | version.m_nMinor | version.m_nRelease | version.m_nBuild) != 0)
        __builtin_trap(); // a file without a stamp reads as 0.0.0.0
    if (valid != version.IsValid())
        __builtin_trap();
    return 0;
}
