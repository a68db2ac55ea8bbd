// The camera's image connection, fed whatever a camera or the network might
// send: the first byte picks turn, mirror and inversion, the rest goes down
// the connection. Frames are read and decoded as captures do, one after
// another over the same frame block; each must give the picture its bytes give
// alone, whatever frame came before it.
#include "CKVRCamera.h"

#include "KVRGlobalMem.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Decoded
{
    std::int32_t nResult = 1;
    std::int32_t nWidth = 0, nHeight = 0;
    std::vector<std::uint8_t> pixels;
};

Decoded Decode(HKVRGLOBAL hBlock, std::uint32_t nLength, std::int32_t nRotation, std::int32_t nFlip, bool bInvert)
{
    Decoded d;
    std::uint8_t* pPixels = nullptr;
    std::string strError;
    {
        CCameraFrame frame(&d.nWidth, &d.nHeight, &pPixels);
        d.nResult = DecodeFrameBlock(hBlock, nLength, nRotation, nFlip, bInvert, frame, strError);
    }
    if (d.nResult == 0)
    {
        if (d.nWidth <= 0 || d.nHeight <= 0 || pPixels == nullptr)
            std::abort();
        d.pixels.assign(pPixels, pPixels + std::size_t(d.nWidth) * std::size_t(d.nHeight));
    }
    else if (strError.empty())
        std::abort();
    delete[] pPixels;
    return d;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::int32_t nRotation = std::int32_t(data[0] & 3) * 90;
    const std::int32_t nFlip = (data[0] >> 2) & 3;
    const bool bInvert = (data[0] & 0x10) != 0;
    const std::uint8_t* stream = data + 1;
    const std::size_t nStream = size - 1;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0)
        std::abort();
    // The camera's side writes everything, then closes: a short frame then
    // ends at once instead of waiting out the receive's time.
    std::thread camera(
        [&]
        {
            std::size_t nSent = 0;
            while (nSent < nStream)
            {
                const ssize_t n = ::send(fds[1], stream + nSent, nStream - nSent, MSG_NOSIGNAL);
                if (n > 0)
                    nSent += std::size_t(n);
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    break;
                else
                    ::usleep(100);
            }
            ::close(fds[1]);
        });

    CCameraSocket socket;
    socket.AdoptImageConnection(fds[0]);
    std::size_t nOffset = 0;
    std::string strError;
    while (socket.ReadFrame(strError))
    {
        const std::uint32_t nLength = std::uint32_t(stream[nOffset]) << 24 | std::uint32_t(stream[nOffset + 1]) << 16 |
                                      std::uint32_t(stream[nOffset + 2]) << 8 | stream[nOffset + 3];
        if (nOffset + kFrameHeaderSize + nLength > nStream || nLength == 0 ||
            std::memcmp(stream + nOffset + 8, "PPVS", 4) != 0 || socket.m_nFrameLength != nLength)
            std::abort(); // a frame the bytes do not hold
        const Decoded got = Decode(socket.m_hFrameBlock, nLength, nRotation, nFlip, bInvert);

        // The same frame alone, in a block of its own size.
        HKVRGLOBAL hAlone = KVRGlobalAlloc(nLength);
        std::memcpy(KVRGlobalLock(hAlone), stream + nOffset + kFrameHeaderSize, nLength);
        KVRGlobalUnlock(hAlone);
        const Decoded alone = Decode(hAlone, nLength, nRotation, nFlip, bInvert);
        KVRGlobalFree(hAlone);
        if (got.nResult != alone.nResult || got.nWidth != alone.nWidth || got.nHeight != alone.nHeight ||
            got.pixels != alone.pixels)
            std::abort();
        nOffset += kFrameHeaderSize + nLength;
    }
    if (strError.empty())
        std::abort();
    camera.join();
    return 0;
}
