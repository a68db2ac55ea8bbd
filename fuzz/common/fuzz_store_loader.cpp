// The keyed-store file is read from disk, where anything may have been left
// in it: a crash of another program, a hand edit, a different file entirely.
#include "FuzzRoots.h"

#include "CKVRXMLRegistry.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace
{
void Walk(const std::string& path, int depth)
{
    if (depth > 8)
        return;
    CKVRXMLRegistry key;
    if (!(path.empty() ? key.OpenQuarnexKey(CKVRXMLRegistry::AccessRead)
                       : key.OpenQuarnexSubKey(path, CKVRXMLRegistry::AccessRead)))
        return;
    for (const KVRRegistryValue& value : key.EnumValues())
    {
        std::string text;
        double d = 0;
        int n = 0;
        bool b = false;
        key.GetValue(value.name, text);
        key.GetValue(value.name, d);
        key.GetValue(value.name, n);
        key.GetValue(value.name, b);
    }
    for (const std::string& sub : key.EnumSubkeys())
        Walk(path.empty() ? sub : path + "\\" + sub, depth + 1);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvrfuzz::Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::filesystem::path store = CKVRXMLRegistry::StorePath();
    std::filesystem::create_directories(store.parent_path());
    kvrfuzz::WriteScratchFile(std::filesystem::relative(store, kvrfuzz::Scratch()).string(), data, size);
    Walk("", 0);
    // A write re-reads the file under the lock and must keep what it can read.
    CKVRXMLRegistry key;
    if (key.OpenQuarnexSubKey("Fuzz", CKVRXMLRegistry::AccessWrite | CKVRXMLRegistry::AccessCreate) &&
        key.SetValue("Touched", 1))
    {
        // Whatever the file held, what the store wrote back reads as a store
        // and keeps the value.
        kvrfuzz::CleanStoreAsides();
        int touched = 0;
        CKVRXMLRegistry again;
        if (!again.OpenQuarnexSubKey("Fuzz", CKVRXMLRegistry::AccessRead) ||
            !again.GetValue("Touched", touched) || touched != 1)
            __builtin_trap();
        Walk("", 0);
        if (kvrfuzz::AnyStoreSetAside())
            __builtin_trap();
    }
    kvrfuzz::CleanScratch();
    return 0;
}
