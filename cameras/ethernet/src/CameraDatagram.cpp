/*
 * Turns camera records into fixed-size datagrams and received bytes back into records, and
 * converts addresses and MACs between text and binary. Writing cuts and escapes the name, then
 * adds the numeric fields. Reading copies the input into a zero-filled buffer and searches the
 * text afresh for each key, so the order of the fields does not matter. A missing field becomes
 * empty text, zero or idle mode and does not fail the datagram. The functions share no state and
 * can be called in any order.
 */
#include "CameraDatagram.h"

#include "KVRText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Code points of UTF-8 text; a byte that starts no valid sequence is U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    // The loop has no step of its own and relies on DecodeUTF8 to move i past the bytes it read.
    for (std::size_t i = 0; i < text.size();)
        out.push_back(DecodeUTF8(text, i));
    return out;
}

bool IsAsciiAlnum(char32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Like atoi, but defined for every input: digits past 2^40 saturate.
std::int64_t ReadInteger(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool bNegative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        bNegative = s[i++] == '-';
    std::int64_t v = 0;
    // The cap is applied after every digit, so v * 10 + 9 stays far inside 64 bits however many
    // digits arrive. Reading stops at the first other character: "12x" gives 12, and text without
    // digits gives 0.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = std::min<std::int64_t>(v * 10 + (s[i] - '0'), std::int64_t(1) << 40);
    return bNegative ? -v : v;
}

// The cast wraps the signed decimals that WriteCameraDatagram produces back to addresses:
// -1062731775 becomes 0xC0A80001, or 192.168.0.1. A saturated number has its low 32 bits clear and
// reads as 0.
std::uint32_t ReadAddressValue(const std::string& s)
{
    return std::uint32_t(ReadInteger(s));
}

// Parts that are missing or follow a bad character stay 0: "00:1A" gives 00:1A:00:00:00:00.
std::array<std::uint8_t, 6> ReadMac(const std::string& s)
{
    std::array<std::uint8_t, 6> mac{};
    std::size_t i = 0;
    for (std::size_t part = 0; part < mac.size() && i < s.size(); ++part)
    {
        unsigned v = 0;
        bool bAny = false;
        for (; i < s.size(); ++i)
        {
            const char c = s[i];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0)
                break;
            // The mask keeps a long run of digits from growing v without end. Only the low byte is
            // stored, so "123" gives 0x23.
            v = (v << 4 | unsigned(d)) & 0xFFFFFu;
            bAny = true;
        }
        if (!bAny)
            break;
        mac[part] = std::uint8_t(v);
        if (i >= s.size() || s[i] != ':')
            break;
        ++i;
    }
    return mac;
}

std::int32_t ReadMode(const std::string& s)
{
    if (s == "inspect")
        return CameraModeInspect;
    if (s == "evaluate")
        return CameraModeEvaluate;
    if (s == "teach")
        return CameraModeTeach;
    return CameraModeIdle;
}

void AppendEscaped(std::string& out, std::string_view value)
{
    for (char c : value)
    {
        if (c == ',' || c == '\\')
            out += '\\';
        out += c;
    }
}

// At most nMax bytes of text, cut before a UTF-8 continuation byte.
std::string_view CutUtf8(std::string_view text, std::size_t nMax)
{
    if (text.size() <= nMax)
        return text;
    // text[n] is the first byte to drop. If a two-byte character lies at 38 and 39 and nMax is 39,
    // n steps back to 38 and the whole character goes.
    std::size_t n = nMax;
    while (n > 0 && (std::uint8_t(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}
} // namespace

std::string MakeNameKey(std::string_view strProfileName)
{
    const std::vector<char32_t> chars = DecodeUtf8(strProfileName);
    std::string key;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it)
    {
        std::string bytes;
        AppendUTF8(bytes, *it);
        if (key.size() + bytes.size() > kNameKeyBytes)
            break;
        if (*it < 128 && !IsAsciiAlnum(*it))
            continue;
        key.insert(0, bytes);
    }
    return key;
}

CameraDatagram WriteCameraDatagram(std::uint32_t nCommand, const CCameraRecord& fields)
{
    CameraDatagram d{};
    std::memcpy(d.data(), "BAN1", 4);
    d[4] = std::uint8_t(nCommand >> 24);
    d[5] = std::uint8_t(nCommand >> 16);
    d[6] = std::uint8_t(nCommand >> 8);
    d[7] = std::uint8_t(nCommand);
    std::string text = "Name=";
    // The cut comes before the escaping, so the limit counts the name's own bytes and cannot
    // separate a backslash from the character it protects.
    AppendEscaped(text, CutUtf8(fields.strName, CCameraRecord::kNameBytes));
    char sz[128];
    std::snprintf(sz, sizeof sz, ",MAC=%s,IP=%d,NetMask=%d,Gateway=%d,", FormatMac(fields.mac).c_str(),
                  std::int32_t(fields.nAddress), std::int32_t(fields.nNetMask),
                  std::int32_t(fields.nGateway));
    text += sz;
    // 39 name bytes, all escaped, and the rest stay far below the text's size.
    std::memcpy(d.data() + kDatagramTextOffset, text.data(), std::min(text.size(), kDatagramScanLimit));
    return d;
}

CameraDatagram WriteDiscoverDatagram()
{
    return WriteCameraDatagram(kCommandDISC, CCameraRecord{});
}

bool ReadDatagramField(const std::uint8_t* pText, std::size_t nText, std::string_view key, std::string& value,
                       std::size_t nMaxBytes)
{
    value.clear();
    const std::size_t nLimit = std::min(nText, kDatagramScanLimit);
    // Reads past the limit give 0, the same as a terminator, so the loops below can step over an
    // escape pair without checking the bounds themselves.
    auto at = [&](std::size_t i) { return i < nLimit ? pText[i] : std::uint8_t(0); };
    std::size_t i = 0;
    while (at(i) != 0)
    {
        // at(i) was not 0, so i is below nLimit and the subtraction cannot wrap. The first field
        // that starts with the key wins.
        if (!key.empty() && nLimit - i >= key.size() && std::memcmp(pText + i, key.data(), key.size()) == 0)
        {
            std::size_t j = i + key.size();
            while (at(j) != 0 && at(j) != '=' && at(j) != ',')
                j += at(j) == '\\' ? 2 : 1;
            if (at(j) != '=')
                return true; // a key without a value reads as empty
            for (++j; at(j) != 0 && at(j) != ','; ++j)
            {
                if (at(j) == '\\')
                {
                    if (at(j + 1) == 0)
                        break;
                    ++j;
                }
                // Bytes beyond nMaxBytes are still walked over, only not stored.
                if (value.size() < nMaxBytes)
                    value += char(at(j));
            }
            return true;
        }
        // Skips to the next field. An escaped comma is jumped over together with its backslash, so
        // text inside a value is not taken for a key.
        while (at(i) != 0 && at(i) != ',')
            i += at(i) == '\\' ? 2 : 1;
        if (at(i) == ',')
            ++i;
    }
    return false;
}

CCameraRecord ReadCameraDatagram(const std::uint8_t* pData, std::size_t nSize)
{
    CameraDatagram d{};
    if (pData != nullptr)
        std::memcpy(d.data(), pData, std::min(nSize, d.size()));
    CCameraRecord r;
    r.nCommand = std::uint32_t(d[4]) << 24 | std::uint32_t(d[5]) << 16 | std::uint32_t(d[6]) << 8 | d[7];
    const std::uint8_t* pText = d.data() + kDatagramTextOffset;
    std::string v;
    // Each call overwrites the shared v, so a result must be copied or converted before the next
    // call.
    auto field = [&](std::string_view key, std::size_t nMax) -> const std::string&
    {
        ReadDatagramField(pText, kDatagramTextSize, key, v, nMax);
        return v;
    };
    constexpr std::size_t kNumberBytes = 32;
    r.strName = field("Name", CCameraRecord::kNameBytes);
    r.strProductID = field("ProductID", CCameraRecord::kProductIDBytes);
    r.strVersion = field("Version", CCameraRecord::kVersionBytes);
    r.bInUse = ReadInteger(field("InUse", kNumberBytes)) != 0;
    r.strInspection = field("Inspection", CCameraRecord::kInspectionBytes);
    r.nMode = ReadMode(field("Mode", kNumberBytes));
    r.bSystemError = ReadInteger(field("SystemError", kNumberBytes)) != 0;
    r.mac = ReadMac(field("MAC", kNumberBytes));
    r.nAddress = ReadAddressValue(field("IP", kNumberBytes));
    r.nNetMask = ReadAddressValue(field("NetMask", kNumberBytes));
    r.nGateway = ReadAddressValue(field("Gateway", kNumberBytes));
    return r;
}

std::string DottedAddress(std::uint32_t n)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, "%u.%u.%u.%u", n >> 24, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    return sz;
}

bool ParseDottedAddress(std::string_view text, std::uint32_t& nAddress)
{
    std::uint32_t n = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part)
    {
        if (part > 0)
        {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        unsigned v = 0;
        std::size_t nDigits = 0;
        // Accepting a fourth digit lets the check below reject "0001" by its length, while v stays
        // at 9999 or less and cannot overflow.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && nDigits < 4; ++i, ++nDigits)
            v = v * 10 + unsigned(text[i] - '0');
        if (nDigits == 0 || nDigits > 3 || v > 255)
            return false;
        n = n << 8 | v;
    }
    if (i != text.size())
        return false;
    // Written only after the whole text has passed, so a failed parse leaves the caller's value
    // alone.
    nAddress = n;
    return true;
}

std::string FormatMac(const std::array<std::uint8_t, 6>& m)
{
    char sz[18];
    std::snprintf(sz, sizeof sz, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return sz;
}
