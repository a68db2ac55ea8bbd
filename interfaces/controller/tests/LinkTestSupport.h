/*
 * Records what three C callbacks deliver in one process-wide event list, and plays the
 * controller's end of the link over a loopback socket. Each callback turns its arguments into an
 * Event and adds it to the recorder under a mutex, which wakes a test thread blocked in WaitFor.
 * The fake controller listens from construction on and serves one connection at a time, passing
 * received bytes through a buffer into a frame decoder. The recorder outlives a single test, so
 * Reset has to run between tests or old events and the old hook carry over.
 */
#pragma once
// Test helpers for the controller link: a recorder behind the three C
// callbacks, and a scripted controller on loopback.
#include "IControllerLink.h"
#include "KVRLinkFrame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace linktest {

using Clock = std::chrono::steady_clock;
// An upper bound, not a delay: the waits return as soon as their condition holds, so only a
// failing test spends the full time.
constexpr int WaitMs = 10000;

struct Event
{
    std::int32_t kind = 0;     // ControllerMsg*, or -1 for aux, -2 for text
    std::int32_t value = 0;    // status, length, aux code
    std::string bytes;         // text or binary content
    std::size_t terminated = 0; // for vision text: the byte after the text (must be 0)
    LinkConnection connection = 0; // what the library tagged it with
};

class CRecorder
{
public:
    static CRecorder& Get()
    {
        static CRecorder r;
        return r;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
        m_onText = nullptr;
    }
    void Add(Event e)
    {
        // The hook is copied under the lock but called after it is released, so it may call the
        // recorder itself without deadlocking on the non-recursive mutex. A hook replaced at that
        // moment can therefore still run once more.
        std::function<void(const Event&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(e);
            hook = m_onText;
        }
        m_cv.notify_all();
        if (hook && e.kind == ControllerMsgVisionText)
            hook(e);
    }
    // Called on the library thread for each vision text (after recording it).
    void OnVisionText(std::function<void(const Event&)> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onText = std::move(hook);
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<std::int32_t> Statuses()
    {
        std::vector<std::int32_t> out;
        // Events() locks and returns a copy, so the loop runs without the mutex while other
        // threads go on adding.
        for (const Event& e : Events())
            if (e.kind == ControllerMsgLinkStatus)
                out.push_back(e.value);
        return out;
    }
    // Waits until pred holds for the events; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred, int ms = WaitMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // pred runs with the mutex held, so it must not call the recorder. It sees the whole list,
        // including events recorded before the wait began, so an early event is not missed.
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(m_events); });
    }
    // Counts from the last Reset, not from this call: to wait for a status that has already come
    // once, pass count 2.
    bool WaitForStatusCount(std::int32_t status, std::size_t count, int ms = WaitMs)
    {
        return WaitFor(
            [&](const std::vector<Event>& events) {
                std::size_t n = 0;
                for (const Event& e : events)
                    n += e.kind == ControllerMsgLinkStatus && e.value == status;
                return n >= count;
            },
            ms);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
    std::function<void(const Event&)> m_onText;
};

extern "C" inline std::int32_t RecordMessage(std::int32_t kind, std::intptr_t a, std::intptr_t b)
{
    Event e;
    e.kind = kind;
    e.connection = ControllerTextConnection();
    if (kind == ControllerMsgLinkStatus)
        e.value = static_cast<std::int32_t>(a);
    else if (kind == ControllerMsgVisionText)
    {
        // Here a is the length and b the address. With a = 5, text[0] to text[4] are copied and
        // text[5] is read as the terminator, so a + 1 bytes must be readable.
        e.value = static_cast<std::int32_t>(a);
        const char* text = reinterpret_cast<const char*>(b);
        e.bytes.assign(text, static_cast<std::size_t>(a));
        e.terminated = static_cast<unsigned char>(text[a]);
    }
    else if (kind == ControllerMsgBinary)
    {
        // The arguments are the other way round from vision text: a is the address, b the length.
        e.value = static_cast<std::int32_t>(b);
        e.bytes.assign(reinterpret_cast<const char*>(a), static_cast<std::size_t>(b));
    }
    CRecorder::Get().Add(e);
    return 0;
}

extern "C" inline std::int32_t RecordAux(std::int32_t code, std::intptr_t a, std::intptr_t b)
{
    Event e;
    e.kind = -1;
    e.value = code;
    e.bytes.assign(reinterpret_cast<const char*>(b), static_cast<std::size_t>(a));
    CRecorder::Get().Add(e);
    return 0;
}

extern "C" inline std::int32_t RecordText(std::intptr_t, const char* text)
{
    Event e;
    e.kind = -2;
    e.bytes = text;
    CRecorder::Get().Add(e);
    return 0;
}

// Clamped at 0 because poll takes a negative time-out as "wait forever". Fractions are cut off, so
// 0.9 ms left gives 0.
inline int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// A controller on 127.0.0.1 that a test drives step by step.
class CFakeController
{
public:
    // port 0: any free port.
    explicit CFakeController(std::uint16_t port = 0)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        // Lets a test bind a fixed port again while connections of an earlier listener are still
        // in TIME_WAIT.
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 4) != 0)
        {
            close(m_listen);
            m_listen = -1;
            return;
        }
        // With port 0 the system picks the port at bind, so the real number has to be read back
        // for Port().
        socklen_t len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~CFakeController()
    {
        Drop();
        if (m_listen >= 0)
            close(m_listen);
    }
    bool Listening() const { return m_listen >= 0; }
    std::uint16_t Port() const { return m_port; }

    bool Accept(int ms = WaitMs)
    {
        // The previous connection is closed first, even if no new one arrives in time.
        Drop();
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        m_fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        // A fresh decoder, so that a frame left half read on the old connection cannot mix with
        // the new stream.
        m_decoder = kvrlink::CFrameDecoder();
        return m_fd >= 0;
    }
    // Accepts, reads the station's greeting and answers with ours.
    bool AcceptAndGreet(std::uint32_t capabilities = LinkCapText | LinkCapImageData, int ms = WaitMs)
    {
        if (!Accept(ms))
            return false;
        // The accept and this read each get the full ms, so the whole call can take up to twice
        // that.
        auto hello = Read(ms);
        if (!hello || hello->kind != kvrlink::LinkFrameKind::Hello)
            return false;
        std::string error;
        if (!kvrlink::ParseHello(hello->payload, m_stationHello, error))
            return false;
        kvrlink::HelloInfo ours;
        ours.capabilities = capabilities;
        ours.name = "fake controller";
        return WriteRaw(kvrlink::EncodeHello(ours));
    }
    int Fd() const { return m_fd; }
    bool WriteRaw(const std::vector<std::uint8_t>& bytes)
    {
        // A partial send counts as failure. MSG_NOSIGNAL turns a write to a closed peer into an
        // error instead of a SIGPIPE that would end the test process.
        return m_fd >= 0 && send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    bool Write(kvrlink::LinkFrameKind kind, const std::string& payload)
    {
        return WriteRaw(kvrlink::EncodeFrame(kind, payload));
    }
    std::optional<kvrlink::LinkFrame> Read(int ms = WaitMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (m_fd >= 0)
        {
            std::size_t used = 0;
            kvrlink::LinkFrame frame;
            if (!m_pending.empty())
            {
                auto r = m_decoder.Feed(m_pending.data(), m_pending.size(), used, frame);
                // Only the consumed bytes go: if used is 20 of 30 pending bytes, the other 10 stay
                // for the next pass or the next Read, which tries them before polling the socket.
                m_pending.erase(m_pending.begin(), m_pending.begin() + used);
                if (r == kvrlink::CFrameDecoder::GotFrame)
                    return frame;
                if (r == kvrlink::CFrameDecoder::Failed)
                    return std::nullopt;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, MsLeft(deadline)) <= 0)
                return std::nullopt;
            std::uint8_t buffer[65536];
            ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            m_pending.insert(m_pending.end(), buffer, buffer + got);
        }
        return std::nullopt;
    }
    // true when the station closed its side within ms.
    bool WaitClosed(int ms = WaitMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (m_fd >= 0)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, MsLeft(deadline)) <= 0)
                return false;
            // Whatever arrives while waiting is thrown away, so frames sent before the close
            // cannot be read afterwards. A receive error such as a reset also counts as closed.
            std::uint8_t buffer[4096];
            if (recv(m_fd, buffer, sizeof buffer, 0) <= 0)
                return true;
        }
        return true;
    }
    void Drop()
    {
        if (m_fd >= 0)
            close(m_fd);
        // Marks the connection as gone, so a second Drop does nothing, writes fail and Read
        // returns nothing at once.
        m_fd = -1;
        m_pending.clear();
    }
    const kvrlink::HelloInfo& StationHello() const { return m_stationHello; }

private:
    int m_listen = -1;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    kvrlink::CFrameDecoder m_decoder;
    std::vector<std::uint8_t> m_pending;
    kvrlink::HelloInfo m_stationHello;
};

} // namespace linktest
