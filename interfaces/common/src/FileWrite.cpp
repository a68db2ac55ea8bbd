#include "Internal.h"

#include "KVRFiles.h"
#include "KVRText.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
std::uint64_t RandomNumber()
{
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == ssize_t(sizeof r))
        return r;
    static thread_local std::mt19937_64 fallback(std::random_device{}() ^ std::uint64_t(::getpid()));
    return fallback();
}

// An exclusive create fails on anything already at the name, a link
// included, so nothing planted there is ever opened. A name that is taken is
// passed over: a random one cannot be planted in advance.
int CreateTemporary(const fs::path& folder, const std::string& name, const std::string& first, mode_t mode,
                    fs::path& temp)
{
    // A name near the longest a folder takes leaves no room around it.
    const bool shortName = name.size() + 24 <= 255;
    for (int attempt = 0; attempt < 32;)
    {
        std::string candidate;
        if (attempt == 0 && (shortName || !first.empty()))
            candidate = first.empty() ? "." + name + "." + std::to_string(::getpid()) + ".tmp" : first;
        else
            candidate = FormatString(".%s.%016llx.tmp", shortName ? name.c_str() : "kvr",
                                     static_cast<unsigned long long>(RandomNumber()));
        temp = folder / candidate;
        int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return -1;
        ++attempt;
    }
    errno = EEXIST;
    return -1;
}

std::string Reason(int err)
{
    return err ? kvr::Errno(err) : std::string("failed");
}
} // namespace

bool ReplaceFileWith(const fs::path& path, const std::function<bool(int fd)>& write, std::string* error,
                     unsigned newMode, const std::string& tempName)
{
    auto fail = [&](const std::string& what) {
        if (error)
            *error = path.string() + ": " + what;
        return false;
    };
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return fail("not a file name");
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";

    // lstat: a link is replaced like a missing file; its target's mode and
    // owner are nothing to copy.
    struct stat old
    {
    };
    const bool replacing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    fs::path temp;
    // A replacement starts private so that nobody opens it before its mode is set.
    int fd = CreateTemporary(folder, name, tempName, replacing ? 0600 : (newMode & 0777), temp);
    if (fd < 0)
        return fail("cannot create a temporary file in " + folder.string() + ": " + Reason(errno));
    auto discard = [&](const std::string& what, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(what + ": " + Reason(err));
    };
    if (replacing)
    {
        // Another owner can be kept only by root, another group by a member of
        // it; otherwise the file becomes ours, as any rewrite by us would make it.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd, uid_t(-1), old.st_gid);
        // Set-id and sticky bits are not copied: nothing here writes programs.
        if (::fchmod(fd, old.st_mode & 0777) != 0)
            return discard("cannot set the mode of " + temp.string(), errno);
    }
    errno = 0;
    if (!write(fd))
        return discard("cannot write " + temp.string(), errno);
    if (::fsync(fd) != 0)
        return discard("cannot flush " + temp.string(), errno);
    if (::close(fd) != 0)
    {
        int err = errno;
        ::unlink(temp.c_str());
        return fail("cannot flush " + temp.string() + ": " + Reason(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0)
    {
        int err = errno;
        ::unlink(temp.c_str());
        return fail("cannot replace: " + Reason(err));
    }
    // The rename is durable only once the folder is on disk as well.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool ReplaceFile(const fs::path& path, const std::string& data, std::string* error, unsigned newMode,
                 const std::string& tempName)
{
    return ReplaceFileWith(
        path, [&](int fd) { return WriteAllBytes(fd, data); }, error, newMode, tempName);
}

int OpenFileForWriting(const fs::path& path, int flags, std::string* error, unsigned mode)
{
    // O_NONBLOCK: opening a FIFO for writing would wait for a reader; here it
    // fails at once or opens, and is refused below.
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        int err = errno;
        struct stat st
        {
        };
        if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        {
            if (error)
                *error = path.string() + ": is a symbolic link; not followed";
        }
        else if (err == ENXIO)
        {
            err = EINVAL;
            if (error)
                *error = path.string() + ": is not a regular file";
        }
        else if (error)
            *error = path.string() + ": cannot open: " + kvr::Errno(err);
        errno = err;
        return -1;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        if (error)
            *error = path.string() + ": is not a regular file";
        errno = EINVAL;
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int OpenLockFile(const fs::path& path, unsigned mode, std::string* error)
{
    std::string reason;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        int fd = OpenFileForWriting(path, O_RDWR | O_CREAT, &reason, mode);
        if (fd >= 0)
            return fd;
        struct stat st
        {
        };
        if (errno != ELOOP || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
            (::unlink(path.c_str()) != 0 && errno != ENOENT))
            break;
    }
    if (error)
        *error = reason;
    return -1;
}

std::FILE* OpenStreamForWriting(const fs::path& path, const char* mode, std::string* error)
{
    const std::string m = mode ? mode : "a";
    const bool update = m.find('+') != std::string::npos;
    int flags = (update ? O_RDWR : O_WRONLY) | O_CREAT;
    if (!m.empty() && m[0] == 'w')
        flags |= O_TRUNC;
    else if (!m.empty() && m[0] == 'a')
        flags |= O_APPEND;
    else
    {
        if (error)
            *error = path.string() + ": open mode \"" + m + "\" is not for writing";
        errno = EINVAL;
        return nullptr;
    }
    int fd = OpenFileForWriting(path, flags, error);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, m.c_str());
    if (!f)
    {
        int err = errno;
        ::close(fd);
        if (error)
            *error = path.string() + ": cannot open: " + kvr::Errno(err);
        errno = err;
    }
    return f;
}
