/*
 * Splits a range of rows into slices that the calling thread and a small pool of waiting threads
 * take from one shared counter. Run sets up the job under the mutex and raises the generation,
 * which wakes Loop in the workers. Both claim slices under the lock but work on them unlocked, and
 * Run returns once no slice is in flight.
 */
#include "CRowWorkers.h"

#include <algorithm>

#include <sched.h>

namespace
{
// The cores this process may run on: under taskset or a container's CPU set
// that is fewer than the machine has, and workers beyond them only queue up.
int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return int(std::thread::hardware_concurrency());
}
} // namespace

CRowWorkers& CRowWorkers::Shared()
{
    // One thread fewer than the cores used, since the caller works too: 8 usable cores give 3
    // workers, and a single core gives none, so Run does everything itself.
    static CRowWorkers workers(std::clamp(UsableCores(), 1, 4) - 1);
    return workers;
}

CRowWorkers::CRowWorkers(int threads)
{
    for (int k = 0; k < threads; ++k)
        m_threads.emplace_back([this] { Loop(); });
}

CRowWorkers::~CRowWorkers()
{
    {
        // Set under the mutex, so that a worker about to wait cannot miss it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void CRowWorkers::Run(int rows, const std::function<void(int, int)>& work)
{
    if (rows <= 0)
        return;
    if (m_threads.empty())
    {
        work(0, rows);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_pWork = &work;
    m_nRows = rows;
    m_nNext = 0;
    // About four slices per thread, to even out uneven progress: 1024 rows with 3 workers give
    // slices of 64.
    m_nSlice = std::max(1, rows / int(4 * (m_threads.size() + 1)));
    ++m_nGeneration;
    m_wake.notify_all();
    // The caller takes slices too, then waits for the slices in flight.
    for (;;)
    {
        if (m_nNext >= m_nRows)
            break;
        const int first = m_nNext, end = std::min(m_nRows, first + m_nSlice);
        m_nNext = end;
        ++m_nBusy;
        lock.unlock();
        work(first, end);
        lock.lock();
        --m_nBusy;
    }
    // The workers call the caller's function through a pointer, so Run must not return while one
    // still uses it.
    m_done.wait(lock, [this] { return m_nBusy == 0; });
    m_pWork = nullptr;
}

void CRowWorkers::Loop()
{
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_wake.wait(lock, [&] { return m_bStop || (m_nGeneration != seen && m_pWork && m_nNext < m_nRows); });
        if (m_bStop)
            return;
        seen = m_nGeneration;
        while (m_pWork && m_nNext < m_nRows)
        {
            const int first = m_nNext, end = std::min(m_nRows, first + m_nSlice);
            m_nNext = end;
            ++m_nBusy;
            const auto* work = m_pWork;
            lock.unlock();
            (*work)(first, end);
            lock.lock();
            if (--m_nBusy == 0 && m_nNext >= m_nRows)
                m_done.notify_all();
        }
    }
}
