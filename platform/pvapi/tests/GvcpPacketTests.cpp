/*
 * Checks the building and parsing of GVCP packets on byte arrays, with no camera or socket
 * involved. Ack makes a well-formed discovery answer, which one test reads field by field and
 * another spoils in a different way for each case. The register and force-address tests compare
 * against bytes written out at their offsets, numbers being big-endian. The last test covers the
 * choice of whether a camera's address lies in the network of a local interface.
 */
#include "GvcpClient.h"
#include "GvcpPacket.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A discovery answer as a camera sends it: header, then the 248 bytes that
// mirror its bootstrap registers.
std::vector<std::uint8_t> Ack(const char* szName = "Line7", std::size_t nPayload = gvcp::kDiscoveryPayload)
{
    // Zero filling gives status 0 and terminates the short strings copied in below.
    std::vector<std::uint8_t> d(8 + nPayload, 0);
    d[3] = 0x03; // answer: discovery
    // Big-endian length: 248 is 0x00F8, so the bytes are 0x00 and 0xF8.
    d[4] = std::uint8_t(nPayload >> 8);
    d[5] = std::uint8_t(nPayload);
    d[7] = 9; // ack id
    std::uint8_t* p = d.data() + 8;
    // A shorter payload stays zero, because the offsets below reach up to byte 247 and would run
    // past its end.
    if (nPayload >= gvcp::kDiscoveryPayload)
    {
        p[1] = 2; // version 0.2 (major in p[0..1])
        // The MAC is split: its two high bytes at 10 and 11, its four low bytes from 12, together
        // 00:0f:31:01:02:03.
        p[10] = 0x00, p[11] = 0x0f, p[12] = 0x31, p[13] = 0x01, p[14] = 0x02, p[15] = 0x03;
        p[23] = 5;                                                   // persistent + LLA
        p[36] = 192, p[37] = 168, p[38] = 1, p[39] = 20;             // current address
        p[52] = 255, p[53] = 255, p[54] = 255, p[55] = 0;            // mask
        std::memcpy(p + 72, "Vendor", 6);
        std::memcpy(p + 216, "02-2110A-06001", 14);
        // The name field is the last 16 bytes. "Line7" leaves eleven zeros behind it, while a name
        // of 16 characters fills the field and leaves no terminator.
        std::memcpy(p + 232, szName, std::min<std::size_t>(std::strlen(szName), 16));
    }
    return d;
}

TEST(GvcpPacket, DiscoveryAnswerFields)
{
    gvcp::DeviceInfo info;
    std::string why;
    ASSERT_TRUE(gvcp::ParseDiscoveryAck(Ack(), info, why)) << why;
    EXPECT_EQ(info.nMac, 0x000f31010203ull);
    EXPECT_EQ(info.nIpCurrent, 5u);
    EXPECT_EQ(gvcp::DottedAddress(info.nIp), "192.168.1.20");
    EXPECT_EQ(gvcp::DottedAddress(info.nSubnet), "255.255.255.0");
    EXPECT_EQ(info.strVendor, "Vendor");
    EXPECT_EQ(info.strSerial, "02-2110A-06001");
    EXPECT_EQ(info.strUserName, "Line7");
}

TEST(GvcpPacket, MalformedDiscoveryAnswersAreRefusedWithAReason)
{
    struct Case
    {
        const char* szName;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than its header", {0, 0, 0, 3}});
    auto claimsMore = Ack();
    // Only 92 payload bytes remain after the 8-byte header.
    claimsMore.resize(100); // header still says 248
    cases.push_back({"payload length beyond the datagram", claimsMore});
    // Here the header's length agrees with the datagram, 100 bytes each, so only the minimum size
    // is violated.
    cases.push_back({"payload shorter than a discovery answer", Ack("x", 100)});
    auto failed = Ack();
    // The first two bytes are the status, here 0x8001 instead of 0.
    failed[0] = 0x80, failed[1] = 0x01;
    cases.push_back({"failure status", failed});
    auto other = Ack();
    // 0x81 is the answer to a register read, so the packet is sound but of the wrong kind.
    other[3] = 0x81;
    cases.push_back({"another answer", other});
    cases.push_back({"user-defined name without terminator", Ack("ABCDEFGHIJKLMNOP")});
    for (const Case& c : cases)
    {
        gvcp::DeviceInfo info;
        // A marker that must survive: a refused answer may not leave a half-filled name behind.
        info.strUserName = "untouched";
        std::string why;
        EXPECT_FALSE(gvcp::ParseDiscoveryAck(c.bytes, info, why)) << c.szName;
        EXPECT_FALSE(why.empty()) << c.szName;
        EXPECT_EQ(info.strUserName, "untouched") << c.szName;
    }
    gvcp::DeviceInfo info;
    std::string why;
    EXPECT_TRUE(gvcp::ParseDiscoveryAck(Ack("ABCDEFGHIJKLMNO"), info, why)) << "15 bytes and a terminator fit";
}

TEST(GvcpPacket, RegisterReadAnswerMustMatchRequestAndCount)
{
    const std::uint32_t addresses[] = {0x14, 0x64C};
    const auto request = gvcp::MakeReadRegisters(77, addresses);
    // An 8-byte header plus two 4-byte addresses.
    ASSERT_EQ(request.size(), 16u);
    EXPECT_EQ(request[0], 0x42);
    EXPECT_EQ(request[3], 0x80);

    // Header: status 0, answer 0x81, length 8, id 77. Then the two values, 5 and 0x0A000009, high
    // byte first.
    std::vector<std::uint8_t> ack = {0, 0, 0, 0x81, 0, 8, 0, 77, 0, 0, 0, 5, 10, 0, 0, 9};
    std::vector<std::uint32_t> values;
    // Starts at 1 so that the 0 expected below proves the parser wrote it.
    std::uint16_t status = 1;
    std::string why;
    ASSERT_TRUE(gvcp::ParseReadRegistersAck(ack, 77, 2, values, status, why)) << why;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(values, (std::vector<std::uint32_t>{5, 0x0A000009}));
    EXPECT_FALSE(gvcp::ParseReadRegistersAck(ack, 78, 2, values, status, why)) << "another request's answer";
    EXPECT_FALSE(gvcp::ParseReadRegistersAck(ack, 77, 3, values, status, why)) << "fewer values than asked";
    // A camera's refusal is a bare header with length 0. Parsing still succeeds, although two
    // values were asked for, and the caller learns of the failure from the status alone.
    ack[0] = 0x80, ack[1] = 0x01, ack[5] = 0;
    ack.resize(8);
    ASSERT_TRUE(gvcp::ParseReadRegistersAck(ack, 77, 2, values, status, why));
    EXPECT_EQ(status, 0x8001);
}

TEST(GvcpPacket, ForceIpCarriesMacAndAddresses)
{
    const auto p = gvcp::MakeForceIp(3, 0x000f31010203ull, 0x0A000002, 0xFF000000, 0x0A000001);
    ASSERT_EQ(p.size(), 8u + 56u);
    EXPECT_EQ(p[3], 0x04);
    // The MAC takes payload bytes 2 to 7, so its first byte 0x00 is at 2 and its last, 0x03, at 7.
    EXPECT_EQ(p[8 + 2], 0x00);
    EXPECT_EQ(p[8 + 3], 0x0f);
    EXPECT_EQ(p[8 + 7], 0x03);
    // Offset 20 plus 3 is the low byte of 0x0A000002, which fixes the byte order as well as the
    // place.
    EXPECT_EQ(p[8 + 20 + 3], 0x02); // address at offset 20
    EXPECT_EQ(p[8 + 36], 0xFF);     // mask at offset 36
    EXPECT_EQ(p[8 + 52 + 3], 0x01); // gateway at offset 52
}

TEST(GvcpClient, ACameraIsReachableWhenAnInterfaceNetworkHoldsIt)
{
    const std::vector<gvcp::LocalInterface> interfaces = {{0xC0A80105, 0xFFFFFF00, 0xC0A801FF},
                                                          {0x7F000001, 0xFF000000, 0}};
    struct Case
    {
        const char* szName;
        std::uint32_t nIp;
        bool bReachable;
    };
    // With the first interface's mask, 0xC0A80114 gives 0xC0A80100, the same network as the
    // interface; 0xC0A80214 gives 0xC0A80200, which is another.
    const Case cases[] = {
        {"same /24", 0xC0A80114, true},
        {"other /24", 0xC0A80214, false},
        {"link-local camera", 0xA9FE0A0B, false},
        {"loopback", 0x7F000002, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gvcp::SharesNetwork(c.nIp, interfaces), c.bReachable) << c.szName;
    // Masked with 0, any two addresses would look equal, so a zero mask has to be ruled out
    // separately.
    EXPECT_FALSE(gvcp::SharesNetwork(0x0A000001, {{0x0A000002, 0, 0}})) << "an interface without a mask holds nothing";
}

} // namespace
