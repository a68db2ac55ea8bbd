#pragma once
// Symbols of KVRCommon.so that other modules use.
#define KVRCOMMON_API __attribute__((visibility("default")))
