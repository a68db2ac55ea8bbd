#include "LogTrim.h"

#include "KVRFiles.h"
#include "KVRLogFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KVRLogMon
{
namespace
{
// Appenders hold the lock for one write; a trim waits this long for it.
constexpr int LockTimeoutMs = 10000;

bool ReadExactly(int fd, char* buffer, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size)
    {
        ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};
} // namespace

bool TrimMasterLog(const std::string& masterLogPath)
{
    if (masterLogPath.empty() || GetFileSize(masterLogPath) <= TrimThreshold)
        return false;
    bool locked = false;
    std::string refusal;
    Descriptor master(KVRLog::OpenLockedLogFile(masterLogPath, "rb", KVRLog::LockKind::Exclusive, LockTimeoutMs,
                                                &locked, &refusal));
    if (master.Get() < 0)
    {
        // A link would have us copy another file's tail into the log folder.
        if (KVRLog::WasRefused(errno))
            std::fprintf(stderr, "KVRLogMon: master log not trimmed: %s\n", refusal.c_str());
        return false;
    }
    if (!locked)
        return false;
    struct stat st;
    if (::fstat(master.Get(), &st) != 0 || st.st_size <= TrimThreshold)
        return false;

    std::vector<char> tail(static_cast<std::size_t>(KeptTail));
    if (!ReadExactly(master.Get(), tail.data(), tail.size(), st.st_size - KeptTail))
        return false;
    // One rename replaces the log, so there is no moment without a master log;
    // appenders waiting on the old file see the swap and open the new one.
    std::string error;
    if (!ReplaceFile(masterLogPath, std::string(tail.data(), tail.size()), &error, 0666, TempFileName))
    {
        std::fprintf(stderr, "KVRLogMon: master log not trimmed: %s\n", error.c_str());
        return false;
    }
    return true;
}
} // namespace KVRLogMon
