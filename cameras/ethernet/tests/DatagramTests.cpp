// The name key and the look-up datagram, byte for byte, and what the reader
// makes of datagrams that are short, unterminated, over-long or full of escapes.
#include "CameraDatagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// szName becomes part of the test's name, so it must be unique and made of letters and digits.
struct KeyCase
{
    const char* szName;
    std::string profile;
    std::string key;
};

class NameKey : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(NameKey, IsTheRightmostLettersAndDigits)
{
    EXPECT_EQ(MakeNameKey(GetParam().profile), GetParam().key);
}

// The limit is 17 bytes, not characters, counted from the right: the 20 letters and digits of
// MoreThan17Letters lose their first three, and WideCharacterFits just fits with 3 + 14 = 17. Some
// literals are split after a \x escape because a hex digit right behind it, such as the d after
// \xBC, would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, NameKey,
    ::testing::Values(KeyCase{"PunctuationOnly", "-- .!/_ ,;", ""}, KeyCase{"Empty", "", ""},
                      KeyCase{"PunctuationDropped", "Line-3 / Cutter_7", "Line3Cutter7"},
                      KeyCase{"MoreThan17Letters", "ABCDEFGHIJ0123456789", "DEFGHIJ0123456789"},
                      KeyCase{"Exactly17", "abcdefghijklmnopq", "abcdefghijklmnopq"},
                      KeyCase{"CaseKept", "Line3", "Line3"},
                      // Two bytes each, kept whatever they are.
                      KeyCase{"NonAsciiLetters",
                              "Z\xC3\xBCrich-S\xC3\xBC"
                              "d",
                              "Z\xC3\xBCrichS\xC3\xBC"
                              "d"},
                      KeyCase{"NonAsciiPunctuationKept",
                              "Cam\xE2\x80\x93"
                              "1",
                              "Cam\xE2\x80\x93"
                              "1"},
                      // 15 letters, then a 3-byte character that would make 18: the key stops there.
                      KeyCase{"WideCharacterStops",
                              "x\xE2\x82\xAC"
                              "ABCDEFGHIJKLMNO",
                              "ABCDEFGHIJKLMNO"},
                      KeyCase{"WideCharacterFits",
                              "\xE2\x82\xAC"
                              "ABCDEFGHIJKLMN",
                              "\xE2\x82\xAC"
                              "ABCDEFGHIJKLMN"},
                      KeyCase{"InvalidByteIsReplacement",
                              "\xFF"
                              "AB",
                              "\xEF\xBF\xBD"
                              "AB"}),
    [](const auto& row) { return std::string(row.param.szName); });

// Reads up to the first zero byte, so it suits only datagrams whose text is terminated, as the
// written ones here are.
std::string TextOf(const CameraDatagram& d)
{
    return std::string(reinterpret_cast<const char*>(d.data() + kDatagramTextOffset));
}

// The first 12 bytes are the magic, the command and four zero bytes; the text starts behind them.
// An empty record still writes its five fields, each closed by a comma.
TEST(Datagram, DiscoverIsByteExact)
{
    const CameraDatagram d = WriteDiscoverDatagram();
    EXPECT_EQ(std::memcmp(d.data(), "BAN1DISC\0\0\0\0", 12), 0);
    const std::string text = "Name=,MAC=00:00:00:00:00:00,IP=0,NetMask=0,Gateway=0,";
    EXPECT_EQ(TextOf(d), text);
    // The rest must be zero to the last byte. ASSERT stops at the first wrong byte instead of
    // reporting hundreds.
    for (std::size_t i = kDatagramTextOffset + text.size(); i < d.size(); ++i)
        ASSERT_EQ(d[i], 0) << "byte " << i;
}

TEST(Datagram, RequestEscapesAndSignedAddresses)
{
    CCameraRecord r;
    // Holds both characters that need an escape, the comma that ends a field and the backslash
    // itself.
    r.strName = "a,b\\c";
    r.mac = {0x00, 0x0A, 0xBC, 0xDE, 0xF0, 0x12};
    ASSERT_TRUE(ParseDottedAddress("192.168.0.1", r.nAddress));
    ASSERT_TRUE(ParseDottedAddress("255.255.255.0", r.nNetMask));
    ASSERT_TRUE(ParseDottedAddress("10.0.0.254", r.nGateway));
    const CameraDatagram d = WriteCameraDatagram(kCommandSETY, r);
    EXPECT_EQ(std::memcmp(d.data(), "BAN1SETY", 8), 0);
    EXPECT_EQ(TextOf(d),
              "Name=a\\,b\\\\c,MAC=00:0A:BC:DE:F0:12,IP=-1062731775,NetMask=-256,Gateway=167772414,");

    // Reading the datagram back must undo both the escapes and the sign.
    const CCameraRecord back = ReadCameraDatagram(d.data(), d.size());
    EXPECT_EQ(back.nCommand, kCommandSETY);
    EXPECT_EQ(back.strName, r.strName);
    EXPECT_EQ(back.mac, r.mac);
    EXPECT_EQ(DottedAddress(back.nAddress), "192.168.0.1");
    EXPECT_EQ(DottedAddress(back.nNetMask), "255.255.255.0");
    EXPECT_EQ(DottedAddress(back.nGateway), "10.0.0.254");
}

// Builds a datagram from literal text, without escaping anything, so callers write the escapes
// themselves. The command needs at least four characters. Shorter text is followed by zeros, and
// longer text is cut at kDatagramTextSize, which leaves no terminator.
CameraDatagram Raw(const std::string& command, const std::string& text)
{
    CameraDatagram d{};
    std::memcpy(d.data(), "BAN1", 4);
    std::memcpy(d.data() + 4, command.data(), 4);
    std::memcpy(d.data() + kDatagramTextOffset, text.data(), std::min(text.size(), kDatagramTextSize));
    return d;
}

// Fields are found by key, not by position. MAC parts may have one digit or two in either case, a
// non-zero InUse such as 7 counts as true, and a field that is absent leaves its zero value.
TEST(Datagram, CameraAnswerInAnyOrder)
{
    const CameraDatagram d =
        Raw("RPLY", "Mode=teach,IP=-1062731775,SystemError=1,Inspection=Fid\\\\5,InUse=7,"
                    "MAC=0:a:FF:1b:2:3,Version=1.2\\,3,ProductID=P4,Name=Line3,NetMask=-256,");
    const CCameraRecord r = ReadCameraDatagram(d.data(), d.size());
    EXPECT_EQ(r.nCommand, kCommandRPLY);
    EXPECT_EQ(r.strName, "Line3");
    EXPECT_EQ(r.strProductID, "P4");
    EXPECT_EQ(r.strVersion, "1.2,3");
    EXPECT_TRUE(r.bInUse);
    EXPECT_EQ(r.strInspection, "Fid\\5");
    EXPECT_EQ(r.nMode, CameraModeTeach);
    EXPECT_TRUE(r.bSystemError);
    EXPECT_EQ(r.mac, (std::array<std::uint8_t, 6>{0x00, 0x0A, 0xFF, 0x1B, 0x02, 0x03}));
    EXPECT_EQ(DottedAddress(r.nAddress), "192.168.0.1");
    EXPECT_EQ(DottedAddress(r.nNetMask), "255.255.255.0");
    EXPECT_EQ(r.nGateway, 0u); // missing
}

// The match is case-sensitive: "Inspect" with a capital falls back to idle, as an empty value
// does.
TEST(Datagram, ModeTable)
{
    const std::pair<const char*, std::int32_t> modes[] = {
        {"inspect", CameraModeInspect}, {"evaluate", CameraModeEvaluate}, {"teach", CameraModeTeach},
        {"idle", CameraModeIdle},       {"Inspect", CameraModeIdle},      {"", CameraModeIdle}};
    for (const auto& [szMode, nMode] : modes)
    {
        const CameraDatagram d = Raw("RPLY", std::string("Mode=") + szMode + ",");
        EXPECT_EQ(ReadCameraDatagram(d.data(), d.size()).nMode, nMode) << szMode;
    }
}

// What each bad datagram must still read as; the reader must not look past
// the bytes it was given (the address sanitizer build and the fuzz target
// hold it to that).
TEST(Datagram, BadInput)
{
    {
        SCOPED_TRACE("shorter than the header");
        const std::uint8_t few[] = {'B', 'A', 'N', '1', 'R', 'P'};
        const CCameraRecord r = ReadCameraDatagram(few, sizeof few);
        // The command is put together with its first byte on top, and bytes that are absent count
        // as zero: 'R' and 'P' alone give 0x52500000.
        EXPECT_EQ(r.nCommand, std::uint32_t('R') << 24 | std::uint32_t('P') << 16);
        EXPECT_EQ(r.strName, "");
        // A null pointer is accepted together with length zero and yields an empty record.
        EXPECT_EQ(ReadCameraDatagram(nullptr, 0).nAddress, 0u);
    }
    {
        SCOPED_TRACE("text cut off in the middle of a value");
        const CameraDatagram full = Raw("RPLY", "IP=16777343,Name=Line3");
        // "IP=16777343," takes 12 characters and "Name=" five more, so the 20 given leave three
        // for the value: "Lin". The buffer goes on behind them, which would show a reader that
        // ignores the length.
        const CCameraRecord r = ReadCameraDatagram(full.data(), kDatagramTextOffset + 20);
        EXPECT_EQ(r.nAddress, 16777343u);
        EXPECT_EQ(r.strName, "Lin");
    }
    {
        SCOPED_TRACE("unterminated: 488 letters, no zero, no comma");
        CameraDatagram d = Raw("RPLY", "");
        // The whole text area is filled first and the key laid over its start, so no zero byte is
        // left to stop the reader.
        std::memset(d.data() + kDatagramTextOffset, 'N', kDatagramTextSize);
        std::memcpy(d.data() + kDatagramTextOffset, "Name=", 5);
        const CCameraRecord r = ReadCameraDatagram(d.data(), d.size());
        // The record keeps at most 39 characters of a name, however long the field runs.
        EXPECT_EQ(r.strName, std::string(39, 'N'));
        std::string v;
        // With 1000 allowed, the scan limit decides the length: 487 less the five of "Name="
        // leaves 482.
        EXPECT_TRUE(ReadDatagramField(d.data() + kDatagramTextOffset, kDatagramTextSize, "Name", v, 1000));
        EXPECT_EQ(v.size(), kDatagramScanLimit - 5) << "the reader gives up after 487 characters";
        // A search for a key that is not there must also end at the limit, and report failure.
        EXPECT_FALSE(ReadDatagramField(d.data() + kDatagramTextOffset, kDatagramTextSize, "IP", v, 1000));
    }
    {
        SCOPED_TRACE("a field behind the 487th character is not read");
        // 2 + 484 + 1 = 487 characters, so "IP=" starts exactly at the first position that is no
        // longer scanned.
        const std::string pad = "X=" + std::string(484, 'x') + ",";
        const CameraDatagram d = Raw("RPLY", pad + "IP=5,");
        EXPECT_EQ(ReadCameraDatagram(d.data(), d.size()).nAddress, 0u);
    }
    {
        SCOPED_TRACE("every field longer than it may be");
        // All fields together still fit within the scan limit, so here the limit of each field
        // does the cutting. For the oversized IP no value is expected; it is there to be parsed.
        const std::string text = "Name=" + std::string(60, 'n') + ",ProductID=" + std::string(60, 'p') +
                                 ",Version=" + std::string(120, 'v') +
                                 ",Inspection=" + std::string(120, 'i') +
                                 ",IP=99999999999999999999999,MAC=123456789:" + std::string(40, 'f') + ",";
        const CameraDatagram d = Raw("RPLY", text);
        const CCameraRecord r = ReadCameraDatagram(d.data(), d.size());
        EXPECT_EQ(r.strName, std::string(39, 'n'));
        EXPECT_EQ(r.strProductID, std::string(19, 'p'));
        EXPECT_EQ(r.strVersion, std::string(79, 'v'));
        EXPECT_EQ(r.strInspection, std::string(82, 'i'));
        // Of the digits 123456789 only the low byte is kept, the last two.
        EXPECT_EQ(r.mac[0], 0x89);
    }
    {
        SCOPED_TRACE("full of escapes");
        // Each round adds four characters that decode to two, a comma and a backslash. With the
        // key that makes 805, which Raw cuts to the size of the text area.
        std::string text = "Name=";
        for (int i = 0; i < 200; ++i)
            text += "\\,\\\\";
        const CameraDatagram d = Raw("RPLY", text + ",IP=1,");
        const CCameraRecord r = ReadCameraDatagram(d.data(), d.size());
        // The limit of 39 counts decoded characters, not the escape characters in the datagram.
        EXPECT_EQ(r.strName.size(), 39u);
        EXPECT_EQ(r.strName.substr(0, 4), ",\\,\\");
        EXPECT_EQ(r.nAddress, 0u) << "the IP field lies beyond the scan limit";
    }
    {
        SCOPED_TRACE("escape as the last byte, key without a value, empty key");
        // The zero padding follows directly on the last backslash, which is dropped because it has
        // nothing to escape. A key without "=" reads as empty, and an empty key is never found.
        CameraDatagram d = Raw("RPLY", "Inspection,Name=ab\\");
        const CCameraRecord r = ReadCameraDatagram(d.data(), d.size());
        EXPECT_EQ(r.strName, "ab");
        EXPECT_EQ(r.strInspection, "");
        std::string v;
        EXPECT_FALSE(ReadDatagramField(d.data() + kDatagramTextOffset, kDatagramTextSize, "", v, 10));
    }
    {
        SCOPED_TRACE("an escaped comma does not end a field for the next key");
        // On the wire this is Version=1\,IP=7,IP=9, so the first "IP=7" belongs to the value of
        // Version and the search must pass over it to reach 9.
        const CameraDatagram d = Raw("RPLY", "Version=1\\,IP=7,IP=9,");
        EXPECT_EQ(ReadCameraDatagram(d.data(), d.size()).nAddress, 9u);
    }
}

// The result is a number with the first part in the top byte. Refused are a wrong count of parts,
// an empty part, a part above 255, letters, a trailing space and a part of four digits, even if
// its value is small.
TEST(Datagram, DottedAddresses)
{
    std::uint32_t n = 0;
    EXPECT_TRUE(ParseDottedAddress("127.0.0.1", n));
    EXPECT_EQ(n, 0x7F000001u);
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", "0001.2.3.4"})
        EXPECT_FALSE(ParseDottedAddress(bad, n)) << bad;
}
} // namespace
