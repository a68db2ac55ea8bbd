#pragma once
// The find recorder: for each find, the frame exactly as searched (PNG) and
// one line of JSON with the settings, the template and the answer, into a
// ring folder that keeps the last N finds. The window thread only copies the
// frame and queues; a writer thread of its own encodes and writes after the
// reply has gone out, so recording costs the find nothing it waits for.
// A write that fails (full disk, read-only folder) stops the recording with
// one log line; a find never fails because of it.
#include "CFiducial.h"
#include "FindRecord.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CFindRecorder
{
public:
    using LogLine = std::function<void(const std::string&)>;

    explicit CFindRecorder(LogLine log);
    ~CFindRecorder();
    CFindRecorder(const CFindRecorder&) = delete;
    CFindRecorder& operator=(const CFindRecorder&) = delete;

    // on with a folder and keep >= 1 records; anything else is off. Turning
    // it on again after a failed write starts recording over.
    void Configure(bool on, const std::filesystem::path& folder, int keep);
    bool IsOn() const { return m_on; }

    // Before a search: a copy of the frame as it will be searched and of what
    // decides the search (templ null for the circle method).
    void Begin(const CEntityPict& frame, const SearchSettings& settings, const SearchResult& prior,
               const CFiducial* templ, const std::string& templateTitle, int flags, std::int32_t cameraKind,
               const CameraOrientation& orientation);
    void End(int outcome, const SearchResult& found, double searchMs);
    // After the reply went out: the begun and ended find is queued for writing.
    void Commit(FindKind kind, const std::string& command, const std::string& reply);
    // A find begun but not answered is not recorded.
    void Abandon() { m_pending.reset(); }

    // Waits until everything queued is written (tests, shutdown, the problem report).
    void Flush();
    // The last write failed and recording stopped.
    bool Stopped() const;

private:
    struct Job
    {
        FindRecord record;
        CEntityPict frame;
        std::optional<CFiducial> templ;
        bool ended = false;
    };

    void Run();
    // false with the reason when the job could not be written.
    bool Write(Job& job, std::string& reason);
    bool WriteTemplate(Job& job, std::string& reason);
    void Trim();

    LogLine m_log;
    bool m_on = false;
    std::optional<Job> m_pending; // window thread only

    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    std::deque<Job> m_queue;
    bool m_busy = false;
    bool m_quit = false;
    bool m_stopped = false;
    std::filesystem::path m_folder;
    int m_keep = 200;
    std::uint64_t m_next = 1;
    std::thread m_writer;
};
