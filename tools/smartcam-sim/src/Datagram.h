// The camera-lookup and set-up datagrams as the camera sees them: 500 bytes,
// "BAN1", a four-letter command, four zero bytes, then "key=value," fields
// ending in a zero byte, with "," and "\" escaped by "\" inside values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace smartcam
{

constexpr size_t kDatagramSize = 500;
constexpr size_t kFieldsOffset = 12;
constexpr size_t kFieldsSize = kDatagramSize - kFieldsOffset; // with its zero byte

struct Datagram
{
    std::string command; // four letters
    std::vector<std::pair<std::string, std::string>> fields;

    // Value of the first field named key; "" when missing.
    const std::string& Field(const std::string& key) const;
};

// Nullopt for anything that is not a "BAN1" datagram with a command. A text
// without its zero byte ends with the datagram; a last field without "=" or
// "," is kept as it stands. Never reads past n bytes.
std::optional<Datagram> ParseDatagram(const uint8_t* p, size_t n);

// 500 bytes; false (and nothing written) when the fields do not fit.
bool FormatDatagram(const Datagram& d, std::vector<uint8_t>& out);

// Addresses travel as signed decimal 32-bit numbers whose bytes, most
// significant first, are the dotted address.
std::string AddressField(uint32_t nHostOrder);
// Accepts the signed form and, for convenience of hand-made datagrams, the
// unsigned one; nullopt for anything else.
std::optional<uint32_t> ParseAddressField(const std::string& s);

std::string FormatMac(const uint8_t (&mac)[6]);
bool ParseMac(const std::string& s, uint8_t (&mac)[6]);

} // namespace smartcam
