// The real controller link against a controller on loopback whose every move
// comes from the input: frames, garbage, drops and reconnections, replies of
// the station for texts of this or an earlier connection, holds. The link's
// state lives on from one input to the next, as it does across connections.
//
// Checked: every text is tagged with a connection, tags never go back; a
// reply reaches the controller only on the connection of its text (a reply
// carries its tag, and one accepted connection sees one tag only).
#include "FuzzRoots.h"
#include "IControllerLink.h"
#include "LinkTestSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace linktest;
using kvrlink::LinkFrameKind;

namespace
{
std::atomic<LinkConnection> g_lastTag{0};

extern "C" std::int32_t OnMessage(std::int32_t kind, std::intptr_t, std::intptr_t)
{
    if (kind != ControllerMsgVisionText)
        return 0;
    LinkConnection tag = ControllerTextConnection();
    if (tag == 0 || tag < g_lastTag.load())
        std::abort();
    g_lastTag = tag;
    return 0;
}

extern "C" std::int32_t OnAux(std::int32_t, std::intptr_t, std::intptr_t) { return 0; }
extern "C" std::int32_t OnText(std::intptr_t, const char*) { return 0; }

CFakeController* g_controller = nullptr;
IControllerLink* g_link = nullptr;
bool g_connected = false;
LinkConnection g_seenTag = 0; // the tag of the replies on the current connection

constexpr int ShortMs = 200;

void Reconnect()
{
    g_controller->Drop();
    g_connected = false;
    g_seenTag = 0;
    for (int attempt = 0; attempt < 50 && !g_connected; ++attempt)
    {
        ReconnectToTavi(g_link); // cut the back-off short
        g_connected = g_controller->AcceptAndGreet(LinkCapText | LinkCapImageData, ShortMs);
    }
    if (!g_connected)
    {
        std::fprintf(stderr, "link did not come back\n");
        std::abort();
    }
}

// A reply frame that came: it must carry the tag of this connection.
void CheckReplies(int ms)
{
    while (auto frame = g_controller->Read(ms))
    {
        ms = 0;
        if (frame->kind != LinkFrameKind::Reply)
            continue;
        std::string text(frame->payload.begin(), frame->payload.end());
        LinkConnection tag = std::strtoull(text.c_str() + 2, nullptr, 10);
        if (g_seenTag != 0 && tag != g_seenTag)
        {
            std::fprintf(stderr, "reply %s on the connection of tag %llu\n", text.c_str(),
                         static_cast<unsigned long long>(g_seenTag));
            std::abort();
        }
        g_seenTag = tag;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::filesystem::path root = kvrfuzz::Scratch();
    g_controller = new CFakeController();
    if (!g_controller->Listening())
        std::abort();
    const std::filesystem::path profile = root / "Fuzz.xci";
    std::ofstream(profile) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KVR_Connection><KVR_Document Name=\"XCI\">"
                              "<Connection Type=\"ByIP\"><Value Name=\"IPAddress\" Value=\"127.0.0.1\"/>"
                              "<Value Name=\"Port\" Value=\""
                           << g_controller->Port() << "\"/></Connection></KVR_Document></KVR_Connection>\n";
    if (CreateControllerInterface(profile.c_str(), 6, 0, OnMessage, OnAux, OnText, &g_link, 0, 109, 8192, 0, 0, 0) !=
        LinkOK)
        std::abort();
    Reconnect();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    auto bytes = [&](std::size_t n) {
        n = std::min(n, size - i);
        std::string out(reinterpret_cast<const char*>(data + i), n);
        i += n;
        return out;
    };
    int ops = 0;
    while (i < size && ops++ < 32)
    {
        switch (next() % 6)
        {
        case 0: // bytes as they come: broken frames drop the connection
            if (!g_controller->WriteRaw([&] {
                    std::string b = bytes(next());
                    return std::vector<std::uint8_t>(b.begin(), b.end());
                }()))
                g_connected = false;
            break;
        case 1: // a vision command
            if (!g_controller->Write(LinkFrameKind::VisionText, "V" + bytes(next())))
                g_connected = false;
            break;
        case 2: // the controller goes and comes back
            Reconnect();
            break;
        case 3: // the station answers the last text it was handed
        {
            LinkConnection tag = g_lastTag.load();
            std::string reply = "VR" + std::to_string(tag) + "\r";
            std::int32_t rc = g_link->GetTextChannel()->SendOn(tag, reply.c_str(), std::int32_t(reply.size()));
            if (tag != 0 && rc == 0)
                CheckReplies(ShortMs);
            break;
        }
        case 4: // a frame of any kind
        {
            std::uint8_t kind = std::uint8_t(next() % 10);
            std::string payload = bytes(next());
            if (!g_controller->WriteRaw(kvrlink::EncodeFrame(static_cast<LinkFrameKind>(kind), payload)))
                g_connected = false;
            break;
        }
        case 5:
            g_link->HoldReading(next() & 1);
            break;
        }
        // A connection the link dropped (a broken frame) is noticed at once.
        pollfd p{g_controller->Fd(), POLLRDHUP, 0};
        if (g_connected && poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            g_connected = false;
        if (!g_connected)
            Reconnect();
    }
    g_link->HoldReading(false);
    CheckReplies(0);
    return 0;
}
