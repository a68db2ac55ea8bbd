#include "Internal.h"

#include "CKVRStringList.h"
#include "KVRFiles.h"
#include "KVRText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kvr
{
// Folds only the ASCII letters, whatever the locale: bytes of multi-byte UTF-8 characters are
// compared as they are, so "É" and "é" differ. Folding keeps the length, which is why unequal
// sizes settle the answer at once.
bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// Uses the same ASCII folding as EqualsNoCase, so two texts equal there give the same result here.
// UTF-8 sequences pass through unchanged.
std::string ToLowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

std::string Errno(int err)
{
    char buf[256];
    // The GNU strerror_r returns the text and may leave buf unused, so the returned pointer is
    // what counts, not buf.
    return strerror_r(err, buf, sizeof buf);
}

FileLock::FileLock(const fs::path& lockFile, int timeoutMs)
{
    std::error_code ec;
    fs::create_directories(lockFile.parent_path(), ec);
    std::string why;
    int fd = OpenLockFile(lockFile, 0600, &why);
    if (fd < 0)
    {
        m_error = lockFile.string() + ": cannot open the lock file: " + why;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int pause = 1;
    for (;;)
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        {
            m_fd = fd;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            m_error = lockFile.string() + ": cannot lock: " + Errno(errno);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            m_error = lockFile.string() + ": still locked by another process after " +
                      std::to_string(timeoutMs) + " ms";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pause = std::min(pause * 2, 20);
    }
    ::close(fd);
}

// The lock file itself stays on disk. Deleting it would let one process lock the old file while
// another creates and locks a new one of the same name.
FileLock::~FileLock()
{
    if (m_fd >= 0)
    {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

// Reads a regular file of at most maxBytes, a file of exactly that size included. On false data is
// empty and error, when given, names the path and the reason.
bool ReadFile(const fs::path& path, std::string& data, std::size_t maxBytes, std::string* error)
{
    data.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (error)
            *error = path.string() + ": cannot open: " + Errno(errno);
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        if (error)
            *error = path.string() + ": not a regular file";
        ::close(fd);
        return false;
    }
    // The size is checked before the buffer is made, so an oversized file costs no memory.
    if (std::uint64_t(st.st_size) > maxBytes)
    {
        if (error)
            *error = path.string() + ": " + std::to_string(st.st_size) + " bytes, more than the " +
                     std::to_string(maxBytes) + " allowed";
        ::close(fd);
        return false;
    }
    data.resize(std::size_t(st.st_size));
    // A file may grow while it is read; what was there at fstat is enough. A
    // failed read keeps what came before it, as a file that shrank would.
    ReadAllBytes(fd, data);
    ::close(fd);
    return true;
}

// Gives the start time in clock ticks since boot, or 0 when the process is gone, is a zombie or
// cannot be read. A process id can be used again later; the id together with this number tells the
// two processes apart.
unsigned long long ProcessStartTime(pid_t pid)
{
    if (pid <= 0)
        return 0;
    // /proc files report size 0, so they are read by stream.
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!f)
        return 0;
    char buf[4096];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string stat(buf, n);
    // The command name may hold blanks and parentheses: fields follow the last ')'.
    std::size_t p = stat.rfind(')');
    if (p == std::string::npos || p + 2 >= stat.size())
        return 0;
    // Skips the ')' and the blank after it. In "12 (a) b) S 1 ..." the last ')' is the one before
    // " S", so s lands on the state letter.
    const char* s = stat.c_str() + p + 2;
    char state = *s;
    if (state == 'Z' || state == 'X' || state == 'x')
        return 0;
    // s points at field 3 (state); the start time is field 22.
    for (int field = 3; field < 22; ++field)
    {
        // Each round moves one field on; 19 rounds lead from field 3 to field 22. A line that ends
        // too soon gives 0.
        s = std::strchr(s, ' ');
        if (!s)
            return 0;
        ++s;
    }
    return std::strtoull(s, nullptr, 10);
}

// Gives the load address of the module that holds the address, the same for every address in that
// module. Null when the address is null or lies in no loaded module.
const void* ModuleBase(const void* address)
{
    Dl_info info{};
    if (!address || !::dladdr(address, &info))
        return nullptr;
    return info.dli_fbase;
}
} // namespace kvr

namespace
{
// Takes the first that is set and not empty: kvrVar, xdgVar, then homeSuffix below the home
// folder. A relative path in xdgVar is ignored, while kvrVar is taken as it stands. The home
// folder comes from HOME, else from the password database, else it is /tmp.
fs::path RootFrom(const char* kvrVar, const char* xdgVar, const char* homeSuffix)
{
    const char* v = std::getenv(kvrVar);
    if (v && *v)
        return fs::path(v);
    v = std::getenv(xdgVar);
    if (v && *v && v[0] == '/')
        return fs::path(v);
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty())
    {
        struct passwd pw
        {
        }, *res = nullptr;
        char buf[4096];
        if (getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
            h = res->pw_dir;
    }
    if (h.empty())
        h = "/tmp";
    return fs::path(h) / homeSuffix;
}

// Stops at one character so that "/" stays the root and does not become an empty path.
std::string StripTrailingSeparators(std::string s)
{
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Carries the address into FindModule and the answer back out. path is left empty for the main
// program, which main marks instead.
struct ModuleSearch
{
    std::uintptr_t address;
    std::string path;
    bool found = false;
    bool main = false;
};

// Called by dl_iterate_phdr for each loaded module; a result other than 0 ends the walk. Only
// loaded segments count, each covering its start up to but not including start + p_memsz.
int FindModule(struct dl_phdr_info* info, std::size_t, void* data)
{
    auto* search = static_cast<ModuleSearch*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (search->address >= start && search->address < start + ph.p_memsz)
        {
            search->found = true;
            // The loader reports the main program with an empty name, so its path has to come from
            // GetModulePathName.
            search->main = !info->dlpi_name || !*info->dlpi_name;
            if (!search->main)
                search->path = info->dlpi_name;
            return 1;
        }
    }
    return 0;
}
} // namespace

fs::path GetDataRoot()
{
    return RootFrom("KVR_DATA_ROOT", "XDG_DATA_HOME", ".local/share");
}

fs::path GetConfigRoot()
{
    return RootFrom("KVR_CONFIG_ROOT", "XDG_CONFIG_HOME", ".config");
}

namespace
{
// A runtime folder holds the sockets other programs post to: it must be a
// folder of this user that nobody else can write in, wherever its name came
// from. One that is merely readable by others is ours, so it is closed.
bool IsPrivateRuntimeFolder(const fs::path& dir, std::string& why)
{
    struct stat st
    {
    };
    // lstat looks at the entry itself; stat would follow a link and judge the folder behind it.
    if (::lstat(dir.c_str(), &st) != 0)
    {
        why = "cannot be used: " + kvr::Errno(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode))
    {
        why = S_ISLNK(st.st_mode) ? "is a symbolic link" : "is not a folder";
        return false;
    }
    if (st.st_uid != ::getuid())
    {
        why = "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
              std::to_string(::getuid()) + ")";
        return false;
    }
    // Write access for group or others is refused, not just taken away, since others may already
    // have put entries there. Mode 0775 gives 020 here and fails; 0755 gives 0, passes, and is
    // closed to 0700 below.
    if ((st.st_mode & 022) != 0)
    {
        why = FormatString("can be written by others (mode %04o)", unsigned(st.st_mode & 07777));
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    {
        why = FormatString("is open to others (mode %04o) and cannot be closed: ", unsigned(st.st_mode & 07777)) +
              kvr::Errno(errno);
        return false;
    }
    return true;
}
} // namespace

// The folder is examined at each call, also when it has just been created. Callers must handle the
// empty path that stands for a refusal.
fs::path GetRuntimeDir()
{
    fs::path dir;
    const char* source = "the default";
    if (const char* v = std::getenv("KVR_RUNTIME_DIR"); v && *v)
        dir = v, source = "KVR_RUNTIME_DIR";
    else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x && x[0] == '/')
        dir = fs::path(x) / "kvr", source = "XDG_RUNTIME_DIR";
    else
        dir = fs::path("/tmp") / ("kvr-" + std::to_string(::getuid()));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing and goes to the
    // check below, which refuses it.
    if (!fs::exists(fs::symlink_status(dir, ec)))
    {
        if (dir.has_parent_path())
            fs::create_directories(dir.parent_path(), ec);
        // A failed mkdir needs no branch of its own: if another process made the folder in
        // between, the check below judges that one, and if there is none it reports the reason.
        if (::mkdir(dir.c_str(), 0700) == 0)
            ::chmod(dir.c_str(), 0700); // whatever the umask
    }
    std::string why;
    if (!IsPrivateRuntimeFolder(dir, why))
    {
        // Said once per folder, not at every message posted.
        static std::mutex mutex;
        // Holds the last folder refused, guarded by the mutex since several threads may get here.
        // A different folder is reported anew.
        static std::string told;
        std::lock_guard<std::mutex> lock(mutex);
        if (told != dir.string())
        {
            told = dir.string();
            std::fprintf(stderr, "KVRCommon: runtime folder %s (from %s) %s; refused. Set KVR_RUNTIME_DIR to a "
                                 "folder of this user with mode 0700.\n",
                         dir.c_str(), source, why.c_str());
        }
        return {};
    }
    return dir;
}

std::string GetModulePathName()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    // A program replaced on disk while it runs (a rebuild) is still itself.
    std::string s = p.string();
    // Linux adds this suffix to the link text once the program's file has been unlinked.
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.erase(s.size() - deleted.size());
    return s;
}

// Asks the loader which module's segments hold the address. An address outside all of them, such
// as one on the heap, gives "".
std::string GetModulePathOf(const void* addressInModule)
{
    if (!addressInModule)
        return {};
    ModuleSearch search{reinterpret_cast<std::uintptr_t>(addressInModule), {}};
    dl_iterate_phdr(FindModule, &search);
    if (!search.found)
        return {};
    if (search.main)
        return GetModulePathName();
    std::error_code ec;
    // Makes the loader's name absolute and resolves its links; if that fails the name is used as
    // the loader gave it.
    fs::path p = fs::weakly_canonical(search.path, ec);
    return ec ? search.path : p.string();
}

// The path is returned even when the folder could not be created, so a caller finds out at its
// first use.
std::string GetApplicationDataPath(const std::string& name, bool create)
{
    fs::path p = GetDataRoot() / "Quarnex" / "Sorvex4";
    if (!name.empty())
    {
        // The documented names use '\' between their parts.
        std::string n = name;
        std::replace(n.begin(), n.end(), '\\', '/');
        // Appending a path that starts with '/' would replace the data root, so leading separators
        // go first: "\Logs\" becomes "/Logs/", then "Logs/", and ends as <data
        // root>/Quarnex/Sorvex4/Logs.
        while (!n.empty() && n.front() == '/')
            n.erase(n.begin());
        p /= n;
    }
    std::string s = StripTrailingSeparators(p.lexically_normal().string());
    if (create)
    {
        std::error_code ec;
        fs::create_directories(s, ec);
    }
    return s;
}

std::string ToFileName(const std::string& path)
{
    std::size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// A name without '/' gives "", and "/x" gives "/". For "a//b" the part before the last '/' is
// "a/", which is stripped to "a".
std::string ToFolderName(const std::string& path)
{
    std::size_t p = path.find_last_of('/');
    if (p == std::string::npos)
        return {};
    if (p == 0)
        return "/";
    return StripTrailingSeparators(path.substr(0, p));
}

// Each output may be null and is then skipped. Only the last dot counts: "a.tar.gz" gives the
// title "a.tar" and the extension "gz".
void SplitFileName(const std::string& path, std::string* folder, std::string* title, std::string* extension)
{
    std::string name = ToFileName(path);
    if (folder)
        *folder = ToFolderName(path);
    std::size_t dot = name.find_last_of('.');
    // A leading dot (".profile") names the file, it does not start an extension.
    if (dot == std::string::npos || dot == 0)
    {
        if (title)
            *title = name;
        if (extension)
            extension->clear();
        return;
    }
    if (title)
        *title = name.substr(0, dot);
    if (extension)
        *extension = name.substr(dot + 1);
}

std::string ToLogFileName(const std::string& programOrConnection)
{
    std::string title;
    if (programOrConnection.find('/') != std::string::npos)
        SplitFileName(programOrConnection, nullptr, &title, nullptr);
    else
        title = programOrConnection; // a connection name is used whole
    if (title.empty())
        title = "KVRLog";
    std::replace(title.begin(), title.end(), '/', '_');
    std::replace(title.begin(), title.end(), '\\', '_');
    return GetApplicationDataPath("Logs", true) + "/" + title + ".html";
}

bool IsValidFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool IsValidFolder(const std::string& path, bool create)
{
    if (path.empty())
        return false;
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return true;
    if (!create)
        return false;
    fs::create_directories(path, ec);
    // Asks again instead of using the result of create_directories, which is also false when the
    // folder was already made by someone else.
    return fs::is_directory(path, ec);
}

// Looks only at the owner's write bit, not at whether this process may write. A missing file
// counts as not read-only.
bool IsFileReadOnly(const std::string& path)
{
    struct stat st
    {
    };
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    return (st.st_mode & S_IWUSR) == 0;
}

bool RemoveReadOnly(const std::string& path)
{
    struct stat st
    {
    };
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    // Adds the owner's write bit and leaves the others: 0444 becomes 0644.
    return ::chmod(path.c_str(), st.st_mode | S_IWUSR) == 0;
}

bool DeleteFolder(const std::string& path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    // Made absolute and normalised before the test below, so that "/a/.." is recognised as the
    // root and refused.
    fs::path p = fs::absolute(path, ec).lexically_normal();
    if (ec || p == p.root_path())
        return false;
    auto st = fs::symlink_status(p, ec);
    if (ec || !fs::is_directory(st))
        return false;
    fs::remove_all(p, ec);
    return !ec && !fs::exists(fs::symlink_status(p, ec));
}

namespace
{
// Sorts by the bytes of the names, as a directory yields its entries in no fixed order. A folder
// that cannot be read gives an empty list, not an error.
std::vector<fs::directory_entry> SortedEntries(const std::string& folder)
{
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(*it);
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return out;
}
} // namespace

// Appends to names without clearing it; the result counts only the names added now. Links to
// folders are included.
int EnumSubFolders(const std::string& folder, CKVRStringList& names)
{
    int n = 0;
    for (const auto& e : SortedEntries(folder))
    {
        std::error_code ec;
        if (e.is_directory(ec))
        {
            names.AddTail(e.path().filename().string());
            ++n;
        }
    }
    return n;
}

int EnumFilesInTheFolder(const std::string& folder, const std::string& extension, CKVRStringList& names,
                         CKVRStringList* second)
{
    int n = 0;
    for (const auto& e : SortedEntries(folder))
    {
        std::error_code ec;
        if (!e.is_regular_file(ec))
            continue;
        std::string name = e.path().filename().string();
        std::string ext;
        SplitFileName(name, nullptr, nullptr, &ext);
        if (!extension.empty() && !kvr::EqualsNoCase(ext, extension))
            continue;
        names.AddTail(name);
        if (second)
        {
            // Preset to 0 so that a file deleted since the listing still gets an entry: both lists
            // must grow together for their positions to match.
            std::time_t t = 0;
            GetFileModifiedTime(e.path().string(), t);
            second->AddTail(TimeToString(t));
        }
        ++n;
    }
    return n;
}

// Whole seconds; modified is left alone on failure, which EnumFilesInTheFolder relies on for its
// preset value.
bool GetFileModifiedTime(const std::string& path, std::time_t& modified)
{
    struct stat st
    {
    };
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    modified = st.st_mtime;
    return true;
}

std::int64_t GetFileSize(const std::string& path)
{
    struct stat st
    {
    };
    // A folder gives -1 as well, so 0 always means an empty file or other entry that is not a
    // folder.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return std::int64_t(st.st_size);
}

// The end of the file is no failure: the result is true and bytes is shorter, so a caller that
// needs the full length must compare sizes.
bool ReadAllBytes(int fd, std::string& bytes)
{
    std::size_t got = 0;
    bool ok = true;
    while (got < bytes.size())
    {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    // Kept across the resize so that the caller still sees the reason of the failed read.
    const int err = errno;
    bytes.resize(got);
    errno = err;
    return ok;
}

// With 10 bytes and a first write of 4, the next call asks for the remaining 6. After false some
// bytes may already be written, which is why WriteFileAtomic deletes its temporary file. An empty
// text succeeds without a write.
bool WriteAllBytes(int fd, const std::string& bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0)
    {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // Nothing written for a non-empty request would only repeat forever.
        if (n == 0)
        {
            errno = EIO;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}
