// Decodes the input as any image; what decodes is rotated, flipped and
// locked as 32-bit colour, the way the raster translator uses it.
#include "KVRImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Stay well inside the fuzzer's memory budget: 4096 per side, 64 MB of pixels.
    KVRSetImageLimits(KVRImageLimits{4096, std::uint64_t(64) << 20});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto image = CKVRImage::FromMemory(data, size);
    if (image->GetLastStatus() != Ok)
        return 0;
    const int w = image->GetWidth(), h = image->GetHeight();
    if (std::uint64_t(w) * std::uint64_t(h) > (std::uint64_t(4) << 20))
        return 0;
    KVRBitmapData lock;
    if (image->LockBits(KVRRect{w / 3, h / 3, w - w / 3, h - h / 3}, image->GetPixelFormat(), lock) == Ok)
        image->UnlockBits(lock);
    image->RotateFlip(KVRRotateFlipType(size % 8));
    if (image->LockBits(KVRRect{0, 0, image->GetWidth(), image->GetHeight()}, PixelFormat32bppRGB, lock) == Ok)
        image->UnlockBits(lock);
    return 0;
}
