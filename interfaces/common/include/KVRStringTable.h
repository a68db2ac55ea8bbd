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
// The string of the module that holds addressInModule; false when absent.
KVRCOMMON_API bool KVRLoadModuleString(const void* addressInModule, unsigned id, std::string& text);
// The calling module's string id, formatted printf-style with the arguments.
KVRCOMMON_API std::string IDToString(unsigned id, ...);

#define KVR_STRING_TABLE(...)                                                                                    \
    namespace                                                                                                    \
    {                                                                                                            \
    const KVRStringEntry kvrModuleStrings[] = {__VA_ARGS__};                                                     \
    const int kvrModuleStringsRegistered =                                                                       \
        (KVRRegisterStringTable(kvrModuleStrings, kvrModuleStrings,                                              \
                                int(sizeof(kvrModuleStrings) / sizeof(kvrModuleStrings[0]))),                    \
         0);                                                                                                     \
    }
