// Any bytes as a datagram on the camera port: the reader must stay inside the
// bytes, and what it read must write back and read again unchanged.
#include <cstdlib>
#include <cstring>

#include "Datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that a read past the datagram is an overflow.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);
    auto d = smartcam::ParseDatagram(copy, size);
    std::free(copy);
    if (!d)
        return 0;

    uint8_t mac[6];
    (void)smartcam::ParseMac(d->Field("MAC"), mac);
    for (const char* key : {"IP", "NetMask", "Gateway"})
        (void)smartcam::ParseAddressField(d->Field(key));

    if (d->command.size() != 4)
        std::abort();
    std::vector<uint8_t> out;
    if (!smartcam::FormatDatagram(*d, out))
        return 0;
    if (out.size() != smartcam::kDatagramSize)
        std::abort();
    auto again = smartcam::ParseDatagram(out.data(), out.size());
    if (!again || again->command != d->command || again->fields != d->fields)
        std::abort();
    return 0;
}
