// The simulator's reading and writing of the look-up datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Datagram.h"

using namespace smartcam;

namespace
{

// Checks the datagram parser and formatter on bytes built by hand, without a socket. Raw lays the
// head at byte 0 and the text at byte 12 of a zero-filled buffer and cuts both to the size asked
// for, so that short, unterminated and oversized packets come from one helper. The tests then
// cover escaping, a round trip, a table of malformed inputs, and the number and MAC formats that
// the fields carry.
std::vector<uint8_t> Raw(const std::string& head, const std::string& text, size_t n = kDatagramSize)
{
    std::vector<uint8_t> b(n, 0);
    std::memcpy(b.data(), head.data(), std::min(head.size(), n));
    if (n > 12)
        std::memcpy(b.data() + 12, text.data(), std::min(text.size(), n - 12));
    return b;
}

TEST(Datagram, ReadsFieldsAndDropsTheEscapes)
{
    auto b =
        Raw(std::string("BAN1SETY\0\0\0\0", 12), "Name=a\\,b\\\\c,MAC=00:11:22:33:44:55,IP=-1062731510,");
    auto d = ParseDatagram(b.data(), b.size());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->command, "SETY");
    EXPECT_EQ(d->Field("Name"), "a,b\\c");
    EXPECT_EQ(d->Field("MAC"), "00:11:22:33:44:55");
    EXPECT_EQ(ParseAddressField(d->Field("IP")), 0xC0A8010Au); // 192.168.1.10
    EXPECT_EQ(d->Field("Gateway"), "");
}

TEST(Datagram, WritesWhatItReads)
{
    Datagram d;
    d.command = "RPLY";
    d.fields = {{"Name", "x,y\\z=1"}, {"IP", AddressField(0x7F000001)}};
    std::vector<uint8_t> out;
    ASSERT_TRUE(FormatDatagram(d, out));
    ASSERT_EQ(out.size(), 500u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 12), std::string("BAN1RPLY\0\0\0\0", 12));
    EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + 12), "Name=x\\,y\\\\z=1,IP=2130706433,");
    auto back = ParseDatagram(out.data(), out.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fields, d.fields);

    // 480 commas become 960 bytes once escaped, while a 500-byte datagram has 488 left after its
    // 12-byte head.
    d.fields = {{"Name", std::string(480, ',')}}; // doubles in escaping: no longer fits
    EXPECT_FALSE(FormatDatagram(d, out));
}

struct Odd
{
    const char* name;
    std::vector<uint8_t> bytes;
    bool bParses;
    size_t nFields;
};

class DatagramOdd : public ::testing::TestWithParam<Odd>
{
};

TEST_P(DatagramOdd, NeverReadsPastTheBytes)
{
    const auto& p = GetParam();
    // A copy of exactly the given size, so that the sanitizers see an overrun.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[p.bytes.size()]);
    if (!p.bytes.empty())
        std::memcpy(copy.get(), p.bytes.data(), p.bytes.size());
    auto d = ParseDatagram(copy.get(), p.bytes.size());
    // Checked before the field count, because a rejected datagram has no fields to look at.
    ASSERT_EQ(d.has_value(), p.bParses);
    if (d)
    {
        EXPECT_EQ(d->fields.size(), p.nFields);
    }
}

// Text with neither "=" nor a closing comma still counts as one field, while empty pieces between
// commas count as none. "EndsInEscape" is 19 bytes, 12 of head and 7 of text, so its backslash is
// the last byte and there is nothing after it to unescape.
INSTANTIATE_TEST_SUITE_P(
    Table, DatagramOdd,
    ::testing::Values(
        Odd{"Empty", {}, false, 0}, Odd{"Short", Raw("BAN1DIS", "", 7), false, 0},
        Odd{"WrongMagic", Raw(std::string("BAN2DISC\0\0\0\0", 12), "Name=a,"), false, 0},
        Odd{"HeaderOnly", Raw(std::string("BAN1DISC\0\0\0\0", 12), "", 12), true, 0},
        Odd{"Unterminated", Raw(std::string("BAN1RPLY\0\0\0\0", 12), std::string(488, 'x')), true, 1},
        Odd{"EndsInEscape", Raw(std::string("BAN1RPLY\0\0\0\0", 12), "Name=a\\", 19), true, 1},
        Odd{"AllEscapes", Raw(std::string("BAN1RPLY\0\0\0\0", 12), std::string(488, '\\')), true, 1},
        Odd{"OnlyCommas", Raw(std::string("BAN1RPLY\0\0\0\0", 12), std::string(100, ',')), true, 0},
        Odd{"Oversized", Raw(std::string("BAN1RPLY\0\0\0\0", 12), "IP=1,", 1400), true, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Datagram, AddressesAndMacs)
{
    EXPECT_EQ(AddressField(0x7F000001), "2130706433");
    // Addresses travel as signed 32-bit decimals: 0xFFFFFF00 is 4294967040, less 2^32 gives -256.
    // The parser takes the unsigned spelling as well.
    EXPECT_EQ(AddressField(0xFFFFFF00), "-256");
    EXPECT_EQ(ParseAddressField("-256"), 0xFFFFFF00u);
    EXPECT_EQ(ParseAddressField("4294967040"), 0xFFFFFF00u);
    for (const char* bad : {"", "1.2.3.4", "99999999999", "-2147483649", "12x"})
        EXPECT_FALSE(ParseAddressField(bad)) << bad;

    uint8_t mac[6] = {};
    // A group may have one digit, so "9" comes back as "09"; three digits are refused.
    ASSERT_TRUE(ParseMac("0a:1B:02:ff:00:9", mac));
    EXPECT_EQ(FormatMac(mac), "0A:1B:02:FF:00:09");
    for (const char* bad :
         {"", "00:11:22:33:44", "00:11:22:33:44:55:66", "00-11-22-33-44-55", "000:11:22:33:44:55"})
        EXPECT_FALSE(ParseMac(bad, mac)) << bad;
}

} // namespace
