// The frame codec on its own: round trips, split streams, and every way a
// frame can be refused.
#include "IControllerLink.h"
#include "KVRLinkFrame.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kvrlink;

namespace {

// Feeds bytes in chunks of chunk bytes; collects frames until a failure.
struct FeedResult
{
    std::vector<LinkFrame> frames;
    bool failed = false;
    std::string error;
    // Bytes of an unfinished frame that the decoder still holds, header included.
    std::size_t pending = 0;
};

// Returns the frames finished before a failure along with the error. The chunk size must be at
// least 1, or the offset would never move on.
FeedResult FeedAll(CFrameDecoder& decoder, const std::vector<std::uint8_t>& bytes, std::size_t chunk)
{
    FeedResult out;
    std::size_t offset = 0;
    while (offset < bytes.size() && !out.failed)
    {
        std::size_t n = std::min(chunk, bytes.size() - offset);
        std::size_t local = 0;
        // One chunk can finish several frames, and Feed gives out one at a time. The loop
        // therefore goes on behind the bytes used until the decoder asks for more or the chunk is
        // empty.
        while (local < n)
        {
            std::size_t used = 0;
            LinkFrame frame;
            auto r = decoder.Feed(bytes.data() + offset + local, n - local, used, frame);
            local += used;
            if (r == CFrameDecoder::Failed)
            {
                out.failed = true;
                out.error = decoder.Error();
                break;
            }
            if (r == CFrameDecoder::GotFrame)
                out.frames.push_back(std::move(frame));
            else
                break;
        }
        offset += n;
    }
    out.pending = decoder.Pending();
    return out;
}

// Like an encoded frame without its payload, but with free choice of version, kind and length, so
// it can make headers that EncodeFrame would not be asked for.
std::vector<std::uint8_t> Header(std::uint8_t version, std::uint8_t kind, std::uint32_t length)
{
    std::vector<std::uint8_t> h = {'K', 'V', 'R', 'L', version, kind, 0, 0};
    // Lowest byte first: 8193 goes out as 01 20 00 00.
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    return h;
}

} // namespace

TEST(LinkFrame, RoundTripEveryKindWholeAndSplit)
{
    // Includes an empty payload, which must complete with the header alone, and one of zero bytes,
    // which must not be cut as a C string would be.
    std::vector<std::pair<LinkFrameKind, std::string>> cases = {
        {LinkFrameKind::VisionText, "VT"},
        {LinkFrameKind::VisionText, "Vt1"},
        {LinkFrameKind::Binary, std::string("\xDE\xFF", 2)},
        {LinkFrameKind::UiText, "ShowUI"},
        {LinkFrameKind::Reply, "VT1,500,3,4\r"},
        {LinkFrameKind::Data, std::string(100000, '\x89')},
        {LinkFrameKind::Ping, ""},
        {LinkFrameKind::Pong, std::string("\0\0\0", 3)},
    };
    std::vector<std::uint8_t> stream;
    for (auto& [kind, payload] : cases)
    {
        auto frame = EncodeFrame(kind, payload);
        ASSERT_EQ(frame.size(), FrameHeaderSize + payload.size());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // With a header of 12 bytes, chunks of 5 split it, chunks of 13 end one byte past the first
    // one, and the whole stream puts all frames into one call.
    for (std::size_t chunk : {std::size_t(1), std::size_t(5), std::size_t(13), stream.size()})
    {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        CFrameDecoder decoder;
        FeedResult r = FeedAll(decoder, stream, chunk);
        ASSERT_FALSE(r.failed) << r.error;
        ASSERT_EQ(r.frames.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i)
        {
            EXPECT_EQ(r.frames[i].kind, cases[i].first);
            EXPECT_EQ(std::string(r.frames[i].payload.begin(), r.frames[i].payload.end()), cases[i].second);
        }
        // Nothing may remain after the last frame; a leftover would mean that a length was counted
        // wrongly.
        EXPECT_EQ(r.pending, 0u);
    }
}

TEST(LinkFrame, HelloAndAuxPayloads)
{
    HelloInfo hello{LinkCapText | LinkCapImageData, 109, 6, "Cutter \xC3\xA9"};
    auto bytes = EncodeHello(hello);
    CFrameDecoder decoder;
    FeedResult r = FeedAll(decoder, bytes, bytes.size());
    ASSERT_EQ(r.frames.size(), 1u);
    HelloInfo back;
    std::string error;
    ASSERT_TRUE(ParseHello(r.frames[0].payload, back, error));
    EXPECT_EQ(back.capabilities, hello.capabilities);
    EXPECT_EQ(back.applicationId, 109u);
    EXPECT_EQ(back.clientKind, 6u);
    EXPECT_EQ(back.name, hello.name);
    // Eleven bytes are too short for a greeting, and the error has to name the size it was given.
    EXPECT_FALSE(ParseHello(std::vector<std::uint8_t>(11, 0), back, error));
    EXPECT_NE(error.find("11 bytes"), std::string::npos) << error;

    std::uint32_t code = 0;
    auto aux = EncodeAux(0x12345678, "ab", 2);
    CFrameDecoder auxDecoder;
    // Chunks of 3 split both the header and the 4-byte code, so the code has to be put together
    // across calls.
    r = FeedAll(auxDecoder, aux, 3);
    ASSERT_EQ(r.frames.size(), 1u);
    ASSERT_TRUE(ParseAux(r.frames[0].payload, code, error));
    EXPECT_EQ(code, 0x12345678u);
    // One byte short of the code is refused; the parser must not read beyond the payload.
    EXPECT_FALSE(ParseAux(std::vector<std::uint8_t>(3, 0), code, error));
}

struct BadStream
{
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Only a part of the message, so the wording around it may change without breaking the test.
    const char* errorPart;
};

TEST(LinkFrame, RefusedStreams)
{
    std::vector<std::uint8_t> oversized = Header(1, 6, DefaultMaxPayload + 1);
    std::vector<std::uint8_t> textTooLong = Header(1, 2, 8193);
    // Several entries are shorter than a header. They can only fail if the magic is checked byte
    // by byte as it arrives, not once 12 bytes are there.
    std::vector<BadStream> cases = {
        {"bad magic at first byte", {'X', 'V', 'R', 'L'}, "magic"},
        {"bad magic at fourth byte", {'K', 'V', 'R', 'X'}, "magic"},
        {"HTTP request", {'G', 'E', 'T', ' ', '/'}, "magic"},
        {"version 2", Header(2, 2, 0), "version 2"},
        {"kind 0", Header(1, 0, 0), "unknown kind 0"},
        {"kind 10", Header(1, 10, 0), "unknown kind 10"},
        {"kind 255", Header(1, 255, 0), "unknown kind 255"},
        {"oversized data", oversized, "limit is 16777216"},
        {"4 GiB claim", Header(1, 3, 0xFFFFFFFFu), "4294967295"},
        {"vision text above its own limit", textTooLong, "limit is 8192"},
    };
    for (const BadStream& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFrameDecoder decoder;
        // A limit for one kind applies in addition to the general one: 8193 bytes are far below
        // 16777216 but too many for a vision text.
        decoder.SetKindLimit(LinkFrameKind::VisionText, 8192);
        FeedResult r = FeedAll(decoder, c.bytes, 1);
        EXPECT_TRUE(r.failed);
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
        // A failed decoder stays failed and holds nothing.
        std::size_t used = 0;
        LinkFrame frame;
        // A perfectly valid frame, so the refusal below can only come from the earlier failure.
        // After an error the frame boundaries are unknown, and a new connection needs a new
        // decoder.
        auto again = EncodeFrame(LinkFrameKind::Ping, "");
        EXPECT_EQ(decoder.Feed(again.data(), again.size(), used, frame), CFrameDecoder::Failed);
        EXPECT_EQ(decoder.Pending(), 0u);
    }
}

TEST(LinkFrame, TruncatedFrameLeavesPendingBytes)
{
    auto frame = EncodeFrame(LinkFrameKind::Reply, "VA0\r");
    // The whole frame is 12 + 4 = 16 bytes. The cuts leave one byte, a header short by one, a full
    // header without payload, and a payload short by one (15).
    for (std::size_t cut : {std::size_t(1), std::size_t(11), std::size_t(12), frame.size() - 1})
    {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        CFrameDecoder decoder;
        FeedResult r = FeedAll(decoder, std::vector<std::uint8_t>(frame.begin(), frame.begin() + cut), 4);
        EXPECT_FALSE(r.failed);
        EXPECT_TRUE(r.frames.empty());
        // A frame that is merely incomplete is not an error to the decoder. The pending count is
        // what lets its user tell a clean end from a truncated one.
        EXPECT_EQ(r.pending, cut);
    }
}

TEST(LinkFrame, ExactLimitIsAccepted)
{
    // The limit counts payload bytes without the header and is inclusive: 16 bytes pass although
    // the frame is 28 bytes long.
    CFrameDecoder decoder(16);
    auto frame = EncodeFrame(LinkFrameKind::Data, std::string(16, 'x'));
    FeedResult r = FeedAll(decoder, frame, frame.size());
    EXPECT_FALSE(r.failed) << r.error;
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].payload.size(), 16u);
}
