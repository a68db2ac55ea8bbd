#pragma once
// Symbols of KVRContourLibrary.so that other modules use.
#define KVRCONTOUR_API __attribute__((visibility("default")))
