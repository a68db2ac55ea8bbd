// A second module with a string table of its own, for the look-up by caller.
#include "KVRStringTable.h"

KVR_STRING_TABLE({1, "module one"}, {2, "module %d of %s"});

extern "C" __attribute__((visibility("default"))) std::string* KVRTestModuleIDToString(unsigned id, int n,
                                                                                       const char* s)
{
    return new std::string(IDToString(id, n, s));
}

extern "C" __attribute__((visibility("default"))) const void* KVRTestModuleAddress()
{
    return reinterpret_cast<const void*>(&KVRTestModuleAddress);
}
