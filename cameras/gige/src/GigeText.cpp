/*
 * Builds the short key that is stored in a camera as its name, and the readable text for a library
 * result code. The key is collected from the end of the name, one whole UTF-8 character at a time,
 * so a long name keeps its tail and no character is cut in half.
 */
#include "GigeText.h"

#include "KVRText.h"

namespace {

// Length of the UTF-8 sequence that starts with b; 0 when b cannot start one.
std::size_t SequenceLength(unsigned char b)
{
    if (b < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII characters, so they are refused.
    if ((b & 0xE0) == 0xC0 && b >= 0xC2)
        return 2;
    if ((b & 0xF0) == 0xE0)
        return 3;
    if ((b & 0xF8) == 0xF0 && b <= 0xF4)
        return 4;
    return 0;
}

bool IsAsciiLetterOrDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::string AssociationKey(const std::string& strName)
{
    std::string key;
    std::size_t end = strName.size();
    while (end > 0)
    {
        // The code point that ends at end: back over at most three
        // continuation bytes to a lead byte whose length reaches end exactly.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(strName[start]) & 0xC0) == 0x80)
            --start;
        const std::size_t n = SequenceLength(static_cast<unsigned char>(strName[start]));
        // The lead byte must announce exactly the bytes walked over; a truncated or overlong run
        // fails here.
        bool bValid = n == end - start;
        for (std::size_t k = start + 1; bValid && k < end; ++k)
            bValid = (static_cast<unsigned char>(strName[k]) & 0xC0) == 0x80;
        if (!bValid)
        {
            --end; // a stray byte is no character
            continue;
        }
        // Stops instead of trying shorter characters further left, which would leave a gap in the
        // key. "North-Line cutter 7B" fills the 14 bytes with "thLinecutter7B", and the "r" before
        // it ends the loop.
        if (key.size() + n > kAssociationKeyBytes)
            break;
        const unsigned char c = static_cast<unsigned char>(strName[start]);
        if (n > 1 || IsAsciiLetterOrDigit(c))
            key.insert(0, strName, start, n);
        end = start;
    }
    return key;
}

std::string PvErrorText(std::int32_t nCode)
{
    if (nCode == 0)
        return {};
    // The result code is the index, so the order is fixed and the null entry holds the place of 0;
    // code 6 gives "Camera or attribute not found".
    static const char* const kTexts[] = {
        nullptr,
        "Unexpected camera fault",
        "Unexpected fault in PvApi or driver",
        "Camera handle is invalid",
        "Bad parameter to API call",
        "Sequence of API calls is incorrect",
        "Camera or attribute not found",
        "Camera cannot be opened in the specified mode",
        "Camera was unplugged",
        "Setup is invalid (an attribute is invalid)",
        "System/network resources or memory not available",
        "1394 bandwidth not available",
        "Too many frames on queue",
        "Frame buffer is too small",
        "Frame cancelled by user",
        "The data for the frame was lost",
        "Some data in the frame is missing",
        "Timeout during wait",
        "Attribute value is out of the expected range",
        "Attribute is not this type (wrong access function) ",
        "Attribute write forbidden at this time",
        "Attribute is not available at this time",
        "A firewall is blocking the traffic (Windows only)",
    };
    // Negative codes and codes past the table share one text, but the number is still appended.
    const char* text = nCode > 0 && nCode < std::int32_t(std::size(kTexts)) ? kTexts[nCode] : "Unknown Error";
    return std::string(text) + ".Error Code : " + FormatInt(nCode) + "\r\n";
}
