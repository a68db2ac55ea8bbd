/*
 * Builds GVCP requests and decodes the answers, working on byte buffers alone: it opens no socket
 * and keeps no state between calls. A request starts with the common eight-byte header, and its
 * builder appends big-endian fields to it. The answer parsers share one header check, which proves
 * that the claimed payload lies inside the datagram; each then matches the answer code before it
 * looks at anything else. Register and status answers must also carry the id of their request, so
 * a late answer to an earlier one is turned away; discovery answers are accepted whatever their
 * id.
 */
#include "GvcpPacket.h"

#include <cstring>

namespace gvcp {
namespace {

constexpr std::uint8_t kKey = 0x42;
constexpr std::uint8_t kAckRequired = 0x01;
// Lets a camera on another network answer by broadcast, the only way its
// answer can reach us.
constexpr std::uint8_t kBroadcastAck = 0x10;
constexpr std::size_t kHeader = 8;

// High byte first whatever the host's own order: 0x0102 goes out as 01 02.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, std::uint16_t(v >> 16));
    Put16(out, std::uint16_t(v));
}

std::uint16_t Get16(const std::uint8_t* p)
{
    return std::uint16_t((p[0] << 8) | p[1]);
}

std::uint32_t Get32(const std::uint8_t* p)
{
    // The casts keep the shifts unsigned; a plain p[0] would become a signed int, and a top byte
    // of 0x80 or more would run into its sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// nPayload only fills the length field. The caller must append exactly that many bytes afterwards,
// and the field has 16 bits, so a payload must stay below 65536 bytes.
std::vector<std::uint8_t> Header(std::uint8_t flags, Command command, std::size_t nPayload, std::uint16_t nId)
{
    std::vector<std::uint8_t> out;
    out.reserve(kHeader + nPayload);
    out.push_back(kKey);
    out.push_back(flags);
    Put16(out, command);
    Put16(out, std::uint16_t(nPayload));
    Put16(out, nId);
    return out;
}

// A text field of nSize bytes: up to its first NUL. bTerminated tells
// whether there was one.
std::string Field(const std::uint8_t* p, std::size_t nSize, bool& bTerminated)
{
    // The search stops at nSize, so a field without a NUL yields all its bytes and never runs into
    // the next field.
    const void* nul = std::memchr(p, 0, nSize);
    bTerminated = nul != nullptr;
    const std::size_t n = nul != nullptr ? std::size_t(static_cast<const std::uint8_t*>(nul) - p) : nSize;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// For fields where a missing terminator does not matter.
std::string Field(const std::uint8_t* p, std::size_t nSize)
{
    bool bTerminated = false;
    return Field(p, nSize, bTerminated);
}

} // namespace

std::vector<std::uint8_t> MakeDiscovery(std::uint16_t nRequestId)
{
    return Header(kAckRequired | kBroadcastAck, DiscoveryCmd, 0, nRequestId);
}

std::vector<std::uint8_t> MakeReadRegisters(std::uint16_t nRequestId, std::span<const std::uint32_t> addresses)
{
    // Four bytes for each address: eight registers make a 32-byte payload.
    auto out = Header(kAckRequired, ReadRegCmd, addresses.size() * 4, nRequestId);
    for (std::uint32_t a : addresses)
        Put32(out, a);
    return out;
}

std::vector<std::uint8_t> MakeWriteRegisters(std::uint16_t nRequestId,
                                             std::span<const std::pair<std::uint32_t, std::uint32_t>> writes)
{
    // Eight bytes for each pair, address before value.
    auto out = Header(kAckRequired, WriteRegCmd, writes.size() * 8, nRequestId);
    for (const auto& [a, v] : writes)
    {
        Put32(out, a);
        Put32(out, v);
    }
    return out;
}

std::vector<std::uint8_t> MakeForceIp(std::uint16_t nRequestId, std::uint64_t nMac, std::uint32_t nIp,
                                      std::uint32_t nSubnet, std::uint32_t nGateway)
{
    // 56 = 2 filler bytes + 6 of MAC + 3 blocks of 16, one for each address.
    auto out = Header(kAckRequired | kBroadcastAck, ForceIpCmd, 56, nRequestId);
    Put16(out, 0);
    // The MAC fills the low 48 bits of nMac: 0x000A35010203 goes out as 00 0A, then 35 01 02 03.
    Put16(out, std::uint16_t(nMac >> 32));
    Put32(out, std::uint32_t(nMac));
    for (std::uint32_t value : {nIp, nSubnet, nGateway})
    {
        // Each address takes the last four bytes of its 16-byte block.
        out.insert(out.end(), 12, 0);
        Put32(out, value);
    }
    return out;
}

bool ParseAckHeader(std::span<const std::uint8_t> datagram, AckHeader& header, std::string& strWhy)
{
    // Must come first: the reads below touch bytes 0 to 7, and the subtraction in the length check
    // would wrap around on a shorter datagram.
    if (datagram.size() < kHeader)
    {
        strWhy = "GVCP answer of " + std::to_string(datagram.size()) + " bytes is shorter than its 8-byte header";
        return false;
    }
    header.nStatus = Get16(&datagram[0]);
    header.nAnswer = Get16(&datagram[2]);
    header.nLength = Get16(&datagram[4]);
    header.nAckId = Get16(&datagram[6]);
    // Surplus bytes are allowed: a 20-byte datagram may claim up to 12 payload bytes, but not 13.
    if (header.nLength > datagram.size() - kHeader)
    {
        strWhy = "GVCP answer claims " + std::to_string(header.nLength) + " payload bytes but carries " +
                 std::to_string(datagram.size() - kHeader);
        return false;
    }
    return true;
}

bool ParseDiscoveryAck(std::span<const std::uint8_t> datagram, DeviceInfo& info, std::string& strWhy)
{
    AckHeader h;
    if (!ParseAckHeader(datagram, h, strWhy))
        return false;
    if (h.nAnswer != DiscoveryAck)
    {
        strWhy = "GVCP answer " + std::to_string(h.nAnswer) + " is not a discovery answer";
        return false;
    }
    // Tested before the length, so a refusal without payload is reported by its status and not as
    // too short.
    if (h.nStatus != 0)
    {
        strWhy = "discovery answer reports status " + std::to_string(h.nStatus);
        return false;
    }
    // The last field read below ends at 232 + 16 = 248, which is exactly this minimum.
    if (h.nLength < kDiscoveryPayload)
    {
        strWhy = "discovery answer of " + std::to_string(h.nLength) + " bytes is shorter than the " +
                 std::to_string(kDiscoveryPayload) + " it must hold";
        return false;
    }
    const std::uint8_t* p = datagram.data() + kHeader;
    // Filled apart and moved out at the end, so info stays untouched when the answer is refused.
    DeviceInfo out;
    out.nVersionMajor = Get16(p + 0);
    out.nVersionMinor = Get16(p + 2);
    out.nMac = (std::uint64_t(Get16(p + 10)) << 32) | Get32(p + 12);
    out.nIpOptions = Get32(p + 16);
    out.nIpCurrent = Get32(p + 20);
    out.nIp = Get32(p + 36);
    out.nSubnet = Get32(p + 52);
    out.nGateway = Get32(p + 68);
    out.strVendor = Field(p + 72, 32);
    out.strModel = Field(p + 104, 32);
    out.strVersion = Field(p + 136, 32);
    out.strSerial = Field(p + 216, 16);
    bool bTerminated = false;
    out.strUserName = Field(p + 232, kUserNameBytes, bTerminated);
    if (!bTerminated)
    {
        strWhy = "discovery answer's user-defined name fills its 16 bytes without a terminator";
        return false;
    }
    info = std::move(out);
    return true;
}

bool ParseReadRegistersAck(std::span<const std::uint8_t> datagram, std::uint16_t nRequestId, std::size_t nCount,
                           std::vector<std::uint32_t>& values, std::uint16_t& nStatus, std::string& strWhy)
{
    AckHeader h;
    if (!ParseAckHeader(datagram, h, strWhy))
        return false;
    if (h.nAnswer != ReadRegAck || h.nAckId != nRequestId)
    {
        strWhy = "not the answer to this register read";
        return false;
    }
    nStatus = h.nStatus;
    values.clear();
    // A refusal by the camera is still a valid answer: the result is true with values empty, so
    // callers must look at nStatus too.
    if (h.nStatus != 0)
        return true;
    // The length must match exactly; a longer answer is refused as well.
    if (h.nLength != nCount * 4)
    {
        strWhy = "register read answer of " + std::to_string(h.nLength) + " bytes for " + std::to_string(nCount) +
                 " registers";
        return false;
    }
    for (std::size_t k = 0; k < nCount; ++k)
        values.push_back(Get32(datagram.data() + kHeader + 4 * k));
    return true;
}

bool ParseStatusAck(std::span<const std::uint8_t> datagram, std::uint16_t nRequestId, std::uint16_t nAnswer,
                    std::uint16_t& nStatus, std::string& strWhy)
{
    AckHeader h;
    if (!ParseAckHeader(datagram, h, strWhy))
        return false;
    if (h.nAnswer != nAnswer || h.nAckId != nRequestId)
    {
        strWhy = "not the answer to this request";
        return false;
    }
    nStatus = h.nStatus;
    return true;
}

std::string DottedAddress(std::uint32_t n)
{
    // 0xC0A80105 becomes 192.168.1.5.
    return std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) +
           "." + std::to_string(n & 255);
}

} // namespace gvcp
