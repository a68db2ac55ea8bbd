#include "KVRLogFile.h"

#include "KVRFiles.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace KVRLog
{
namespace
{
int OpenFlags(const char* mode)
{
    if (!mode || !*mode || mode[0] == 'a')
        return O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    if (mode[0] == 'w')
        return O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
    return O_RDONLY | O_CLOEXEC | O_NONBLOCK;
}

// Never through a link: anybody who can write the log folder could point a
// log at another file and have it written or truncated.
int OpenOnce(const std::string& path, int flags, std::string* error)
{
    if ((flags & O_ACCMODE) == O_RDONLY)
    {
        int fd;
        do
            fd = ::open(path.c_str(), flags | O_NOFOLLOW, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && error)
            *error = path + (errno == ELOOP ? ": is a symbolic link; not followed" : ": cannot open");
        return fd;
    }
    return OpenFileForWriting(path, flags, error);
}

// Whether a failed open can succeed a moment later. Here no other process
// can hold a file shut the way the retries were made for; only running out
// of descriptors or memory passes. A missing or read-only folder does not,
// and waiting for it would stall every record by more than a second.
bool MayPass(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case ENXIO:
    case ENODEV:
    case EINVAL:
        return false;
    default:
        return true;
    }
}

// Still the file the path names? The monitor swaps the master log by rename,
// which unlinks the old file; a descriptor opened before the swap points at
// a file without a name. (fstat alone: no second path walk per record.)
bool StillNamed(int fd)
{
    struct stat opened;
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0;
}

bool LockWithin(int fd, LockKind kind, int timeoutMs)
{
    const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (::flock(fd, operation) == 0)
        return true;
    // The holders keep the lock for one write (or one trim), so a short
    // growing pause is enough; the bound keeps a stuck holder from hanging us.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::chrono::microseconds pause(20);
    for (;;)
    {
        if (::flock(fd, operation) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::microseconds(1000))
            pause *= 2;
    }
}
} // namespace

int OpenLogFile(const std::string& path, const char* mode, bool closeAfterOpen, std::string* error)
{
    if (path.empty())
        return -1;
    int flags = OpenFlags(mode);
    int fd = OpenOnce(path, flags, error);
    if (fd < 0 && MayPass(errno))
    {
        std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
        for (int attempt = 0; attempt < 6 && fd < 0; ++attempt)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
            fd = OpenOnce(path, flags, error);
            if (fd < 0 && !MayPass(errno))
                break;
        }
    }
    if (closeAfterOpen && fd >= 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

int OpenLockedLogFile(const std::string& path, const char* mode, LockKind kind, int timeoutMs, bool* locked,
                      std::string* error)
{
    if (locked)
        *locked = false;
    // Each swap by the monitor costs one more round; a handful is plenty.
    for (int round = 0; round < 16; ++round)
    {
        int fd = OpenLogFile(path, mode, false, error);
        if (fd < 0)
            return -1;
        if (!LockWithin(fd, kind, timeoutMs))
            return fd;
        if (StillNamed(fd))
        {
            if (locked)
                *locked = true;
            return fd;
        }
        ::close(fd);
    }
    return OpenLogFile(path, mode, false, error);
}

bool WriteAll(int fd, const std::string& bytes)
{
    return WriteAllBytes(fd, bytes);
}

bool AppendRecord(const std::string& path, const std::string& bytes, bool lock, std::string* error)
{
    int fd = lock ? OpenLockedLogFile(path, "a", LockKind::Shared, AppendLockTimeoutMs, nullptr, error)
                  : OpenLogFile(path, "a", false, error);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes);
    // Closing drops the lock.
    ::close(fd);
    return ok;
}
} // namespace KVRLog
