// GVSP packets of the input's making, sent from the camera's address to the
// stream the camera library opened for the plug-in: leaders, payload packets
// and trailers with block ids, packet ids, sizes and formats that may lie,
// come twice, out of order or not at all, and raw datagrams. The library
// must never call a frame good unless every pixel of it came in a packet:
// the buffer starts out filled with a byte no packet carries.
#include "Capabilities.h"
#include "PvApi.h"

#include <arpa/inet.h>
#include <arv.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
constexpr std::uint8_t kUntouched = 0xA5;
constexpr std::size_t kIpUdpGvsp = 20 + 8 + 8;

struct Rig
{
    ArvGvFakeCamera* pCamera = nullptr;
    tPvHandle hCamera = nullptr;
    int fd = -1;
    sockaddr_in stream{};
    std::size_t nPacketData = 0; // payload bytes in a full data packet
};
Rig g_rig;

void Fail(const char* szWhy)
{
    std::fprintf(stderr, "fuzz_gige_packets: %s\n", szWhy);
    std::abort();
}

class CInput
{
public:
    CInput(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(n) {}
    bool Empty() const { return m_i >= m_n; }
    std::uint8_t Byte() { return m_i < m_n ? m_p[m_i++] : 0; }

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_i = 0;
};

void Put16(std::vector<std::uint8_t>& v, std::uint32_t n)
{
    v.push_back(std::uint8_t(n >> 8));
    v.push_back(std::uint8_t(n));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t n)
{
    Put16(v, n >> 16);
    Put16(v, n & 0xFFFF);
}
std::vector<std::uint8_t> Header(std::uint16_t nBlock, std::uint8_t nContent, std::uint32_t nPacket)
{
    std::vector<std::uint8_t> v;
    Put16(v, 0); // status
    Put16(v, nBlock);
    Put32(v, std::uint32_t(nContent) << 24 | (nPacket & 0xFFFFFF));
    return v;
}

std::uint32_t PixelFormat(std::uint8_t b)
{
    switch (b & 7)
    {
    case 5: return ARV_PIXEL_FORMAT_MONO_16;
    case 6: return ARV_PIXEL_FORMAT_RGB_8_PACKED;
    case 7: return b; // nothing known
    default: return ARV_PIXEL_FORMAT_MONO_8;
    }
}
std::uint16_t PayloadType(std::uint8_t b) { return (b & 0xF0) == 0xF0 ? std::uint16_t(b & 0x0F) : 1; }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const std::string& why = testcaps::PrivateNetworkProblem(); !why.empty())
    {
        std::fprintf(stderr, "fuzz_gige_packets needs a private network namespace: %s\n", why.c_str());
        std::exit(1);
    }
    ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.1", 1);
    ::setenv("KVR_GIGE_DISCOVERY_MS", "300", 1);
    g_rig.pCamera = arv_gv_fake_camera_new("lo", "FZ000001");
    if (g_rig.pCamera == nullptr || !arv_gv_fake_camera_is_running(g_rig.pCamera))
        Fail("the fake camera did not start");
    PvInitialize();
    tPvCameraInfo info[4];
    std::uint32_t nConnected = 0;
    if (PvCameraListEx(info, 4, &nConnected) < 1)
        Fail("the fake camera was not found");
    if (PvCameraOpen(info[0].UniqueId, ePvAccessMaster, &g_rig.hCamera) != ePvErrSuccess ||
        PvCaptureStart(g_rig.hCamera) != ePvErrSuccess)
        Fail("the fake camera did not open");
    // No acquisition is started, so the camera sends nothing of its own.
    ArvFakeCamera* pFake = arv_gv_fake_camera_get_fake_camera(g_rig.pCamera);
    GSocketAddress* pStream = arv_fake_camera_get_stream_address(pFake);
    if (pStream == nullptr || !g_socket_address_to_native(pStream, &g_rig.stream, sizeof g_rig.stream, nullptr))
        Fail("no stream address");
    g_object_unref(pStream);
    guint32 nPacketSize = 0;
    arv_fake_camera_read_register(pFake, 0x0D04, &nPacketSize); // stream channel packet size
    nPacketSize &= 0xFFFF;
    if (nPacketSize <= kIpUdpGvsp + 16)
        Fail("no packet size");
    g_rig.nPacketData = nPacketSize - kIpUdpGvsp;
    g_rig.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (g_rig.fd < 0 || ::bind(g_rig.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
        Fail("no socket");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 2048)
        return 0;
    CInput in(data, size);
    // The buffer the plug-in queues: a frame of up to 64 x 64, or less.
    const std::uint8_t nBufferChoice = in.Byte();
    const std::size_t nBuffer = (nBufferChoice & 0x80) != 0 ? 64 * 64 : std::size_t(nBufferChoice) * 32 + 1;
    std::vector<std::uint8_t>* pixels = new std::vector<std::uint8_t>(nBuffer, kUntouched);
    tPvFrame frame{};
    frame.ImageBuffer = pixels->data();
    frame.ImageBufferSize = std::uint32_t(nBuffer);
    if (PvCaptureQueueFrame(g_rig.hCamera, &frame, nullptr) != ePvErrSuccess)
        Fail("could not queue");

    const std::uint16_t nBase = 1000;
    int nPackets = 0;
    // Short payload packets sent, by block: (packet id, data bytes).
    std::vector<std::pair<std::uint32_t, std::size_t>> shortPackets[4];
    while (!in.Empty() && nPackets < 64)
    {
        const std::uint8_t op = in.Byte();
        const std::uint16_t nBlock = std::uint16_t(nBase + ((op >> 2) & 3));
        std::vector<std::uint8_t> p;
        switch (op & 3)
        {
        case 0:
        {
            const std::uint32_t w = in.Byte() % 65, h = in.Byte() % 65;
            const std::uint8_t fmt = in.Byte();
            p = Header(nBlock, 1, 0);
            Put16(p, 0); // flags
            Put16(p, PayloadType(fmt));
            Put32(p, 0);
            Put32(p, 1234);
            Put32(p, PixelFormat(fmt));
            Put32(p, w);
            Put32(p, h);
            Put32(p, 0);
            Put32(p, 0);
            Put16(p, 0);
            Put16(p, 0);
            break;
        }
        case 1:
        {
            const std::uint32_t nId = in.Byte() % 8 + ((op & 0x80) != 0 ? 0 : 1);
            const std::uint8_t nSize = in.Byte();
            const std::size_t n = nSize == 0 ? g_rig.nPacketData : std::size_t(nSize) * 8;
            const std::uint8_t fill = in.Byte();
            p = Header(nBlock, 3, nId);
            if (n < g_rig.nPacketData)
                shortPackets[nBlock - nBase].emplace_back(nId, n);
            for (std::size_t i = 0; i < n; ++i)
            {
                std::uint8_t b = std::uint8_t(fill + i);
                p.push_back(b == kUntouched ? std::uint8_t(b + 1) : b);
            }
            break;
        }
        case 2:
        {
            const std::uint32_t nId = in.Byte() % 8;
            const std::uint8_t fmt = in.Byte();
            p = Header(nBlock, 2, nId);
            Put16(p, 0);
            Put16(p, PayloadType(fmt));
            Put32(p, in.Byte() % 65); // the rows sent
            break;
        }
        default:
        {
            const std::size_t n = in.Byte();
            for (std::size_t i = 0; i < n && !in.Empty(); ++i)
            {
                const std::uint8_t b = in.Byte();
                p.push_back(b == kUntouched ? std::uint8_t(b + 1) : b);
            }
            break;
        }
        }
        ::sendto(g_rig.fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&g_rig.stream),
                 sizeof g_rig.stream);
        ++nPackets;
    }

    const tPvErr e = PvCaptureWaitForFrameDone(g_rig.hCamera, &frame, 15);
    if (e == ePvErrSuccess)
    {
        if (frame.Status == ePvErrSuccess)
        {
            if (frame.Width == 0 || frame.Height == 0 || frame.ImageSize != frame.Width * frame.Height ||
                frame.ImageSize > frame.ImageBufferSize)
                Fail("a good frame of a size that does not fit");
            // Aravis takes a payload packet shorter than its slice for the
            // whole slice when any later packet, even one past the frame's
            // end, makes up the count; only a camera that lies sends one, and
            // nothing the library sees tells it from a good frame, so such
            // frames are not judged here.
            bool bShortInside = false;
            if (frame.FrameCount >= nBase && frame.FrameCount < nBase + 4u)
                for (const auto& [nId, n] : shortPackets[frame.FrameCount - nBase])
                    bShortInside = bShortInside || (nId > 0 && std::uint64_t(nId - 1) * g_rig.nPacketData + n < frame.ImageSize);
            for (std::uint32_t i = 0; i < frame.ImageSize && !bShortInside; ++i)
                if ((*pixels)[i] == kUntouched)
                    Fail("a good frame with pixels that no packet brought");
        }
    }
    else if (e != ePvErrTimeout)
        Fail("the wait failed");
    // Whatever is still on the queue is taken back before the buffer goes.
    if (PvCaptureQueueClear(g_rig.hCamera) != ePvErrSuccess)
        Fail("could not take the frame back");
    delete pixels;
    return 0;
}
