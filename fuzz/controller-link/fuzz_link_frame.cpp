// Feeds arbitrary bytes to the frame decoder in chunks whose sizes come from
// the input, and checks what comes out: sizes within the limits, frames that
// encode back to the bytes they came from, payload parsers that never read
// past the end.
#include "KVRLinkFrame.h"

#include <cstdlib>
#include <cstring>

using namespace kvrlink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // First byte: chunk size (1..256) of the stream cut.
    std::size_t chunk = std::size_t(data[0]) + 1;
    data += 1;
    size -= 1;

    constexpr std::uint32_t Limit = 64 * 1024; // small, so that the fuzzer reaches it
    constexpr std::uint32_t TextLimit = 8192;
    CFrameDecoder decoder(Limit);
    decoder.SetKindLimit(LinkFrameKind::VisionText, TextLimit);
    decoder.SetKindLimit(LinkFrameKind::Hello, 4096);

    std::size_t offset = 0;
    std::size_t consumedFrames = 0; // stream bytes that made up complete frames
    while (offset < size)
    {
        std::size_t n = std::min(chunk, size - offset);
        std::size_t local = 0;
        bool failed = false;
        while (local < n)
        {
            std::size_t used = 0;
            LinkFrame frame;
            auto r = decoder.Feed(data + offset + local, n - local, used, frame);
            if (used > n - local)
                std::abort();
            local += used;
            if (r == CFrameDecoder::Failed)
            {
                if (decoder.Error().empty() || decoder.Pending() != 0)
                    std::abort();
                failed = true;
                break;
            }
            if (r == CFrameDecoder::NeedMore)
            {
                if (local != n)
                    std::abort(); // NeedMore means everything offered was taken
                break;
            }
            std::uint32_t limit = frame.kind == LinkFrameKind::VisionText ? TextLimit
                                  : frame.kind == LinkFrameKind::Hello     ? 4096
                                                                           : Limit;
            if (frame.payload.size() > limit || !IsKnownFrameKind(static_cast<std::uint8_t>(frame.kind)))
                std::abort();
            // The frame as it came: header with the stream's own flags bytes,
            // so compare everything but those.
            std::vector<std::uint8_t> again = EncodeFrame(frame.kind, frame.payload.data(), frame.payload.size());
            std::size_t start = consumedFrames;
            if (start + again.size() > size)
                std::abort();
            if (std::memcmp(again.data(), data + start, 6) != 0 ||
                std::memcmp(again.data() + 8, data + start + 8, again.size() - 8) != 0)
                std::abort();
            consumedFrames += again.size();
            HelloInfo hello;
            std::uint32_t code = 0;
            std::string error;
            ParseHello(frame.payload, hello, error);
            ParseAux(frame.payload, code, error);
        }
        if (failed)
            break;
        offset += n;
    }
    return 0;
}
