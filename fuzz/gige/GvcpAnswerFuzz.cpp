/*
 * Runs one input through the parsers for discovery, register-read and status answers, and traps
 * when a parser reports success with texts or value counts that do not fit.
 */
#include "GvcpPacket.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> d(data, size);
    std::string why;
    gvcp::DeviceInfo info;
    if (gvcp::ParseDiscoveryAck(d, info, why))
    {
        // Every text must lie inside its field.
        if (info.strUserName.size() >= gvcp::kUserNameBytes || info.strSerial.size() > 16 ||
            info.strVendor.size() > 32 || info.strModel.size() > 32)
            __builtin_trap();
    }
    std::vector<std::uint32_t> values;
    std::uint16_t status = 0;
    // The expected id is taken from the input's own bytes 6 and 7, high byte first (0x12, 0x34
    // give 0x1234), so that arbitrary inputs get past the id comparison.
    for (std::size_t n : {std::size_t(1), std::size_t(8)})
        if (gvcp::ParseReadRegistersAck(d, size > 7 ? std::uint16_t((data[6] << 8) | data[7]) : 0, n, values, status,
                                        why) &&
            status == 0 && values.size() != n)
            __builtin_trap();
    gvcp::ParseStatusAck(d, 1, gvcp::WriteRegAck, status, why);
    return 0;
}
