#pragma once
// GVCP over UDP: discovery to the configured addresses, and unicast register
// access to one camera. Every wait is bounded; answers are read with the
// parsers of GvcpPacket.h.
#include "GvcpPacket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gvcp {

struct Answer
{
    std::uint32_t nFrom = 0; // the address the answer came from, host order
    DeviceInfo info;
};

struct LocalInterface
{
    std::uint32_t nAddress = 0, nMask = 0, nBroadcast = 0; // host order; broadcast 0 = none
};

// IPv4 interfaces that are up.
std::vector<LocalInterface> LocalInterfaces();

// Where discovery goes. KVR_GIGE_DISCOVERY_ADDRESS (a comma-separated list of
// IPv4 addresses) replaces the default: the limited broadcast and the
// broadcast address of every interface that has one.
std::vector<std::uint32_t> DiscoveryTargets();
// How long discovery collects answers: KVR_GIGE_DISCOVERY_MS (10 to 5000), else 200.
int DiscoveryWaitMs();

// Whether a camera at nIp can be reached without a router change: some
// interface's network holds it.
bool SharesNetwork(std::uint32_t nIp, const std::vector<LocalInterface>& interfaces);

// One discovery round; answers that do not parse are left out and their
// reasons added to problems. Several answers of one camera (it heard more
// than one target) count once.
std::vector<Answer> Discover(const std::vector<std::uint32_t>& targets, int nWaitMs,
                             std::vector<std::string>& problems);

// Results are tPvErr codes: 0, 17 no answer, 21 the camera does not have the
// register, 7 access denied, 1 any other refusal or a malformed answer.
std::int32_t ReadRegisters(std::uint32_t nIp, const std::vector<std::uint32_t>& addresses,
                           std::vector<std::uint32_t>& values);
// One register with a wait and tries of the caller's: a quick "are you
// there" that costs a fraction of a second when nothing answers.
std::int32_t ReadRegisterWithin(std::uint32_t nIp, std::uint32_t nAddress, std::uint32_t& nValue, int nWaitMs,
                                int nTries);

// The same over one socket kept for the camera, for a question asked before
// every frame: three system calls, not seven.
class CRegisterProbe
{
public:
    explicit CRegisterProbe(std::uint32_t nIp);
    ~CRegisterProbe();
    CRegisterProbe(const CRegisterProbe&) = delete;
    CRegisterProbe& operator=(const CRegisterProbe&) = delete;
    std::int32_t Read(std::uint32_t nAddress, std::uint32_t& nValue, int nWaitMs, int nTries);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
// Takes the control privilege, writes, and gives it back.
std::int32_t WriteRegistersAsController(std::uint32_t nIp,
                                        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& writes);
// Sent to every discovery target, as the camera cannot be reached by unicast.
std::int32_t ForceIp(const std::vector<std::uint32_t>& targets, std::uint64_t nMac, std::uint32_t nIp,
                     std::uint32_t nSubnet, std::uint32_t nGateway);

// The local address this host uses to reach nIp (host order), 0 when there is no route.
std::uint32_t LocalAddressFor(std::uint32_t nIp);

} // namespace gvcp
