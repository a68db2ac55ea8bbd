/*
 * Speaks GVCP over UDP for the rest of the library: finds cameras, reads and writes their
 * registers, and forces an address on one. Messages are built and parsed elsewhere; here they are
 * sent, awaited until a deadline and matched to their request by id. Register access goes through
 * Exchange, which resends, while Discover and ForceIp send once to a list of targets and then
 * listen. Addresses are in host order except inside the socket structures, and results are plain
 * integers that PvApi.cpp casts to tPvErr, so they must keep agreeing with that enum.
 */
#include "GvcpClient.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace gvcp {
namespace {

using Clock = std::chrono::steady_clock;

// An unanswered unicast request costs up to 3 x 250 = 750 ms, spent per register when several are
// read or written.
constexpr int kUnicastWaitMs = 250;
constexpr int kUnicastTries = 3;

// The counter is shared by all sockets and threads, hence atomic. After 65535 it wraps to 0, which
// is skipped by drawing again, so the id that follows 65535 is 1.
std::uint16_t NextRequestId()
{
    static std::atomic<std::uint16_t> next{1};
    std::uint16_t id = next.fetch_add(1);
    if (id == 0)
        id = next.fetch_add(1);
    return id;
}

// Owns one UDP descriptor. A failed socket or bind leaves m_fd at -1, so callers test Ok() before
// relying on it.
class CSocket
{
public:
    CSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        if (m_fd >= 0)
        {
            sockaddr_in any{};
            any.sin_family = AF_INET;
            // Port 0 lets the kernel choose a free port now, and the socket keeps it for its
            // lifetime.
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            {
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    ~CSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had gone to
    // another socket.
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    bool Ok() const { return m_fd >= 0; }
    // Without this option the kernel refuses to send to a broadcast address.
    void AllowBroadcast()
    {
        int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    bool SendTo(std::uint32_t nIp, const std::vector<std::uint8_t>& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        to.sin_addr.s_addr = htonl(nIp);
        return ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(bytes.size());
    }
    // Answers from elsewhere are dropped by the kernel, and a closed port on
    // this host is reported at once instead of after the wait.
    bool ConnectTo(std::uint32_t nIp)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        to.sin_addr.s_addr = htonl(nIp);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    // One datagram within ms; its length, or -1.
    int Receive(std::uint8_t* buffer, std::size_t nSize, int ms, std::uint32_t& nFrom)
    {
        pollfd p{m_fd, POLLIN, 0};
        // The check for ms <= 0 ends the callers' loops: a poll with 0 would still hand over
        // queued datagrams, so a steady flow of unrelated ones could hold a loop past its
        // deadline.
        if (ms <= 0 || ::poll(&p, 1, ms) <= 0)
            return -1;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got = ::recvfrom(m_fd, buffer, nSize, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0)
            return -1;
        nFrom = ntohl(from.sin_addr.s_addr);
        return int(got);
    }

private:
    int m_fd;
};

// Clamped at 0, since a negative wait would make poll block without limit. Fractions are cut off:
// with 0.7 ms left this gives 0 and Receive reports -1.
int MsLeft(Clock::time_point deadline)
{
    return int(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// Translates a GVCP status into the tPvErr number of the same meaning, for example 0x8004 to 20,
// ePvErrForbidden. Any status not listed becomes 1, ePvErrCameraFault.
std::int32_t FromStatus(std::uint16_t nStatus)
{
    switch (nStatus)
    {
    case 0:
        return 0;
    case 0x8001: // not implemented
    case 0x8003: // invalid address
        return 21;
    case 0x8006: // access denied
        return 7;
    case 0x8004: // write protect
        return 20;
    default:
        return 1;
    }
}

// Sends a request to one camera and waits for the answer that carries its id,
// resending as GVCP asks of a host.
template <class Parse>
std::int32_t Exchange(CSocket& s, std::uint32_t nIp, const std::vector<std::uint8_t>& request, Parse&& parse,
                      int nWaitMs = kUnicastWaitMs, int nTries = kUnicastTries)
{
    // 10 is ePvErrResources: there is no socket, which callers can tell from 17, a camera that did
    // not answer.
    if (!s.Ok())
        return 10;
    std::uint8_t buffer[1500];
    // Each try sends the same bytes with the same id, so a late answer to the first try still
    // counts during the second.
    for (int attempt = 0; attempt < nTries; ++attempt)
    {
        if (!s.SendTo(nIp, request))
            return 17;
        const auto deadline = Clock::now() + std::chrono::milliseconds(nWaitMs);
        for (;;)
        {
            std::uint32_t nFrom = 0;
            const int n = s.Receive(buffer, sizeof buffer, MsLeft(deadline), nFrom);
            if (n < 0)
                break;
            std::int32_t result = -1;
            // A datagram from another address, or one that parse rejects, does not end the try;
            // waiting goes on until the same deadline. When parse returns true it must have set
            // result.
            if (nFrom == nIp && parse(std::span<const std::uint8_t>(buffer, std::size_t(n)), result))
                return result;
        }
    }
    return 17;
}

} // namespace

// If the list cannot be had the result is empty: discovery then keeps only the limited broadcast,
// and SharesNetwork finds no camera reachable.
std::vector<LocalInterface> LocalInterfaces()
{
    std::vector<LocalInterface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next)
    {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP))
            continue;
        LocalInterface li;
        li.nAddress = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        if (it->ifa_netmask != nullptr)
            li.nMask = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
        // The flag must be tested first, because on a point-to-point link the same field holds the
        // peer's address instead.
        if ((it->ifa_flags & IFF_BROADCAST) && it->ifa_broadaddr != nullptr)
            li.nBroadcast = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_broadaddr)->sin_addr.s_addr);
        out.push_back(li);
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<std::uint32_t> DiscoveryTargets()
{
    std::vector<std::uint32_t> out;
    if (const char* env = std::getenv("KVR_GIGE_DISCOVERY_ADDRESS"); env != nullptr && *env != '\0')
    {
        std::stringstream list(env);
        std::string item;
        while (std::getline(list, item, ','))
        {
            // inet_pton takes only a bare dotted address, so an item with a blank after its comma
            // is skipped.
            in_addr a{};
            if (::inet_pton(AF_INET, item.c_str(), &a) == 1)
                out.push_back(ntohl(a.s_addr));
        }
        // A setting that names no usable address must not fall back to
        // broadcasting: whoever set it meant to keep discovery somewhere.
        return out;
    }
    out.push_back(0xFFFFFFFFu);
    for (const LocalInterface& li : LocalInterfaces())
        if (li.nBroadcast != 0 && std::find(out.begin(), out.end(), li.nBroadcast) == out.end())
            out.push_back(li.nBroadcast);
    return out;
}

int DiscoveryWaitMs()
{
    if (const char* env = std::getenv("KVR_GIGE_DISCOVERY_MS"); env != nullptr)
    {
        // A value out of range is not clamped: 6000 gives 200, not 5000. Text that is no number
        // reads as 0 and also gives 200.
        const long ms = std::strtol(env, nullptr, 10);
        if (ms >= 10 && ms <= 5000)
            return int(ms);
    }
    return 200;
}

bool SharesNetwork(std::uint32_t nIp, const std::vector<LocalInterface>& interfaces)
{
    // Both addresses are cut to the network part: with mask 0xFFFFFF00, 0x0A000105 and 0x0A0001C8
    // both become 0x0A000100 and match. A mask of 0 would match every address, so such an
    // interface is passed over.
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const LocalInterface& li)
                       { return li.nMask != 0 && (li.nAddress & li.nMask) == (nIp & li.nMask); });
}

// Listens for the whole of nWaitMs even after answers have come, as the number of cameras is not
// known beforehand.
std::vector<Answer> Discover(const std::vector<std::uint32_t>& targets, int nWaitMs,
                             std::vector<std::string>& problems)
{
    std::vector<Answer> out;
    CSocket s;
    if (!s.Ok())
    {
        problems.push_back(std::string("no socket for discovery: ") + std::strerror(errno));
        return out;
    }
    s.AllowBroadcast();
    const std::uint16_t id = NextRequestId();
    const auto request = MakeDiscovery(id);
    for (std::uint32_t target : targets)
        s.SendTo(target, request); // an interface without a route simply finds nothing
    std::set<std::string> seenKeys;
    std::uint8_t buffer[1500];
    const auto deadline = Clock::now() + std::chrono::milliseconds(nWaitMs);
    for (;;)
    {
        std::uint32_t nFrom = 0;
        const int n = s.Receive(buffer, sizeof buffer, MsLeft(deadline), nFrom);
        if (n < 0)
            break;
        Answer a;
        a.nFrom = nFrom;
        std::string why;
        if (!ParseDiscoveryAck(std::span<const std::uint8_t>(buffer, std::size_t(n)), a.info, why))
        {
            problems.push_back(DottedAddress(nFrom) + ": " + why);
            continue;
        }
        // The sender's address is part of the key, so two cameras that report no MAC and the same
        // serial are still listed separately.
        const std::string key = std::to_string(a.info.nMac) + "/" + a.info.strSerial + "/" + std::to_string(nFrom);
        if (!seenKeys.insert(key).second)
            continue;
        out.push_back(std::move(a));
    }
    return out;
}

namespace {

// Draws a new id for each read. On a socket that is kept, a late answer to an earlier read
// therefore fails the id check and is passed over. nValue is written only on success.
std::int32_t ReadOneWithin(CSocket& s, std::uint32_t nIp, std::uint32_t nAddress, std::uint32_t& nValue,
                           int nWaitMs, int nTries)
{
    const std::uint16_t id = NextRequestId();
    const std::uint32_t list[] = {nAddress};
    std::vector<std::uint32_t> one;
    const std::int32_t e = Exchange(
        s, nIp, MakeReadRegisters(id, list),
        [&](std::span<const std::uint8_t> d, std::int32_t& result)
        {
            std::uint16_t status = 0;
            std::string why;
            if (!ParseReadRegistersAck(d, id, 1, one, status, why))
                return false;
            // A refusal by the camera is also a finished exchange: returning true stops the
            // resending and passes the translated status on.
            result = FromStatus(status);
            return true;
        },
        nWaitMs, nTries);
    if (e == 0)
        nValue = one.at(0);
    return e;
}

} // namespace

// Values come in the order of addresses, which PvCameraIpSettingsGet relies on when it picks them
// by index. The first failure ends the reading and leaves in values only those read before it.
std::int32_t ReadRegisters(std::uint32_t nIp, const std::vector<std::uint32_t>& addresses,
                           std::vector<std::uint32_t>& values)
{
    // One register a request: some cameras (the Aravis fake among them)
    // answer only the first address of a longer read.
    values.clear();
    CSocket s;
    for (std::uint32_t address : addresses)
    {
        std::uint32_t value = 0;
        if (const std::int32_t e = ReadOneWithin(s, nIp, address, value, kUnicastWaitMs, kUnicastTries); e != 0)
            return e;
        values.push_back(value);
    }
    return 0;
}


std::int32_t ReadRegisterWithin(std::uint32_t nIp, std::uint32_t nAddress, std::uint32_t& nValue, int nWaitMs,
                                int nTries)
{
    CSocket s;
    if (!s.Ok() || !s.ConnectTo(nIp))
        return 10;
    return ReadOneWithin(s, nIp, nAddress, nValue, nWaitMs, nTries);
}

struct CRegisterProbe::Impl
{
    CSocket s;
    std::uint32_t nIp = 0;
    bool bConnected = false;
};

CRegisterProbe::CRegisterProbe(std::uint32_t nIp) : m(std::make_unique<Impl>())
{
    m->nIp = nIp;
    // A failed connect is remembered and not tried again: every Read then returns 10, which Reach
    // in PvApi.cpp treats as a lost camera.
    m->bConnected = m->s.Ok() && m->s.ConnectTo(nIp);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
CRegisterProbe::~CRegisterProbe() = default;

std::int32_t CRegisterProbe::Read(std::uint32_t nAddress, std::uint32_t& nValue, int nWaitMs, int nTries)
{
    if (!m->bConnected)
        return 10;
    return ReadOneWithin(m->s, m->nIp, nAddress, nValue, nWaitMs, nTries);
}

namespace {

std::int32_t WriteOne(CSocket& s, std::uint32_t nIp, std::pair<std::uint32_t, std::uint32_t> write)
{
    const std::uint16_t id = NextRequestId();
    const std::pair<std::uint32_t, std::uint32_t> list[] = {write};
    return Exchange(s, nIp, MakeWriteRegisters(id, list),
                    [&](std::span<const std::uint8_t> d, std::int32_t& result)
                    {
                        std::uint16_t status = 0;
                        std::string why;
                        if (!ParseStatusAck(d, id, WriteRegAck, status, why))
                            return false;
                        result = FromStatus(status);
                        return true;
                    });
}

} // namespace

std::int32_t WriteRegistersAsController(std::uint32_t nIp,
                                        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& writes)
{
    // The camera knows its controller by address and port, so the privilege,
    // the writes and the release go through one socket; one register a
    // request, as for the reads.
    CSocket s;
    // If the privilege is refused, nothing is written and nothing needs releasing.
    if (std::int32_t e = WriteOne(s, nIp, {RegControlPrivilege, 2}))
        return e;
    std::int32_t result = 0;
    // Stops at the first failed write; the writes before it stay in the camera.
    for (const auto& write : writes)
        if ((result = WriteOne(s, nIp, write)) != 0)
            break;
    // Runs after a failed write too, so that the camera does not stay under our control. Its own
    // result is dropped, as the caller needs that of the writes.
    WriteOne(s, nIp, {RegControlPrivilege, 0});
    return result;
}

std::int32_t ForceIp(const std::vector<std::uint32_t>& targets, std::uint64_t nMac, std::uint32_t nIp,
                     std::uint32_t nSubnet, std::uint32_t nGateway)
{
    CSocket s;
    if (!s.Ok())
        return 10;
    s.AllowBroadcast();
    const std::uint16_t id = NextRequestId();
    const auto request = MakeForceIp(id, nMac, nIp, nSubnet, nGateway);
    for (std::uint32_t target : targets)
        s.SendTo(target, request);
    std::uint8_t buffer[1500];
    // One wait of 750 ms, as long as three unicast tries, but without resending.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kUnicastWaitMs * kUnicastTries);
    for (;;)
    {
        std::uint32_t nFrom = 0;
        const int n = s.Receive(buffer, sizeof buffer, MsLeft(deadline), nFrom);
        if (n < 0)
            return 17;
        std::uint16_t status = 0;
        std::string why;
        // The sender is not compared here, unlike in Exchange; the id and the ForceIpAck command
        // pick out the answer, and the first match decides.
        if (ParseStatusAck(std::span<const std::uint8_t>(buffer, std::size_t(n)), id, ForceIpAck, status, why))
            return FromStatus(status);
    }
}

std::uint32_t LocalAddressFor(std::uint32_t nIp)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(nIp);
    std::uint32_t result = 0;
    // Connecting a UDP socket sends nothing: the kernel only chooses the route and with it the
    // local address, which getsockname then reads.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
    {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            result = ntohl(local.sin_addr.s_addr);
    }
    ::close(fd);
    return result;
}

} // namespace gvcp
