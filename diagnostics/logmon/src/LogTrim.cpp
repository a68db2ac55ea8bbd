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
    bool Close()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};
} // namespace

bool TrimMasterLog(const std::string& masterLogPath)
{
    if (masterLogPath.empty() || GetFileSize(masterLogPath) <= TrimThreshold)
        return false;
    bool locked = false;
    Descriptor master(
        KVRLog::OpenLockedLogFile(masterLogPath, "rb", KVRLog::LockKind::Exclusive, LockTimeoutMs, &locked));
    if (master.Get() < 0 || !locked)
        return false;
    struct stat st;
    if (::fstat(master.Get(), &st) != 0 || st.st_size <= TrimThreshold)
        return false;

    std::string folder = ToFolderName(masterLogPath);
    std::string tempPath = folder.empty() ? std::string(TempFileName) : folder + "/" + TempFileName;
    Descriptor temp(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (temp.Get() < 0)
        return false;

    std::vector<char> tail(static_cast<std::size_t>(KeptTail));
    bool copied = ReadExactly(master.Get(), tail.data(), tail.size(), st.st_size - KeptTail) &&
                  KVRLog::WriteAll(temp.Get(), std::string(tail.data(), tail.size())) &&
                  ::fsync(temp.Get()) == 0;
    if (!temp.Close() || !copied)
    {
        ::unlink(tempPath.c_str());
        return false;
    }
    // One rename replaces the log, so there is no moment without a master log;
    // appenders waiting on the old file see the swap and open the new one.
    // A failed rename leaves the temporary file beside the log.
    return std::rename(tempPath.c_str(), masterLogPath.c_str()) == 0;
}
} // namespace KVRLogMon
