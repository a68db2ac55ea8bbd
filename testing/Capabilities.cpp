/*
 * Finds out what the system lets this process do by doing it once on something disposable: a
 * temporary file, a probe file, a socket, or the process's own namespaces. Each probe turns a
 * failure into a sentence and success into an empty string. Three answers are kept in function
 * statics, so their probe runs on the first call only; the ACL answer depends on its arguments and
 * is found anew each time. The private network probe is the one with a lasting effect, as it moves
 * the calling process into the new namespace.
 */
#include "Capabilities.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

namespace testcaps {
namespace {

// Reads errno, so it must be called right after the failed call, before a close or unlink can
// overwrite it.
std::string Errno(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Opens only what exists, as the files under /proc/self do. The text goes out in a single write
// because the kernel takes an id map in one piece; a short write counts as failure.
bool WriteFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// Exit status of a program run with an argument vector, its output dropped.
int Run(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers lead into the strings of args, which outlive the spawn. No shell is involved,
    // so spaces in a path need no quoting.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    // -1 stands for having no exit status: not started, not waited for, or ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the flags before setting them, so that IFF_UP is added and the others stay. Any socket of
// the namespace will do for the two calls. The zeroed request and the length of IFNAMSIZ - 1 keep
// the name terminated.
bool LoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    ::close(fd);
    return ok;
}

} // namespace

const std::string& ChownProblem()
{
    static const std::string problem = []() -> std::string
    {
        // An array and not a literal, since mkstemp writes the name it chose over the X's.
        char name[] = "/tmp/kvr-chown-probe-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            return Errno("no file to try chown on");
        std::string why;
        if (::fchown(fd, 65534, 65534) != 0)
            why = Errno("cannot give a file to another owner (chown needs CAP_CHOWN over uid 65534)");
        ::close(fd);
        ::unlink(name);
        return why;
    }();
    return problem;
}

std::string AclProblem(const std::filesystem::path& dir, const std::string& strGroup)
{
    const std::filesystem::path probe = dir / ".kvr-acl-probe";
    std::error_code ec;
    // An error here is not looked at; if the directory is missing, creating the probe file fails
    // next.
    std::filesystem::create_directories(dir, ec);
    // The stream is a temporary, so the file is closed before setfacl gets to work on it.
    if (!(std::ofstream(probe) << "probe"))
        return "no file to try setfacl on in " + dir.string();
    const int rc = Run({"setfacl", "-m", "g:" + strGroup + ":rwx", probe.string()});
    std::filesystem::remove(probe, ec);
    if (rc == -1)
        return "setfacl is not installed (Debian acl)";
    if (rc != 0)
        return "setfacl cannot grant group " + strGroup + " here (a file system without ACLs, or a group this "
               "user namespace does not map)";
    return {};
}

const std::string& ForcedSocketBufferProblem()
{
    static const std::string problem = []() -> std::string
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return Errno("no socket");
        // 4 MiB. Without the capability the call is refused whatever the size.
        const int n = 4 << 20;
        std::string why;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &n, sizeof n) != 0)
            why = Errno("cannot size socket buffers past the system's limit (SO_RCVBUFFORCE needs CAP_NET_ADMIN)");
        ::close(fd);
        return why;
    }();
    return problem;
}

const std::string& PrivateNetworkProblem()
{
    static const std::string problem = []() -> std::string
    {
        if (::unshare(CLONE_NEWNET) != 0)
        {
            // Not privileged here: a user namespace of our own first, as
            // `unshare -rn` does, in which we may make the network one.
            const uid_t uid = ::geteuid();
            // Both ids are read before unshare: inside a user namespace without a map they would
            // come back as the overflow id.
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
                return Errno("cannot make a private network namespace, nor a user namespace to make it in");
            // An unprivileged process may write its gid_map only after setgroups is denied.
            WriteFile("/proc/self/setgroups", "deny");
            // A map line is inside id, outside id, count. For user 1000 it reads "0 1000 1",
            // making this user root in its own namespace and mapping nobody else.
            if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
                !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
                return Errno("cannot map this user into its user namespace");
        }
        // A new network namespace starts with its loopback down. Failing here does not undo the
        // unshare.
        if (!LoopbackUp())
            return "cannot bring up loopback in the private network namespace";
        return {};
    }();
    return problem;
}

} // namespace testcaps
