#pragma once
// Numbered strings compiled into each module. One source file of a module says
//   KVR_STRING_TABLE({101, "Camera not found."}, {102, "..."});
// and IDToString/LoadMessageString called from that module find its table.
#include "KVRCommonExport.h"

#include <string>

struct KVRStringEntry
{
    unsigned id;
    const char* text;
};

KVRCOMMON_API void KVRRegisterStringTable(const void* addressInModule, const KVRStringEntry* entries, int count);
// Drops a table again (a module that is unloaded must not leave it behind).
KVRCOMMON_API void KVRUnregisterStringTable(const KVRStringEntry* entries);
// The string of the module that holds addressInModule; false when absent.
KVRCOMMON_API bool KVRLoadModuleString(const void* addressInModule, unsigned id, std::string& text);
// The calling module's string id, formatted printf-style with the arguments;
// "" when the module has no such string. The caller is found by the return
// address, so call it directly (LoadMessageString passes its own address to
// KVRLoadModuleString instead).
KVRCOMMON_API std::string IDToString(unsigned id, ...);

// Registers a table for as long as its module is loaded.
struct KVRStringTableRegistration
{
    KVRStringTableRegistration(const KVRStringEntry* entries, int count) : m_pEntries(entries)
    {
        KVRRegisterStringTable(entries, entries, count);
    }
    ~KVRStringTableRegistration() { KVRUnregisterStringTable(m_pEntries); }
    KVRStringTableRegistration(const KVRStringTableRegistration&) = delete;
    KVRStringTableRegistration& operator=(const KVRStringTableRegistration&) = delete;
    const KVRStringEntry* m_pEntries;
};

#define KVR_STRING_TABLE(...)                                                                                    \
    namespace                                                                                                    \
    {                                                                                                            \
    const KVRStringEntry kvrModuleStrings[] = {__VA_ARGS__};                                                     \
    const KVRStringTableRegistration kvrModuleStringsRegistered(                                                 \
        kvrModuleStrings, int(sizeof(kvrModuleStrings) / sizeof(kvrModuleStrings[0])));                          \
    }
