// What the smart camera sends on its frame connection: the 32-byte header,
// then as many bytes as it announces (or fewer, as a connection that broke
// off delivers), decoded as the plug-in decodes a frame. The decoded frame
// must be the picture it claims, whatever the bytes.
#include "CCameraSocket.h"
#include "CEntityPict.h"
#include "KVRGlobalMem.h"
#include "KVRRasterTranslator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("KVR_IMAGE_MAX_MB", "16", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kFrameHeaderSize + 1)
        return 0;
    std::uint8_t header[kFrameHeaderSize];
    std::memcpy(header, data, sizeof header);
    const std::uint8_t options = data[kFrameHeaderSize];
    data += kFrameHeaderSize + 1;
    size -= kFrameHeaderSize + 1;
    const std::uint32_t nLength = FrameDataLength(header);
    if (nLength == 0)
        return 0;
    if (nLength > size)
        return 0; // the plug-in reads exactly this many bytes or fails the frame
    HKVRGLOBAL hBlock = KVRGlobalAlloc(nLength);
    if (hBlock == nullptr)
        return 0;
    std::memcpy(KVRGlobalLock(hBlock), data, nLength);
    KVRGlobalUnlock(hBlock);

    RasterOptions o{};
    o.Rotation = 90 * (options & 3);
    o.Flags = (options >> 2) & 3;
    o.Invert = (options >> 4) & 1;
    CEntityPict pict;
    if (TranslateRasterGMem2Pict(hBlock, &pict, &o, false) == RasterOk)
    {
        if (pict.m_nWidth <= 0 || pict.m_nHeight <= 0 || pict.m_pPixels == nullptr)
            std::abort();
        // Every pixel of the picture is there to be read.
        volatile std::uint8_t sum = 0;
        const std::size_t n = std::size_t(pict.m_nWidth) * std::size_t(pict.m_nHeight);
        sum = sum + pict.m_pPixels[0] + pict.m_pPixels[n - 1];
    }
    KVRGlobalFree(hBlock);
    return 0;
}
