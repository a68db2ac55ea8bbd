/*
 * Records finds to a folder as numbered files and keeps only the newest ones. A find passes
 * through Begin, End and Commit in that order; Commit queues it, and one writer thread in Run
 * saves its frame, any template and last its JSON record, then trims the folder. The mutex guards
 * the queue and the flags shared with the writer. m_pending and m_on are used without it, so
 * Configure, Begin, End and Commit must be called from one thread.
 */
#include "CFindRecorder.h"

#include "KVRFiles.h"
#include "KVRText.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A slow disk must not pile frames up in memory: beyond this many waiting
// finds, a find is left out (and said so once).
constexpr std::size_t kMaxQueued = 8;

std::string UtcNow()
{
    // One clock reading gives both parts, so the milliseconds belong to the second shown: 1500 ms
    // after the epoch becomes 1970-01-01T00:00:01.500Z.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return FormatString("%s.%03lldZ", text, static_cast<long long>(ms));
}

bool ReadAll(const fs::path& path, std::vector<unsigned char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

CFindRecorder::CFindRecorder(LogLine log) : m_log(std::move(log)) {}

// Run leaves only when the queue is empty, so the join waits until the finds still queued are
// written or dropped by a failure.
CFindRecorder::~CFindRecorder()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

void CFindRecorder::Configure(bool on, const fs::path& folder, int keep)
{
    on = on && !folder.empty() && keep >= 1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After a write failure m_stopped lets the same settings through, so calling Configure
        // again restarts the recording.
        if (on == m_on && folder == m_folder && keep == m_keep && !m_stopped)
            return;
    }
    // The writer reads m_folder and m_keep without the lock, so it must be idle before they
    // change. Flush takes the mutex itself and has to run before the lock below.
    Flush();
    m_on = on;
    m_pending.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_on)
        return;
    m_folder = folder;
    m_keep = keep;
    m_stopped = false;
    // Numbers go on from what the folder holds, so the ring's order survives a restart.
    m_next = 1;
    // A folder whose highest number is 41 continues at 42; an empty one starts at 1.
    for (const fs::path& file : ListFindRecords(folder))
        if (const auto n = FindRecordSequence(file))
            m_next = std::max(m_next, *n + 1);
    if (!m_writer.joinable())
        m_writer = std::thread([this] { Run(); });
}

bool CFindRecorder::Stopped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

// Copies the frame and settings before the search runs, because the search may normalize the frame
// in place and move the threshold in its settings. A find begun earlier but not committed is
// dropped.
void CFindRecorder::Begin(const CEntityPict& frame, const SearchSettings& settings, const SearchResult& prior,
                          const CFiducial* templ, const std::string& templateTitle, int flags,
                          std::int32_t cameraKind, const CameraOrientation& orientation)
{
    m_pending.reset();
    if (!m_on || Stopped() || frame.IsEmpty())
        return;
    Job job;
    if (!job.frame.Copy(frame))
        return;
    job.record.time = UtcNow();
    job.record.settings = settings;
    job.record.prior = prior;
    job.record.flags = flags;
    job.record.cameraKind = cameraKind;
    job.record.orientation = orientation;
    if (templ && settings.preferences.m_nFindMethod == 1)
    {
        job.templ = *templ;
        job.record.templateTitle = templateTitle;
    }
    m_pending = std::move(job);
}

void CFindRecorder::End(int outcome, const SearchResult& found, double searchMs)
{
    if (!m_pending)
        return;
    m_pending->record.outcome = outcome;
    m_pending->record.found = found;
    m_pending->record.searchMs = searchMs;
    m_pending->ended = true;
}

void CFindRecorder::Commit(FindKind kind, const std::string& command, const std::string& reply)
{
    if (!m_pending || !m_pending->ended)
    {
        m_pending.reset();
        return;
    }
    Job job = std::move(*m_pending);
    // Moving from the optional leaves it engaged, so it is reset to keep a second Commit from
    // queuing an emptied job.
    m_pending.reset();
    job.record.kind = kind;
    job.record.command = command;
    job.record.reply = reply;
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return;
        // The find being written has already left the queue, so up to eight wait beside it. The
        // log is called after the lock is released.
        full = m_queue.size() >= kMaxQueued;
        if (!full)
            m_queue.push_back(std::move(job));
    }
    if (full)
        m_log("Find recording left a find out: the writer is behind.");
    else
        m_wake.notify_one();
}

void CFindRecorder::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_busy covers the job taken off the queue but not yet finished; an empty queue alone would
    // not mean idle.
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void CFindRecorder::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        if (m_queue.empty())
            return; // quit, with nothing left to write
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        // Numbered when taken from the queue, so numbers follow commit order and a find left out
        // uses none.
        job.record.sequence = m_next++;
        // The disk work runs unlocked, so Commit need not wait for it.
        lock.unlock();
        std::string reason;
        const bool written = Write(job, reason);
        lock.lock();
        if (!written)
        {
            // Set together with clearing the queue, so later Commits drop their finds until
            // Configure resets it. m_busy stays true while logging, which holds Flush back until
            // the message is out.
            m_stopped = true;
            m_queue.clear();
            lock.unlock();
            m_log("Find recording stopped: " + reason);
            lock.lock();
        }
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

bool CFindRecorder::WriteTemplate(Job& job, std::string& reason)
{
    const fs::path folder = m_folder / "templates";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The final name depends on the saved bytes, so the template goes to a temporary name first.
    const fs::path temp = folder / FindRecordName(job.record.sequence, "part.bmp");
    if (!job.templ->Save(temp.string()))
    {
        reason = "cannot write " + temp.string();
        fs::remove(temp, ec);
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!ReadAll(temp, bytes))
    {
        reason = "cannot read back " + temp.string();
        fs::remove(temp, ec);
        return false;
    }
    const auto crc = std::uint32_t(crc32(crc32(0L, Z_NULL, 0), bytes.data(), uInt(bytes.size())));
    // The checksum is padded to eight digits: 0x1a2b gives 00001a2b.bmp.
    const std::string name = FormatString("%08x.bmp", crc);
    // One copy of each template: the same bytes are already there.
    if (fs::exists(folder / name, ec))
        fs::remove(temp, ec);
    else
    {
        fs::rename(temp, folder / name, ec);
        if (ec)
        {
            reason = "cannot rename " + temp.string() + ": " + ec.message();
            fs::remove(temp, ec);
            return false;
        }
    }
    job.record.templateFile = "templates/" + name;
    job.record.templateCrc = crc;
    return true;
}

bool CFindRecorder::Write(Job& job, std::string& reason)
{
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    if (ec)
    {
        reason = "cannot make the folder " + m_folder.string() + ": " + ec.message();
        return false;
    }
    FindRecord& record = job.record;
    record.frameFile = FindRecordName(record.sequence, "png");
    const fs::path frame = m_folder / record.frameFile;
    if (job.frame.SavePixels(frame) != 0)
    {
        reason = "cannot write " + frame.string();
        return false;
    }
    if (job.templ && !WriteTemplate(job, reason))
        return false;
    // Written last: a record stands only once its frame and template do.
    if (!ReplaceFile(m_folder / FindRecordName(record.sequence, "json"), ToJsonLine(record) + "\n", &reason))
        return false;
    Trim();
    return true;
}

// Relies on ListFindRecords giving the oldest first. Templates are left alone, since several
// records can share one.
void CFindRecorder::Trim()
{
    const std::vector<fs::path> records = ListFindRecords(m_folder);
    if (records.size() <= std::size_t(m_keep))
        return;
    std::error_code ec;
    // With 12 records and 10 to keep, k takes 0 and 1. Adding m_keep on the left avoids an
    // unsigned subtraction.
    for (std::size_t k = 0; k + std::size_t(m_keep) < records.size(); ++k)
    {
        fs::path frame = records[k];
        frame.replace_extension(".png");
        // The frame goes before its record: if the work breaks off between them, the record is
        // still listed and a later trim can finish.
        fs::remove(frame, ec);
        fs::remove(records[k], ec);
    }
}
