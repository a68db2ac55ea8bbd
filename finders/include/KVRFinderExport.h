#pragma once
// Symbols of KVR_ExtendsFinderOutput.so that other modules use.
#define KVRFINDER_API __attribute__((visibility("default")))
