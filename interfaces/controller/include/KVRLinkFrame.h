#pragma once
// Frames of the controller link's wire protocol (docs/controller-link.md),
// shared by the controller library and the controller console.
//
//   offset 0  4 bytes  magic "KVRL"
//          4  1 byte   version (1)
//          5  1 byte   kind (LinkFrameKind)
//          6  2 bytes  flags, 0 (ignored on reading)
//          8  4 bytes  payload length, little endian, at most the decoder's limit
//         12  payload
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvrlink {

constexpr std::uint8_t FrameMagic[4] = {'K', 'V', 'R', 'L'};
constexpr std::uint8_t FrameVersion = 1;
constexpr std::size_t FrameHeaderSize = 12;
constexpr std::uint32_t DefaultMaxPayload = 16u * 1024u * 1024u;

enum class LinkFrameKind : std::uint8_t
{
    Hello = 1,      // both ways, first frame: capabilities, application id, client kind, name
    VisionText = 2, // controller -> station: a vision command ("VT")
    Binary = 3,     // controller -> station: a binary message (camera reset: 0xDE 0xFF)
    UiText = 4,     // controller -> station: a user-interface text ("ShowUI")
    Reply = 5,      // station -> controller: text channel (replies, "S%d\r")
    Data = 6,       // station -> controller: data channel (preview images)
    Aux = 7,        // controller -> station: auxiliary notification, 4-byte code + bytes
    Ping = 8,       // either way: asks for a Pong with the same payload
    Pong = 9,
};

// Name of a kind for messages ("Reply", "unknown kind 42").
std::string FrameKindName(std::uint8_t kind);
bool IsKnownFrameKind(std::uint8_t kind);

struct LinkFrame
{
    LinkFrameKind kind = LinkFrameKind::Ping;
    std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> EncodeFrame(LinkFrameKind kind, const void* payload, std::size_t length);
inline std::vector<std::uint8_t> EncodeFrame(LinkFrameKind kind, const std::string& payload)
{
    return EncodeFrame(kind, payload.data(), payload.size());
}

struct HelloInfo
{
    std::uint32_t capabilities = 0;
    std::uint32_t applicationId = 0;
    std::uint32_t clientKind = 0;
    std::string name; // UTF-8: the profile name (station) or the controller's name
};
std::vector<std::uint8_t> EncodeHello(const HelloInfo& hello);
// false (with the reason) when the payload is too short.
bool ParseHello(const std::vector<std::uint8_t>& payload, HelloInfo& hello, std::string& error);

std::vector<std::uint8_t> EncodeAux(std::uint32_t code, const void* bytes, std::size_t length);
bool ParseAux(const std::vector<std::uint8_t>& payload, std::uint32_t& code, std::string& error);

// Splits a byte stream into frames. The size of a frame is checked against the
// limit from its header, before any of its payload is buffered. After an error
// the decoder stays failed: the connection is to be dropped.
class CFrameDecoder
{
public:
    enum Result
    {
        NeedMore,
        GotFrame,
        Failed,
    };

    explicit CFrameDecoder(std::uint32_t maxPayload = DefaultMaxPayload) : m_maxPayload(maxPayload) {}

    // A smaller limit for one kind (the vision text limit given at creation).
    void SetKindLimit(LinkFrameKind kind, std::uint32_t maxPayload);

    // Consumes bytes; stops after one complete frame, so call again with the
    // rest (used tells how many bytes were taken).
    Result Feed(const std::uint8_t* data, std::size_t length, std::size_t& used, LinkFrame& frame);

    const std::string& Error() const { return m_error; }
    // Bytes of a frame begun but not complete (a stream that ends here was truncated).
    std::size_t Pending() const { return m_header.size() + m_payload.size(); }

private:
    Result Fail(std::string message);
    std::uint32_t LimitFor(std::uint8_t kind) const;

    std::uint32_t m_maxPayload;
    std::uint32_t m_kindLimit[16] = {};
    std::vector<std::uint8_t> m_header;
    std::vector<std::uint8_t> m_payload;
    std::uint32_t m_expected = 0;
    bool m_haveHeader = false;
    bool m_failed = false;
    std::string m_error;
};

} // namespace kvrlink
