// Titled windows between processes. Each window is a datagram socket
// "<handle>.sock" in <runtime>/windows with a description "<handle>.info"
// (pid, process start time, title). Creating, retitling and cleaning up take
// the folder's lock, so a stale entry is never removed while a new window
// takes its place.
#include "Internal.h"
#include "KVRFiles.h"
#include "KVRIpc.h"
#include "KVRText.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
constexpr std::uint32_t kMagic = 0x4D52564B; // "KVRM"
// Longest wait for a folder or table lock. When it runs out, the constructor leaves an invalid
// window and RegisterWindowMessage returns 0.
constexpr int kLockTimeoutMs = 5000;
// Counted in bytes. Titles are cut to this before they are written, because ReadInfo accepts only
// 64 bytes more, for the pid line. That line takes at most 10 + 1 + 20 + 1 = 32 bytes.
constexpr std::size_t kMaxTitle = 4096;

// The whole message as it travels in one datagram: 4 + 4 + 8 + 8 = 24 bytes without padding, so
// the memory image is the format. Receive demands this exact size, so processes built with another
// layout would drop each other's messages.
struct Wire
{
    std::uint32_t magic;
    std::uint32_t message;
    std::int64_t w;
    std::int64_t l;
};
static_assert(sizeof(Wire) == 24);

// Returns an empty path when there is no runtime folder, which callers take as "no windows". Only
// a folder made here is given mode 0700, and a failed creation still returns the path.
fs::path WindowsDir()
{
    fs::path rt = GetRuntimeDir();
    if (rt.empty())
        return {};
    fs::path dir = rt / "windows";
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
    {
        fs::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
    }
    return dir;
}

fs::path InfoPath(const fs::path& dir, KVRWindowHandle h)
{
    return dir / (std::to_string(h) + ".info");
}

fs::path SockPath(const fs::path& dir, KVRWindowHandle h)
{
    return dir / (std::to_string(h) + ".sock");
}

// A socket address for path. Paths longer than sun_path are reached through
// the folder's descriptor (/proc/self/fd/N/name), which dirFd keeps open.
bool MakeAddress(const fs::path& path, sockaddr_un& addr, socklen_t& len, int& dirFd)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string p = path.string();
    // The comparison is >= so that the terminating zero still fits into sun_path.
    if (p.size() >= sizeof addr.sun_path)
    {
        dirFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return false;
        // The address names the descriptor's number, so a caller may close dirFd only after its
        // bind, connect or sendto. It must also close it when this function fails after the open.
        p = FormatString("/proc/self/fd/%d/%s", dirFd, path.filename().c_str());
        if (p.size() >= sizeof addr.sun_path)
            return false;
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size());
    // The 1 counts the terminating zero, which the memset has already put there.
    len = socklen_t(offsetof(sockaddr_un, sun_path) + p.size() + 1);
    return true;
}

// The parsed content of an ".info" file. A start of 0 stands for an unknown process and never
// counts as alive.
struct Info
{
    pid_t pid = 0;
    unsigned long long start = 0;
    std::string title;
};

// Parses "<pid> <start>\n<title>". A file that is missing, too large or malformed gives false and
// leaves info untouched.
bool ReadInfo(const fs::path& dir, KVRWindowHandle h, Info& info)
{
    std::string data;
    if (!kvr::ReadFile(InfoPath(dir, h), data, kMaxTitle + 64, nullptr))
        return false;
    std::size_t nl = data.find('\n');
    if (nl == std::string::npos)
        return false;
    long long pid = 0;
    unsigned long long start = 0;
    // The pid is read into a wider type, so that a number outside the range of an int is refused
    // instead of being narrowed to some other process's pid.
    if (std::sscanf(data.substr(0, nl).c_str(), "%lld %llu", &pid, &start) != 2 || pid <= 0 || pid > INT_MAX)
        return false;
    info.pid = pid_t(pid);
    info.start = start;
    // Everything after the first newline is the title, so a title may itself contain newlines.
    info.title = data.substr(nl + 1);
    return true;
}

// Records the calling process as the owner, so only the process that holds the window's socket may
// call it.
bool WriteInfo(const fs::path& dir, KVRWindowHandle h, const std::string& title)
{
    std::string data = FormatString("%d %llu\n", int(::getpid()), kvr::ProcessStartTime(::getpid())) + title;
    return ReplaceFile(InfoPath(dir, h), data, nullptr);
}

// ProcessStartTime gives 0 for a process that is gone. Without the test for 0, a description with
// start 0 would match such a process and look alive.
bool IsAlive(const Info& info)
{
    // The start time tells a reused pid from the window's own process.
    return info.start != 0 && kvr::ProcessStartTime(info.pid) == info.start;
}

// Whether a socket is bound at the window's name: a process that ended or
// replaced itself (exec) has closed it even when its pid still runs.
bool SocketAnswers(const fs::path& dir, KVRWindowHandle h)
{
    // Connecting a datagram socket only looks up the peer. The window receives nothing from this
    // probe.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // cannot tell: do not call it dead
    sockaddr_un addr;
    socklen_t len = 0;
    int dirFd = -1;
    bool answers = true;
    // Only a refused connection or a missing name proves that nobody listens. Any other error, or
    // an address that cannot be made, leaves the answer at true, since a wrong false would let the
    // entry be deleted.
    if (MakeAddress(SockPath(dir, h), addr, len, dirFd))
        answers = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 ||
                  (errno != ECONNREFUSED && errno != ENOENT);
    if (dirFd >= 0)
        ::close(dirFd);
    ::close(fd);
    return answers;
}

// Whether the entry is a window nobody owns any more. Outside the lock an
// entry may be half made (socket, no description yet); such young entries
// are left alone.
bool IsStale(const fs::path& dir, KVRWindowHandle h, bool underLock)
{
    Info info;
    if (ReadInfo(dir, h, info))
        return !IsAlive(info) || !SocketAnswers(dir, h);
    // The constructor holds the lock from bind until the description is written. Whoever has the
    // lock and finds no readable description is therefore not looking at a window in the making.
    if (underLock)
        return true;
    struct stat st
    {
    };
    // The socket's name is gone. True merely sends the caller on to RemoveIfStale, which decides
    // again under the lock.
    if (::stat(SockPath(dir, h).c_str(), &st) != 0)
        return true;
    // The socket file dates from the bind. An entry without a description that was bound 10
    // seconds ago is kept, one bound 61 seconds ago is stale.
    return std::time(nullptr) - st.st_mtime > 60;
}

// Tests again under the lock, because the caller's finding was made without it and the entry may
// have changed since. Without the lock nothing is removed.
void RemoveIfStale(const fs::path& dir, KVRWindowHandle h)
{
    kvr::FileLock lock(dir / ".lock", kLockTimeoutMs);
    if (!lock.Locked() || !IsStale(dir, h, true))
        return;
    ::unlink(InfoPath(dir, h).c_str());
    ::unlink(SockPath(dir, h).c_str());
}

// Collects handles from the socket names alone, living or not; callers filter them with LiveInfo.
// Sorting makes the result independent of the order in which the folder is read.
std::vector<KVRWindowHandle> ListHandles(const fs::path& dir)
{
    std::vector<KVRWindowHandle> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    {
        std::string name = it->path().filename().string();
        std::size_t dot = name.find('.');
        if (dot == std::string::npos || name.substr(dot) != ".sock")
            continue;
        char* e = nullptr;
        long long h = std::strtoll(name.c_str(), &e, 10);
        // The digits must reach right up to the dot: "12.sock" gives 12, while "12x.sock" and
        // "0.sock" are passed over.
        if (e == name.c_str() + dot && h > 0)
            out.push_back(h);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A live window's description; stale ones are cleaned up on the way.
bool LiveInfo(const fs::path& dir, KVRWindowHandle h, Info& info)
{
    if (dir.empty() || h <= 0)
        return false;
    // A live window is recognised without taking the lock, so ordinary lookups do not hold up
    // processes that create or retitle windows.
    if (ReadInfo(dir, h, info) && IsAlive(info) && SocketAnswers(dir, h))
        return true;
    // Failing the test above is not enough for removal: a young entry without a description is not
    // live, yet it is not stale either.
    if (IsStale(dir, h, false))
        RemoveIfStale(dir, h);
    return false;
}

// Guards both g_mainWindow and the list in OwnWindows, which are read together in GetMainWindow.
std::mutex g_mainMutex;
KVRWindowHandle g_mainWindow = 0;
// In order of creation. Never destroyed: windows owned by static objects may
// go after this file's statics at exit.
std::vector<KVRWindowHandle>& OwnWindows()
{
    static auto* windows = new std::vector<KVRWindowHandle>;
    return *windows;
}
} // namespace

// handle and fd are set together, once the socket is bound and described. Until then handle 0 and
// fd -1 mark an invalid window, on which the methods do nothing or report failure.
struct CKVRIpcWindow::Impl
{
    fs::path dir;
    KVRWindowHandle handle = 0;
    int fd = -1;
    std::string title;
};

// Binds a socket under a random free handle and then writes its description. Failures do not
// throw: the window stays invalid, which IsValid tells, and keeps only its title.
CKVRIpcWindow::CKVRIpcWindow(const std::string& title) : m_pImpl(new Impl)
{
    m_pImpl->title = title.substr(0, kMaxTitle);
    fs::path dir = WindowsDir();
    if (dir.empty())
        return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Asks the kernel to attach the sender's pid and uid to each message. This is done before
    // bind, so that the very first message carries them too; Receive drops messages without them.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // Held until the constructor returns, so that no cleaner sees the socket without its
    // description while holding the lock.
    kvr::FileLock lock(dir / ".lock", kLockTimeoutMs);
    if (!lock.Locked())
    {
        std::fprintf(stderr, "KVRCommon: window \"%s\": %s\n", title.c_str(), lock.Error().c_str());
        ::close(fd);
        return;
    }
    std::random_device rd;
    std::mt19937_64 gen((std::uint64_t(rd()) << 32) ^ rd() ^ std::uint64_t(::getpid()));
    // Handles stay within 31 bits: callers write them with "%d".
    std::uniform_int_distribution<KVRWindowHandle> pick(1, 0x7FFFFFFF);
    // Only a name already in use leads to another draw. With 1000 windows open, a draw hits a used
    // handle less than once in two million times, so 64 attempts are ample.
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        KVRWindowHandle h = pick(gen);
        sockaddr_un addr;
        socklen_t len = 0;
        int dirFd = -1;
        bool ok = MakeAddress(SockPath(dir, h), addr, len, dirFd);
        // bind fails when the name exists: that is what makes the handle ours alone.
        int rc = ok ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) : -1;
        // Saved at once, because the close below may change errno.
        int err = errno;
        if (dirFd >= 0)
            ::close(dirFd);
        if (rc != 0)
        {
            if (err == EADDRINUSE)
                continue;
            std::fprintf(stderr, "KVRCommon: window \"%s\": cannot bind %s: %s\n", title.c_str(),
                         SockPath(dir, h).c_str(), kvr::Errno(err).c_str());
            break;
        }
        ::chmod(SockPath(dir, h).c_str(), 0600);
        // Without a description no other process could find the window, so the bound name is given
        // back as well.
        if (!WriteInfo(dir, h, m_pImpl->title))
        {
            ::unlink(SockPath(dir, h).c_str());
            break;
        }
        // From here on the Impl owns the descriptor, and the return below skips the close meant
        // for failures.
        m_pImpl->dir = dir;
        m_pImpl->handle = h;
        m_pImpl->fd = fd;
        std::lock_guard g(g_mainMutex);
        OwnWindows().push_back(h);
        return;
    }
    ::close(fd);
}

CKVRIpcWindow::~CKVRIpcWindow()
{
    if (m_pImpl->handle)
    {
        {
            // The handle leaves the list before its files go, so that GetMainWindow stops offering
            // a window that is being taken down.
            std::lock_guard g(g_mainMutex);
            std::erase(OwnWindows(), m_pImpl->handle);
            if (g_mainWindow == m_pImpl->handle)
                g_mainWindow = 0;
        }
        kvr::FileLock lock(m_pImpl->dir / ".lock", kLockTimeoutMs);
        ::unlink(InfoPath(m_pImpl->dir, m_pImpl->handle).c_str());
        ::unlink(SockPath(m_pImpl->dir, m_pImpl->handle).c_str());
    }
    if (m_pImpl->fd >= 0)
        ::close(m_pImpl->fd);
    delete m_pImpl;
}

bool CKVRIpcWindow::IsValid() const
{
    return m_pImpl->handle != 0;
}

KVRWindowHandle CKVRIpcWindow::Handle() const
{
    return m_pImpl->handle;
}

std::string CKVRIpcWindow::Title() const
{
    return m_pImpl->title;
}

void CKVRIpcWindow::SetTitle(const std::string& title)
{
    // On an invalid window just the stored title changes, as there is no description to rewrite.
    m_pImpl->title = title.substr(0, kMaxTitle);
    if (!m_pImpl->handle)
        return;
    kvr::FileLock lock(m_pImpl->dir / ".lock", kLockTimeoutMs);
    WriteInfo(m_pImpl->dir, m_pImpl->handle, m_pImpl->title);
}

int CKVRIpcWindow::Fd() const
{
    return m_pImpl->fd;
}

// Takes the next acceptable message from the queue. A timeout of 0 only looks, a negative one
// waits without limit. False means no window, time run out or a socket error.
bool CKVRIpcWindow::Receive(KVRMessage& msg, int timeoutMs)
{
    if (m_pImpl->fd < 0)
        return false;
    // A fixed end point keeps dropped messages and interrupted waits from stretching the timeout.
    // With 500 ms given and a message dropped after 200 ms, the next poll waits about 300 ms.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;)
    {
        Wire wire{};
        char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{&wire, sizeof wire};
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        // The queue is tried before any waiting, so a message already there is delivered even with
        // a timeout of 0.
        ssize_t n = ::recvmsg(m_pImpl->fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n >= 0)
        {
            const ucred* cred = nullptr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                    cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
            // Only well-formed messages of this user's own processes count.
            if (n == sizeof wire && !(mh.msg_flags & MSG_TRUNC) && wire.magic == kMagic && cred &&
                cred->uid == ::getuid())
            {
                msg.message = wire.message;
                msg.wParam = wire.w;
                msg.lParam = wire.l;
                msg.sender = cred->pid;
                return true;
            }
            // The datagram has been consumed by the failed check. The loop moves on to the next
            // one, and the caller does not learn of it.
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        int wait = -1;
        if (timeoutMs >= 0)
        {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            // The remainder is cut to whole milliseconds, so less than one millisecond counts as
            // expired.
            if (left <= 0)
                return false;
            wait = int(left);
        }
        pollfd p{m_pImpl->fd, POLLIN, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc == 0)
            return false;
        // A signal during poll is no failure: the loop tries the queue again and works out the
        // remaining time anew.
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

// Gives a name the same number in every process that uses the same runtime folder, by way of a
// shared table with lines such as "C000 name". Returns 0 on failure.
std::uint32_t RegisterWindowMessage(const std::string& name)
{
    // The table holds one name per line, so a line break inside a name would split its entry.
    if (name.empty() || name.size() > 255 || name.find_first_of("\r\n") != std::string::npos)
        return 0;
    fs::path rt = GetRuntimeDir();
    if (rt.empty())
        return 0;
    static std::mutex mutex;
    static auto* cache = new std::map<std::string, std::uint32_t>;
    // Numbers belong to one folder's table, so the folder is part of the key. Lower case makes
    // spellings that differ only in case share an entry.
    const std::string cacheKey = rt.string() + '\n' + kvr::ToLowerAscii(name);
    {
        std::lock_guard g(mutex);
        if (auto it = cache->find(cacheKey); it != cache->end())
            return it->second;
    }
    fs::path table = rt / "messages.txt";
    // Covers reading the table, choosing the number and appending the line. Otherwise two
    // processes could give the same number to different names.
    kvr::FileLock lock(rt / "messages.lock", kLockTimeoutMs);
    if (!lock.Locked())
        return 0;
    std::string data;
    kvr::ReadFile(table, data, 4u << 20, nullptr);
    // Numbers run from 0xC000 to 0xFFFF, which leaves room for 16384 names.
    std::uint32_t next = 0xC000, found = 0;
    std::size_t start = 0;
    while (start < data.size())
    {
        std::size_t nl = data.find('\n', start);
        if (nl == std::string::npos)
            break; // an unfinished last line is ignored (never happens with the lock)
        std::string line = data.substr(start, nl - start);
        start = nl + 1;
        unsigned id = 0;
        int used = 0;
        // %n stores where the name begins. For "C001 Refresh" id becomes 0xC001 and used 5, so the
        // name is read from offset 5.
        if (std::sscanf(line.c_str(), "%x %n", &id, &used) != 1 || used <= 0)
            continue;
        // Names compare ignoring case, as registered window messages do.
        if (kvr::EqualsNoCase(line.substr(std::size_t(used)), name))
            found = id;
        // Keeps next one above the highest number seen: after lines with C000 and C001 it is C002.
        if (id >= next)
            next = id + 1;
    }
    if (!found)
    {
        if (next > 0xFFFF)
            return 0;
        std::string line = FormatString("%04X %s\n", next, name.c_str());
        int fd = ::open(table.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return 0;
        bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        ::close(fd);
        if (!ok)
            return 0;
        found = next;
    }
    // The mutex was free during the file work, so two threads may both arrive here for one name.
    // The table gave both the same number, and storing it twice does no harm.
    std::lock_guard g(mutex);
    (*cache)[cacheKey] = found;
    return found;
}

// The title must match exactly, including case. Among live windows with equal titles the lowest
// handle wins, as ListHandles sorts them.
KVRWindowHandle FindWindowByTitle(const std::string& title)
{
    fs::path dir = WindowsDir();
    if (dir.empty())
        return 0;
    for (KVRWindowHandle h : ListHandles(dir))
    {
        Info info;
        if (LiveInfo(dir, h, info) && info.title == title)
            return h;
    }
    return 0;
}

// True means that the message was put into the window's queue, not that it was read. A window that
// is gone gives false, and its stale entry may be removed on the way.
bool PostMessageTo(KVRWindowHandle window, std::uint32_t message, std::int64_t w, std::int64_t l)
{
    fs::path dir = WindowsDir();
    Info info;
    if (!LiveInfo(dir, window, info))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr;
    socklen_t len = 0;
    int dirFd = -1;
    bool ok = MakeAddress(SockPath(dir, window), addr, len, dirFd);
    Wire wire{kMagic, message, w, l};
    bool sent = false;
    // A full queue is waited out for a moment, then the post fails, as
    // PostMessage does on Windows.
    for (int attempt = 0; ok && !sent && attempt < 100; ++attempt)
    {
        // MSG_DONTWAIT leaves the waiting to this loop, which bounds it: 100 attempts with pauses
        // of 10 ms make about one second. Errors other than a full queue or a signal end it at
        // once.
        ssize_t n = ::sendto(fd, &wire, sizeof wire, MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&addr), len);
        if (n == ssize_t(sizeof wire))
            sent = true;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            ok = false;
    }
    // After 100 vain attempts ok is still true, as it only says that no hard error came up. The
    // result therefore has to come from sent.
    ok = sent;
    if (dirFd >= 0)
        ::close(dirFd);
    ::close(fd);
    return ok;
}

// Returns 0 for a window that is not live. An empty folder path needs no test here, since LiveInfo
// refuses it.
pid_t GetWindowProcessId(KVRWindowHandle window)
{
    Info info;
    return LiveInfo(WindowsDir(), window, info) ? info.pid : 0;
}

// Each entry is checked for a living owner, so the call probes one socket per described window and
// may clean up stale entries.
std::vector<KVRWindowHandle> EnumTopLevelWindows()
{
    std::vector<KVRWindowHandle> out;
    fs::path dir = WindowsDir();
    if (dir.empty())
        return out;
    for (KVRWindowHandle h : ListHandles(dir))
    {
        Info info;
        if (LiveInfo(dir, h, info))
            out.push_back(h);
    }
    return out;
}

// The handle is not checked. Passing 0 returns to the default choice in GetMainWindow, and so does
// destroying the chosen window in this process.
void SetMainWindow(KVRWindowHandle window)
{
    std::lock_guard g(g_mainMutex);
    g_mainWindow = window;
}

KVRWindowHandle GetMainWindow()
{
    std::lock_guard g(g_mainMutex);
    if (g_mainWindow)
        return g_mainWindow;
    // Else the process's first window that still exists.
    return OwnWindows().empty() ? 0 : OwnWindows().front();
}
