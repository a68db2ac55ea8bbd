/*
 * Turns a grey JPEG frame into one byte per pixel through TurboJPEG, and turns away what it does
 * not take before the caller is asked for memory. The marker walk comes first, on the bytes alone;
 * the header parse then gives the size and colour space, the callback supplies the room, and the
 * decoder fills it. The decompressor handle belongs to the thread, so successive frames on one
 * thread share it.
 */
#include "GreyJpeg.h"

#include <turbojpeg.h>

#include <memory>

bool IsSequentialJpeg(const std::uint8_t* data, std::size_t size)
{
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    std::size_t at = 2;
    while (at + 4 <= size)
    {
        if (data[at] != 0xFF)
            return false;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) // fill byte
        {
            ++at;
            continue;
        }
        if (marker == 0xC0 || marker == 0xC1)
            return true;
        // Another frame kind, or a scan or the end before any frame.
        if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
            marker == 0xDA || marker == 0xD9)
            return false;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
        {
            at += 2;
            continue;
        }
        // The length is big-endian and counts its own two bytes but not the marker: 00 10 gives
        // 16, so the walk moves on by 18. A length below 2 would contradict that count.
        const std::size_t length = (std::size_t(data[at + 2]) << 8) | data[at + 3];
        if (length < 2)
            return false;
        at += 2 + length;
    }
    return false;
}

namespace
{
struct Decompressor
{
    tjhandle handle = tjInitDecompress();
    ~Decompressor()
    {
        if (handle)
            tjDestroy(handle);
    }
};
} // namespace

bool DecodeGreyJpeg(const std::uint8_t* data, std::size_t size, bool ink,
                    const std::function<std::uint8_t*(std::int32_t width, std::int32_t height)>& buffer)
{
    if (!IsSequentialJpeg(data, size) || size > 0x7FFFFFFF)
        return false;
    thread_local Decompressor d;
    if (!d.handle)
        return false;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // The limit of 2^30 pixels is checked in 64 bits, since the product of two int sides can
    // overflow an int.
    if (tjDecompressHeader3(d.handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colourspace) != 0 ||
        colourspace != TJCS_GRAY || width <= 0 || height <= 0 || std::int64_t(width) * height > (std::int64_t(1) << 30))
        return false;
    std::uint8_t* out = buffer(width, height);
    if (out == nullptr)
        return false;
    // The library's default transform (the accurate integer one), as the
    // translator's decoder uses.
    if (tjDecompress2(d.handle, data, static_cast<unsigned long>(size), out, width, width, height, TJPF_GRAY, 0) != 0)
        return false;
    if (ink)
        for (std::size_t k = 0, n = std::size_t(width) * std::size_t(height); k < n; ++k)
            out[k] = std::uint8_t(255 - out[k]);
    return true;
}
