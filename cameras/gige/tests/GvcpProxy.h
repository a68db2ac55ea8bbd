#pragma once
// A UDP proxy between the plug-in and the fake camera that can misbehave:
// it answers GVCP on its own address (port 3956) and forwards to the
// camera, bends the camera's stream destination through itself, and on
// request drops stream packets (all of them, or every n-th data packet with
// the host's resend requests) or holds the camera's control answers back.
#include "Capabilities.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace gigetest {

class CGvcpProxy
{
public:
    std::atomic<bool> m_bDropAllStream{false};
    std::atomic<int> m_nDropEveryNthData{0};
    std::atomic<int> m_nDelayRepliesMs{0};
    std::atomic<int> m_nDroppedStream{0};
    std::atomic<int> m_nForwardedStream{0};
    // Not 0: every frame's pixels are replaced by one fixed picture of this
    // width that changes along rows and columns differently (the fake
    // camera's own ramp moves with every frame).
    std::atomic<int> m_nStablePatternWidth{0};
    // Answers register reads itself with "not implemented", as a camera
    // without the address registers does.
    std::atomic<bool> m_bRefuseRegisterReads{false};
    // Drops every packet of the next frame (from its leader on), then no more.
    std::atomic<bool> m_bDropNextFrame{false};
    // The next frame ends early: half its data packets, then its trailer
    // numbered as if no more had been sent (a camera that cut the frame short).
    std::atomic<bool> m_bCutNextFrameShort{false};
    // From the next frame on, its first n packets only, then nothing more
    // (a camera that died in the middle of a frame); -1 = off.
    std::atomic<int> m_nPassOfNextFrame{-1};

    bool Start(const char* szListen = "127.0.0.2", const char* szCamera = "127.0.0.1")
    {
        m_camera = Address(szCamera, 3956);
        m_control = Bound(Address(szListen, 3956));
        m_streamIn = Bound(Address("127.0.0.1", 0));
        // Stream packets leave from the proxy's own address: Aravis may read
        // the stream through a packet socket that filters on the camera's.
        m_streamOut = Bound(Address(szListen, 0));
        if (m_control < 0 || m_streamIn < 0 || m_streamOut < 0)
            return false;
        // A frame arrives as a burst of about a thousand packets; the
        // default buffer would drop some of them before the loop reads them,
        // and the tests count what the proxy drops (GIGE_NEED_PROXY skips
        // where the buffers cannot be had).
        const int nBuffer = 16 << 20;
        if (::setsockopt(m_streamIn, SOL_SOCKET, SO_RCVBUFFORCE, &nBuffer, sizeof nBuffer) != 0 ||
            ::setsockopt(m_streamOut, SOL_SOCKET, SO_SNDBUFFORCE, &nBuffer, sizeof nBuffer) != 0)
            return false;
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(m_streamIn, reinterpret_cast<sockaddr*>(&local), &len);
        m_nStreamPort = ntohs(local.sin_port);
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    ~CGvcpProxy()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_control, m_streamIn, m_streamOut})
            if (fd >= 0)
                ::close(fd);
        for (Peer& p : m_peers)
            ::close(p.upstream);
    }

private:
    struct Peer
    {
        sockaddr_in host;
        int upstream;
    };
    struct Held
    {
        std::chrono::steady_clock::time_point due;
        sockaddr_in to;
        std::vector<std::uint8_t> bytes;
    };

    static sockaddr_in Address(const char* ip, std::uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }
    static int Bound(const sockaddr_in& a)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static std::uint32_t Get32(const std::uint8_t* p)
    {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }
    static void Put32(std::uint8_t* p, std::uint32_t v)
    {
        p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
    }

    Peer& PeerFor(const sockaddr_in& host)
    {
        for (Peer& p : m_peers)
            if (p.host.sin_addr.s_addr == host.sin_addr.s_addr && p.host.sin_port == host.sin_port)
                return p;
        Peer p{host, Bound(Address("127.0.0.1", 0))};
        ::connect(p.upstream, reinterpret_cast<const sockaddr*>(&m_camera), sizeof m_camera);
        m_peers.push_back(p);
        return m_peers.back();
    }

    // Host to camera: the stream destination is bent through the proxy.
    bool Rewrite(std::vector<std::uint8_t>& d)
    {
        if (d.size() < 8 || d[0] != 0x42)
            return true;
        const std::uint16_t command = std::uint16_t((d[2] << 8) | d[3]);
        if (command == 0x0040) // packet resend
            return m_nDropEveryNthData == 0;
        if (command != 0x0082) // write register
            return true;
        for (std::size_t at = 8; at + 8 <= d.size(); at += 8)
        {
            const std::uint32_t address = Get32(&d[at]);
            std::uint32_t value = Get32(&d[at + 4]);
            if (address == 0x0D00) // stream channel port
            {
                m_nHostStreamPort = std::uint16_t(value & 0xFFFF);
                value = (value & 0xFFFF0000u) | m_nStreamPort;
            }
            else if (address == 0x0D18) // stream channel destination
            {
                m_nHostStreamIp = value;
                value = 0x7F000001u;
            }
            Put32(&d[at + 4], value);
        }
        return true;
    }

    void StabilizePixels(std::uint8_t* p, std::size_t n)
    {
        const int w = m_nStablePatternWidth;
        if (w <= 0 || n <= 8 || (p[4] & 0x0F) != 3)
            return;
        const std::uint32_t packet = (std::uint32_t(p[5]) << 16) | (std::uint32_t(p[6]) << 8) | p[7];
        if (packet == 1)
            m_nPayloadBytes = n - 8;
        if (packet == 0 || m_nPayloadBytes == 0)
            return;
        const std::size_t first = std::size_t(packet - 1) * m_nPayloadBytes;
        for (std::size_t k = 0; k + 8 < n; ++k)
        {
            const std::size_t at = first + k;
            const std::size_t x = at % std::size_t(w), y = at / std::size_t(w);
            p[8 + k] = std::uint8_t((x + 3 * y) % 251);
        }
    }

    bool KeepStreamPacket(std::uint8_t* p, std::size_t n)
    {
        if (m_bDropAllStream)
            return false;
        if (n >= 8)
        {
            const int block = (p[2] << 8) | p[3];
            const int format = p[4] & 0x0F;
            if (format == 1 && m_bDropNextFrame.exchange(false))
                m_nDropBlock = block;
            if (block == m_nDropBlock)
                return false;
            if (format == 1 && block != m_nCutBlock)
                m_nCutBlock = m_bCutNextFrameShort.exchange(false) ? block : -1, m_nCutLast = 0;
            if (block == m_nCutBlock)
            {
                const std::uint32_t id = (std::uint32_t(p[5]) << 16) | (std::uint32_t(p[6]) << 8) | p[7];
                if (format == 3 && id > 20)
                    return false; // resent ones too
                if (format == 3)
                    m_nCutLast = std::max(m_nCutLast, id);
                if (format == 2)
                {
                    const std::uint32_t trailer = m_nCutLast + 1;
                    p[5] = std::uint8_t(trailer >> 16), p[6] = std::uint8_t(trailer >> 8), p[7] = std::uint8_t(trailer);
                }
            }
            if (format == 1 && m_nPassOfNextFrame >= 0 && m_nPassBlock < 0)
                m_nPassBlock = block, m_nPassed = 0;
            if (m_nPassBlock >= 0)
            {
                if (m_nPassed >= m_nPassOfNextFrame)
                {
                    m_bDropAllStream = true;
                    return false;
                }
                ++m_nPassed;
            }
        }
        const int every = m_nDropEveryNthData;
        if (every > 0 && n >= 8 && (p[4] & 0x0F) == 3 && ++m_nDataCount % every == 0)
            return false;
        return true;
    }

    void Run()
    {
        std::uint8_t buffer[65536];
        while (!m_bStop)
        {
            std::vector<pollfd> fds = {{m_control, POLLIN, 0}, {m_streamIn, POLLIN, 0}};
            for (const Peer& p : m_peers)
                fds.push_back({p.upstream, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 5);
            const auto now = std::chrono::steady_clock::now();
            while (!m_held.empty() && m_held.front().due <= now)
            {
                const Held& h = m_held.front();
                ::sendto(m_control, h.bytes.data(), h.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&h.to),
                         sizeof h.to);
                m_held.pop_front();
            }
            if (fds[0].revents & POLLIN)
            {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(m_control, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0)
                {
                    std::vector<std::uint8_t> d(buffer, buffer + n);
                    if (m_bRefuseRegisterReads && d.size() >= 8 && d[2] == 0x00 && d[3] == 0x80)
                    {
                        const std::uint8_t refusal[8] = {0x80, 0x01, 0x00, 0x81, 0, 0, d[6], d[7]};
                        ::sendto(m_control, refusal, sizeof refusal, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
                    }
                    else if (Rewrite(d))
                        ::send(PeerFor(from).upstream, d.data(), d.size(), 0);
                }
            }
            if (fds[1].revents & POLLIN)
            {
                const ssize_t n = ::recv(m_streamIn, buffer, sizeof buffer, 0);
                if (n > 0 && m_nHostStreamPort != 0)
                {
                    if (KeepStreamPacket(buffer, std::size_t(n)))
                    {
                        StabilizePixels(buffer, std::size_t(n));
                        sockaddr_in to{};
                        to.sin_family = AF_INET;
                        to.sin_port = htons(m_nHostStreamPort);
                        to.sin_addr.s_addr = htonl(m_nHostStreamIp);
                        ::sendto(m_streamOut, buffer, std::size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                        ++m_nForwardedStream;
                    }
                    else
                        ++m_nDroppedStream;
                }
            }
            for (std::size_t k = 2; k < fds.size(); ++k)
            {
                if (!(fds[k].revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(fds[k].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    continue;
                const sockaddr_in host = m_peers[k - 2].host;
                const int delay = m_nDelayRepliesMs;
                if (delay > 0)
                    m_held.push_back({now + std::chrono::milliseconds(delay), host,
                                      std::vector<std::uint8_t>(buffer, buffer + n)});
                else
                    ::sendto(m_control, buffer, std::size_t(n), 0, reinterpret_cast<const sockaddr*>(&host), sizeof host);
            }
        }
    }

    sockaddr_in m_camera{};
    int m_control = -1, m_streamIn = -1, m_streamOut = -1;
    std::uint16_t m_nStreamPort = 0, m_nHostStreamPort = 0;
    std::uint32_t m_nHostStreamIp = 0;
    std::uint64_t m_nDataCount = 0;
    int m_nDropBlock = -1;
    int m_nCutBlock = -1;
    std::uint32_t m_nCutLast = 0;
    int m_nPassBlock = -1, m_nPassed = 0;
    std::size_t m_nPayloadBytes = 0;
    std::vector<Peer> m_peers;
    std::deque<Held> m_held;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

} // namespace gigetest

// In a test body: skip where the proxy's socket buffers cannot be had, else start it.
#define GIGE_NEED_PROXY(proxy)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if (!testcaps::ForcedSocketBufferProblem().empty())                                                  \
            GTEST_SKIP() << "the test network's proxy: " << testcaps::ForcedSocketBufferProblem();            \
        ASSERT_TRUE((proxy).Start());                                                                        \
    } while (0)
