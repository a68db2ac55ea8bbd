/*
 * Turns the raw bytes of a look-up or set-up datagram into a command with an ordered list of key
 * and value pairs, and back. The parser undoes the escapes that the formatter puts in, so commas,
 * backslashes and equals signs survive the round trip. Addresses and hardware addresses travel as
 * text inside the fields and have their own converters. Bad input is reported through an empty
 * optional or false, not by an exception. Nothing here keeps state between calls.
 */
#include "Datagram.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace smartcam
{

// The result is a reference, so a missing key needs a static empty string to refer to; a temporary
// would be gone on return. A found value lives only as long as this Datagram and its unchanged
// field list.
const std::string& Datagram::Field(const std::string& key) const
{
    static const std::string kEmpty;
    for (const auto& [k, v] : fields)
        if (k == key)
            return v;
    return kEmpty;
}

std::optional<Datagram> ParseDatagram(const uint8_t* p, size_t n)
{
    if (p == nullptr || n < kFieldsOffset || std::memcmp(p, "BAN1", 4) != 0)
        return std::nullopt;
    Datagram d;
    d.command.assign(reinterpret_cast<const char*>(p + 4), 4);
    const size_t nEnd = std::min(n, kDatagramSize);
    std::string key, value;
    bool bInValue = false, bAny = false;
    // Ends the current field. bAny tells an empty stretch from a real field: "a=1,,b" gives a with
    // "1" and b with "", and a trailing comma adds nothing. The strings are cleared after the move
    // because a moved-from string has no specified content.
    auto flush = [&]
    {
        if (bAny)
            d.fields.emplace_back(std::move(key), std::move(value));
        key.clear();
        value.clear();
        bInValue = bAny = false;
    };
    for (size_t i = kFieldsOffset; i < nEnd && p[i] != 0; ++i)
    {
        char c = static_cast<char>(p[i]);
        // A backslash takes the next byte literally, so "\," does not end the field and "\=" stays
        // in the key. At the end of the text, with no byte left to take, the backslash falls
        // through and is kept as an ordinary character.
        if (c == '\\' && i + 1 < nEnd && p[i + 1] != 0)
        {
            c = static_cast<char>(p[++i]);
            (bInValue ? value : key) += c;
            bAny = true;
        }
        else if (c == ',')
        {
            flush();
        }
        else if (c == '=' && !bInValue)
        {
            bInValue = bAny = true;
        }
        else
        {
            (bInValue ? value : key) += c;
            bAny = true;
        }
    }
    flush();
    return d;
}

namespace
{
// Keys also escape "=", so that a key read from an escaped "=" is written back
// as one key.
void Escape(const std::string& s, std::string& out, bool bKey)
{
    for (char c : s)
    {
        if (c == ',' || c == '\\' || (bKey && c == '='))
            out += '\\';
        out += c;
    }
}
} // namespace

bool FormatDatagram(const Datagram& d, std::vector<uint8_t>& out)
{
    if (d.command.size() != 4)
        return false;
    std::string text;
    for (const auto& [k, v] : d.fields)
    {
        Escape(k, text, true);
        text += '=';
        Escape(v, text, false);
        text += ',';
    }
    // One byte is held back for the closing zero, so the escaped text may have at most 487 bytes.
    // The check comes before out is touched.
    if (text.size() + 1 > kFieldsSize)
        return false;
    out.assign(kDatagramSize, 0);
    std::memcpy(out.data(), "BAN1", 4);
    std::memcpy(out.data() + 4, d.command.data(), 4);
    std::memcpy(out.data() + kFieldsOffset, text.data(), text.size());
    return true;
}

std::string AddressField(uint32_t nHostOrder)
{
    return std::to_string(static_cast<int32_t>(nHostOrder));
}

std::optional<uint32_t> ParseAddressField(const std::string& s)
{
    // strtoll would read an empty text as 0, so it is refused first. Eleven characters are enough
    // for "-2147483648", and no text that short can overflow a long long.
    if (s.empty() || s.size() > 11)
        return std::nullopt;
    errno = 0;
    char* pEnd = nullptr;
    const long long n = std::strtoll(s.c_str(), &pEnd, 10);
    if (errno != 0 || *pEnd != 0 || n < INT32_MIN || n > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(n);
}

std::string FormatMac(const uint8_t (&mac)[6])
{
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return buf;
}

// Each group may have one or two digits in either case, so "2:5:A:b:0:1" is accepted. The bytes
// are collected in a local array and copied only at the end, so mac is unchanged when the text is
// refused.
bool ParseMac(const std::string& s, uint8_t (&mac)[6])
{
    uint8_t parsed[6];
    size_t at = 0;
    for (int i = 0; i < 6; ++i)
    {
        if (i > 0)
        {
            if (at >= s.size() || s[at] != ':')
                return false;
            ++at;
        }
        unsigned n = 0;
        size_t digits = 0;
        while (at < s.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(s[at])))
        {
            const char c = s[at++];
            // Setting bit 0x20 turns "A" to "F" into lower case, so one subtraction serves both
            // cases: "B" becomes "b" and gives 11.
            n = n * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            ++digits;
        }
        if (digits == 0)
            return false;
        parsed[i] = static_cast<uint8_t>(n);
    }
    if (at != s.size())
        return false;
    std::memcpy(mac, parsed, 6);
    return true;
}

} // namespace smartcam
