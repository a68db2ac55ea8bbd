/*
 * Pins down two text helpers by exact comparison: the key that ties a profile name to a camera, at
 * most fourteen bytes long, and the message built from a camera error number.
 */
#include "GigeText.h"

#include <gtest/gtest.h>

namespace {

TEST(AssociationKey, RightmostLettersAndDigitsInFourteenBytes)
{
    struct Case
    {
        const char* szName;
        const char* szProfile;
        const char* szKey;
    };
    // "North-Line cutter 7B" has 17 letters and digits, so the first three go. Seven é and a digit
    // need 15 bytes, so one whole é goes and 13 bytes remain.
    const Case cases[] = {
        {"empty", "", ""},
        {"punctuation only", "-- (#) --", ""},
        {"letters and digits kept in order", "Cutter-01 (main)", "Cutter01main"},
        {"longer than the key keeps its end", "North-Line cutter 7B", "thLinecutter7B"},
        {"exactly fourteen", "ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN"},
        {"characters above 127 count as letters", "Zürich-Süd 3", "ZürichSüd3"},
        {"a two-byte character that no longer fits ends the key", "ééééééé1", "éééééé1"},
        {"a four-byte character", "cam\xF0\x9F\x93\xB7", "cam\xF0\x9F\x93\xB7"},
        {"bytes that are not UTF-8 are skipped", "ab\xFF" "c\x80", "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AssociationKey(c.szProfile), c.szKey) << c.szName;
}

TEST(PvErrorText, CodeTextThenNumber)
{
    // Zero gives an empty text. Numbers without a text of their own, negative ones included, share
    // "Unknown Error" but keep their number.
    EXPECT_EQ(PvErrorText(0), "");
    EXPECT_EQ(PvErrorText(17), "Timeout during wait.Error Code : 17\r\n");
    EXPECT_EQ(PvErrorText(1), "Unexpected camera fault.Error Code : 1\r\n");
    EXPECT_EQ(PvErrorText(19), "Attribute is not this type (wrong access function) .Error Code : 19\r\n");
    EXPECT_EQ(PvErrorText(22), "A firewall is blocking the traffic (Windows only).Error Code : 22\r\n");
    EXPECT_EQ(PvErrorText(23), "Unknown Error.Error Code : 23\r\n");
    EXPECT_EQ(PvErrorText(-4), "Unknown Error.Error Code : -4\r\n");
}

} // namespace
