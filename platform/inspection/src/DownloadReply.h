// Reading the camera's replies of the inspection exchange: kept apart from the
// sockets so that the fuzz target reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvr_inspection
{

constexpr char kMagic[4] = {'B', 'I', 'N', 'S'};
constexpr size_t kHeaderSize = 16;
constexpr uint16_t kInfoMaxText = 127;
// The slot and three texts of at most 127 bytes behind their 2-byte lengths.
constexpr uint32_t kInfoMaxPayload = 4 + 3 * (2 + kInfoMaxText);

struct ReplyHeader
{
    int32_t nStatus = 0;
    uint32_t nLength = 0;
};

// The reply must begin with "BINS", echo the four letters of cmd and announce
// no more than nMaxPayload bytes; otherwise false with the reason.
bool ReadReplyHeader(const uint8_t (&header)[kHeaderSize], const char* cmd, uint32_t nMaxPayload,
                     ReplyHeader& out, std::string& strWhy);

struct InfoReply
{
    int32_t nSlot = 0;
    std::string_view name, productID, version; // into the payload
};

// The "INFO" payload, exactly: slot, then three length-prefixed texts.
bool ReadInfoPayload(const uint8_t* p, size_t n, InfoReply& out, std::string& strWhy);

// Into nSize bytes with the terminating zero, cut at a UTF-8 character boundary.
void CopyText(std::string_view text, char* pDst, int nSize);

uint32_t GetU32(const uint8_t* p);
void PutU32(uint8_t* p, uint32_t n);

} // namespace kvr_inspection
