#pragma once
// The few GVCP (GigE Vision control protocol) messages this library speaks
// itself: discovery, register reads and writes, and forcing an address on a
// camera that sits on another network. Answers come from the network and are
// untrusted: every length is checked against the datagram before a byte of
// it is read, and a text field is taken only up to its terminator inside the
// field.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gvcp {

inline constexpr std::uint16_t kPort = 3956;

enum Command : std::uint16_t
{
    DiscoveryCmd = 0x0002,
    DiscoveryAck = 0x0003,
    ForceIpCmd = 0x0004,
    ForceIpAck = 0x0005,
    ReadRegCmd = 0x0080,
    ReadRegAck = 0x0081,
    WriteRegCmd = 0x0082,
    WriteRegAck = 0x0083,
};

// Bootstrap registers (addresses in the camera's register space).
enum Register : std::uint32_t
{
    RegMacHigh = 0x0008,
    RegMacLow = 0x000C,
    RegIpConfigOptions = 0x0010, // what the camera supports
    RegIpConfigCurrent = 0x0014, // what it uses: bit 0 persistent, 1 DHCP, 2 LLA
    RegCurrentIp = 0x0024,
    RegCurrentSubnet = 0x0034,
    RegCurrentGateway = 0x0044,
    RegUserName = 0x00E8, // 16 bytes
    RegPersistentIp = 0x064C,
    RegPersistentSubnet = 0x065C,
    RegPersistentGateway = 0x066C,
    RegControlPrivilege = 0x0A00,
};

inline constexpr std::size_t kUserNameBytes = 16;
inline constexpr std::size_t kDiscoveryPayload = 248;

// What a discovery answer says about a camera. Addresses in host order.
struct DeviceInfo
{
    std::uint16_t nVersionMajor = 0, nVersionMinor = 0;
    std::uint64_t nMac = 0;
    std::uint32_t nIpOptions = 0;
    std::uint32_t nIpCurrent = 0;
    std::uint32_t nIp = 0, nSubnet = 0, nGateway = 0;
    std::string strVendor, strModel, strVersion, strSerial, strUserName;
};

// A request: header (0x42, flags, command, length, request id) and payload.
std::vector<std::uint8_t> MakeDiscovery(std::uint16_t nRequestId);
std::vector<std::uint8_t> MakeReadRegisters(std::uint16_t nRequestId, std::span<const std::uint32_t> addresses);
// Pairs of (address, value).
std::vector<std::uint8_t> MakeWriteRegisters(std::uint16_t nRequestId,
                                             std::span<const std::pair<std::uint32_t, std::uint32_t>> writes);
std::vector<std::uint8_t> MakeForceIp(std::uint16_t nRequestId, std::uint64_t nMac, std::uint32_t nIp,
                                      std::uint32_t nSubnet, std::uint32_t nGateway);

struct AckHeader
{
    std::uint16_t nStatus = 0;
    std::uint16_t nAnswer = 0;
    std::uint16_t nLength = 0;
    std::uint16_t nAckId = 0;
};

// The answer's header; false (with the reason) when the datagram is shorter
// than its header or than the payload length the header claims.
bool ParseAckHeader(std::span<const std::uint8_t> datagram, AckHeader& header, std::string& strWhy);

// A discovery answer; false with the reason when it is not one, reports a
// failure status, is cut short, or carries a user-defined name that fills
// its 16 bytes without a terminator.
bool ParseDiscoveryAck(std::span<const std::uint8_t> datagram, DeviceInfo& info, std::string& strWhy);

// A register read answer for nCount registers, to request nRequestId.
bool ParseReadRegistersAck(std::span<const std::uint8_t> datagram, std::uint16_t nRequestId, std::size_t nCount,
                           std::vector<std::uint32_t>& values, std::uint16_t& nStatus, std::string& strWhy);

// A write or force-address answer to nRequestId: its status (0 = done).
bool ParseStatusAck(std::span<const std::uint8_t> datagram, std::uint16_t nRequestId, std::uint16_t nAnswer,
                    std::uint16_t& nStatus, std::string& strWhy);

std::string DottedAddress(std::uint32_t nHostOrder);

} // namespace gvcp
