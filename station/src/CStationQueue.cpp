/*
 * Keeps window messages in arrival order behind one mutex, and limits only the vision commands, by
 * count and by total bytes. Post adds and then wakes the receiver; Take removes the first message
 * its filter accepts. Both adjust the totals, from which UpdateHold decides when to hold or
 * release the sender.
 */
#include "CStationQueue.h"

#include "StationMessages.h"

bool CStationQueue::Post(StationMessage msg)
{
    Wake wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Other messages are never refused. A command bigger than the byte limit is dropped even
        // when the queue is empty.
        if (msg.message == WM_VISION_COMMAND &&
            (m_nCommands + 1 > MaxWaitingCommands || m_nCommandBytes + msg.buffer.size() > MaxWaitingCommandBytes))
        {
            ++m_pressure.dropped;
            return false;
        }
        // Must precede the move, which takes away the buffer whose size is counted.
        Account(msg, true);
        m_queue.push_back(std::move(msg));
        UpdateHold();
        wake = m_wake;
    }
    // Called on a copy after unlocking, so the wake function may itself use the queue.
    if (wake)
        wake();
    return true;
}

void CStationQueue::SetWake(Wake wake)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake = std::move(wake);
}

void CStationQueue::SetHold(Hold hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A hold in force is given up by the one who took it.
    if (m_bHeld && m_hold)
        m_hold(false);
    m_bHeld = false;
    m_hold = std::move(hold);
    // If the backlog is still high, the new hold is called at once.
    UpdateHold();
}

void CStationQueue::Account(const StationMessage& msg, bool added)
{
    if (msg.message != WM_VISION_COMMAND)
        return;
    if (added)
    {
        m_nCommands += 1;
        m_nCommandBytes += msg.buffer.size();
    }
    else
    {
        m_nCommands -= 1;
        m_nCommandBytes -= msg.buffer.size();
    }
}

// Needs m_mutex locked; m_hold runs under it and must not call back into the queue. The gap
// between the marks prevents flapping: with a limit of 100 commands, holding starts at 50 and ends
// at 25, provided the bytes are low too.
void CStationQueue::UpdateHold()
{
    const bool high = m_nCommands >= MaxWaitingCommands / 2 || m_nCommandBytes >= MaxWaitingCommandBytes / 2;
    const bool low = m_nCommands <= MaxWaitingCommands / 4 && m_nCommandBytes <= MaxWaitingCommandBytes / 4;
    if (!m_bHeld && high)
    {
        m_bHeld = true;
        ++m_pressure.holds;
        if (m_hold)
            m_hold(true);
    }
    else if (m_bHeld && low)
    {
        m_bHeld = false;
        if (m_hold)
            m_hold(false);
    }
}

bool CStationQueue::Take(StationMessage& msg, const std::function<bool(const StationMessage&)>& filter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
    {
        // Skipped messages keep their place for a later Take.
        if (filter && !filter(*it))
            continue;
        msg = std::move(*it);
        m_queue.erase(it);
        // The size comes from msg, since the queue's element is already moved from and erased.
        Account(msg, false);
        UpdateHold();
        return true;
    }
    return false;
}

std::size_t CStationQueue::Size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

std::vector<StationMessage> CStationQueue::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_queue.begin(), m_queue.end()};
}

void CStationQueue::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_nCommands = m_nCommandBytes = 0;
    // Zero totals count as low, so a hold in force is released here.
    UpdateHold();
}

CStationQueue::Pressure CStationQueue::TakePressure()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Pressure p = m_pressure;
    // Each call reports only what happened since the previous one.
    m_pressure = {};
    return p;
}

bool CStationQueue::Held() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bHeld;
}
