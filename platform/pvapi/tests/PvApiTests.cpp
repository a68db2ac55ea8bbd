// The camera library against the Aravis fake camera, in a private network.
#include "GigeTestNetwork.h"
#include "PvApi.h"
#include "StreamGuard.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <set>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The ports of this process's IPv4 UDP sockets.
std::set<std::uint16_t> UdpPorts()
{
    std::set<std::uint16_t> ports;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir != nullptr)
    {
        const dirent* e = ::readdir(dir);
        if (e == nullptr)
            break;
        const int fd = std::atoi(e->d_name);
        int nType = 0;
        socklen_t n = sizeof nType;
        sockaddr_in a{};
        socklen_t nA = sizeof a;
        if (fd > 2 && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &nType, &n) == 0 && nType == SOCK_DGRAM &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &nA) == 0 && a.sin_family == AF_INET)
            ports.insert(ntohs(a.sin_port));
    }
    if (dir != nullptr)
        ::closedir(dir);
    return ports;
}

void SendTo(int fd, std::uint16_t nPort, const void* p, std::size_t n)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(nPort);
    ::sendto(fd, p, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Calls f(size, from) for each datagram fd holds once loopback has handed on
// what was sent (a loaded host runs that part later), until fd has been
// quiet for 200 ms. Nothing is read before, so the queue holds all there is.
template <typename From, typename F> void Drain(int fd, F f)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::uint8_t> buffer(65536);
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 200) > 0; p.revents = 0)
    {
        From from{};
        socklen_t n = sizeof from;
        const ssize_t r =
            ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
        if (r >= 0)
            f(std::size_t(r), from);
    }
}

// fd bound to a free loopback port; the port is 0 when it could not be.
sockaddr_in BoundOnLoopback(int fd)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        a.sin_port = 0;
    return a;
}

// A stream datagram of nSize bytes whose header (cut to the size) names its content and packet id.
std::vector<std::uint8_t> StreamPacket(std::uint8_t nContent, std::uint32_t nId, std::size_t nSize)
{
    std::vector<std::uint8_t> p(nSize, 0x11);
    const std::uint8_t h[8] = {0, 0, 0, 1, nContent, std::uint8_t(nId >> 16), std::uint8_t(nId >> 8),
                               std::uint8_t(nId)};
    std::copy(h, h + std::min<std::size_t>(8, nSize), p.begin());
    return p;
}

// The same with extended ids: a 20-byte header, the 32-bit id at byte 16.
std::vector<std::uint8_t> ExtendedStreamPacket(std::uint8_t nContent, std::uint32_t nId, std::size_t nSize)
{
    std::vector<std::uint8_t> p(nSize, 0x11);
    std::uint8_t h[20] = {0, 0, 0, 0, nContent, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int k = 0; k < 4; ++k)
        h[16 + k] = std::uint8_t(nId >> (24 - 8 * k));
    std::copy(h, h + std::min<std::size_t>(20, nSize), p.begin());
    return p;
}

// For payload packets of 100 bytes (88 with extended ids) into a buffer of
// 250 (ids 1 to 3 start inside it): runts, payload inside and past the
// buffer, a high id byte, leaders that are and are not packet 0, trailers
// one and two past the last payload packet, in both id forms. A guard keeps
// 8, 108, 108, 44, 16, 120, 40 and 20 bytes.
std::vector<std::vector<std::uint8_t>> GuardCases()
{
    return {StreamPacket(3, 1, 2),          StreamPacket(3, 1, 7),          StreamPacket(3, 1, 8),
            StreamPacket(3, 1, 108),        StreamPacket(3, 3, 108),        StreamPacket(3, 4, 108),
            StreamPacket(3, 0x10003, 108),  StreamPacket(1, 0, 44),         StreamPacket(2, 4, 16),
            StreamPacket(2, 5, 16),         StreamPacket(1, 44, 44),        ExtendedStreamPacket(0x83, 3, 120),
            ExtendedStreamPacket(0x83, 4, 120), ExtendedStreamPacket(0x81, 0, 40), ExtendedStreamPacket(0x82, 4, 20),
            ExtendedStreamPacket(0x82, 0x10000000, 20), ExtendedStreamPacket(0x83, 1, 12)};
}

TEST(StreamGuard, RuntsAndPayloadPastTheBufferAreDropped)
{
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0), tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = BoundOnLoopback(rx);
    ASSERT_NE(a.sin_port, 0);
    ASSERT_EQ(streamguard::SocketsOnPort(ntohs(a.sin_port)), std::vector<int>{rx});
    ASSERT_TRUE(streamguard::Guard(rx, 100, 250));
    for (const auto& p : GuardCases())
        SendTo(tx, ntohs(a.sin_port), p.data(), p.size());
    std::vector<std::size_t> got;
    Drain<sockaddr_in>(rx, [&](std::size_t n, const sockaddr_in&) { got.push_back(n); });
    EXPECT_EQ(got, (std::vector<std::size_t>{8, 108, 108, 44, 16, 120, 40, 20}));
    ::close(rx);
    ::close(tx);
}

TEST(StreamGuard, APacketSocketKeepsOnlyTheStreamAravisCanTake)
{
    const int ring = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (ring < 0)
        GTEST_SKIP() << "no packet socket here (CAP_NET_RAW): " << std::strerror(errno);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = int(::if_nametoindex("lo"));
    ASSERT_EQ(::bind(ring, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The stream's port, held as Aravis holds it.
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0), tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = BoundOnLoopback(rx);
    ASSERT_NE(a.sin_port, 0);
    const std::uint16_t nPort = ntohs(a.sin_port);
    ASSERT_TRUE(streamguard::GuardPacketSocket(ring, INADDR_LOOPBACK, INADDR_LOOPBACK, nPort, 100, 250));
    EXPECT_EQ(streamguard::PacketSocketsFor(INADDR_LOOPBACK, nPort), std::vector<int>{ring});
    EXPECT_TRUE(streamguard::PacketSocketsFor(INADDR_LOOPBACK, std::uint16_t(nPort + 1)).empty());
    for (const auto& p : GuardCases())
        SendTo(tx, nPort, p.data(), p.size());
    const auto other = StreamPacket(3, 1, 108);
    SendTo(tx, std::uint16_t(nPort + 1), other.data(), other.size());
    // Each datagram passes lo twice; the arriving copy counts.
    std::vector<std::size_t> got;
    Drain<sockaddr_ll>(ring,
                       [&](std::size_t n, const sockaddr_ll& from)
                       {
                           if (from.sll_pkttype != PACKET_OUTGOING)
                               got.push_back(n - 14 - 20 - 8);
                       });
    EXPECT_EQ(got, (std::vector<std::size_t>{8, 108, 108, 44, 16, 120, 40, 20}));
    ::close(ring);
    ::close(rx);
    ::close(tx);
}

TEST(StreamGuard, AWholeFrameWaitsInTheSocketWhileNobodyReads)
{
    // The stream thread of a loaded host: descheduled while the camera sends.
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0), tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = BoundOnLoopback(rx);
    ASSERT_NE(a.sin_port, 0);
    constexpr std::uint32_t kFrame = 1280 * 1024, kData = 1400 - 36;
    if (streamguard::ReserveFrame(rx, kFrame) < int(2 * kFrame))
        GTEST_SKIP() << "net.core.rmem_max is below a frame and this process may not exceed it (no CAP_NET_ADMIN)";
    std::vector<std::uint8_t> packet(kData + 8, 0x22);
    const std::uint32_t nPackets = (kFrame + kData - 1) / kData + 2;
    for (std::uint32_t k = 0; k < nPackets; ++k)
        SendTo(tx, ntohs(a.sin_port), packet.data(), packet.size());
    std::uint32_t nGot = 0;
    Drain<sockaddr_in>(rx, [&](std::size_t, const sockaddr_in&) { ++nGot; });
    EXPECT_EQ(nGot, nPackets) << "leader, payload and trailer all queued";
    ::close(rx);
    ::close(tx);
}

class PvApiFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The macro skips or fails by returning from SetUp, so it has to stand here directly. The
        // test body then does not run, but TearDown still does.
        GIGE_NEED_FAKE_CAMERA(m_camera);
        PvInitialize();
        tPvCameraInfo list[8];
        // Exactly one, since the private network holds only loopback and this camera.
        ASSERT_EQ(PvCameraListEx(list, 8, nullptr), 1u);
        m_info = list[0];
    }
    void TearDown() override { PvUnInitialize(); }

    tPvHandle OpenCamera()
    {
        tPvHandle h = nullptr;
        // EXPECT rather than ASSERT, because ASSERT can only return from a void function. On
        // failure the handle stays null, so callers check it.
        EXPECT_EQ(PvCameraOpen(m_info.UniqueId, ePvAccessMaster, &h), ePvErrSuccess);
        return h;
    }

    // The set-up the plug-in makes: 1280 x 1024 grey, software trigger, running.
    void StartSoftwareTriggered(tPvHandle h)
    {
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(PvAttrEnumSet(h, "PixelFormat", "Mono8"), ePvErrSuccess);
        ASSERT_EQ(PvAttrUint32Set(h, "Width", 1280), ePvErrSuccess);
        ASSERT_EQ(PvAttrUint32Set(h, "Height", 1024), ePvErrSuccess);
        ASSERT_EQ(PvCaptureStart(h), ePvErrSuccess);
        // The trigger mode is set before acquisition starts, so that the camera waits for a
        // trigger instead of running freely.
        ASSERT_EQ(PvAttrEnumSet(h, "FrameStartTriggerMode", "Software"), ePvErrSuccess);
        ASSERT_EQ(PvCommandRun(h, "AcquisitionStart"), ePvErrSuccess);
    }

    // Waits as the plug-in does: 10 ms slices, at most 802.
    static tPvErr WaitSliced(tPvHandle h, tPvFrame& frame, int nSlices = 802)
    {
        // Starting from the timeout code lets the loop begin; any other result ends it. The
        // default allows 802 times 10 ms, about 8 seconds, and 5 slices about 50 ms.
        tPvErr e = ePvErrTimeout;
        for (int k = 0; k < nSlices && e == ePvErrTimeout; ++k)
            e = PvCaptureWaitForFrameDone(h, &frame, 10);
        return e;
    }

    void SendWhatAravisCannotTakeThenAFrame();

    gigetest::CFakeGigeCamera m_camera;
    tPvCameraInfo m_info{};
    bool m_bRing = false; // Aravis read the stream from its packet socket
};

TEST_F(PvApiFake, DiscoveryListsTheCameraWithItsSerialAndAddress)
{
    EXPECT_NE(m_info.UniqueId, 0u);
    EXPECT_STREQ(m_info.SerialString, "GV01");
    // The library reports addresses in network byte order, hence ntohl before comparing.
    EXPECT_EQ(ntohl(m_info.IpAddress), 0x7F000001u);
    tPvCameraInfo list[8];
    // A value the call must overwrite, so the 0 below is not just a leftover.
    std::uint32_t total = 99;
    EXPECT_EQ(PvCameraListUnreachableEx(list, 8, &total), 0u);
    EXPECT_EQ(total, 0u);
    // The id stays for the same camera.
    ASSERT_EQ(PvCameraListEx(list, 8, nullptr), 1u);
    EXPECT_EQ(list[0].UniqueId, m_info.UniqueId);
}

TEST_F(PvApiFake, CameraNameIsTheUserDefinedNameThatDiscoveryCarries)
{
    tPvHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    // 14 characters and a terminator fit the 16-byte register.
    EXPECT_EQ(PvAttrStringSet(h, "CameraName", "thLinecutter7B"), ePvErrSuccess);
    EXPECT_EQ(PvAttrStringSet(h, "CameraName", "sixteen-bytes-xx"), ePvErrOutOfRange)
        << "no room left for the terminator";
    PvCameraClose(h);
    // A new listing reads the name back through discovery. It must still be the first one, as the
    // refused name may not have changed the register.
    tPvCameraInfo list[8];
    ASSERT_EQ(PvCameraListEx(list, 8, nullptr), 1u);
    EXPECT_STREQ(list[0].DisplayName, "thLinecutter7B");
}

TEST_F(PvApiFake, OnlyOneMasterAtATime)
{
    tPvHandle a = OpenCamera();
    ASSERT_NE(a, nullptr);
    tPvHandle b = nullptr;
    // The refusal holds even within one process, and the second handle stays null.
    EXPECT_EQ(PvCameraOpen(m_info.UniqueId, ePvAccessMaster, &b), ePvErrAccessDenied);
    EXPECT_EQ(b, nullptr);
    PvCameraClose(a);
    // Closing the first handle gives up control, so the same camera opens again at once.
    b = OpenCamera();
    EXPECT_NE(b, nullptr);
    PvCameraClose(b);
    EXPECT_EQ(PvCameraOpen(987654, ePvAccessMaster, &b), ePvErrNotFound);
}

TEST_F(PvApiFake, AttributesGoThroughTheNameTable)
{
    tPvHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(PvAttrEnumSet(h, "PixelFormat", "Mono8"), ePvErrSuccess);
    ASSERT_EQ(PvAttrUint32Set(h, "Width", 1280), ePvErrSuccess);
    ASSERT_EQ(PvAttrUint32Set(h, "Height", 1024), ePvErrSuccess);
    std::uint32_t bytes = 0;
    ASSERT_EQ(PvAttrUint32Get(h, "TotalBytesPerFrame", &bytes), ePvErrSuccess);
    // Mono8 takes one byte a pixel, so a frame is 1280 x 1024 = 1310720 bytes.
    EXPECT_EQ(bytes, 1280u * 1024u);

    std::uint32_t us = 0;
    ASSERT_EQ(PvAttrUint32Set(h, "ExposureValue", 20000), ePvErrSuccess);
    ASSERT_EQ(PvAttrUint32Get(h, "ExposureValue", &us), ePvErrSuccess);
    EXPECT_EQ(us, 20000u);

    char text[64];
    std::size_t n = 0;
    ASSERT_EQ(PvAttrEnumSet(h, "FrameStartTriggerMode", "Software"), ePvErrSuccess);
    ASSERT_EQ(PvAttrEnumGet(h, "FrameStartTriggerMode", text, sizeof text, &n), ePvErrSuccess);
    EXPECT_STREQ(text, "Software");
    // The length counts the 8 letters of "Software" without the terminator.
    EXPECT_EQ(n, 8u);

    // Three different refusals: a name missing from the table, a value the camera's enumeration
    // lacks, and an enumeration read as an integer.
    EXPECT_EQ(PvAttrUint32Get(h, "NoSuchAttribute", &us), ePvErrNotFound);
    EXPECT_EQ(PvAttrEnumSet(h, "PixelFormat", "NoSuchFormat"), ePvErrOutOfRange);
    EXPECT_EQ(PvAttrUint32Get(h, "FrameStartTriggerMode", &us), ePvErrWrongType);
    // The fake camera has no user sets.
    EXPECT_EQ(PvAttrEnumGet(h, "ConfigFilePowerUp", text, sizeof text, &n), ePvErrNotFound);
    PvCameraClose(h);
}

TEST_F(PvApiFake, TriggeredFrameLandsInTheCallersBuffer)
{
    tPvHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    StartSoftwareTriggered(h);
    // The 50 bytes beyond the frame are a guard filled with 0xAA; ImageBufferSize leaves them out,
    // so the library must not touch them.
    std::vector<std::uint8_t> pixels(1280 * 1024 + 50, 0xAA);
    tPvFrame frame{};
    frame.ImageBuffer = pixels.data();
    frame.ImageBufferSize = 1280 * 1024;
    // The second round shows that a finished frame can be queued again with the same buffer.
    for (int shot = 0; shot < 2; ++shot)
    {
        ASSERT_EQ(PvCaptureQueueFrame(h, &frame, nullptr), ePvErrSuccess);
        // The frame is still pending from the line above, so queueing it twice is refused.
        EXPECT_EQ(PvCaptureQueueFrame(h, &frame, nullptr), ePvErrQueueFull);
        // Triggered only after the frame is queued, so that a buffer is waiting when the image
        // arrives.
        ASSERT_EQ(PvCommandRun(h, "FrameStartTriggerSoftware"), ePvErrSuccess);
        ASSERT_EQ(WaitSliced(h, frame), ePvErrSuccess);
        // Two results count: the wait says that the frame is finished, its Status whether the
        // image is good.
        ASSERT_EQ(frame.Status, ePvErrSuccess);
        EXPECT_EQ(frame.Width, 1280u);
        EXPECT_EQ(frame.Height, 1024u);
        // The fake camera draws a diagonal ramp: each pixel equals its
        // upper-right neighbour.
        int mismatches = 0;
        // Samples every seventh row and fifth column, 147 x 256 = 37632 pixels. Starting at row 1
        // and stopping before the last column keeps the upper-right neighbour inside the image.
        for (int y = 1; y < 1024; y += 7)
            for (int x = 0; x + 1 < 1280; x += 5)
                mismatches += pixels[std::size_t(y) * 1280 + x] != pixels[std::size_t(y - 1) * 1280 + x + 1];
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(pixels[1280 * 1024], 0xAA) << "nothing written past the frame";
    }
    PvCommandRun(h, "AcquisitionStop");
    PvCaptureEnd(h);
    PvCameraClose(h);
}

// A datagram shorter than a stream packet's header, or a payload packet past
// the buffer, on the stream's port used to take the process down inside
// Aravis's stream thread.
// Drops CAP_NET_RAW from the effective set for the rest of the process, as
// a station run by an ordinary user has it: no packet socket for Aravis.
bool DropRawSockets()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    if (::syscall(SYS_capset, &header, data) != 0)
        return false;
    const int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd >= 0)
        ::close(fd);
    return fd < 0;
}

class PvApiFakePlainSocket : public PvApiFake
{
};

TEST_F(PvApiFakePlainSocket, TheUdpSocketCarriesAWholeFrameAndDropsWhatAravisCannotTake)
{
    ASSERT_TRUE(DropRawSockets());
    SendWhatAravisCannotTakeThenAFrame();
    EXPECT_FALSE(m_bRing);
}

TEST_F(PvApiFake, PacketsAravisCannotTakeLeaveTheNextFrameGood)
{
    const int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (fd >= 0)
        ::close(fd);
    SendWhatAravisCannotTakeThenAFrame();
    EXPECT_EQ(m_bRing, fd >= 0) << "where a packet socket can be had, Aravis reads its ring, guarded";
}

void PvApiFake::SendWhatAravisCannotTakeThenAFrame()
{
    tPvHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    const std::set<std::uint16_t> before = UdpPorts();
    StartSoftwareTriggered(h);
    std::vector<std::uint16_t> stream;
    for (std::uint16_t nPort : UdpPorts())
        if (before.count(nPort) == 0)
            stream.push_back(nPort);
    ASSERT_FALSE(stream.empty());
    for (std::uint16_t nPort : stream) // the stream's, and the liveness probe's
        m_bRing = m_bRing || !streamguard::PacketSocketsFor(INADDR_LOOPBACK, nPort).empty();
    std::vector<std::uint8_t> pixels(1280 * 1024);
    tPvFrame frame{};
    frame.ImageBuffer = pixels.data();
    frame.ImageBufferSize = std::uint32_t(pixels.size());
    // A buffer waits, so the stream takes the packets in: a payload packet
    // of a frame that has no leader, then a runt read over its header's
    // leftovers, then a payload packet that would start past the buffer.
    ASSERT_EQ(PvCaptureQueueFrame(h, &frame, nullptr), ePvErrSuccess);
    const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const std::uint8_t runt[2] = {0x03, 0x00};
    auto payload = [](std::uint32_t nId)
    {
        std::vector<std::uint8_t> p(8 + 1364, 0x07);
        const std::uint8_t header[8] = {0, 0, 0x03, 0xE9, 0x03, std::uint8_t(nId >> 16), std::uint8_t(nId >> 8),
                                        std::uint8_t(nId)};
        std::copy(std::begin(header), std::end(header), p.begin());
        return p;
    };
    // The frame begun by its trailer, then its leader, then the far packet.
    const std::uint8_t trailer[16] = {0, 0, 0x03, 0xE9, 0x02, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0};
    std::uint8_t leader[44] = {0, 0, 0x03, 0xE9, 0x01, 0, 0, 0, 0, 0, 0, 1};
    const std::uint8_t geometry[12] = {0x01, 0x10, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0, 7}; // Mono16, width 0, height 7
    std::copy(std::begin(geometry), std::end(geometry), leader + 20);
    for (std::uint16_t nPort : stream)
    {
        const auto p2 = payload(2), pFar = payload(5000);
        SendTo(tx, nPort, p2.data(), p2.size());
        SendTo(tx, nPort, runt, sizeof runt);
        SendTo(tx, nPort, trailer, sizeof trailer);
        SendTo(tx, nPort, leader, sizeof leader);
        SendTo(tx, nPort, pFar.data(), 8 + 560);
    }
    ::close(tx);
    // The stray frame may take the buffer (as a frame error) or not.
    if (WaitSliced(h, frame, 100) == ePvErrSuccess)
    {
        ASSERT_EQ(PvCaptureQueueFrame(h, &frame, nullptr), ePvErrSuccess);
    }
    ASSERT_EQ(PvCommandRun(h, "FrameStartTriggerSoftware"), ePvErrSuccess);
    ASSERT_EQ(WaitSliced(h, frame), ePvErrSuccess);
    EXPECT_EQ(frame.Status, ePvErrSuccess);
    PvCommandRun(h, "AcquisitionStop");
    PvCaptureEnd(h);
    PvCameraClose(h);
}

TEST_F(PvApiFake, FrameThatNeverComesCanBeTakenBack)
{
    tPvHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    StartSoftwareTriggered(h);
    std::vector<std::uint8_t> pixels(1280 * 1024);
    tPvFrame frame{};
    frame.ImageBuffer = pixels.data();
    frame.ImageBufferSize = std::uint32_t(pixels.size());
    ASSERT_EQ(PvCaptureQueueFrame(h, &frame, nullptr), ePvErrSuccess);
    // Five slices are enough here, since a timeout is the wanted result.
    EXPECT_EQ(WaitSliced(h, frame, 5), ePvErrTimeout) << "no trigger, no frame";
    // The library still holds the frame and its buffer after a timeout. It must be taken back
    // before the frame can be queued again or the buffer freed.
    ASSERT_EQ(PvCaptureQueueClear(h), ePvErrSuccess);
    // The stream is usable again afterwards.
    ASSERT_EQ(PvCaptureQueueFrame(h, &frame, nullptr), ePvErrSuccess);
    ASSERT_EQ(PvCommandRun(h, "FrameStartTriggerSoftware"), ePvErrSuccess);
    ASSERT_EQ(WaitSliced(h, frame), ePvErrSuccess);
    EXPECT_EQ(frame.Status, ePvErrSuccess);
    PvCaptureEnd(h);
    PvCameraClose(h);
}

TEST_F(PvApiFake, FrameLargerThanTheBufferIsAFrameError)
{
    tPvHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    StartSoftwareTriggered(h);
    // Room for 307200 bytes plus 16 guard bytes, while the camera sends 1310720.
    std::vector<std::uint8_t> pixels(640 * 480 + 16, 0x55);
    tPvFrame frame{};
    frame.ImageBuffer = pixels.data();
    frame.ImageBufferSize = 640 * 480;
    ASSERT_EQ(PvCaptureQueueFrame(h, &frame, nullptr), ePvErrSuccess);
    ASSERT_EQ(PvCommandRun(h, "FrameStartTriggerSoftware"), ePvErrSuccess);
    // The wait itself succeeds, because the frame did finish; only its Status tells that the image
    // did not fit.
    ASSERT_EQ(WaitSliced(h, frame), ePvErrSuccess);
    EXPECT_NE(frame.Status, ePvErrSuccess);
    EXPECT_EQ(pixels[640 * 480], 0x55) << "nothing written past the buffer";
    PvCaptureEnd(h);
    PvCameraClose(h);
}

TEST_F(PvApiFake, FrameInAFormatWeCannotReadIsAFrameError)
{
    tPvHandle h = OpenCamera();
    ASSERT_NE(h, nullptr);
    StartSoftwareTriggered(h);
    // Switched behind the set-up's back: two bytes a pixel now.
    ASSERT_EQ(PvCommandRun(h, "AcquisitionStop"), ePvErrSuccess);
    // The format changes while acquisition is stopped, but the capture stays open throughout.
    ASSERT_EQ(PvAttrEnumSet(h, "PixelFormat", "Mono16"), ePvErrSuccess);
    ASSERT_EQ(PvCommandRun(h, "AcquisitionStart"), ePvErrSuccess);
    // Large enough for two bytes a pixel, 2621440 in total, so the error below cannot come from a
    // short buffer.
    std::vector<std::uint8_t> pixels(1280 * 1024 * 2);
    tPvFrame frame{};
    frame.ImageBuffer = pixels.data();
    frame.ImageBufferSize = std::uint32_t(pixels.size());
    ASSERT_EQ(PvCaptureQueueFrame(h, &frame, nullptr), ePvErrSuccess);
    ASSERT_EQ(PvCommandRun(h, "FrameStartTriggerSoftware"), ePvErrSuccess);
    ASSERT_EQ(WaitSliced(h, frame), ePvErrSuccess);
    EXPECT_EQ(frame.Status, ePvErrInvalidSetup);
    // An unreadable frame reports no width, so a caller cannot take its old contents for an image.
    EXPECT_EQ(frame.Width, 0u);
    PvCaptureEnd(h);
    PvCameraClose(h);
}

TEST_F(PvApiFake, AddressSettingsAreReadFromTheBootstrapRegisters)
{
    tPvIpSettings s{};
    ASSERT_EQ(PvCameraIpSettingsGet(m_info.UniqueId, &s), ePvErrSuccess);
    EXPECT_EQ(ntohl(s.CurrentIpAddress), 0x7F000001u);
    EXPECT_EQ(PvCameraIpSettingsGet(987654, &s), ePvErrNotFound);

    tPvIpSettings change = s;
    change.ConfigMode = ePvIpConfigPersistent;
    change.PersistentIpAddr = htonl(0x7F000001);
    change.PersistentIpSubnet = htonl(0xFF000000);
    change.PersistentIpGateway = htonl(0x7F0000FE);
    ASSERT_EQ(PvCameraIpSettingsChange(m_info.UniqueId, &change), ePvErrSuccess);
    ASSERT_EQ(PvCameraIpSettingsGet(m_info.UniqueId, &s), ePvErrSuccess);
    EXPECT_EQ(s.ConfigMode, std::uint32_t(ePvIpConfigPersistent))
        << "the method in force, though link-local addressing stays on beside it";
    EXPECT_EQ(ntohl(s.PersistentIpSubnet), 0xFF000000u);
    EXPECT_EQ(ntohl(s.PersistentIpGateway), 0x7F0000FEu);
}

} // namespace
