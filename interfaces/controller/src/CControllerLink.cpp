/*
 * Runs one TCP link to the machine controller on a thread of its own and turns the frames that
 * arrive into station callbacks. Run loops over Connect, Handshake and Serve, waiting with a
 * growing back-off after a failed attempt, and Serve passes decoded frames to Dispatch. Once the
 * link is up, frames go out through SendFrame, which shares m_fd and m_connection with Run under
 * m_sendMutex. Stop, reconnect and the release of a hold set a flag and then write to m_wakeFd,
 * which ends the thread's poll. CControllerLink owns the thread and shares the core with it.
 */
#include "CControllerLink.h"

#include "ErrorReporter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvrlink;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds one address, not the whole list: a host with two silent addresses can take 6 seconds
// before Connect gives up.
constexpr int ConnectTimeoutMs = 3000;
constexpr int HelloTimeoutMs = 5000;
constexpr int SendTimeoutMs = 5000;
constexpr int FrameStallMs = 5000;
constexpr int FirstBackoffMs = 100;
constexpr int MaxBackoffMs = 2000;

std::string Endpoint(const LinkSettings& s)
{
    return s.host + ":" + std::to_string(s.port);
}

// The connection whose frame (or status) the library thread is handing to a
// callback right now.
thread_local LinkConnection t_callbackConnection = 0;

// Tags the library thread with a connection number for the length of one callback, which is how
// ControllerTextConnection can answer inside it. The destructor puts the earlier value back, also
// when the callback throws. The tag is thread-local, so other threads go on reading 0.
class CallbackConnection
{
public:
    explicit CallbackConnection(LinkConnection connection) : m_saved(t_callbackConnection)
    {
        t_callbackConnection = connection;
    }
    ~CallbackConnection() { t_callbackConnection = m_saved; }
    CallbackConnection(const CallbackConnection&) = delete;
    CallbackConnection& operator=(const CallbackConnection&) = delete;

private:
    LinkConnection m_saved;
};

// Never negative, because poll takes a negative timeout as no limit. Less than a millisecond left
// gives 0 and so counts as elapsed.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

// Turns a length in characters into a length in bytes: the letter a followed by C3 A9 is 2
// characters and gives 3. A zero byte ends the count early, so a length larger than the text stops
// at its terminator.
std::size_t Utf8PrefixBytes(const char* text, std::size_t characters)
{
    // Counted as the common library's CodePointCount counts (the station
    // takes its lengths from there): a valid sequence is one character, any
    // other byte one of its own. Another rule would cut or lengthen a reply
    // that is not clean UTF-8. No read goes past the sequence at hand.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t bytes = 0;
    for (std::size_t n = 0; n < characters && p[bytes] != 0; ++n)
    {
        unsigned char lead = p[bytes];
        std::size_t length = 1;
        char32_t c = 0, least = 0;
        if ((lead & 0xE0) == 0xC0)
            length = 2, c = lead & 0x1F, least = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, c = lead & 0x0F, least = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, c = lead & 0x07, least = 0x10000;
        std::size_t k = 1;
        for (; k < length && (p[bytes + k] & 0xC0) == 0x80; ++k)
            c = (c << 6) | (p[bytes + k] & 0x3F);
        // Overlong forms, surrogates and values above 0x10FFFF are refused: C0 80 decodes to 0,
        // below the least value 0x80, so C0 counts as one character and 80 as the next.
        bool valid = k == length && c >= least && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        bytes += valid ? length : 1;
    }
    return bytes;
}

// ---------------------------------------------------------------------------

CLinkCore::CLinkCore(LinkSettings settings) : m_settings(std::move(settings)) {}

CLinkCore::~CLinkCore()
{
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

bool CLinkCore::Init(std::string& error)
{
    // Non-blocking, because Drain reads until a read fails; with a blocking descriptor the thread
    // would hang there.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
    {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void CLinkCore::RequestStop()
{
    // The flag goes first: the thread drains the descriptor and then looks at m_stop, so a wake-up
    // written before the flag could be used up and the stop missed until something else woke the
    // thread.
    m_stop = true;
    std::uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
}

void CLinkCore::RequestReconnect()
{
    m_reconnect = true;
    std::uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
}

void CLinkCore::HoldReading(bool hold)
{
    // Only the change from held to released needs a wake-up. Setting the hold does not: Serve
    // reads m_hold again before each frame it hands over, so a read already under way merely fills
    // the buffer.
    if (m_hold.exchange(hold) == hold || hold)
        return;
    // Released: the thread may be waiting on the wake descriptor alone.
    std::uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
}

void CLinkCore::Drain()
{
    std::uint64_t value;
    while (read(m_wakeFd, &value, sizeof value) > 0)
    {
    }
}

std::string CLinkCore::StatusText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_statusText;
}

// Reports a status through the message callback only when it differs from the last one. An
// exception from the callback is logged and goes no further, so it cannot end the link thread.
void CLinkCore::SetStatus(std::int32_t status)
{
    if (m_status.exchange(status) == status)
        return;
    std::string text;
    switch (status)
    {
    case LinkStatusConnecting: text = "Connecting to " + Endpoint(m_settings); break;
    case LinkStatusConnected: text = "Connected to " + Endpoint(m_settings); break;
    case LinkStatusLost: text = "Connection to " + Endpoint(m_settings) + " lost"; break;
    default: text = "Status " + std::to_string(status); break;
    }
    {
        // Held only for the assignment: the callback below may lead to StatusText, which takes the
        // same mutex.
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_statusText = text;
    }
    LogInfoF("Controller link %s: %s", OutsideText(m_settings.profileName).c_str(), OutsideText(text).c_str());
    try
    {
        // A lost link is reported after m_connection went back to 0, so the tag comes from
        // m_lastConnection. Connecting concerns no connection yet and gets 0.
        CallbackConnection tag(status == LinkStatusConnecting ? 0 : m_lastConnection);
        m_settings.onMessage(ControllerMsgLinkStatus, status, 0);
    }
    catch (...)
    {
        LogError("Unknown exception");
    }
}

// Sleeps between attempts, cut short by a stop or a reconnect request. A request made earlier, say
// while Connect was failing, is still set and ends the wait at once; taking it clears it, so it
// counts for one wait only. Other wake-ups, such as a released hold, are drained and the wait goes
// on to the same deadline.
CLinkCore::WaitResult CLinkCore::Wait(int milliseconds)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!m_stop)
    {
        if (m_reconnect.exchange(false))
            return WaitAsked;
        int left = MsLeft(deadline);
        if (left == 0)
            return WaitElapsed;
        pollfd p{m_wakeFd, POLLIN, 0};
        if (poll(&p, 1, left) > 0)
            Drain();
    }
    return WaitStopped;
}

// Returns the address list, which the caller frees with freeaddrinfo, or null with error set. The
// request lives on the heap because the resolver works on it in the background, and it must not
// move: its control block points at its own strings and hints.
addrinfo* CLinkCore::Resolve(std::string& error)
{
    // A host name can keep the resolver busy for many seconds (a DNS server
    // that does not answer); resolving in the background lets a stop end the
    // thread at once instead of holding up the station's shutdown.
    struct Request
    {
        gaicb cb{};
        addrinfo hints{};
        std::string host;
        std::string service;
    };
    auto* request = new Request;
    request->host = m_settings.host;
    request->service = std::to_string(m_settings.port);
    request->hints.ai_family = AF_UNSPEC;
    request->hints.ai_socktype = SOCK_STREAM;
    request->hints.ai_flags = AI_NUMERICSERV;
    request->cb.ar_name = request->host.c_str();
    request->cb.ar_service = request->service.c_str();
    request->cb.ar_request = &request->hints;
    gaicb* list[1] = {&request->cb};
    int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (rc == 0)
    {
        while ((rc = gai_error(&request->cb)) == EAI_INPROGRESS && !m_stop)
        {
            timespec step{0, 50 * 1000 * 1000};
            gai_suspend(list, 1, &step);
        }
        if (rc == EAI_INPROGRESS)
        {
            // Stopped: a request the resolver will not give up is left to it
            // (it still writes into the block), which costs a few bytes once.
            int cancelled = gai_cancel(&request->cb);
            if (cancelled == EAI_NOTCANCELED)
            {
                error = "stopped";
                return nullptr;
            }
            // The answer came in between the last check and the cancel. Nobody will use the list
            // any more, so it is freed here.
            if (cancelled == EAI_ALLDONE && gai_error(&request->cb) == 0)
                freeaddrinfo(request->cb.ar_result);
            delete request;
            error = "stopped";
            return nullptr;
        }
    }
    if (rc != 0)
    {
        error = "cannot resolve " + m_settings.host + ": " + gai_strerror(rc);
        delete request;
        return nullptr;
    }
    addrinfo* found = request->cb.ar_result;
    delete request;
    return found;
}

int CLinkCore::Connect(std::string& error)
{
    addrinfo* found = Resolve(error);
    if (!found)
        return -1;
    int result = -1;
    for (addrinfo* ai = found; ai && result < 0 && !m_stop; ai = ai->ai_next)
    {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
        {
            error = std::string("socket: ") + std::strerror(errno);
            continue;
        }
        int err = 0;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0)
        {
            err = errno;
            if (err == EINPROGRESS)
            {
                pollfd p[2] = {{fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
                auto deadline = Clock::now() + std::chrono::milliseconds(ConnectTimeoutMs);
                err = ETIMEDOUT;
                while (!m_stop)
                {
                    int n = poll(p, 2, MsLeft(deadline));
                    if (n == 0)
                        break;
                    if (n < 0 && errno != EINTR)
                    {
                        err = errno;
                        break;
                    }
                    if (p[1].revents)
                        Drain(); // a reconnect request while connecting changes nothing
                    if (p[0].revents)
                    {
                        // Writable only means that the attempt has ended; SO_ERROR tells how, with
                        // 0 for connected.
                        socklen_t len = sizeof err;
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                        break;
                    }
                }
            }
        }
        if (err != 0 || m_stop)
        {
            error = "cannot connect to " + Endpoint(m_settings) + ": " + std::strerror(err ? err : EINTR);
            close(fd);
            continue;
        }
        // Blocking from here on, with a bounded send so that a peer that no
        // longer reads cannot hold the station's window thread.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Whole seconds only: a SendTimeoutMs of 500 would give 0 here, which the socket takes as
        // no limit at all.
        timeval tv{SendTimeoutMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        // A peer that vanishes from an idle connection without closing it is noticed after about
        // 10 + 3 * 5 = 25 s, and Serve's poll then returns.
        int idle = 10, interval = 5, count = 3;
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        result = fd;
    }
    freeaddrinfo(found);
    return result;
}

namespace {

// Sends the whole buffer, going on after a partial send: of 10000 bytes with 4000 taken, the next
// call offers 6000. After a failure part of the data may be out, so the caller must give up the
// connection.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t length, std::string& error)
{
    while (length > 0)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which by default ends the process.
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            // The socket blocks by now, so EAGAIN means that SO_SNDTIMEO ran out.
            error = errno == EAGAIN || errno == EWOULDBLOCK ? "the controller does not read (send timed out)"
                                                            : std::strerror(errno);
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Sends the station's greeting, then waits for the controller's, which must be the first frame.
// The deadline covers the whole greeting, so a peer that trickles single bytes gains no time. Run
// sets m_fd only after this succeeds, so SendFrame cannot slip a frame in front of the greeting
// and the write here needs no m_sendMutex. Serve goes on with the same decoder, which on success
// stands at a frame boundary.
bool CLinkCore::Handshake(int fd, CFrameDecoder& decoder, std::string& error)
{
    HelloInfo hello;
    hello.capabilities = LinkCapText;
    hello.applicationId = static_cast<std::uint32_t>(m_settings.applicationId);
    hello.clientKind = static_cast<std::uint32_t>(m_settings.clientKind);
    hello.name = m_settings.profileName;
    std::vector<std::uint8_t> bytes = EncodeHello(hello);
    if (!WriteAll(fd, bytes.data(), bytes.size(), error))
        return false;

    auto deadline = Clock::now() + std::chrono::milliseconds(HelloTimeoutMs);
    std::uint8_t buffer[4096];
    while (!m_stop)
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int n = poll(p, 2, MsLeft(deadline));
        if (n == 0)
        {
            error = "no greeting from the controller within " + std::to_string(HelloTimeoutMs) + " ms";
            return false;
        }
        if (p[1].revents)
            Drain();
        if (!(p[0].revents))
            continue;
        // Byte by byte, so that whatever follows the greeting stays in the
        // socket for Serve; a greeting is a few dozen bytes.
        ssize_t got = recv(fd, buffer, 1, 0);
        if (got <= 0)
        {
            error = got == 0 ? "the controller closed the connection during the greeting" : std::strerror(errno);
            return false;
        }
        std::size_t used = 0;
        LinkFrame frame;
        CFrameDecoder::Result r = decoder.Feed(buffer, 1, used, frame);
        if (r == CFrameDecoder::Failed)
        {
            error = decoder.Error();
            return false;
        }
        if (r == CFrameDecoder::GotFrame)
        {
            if (frame.kind != LinkFrameKind::Hello)
            {
                error = FrameKindName(static_cast<std::uint8_t>(frame.kind)) + " frame before the greeting";
                return false;
            }
            HelloInfo peer;
            if (!ParseHello(frame.payload, peer, error))
                return false;
            m_capabilities = peer.capabilities;
            LogInfoF("Controller link %s: greeting from \"%s\", capabilities 0x%X",
                     OutsideText(m_settings.profileName).c_str(), OutsideText(peer.name).c_str(), peer.capabilities);
            return true;
        }
    }
    error = "stopped";
    return false;
}

// Hands one frame to the station's callback for its kind, on the library thread. A false result
// means the controller broke the protocol, and Serve then drops the connection. The pointers given
// out lead into frame.payload, which Serve gives up before it decodes the next frame.
bool CLinkCore::Dispatch(LinkFrame& frame, std::string& error)
{
    switch (frame.kind)
    {
    case LinkFrameKind::VisionText:
    {
        // Taken before the terminator is added, so the zero byte is not counted: a two-letter
        // command gives 2.
        std::int32_t length = static_cast<std::int32_t>(frame.payload.size());
        frame.payload.push_back(0);
        m_settings.onMessage(ControllerMsgVisionText, length,
                             reinterpret_cast<std::intptr_t>(frame.payload.data()));
        return true;
    }
    case LinkFrameKind::Binary:
        m_settings.onMessage(ControllerMsgBinary, reinterpret_cast<std::intptr_t>(frame.payload.data()),
                             static_cast<std::intptr_t>(frame.payload.size()));
        return true;
    case LinkFrameKind::UiText:
        frame.payload.push_back(0);
        if (m_settings.onText)
            m_settings.onText(m_settings.context, reinterpret_cast<const char*>(frame.payload.data()));
        return true;
    case LinkFrameKind::Aux:
    {
        std::uint32_t code = 0;
        if (!ParseAux(frame.payload, code, error))
            return false;
        // The first four payload bytes are the code: of a 10-byte payload the callback gets the
        // last 6.
        if (m_settings.onAux)
            m_settings.onAux(static_cast<std::int32_t>(code), static_cast<std::intptr_t>(frame.payload.size() - 4),
                             reinterpret_cast<std::intptr_t>(frame.payload.data() + 4));
        return true;
    }
    case LinkFrameKind::Ping:
        SendFrame(LinkFrameKind::Pong, frame.payload.data(), frame.payload.size());
        return true;
    case LinkFrameKind::Pong:
        return true;
    case LinkFrameKind::Hello:
        error = "a second greeting from the controller";
        return false;
    default:
        error = FrameKindName(static_cast<std::uint8_t>(frame.kind)) + " frame is not sent to the station";
        return false;
    }
}

// Alternates between handing over buffered frames and polling for more until the link ends; why
// then holds the reason, which Run logs unless it is stopping. The socket is read only when the
// link is not held and begin has reached end, so a read never overwrites bytes still waiting. TCP
// may split or join frames anywhere: the decoder keeps a partial frame from one read to the next.
bool CLinkCore::Serve(int fd, CFrameDecoder& decoder, std::string& why)
{
    std::vector<std::uint8_t> buffer(64 * 1024);
    // Bytes read but not yet taken apart: while the station holds the link,
    // the frames in them wait here, and nothing more is read.
    std::size_t begin = 0, end = 0;
    // A controller that stops in the middle of a frame and stays connected
    // would have its next commands eaten as the rest of that frame.
    auto lastBytes = Clock::now();
    bool wasHeld = false;
    const LinkConnection connection = m_connection.load();
    while (!m_stop)
    {
        const bool held = m_hold.load();
        if (wasHeld && !held)
            lastBytes = Clock::now(); // the time held was ours, not the controller's
        wasHeld = held;
        if (!held && begin < end)
        {
            // A link being destroyed or held hands nothing more to the
            // station, even when one read brought many frames.
            while (begin < end && !m_stop && !m_hold.load())
            {
                std::size_t used = 0;
                LinkFrame frame;
                CFrameDecoder::Result r = decoder.Feed(buffer.data() + begin, end - begin, used, frame);
                begin += used;
                if (r == CFrameDecoder::Failed)
                {
                    why = "protocol error: " + decoder.Error();
                    return false;
                }
                if (r == CFrameDecoder::NeedMore)
                    break;
                std::string error;
                bool ok = false;
                try
                {
                    CallbackConnection tag(connection);
                    ok = Dispatch(frame, error);
                }
                catch (...)
                {
                    error = "Unknown exception";
                }
                if (!ok)
                {
                    why = "protocol error: " + error;
                    return false;
                }
            }
            continue;
        }
        // No limit while the stream rests between frames or is held; the wake descriptor ends such
        // a wait. In the middle of a frame whose last bytes came 2 s ago, 3000 ms remain.
        int timeout = -1;
        if (!held && decoder.Pending() > 0)
        {
            timeout = MsLeft(lastBytes + std::chrono::milliseconds(FrameStallMs));
            if (timeout == 0)
            {
                why = "truncated frame: " + std::to_string(decoder.Pending()) +
                      " bytes into a frame the controller sent nothing more for " + std::to_string(FrameStallMs) +
                      " ms";
                return false;
            }
        }
        // Held: only the end of the connection is still seen. The commands
        // still unread belong to a connection that is gone, so nothing is
        // lost by not reading them.
        pollfd p[2] = {{fd, short(held ? POLLRDHUP : POLLIN), 0}, {m_wakeFd, POLLIN, 0}};
        int n = poll(p, 2, timeout);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            why = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (p[1].revents)
        {
            Drain();
            m_reconnect = false; // connected: nothing to re-establish
        }
        if (!(p[0].revents))
            continue;
        if (held)
        {
            why = "closed by the controller while the station was busy";
            return false;
        }
        ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            if (got < 0)
                why = std::string("receive failed: ") + std::strerror(errno);
            else if (decoder.Pending() > 0)
                why = "truncated frame: the controller closed the connection " + std::to_string(decoder.Pending()) +
                      " bytes into a frame";
            else
                why = "closed by the controller";
            return false;
        }
        lastBytes = Clock::now();
        begin = 0;
        end = static_cast<std::size_t>(got);
    }
    why = "stopped";
    return false;
}

// The life of the link thread: connect, greet, publish the connection, serve it, withdraw it, wait
// and start again. Failed attempts wait 100, 200, 400, 800, 1600 and then 2000 ms; a completed
// greeting or a reconnect request taken by Wait starts that over.
void CLinkCore::Run()
{
    int backoff = FirstBackoffMs;
    // A controller that stays away for hours must not fill the log: the
    // first failure of a kind is logged, then every 100th attempt.
    std::string lastError;
    unsigned failures = 0;
    while (!m_stop)
    {
        SetStatus(LinkStatusConnecting);
        std::string error;
        int fd = Connect(error);
        if (fd < 0)
        {
            if (m_stop)
                break;
            if (error != lastError || ++failures % 100 == 0)
                LogDetailF("Controller link %s: %s; trying again every %d ms at most", m_settings.profileName.c_str(),
                           error.c_str(), MaxBackoffMs);
            if (error != lastError)
                failures = 0;
            lastError = error;
            WaitResult waited = Wait(backoff);
            if (waited == WaitStopped)
                break;
            // Asked to reconnect: this attempt starts now and the back-off over.
            backoff = waited == WaitAsked ? FirstBackoffMs : std::min(backoff * 2, MaxBackoffMs);
            continue;
        }
        // New for each connection, as a partial frame or an error left from the previous stream
        // would spoil this one. The limits must be set before Handshake, which already decodes
        // with them.
        CFrameDecoder decoder;
        decoder.SetKindLimit(LinkFrameKind::VisionText, m_settings.maxTextLength);
        decoder.SetKindLimit(LinkFrameKind::UiText, m_settings.maxTextLength);
        decoder.SetKindLimit(LinkFrameKind::Hello, 4096);
        if (!Handshake(fd, decoder, error))
        {
            close(fd);
            if (m_stop)
                break;
            LogErrorF("Controller link %s: connection to %s dropped: %s", m_settings.profileName.c_str(),
                      Endpoint(m_settings).c_str(), error.c_str());
            WaitResult waited = Wait(backoff);
            if (waited == WaitStopped)
                break;
            backoff = waited == WaitAsked ? FirstBackoffMs : std::min(backoff * 2, MaxBackoffMs);
            continue;
        }
        {
            // The descriptor and its number change together under m_sendMutex, and SendFrame
            // checks and writes under the same mutex, so a reply meant for connection 3 cannot go
            // out on connection 4.
            std::lock_guard<std::mutex> lock(m_sendMutex);
            m_fd = fd;
            m_lastConnection += 1;
            m_connection = m_lastConnection;
        }
        // A request made while connecting has been met by this connection; left set, it would cut
        // short a later wait.
        m_reconnect = false;
        backoff = FirstBackoffMs;
        lastError.clear();
        SetStatus(LinkStatusConnected);

        std::string why;
        Serve(fd, decoder, why);
        {
            // Closing under the mutex waits for a send in progress and keeps SendFrame from
            // writing to a descriptor number that the system may already have given to something
            // else.
            std::lock_guard<std::mutex> lock(m_sendMutex);
            m_fd = -1;
            m_connection = 0;
            close(fd);
        }
        m_capabilities = 0;
        if (m_stop)
            break;
        LogErrorF("Controller link %s: connection to %s dropped: %s", m_settings.profileName.c_str(),
                  Endpoint(m_settings).c_str(), why.c_str());
        SetStatus(LinkStatusLost);
        if (Wait(FirstBackoffMs) == WaitStopped)
            break;
    }
}

// Sends one frame from any thread; connection 0 means whichever is up. The mutex is held through
// the write so that two frames cannot interleave. A peer that reads slowly therefore holds up the
// other senders too, and Run when it wants to close the descriptor.
std::int32_t CLinkCore::SendFrame(LinkFrameKind kind, const void* bytes, std::size_t length, LinkConnection connection)
{
    if (length > LinkMaxFrameBytes)
    {
        LogErrorF("Controller link %s: %zu bytes of %s not sent: the limit is %u", m_settings.profileName.c_str(),
                  length, FrameKindName(static_cast<std::uint8_t>(kind)).c_str(), LinkMaxFrameBytes);
        return 2;
    }
    std::vector<std::uint8_t> frame = EncodeFrame(kind, bytes, length);
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (connection != 0 && connection != m_connection.load())
    {
        // A reply for a controller that is gone would be taken by the next one
        // as the answer to its own command, and every later reply one behind.
        std::string what = kind == LinkFrameKind::Reply
                               ? "reply \"" + std::string(static_cast<const char*>(bytes), length) + "\""
                               : FrameKindName(static_cast<std::uint8_t>(kind)) + " of " + std::to_string(length) +
                                     " bytes";
        // Takes off the closing quote and the carriage return inside it, so the log shows "S1" on
        // one line; the quote is then put back.
        while (!what.empty() && (what.back() == '\r' || what.back() == '"'))
            what.pop_back();
        if (kind == LinkFrameKind::Reply)
            what += '"';
        LogInfoF("Controller link %s: %s for connection %llu dropped: that connection is gone",
                 OutsideText(m_settings.profileName).c_str(), OutsideText(what).c_str(),
                 static_cast<unsigned long long>(connection));
        return 5;
    }
    if (m_fd < 0)
        return 1;
    std::string error;
    if (!WriteAll(m_fd, frame.data(), frame.size(), error))
    {
        LogErrorF("Controller link %s: %s not sent: %s", m_settings.profileName.c_str(),
                  FrameKindName(static_cast<std::uint8_t>(kind)).c_str(), error.c_str());
        // Part of a frame may have gone out: the stream is no longer in step,
        // so end the connection and let the thread build a new one.
        shutdown(m_fd, SHUT_RDWR);
        // The descriptor is only shut down here, not closed, because Run owns it. The shutdown
        // wakes Serve's poll, Serve returns, and Run closes the descriptor under this mutex.
        return 3;
    }
    return 0;
}

// ---------------------------------------------------------------------------

CControllerLink::CControllerLink(LinkSettings settings) : m_core(std::make_shared<CLinkCore>(std::move(settings))) {}

// Stops the thread first and destroys the document last, so a callback still running during the
// join finds the document alive. When the station deletes the link from inside a callback, this
// runs on the link thread itself, which cannot join itself; it is detached and ends once the
// callback has returned and Serve sees m_stop.
CControllerLink::~CControllerLink()
{
    m_core->RequestStop();
    if (m_thread.joinable())
    {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // the thread holds its own reference to the core
        else
            m_thread.join();
    }
    if (m_document && m_destroyDocument)
        m_destroyDocument(m_document);
}

// Init comes before the thread because Run polls m_wakeFd from the start. After a false result no
// thread is running, and the destructor can still be called.
bool CControllerLink::Start(std::string& error)
{
    if (!m_core->Init(error))
        return false;
    try
    {
        // The thread captures the core and not this object, so it never touches a link that was
        // deleted under it.
        std::shared_ptr<CLinkCore> core = m_core;
        m_thread = std::thread([core] {
            try
            {
                core->Run();
            }
            catch (...)
            {
                // An exception that left the thread function would end the whole process; caught
                // here, it ends only the link.
                LogError("Unknown exception");
            }
        });
    }
    catch (const std::exception& e)
    {
        error = std::string("cannot start the link thread: ") + e.what();
        return false;
    }
    return true;
}

void CControllerLink::AttachDocument(IXMIDocument* document, void (*destroy)(IXMIDocument*))
{
    m_document = document;
    m_destroyDocument = destroy;
}

std::int32_t CControllerLink::Send(const char* text, std::int32_t length)
{
    return SendOn(0, text, length);
}

std::int32_t CControllerLink::SendOn(LinkConnection connection, const char* text, std::int32_t length)
{
    if (!text || length < 0)
        return 4;
    // The caller's length counts characters while the frame needs bytes, so it cannot be passed on
    // as it is.
    std::size_t bytes = Utf8PrefixBytes(text, static_cast<std::size_t>(length));
    return m_core->SendFrame(LinkFrameKind::Reply, text, bytes, connection);
}

std::uint32_t CControllerLink::GetCapabilities(std::int32_t which)
{
    return which == 0 ? m_core->Capabilities() : 0;
}

std::int32_t CControllerLink::SendData(const void* bytes, std::int32_t length)
{
    return SendDataOn(0, bytes, length);
}

std::int32_t CControllerLink::SendDataOn(LinkConnection connection, const void* bytes, std::int32_t length)
{
    if ((!bytes && length > 0) || length < 0)
        return 4;
    return m_core->SendFrame(LinkFrameKind::Data, bytes, static_cast<std::size_t>(length), connection);
}

// Only swaps the pointer. The destructor later destroys the new document with the function given
// to AttachDocument, so the replacement must be one that this function can destroy.
std::int32_t CControllerLink::Notify(std::int32_t code, std::intptr_t, IXMIDocument* document)
{
    if (code != LinkNotifySettingsReplaced)
        return 1;
    m_document = document;
    return 0;
}

extern "C" LinkConnection ControllerTextConnection()
{
    return t_callbackConnection;
}
