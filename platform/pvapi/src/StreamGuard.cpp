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

namespace {

// Payload packet n (from 1) lands at (n - 1) x its data size.
std::uint32_t LastId(std::uint32_t nPacketData, std::uint32_t nBufferBytes)
{
    return nPacketData == 0 ? 0xFFFFFFu
                            : std::uint32_t(std::min<std::uint64_t>(
                                  (std::uint64_t(nBufferBytes) + nPacketData - 1) / nPacketData, 0xFFFFFFu));
}

// A jump offset that Attach points at the program's last instruction, the drop.
constexpr std::uint8_t kToDrop = 0xFF;

bool Attach(int fd, std::vector<sock_filter> code)
{
    for (std::size_t k = 0; k < code.size(); ++k)
    {
        const auto toEnd = static_cast<std::uint8_t>(code.size() - 2 - k);
        if (code[k].jt == kToDrop)
            code[k].jt = toEnd;
        if (code[k].jf == kToDrop)
            code[k].jf = toEnd;
    }
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// The checks of the stream header at nAt; then the drop. Aravis takes a
// packet's id as an index into, or the size of, its table of a frame's
// packets: it writes past the table for a leader that is not packet 0, past
// the buffer for a payload packet that starts beyond it, and allocates id + 1
// entries for a trailer that opens a frame (a trailer's id may be at most
// one past the last payload packet's). Both id forms are checked: standard
// (24 bits in the header's second word) and extended (the content type's top
// bit; 32 bits at byte 16, the header 20 bytes long). Anything else is
// Aravis's to judge; what passes keeps nKeep bytes.
std::vector<sock_filter> StreamHeaderChecks(std::uint32_t nAt, std::uint32_t nPacketData, std::uint32_t nBufferBytes,
                                            std::uint32_t nKeep)
{
    constexpr std::uint32_t kExtendedHeader = 20;
    const std::uint32_t nLastId = LastId(nPacketData, nBufferBytes);
    const std::uint32_t nLastExtendedId =
        LastId(nPacketData > kExtendedHeader - kStreamHeader ? nPacketData - (kExtendedHeader - kStreamHeader) : 0,
               nBufferBytes);
    return {
        /* 0*/ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, nAt + 4),
        /* 1*/ BPF_STMT(BPF_ST, 0), // M[0]: the content type
        /* 2*/ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x80, 0, 6),
        // Extended ids: the whole header, its 32-bit id, the last payload id
        // for the smaller data a packet then carries.
        /* 3*/ BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        /* 4*/ BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, nAt + kExtendedHeader, 0, kToDrop),
        /* 5*/ BPF_STMT(BPF_LD | BPF_IMM, nLastExtendedId),
        /* 6*/ BPF_STMT(BPF_ST, 1), // M[1]: the last payload id
        /* 7*/ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nAt + 16),
        /* 8*/ BPF_STMT(BPF_JMP | BPF_JA, 4),
        // Standard ids.
        /* 9*/ BPF_STMT(BPF_LD | BPF_IMM, nLastId),
        /*10*/ BPF_STMT(BPF_ST, 1),
        /*11*/ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nAt + 4),
        /*12*/ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xFFFFFFu),
        // X: the packet id; A: the content type without the flag.
        /*13*/ BPF_STMT(BPF_MISC | BPF_TAX, 0),
        /*14*/ BPF_STMT(BPF_LD | BPF_MEM, 0),
        /*15*/ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x7F),
        /*16*/ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 3, 0),
        /*17*/ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 3, 4, 0),
        /*18*/ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 2, 5, 0),
        /*19*/ BPF_STMT(BPF_JMP | BPF_JA, 7),
        // Leader: packet 0.
        /*20*/ BPF_STMT(BPF_MISC | BPF_TXA, 0),
        /*21*/ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 5, kToDrop),
        // Payload: at most the last id.
        /*22*/ BPF_STMT(BPF_LD | BPF_MEM, 1),
        /*23*/ BPF_JUMP(BPF_JMP | BPF_JGE | BPF_X, 0, 3, kToDrop),
        // Trailer: at most one past it.
        /*24*/ BPF_STMT(BPF_LD | BPF_MEM, 1),
        /*25*/ BPF_STMT(BPF_ALU | BPF_ADD | BPF_K, 1),
        /*26*/ BPF_JUMP(BPF_JMP | BPF_JGE | BPF_X, 0, 0, kToDrop),
        /*27*/ BPF_STMT(BPF_RET | BPF_K, nKeep),
        /*28*/ BPF_STMT(BPF_RET | BPF_K, 0),
    };
}

// prefix, then the header's checks.
std::vector<sock_filter> Joined(std::vector<sock_filter> prefix, const std::vector<sock_filter>& checks)
{
    prefix.insert(prefix.end(), checks.begin(), checks.end());
    return prefix;
}

// Calls f(fd) for each of this process's open descriptors.
template <typename F> void EachDescriptor(F f)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    while (const dirent* e = ::readdir(dir))
    {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && fd != ::dirfd(dir))
            f(int(fd));
    }
    ::closedir(dir);
}

} // namespace

bool Guard(int fd, std::uint32_t nPacketData, std::uint32_t nBufferBytes)
{
    // A UDP socket's filter sees the datagram from its UDP header on; the
    // stream header follows it.
    constexpr std::uint32_t kUdp = 8;
    return Attach(fd, Joined({BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
                              BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kUdp + kStreamHeader, 0, kToDrop)},
                             StreamHeaderChecks(kUdp, nPacketData, nBufferBytes, 0xFFFFFFFFu)));
}

bool GuardPacketSocket(int fd, std::uint32_t nDeviceIp, std::uint32_t nHostIp, std::uint16_t nPort,
                       std::uint32_t nPacketData, std::uint32_t nBufferBytes)
{
    // Offsets from the link header: Ethernet 14, IPv4 20 (options refused),
    // UDP 8, then the stream header.
    constexpr std::uint32_t kIp = 14, kUdp = kIp + 20, kGvsp = kUdp + 8;
    return Attach(fd, Joined({
                              BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x0800, 0, kToDrop),
                              BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kIp),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x45, 0, kToDrop),
                              BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kIp + 9),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 17, 0, kToDrop),
                              BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIp + 12),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nDeviceIp, 0, kToDrop),
                              BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIp + 16),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nHostIp, 0, kToDrop),
                              BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kIp + 6),
                              BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, kToDrop, 0),
                              BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kUdp + 2),
                              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nPort, 0, kToDrop),
                              // Aravis takes the datagram's length from the IP header.
                              BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kIp + 2),
                              BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 20 + 8 + kStreamHeader, 0, kToDrop),
                              BPF_STMT(BPF_MISC | BPF_TAX, 0),
                              BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
                              BPF_STMT(BPF_ALU | BPF_SUB | BPF_K, kIp),
                              BPF_JUMP(BPF_JMP | BPF_JGE | BPF_X, 0, 0, kToDrop),
                          },
                             StreamHeaderChecks(kGvsp, nPacketData, nBufferBytes, 0x40000)));
}

bool DropAll(int fd)
{
    return Attach(fd, {BPF_STMT(BPF_RET | BPF_K, 0)});
}

std::vector<int> PacketSocketsFor(std::uint32_t nDeviceIp, std::uint16_t nPort)
{
    std::vector<int> fds;
    EachDescriptor(
        [&](int fd)
        {
            int nDomain = 0;
            socklen_t nLen = sizeof nDomain;
            if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &nDomain, &nLen) != 0 || nDomain != AF_PACKET)
                return;
            // The length is counted in instructions.
            sock_filter code[64];
            socklen_t nCount = std::size(code);
            if (::getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, code, &nCount) != 0 || nCount > std::size(code))
                return;
            bool bIp = false, bPort = false;
            for (socklen_t k = 0; k < nCount; ++k)
                if (BPF_CLASS(code[k].code) == BPF_JMP && BPF_OP(code[k].code) == BPF_JEQ)
                {
                    bIp = bIp || code[k].k == nDeviceIp;
                    bPort = bPort || code[k].k == nPort;
                }
            if (bIp && bPort)
                fds.push_back(fd);
        });
    return fds;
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
    EachDescriptor(
        [&](int fd)
        {
            int nType = 0;
            socklen_t nLen = sizeof nType;
            if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &nType, &nLen) != 0 || nType != SOCK_DGRAM)
                return;
            sockaddr_in local{};
            nLen = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &nLen) == 0 && local.sin_family == AF_INET &&
                ntohs(local.sin_port) == nPort)
                fds.push_back(fd);
        });
    return fds;
}

} // namespace streamguard
