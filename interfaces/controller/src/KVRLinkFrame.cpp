/*
 * Converts between link messages and the byte stream that carries them. The encoders build a
 * payload and wrap it in a 12-byte header: magic, version, kind, two zero bytes and a
 * little-endian payload length. CFrameDecoder reverses this for input cut at arbitrary points,
 * keeping the partial header and payload between calls to Feed and handing out one frame at a
 * time. The parsers then read the fixed fields of a finished payload. A decoding error is final,
 * because the stream offers no reliable place to pick up the next frame.
 */
#include "KVRLinkFrame.h"

#include <algorithm>
#include <cstring>

namespace kvrlink {

namespace {

// Writes the lowest byte first whatever the byte order of the machine: 300 becomes 2C 01 00 00.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Each byte is widened before shifting, since a plain uint8_t would be promoted to int and a top
// byte of 0x80 or more would not fit there after a shift by 24. The caller must ensure four
// readable bytes.
std::uint32_t GetU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

} // namespace

bool IsKnownFrameKind(std::uint8_t kind)
{
    return kind >= static_cast<std::uint8_t>(LinkFrameKind::Hello) &&
           kind <= static_cast<std::uint8_t>(LinkFrameKind::Pong);
}

// The table is indexed by kind - 1, so its order must follow the enumeration from Hello to Pong. A
// kind added at the end needs an entry here and a new upper bound in IsKnownFrameKind.
std::string FrameKindName(std::uint8_t kind)
{
    static const char* const names[] = {"Hello", "VisionText", "Binary", "UiText", "Reply",
                                        "Data",  "Aux",        "Ping",   "Pong"};
    if (IsKnownFrameKind(kind))
        return names[kind - 1];
    return "unknown kind " + std::to_string(kind);
}

std::vector<std::uint8_t> EncodeFrame(LinkFrameKind kind, const void* payload, std::size_t length)
{
    std::vector<std::uint8_t> out;
    out.reserve(FrameHeaderSize + length);
    out.insert(out.end(), FrameMagic, FrameMagic + 4);
    out.push_back(FrameVersion);
    out.push_back(static_cast<std::uint8_t>(kind));
    out.push_back(0);
    out.push_back(0);
    PutU32(out, static_cast<std::uint32_t>(length));
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    // An empty payload may come with a null pointer, so no pointer arithmetic is done on it.
    if (length > 0)
        out.insert(out.end(), bytes, bytes + length);
    return out;
}

std::vector<std::uint8_t> EncodeHello(const HelloInfo& hello)
{
    std::vector<std::uint8_t> payload;
    PutU32(payload, hello.capabilities);
    PutU32(payload, hello.applicationId);
    PutU32(payload, hello.clientKind);
    payload.insert(payload.end(), hello.name.begin(), hello.name.end());
    return EncodeFrame(LinkFrameKind::Hello, payload.data(), payload.size());
}

// Whatever follows the 12 fixed bytes is the name, without terminator or length field: a payload
// of 15 bytes has a 3-byte name, one of exactly 12 an empty name. On failure hello is left
// unchanged.
bool ParseHello(const std::vector<std::uint8_t>& payload, HelloInfo& hello, std::string& error)
{
    if (payload.size() < 12)
    {
        error = "greeting of " + std::to_string(payload.size()) + " bytes is shorter than its 12 fixed bytes";
        return false;
    }
    hello.capabilities = GetU32(payload.data());
    hello.applicationId = GetU32(payload.data() + 4);
    hello.clientKind = GetU32(payload.data() + 8);
    hello.name.assign(payload.begin() + 12, payload.end());
    return true;
}

std::vector<std::uint8_t> EncodeAux(std::uint32_t code, const void* bytes, std::size_t length)
{
    std::vector<std::uint8_t> payload;
    PutU32(payload, code);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    if (length > 0)
        payload.insert(payload.end(), p, p + length);
    return EncodeFrame(LinkFrameKind::Aux, payload.data(), payload.size());
}

// Only the code is extracted; the data written by EncodeAux stays in payload from offset 4 on, and
// may be empty.
bool ParseAux(const std::vector<std::uint8_t>& payload, std::uint32_t& code, std::string& error)
{
    if (payload.size() < 4)
    {
        error = "auxiliary frame of " + std::to_string(payload.size()) + " bytes has no 4-byte code";
        return false;
    }
    code = GetU32(payload.data());
    return true;
}

void CFrameDecoder::SetKindLimit(LinkFrameKind kind, std::uint32_t maxPayload)
{
    m_kindLimit[static_cast<std::uint8_t>(kind)] = maxPayload;
}

// A kind's own limit can only lower the general one, never raise it, and 0 means that none is set.
// The test against 16 keeps the index inside the table.
std::uint32_t CFrameDecoder::LimitFor(std::uint8_t kind) const
{
    std::uint32_t limit = m_maxPayload;
    if (kind < 16 && m_kindLimit[kind] != 0)
        limit = std::min(limit, m_kindLimit[kind]);
    return limit;
}

CFrameDecoder::Result CFrameDecoder::Fail(std::string message)
{
    m_failed = true;
    m_error = std::move(message);
    m_header.clear();
    m_payload.clear();
    return Failed;
}

// Consumes at most one frame per call and reports in used how far it got. After GotFrame the
// caller must call again with the rest of the buffer, which may hold further frames; frame is
// meaningful only with that result.
CFrameDecoder::Result CFrameDecoder::Feed(const std::uint8_t* data, std::size_t length, std::size_t& used,
                                          LinkFrame& frame)
{
    used = 0;
    if (m_failed)
        return Failed;
    // The second condition finishes frames without payload. When a 12-byte frame of length 0 ends
    // the buffer, used already equals length after the header, yet one more pass is needed to
    // return GotFrame.
    while (used < length || (m_haveHeader && m_payload.size() == m_expected))
    {
        if (!m_haveHeader)
        {
            std::size_t take = std::min(FrameHeaderSize - m_header.size(), length - used);
            m_header.insert(m_header.end(), data + used, data + used + take);
            used += take;
            // Check the magic as soon as its bytes are there, so that a stray
            // peer is told off before it sends twelve bytes.
            std::size_t magicBytes = std::min<std::size_t>(m_header.size(), 4);
            if (std::memcmp(m_header.data(), FrameMagic, magicBytes) != 0)
                return Fail("frame does not start with the magic \"KVRL\"");
            if (m_header.size() < FrameHeaderSize)
                return NeedMore;
            if (m_header[4] != FrameVersion)
                return Fail("frame of protocol version " + std::to_string(m_header[4]) + ", expected " +
                            std::to_string(FrameVersion));
            std::uint8_t kind = m_header[5];
            if (!IsKnownFrameKind(kind))
                return Fail("frame of " + FrameKindName(kind));
            // The claimed length is checked before any payload is collected, so an oversized frame
            // is refused on its header alone.
            m_expected = GetU32(m_header.data() + 8);
            std::uint32_t limit = LimitFor(kind);
            if (m_expected > limit)
                return Fail(FrameKindName(kind) + " frame claims " + std::to_string(m_expected) +
                            " bytes, the limit is " + std::to_string(limit));
            m_haveHeader = true;
            m_payload.clear();
            continue;
        }
        // Takes only what this frame still lacks: with 100 bytes expected, 60 held and 70
        // available, 40 are taken and 30 are left for the next call.
        std::size_t take = std::min<std::size_t>(m_expected - m_payload.size(), length - used);
        m_payload.insert(m_payload.end(), data + used, data + used + take);
        used += take;
        if (m_payload.size() < m_expected)
            return NeedMore;
        frame.kind = static_cast<LinkFrameKind>(m_header[5]);
        // Swapping hands the payload over without copying; the old buffer of frame comes back and
        // is cleared for reuse.
        frame.payload.swap(m_payload);
        m_payload.clear();
        m_header.clear();
        m_haveHeader = false;
        m_expected = 0;
        return GotFrame;
    }
    return NeedMore;
}

} // namespace kvrlink
