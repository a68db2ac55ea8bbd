// Client side of the inspection exchange (docs/smart-camera.md): one TCP
// connection per call, one request, one reply.
#include "KVRSmartCamDownload.h"

#include "DownloadReply.h"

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
#include <string_view>
#include <vector>

namespace
{

using namespace kvr_inspection;

// Read afresh wherever they are needed and not copied per call, so a change by another thread can
// reach a call that is under way.
std::atomic<uint16_t> g_nPort{kInspectionDefaultPort};
std::atomic<int> g_nTimeoutMs{kInspectionDefaultTimeoutMs};
// Written by Fail and Guarded, read by InspectionLastError; a caller must ask in the thread that
// made the failing call.
thread_local std::string t_strError;

using Clock = std::chrono::steady_clock;

// The result is false in every case, so a check can store its reason and leave in one statement.
bool Fail(std::string strWhy)
{
    t_strError = std::move(strWhy);
    return false;
}

// Reads errno when called, so no other system call should come between the failing one and this.
std::string Errno(const char* pszWhat)
{
    return std::string(pszWhat) + ": " + std::strerror(errno);
}

// The socket lives as long as this object, and the destructor closes it on each way out of
// Exchange. Open must succeed before Send or Receive, and is called once, since a second call
// would overwrite m_fd without closing it.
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
        if (inet_pton(AF_INET, pszAddress, &sa.sin_addr) != 1)
            return Fail(std::string("camera address \"") + pszAddress + "\" is not a dotted IPv4 address");
        // Set before connecting, because the failure texts from here on name the peer.
        m_strPeer = std::string(pszAddress) + ":" + std::to_string(GetInspectionPort());
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return Fail(Errno("inspection socket"));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        {
            if (errno != EINPROGRESS)
                return Fail(Errno(("connect to " + m_strPeer).c_str()));
            // Writable means only that the attempt is over; the SO_ERROR value read next decides
            // between connected and failed.
            if (!Wait(POLLOUT, "connect"))
                return false;
            int nErr = 0;
            socklen_t nLen = sizeof nErr;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &nErr, &nLen);
            if (nErr != 0)
            {
                // getsockopt hands the error over as a value, while Errno takes it from errno.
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
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
            // SIGPIPE signal. A short count is normal: 1000 of 4096 bytes taken leaves 3096 for
            // the next round.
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
                return Fail("camera " + m_strPeer + " closed the connection before " + pszWhat);
            }
            else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            {
                // The same tEnd is passed in each round, so bytes that arrive do not extend the
                // deadline.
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
        return Wait(nEvents, pszWhat, Clock::now() + std::chrono::milliseconds(GetInspectionTimeout()));
    }

    bool Wait(short nEvents, const char* pszWhat, Clock::time_point tEnd)
    {
        pollfd pfd{m_fd, nEvents, 0};
        const int nTimeout = GetInspectionTimeout();
        for (;;)
        {
            // Only an interrupted poll comes back here, and it then waits for the rest of the time
            // and not the full time-out again.
            auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
            // A deadline already past must become 0, since a negative value would make poll wait
            // without limit.
            if (nLeft < 0)
                nLeft = 0;
            int r = ::poll(&pfd, 1, static_cast<int>(nLeft));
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

// Holds what came back, whether the camera agreed or not: a refusal with a nonzero nStatus still
// makes Exchange return true.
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
    // The 16 bytes are magic, command, slot and payload length, 4 bytes each. A "SAVE" of 300
    // bytes into slot 2 ends in 00 00 00 02 00 00 01 2C.
    std::vector<uint8_t> request(kHeaderSize);
    std::memcpy(request.data(), kMagic, 4);
    std::memcpy(request.data() + 4, cmd, 4);
    PutU32(request.data() + 8, static_cast<uint32_t>(nSlot));
    PutU32(request.data() + 12, nPayload);
    if (!conn.Send(request.data(), request.size()))
        return false;
    if (nPayload > 0 && !conn.Send(pPayload, nPayload))
        return false;

    // Taken after sending, so upload time does not count, and shared by both Receive calls below.
    const auto tEnd = Clock::now() + std::chrono::milliseconds(GetInspectionTimeout());
    uint8_t header[kHeaderSize];
    if (!conn.Receive(header, sizeof header, tEnd, "the reply header"))
        return false;
    ReplyHeader h;
    std::string strWhy;
    // Must pass before the payload is sized: it holds nLength to nMaxPayload, which bounds the
    // allocation below.
    if (!ReadReplyHeader(header, cmd, nMaxPayload, h, strWhy))
        return Fail(std::move(strWhy));
    reply.nStatus = h.nStatus;
    const uint32_t nLen = h.nLength;
    reply.payload.resize(nLen);
    if (nLen > 0 && !conn.Receive(reply.payload.data(), nLen, tEnd, "the reply data"))
        return false;
    return true;
}

// The whole file, if it is a regular file of at most kInspectionMaxFile bytes.
// Opened without blocking, so that a FIFO in its place cannot hang the caller.
bool ReadFile(const char* pszFile, std::vector<uint8_t>& data)
{
    const std::string strName = std::string("inspection file \"") + pszFile + "\"";
    // O_NONBLOCK changes nothing for a regular file. O_NOCTTY keeps a terminal at this path from
    // becoming the controlling terminal of the process.
    const int fd = ::open(pszFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Fail(Errno(strName.c_str()));
    struct stat st
    {
    };
    // fstat asks about the descriptor already open, so type and size belong to the file that is
    // read, even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The failures below clear ok and do not return, so that control still reaches the close at
    // the end.
    if (!ok)
        Fail(strName + " is not a regular file");
    else if (static_cast<uint64_t>(st.st_size) > kInspectionMaxFile)
        ok = Fail(strName + " has " + std::to_string(st.st_size) + " bytes, more than " +
                  std::to_string(kInspectionMaxFile));
    if (ok)
    {
        // The size is fixed here: bytes appended later are left out, and a file that shrinks ends
        // in the r == 0 failure below.
        data.resize(static_cast<size_t>(st.st_size));
        size_t nAt = 0;
        while (ok && nAt < data.size())
        {
            // read may return less than asked: of 10000 bytes, a first read of 4096 moves nAt to
            // 4096 and the next asks for 5904.
            const ssize_t r = ::read(fd, data.data() + nAt, data.size() - nAt);
            if (r > 0)
                nAt += static_cast<size_t>(r);
            else if (r < 0 && errno == EINTR)
                continue;
            else
                ok = Fail(r == 0 ? strName + " became shorter while it was read" : Errno(strName.c_str()));
        }
    }
    ::close(fd);
    return ok;
}

// Each public camera call runs inside this, which maps true to 1 and everything else to 0.
// Clearing first keeps an old reason from outliving a later success.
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
            // Its views point into reply.payload, so reply must outlive the copies below.
            InfoReply info;
            std::string strWhy;
            if (!ReadInfoPayload(reply.payload.data(), reply.payload.size(), info, strWhy))
                return Fail(std::move(strWhy));
            // The whole payload has been checked by now, so a failing call leaves the caller's
            // buffers and slot untouched.
            CopyText(info.name, pInfo->pszName, pInfo->nNameSize);
            CopyText(info.productID, pInfo->pszProductID, pInfo->nProductIDSize);
            CopyText(info.version, pInfo->pszVersion, pInfo->nVersionSize);
            pInfo->nSlot = info.nSlot;
            return true;
        });
}

int StartInspection(const char* pszAddress, int nSlot)
{
    return Guarded(
        [&]
        {
            Reply reply;
            // With nMaxPayload 0, a reply that announces data fails in Exchange before its status
            // is looked at.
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
            std::vector<uint8_t> data;
            // Read before connecting, so a bad file fails without reaching the camera. An empty
            // file passes and is sent as a header with length 0.
            if (!ReadFile(pszFile, data))
                return false;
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
    // Returned as a copy, since the next camera call in this thread clears the original.
    return t_strError;
}
