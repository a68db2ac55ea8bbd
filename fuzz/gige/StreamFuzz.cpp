// The GigE stream as the camera library hands it to the plug-in: whatever
// packets reach the stream port (leaders, payload, trailers, any block and
// packet ids, packets missing, a trailer too early) are assembled by Aravis
// into the caller's buffer, and the library's verdict on the frame must hold
// what the plug-in relies on: a good frame is one whole Mono8 image that fits
// the buffer, and nothing is written past the buffer (the sanitizer watches).
//
// The camera is Aravis's fake camera in this process, software-triggered and
// never triggered, in a private network of the run's own (a user namespace
// where the run is not privileged), so that only the input's packets come.
#include "Capabilities.h"
#include "GvcpClient.h"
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
#include <vector>

namespace
{
constexpr std::uint32_t kWidth = 64, kHeight = 32;

tPvHandle g_camera = nullptr;
std::uint32_t g_nBytes = 0;
int g_sender = -1;
sockaddr_in g_stream{};

bool SetUp()
{
    if (const std::string& why = testcaps::PrivateNetworkProblem(); !why.empty())
    {
        std::fprintf(stderr, "fuzz_gige_stream: %s\n", why.c_str());
        return false;
    }
    ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.1", 1);
    ::setenv("KVR_GIGE_DISCOVERY_MS", "100", 1);
    static ArvGvFakeCamera* fake = arv_gv_fake_camera_new("127.0.0.1", "FUZZ1");
    if (fake == nullptr || !arv_gv_fake_camera_is_running(fake))
        return false;
    PvInitialize();
    tPvCameraInfo list[4];
    if (PvCameraListEx(list, 4, nullptr) != 1 || PvCameraOpen(list[0].UniqueId, ePvAccessMaster, &g_camera) != 0)
        return false;
    if (PvAttrEnumSet(g_camera, "PixelFormat", "Mono8") != 0 || PvAttrUint32Set(g_camera, "Width", kWidth) != 0 ||
        PvAttrUint32Set(g_camera, "Height", kHeight) != 0 ||
        PvAttrUint32Get(g_camera, "TotalBytesPerFrame", &g_nBytes) != 0 || PvCaptureStart(g_camera) != 0 ||
        PvAttrEnumSet(g_camera, "FrameStartTriggerMode", "Software") != 0 ||
        PvCommandRun(g_camera, "AcquisitionStart") != 0)
        return false;
    // Where the stream goes: the camera's first stream channel port register.
    std::vector<std::uint32_t> port;
    if (gvcp::ReadRegisters(0x7F000001u, {0x0D00}, port) != 0 || (port[0] & 0xFFFF) == 0)
        return false;
    g_stream.sin_family = AF_INET;
    g_stream.sin_port = htons(std::uint16_t(port[0] & 0xFFFF));
    g_stream.sin_addr.s_addr = htonl(0x7F000001u);
    g_sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return g_sender >= 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!SetUp())
    {
        std::fprintf(stderr, "fuzz_gige_stream: no camera to fuzz the stream of\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The caller's buffer, exactly the frame's size, as the plug-in sizes it.
    std::vector<std::uint8_t> buffer(g_nBytes);
    tPvFrame frame{};
    frame.ImageBuffer = buffer.data();
    frame.ImageBufferSize = g_nBytes;
    if (PvCaptureQueueFrame(g_camera, &frame, nullptr) != 0)
        std::abort();
    // Datagrams of the input: a 16-bit length, then that many bytes.
    int nSent = 0;
    while (size >= 2 && nSent < 64)
    {
        const std::size_t n = std::min<std::size_t>(std::size_t(data[0]) << 8 | data[1], size - 2);
        ::sendto(g_sender, data + 2, n, 0, reinterpret_cast<const sockaddr*>(&g_stream), sizeof g_stream);
        data += 2 + n;
        size -= 2 + n;
        ++nSent;
    }
    tPvErr e = ePvErrTimeout;
    for (int k = 0; k < 20 && e == ePvErrTimeout; ++k)
        e = PvCaptureWaitForFrameDone(g_camera, &frame, 10);
    if (e == ePvErrTimeout)
        PvCaptureQueueClear(g_camera);
    else if (e == ePvErrSuccess && frame.Status == ePvErrSuccess &&
             (frame.Width != kWidth || frame.Height != kHeight || frame.ImageSize > frame.ImageBufferSize))
        std::abort();
    return 0;
}
