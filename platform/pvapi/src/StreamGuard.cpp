#include "StreamGuard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace streamguard {

bool Guard(int fd, std::uint32_t nPacketData, std::uint32_t nBufferBytes)
{
    // Payload packet n (from 1) lands at (n - 1) x its data size.
    const std::uint32_t nLastId =
        nPacketData == 0 ? 0xFFFFFFu : std::uint32_t(std::min<std::uint64_t>((std::uint64_t(nBufferBytes) + nPacketData - 1) / nPacketData, 0xFFFFFFu));
    // A UDP socket's filter sees the datagram from its UDP header on; the
    // stream header follows it: status, block id, then the content type
    // (its top bit flags extended ids) and the packet id.
    constexpr std::uint32_t kUdp = 8;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kUdp + kStreamHeader, 0, 6),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kUdp + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 3, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kUdp + 4),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xFFFFFFu),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, nLastId, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

int ReserveFrame(int fd, std::uint32_t nFrameBytes)
{
    // A datagram costs the queue its buffer's true size, up to twice its data
    // on loopback; the kernel doubles the figure asked once more for that.
    constexpr std::uint64_t kMost = 256u << 20;
    const int nWanted = int(std::min<std::uint64_t>(2 * std::uint64_t(nFrameBytes) + (64u << 10), kMost));
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &nWanted, sizeof nWanted) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nWanted, sizeof nWanted);
    int nGranted = 0;
    socklen_t nLen = sizeof nGranted;
    return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nGranted, &nLen) == 0 ? nGranted : 0;
}

std::vector<int> SocketsOnPort(std::uint16_t nPort)
{
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    while (const dirent* e = ::readdir(dir))
    {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir))
            continue;
        int nType = 0;
        socklen_t nLen = sizeof nType;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &nType, &nLen) != 0 || nType != SOCK_DGRAM)
            continue;
        sockaddr_in local{};
        nLen = sizeof local;
        if (::getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &nLen) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == nPort)
            fds.push_back(int(fd));
    }
    ::closedir(dir);
    return fds;
}

} // namespace streamguard
