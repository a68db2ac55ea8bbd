// The inspection client against a scripted camera that answers one request
// with canned bytes: good answers, refusals and replies that lie.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KVRSmartCamDownload.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// Appends n high byte first: 10 becomes 0, 0, 0, 10.
void Put32(Bytes& b, uint32_t n)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(n >> s));
}

// Builds the 16 bytes that open a reply. nLen is written as given, not measured, so a test can
// announce more or less than it sends; cmd must hold at least four characters.
Bytes ReplyHeader(const char* cmd, int32_t nStatus, uint32_t nLen)
{
    Bytes b{'B', 'I', 'N', 'S'};
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(cmd[i]));
    Put32(b, static_cast<uint32_t>(nStatus));
    Put32(b, nLen);
    return b;
}

Bytes Text(const std::string& s, uint16_t nLen)
{
    Bytes b{static_cast<uint8_t>(nLen >> 8), static_cast<uint8_t>(nLen)};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// Lays out a truthful INFO payload: a four-byte slot, then three texts, each behind its two-byte
// length. Empty texts keep their length, so the shortest payload is 4 + 3 * 2 = 10 bytes.
Bytes InfoPayload(int32_t nSlot, const std::string& name, const std::string& product,
                  const std::string& version)
{
    Bytes b;
    Put32(b, static_cast<uint32_t>(nSlot));
    for (const auto* s : {&name, &product, &version})
    {
        Bytes t = Text(*s, static_cast<uint16_t>(s->size()));
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Accepts one connection, records the request, sends the reply, then holds
// the connection open for hold_ms (silence) before closing.
class ScriptedCamera
{
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns and waits in the backlog until Serve accepts it.
    ScriptedCamera(Bytes reply, int nHoldMs = 0, int nTrickleMs = 0)
        : m_reply(std::move(reply)), m_nHoldMs(nHoldMs), m_nTrickleMs(nTrickleMs)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t n = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &n);
        m_nPort = ntohs(sa.sin_port);
        ::listen(m_fd, 1);
        m_thread = std::thread([this] { Serve(); });
    }
    // Waits for Serve to end before closing the socket it listens on; with no client that takes up
    // to five seconds.
    ~ScriptedCamera()
    {
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t Port() const { return m_nPort; }
    // Joining first means the server thread has stopped writing m_request before it is copied. The
    // empty thread put in its place keeps m_thread joinable, as the destructor's join would throw
    // on a thread already joined.
    Bytes Request()
    {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_request;
    }

private:
    void Serve()
    {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0)
            return;
        int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return;
        // Read the 16-byte header and what it announces (bounded by the test's sizes).
        auto readN = [&](size_t n)
        {
            // TCP may deliver the request in pieces, so this loops until n bytes have come, or
            // gives false on silence, a closed connection or an error.
            while (n > 0)
            {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return false;
                uint8_t buf[4096];
                ssize_t r = ::recv(c, buf, std::min(n, sizeof buf), 0);
                if (r <= 0)
                    return false;
                m_request.insert(m_request.end(), buf, buf + r);
                n -= static_cast<size_t>(r);
            }
            return true;
        };
        if (readN(16))
        {
            // Bytes 12 to 15 hold the payload length, high byte first. Widening to uint32_t comes
            // before the shift, as a byte promoted to int could be shifted into the sign bit.
            uint32_t nLen = (uint32_t{m_request[12]} << 24) | (uint32_t{m_request[13]} << 16) |
                            (uint32_t{m_request[14]} << 8) | m_request[15];
            if (nLen <= (1u << 20))
                readN(nLen);
            if (m_nTrickleMs == 0)
            {
                ::send(c, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            }
            else
            {
                // One byte per interval shows the client steady progress without a complete reply.
                // MSG_NOSIGNAL turns a client that has gone into a failed send, which ends the
                // loop, instead of a SIGPIPE that would end the test program.
                for (uint8_t b : m_reply)
                {
                    if (::send(c, &b, 1, MSG_NOSIGNAL) != 1)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_nTrickleMs));
                }
            }
        }
        if (m_nHoldMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_nHoldMs));
        ::close(c);
    }

    Bytes m_reply;
    int m_nHoldMs;
    int m_nTrickleMs;
    int m_fd = -1;
    uint16_t m_nPort = 0;
    Bytes m_request;
    std::thread m_thread;
};

// The "x" texts and slot -1 are marks: found unchanged, they show that a failed call wrote nothing
// there. info points at the arrays beside it, so a copy would still point at the original's.
struct InfoBuffers
{
    char name[128] = "x", product[128] = "x", version[128] = "x";
    InspectionCameraInfo info{name, 128, product, 128, version, 128, -1};
};

class InspectionClient : public ::testing::Test
{
protected:
    // Port and time-out are set through free functions and outlast a test, so they are put back
    // here, also after a failed assertion.
    void TearDown() override
    {
        SetInspectionPort(0);
        SetInspectionTimeout(0);
    }
};

TEST_F(InspectionClient, GetInfoSendsTheDocumentedRequestAndFillsTheRecord)
{
    // The announced length counts the slot and each text with its prefix: 4 + (2 + 4) + (2 + 3) +
    // (2 + 5) = 22.
    ScriptedCamera cam(
        Concat(ReplyHeader("INFO", 0, 4 + 2 + 4 + 2 + 3 + 2 + 5), InfoPayload(3, "ppvs", "PP1", "1.2.3")));
    SetInspectionPort(cam.Port());
    InfoBuffers b;
    ASSERT_NE(GetInfo("127.0.0.1", &b.info), 0) << InspectionLastError();
    EXPECT_EQ(b.info.nSlot, 3);
    EXPECT_STREQ(b.name, "ppvs");
    EXPECT_STREQ(b.product, "PP1");
    EXPECT_STREQ(b.version, "1.2.3");
    const Bytes expected = Concat({'B', 'I', 'N', 'S', 'I', 'N', 'F', 'O'}, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(cam.Request(), expected);
    EXPECT_EQ(InspectionLastError(), "");
}

TEST_F(InspectionClient, TextsAreCutToTheCallersBuffersAtACharacterBoundary)
{
    // The literal is split because a hex escape takes in every hex digit that follows, so \xA9b
    // would be read as one escape.
    const std::string name = "a\xC3\xA9"
                             "b"; // "aéb": 4 bytes
    ScriptedCamera cam(Concat(ReplyHeader("INFO", 0, 4 + 6 + 2 + 2), InfoPayload(5, name, "", "")));
    SetInspectionPort(cam.Port());
    // Three bytes leave two for text beside the terminator, and the second would be 0xC3, the
    // first half of the two-byte character.
    char small[3] = "zz";
    InspectionCameraInfo info{small, 3, nullptr, 0, nullptr, 0, 0};
    ASSERT_NE(GetInfo("127.0.0.1", &info), 0) << InspectionLastError();
    EXPECT_STREQ(small, "a"); // "a" and half of "é" would fit; the half is dropped
    EXPECT_EQ(info.nSlot, 5);
}

TEST_F(InspectionClient, StartAndSaveSendSlotAndFile)
{
    {
        ScriptedCamera cam(ReplyHeader("STRT", 0, 0));
        SetInspectionPort(cam.Port());
        ASSERT_NE(StartInspection("127.0.0.1", 5), 0) << InspectionLastError();
        EXPECT_EQ(cam.Request(), Concat({'B', 'I', 'N', 'S', 'S', 'T', 'R', 'T'}, {0, 0, 0, 5, 0, 0, 0, 0}));
    }
    const auto file =
        std::filesystem::temp_directory_path() / ("insp-" + std::to_string(::getpid()) + ".inp");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before SaveInspection reads it.
    std::ofstream(file, std::ios::binary) << "INSPECTION";
    ScriptedCamera cam(ReplyHeader("SAVE", 0, 0));
    SetInspectionPort(cam.Port());
    ASSERT_NE(SaveInspection("127.0.0.1", 5, file.c_str()), 0) << InspectionLastError();
    // In a request the slot sits where a reply has its status. The length 10 is the size of the
    // file, whose bytes follow the header unchanged.
    EXPECT_EQ(cam.Request(),
              Concat(Concat({'B', 'I', 'N', 'S', 'S', 'A', 'V', 'E'}, {0, 0, 0, 5, 0, 0, 0, 10}),
                     Bytes{'I', 'N', 'S', 'P', 'E', 'C', 'T', 'I', 'O', 'N'}));
    std::filesystem::remove(file);
}

struct BadReply
{
    const char* name;
    Bytes reply;
    const char* why; // part of InspectionLastError()
    // Makes GoogleTest print a failing row by its name instead of dumping the bytes of the struct.
    friend void PrintTo(const BadReply& r, std::ostream* os) { *os << r.name; }
};

class InspectionBadReply : public InspectionClient, public ::testing::WithParamInterface<BadReply>
{
};

TEST_P(InspectionBadReply, GetInfoFailsWithItsReason)
{
    // The scripted camera holds the line a little so that a short reply is
    // seen as short and not as a closed connection only.
    ScriptedCamera cam(GetParam().reply, 1500);
    SetInspectionPort(cam.Port());
    // The times are nested: the client should give up at 300 ms, the check allows 1400, the camera
    // closes after 1500. A client that waited for the close instead of its own time-out would fail
    // the check.
    SetInspectionTimeout(300);
    InfoBuffers b;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(GetInfo("127.0.0.1", &b.info), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400))
        << "a wait outlived the time-out";
    EXPECT_NE(InspectionLastError().find(GetParam().why), std::string::npos) << InspectionLastError();
    // Several rows carry a readable slot 1 before the damage, so these checks demand that nothing
    // is stored until the whole payload has been accepted.
    EXPECT_EQ(b.info.nSlot, -1);
    EXPECT_STREQ(b.name, "x");
}

// LengthLongerThanData announces 30 bytes but sends 4 + 3 * 3 = 13, so the client is left waiting.
// TextLengthPastPayload has 8 bytes: the slot, a length of 100 and the 2 bytes left.
// EndsInsideTextLength stops after one byte of a two-byte length. StrayBytes has 4 + 3 * 2 = 10
// bytes of proper payload and 5 more. Row names become test names, so they must be unique and free
// of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, InspectionBadReply,
    ::testing::Values(
        BadReply{"Silence", {}, "within 300 ms (the reply header)"},
        BadReply{"ShortHeader", {'B', 'I', 'N', 'S', 'I', 'N'}, "within 300 ms (the reply header)"},
        BadReply{"WrongMagic",
                 {'X', 'I', 'N', 'S', 'I', 'N', 'F', 'O', 0, 0, 0, 0, 0, 0, 0, 0},
                 "does not begin with \"BINS\""},
        BadReply{"OtherCommand", ReplyHeader("STRT", 0, 0), "answered \"STRT\" to \"INFO\""},
        BadReply{"Refused", ReplyHeader("INFO", 2, 0), "refused \"INFO\" (status 2)"},
        BadReply{"HugeLength", ReplyHeader("INFO", 0, 0xFFFFFFF0u), "announces 4294967280 bytes"},
        BadReply{"LengthLongerThanData", Concat(ReplyHeader("INFO", 0, 30), InfoPayload(1, "a", "b", "c")),
                 "within 300 ms (the reply data)"},
        BadReply{"NoSlot", Concat(ReplyHeader("INFO", 0, 2), {0, 0}), "no slot"},
        BadReply{"TextLengthPastPayload", Concat(ReplyHeader("INFO", 0, 8), {0, 0, 0, 1, 0, 100, 'a', 'b'}),
                 "a text of 100 bytes with 2 left"},
        BadReply{"EndsInsideTextLength", Concat(ReplyHeader("INFO", 0, 5), {0, 0, 0, 1, 0}),
                 "inside a text length"},
        BadReply{"StrayBytes",
                 Concat(ReplyHeader("INFO", 0, 15), Concat(InfoPayload(1, "", "", ""), {1, 2, 3, 4, 5})),
                 "5 stray bytes"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(InspectionClient, ATrickleOfBytesIsHeldToOneTimeOut)
{
    // A byte every 100 ms comes well inside the 400 ms limit, so a time-out restarted at each read
    // would not fire. The 16-byte header alone takes about 1.5 seconds, so one deadline for the
    // reply has to end the call first.
    ScriptedCamera cam(Concat(ReplyHeader("INFO", 0, 7), InfoPayload(1, "a", "", "")), 0, 100);
    SetInspectionPort(cam.Port());
    SetInspectionTimeout(400);
    InfoBuffers b;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(GetInfo("127.0.0.1", &b.info), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_NE(InspectionLastError().find("within 400 ms"), std::string::npos) << InspectionLastError();
}

TEST_F(InspectionClient, StartAndSaveRejectAPayload)
{
    // The status is 0 and the announced byte does arrive, so the length by itself has to make the
    // call fail.
    ScriptedCamera cam(Concat(ReplyHeader("STRT", 0, 1), {0}));
    SetInspectionPort(cam.Port());
    EXPECT_EQ(StartInspection("127.0.0.1", 5), 0);
    EXPECT_NE(InspectionLastError().find("at most 0 expected"), std::string::npos) << InspectionLastError();
}

TEST_F(InspectionClient, LocalFailuresNameTheirCause)
{
    InfoBuffers b;
    EXPECT_EQ(GetInfo("not-an-address", &b.info), 0);
    EXPECT_NE(InspectionLastError().find("not a dotted IPv4 address"), std::string::npos);
    EXPECT_EQ(GetInfo("127.0.0.1", nullptr), 0);
    EXPECT_EQ(SaveInspection("127.0.0.1", 5, "/nonexistent/Inspection5.inp"), 0);
    EXPECT_NE(InspectionLastError().find("No such file or directory"), std::string::npos)
        << InspectionLastError();
    // A directory exists and can be opened for reading, so the kind of file has to be checked, not
    // just its presence.
    EXPECT_EQ(SaveInspection("127.0.0.1", 5, "/tmp"), 0);
    EXPECT_NE(InspectionLastError().find("is not a regular file"), std::string::npos);
    // A FIFO in the file's place: refused at once, not waited on for a writer.
    const auto fifo = std::filesystem::temp_directory_path() / ("insp-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(SaveInspection("127.0.0.1", 5, fifo.c_str()), 0);
    EXPECT_NE(InspectionLastError().find("is not a regular file"), std::string::npos);
    std::filesystem::remove(fifo);

    // Nobody listening: the connection is refused, not waited for.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 reserves a free port, so no other program starts listening there during
    // the test. As listen is not called, the connect is answered with a refusal.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t n = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    SetInspectionPort(ntohs(sa.sin_port)); // bound, never listening
    EXPECT_EQ(StartInspection("127.0.0.1", 5), 0);
    EXPECT_NE(InspectionLastError().find("connect to 127.0.0.1:"), std::string::npos)
        << InspectionLastError();
    ::close(fd);
}

TEST_F(InspectionClient, SettingsFallBackToTheirDefaults)
{
    SetInspectionPort(1234);
    EXPECT_EQ(GetInspectionPort(), 1234);
    SetInspectionPort(0);
    EXPECT_EQ(GetInspectionPort(), kInspectionDefaultPort);
    // A negative time-out falls back to the default, as port 0 does.
    SetInspectionTimeout(-1);
    EXPECT_EQ(GetInspectionTimeout(), kInspectionDefaultTimeoutMs);
}

} // namespace
