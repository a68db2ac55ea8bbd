#pragma once
// The main window's queue of private messages. Any thread may post; only the
// window thread takes. A post wakes the window thread's event loop, which
// then dispatches through the handler in posting order.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

struct StationMessage
{
    std::uint32_t message = 0;
    std::int64_t wParam = 0;
    // The heap buffer of a vision command (freed when the message is gone).
    std::vector<char> buffer;
};

class CStationQueue
{
public:
    using Wake = std::function<void()>;

    // Thread-safe. The wake function is called after the message is queued.
    void Post(StationMessage msg);
    void SetWake(Wake wake);

    // Window thread: takes the first message that the filter accepts
    // (filter null: the first). false when none.
    bool Take(StationMessage& msg, const std::function<bool(const StationMessage&)>& filter = nullptr);
    std::size_t Size() const;
    std::vector<StationMessage> Snapshot() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::deque<StationMessage> m_queue;
    Wake m_wake;
};
