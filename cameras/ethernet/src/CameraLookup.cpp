/*
 * Finds cameras by sending a discovery datagram several times and collecting the answers from one
 * UDP socket. OpenLookupSocket prepares the socket and destination, LookupCameras runs the passes,
 * and FindCameraAddress uses it with a name key to get one camera's address. Without a key, a
 * look-up lasts for all its passes and succeeds even with an empty list; with a key it ends at the
 * first match and fails if there is none. Records are kept across passes, so a camera that answers
 * each time is listed once.
 */
#include "CameraLookup.h"

#include "SocketIo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr std::size_t kMaxLookupRecords = 1024;

// Closes the descriptor on every return path of LookupCameras, including those where
// OpenLookupSocket fails after creating it.
struct UdpSocket
{
    int fd = -1;
    ~UdpSocket() { CloseSocket(fd); }
};

bool OwnAddresses(std::vector<std::uint32_t>& out)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next)
        if (p->ifa_addr != nullptr && p->ifa_addr->sa_family == AF_INET)
            out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr));
    ::freeifaddrs(list);
    return true;
}
} // namespace

// On failure fd may already hold an open socket, which the caller has to close.
bool OpenLookupSocket(const CEthernetSettings& settings, int& fd, sockaddr_in& dest, std::string& strError)
{
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        strError = "Socket create failed.";
        return false;
    }
    // The system refuses to send to a broadcast address unless this option is set.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(settings.nLookupLocalPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    {
        strError = std::string("BindErr ") + std::strerror(errno) + ".";
        return false;
    }
    dest = sockaddr_in{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(settings.nLookupPort);
    // Takes dotted addresses only, not host names. A malformed string does not set errno, hence
    // the fixed EINVAL.
    if (::inet_pton(AF_INET, settings.strLookupAddress.c_str(), &dest.sin_addr) != 1)
    {
        strError = "SendErr " + std::to_string(EINVAL) + ".";
        return false;
    }
    return true;
}

bool LookupCameras(const CEthernetSettings& settings, const std::string* pKey,
                   std::vector<CCameraRecord>& records, std::string& strError, int nPassMs)
{
    records.clear();
    UdpSocket sock;
    sockaddr_in dest{};
    if (!OpenLookupSocket(settings, sock.fd, dest, strError))
        return false;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &len);
    // Asked from the socket, not the settings, because a configured port of 0 lets the system
    // choose one.
    const std::uint16_t nOwnPort = ntohs(local.sin_port);

    std::vector<std::uint32_t> own;
    if (!OwnAddresses(own))
    {
        strError = "WSAIoctlErr " + std::to_string(errno) + ".";
        return false;
    }

    const CameraDatagram disc = WriteDiscoverDatagram();

    for (int pass = 0; pass < kLookupPasses; ++pass)
    {
        if (::sendto(sock.fd, disc.data(), disc.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&dest), sizeof dest) != ssize_t(disc.size()))
        {
            strError = "SendErr " + std::to_string(errno) + ".";
            return false;
        }
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(nPassMs);
        while (MillisecondsLeft(deadline) > 0)
        {
            pollfd p{sock.fd, POLLIN, 0};
            // A timeout or an interrupted wait leads back to the deadline test, so neither cuts
            // the pass short.
            if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0)
                continue;
            // Takes every datagram already queued before waiting again; EAGAIN marks the empty
            // queue.
            for (;;)
            {
                CameraDatagram buf{};
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                const ssize_t n = ::recvfrom(sock.fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromLen);
                if (n < 0)
                {
                    // A port-unreachable report from an earlier send is no answer; keep listening.
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        break;
                    continue;
                }
                // Our own datagram comes back from our own address and port; a
                // camera on this machine (a simulator) answers from another port.
                const std::uint32_t nFrom = ntohl(from.sin_addr.s_addr);
                if (ntohs(from.sin_port) == nOwnPort && std::find(own.begin(), own.end(), nFrom) != own.end())
                    continue;
                CCameraRecord rec = ReadCameraDatagram(buf.data(), std::size_t(n));
                // The MAC identifies a camera. A repeat can be dropped before the key test because
                // the stored record was compared with the key when it first arrived.
                if (std::any_of(records.begin(), records.end(),
                                [&](const CCameraRecord& r) { return r.mac == rec.mac; }))
                    continue;
                // Stands before the size limit, so the wanted camera is found even when the list
                // is full. The other records are dropped, leaving the match as the only one.
                if (pKey != nullptr && rec.strName == *pKey)
                {
                    records.clear();
                    records.push_back(std::move(rec));
                    return true;
                }
                // A flood of answers must not grow the list without end.
                if (records.size() < kMaxLookupRecords)
                    records.push_back(std::move(rec));
            }
        }
    }
    return pKey == nullptr;
}

bool FindCameraAddress(const CEthernetSettings& settings, std::string_view strProfileName,
                       std::string& strAddress, std::string& strError)
{
    const std::string key = MakeNameKey(strProfileName);
    // Happens when the profile name has no ASCII letter or digit and no character from 128 up, as
    // in "---".
    if (key.empty())
    {
        strError += " Invalid OEMName.";
        return false;
    }
    std::vector<CCameraRecord> records;
    if (!LookupCameras(settings, &key, records, strError) || records.empty())
    {
        strError += kNoCamerasFound;
        return false;
    }
    // The address is the one in the answer's IP field, not the sender's address of the datagram.
    strAddress = DottedAddress(records.front().nAddress);
    return true;
}
