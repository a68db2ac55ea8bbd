#pragma once
// A few threads that share the rows of one picture job. The display buffer of
// a large frame is rebuilt for every live frame; split over the cores it
// keeps up with the feed. Rows are independent, so the result is the same
// whichever thread does which.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CRowWorkers
{
public:
    // Runs work(firstRow, endRow) over 0..rows in slices, on the caller's
    // thread and the workers, and returns when all are done.
    void Run(int rows, const std::function<void(int, int)>& work);

    // The process's pool, made on first use.
    static CRowWorkers& Shared();
    ~CRowWorkers();

private:
    explicit CRowWorkers(int threads);
    void Loop();

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::vector<std::thread> m_threads;
    const std::function<void(int, int)>* m_pWork = nullptr;
    int m_nRows = 0, m_nNext = 0, m_nSlice = 1, m_nBusy = 0;
    unsigned m_nGeneration = 0;
    bool m_bStop = false;
};
