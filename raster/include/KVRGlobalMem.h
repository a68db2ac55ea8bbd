#pragma once
// A movable global memory block: the handle through which an encoded frame
// travels from a camera plug-in to the raster translator. The block's bytes
// are reached only between Lock and Unlock.
#include <cstddef>

#define KVRRASTER_API __attribute__((visibility("default")))

typedef struct KVRGlobalBlock* HKVRGLOBAL;

#ifdef __cplusplus
extern "C" {
#endif

// A block of size bytes (size 0 allowed), or null when there is no memory.
KVRRASTER_API HKVRGLOBAL KVRGlobalAlloc(std::size_t size);
// The block's bytes; each Lock needs its Unlock. Null for a null handle.
KVRRASTER_API void* KVRGlobalLock(HKVRGLOBAL block);
// False when the block was not locked.
KVRRASTER_API bool KVRGlobalUnlock(HKVRGLOBAL block);
// Bytes in the block; 0 for a null handle.
KVRRASTER_API std::size_t KVRGlobalSize(HKVRGLOBAL block);
// Releases the block (a null handle is ignored).
KVRRASTER_API void KVRGlobalFree(HKVRGLOBAL block);

#ifdef __cplusplus
}
#endif
