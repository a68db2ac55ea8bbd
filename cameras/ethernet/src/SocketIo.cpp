/*
 * Gives the plug-in TCP calls that cannot block beyond a limit. Transfers try the socket first and
 * call WaitFor only when it is not ready. The deadline is a fixed point in time, so repeated
 * partial transfers share one time budget instead of starting a new one.
 */
#include "SocketIo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int MillisecondsLeft(SteadyClock::time_point deadline)
{
    // Rounded up, so 0.4 ms left counts as 1. Zero therefore means that the deadline has really
    // passed, and poll does not spin through the last fraction.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : int(left);
}

namespace
{
// poll for the events until the deadline; false on time-out.
bool WaitFor(int fd, short events, SteadyClock::time_point deadline)
{
    for (;;)
    {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, MillisecondsLeft(deadline));
        // Errors and hang-ups also make poll return a positive count; the caller's next socket
        // call finds out which it was.
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}
} // namespace

int CreateStreamSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0)
    {
        // Modbus requests are 12 bytes; do not let them sit in the send queue.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

int ConnectStream(int fd, const std::string& strAddress, std::uint16_t nPort, int nTimeoutMs)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nPort);
    // Takes numeric dotted addresses only; host names are not resolved and give EINVAL.
    if (::inet_pton(AF_INET, strAddress.c_str(), &sa.sin_addr) != 1)
        return EINVAL;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return 0;
    // An interrupted connect carries on in the background, so it is waited for like one in
    // progress.
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    if (!WaitFor(fd, POLLOUT, SteadyClock::now() + std::chrono::milliseconds(nTimeoutMs)))
        return ETIMEDOUT;
    // The socket also becomes writable when the connection fails. SO_ERROR holds the outcome, 0
    // meaning connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

IoResult ReceiveSome(int fd, void* pBuffer, std::size_t n, SteadyClock::time_point deadline,
                     std::size_t& nGot)
{
    nGot = 0;
    for (;;)
    {
        const ssize_t r = ::recv(fd, pBuffer, n, MSG_DONTWAIT);
        if (r > 0)
        {
            nGot = std::size_t(r);
            return IoResult::Ok;
        }
        // Zero bytes means the peer has closed, provided n is not 0; ReceiveExact keeps to that by
        // calling only while bytes are missing.
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return IoResult::Closed;
        if (MillisecondsLeft(deadline) == 0 || !WaitFor(fd, POLLIN, deadline))
            return IoResult::Timeout;
    }
}

IoResult ReceiveExact(int fd, void* pBuffer, std::size_t n, SteadyClock::time_point deadline)
{
    auto* p = static_cast<unsigned char*>(pBuffer);
    std::size_t nHave = 0;
    while (nHave < n)
    {
        std::size_t nGot = 0;
        // After a failure part of the data may already be in the buffer, and the number of bytes
        // is not reported.
        const IoResult r = ReceiveSome(fd, p + nHave, n - nHave, deadline, nGot);
        if (r != IoResult::Ok)
            return r;
        nHave += nGot;
    }
    return IoResult::Ok;
}

IoResult SendAll(int fd, const void* pData, std::size_t n, SteadyClock::time_point deadline)
{
    auto* p = static_cast<const unsigned char*>(pData);
    while (n > 0)
    {
        // With MSG_NOSIGNAL a broken connection comes back as an error and thus as Closed, instead
        // of raising SIGPIPE.
        const ssize_t r = ::send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r > 0)
        {
            p += r;
            n -= std::size_t(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return IoResult::Closed;
        if (MillisecondsLeft(deadline) == 0 || !WaitFor(fd, POLLOUT, deadline))
            return IoResult::Timeout;
    }
    return IoResult::Ok;
}

IoResult DiscardPending(int fd)
{
    // With 1024 rounds of 64 KiB, at most 64 MiB are thrown away in one call.
    unsigned char buf[65536];
    // Bounded: a peer that floods us is dealt with by the next exchange's time-out.
    for (int i = 0; i < 1024; ++i)
    {
        const ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0)
            continue;
        if (r == 0)
            return IoResult::Closed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? IoResult::Ok : IoResult::Closed;
    }
    return IoResult::Ok;
}

void CloseSocket(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Makes a second call harmless; the old number could by then belong to another open
    // descriptor.
    fd = -1;
}
