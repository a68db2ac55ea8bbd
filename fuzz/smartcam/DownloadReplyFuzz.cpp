// Any bytes as a camera's reply to "INFO": the first 16 are the header, the
// rest the payload. The reader stays inside the bytes and the texts it hands
// out fit the caller's buffers.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DownloadReply.h"

using namespace kvr_inspection;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderSize)
        return 0;
    uint8_t header[kHeaderSize];
    std::memcpy(header, data, kHeaderSize);
    ReplyHeader h;
    std::string strWhy;
    if (!ReadReplyHeader(header, "INFO", kInfoMaxPayload, h, strWhy))
        return 0;
    if (h.nLength > kInfoMaxPayload)
        std::abort();
    // Exactly the bytes that came, as the client holds them.
    std::vector<uint8_t> payload(data + kHeaderSize, data + size);
    InfoReply info;
    if (!ReadInfoPayload(payload.data(), payload.size(), info, strWhy))
        return 0;
    for (std::string_view text : {info.name, info.productID, info.version})
    {
        if (text.size() > kInfoMaxText)
            std::abort();
        for (int nSize : {0, 1, 2, 5, 128})
        {
            std::vector<char> buf(static_cast<size_t>(nSize) + 1, 'x');
            CopyText(text, buf.data(), nSize);
            if (nSize > 0 && std::strlen(buf.data()) >= static_cast<size_t>(nSize))
                std::abort();
            if (buf[static_cast<size_t>(nSize)] != 'x')
                std::abort();
        }
    }
    return 0;
}
