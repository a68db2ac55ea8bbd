// ReadCameraDatagram on any bytes, then what the plug-in writes from the record
// must read back the same; the name key of the bytes as a profile name; the
// same bytes as an answer to an address suggestion or a set-up.
#include "CameraDatagram.h"
#include "SetupReplies.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const CCameraRecord r = ReadCameraDatagram(data, size);
    if (r.strName.size() > CCameraRecord::kNameBytes ||
        r.strProductID.size() > CCameraRecord::kProductIDBytes ||
        r.strVersion.size() > CCameraRecord::kVersionBytes ||
        r.strInspection.size() > CCameraRecord::kInspectionBytes)
        std::abort();

    const CameraDatagram d = WriteCameraDatagram(r.nCommand, r);
    const CCameraRecord back = ReadCameraDatagram(d.data(), d.size());
    if (back.mac != r.mac || back.nAddress != r.nAddress || back.nNetMask != r.nNetMask ||
        back.nGateway != r.nGateway || back.nCommand != r.nCommand)
        std::abort();
    bool bAscii = true;
    for (char c : r.strName)
        bAscii = bAscii && std::uint8_t(c) < 0x80 && c != 0;
    if (bAscii && back.strName != r.strName)
        std::abort();

    // Any field name the input starts with, over the rest as a text.
    if (size > 1)
    {
        const std::size_t nKey = std::min<std::size_t>(data[0] % 16, size - 1);
        std::string v;
        ReadDatagramField(data + 1 + nKey, size - 1 - nKey,
                          std::string_view(reinterpret_cast<const char*>(data + 1), nKey), v, 100);
        if (v.size() > 100)
            std::abort();
    }

    // As a "GTIP" or "RPLY" of the camera the datagram names itself.
    if (auto s = SuggestionFromReply(data, size, r.mac))
    {
        std::uint32_t n = 0;
        if (r.nCommand != kCommandGTIP || !ParseDottedAddress(*s, n) || n != r.nAddress)
            std::abort();
    }
    CIPInfo asked = IPInfoOf(r);
    if (auto m = SetReplyMessage(data, size, asked))
    {
        // The reply compared with exactly what it reports has nothing to say.
        if (r.nCommand != kCommandRPLY || !m->empty())
            std::abort();
    }
    asked.strName += "x";
    if (auto m = SetReplyMessage(data, size, asked); m && m->rfind("Failed to set Controller name to ", 0) != 0)
        std::abort();

    if (MakeNameKey(std::string_view(reinterpret_cast<const char*>(data), size)).size() > kNameKeyBytes)
        std::abort();
    return 0;
}
