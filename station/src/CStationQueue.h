#pragma once
// The main window's queue of private messages. Any thread may post; only the
// window thread takes. A post wakes the window thread's event loop, which
// then dispatches through the handler in posting order.
//
// Vision commands waiting are bounded by count and by bytes. At half the
// bounds the queue asks the link to stop reading (the hold function), at a
// quarter to go on, so that a controller that floods is held up by TCP and
// the station's memory stays flat. A command that still does not fit is
// dropped and counted.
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
    // The link connection a vision command came on (0: not known).
    std::uint64_t connection = 0;
};

class CStationQueue
{
public:
    using Wake = std::function<void()>;
    using Hold = std::function<void(bool)>;

    // A controller waits for each reply: a handful of commands ever wait.
    static constexpr std::size_t MaxWaitingCommands = 1024;
    static constexpr std::size_t MaxWaitingCommandBytes = 1024 * 1024;

    // Thread-safe. The wake function is called after the message is queued.
    // false: a vision command that did not fit, dropped.
    bool Post(StationMessage msg);
    void SetWake(Wake wake);
    // Called (under the queue's lock, so it must not post) with true when the
    // link is to stop reading and false when it may go on.
    void SetHold(Hold hold);

    // Window thread: takes the first message that the filter accepts
    // (filter null: the first). false when none.
    bool Take(StationMessage& msg, const std::function<bool(const StationMessage&)>& filter = nullptr);
    std::size_t Size() const;
    std::vector<StationMessage> Snapshot() const;
    void Clear();

    struct Pressure
    {
        std::size_t dropped = 0; // vision commands dropped since the last call
        std::size_t holds = 0;   // times the link was held since the last call
    };
    // What happened since it was last asked; counts start over.
    Pressure TakePressure();
    bool Held() const;

private:
    void Account(const StationMessage& msg, bool added);
    void UpdateHold();

    mutable std::mutex m_mutex;
    std::deque<StationMessage> m_queue;
    Wake m_wake;
    Hold m_hold;
    std::size_t m_nCommands = 0, m_nCommandBytes = 0;
    bool m_bHeld = false;
    Pressure m_pressure;
};
