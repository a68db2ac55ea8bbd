// Registry exports come from old installations: any bytes, any encoding.
#include "FuzzRoots.h"

#include "CKVRWinRegistry.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvrfuzz::Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (CKVRWinRegistry::ImportRegText(bytes, "fuzz.reg", &error))
    {
        // What was merged must read back through the ordinary interface.
        CKVRWinRegistry registry;
        if (registry.Open(CKVRWinRegistry::LocalMachine, "", CKVRWinRegistry::AccessRead))
            for (const std::string& key : registry.EnumSubkeys())
            {
                CKVRWinRegistry sub;
                if (sub.Open(CKVRWinRegistry::LocalMachine, key, CKVRWinRegistry::AccessRead))
                    sub.EnumValues();
            }
        // What the import wrote must read back as a store, not as a damaged file.
        if (kvrfuzz::AnyStoreSetAside())
            __builtin_trap();
    }
    else if (error.empty())
        __builtin_trap(); // a refused export must say why
    kvrfuzz::CleanScratch();
    return 0;
}
