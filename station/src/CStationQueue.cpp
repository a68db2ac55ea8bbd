#include "CStationQueue.h"

void CStationQueue::Post(StationMessage msg)
{
    Wake wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(msg));
        wake = m_wake;
    }
    if (wake)
        wake();
}

void CStationQueue::SetWake(Wake wake)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake = std::move(wake);
}

bool CStationQueue::Take(StationMessage& msg, const std::function<bool(const StationMessage&)>& filter)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
    {
        if (filter && !filter(*it))
            continue;
        msg = std::move(*it);
        m_queue.erase(it);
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
}
