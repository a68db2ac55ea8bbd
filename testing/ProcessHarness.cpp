/*
 * Runs programs as children of a test and talks to them over pipes. Start spawns a child with its
 * output, and on request its input, tied to pipes; ReadLine takes whole lines from the output
 * within a time limit and Fields splits such a line into its name=value parts. Wait reaps the
 * child and sets m_pid to 0, which is how the other methods know there is nothing left to signal.
 * Destroying a CChild ends the process, by force if it must. StartConsoleAndStation uses these to
 * bring up two programs in the order they need.
 */
#include "ProcessHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace processharness {

namespace
{
using Clock = std::chrono::steady_clock;

// Never negative, since poll would take a negative time as wait for ever. Less than a millisecond
// counts as 0.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}
} // namespace

// Returns a line without its newline and keeps what came after it for the next call. With "a\nb"
// buffered the first call gives "a", while "b" waits for its newline. On a timeout, an error or
// the end of the output the answer is false, line is left alone and a partial line stays buffered.
bool CLineReader::ReadLine(std::string& line, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;)
    {
        // Looked at before the clock, so a line already read is delivered even with ms at 0.
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos)
        {
            line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int left = MsLeft(deadline);
        if (m_fd < 0 || left <= 0 || ::poll(&p, 1, left) <= 0)
            return false;
        char chunk[1024];
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        m_buffer.append(chunk, std::size_t(got));
    }
}

// The input is closed first, so a child reading it sees the end, then the stop signal follows. A
// child still there after 5 seconds is killed and reaped, leaving no zombie. The output stays open
// until last, so that a child writing while it stops does not meet a broken pipe.
CChild::~CChild()
{
    if (m_in >= 0)
        ::close(m_in);
    if (m_pid > 0)
    {
        ::kill(m_pid, m_stopSignal);
        if (Wait(5000) == -1 && m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    if (m_out >= 0)
        ::close(m_out);
}

// args[0] must be a path, as posix_spawn does not search PATH. An empty errFile leaves the child
// on the test's own error stream.
bool CChild::Start(const std::vector<std::string>& args, const std::filesystem::path& errFile, bool withInput)
{
    int out[2], in[2] = {-1, -1};
    // Close-on-exec keeps the test's pipe ends out of the child; the copies dup2 makes on 0 and 1
    // stay open. A child holding the write end of its own input would never see that input end.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (withInput && ::pipe2(in, O_CLOEXEC) != 0)
    {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (withInput)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Only the child may still hold the write end now, or the reader would never see the end of
    // the output. The read end is stored even after a failed spawn, so the destructor closes it.
    m_out = out[0];
    m_reader.Attach(m_out);
    if (withInput)
    {
        ::close(in[0]);
        m_in = in[1];
    }
    // The pid is not defined after a failed spawn, and 0 keeps Wait, Signal and the destructor
    // away from it.
    if (rc != 0)
        m_pid = 0;
    return rc == 0;
}

bool CChild::WriteLine(const std::string& text)
{
    const std::string line = text + "\n";
    return m_in >= 0 && ::write(m_in, line.data(), line.size()) == ssize_t(line.size());
}
// Gives the exit status, or 128 plus the signal's number: a child ended by SIGTERM (15) gives 143.
// -1 means still running when the time is up, or no child to wait for.
int CChild::Wait(int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (m_pid > 0)
    {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Checked after waitpid, so Wait(0) still looks once.
        if (MsLeft(deadline) == 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}
void CChild::Signal(int sig)
{
    // kill with pid 0 would signal the test's own process group, hence the check.
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

// strAttributes is put in as it stands, so it must begin with a space and already be escaped for
// XML.
bool WriteVisionDocument(const std::filesystem::path& xmi, const std::string& strAttributes)
{
    std::ofstream out(xmi, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\"?>\n<KVR_XMI>\n\t<KVR_Document Name=\"Vision\" Version=\"1\"" << strAttributes
        << " />\n</KVR_XMI>\n";
    // Flushed before the state is read, so a failed write to disk is reported too.
    return bool(out.flush());
}

// "a=1 b=x=y c" gives a: "1" and b: "x=y", as the first equals sign splits. Items without one,
// such as c or the gap between two spaces, are skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < line.size())
    {
        std::size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        const std::string item = line.substr(at, end - at);
        if (auto eq = item.find('='); eq != std::string::npos)
            fields[item.substr(0, eq)] = item.substr(eq + 1);
        at = end + 1;
    }
    return fields;
}

std::string StartConsoleAndStation(const std::string& binDir, const std::filesystem::path& root,
                                   const std::string& profile, const std::filesystem::path& xmi, CChild& console,
                                   CChild& station)
{
    // Port 0 lets the system choose a free port, so runs side by side do not collide. The station
    // is started only after the console has said that it listens.
    if (!console.Start({binDir + "/controller-console", "--address", "127.0.0.1", "--port", "0", "--write-profile",
                        (root / "data/Quarnex/Sorvex4/Connections").string(), profile, "--xmi", xmi.string(),
                        "--quiet", "--timeout", "40000", "--connect-timeout", "20000"},
                       root / "console.err", true))
        return "controller-console did not start";
    std::string line;
    // The line is consumed here, so the caller's next ReadLine starts after it. After a timeout
    // line is empty and the message ends at the colon.
    if (!console.ReadLine(line, 10000) || line.rfind("Listening on 127.0.0.1:", 0) != 0)
        return "controller-console did not listen: " + line;
    if (!station.Start({binDir + "/Telvane4", "-HD", "/C=" + profile}, root / "Telvane4.err"))
        return "Telvane4 did not start";
    return "";
}

} // namespace processharness
