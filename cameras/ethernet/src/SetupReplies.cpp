/*
 * Judges raw reply datagrams against what was asked and turns camera records into dotted text.
 * Both reply functions first check size and signature, then command and MAC; an empty optional
 * means "not our reply", which lets the caller go on listening.
 */
#include "SetupReplies.h"

#include <algorithm>

namespace
{
char Lower(char c)
{
    // Folds ASCII letters only, so the result does not depend on the locale.
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The reply's address as text, compared with what was asked as the camera
// would see it: an unparsable request value never matches.
bool SameAddress(std::uint32_t nReply, const std::string& strAsked)
{
    std::uint32_t n = 0;
    return ParseDottedAddress(strAsked, n) && n == nReply;
}
} // namespace

bool SameTextIgnoringCase(const std::string& a, const std::string& b)
{
    // Sizes are compared first because std::equal would otherwise read past the end of a shorter
    // b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

CIPInfo IPInfoOf(const CCameraRecord& record)
{
    CIPInfo info;
    info.strName = record.strName;
    info.strAddress = DottedAddress(record.nAddress);
    info.strNetMask = DottedAddress(record.nNetMask);
    info.strGateway = DottedAddress(record.nGateway);
    info.mac = record.mac;
    return info;
}

std::optional<std::string> SuggestionFromReply(const std::uint8_t* pData, std::size_t nSize,
                                               const std::array<std::uint8_t, 6>& mac)
{
    // The size test has to come first: it turns away short or empty datagrams before their bytes
    // are read.
    if (nSize < kDatagramTextOffset || !std::equal(pData, pData + 4, "BAN1"))
        return std::nullopt;
    const CCameraRecord r = ReadCameraDatagram(pData, nSize);
    if (r.nCommand != kCommandGTIP || r.mac != mac)
        return std::nullopt;
    return DottedAddress(r.nAddress);
}

std::optional<std::string> SetReplyMessage(const std::uint8_t* pData, std::size_t nSize,
                                           const CIPInfo& settings)
{
    if (nSize < kDatagramTextOffset || !std::equal(pData, pData + 4, "BAN1"))
        return std::nullopt;
    const CCameraRecord r = ReadCameraDatagram(pData, nSize);
    if (r.nCommand != kCommandRPLY || r.mac != settings.mac)
        return std::nullopt;
    std::string msg;
    if (!SameTextIgnoringCase(r.strName, settings.strName))
        msg += "Failed to set Controller name to " + settings.strName + ". ";
    if (!SameAddress(r.nAddress, settings.strAddress))
        msg += "Failed to set IP to " + settings.strAddress + ". ";
    if (!SameAddress(r.nNetMask, settings.strNetMask))
        msg += "Failed to set Subnet Mask to " + settings.strNetMask + ". ";
    return msg;
}
