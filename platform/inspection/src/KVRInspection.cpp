// Client side of the inspection exchange (docs/smart-camera.md): one TCP
// connection per call, one request, one reply.
#include "KVRInspection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace
{

// Atomic because one thread may change a setting while another is in a call. A new port counts
// from the next Open, a new time-out from the next deadline that is computed.
std::atomic<uint16_t> g_nPort{kInspectionDefaultPort};
std::atomic<int> g_nTimeoutMs{kInspectionDefaultTimeoutMs};
// One text per thread, so calls running side by side do not overwrite each other's reason.
thread_local std::string t_strError;

constexpr char kMagic[4] = {'B', 'I', 'N', 'S'};
constexpr size_t kHeaderSize = 16;
// Three texts of at most 127 bytes behind their 2-byte lengths, and the slot.
constexpr uint32_t kInfoMaxPayload = 4 + 3 * (2 + 127);
// Must agree with the 127 in kInfoMaxPayload, which comes to 4 + 3 * 129 = 391 bytes.
constexpr uint16_t kInfoMaxText = 127;

using Clock = std::chrono::steady_clock;

bool Fail(std::string strWhy)
{
    t_strError = std::move(strWhy);
    return false;
}

std::string Errno(const char* pszWhat)
{
    return std::string(pszWhat) + ": " + std::strerror(errno);
}

// Most significant byte first, whatever the host's byte order: 20001 becomes 00 00 4E 21.
void PutU32(uint8_t* p, uint32_t n)
{
    p[0] = static_cast<uint8_t>(n >> 24);
    p[1] = static_cast<uint8_t>(n >> 16);
    p[2] = static_cast<uint8_t>(n >> 8);
    p[3] = static_cast<uint8_t>(n);
}

uint32_t GetU32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Owns one non-blocking socket for a single exchange: Open, then Send, then Receive. Each tries
// the system call first and goes to Wait only when it cannot finish at once. A copy would close
// the same descriptor twice, so the object stays a local of Exchange.
class Connection
{
public:
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool Open(const char* pszAddress)
    {
        if (pszAddress == nullptr || *pszAddress == 0)
            return Fail("no camera address");
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(GetInspectionPort());
        // inet_pton takes numeric text only, so a host name fails here and no blocking name lookup
        // takes place.
        if (inet_pton(AF_INET, pszAddress, &sa.sin_addr) != 1)
            return Fail(std::string("camera address \"") + pszAddress + "\" is not a dotted IPv4 address");
        m_strPeer = std::string(pszAddress) + ":" + std::to_string(GetInspectionPort());
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return Fail(Errno("inspection socket"));
        // A non-blocking connect usually reports EINPROGRESS and finishes later; a result of 0
        // means the connection already stands and there is nothing to wait for.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        {
            if (errno != EINPROGRESS)
                return Fail(Errno(("connect to " + m_strPeer).c_str()));
            if (!Wait(POLLOUT, "connect"))
                return false;
            // The socket becomes writable when the attempt ends, in success or failure alike.
            // SO_ERROR tells which, for instance ECONNREFUSED when nothing listens on the port.
            int nErr = 0;
            socklen_t nLen = sizeof nErr;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &nErr, &nLen);
            if (nErr != 0)
            {
                errno = nErr;
                return Fail(Errno(("connect to " + m_strPeer).c_str()));
            }
        }
        return true;
    }

    bool Send(const uint8_t* p, size_t n)
    {
        while (n > 0)
        {
            // send may take only part of the data, so p and n move on by r. Without MSG_NOSIGNAL,
            // sending on a connection the camera has closed could raise SIGPIPE, which ends the
            // process by default.
            ssize_t r = ::send(m_fd, p, n, MSG_NOSIGNAL);
            if (r > 0)
            {
                p += r;
                n -= static_cast<size_t>(r);
            }
            else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            {
                if (!Wait(POLLOUT, "sending the request"))
                    return false;
            }
            else
            {
                return Fail(Errno(("send to " + m_strPeer).c_str()));
            }
        }
        return true;
    }

    // Exactly n bytes before tEnd: the whole reply shares one time-out, so a
    // camera that trickles bytes cannot hold the caller longer.
    bool Receive(uint8_t* p, size_t n, Clock::time_point tEnd, const char* pszWhat)
    {
        while (n > 0)
        {
            ssize_t r = ::recv(m_fd, p, n, 0);
            if (r > 0)
            {
                p += r;
                n -= static_cast<size_t>(r);
            }
            else if (r == 0)
            {
                // Zero from recv means an orderly close by the peer; n is still above zero here,
                // so the reply is incomplete.
                return Fail("camera " + m_strPeer + " closed the connection before " + pszWhat);
            }
            else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            {
                if (!Wait(POLLIN, pszWhat, tEnd))
                    return false;
            }
            else
            {
                return Fail(Errno(("receive from " + m_strPeer).c_str()));
            }
        }
        return true;
    }

private:
    // Sending and connecting wait up to one time-out for each step of progress.
    bool Wait(short nEvents, const char* pszWhat)
    {
        // Each call sets a new deadline, so a large upload may take longer than one time-out in
        // all, as long as the camera keeps taking data.
        return Wait(nEvents, pszWhat, Clock::now() + std::chrono::milliseconds(GetInspectionTimeout()));
    }

    bool Wait(short nEvents, const char* pszWhat, Clock::time_point tEnd)
    {
        pollfd pfd{m_fd, nEvents, 0};
        const int nTimeout = GetInspectionTimeout();
        for (;;)
        {
            // Worked out anew in each round, so that a signal does not restart the wait:
            // interrupted at 2000 of 5000 ms, poll next gets about 3000.
            auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
            // poll takes a negative time-out as no limit; zero makes it look once and return.
            if (nLeft < 0)
                nLeft = 0;
            int r = ::poll(&pfd, 1, static_cast<int>(nLeft));
            // Also reached on an error or hang-up, which the caller's next system call then
            // reports.
            if (r > 0)
                return true;
            if (r == 0)
                return Fail("no answer from camera " + m_strPeer + " within " + std::to_string(nTimeout) +
                            " ms (" + pszWhat + ")");
            if (errno != EINTR)
                return Fail(Errno("poll"));
        }
    }

    int m_fd = -1;
    std::string m_strPeer;
};

// nStatus is the camera's own verdict, 0 for done. A true result from Exchange only says that a
// well-formed reply came, so callers must test both.
struct Reply
{
    int32_t nStatus = 0;
    std::vector<uint8_t> payload;
};

// One request and its reply; the reply must echo the command and announce no
// more than nMaxPayload bytes.
bool Exchange(const char* pszAddress, const char (&cmd)[5], int32_t nSlot, const uint8_t* pPayload,
              uint32_t nPayload, uint32_t nMaxPayload, Reply& reply)
{
    Connection conn;
    if (!conn.Open(pszAddress))
        return false;
    // cmd is an array of five, four letters and the zero, and only the letters are sent. An "INFO"
    // request is 42 49 4E 53, 49 4E 46 4F, then eight zero bytes for slot 0 and length 0.
    std::vector<uint8_t> request(kHeaderSize);
    std::memcpy(request.data(), kMagic, 4);
    std::memcpy(request.data() + 4, cmd, 4);
    PutU32(request.data() + 8, static_cast<uint32_t>(nSlot));
    PutU32(request.data() + 12, nPayload);
    if (!conn.Send(request.data(), request.size()))
        return false;
    if (nPayload > 0 && !conn.Send(pPayload, nPayload))
        return false;

    // The clock starts once the request is handed to the socket, so a long upload does not use up
    // the time for the reply. A header that arrives after 3000 of 5000 ms leaves 2000 for the
    // data.
    const auto tEnd = Clock::now() + std::chrono::milliseconds(GetInspectionTimeout());
    uint8_t header[kHeaderSize];
    if (!conn.Receive(header, sizeof header, tEnd, "the reply header"))
        return false;
    if (std::memcmp(header, kMagic, 4) != 0)
        return Fail("the camera's reply does not begin with \"BINS\"");
    if (std::memcmp(header + 4, cmd, 4) != 0)
        return Fail(std::string("the camera answered \"") +
                    std::string(reinterpret_cast<char*>(header + 4), 4) + "\" to \"" + cmd + "\"");
    reply.nStatus = static_cast<int32_t>(GetU32(header + 8));
    const uint32_t nLen = GetU32(header + 12);
    // Checked before resize, so that a garbled length cannot ask for up to 4 GB of memory.
    if (nLen > nMaxPayload)
        return Fail("the camera's \"" + std::string(cmd) + "\" reply announces " + std::to_string(nLen) +
                    " bytes, at most " + std::to_string(nMaxPayload) + " expected");
    reply.payload.resize(nLen);
    if (nLen > 0 && !conn.Receive(reply.payload.data(), nLen, tEnd, "the reply data"))
        return false;
    return true;
}

// Cut to fit nSize with its zero, at a UTF-8 character boundary.
void CopyText(std::string_view text, char* pDst, int nSize)
{
    if (pDst == nullptr || nSize <= 0)
        return;
    size_t n = text.size();
    if (n > static_cast<size_t>(nSize) - 1)
    {
        n = static_cast<size_t>(nSize) - 1;
        // text[n] is the first byte left out; while it is a continuation byte (10xxxxxx) the cut
        // would split a character. With nSize 3, "aé" (61 C3 A9) goes from n = 2 back to 1 and
        // leaves "a".
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(pDst, text.data(), n);
    pDst[n] = 0;
}

// Runs the body of a public call. The thread's reason is cleared first, so it is empty after a
// success. An exception, such as bad_alloc from a vector, ends as a text and a result of 0.
template <typename F> int Guarded(F&& f)
{
    try
    {
        t_strError.clear();
        return f() ? 1 : 0;
    }
    catch (const std::exception& e)
    {
        t_strError = std::string("unexpected failure: ") + e.what();
    }
    catch (...)
    {
        t_strError = "unexpected failure";
    }
    return 0;
}

} // namespace

int GetInfo(const char* pszAddress, InspectionCameraInfo* pInfo)
{
    return Guarded(
        [&]
        {
            if (pInfo == nullptr)
                return Fail("no information record");
            Reply reply;
            if (!Exchange(pszAddress, "INFO", 0, nullptr, 0, kInfoMaxPayload, reply))
                return false;
            if (reply.nStatus != 0)
                return Fail("the camera refused \"INFO\" (status " + std::to_string(reply.nStatus) + ")");
            const auto& p = reply.payload;
            if (p.size() < 4)
                return Fail("the camera's \"INFO\" reply holds " + std::to_string(p.size()) +
                            " bytes, no slot");
            const int32_t nSlot = static_cast<int32_t>(GetU32(p.data()));
            // The views point into reply.payload, which must stay alive and unresized until
            // CopyText has run.
            std::string_view texts[3];
            size_t nAt = 4;
            // Each length is checked against the bytes left before nAt moves, so nAt never passes
            // p.size() and the subtractions cannot wrap.
            for (auto& text : texts)
            {
                if (p.size() - nAt < 2)
                    return Fail("the camera's \"INFO\" reply ends inside a text length");
                const uint16_t nLen = static_cast<uint16_t>((p[nAt] << 8) | p[nAt + 1]);
                nAt += 2;
                if (nLen > kInfoMaxText || nLen > p.size() - nAt)
                    return Fail("the camera's \"INFO\" reply announces a text of " + std::to_string(nLen) +
                                " bytes with " + std::to_string(p.size() - nAt) + " left");
                text = std::string_view(reinterpret_cast<const char*>(p.data() + nAt), nLen);
                nAt += nLen;
            }
            if (nAt != p.size())
                return Fail("the camera's \"INFO\" reply has " + std::to_string(p.size() - nAt) +
                            " stray bytes");
            // First write to the caller's record: a reply that fails any check above leaves it as
            // it was.
            CopyText(texts[0], pInfo->pszName, pInfo->nNameSize);
            CopyText(texts[1], pInfo->pszProductID, pInfo->nProductIDSize);
            CopyText(texts[2], pInfo->pszVersion, pInfo->nVersionSize);
            pInfo->nSlot = nSlot;
            return true;
        });
}

int StartInspection(const char* pszAddress, int nSlot)
{
    return Guarded(
        [&]
        {
            Reply reply;
            // A limit of 0 means the reply must be a header alone; its status carries the answer.
            if (!Exchange(pszAddress, "STRT", nSlot, nullptr, 0, 0, reply))
                return false;
            if (reply.nStatus != 0)
                return Fail("the camera did not start inspection " + std::to_string(nSlot) + " (status " +
                            std::to_string(reply.nStatus) + ")");
            return true;
        });
}

int SaveInspection(const char* pszAddress, int nSlot, const char* pszFile)
{
    return Guarded(
        [&]
        {
            if (pszFile == nullptr || *pszFile == 0)
                return Fail("no inspection file");
            std::ifstream in(pszFile, std::ios::binary);
            struct stat st
            {
            };
            // A directory or device fails here. The file is checked and read before Exchange, so a
            // bad path fails without a connection.
            if (!in || ::stat(pszFile, &st) != 0 || !S_ISREG(st.st_mode))
                return Fail(std::string("inspection file \"") + pszFile + "\" cannot be read");
            // Keeps the later cast to uint32_t exact; a file of exactly 16777216 bytes still
            // passes.
            if (static_cast<uint64_t>(st.st_size) > kInspectionMaxFile)
                return Fail(std::string("inspection file \"") + pszFile + "\" has " +
                            std::to_string(st.st_size) + " bytes, more than " +
                            std::to_string(kInspectionMaxFile));
            std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
            // An empty file skips the read and goes out as a header announcing 0 bytes. A read
            // that ends early sets failbit and is refused.
            if (!data.empty() &&
                !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
                return Fail(std::string("inspection file \"") + pszFile + "\" could not be read whole");
            Reply reply;
            if (!Exchange(pszAddress, "SAVE", nSlot, data.data(), static_cast<uint32_t>(data.size()), 0,
                          reply))
                return false;
            if (reply.nStatus != 0)
                return Fail("the camera did not take the inspection into slot " + std::to_string(nSlot) +
                            " (status " + std::to_string(reply.nStatus) + ")");
            return true;
        });
}

void SetInspectionPort(uint16_t nPort)
{
    g_nPort = nPort == 0 ? kInspectionDefaultPort : nPort;
}
uint16_t GetInspectionPort()
{
    return g_nPort;
}
void SetInspectionTimeout(int nMilliseconds)
{
    g_nTimeoutMs = nMilliseconds <= 0 ? kInspectionDefaultTimeoutMs : nMilliseconds;
}
int GetInspectionTimeout()
{
    return g_nTimeoutMs;
}
std::string InspectionLastError()
{
    return t_strError;
}
