/*
 * Decodes and checks the camera's replies from plain bytes, testing each announced length before
 * it is used. ReadReplyHeader comes first and yields the status and the payload length. Once the
 * caller has received that many bytes, ReadInfoPayload splits them into a slot and three text
 * views. CopyText then moves a view into a caller's buffer and must run while the payload still
 * exists.
 */
#include "DownloadReply.h"

#include <cstring>

namespace kvr_inspection
{

uint32_t GetU32(const uint8_t* p)
{
    // Widening before the shift keeps a top byte of 0x80 or more out of a signed int's sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutU32(uint8_t* p, uint32_t n)
{
    p[0] = static_cast<uint8_t>(n >> 24);
    p[1] = static_cast<uint8_t>(n >> 16);
    p[2] = static_cast<uint8_t>(n >> 8);
    p[3] = static_cast<uint8_t>(n);
}

bool ReadReplyHeader(const uint8_t (&h)[kHeaderSize], const char* cmd, uint32_t nMaxPayload, ReplyHeader& out,
                     std::string& strWhy)
{
    if (std::memcmp(h, kMagic, 4) != 0)
    {
        strWhy = "the camera's reply does not begin with \"BINS\"";
        return false;
    }
    if (std::memcmp(h + 4, cmd, 4) != 0)
    {
        strWhy = "the camera answered \"" + std::string(reinterpret_cast<const char*>(h + 4), 4) +
                 "\" to \"" + std::string(cmd, 4) + "\"";
        return false;
    }
    out.nStatus = static_cast<int32_t>(GetU32(h + 8));
    out.nLength = GetU32(h + 12);
    if (out.nLength > nMaxPayload)
    {
        strWhy = "the camera's \"" + std::string(cmd, 4) + "\" reply announces " +
                 std::to_string(out.nLength) + " bytes, at most " + std::to_string(nMaxPayload) + " expected";
        return false;
    }
    return true;
}

bool ReadInfoPayload(const uint8_t* p, size_t n, InfoReply& out, std::string& strWhy)
{
    if (n < 4)
    {
        strWhy = "the camera's \"INFO\" reply holds " + std::to_string(n) + " bytes, no slot";
        return false;
    }
    InfoReply r;
    r.nSlot = static_cast<int32_t>(GetU32(p));
    size_t nAt = 4;
    for (std::string_view* text : {&r.name, &r.productID, &r.version})
    {
        // nAt never exceeds n here, so n - nAt cannot wrap.
        if (n - nAt < 2)
        {
            strWhy = "the camera's \"INFO\" reply ends inside a text length";
            return false;
        }
        // Big-endian: 00 05 gives 5. Three one-letter texts move nAt from 4 to 7, 10 and 13, which
        // must then equal n.
        const uint16_t nLen = static_cast<uint16_t>((p[nAt] << 8) | p[nAt + 1]);
        nAt += 2;
        if (nLen > kInfoMaxText || nLen > n - nAt)
        {
            strWhy = "the camera's \"INFO\" reply announces a text of " + std::to_string(nLen) +
                     " bytes with " + std::to_string(n - nAt) + " left";
            return false;
        }
        *text = std::string_view(reinterpret_cast<const char*>(p + nAt), nLen);
        nAt += nLen;
    }
    if (nAt != n)
    {
        strWhy = "the camera's \"INFO\" reply has " + std::to_string(n - nAt) + " stray bytes";
        return false;
    }
    out = r;
    return true;
}

void CopyText(std::string_view text, char* pDst, int nSize)
{
    if (pDst == nullptr || nSize <= 0)
        return;
    size_t n = text.size();
    if (n > static_cast<size_t>(nSize) - 1)
    {
        n = static_cast<size_t>(nSize) - 1;
        // "abé" (61 62 C3 A9) with nSize 4 starts at n = 3, where A9 is a continuation byte, and
        // steps back to 2, so "ab" is kept.
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(pDst, text.data(), n);
    pDst[n] = 0;
}

} // namespace kvr_inspection
