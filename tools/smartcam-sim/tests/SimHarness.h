// Runs smartcam-sim on free loopback ports for a test and talks to it: the
// ports line, its log lines on stdout, the control socket, raw sockets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Starts the simulator as a child process and gives tests small blocking helpers to talk to it.
// SimProcess spawns it with stdout on a pipe, reads the ports line into a map, and from then on
// serves log lines through NextLine and commands through Control. The socket helpers use the
// loopback address and bound their waits with a deadline, so a silent simulator makes a test fail
// instead of hang. Check Up() before using a port, since the constructor reports no error itself.
extern char** environ;

namespace simtest
{

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Clamped at 0 because poll takes a negative timeout as "wait without end"; a deadline already
// passed thus becomes a plain check for waiting data.
inline int MsLeft(Clock::time_point tEnd)
{
    const auto n = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
    return n < 0 ? 0 : static_cast<int>(n);
}

// "key=value key=value" into a map.
inline std::map<std::string, std::string> Words(const std::string& line)
{
    std::map<std::string, std::string> m;
    std::istringstream in(line);
    for (std::string w; in >> w;)
    {
        // Words without "=" are skipped, such as the leading "ports" of the ports line. The split
        // is at the first "=", so a value may contain more of them.
        const auto eq = w.find('=');
        if (eq != std::string::npos)
            m[w.substr(0, eq)] = w.substr(eq + 1);
    }
    return m;
}

inline sockaddr_in Loopback(uint16_t nPort)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nPort);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// A connected TCP socket to 127.0.0.1:port, or -1.
inline int Connect(uint16_t nPort)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(nPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Up to n bytes before the deadline; fewer when the peer closed or time ran out.
inline Bytes RecvFor(int fd, size_t n, int nMs, bool* pClosed = nullptr)
{
    Bytes out;
    const auto tEnd = Clock::now() + std::chrono::milliseconds(nMs);
    if (pClosed)
        *pClosed = false;
    while (out.size() < n)
    {
        pollfd pfd{fd, POLLIN, 0};
        // The deadline covers the whole read, not each piece. Running out of time leaves *pClosed
        // false, which is how callers tell a stalled peer from a closed connection.
        if (::poll(&pfd, 1, MsLeft(tEnd)) <= 0)
            break;
        uint8_t buf[65536];
        // Asking for no more than is still wanted leaves later bytes in the socket, so a frame's
        // header and its data can be read by two calls.
        const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        // A receive error, such as a reset, counts as closed just like an orderly end.
        if (r <= 0)
        {
            if (pClosed)
                *pClosed = true;
            break;
        }
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

// Owns the child process and the read end of its stdout pipe; the destructor stops and reaps the
// one and closes the other.
class SimProcess
{
public:
    explicit SimProcess(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {KVR_BIN_DIR "/smartcam-sim",
                                         "--discovery-port",
                                         "0",
                                         "--modbus-port",
                                         "0",
                                         "--frame-port",
                                         "0",
                                         "--inspection-port",
                                         "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        // cargv points into the strings of argv, so argv must not change from here until the spawn
        // is done.
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        int pipeFds[2];
        // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 does
        // not inherit the flag and survives.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
        if (posix_spawn(&m_pid, cargv[0], &fa, nullptr, cargv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(pipeFds[1]);
        // The parent's write end is closed by now, so the child's exit reads as end of file and
        // NextLine returns at once instead of waiting for its deadline.
        m_out = pipeFds[0];
        if (auto line = NextLine("ports ", 5000))
            ports = Words(*line);
    }

    ~SimProcess()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            // 50 rounds of 100 ms give the child 5 s to end on SIGTERM before it is killed.
            for (int i = 0; i < 50; ++i)
            {
                if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                {
                    // Marks the child as reaped; its process id may be reused, so the SIGKILL
                    // below must not reach it.
                    m_pid = -1;
                    break;
                }
                ::usleep(100 * 1000);
            }
            if (m_pid > 0)
            {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    bool Up() const { return ports.count("control") > 0; }
    uint16_t Port(const std::string& name) const
    {
        auto it = ports.find(name);
        return it == ports.end() ? 0 : static_cast<uint16_t>(std::stoi(it->second));
    }

    // The next stdout line that starts with prefix, within nMs.
    std::optional<std::string> NextLine(const std::string& prefix, int nMs)
    {
        const auto tEnd = Clock::now() + std::chrono::milliseconds(nMs);
        for (;;)
        {
            // Lines already buffered are used up before the pipe is read again. Lines that do not
            // match are dropped for good, so ask for lines in the order they are printed.
            for (size_t at; (at = m_buffer.find('\n')) != std::string::npos;)
            {
                std::string line = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            pollfd pfd{m_out, POLLIN, 0};
            if (m_out < 0 || ::poll(&pfd, 1, MsLeft(tEnd)) <= 0)
                return std::nullopt;
            char buf[4096];
            const ssize_t r = ::read(m_out, buf, sizeof buf);
            if (r <= 0)
                return std::nullopt;
            m_buffer.append(buf, static_cast<size_t>(r));
        }
    }

    // One control command and its answer line.
    std::string Control(const std::string& command)
    {
        // Each command has a connection of its own, so an answer cannot be mistaken for that of an
        // earlier command.
        int fd = Connect(Port("control"));
        if (fd < 0)
            return "no control socket";
        const std::string line = command + "\n";
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        std::string answer;
        const auto tEnd = Clock::now() + std::chrono::seconds(3);
        // The answer may arrive in pieces. After 3 s or a close, whatever has come is returned,
        // possibly an empty string.
        while (answer.find('\n') == std::string::npos)
        {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, MsLeft(tEnd)) <= 0)
                break;
            char buf[256];
            const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            answer.append(buf, static_cast<size_t>(r));
        }
        ::close(fd);
        if (!answer.empty() && answer.back() == '\n')
            answer.pop_back();
        return answer;
    }

    std::map<std::string, std::string> ports;

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

// A UDP socket on 127.0.0.1 with a port of its own.
class Udp
{
public:
    Udp()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Port 0 lets the kernel pick a free port, which is the one the simulator's answers come
        // back to.
        sockaddr_in sa = Loopback(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    ~Udp() { ::close(m_fd); }
    void Send(uint16_t nPort, const Bytes& b)
    {
        sockaddr_in sa = Loopback(nPort);
        ::sendto(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    std::optional<Bytes> Receive(int nMs)
    {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, nMs) <= 0)
            return std::nullopt;
        uint8_t buf[2048];
        const ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
        if (r < 0)
            return std::nullopt;
        return Bytes(buf, buf + r);
    }

private:
    int m_fd = -1;
};

// A request datagram written by hand: "BAN1", command, four zero bytes, the
// text, zeros up to 500 bytes.
inline Bytes Request(const char* cmd, const std::string& text)
{
    Bytes b(500, 0);
    std::memcpy(b.data(), "BAN1", 4);
    std::memcpy(b.data() + 4, cmd, 4);
    // 487 is 500 less the 12-byte head and one byte, so even the longest text keeps a closing
    // zero.
    std::memcpy(b.data() + 12, text.data(), std::min<size_t>(text.size(), 487));
    return b;
}

// The text part of a datagram, up to its zero byte.
inline std::string TextOf(const Bytes& b)
{
    if (b.size() <= 12)
        return {};
    // Without a zero byte the text runs to the end of the datagram.
    const auto end = std::find(b.begin() + 12, b.end(), 0);
    return std::string(b.begin() + 12, end);
}

} // namespace simtest
