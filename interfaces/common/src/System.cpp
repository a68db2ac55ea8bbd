/*
 * Starts programs and waits for them, splits command lines, posts messages to registered running
 * programs and builds a text about the installed files. LaunchApp and LaunchAppCaptured both find
 * the program with ResolveProgram and start it with SpawnChild, which passes an argument vector
 * and involves no shell. An exit is reported as the program's own code, or as 128 plus the signal
 * number. WaitForProcess can later collect a child that LaunchApp did not wait for.
 */
#include "CKVRXMLRegistry.h"
#include "CVersionInfo.h"
#include "Internal.h"
#include "KVRFiles.h"
#include "KVRIpc.h"
#include "KVRSystem.h"
#include "KVRText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

// The major number fills the high 16 bits, so packed versions compare in order as plain integers:
// 6.1 gives 0x00060001, below 10.0 with 0x000A0000.
std::uint32_t PackWinVersion(int major, int minor)
{
    return (std::uint32_t(major & 0xFFFF) << 16) | std::uint32_t(minor & 0xFFFF);
}

std::uint32_t GetWinVersion()
{
    // Every caller's "newer than" route is the one that fits this system.
    return PackWinVersion(10, 0);
}

namespace
{
bool IsExecutable(const fs::path& p)
{
    // access alone would also accept a folder, whose execute bit means that it may be entered.
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// A documented "X.exe" is the program "X" here.
std::vector<std::string> Candidates(const std::string& name)
{
    std::vector<std::string> c{name};
    std::string mapped = ToModuleFileName(name);
    if (mapped != name)
        c.push_back(mapped);
    return c;
}

// A path with a slash is tried only where it points. A bare name is looked for in this module's
// folder and then along PATH, with both spellings tried in one folder before the next. An empty
// result means not found.
std::string ResolveProgram(const std::string& path)
{
    if (path.find('/') != std::string::npos)
    {
        for (const auto& c : Candidates(path))
            if (IsExecutable(c))
                return c;
        return {};
    }
    std::vector<fs::path> folders;
    std::string self = GetModulePathName();
    if (!self.empty())
        folders.push_back(fs::path(self).parent_path());
    if (const char* env = std::getenv("PATH"))
    {
        std::string all = env;
        std::size_t start = 0;
        for (;;)
        {
            std::size_t p = all.find(':', start);
            std::string dir = all.substr(start, p == std::string::npos ? std::string::npos : p - start);
            // An empty entry would mean the current folder; never look there implicitly.
            if (!dir.empty() && dir[0] == '/')
                folders.emplace_back(dir);
            if (p == std::string::npos)
                break;
            start = p + 1;
        }
    }
    for (const auto& folder : folders)
        for (const auto& c : Candidates(path))
            if (IsExecutable(folder / c))
                return (folder / c).string();
    return {};
}
} // namespace

// "bin/Tool.EXE" becomes "bin/Tool" and "Foo.dll" becomes "Foo.so"; other names come back
// unchanged.
std::string ToModuleFileName(const std::string& name)
{
    std::size_t slash = name.find_last_of('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // Something must stand before the extension, so a file named just ".exe" keeps its name.
    if (name.size() > base + 4)
    {
        std::string ext = name.substr(name.size() - 4);
        if (kvr::EqualsNoCase(ext, ".exe"))
            return name.substr(0, name.size() - 4);
        if (kvr::EqualsNoCase(ext, ".dll"))
            return name.substr(0, name.size() - 4) + ".so";
    }
    return name;
}

namespace
{
// Starts program with the argument vector. outputFd >= 0: the child's
// standard output and error go there and its input is /dev/null; otherwise
// it keeps this process's standard streams. 0 or an errno value.
int SpawnChild(const std::string& program, const std::vector<std::string>& arguments, int outputFd, pid_t& pid)
{
    // The entries point into program and arguments, which outlive the posix_spawn call. The array
    // must end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0)
    {
        // File actions run in the order added. The copies onto 1 and 2 must come before the
        // closing of everything from 3 up, which would close outputFd as well.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    }
    // Only the standard streams go to the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no blocked and no ignored signals, whatever this
    // process did to its own.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags posix_spawn ignores the two signal sets given above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid = 0;
    // posix_spawn returns its error instead of setting errno, so callers copy the result there.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// A program ended by SIGKILL, signal 9, gives 137, as a shell reports it.
int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
} // namespace

// Returns -1 when the program cannot be found or started, and 0 at once when wait is false. The
// child is then not collected here; a caller can pass info->pid to WaitForProcess.
int LaunchApp(const std::string& path, const std::vector<std::string>& arguments, bool wait, bool hidden,
              KVRProcessInfo* info)
{
    (void)hidden;
    if (info)
        info->pid = 0;
    if (path.empty())
        return -1;
    std::string program = ResolveProgram(path);
    if (program.empty())
    {
        errno = ENOENT;
        return -1;
    }
    pid_t pid = 0;
    if (int rc = SpawnChild(program, arguments, -1, pid); rc != 0)
    {
        errno = rc;
        return -1;
    }
    if (info)
        info->pid = pid;
    if (!wait)
        return 0;
    int status = 0;
    // A signal handler can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return ExitCodeOf(status);
}

// Collects standard output and error together until the child's side of the pipe is closed or the
// time runs out. A negative timeoutMs sets no limit. On a timeout the result is -1, and output
// keeps what had arrived.
int LaunchAppCaptured(const std::string& path, const std::vector<std::string>& arguments, std::string& output,
                      int timeoutMs)
{
    output.clear();
    std::string program = path.empty() ? "" : ResolveProgram(path);
    if (program.empty())
    {
        errno = ENOENT;
        return -1;
    }
    int fds[2];
    // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile; a stray write
    // end would hold back the end of the output.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = 0;
    // This process closes its own write end right after the start. While it stayed open, read
    // would never report the end of the output.
    int rc = SpawnChild(program, arguments, fds[1], pid);
    ::close(fds[1]);
    if (rc != 0)
    {
        ::close(fds[0]);
        errno = rc;
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buffer[4096];
    for (;;)
    {
        int wait = -1;
        if (timeoutMs >= 0)
        {
            // The time left is worked out anew on each pass, so a program that keeps printing
            // cannot extend its limit.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
            {
                timedOut = true;
                break;
            }
            wait = static_cast<int>(left.count());
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            timedOut = n == 0;
            break;
        }
        ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // A program that outlives its time (or keeps its output open) is ended,
    // so the caller never waits without bound.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    // Also needed after a kill: until its status is collected, the ended child stays in the
    // process table.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return timedOut ? -1 : ExitCodeOf(status);
}

bool IsProcessRunning(pid_t pid)
{
    return kvr::ProcessStartTime(pid) != 0;
}

// Looks every 5 ms until the process ends or the time is up. With timeoutMs 0 it looks once, and a
// negative value waits without limit. -1 means that the time ran out or pid was not valid.
int WaitForProcess(pid_t pid, int timeoutMs)
{
    // waitpid takes 0 and negative numbers as process groups or any child, and could collect the
    // wrong one.
    if (pid <= 0)
        return -1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;)
    {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
        {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        // ECHILD means that the process is not a child of this one or was already collected. Its
        // exit code cannot be had, so its end is reported as 0.
        if (r < 0 && errno == ECHILD && !IsProcessRunning(pid))
            return 0;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Blanks separate arguments except inside double quotes, and a backslash is an ordinary character.
// The line a "b c" "" gives three arguments, the last one empty. A quote left open runs to the end
// of the line.
std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> out;
    std::string current;
    bool inToken = false, quoted = false;
    for (std::size_t i = 0; i < commandLine.size(); ++i)
    {
        char c = commandLine[i];
        if (c == '"')
        {
            // "" inside quotes stands for one quote character.
            if (quoted && i + 1 < commandLine.size() && commandLine[i + 1] == '"')
            {
                current += '"';
                ++i;
            }
            else
                quoted = !quoted;
            // Set for a quote too, so that "" counts as an argument although it adds no
            // characters.
            inToken = true;
        }
        else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
        {
            if (inToken)
                out.push_back(std::move(current));
            current.clear();
            inToken = false;
        }
        else
        {
            current += c;
            inToken = true;
        }
    }
    if (inToken)
        out.push_back(std::move(current));
    return out;
}

// Sub-keys of RunningApps are named by window handle in decimal, and other names are skipped. An
// empty connection reaches all live entries, otherwise only those with the same connection,
// ignoring case. Returns how many messages were posted.
int SendMsgToRunningApps(std::uint32_t message, std::int64_t w, std::int64_t l, const std::string& connection)
{
    int reached = 0;
    CKVRXMLRegistry reg;
    if (!reg.OpenQuarnexSubKey("RunningApps", CKVRXMLRegistry::AccessWrite))
        return 0;
    std::vector<std::string> stale;
    for (const std::string& name : reg.EnumSubkeys())
    {
        char* end = nullptr;
        errno = 0;
        long long handle = std::strtoll(name.c_str(), &end, 10);
        if (errno || !end || *end || handle <= 0)
            continue;
        CKVRXMLRegistry app;
        if (!app.OpenQuarnexSubKey("RunningApps\\" + name, CKVRXMLRegistry::AccessWrite))
            continue;
        std::string conn;
        app.GetValue("Connection", conn);
        // Tested before the connection filter, so ended programs are removed whatever connection
        // was asked for.
        if (GetWindowProcessId(KVRWindowHandle(handle)) == 0)
        {
            stale.push_back(name);
            continue;
        }
        if (!connection.empty() && !kvr::EqualsNoCase(conn, connection))
            continue;
        if (PostMessageTo(KVRWindowHandle(handle), message, w, l))
            ++reached;
    }
    // A program that ended without removing its registration would otherwise
    // stay listed for ever.
    for (const auto& name : stale)
        reg.DeleteSubKey(name);
    return reached;
}

std::string GetSorvex4InfoString()
{
    std::string out = "Sorvex4 installed versions\n";
    std::string self = GetModulePathName();
    std::string folder = ToFolderName(self);
    struct utsname u
    {
    };
    if (::uname(&u) == 0)
        out += FormatString("System: %s %s %s\n", u.sysname, u.release, u.machine);
    out += "Date: " + TimeToString() + "\n";
    out += "Program folder: " + folder + "\n";
    out += "Application data: " + GetApplicationDataPath("", false) + "\n\n";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        // A separate error code, so that one file that cannot be examined does not end the loop,
        // which stops when ec is set.
        std::error_code ec2;
        if (it->is_regular_file(ec2))
            names.push_back(it->path().filename().string());
    }
    // A directory gives its entries in no set order; sorting makes the text the same from run to
    // run.
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
    {
        CVersionInfo v;
        if (v.Load(folder + "/" + n))
            out += n + "\t" + v.ToString() + "\n";
    }
    return out;
}
