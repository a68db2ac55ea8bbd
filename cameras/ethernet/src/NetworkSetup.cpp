/*
 * Lists this computer's IPv4 adapters and runs the set-up exchanges with a camera. Both exchanges
 * turn a CIPInfo into datagram fields and pass them to Exchange, which owns the socket, sends once
 * and feeds what arrives to the caller's callback until that accepts a datagram or the time is up.
 * Exchange's return value speaks only for the socket; bAnswered tells whether a reply was
 * accepted, and the callers make their own time-out text from it.
 */
#include "NetworkSetup.h"

#include "CameraLookup.h"
#include "SocketIo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The cast holds for AF_INET addresses only, so ListAdapters checks the family before calling
// this.
std::uint32_t HostOrder(const sockaddr* p)
{
    return ntohl(reinterpret_cast<const sockaddr_in*>(p)->sin_addr.s_addr);
}

// The default gateway of each interface, from the kernel's routing table.
std::string GatewayOf(const std::string& strInterface)
{
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // the header
    while (std::getline(routes, line))
    {
        // The first three columns are enough; a destination of eight zeros marks the default
        // route.
        std::istringstream in(line);
        std::string iface, dest, gateway;
        if (!(in >> iface >> dest >> gateway) || iface != strInterface || dest != "00000000")
            continue;
        // The table holds the address as the kernel stores it (network order).
        const std::uint32_t raw = std::uint32_t(std::stoul(gateway, nullptr, 16));
        return DottedAddress(ntohl(raw));
    }
    return "0.0.0.0";
}

std::uint32_t AddressOf(const std::string& dotted)
{
    std::uint32_t n = 0;
    ParseDottedAddress(dotted, n);
    return n;
}

// Sends one datagram and hands every datagram received within the time to
// onReply until it returns true. False with strError for socket failures.
bool Exchange(const CEthernetSettings& settings, const CameraDatagram& request, int nTimeoutMs,
              const std::function<bool(const std::uint8_t*, std::size_t)>& onReply, bool& bAnswered,
              std::string& strError)
{
    bAnswered = false;
    int fd = -1;
    struct Closer
    {
        // A reference, because the descriptor is stored in fd only later by OpenLookupSocket. Each
        // return below then closes it, and a value of -1 is skipped by CloseSocket.
        int& fd;
        ~Closer() { CloseSocket(fd); }
    } closer{fd};
    sockaddr_in dest{};
    if (!OpenLookupSocket(settings, fd, dest, strError))
        return false;
    if (::sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&dest),
                 sizeof dest) != ssize_t(request.size()))
    {
        strError = "SendErr " + std::to_string(errno) + ".";
        return false;
    }
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (MillisecondsLeft(deadline) > 0)
    {
        pollfd p{fd, POLLIN, 0};
        // Time-outs and interrupted waits both go back to the loop condition, which works out the
        // remaining time afresh.
        if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0)
            continue;
        for (;;)
        {
            CameraDatagram buf{};
            // An empty datagram gives n = 0 and still reaches onReply, so callbacks must check the
            // size themselves.
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0)
            {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                continue; // a port-unreachable report is no answer
            }
            // On false the loop goes on listening, so datagrams from other cameras do not end the
            // exchange.
            if (onReply(buf.data(), std::size_t(n)))
            {
                bAnswered = true;
                return true;
            }
        }
    }
    // The time ran out without an accepted reply: still true, with bAnswered left false.
    return true;
}

CCameraRecord RequestFields(const CIPInfo& info)
{
    CCameraRecord r;
    r.strName = info.strName;
    r.mac = info.mac;
    r.nAddress = AddressOf(info.strAddress);
    r.nNetMask = AddressOf(info.strNetMask);
    r.nGateway = AddressOf(info.strGateway);
    return r;
}
} // namespace

bool ListAdapters(std::vector<CIPInfo>& adapters, std::string& strError)
{
    adapters.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
    {
        strError = "GetAdaptersInfo failed.";
        return false;
    }
    for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next)
    {
        // The netmask is tested for null as well because HostOrder dereferences it below.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || p->ifa_netmask == nullptr ||
            (p->ifa_flags & IFF_UP) == 0)
            continue;
        // The first address of an adapter only, as the adapter list gives it.
        const std::string name = p->ifa_name != nullptr ? p->ifa_name : "";
        // getifaddrs gives one entry per address, so an adapter with two IPv4 addresses turns up
        // twice under the same name.
        bool bSeen = false;
        for (const CIPInfo& a : adapters)
            bSeen = bSeen || a.strName == name;
        if (bSeen)
            continue;
        CIPInfo info;
        info.strName = name;
        info.strAddress = DottedAddress(HostOrder(p->ifa_addr));
        info.strNetMask = DottedAddress(HostOrder(p->ifa_netmask));
        info.strGateway = GatewayOf(name);
        adapters.push_back(std::move(info));
    }
    ::freeifaddrs(list);
    return true;
}

bool SuggestAddress(const CEthernetSettings& settings, const CIPInfo& camera, const CIPInfo& adapter,
                    CIPInfo& suggestion, std::string& strMessage, int nTimeoutMs)
{
    // The adapter's address and mask name the network in question, while the MAC names the camera
    // that is to answer.
    CIPInfo ask = adapter;
    ask.strName.clear();
    ask.mac = camera.mac;
    ask.strGateway = "0.0.0.0";
    std::string strAddress;
    bool bAnswered = false;
    if (!Exchange(settings, WriteCameraDatagram(kCommandFDIP, RequestFields(ask)), nTimeoutMs,
                  [&](const std::uint8_t* p, std::size_t n)
                  {
                      auto s = SuggestionFromReply(p, n, camera.mac);
                      if (s)
                          strAddress = *s;
                      return s.has_value();
                  },
                  bAnswered, strMessage))
        return false;
    if (!bAnswered)
    {
        strMessage = "Timeout finding a valid IP for the subnet " + adapter.strAddress + ".";
        return false;
    }
    // The name and MAC stay the adapter's. SetCameraSettings matches replies by MAC, so the
    // camera's own must be put in before this record is passed there.
    suggestion = adapter;
    suggestion.strAddress = strAddress;
    return true;
}

bool SetCameraSettings(const CEthernetSettings& settings, const CIPInfo& wanted, std::string& strMessage,
                       int nTimeoutMs)
{
    bool bReplied = false;
    bool bAnswered = false;
    std::string strLast;
    if (!Exchange(settings, WriteCameraDatagram(kCommandSETY, RequestFields(wanted)), nTimeoutMs,
                  [&](const std::uint8_t* p, std::size_t n)
                  {
                      auto m = SetReplyMessage(p, n, wanted);
                      if (!m)
                          return false;
                      bReplied = true;
                      strLast = *m;
                      // Only a reply without differences ends the exchange. One with differences
                      // is kept in strLast and the wait continues, so a later complete reply can
                      // still bring success.
                      return m->empty();
                  },
                  bAnswered, strMessage))
        return false;
    if (bAnswered)
    {
        strMessage.clear();
        return true;
    }
    strMessage = bReplied ? strLast : kSetTimeout;
    return false;
}
