/*
 * Keeps a heap block behind an opaque handle and counts its locks; the bytes stay at one address
 * for the block's whole life.
 */
#include "KVRGlobalMem.h"

#include <cstdlib>
#include <new>

struct KVRGlobalBlock
{
    std::size_t size;
    int locks;
    unsigned char* data;
};

HKVRGLOBAL KVRGlobalAlloc(std::size_t size)
{
    auto* block = new (std::nothrow) KVRGlobalBlock{size, 0, nullptr};
    if (!block)
        return nullptr;
    // One byte stands in for size 0, because malloc(0) may return null and that would look like no
    // memory.
    block->data = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (!block->data)
    {
        delete block;
        return nullptr;
    }
    return block;
}

void* KVRGlobalLock(HKVRGLOBAL block)
{
    if (!block)
        return nullptr;
    ++block->locks;
    return block->data;
}

bool KVRGlobalUnlock(HKVRGLOBAL block)
{
    if (!block || block->locks <= 0)
        return false;
    --block->locks;
    return true;
}

std::size_t KVRGlobalSize(HKVRGLOBAL block) { return block ? block->size : 0; }

void KVRGlobalFree(HKVRGLOBAL block)
{
    if (!block)
        return;
    std::free(block->data);
    delete block;
}
