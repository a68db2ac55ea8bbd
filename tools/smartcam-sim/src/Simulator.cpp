/*
 * Plays a network camera that can misbehave on demand. Run polls every listening socket in one
 * thread and hands ready ones to OnDatagram, OnModbus, OnInspection and OnControl. A rising edge
 * on Modbus coil 0 leads to Trigger, which takes or makes a frame and queues it for FrameSender,
 * whose own thread writes it to the connected frame clients. Fault switches, set by options or
 * control commands, are consulted at the point where each misbehaviour happens. A restart closes
 * the camera's sockets but leaves the control port, settings and frame count alone, and Run opens
 * the camera again when the time is up.
 */
#include "Simulator.h"

#include "KVRFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Datagram.h"

namespace smartcam
{

namespace
{

using Clock = std::chrono::steady_clock;

// Indexed by the value of Fault: FaultName and ParseFault cast between the two, so this order must
// follow the enum.
constexpr const char* kFaultNames[kFaultCount] = {
    "no-discovery", "never-ready", "drop-frame", "bad-header",   "truncated",     "slow-frame", "restart",
    "info-fails",   "start-fails", "keep-name",  "double-reply", "modbus-silent", "bad-echo",
    "no-suggest",   "no-set"};
// A list that is too short leaves null pointers at its end, so looking at the last entry is enough
// to catch a missing name at compile time.
static_assert(kFaultNames[kFaultCount - 1] != nullptr, "every fault has its name");
constexpr size_t kFrameHeaderSize = 32;
// Compared with the announced length before any memory is taken for the payload. 16777216 bytes
// are still accepted, one more gives status 3.
constexpr uint32_t kMaxUpload = 16u * 1024u * 1024u;
// Covers one whole request, header and payload together. OnInspection runs in the poll loop, so
// this also limits how long a slow sender can keep the other sockets waiting.
constexpr int kInspectionDeadlineMs = 5000;
constexpr int kSendTimeoutMs = 3000;
constexpr size_t kControlLineMax = 1024;
// Field sizes of the camera's own settings; a "SETY" name is cut to fit.
constexpr size_t kNameMax = 39;

// Reads errno when called, so call it right after the failing function and before any clean-up
// that may change errno.
std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

uint32_t ToHost(const std::string& dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return ntohl(a.s_addr);
}

std::string Dotted(uint32_t nHost)
{
    in_addr a{htonl(nHost)};
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Cuts to at most n bytes without splitting a character. s[n] is the first byte to go; while it is
// a continuation byte (10xxxxxx) the cut moves back. With n = 39 and a two-byte character at 38
// and 39, s[39] is a continuation byte, so the cut moves to 38 and the whole character is left
// out.
std::string CutUtf8(const std::string& s, size_t n)
{
    if (s.size() <= n)
        return s;
    while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// Opens a bound socket, listening if it is a stream one, and returns it to the caller, who must
// close it. On failure it returns -1 with strError set and nothing left open. nGot receives the
// port really bound, which matters when nPort is 0 and the system picks one.
int Listen(const std::string& strAddr, uint16_t nPort, int nType, uint16_t& nGot, std::string& strError)
{
    int fd = ::socket(AF_INET, nType | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        strError = Errno("socket");
        return -1;
    }
    // A restart binds its listening ports again at once. Not for the datagram
    // socket: one that shares its port (a look-up socket on the same machine)
    // would get the camera's answers, so that clash had better fail loudly.
    if (nType == SOCK_STREAM)
    {
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nPort);
    inet_pton(AF_INET, strAddr.c_str(), &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        (nType == SOCK_STREAM && ::listen(fd, 8) != 0))
    {
        // The message is built before close, which could overwrite errno. A failed listen is
        // reported under the same "bind" text.
        strError = Errno("bind " + strAddr + ":" + std::to_string(nPort));
        ::close(fd);
        return -1;
    }
    socklen_t n = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    nGot = ntohs(sa.sin_port);
    return fd;
}

// Marks the descriptor as closed with -1, so a second call does nothing and cannot close a number
// the system has since given to another socket.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Exactly n bytes before the deadline, from a blocking or non-blocking socket.
bool RecvAll(int fd, uint8_t* p, size_t n, Clock::time_point tEnd)
{
    while (n > 0)
    {
        // Worked out anew in each round, so the deadline holds for all n bytes and a sender that
        // trickles single bytes cannot extend it. Whole milliseconds are counted: less than one
        // left is already too late.
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
        if (nLeft <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(nLeft));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // MSG_DONTWAIT keeps a blocking socket from hanging here should poll report data that recv
        // then does not find; EAGAIN goes back to poll and its deadline.
        const ssize_t got = ::recv(fd, p, n, MSG_DONTWAIT);
        // Zero means the peer closed its side before all n bytes came.
        if (got == 0)
            return false;
        if (got < 0)
        {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Repeats send until all n bytes are handed to the system. On a blocking socket each send may wait
// up to the time-out set by SetSendTimeout; on a non-blocking one a full buffer fails at once.
// After false, part of the data may already be on its way. With n = 0 it returns true without a
// call.
bool SendAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false; // the send time-out gives EAGAIN here
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void SetSendTimeout(int fd)
{
    // Splits the milliseconds into seconds and microseconds: 3000 gives 3 s and 0 us, 2500 would
    // give 2 s and 500000 us.
    timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Most significant byte first, as Get32 reads it: 258 is written as 00 00 01 02.
void Put32(uint8_t* p, uint32_t n)
{
    p[0] = static_cast<uint8_t>(n >> 24);
    p[1] = static_cast<uint8_t>(n >> 16);
    p[2] = static_cast<uint8_t>(n >> 8);
    p[3] = static_cast<uint8_t>(n);
}

uint32_t Get32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

} // namespace

const char* FaultName(Fault f)
{
    return kFaultNames[static_cast<size_t>(f)];
}

std::optional<Fault> ParseFault(const std::string& s)
{
    for (size_t i = 0; i < kFaultCount; ++i)
        if (s == kFaultNames[i])
            return static_cast<Fault>(i);
    return std::nullopt;
}

// ---------------------------------------------------------------- switches, log

void FaultSwitch::Set(Mode m, int nMs)
{
    std::lock_guard lock(m_mutex);
    m_mode = m;
    // Computed for every mode but looked at only in Until, so nMs has no effect on the others.
    m_tUntil = Clock::now() + std::chrono::milliseconds(nMs);
}

// Asks whether the fault applies now and uses up a Once switch in doing so. Call it only where the
// fault would really take effect; to look without changing anything there is Armed.
bool FaultSwitch::Take()
{
    std::lock_guard lock(m_mutex);
    switch (m_mode)
    {
    case Mode::Off:
        return false;
    case Mode::On:
        return true;
    case Mode::Once:
        m_mode = Mode::Off;
        return true;
    case Mode::Until:
        if (Clock::now() < m_tUntil)
            return true;
        // The time is over: the switch falls back to Off, so later calls need not look at the
        // clock.
        m_mode = Mode::Off;
        return false;
    }
    return false;
}

// Answers like Take but leaves the mode as it is, so that a status query does not spend a Once
// switch.
bool FaultSwitch::Armed()
{
    std::lock_guard lock(m_mutex);
    return m_mode != Mode::Off && (m_mode != Mode::Until || Clock::now() < m_tUntil);
}

// An empty path means no log file: m_pFile stays null and Line and Note write to the console
// streams alone. A file that cannot be opened throws, which ends the Simulator's construction.
void Log::Open(const std::filesystem::path& file)
{
    if (file.empty())
        return;
    std::string error;
    m_pFile = OpenStreamForWriting(file, "a", &error);
    if (m_pFile == nullptr)
        throw std::runtime_error("log file " + error);
}

void Log::Line(const std::string& s)
{
    std::lock_guard lock(m_mutex);
    std::fprintf(stdout, "%s\n", s.c_str());
    // Flushed line by line, because stdout is fully buffered when it goes to a pipe or a file and
    // a reader would otherwise see the line much later.
    std::fflush(stdout);
    if (m_pFile)
    {
        std::fprintf(m_pFile, "%s\n", s.c_str());
        std::fflush(m_pFile);
    }
}

// Remarks go to stderr and, marked with "# ", into the log file, which keeps them apart from the
// records that Line writes to stdout.
void Log::Note(const std::string& s)
{
    std::lock_guard lock(m_mutex);
    std::fprintf(stderr, "smartcam-sim: %s\n", s.c_str());
    if (m_pFile)
    {
        std::fprintf(m_pFile, "# %s\n", s.c_str());
        std::fflush(m_pFile);
    }
}

// ---------------------------------------------------------------- frame sender

FrameSender::FrameSender(Log& log) : m_log(log), m_thread([this] { Run(); }) {}

FrameSender::~FrameSender()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex: otherwise the thread could test its wait condition, miss this
        // change and the notification after it, and sleep on while join waits.
        m_bStop = true;
    }
    m_cv.notify_all();
    // The thread must have ended before the clients are closed, since SendOne uses their
    // descriptors. Jobs still queued are dropped, because Run tests m_bStop before taking one.
    m_thread.join();
    for (int fd : m_clients)
        ::close(fd);
}

// Takes over the descriptor: from here on the sender closes it. The time-out is set before the
// client enters the list, so no frame is sent to it without that limit. Waits for the mutex while
// a frame is being sent.
void FrameSender::AddClient(int fd)
{
    SetSendTimeout(fd);
    std::lock_guard lock(m_mutex);
    m_clients.push_back(fd);
    m_nClients = m_clients.size();
}

void FrameSender::Queue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_all();
}

// Returns only after a frame in flight is finished, since SendOne holds the mutex. The clients are
// closed and the waiting jobs forgotten, but the thread lives on and serves clients added later.
void FrameSender::CloseAll()
{
    std::lock_guard lock(m_mutex);
    for (int fd : m_clients)
    {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    m_clients.clear();
    m_nClients = 0;
    m_jobs.clear();
    // A delayed job has already left m_jobs, so clearing the queue does not reach it. The changed
    // number wakes its wait in Run and makes it drop the frame instead of sending it after the
    // restart.
    ++m_nGeneration;
    m_cv.notify_all();
}

// Reads the count without the mutex, so the caller does not wait for a frame being sent.
size_t FrameSender::Clients()
{
    return m_nClients;
}

void FrameSender::Run()
{
    // Held for the life of the thread except inside the two waits, which release it; that is when
    // AddClient, Queue and CloseAll get their turn.
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_cv.wait(lock, [&] { return m_bStop || !m_jobs.empty(); });
        if (m_bStop)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        if (job.nDelayMs > 0)
        {
            // A camera triggered again while a frame is late drops the late one.
            const uint64_t nGen = m_nGeneration;
            const auto tDue = Clock::now() + std::chrono::milliseconds(job.nDelayMs);
            // True if a reason to give up came before tDue, false if the delay simply ran out.
            // With a delay of 2000 ms and a new job after 500 ms, the late frame is dropped then
            // and the new one is taken from the queue at once.
            const bool bOvertaken = m_cv.wait_until(
                lock, tDue, [&] { return m_bStop || !m_jobs.empty() || m_nGeneration != nGen; });
            if (m_bStop)
                return;
            if (bOvertaken)
            {
                m_log.Note("frame " + std::to_string(job.nFrame) +
                           " was late and is dropped for a newer trigger");
                continue;
            }
        }
        SendOne(job);
    }
}

// Runs with m_mutex held: the clients list cannot change under it, and
// CloseAll waits for a frame in flight (each send is bounded by its time-out).
void FrameSender::SendOne(const Job& job)
{
    // Layout: bytes 0 to 3 the data length, bytes 8 to 11 the mark "PPVS", the rest zero.
    uint8_t header[kFrameHeaderSize] = {};
    // The full length is announced even when less is sent below, so that the receiver can notice a
    // cut frame.
    Put32(header, static_cast<uint32_t>(job.data.size()));
    std::memcpy(header + 8, job.bBadHeader ? "PPVX" : "PPVS", 4);
    // A bad header comes alone, so that the stream stays in step for the next
    // frame; a truncated frame leaves the rest of its data unsent for the same reason.
    const size_t nData = job.bBadHeader                  ? 0
                         : (job.bDrop || job.bTruncated) ? job.data.size() / 2
                                                         : job.data.size();
    for (auto it = m_clients.begin(); it != m_clients.end();)
    {
        const int fd = *it;
        const bool ok = SendAll(fd, header, sizeof header) && SendAll(fd, job.data.data(), nData);
        // A dropped frame closes the connection after the header and half of the data, with 100001
        // bytes after 50000. After a failed send the connection is closed too, as the client can
        // no longer tell where the next header would begin.
        if (!ok || job.bDrop)
        {
            if (!ok)
                m_log.Note("frame " + std::to_string(job.nFrame) + ": a frame client is gone (" +
                           std::strerror(errno) + ")");
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            // Erasing gives the iterator of the next client, so the loop must not advance it in
            // this branch.
            it = m_clients.erase(it);
            m_nClients = m_clients.size();
        }
        else
        {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- simulator

std::atomic<bool> Simulator::s_bStop{false};

void Simulator::RequestStop()
{
    s_bStop = true;
}

// The generator takes its seed from m_opt because opt has been moved from by then. Members are
// initialised in the order of their declaration, so m_opt must stand before m_rng, and m_log
// before m_sender.
Simulator::Simulator(Options opt) : m_opt(std::move(opt)), m_sender(m_log), m_rng(m_opt.nSeed)
{
    m_log.Open(m_opt.logFile);
    if (m_opt.strDiscoveryBind.empty())
        m_opt.strDiscoveryBind = m_opt.strBind;
    if (m_opt.strIP.empty())
        m_opt.strIP = m_opt.strBind == "0.0.0.0" ? "127.0.0.1" : m_opt.strBind;
    m_strName = m_opt.strName;
    std::memcpy(m_mac, m_opt.mac, 6);
    m_nIP = ToHost(m_opt.strIP);
    m_nNetMask = ToHost(m_opt.strNetMask);
    m_nGateway = ToHost(m_opt.strGateway);
    m_nSlot = m_opt.nSlot;
    m_nExposureUs = m_opt.nExposureUs;
    // Faults given as options stay on until a control command changes them.
    for (size_t i = 0; i < kFaultCount; ++i)
        if (m_opt.faults[i])
            m_faults[i].Set(FaultSwitch::Mode::On);
    if (!m_opt.imagesDir.empty())
    {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_opt.imagesDir, ec))
            if (e.is_regular_file())
                m_images.push_back(e.path());
        if (ec)
            throw std::runtime_error("image folder " + m_opt.imagesDir.string() + ": " + ec.message());
        if (m_images.empty())
            throw std::runtime_error("image folder " + m_opt.imagesDir.string() + " holds no files");
        // Directory order is unspecified; sorting makes frame numbers pick the same files in every
        // run with the same folder.
        std::sort(m_images.begin(), m_images.end());
    }
    // Reply reads the name, MAC and addresses, so this test has to come after they are set. An
    // empty result means the fields did not fit; failing here is clearer than a camera that stays
    // silent later.
    if (Reply("RPLY").empty())
        throw std::runtime_error("the camera's fields do not fit into the 488 bytes of a datagram");
    // 16 coils, 16 discrete inputs, 32 holding and 32 input registers. The map is made once and
    // outlives restarts, while the Modbus context and its sockets are made anew each time.
    m_map = modbus_mapping_new(16, 16, 32, 32);
    if (m_map == nullptr)
        throw std::runtime_error("libmodbus: no register map");
}

// Closes the sockets this object owns itself; frame clients belong to m_sender and are closed
// through CloseAll.
Simulator::~Simulator()
{
    CloseCamera();
    m_sender.CloseAll();
    for (auto& c : m_controlClients)
        ::close(c.fd);
    CloseFd(m_controlListen);
    if (m_map)
        modbus_mapping_free(m_map);
}

// Opens the camera's four listening sockets and the Modbus context. After a failure whatever was
// opened so far stays open, so the caller must run CloseCamera before trying again.
bool Simulator::OpenCamera(std::string& strError)
{
    uint16_t nGot = 0;
    m_udp = Listen(m_opt.strDiscoveryBind, m_opt.nDiscoveryPort, SOCK_DGRAM, nGot, strError);
    if (m_udp < 0)
        return false;
    // The port really bound is written back to the options, here and for the others below. If 0
    // was asked for, a restart then comes back on the same port instead of a new one.
    m_opt.nDiscoveryPort = nGot;
    m_frameListen = Listen(m_opt.strBind, m_opt.nFramePort, SOCK_STREAM, nGot, strError);
    if (m_frameListen < 0)
        return false;
    m_opt.nFramePort = nGot;
    m_inspListen = Listen(m_opt.strBind, m_opt.nInspectionPort, SOCK_STREAM, nGot, strError);
    if (m_inspListen < 0)
        return false;
    m_opt.nInspectionPort = nGot;

    m_mb = modbus_new_tcp(m_opt.strBind.c_str(), m_opt.nModbusPort);
    if (m_mb == nullptr)
    {
        strError = Errno("libmodbus context");
        return false;
    }
    // A client that stops inside a request must not hold the camera.
    modbus_set_indication_timeout(m_mb, 1, 0);
    m_mbListen = modbus_tcp_listen(m_mb, 8);
    if (m_mbListen < 0)
    {
        strError = "Modbus listen on " + m_opt.strBind + ":" + std::to_string(m_opt.nModbusPort) + ": " +
                   modbus_strerror(errno);
        return false;
    }
    sockaddr_in sa{};
    socklen_t n = sizeof sa;
    ::getsockname(m_mbListen, reinterpret_cast<sockaddr*>(&sa), &n);
    m_opt.nModbusPort = ntohs(sa.sin_port);

    // Coil 0 may still be set from the trigger that caused the restart. Cleared, the next write of
    // 1 counts as a rising edge again.
    std::fill(m_map->tab_bits, m_map->tab_bits + m_map->nb_bits, 0);
    m_bDone = false;
    return true;
}

// Works on a half-opened camera and when called twice, since closed descriptors are -1 and the
// context pointer is null afterwards.
void Simulator::CloseCamera()
{
    CloseFd(m_udp);
    CloseFd(m_frameListen);
    CloseFd(m_inspListen);
    for (int fd : m_mbClients)
        ::close(fd);
    m_mbClients.clear();
    CloseFd(m_mbListen);
    if (m_mb)
    {
        modbus_free(m_mb);
        m_mb = nullptr;
    }
}

// Only takes the camera down; Run reopens it once m_tUp has passed. The control port and its
// clients are left open, so commands still work meanwhile. The time starts after closing, which
// may have waited for a frame in flight.
void Simulator::BeginRestart(int nMs)
{
    m_log.Note("restart: every connection closes, back in " + std::to_string(nMs) + " ms");
    CloseCamera();
    m_sender.CloseAll();
    m_bDown = true;
    m_tUp = Clock::now() + std::chrono::milliseconds(nMs);
}

int Simulator::Run()
{
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa
    {
    };
    // The handler does no more than set an atomic flag, which is allowed in a signal handler. Run
    // sees the flag at the top of its loop.
    sa.sa_handler = [](int) { RequestStop(); };
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    std::string strError;
    uint16_t nControl = 0;
    // Bound to the loopback address whatever strBind says, so control commands are accepted from
    // this machine only.
    m_controlListen = Listen("127.0.0.1", m_opt.nControlPort, SOCK_STREAM, nControl, strError);
    if (m_controlListen < 0 || !OpenCamera(strError))
    {
        m_log.Note(strError);
        return 1;
    }
    m_opt.nControlPort = nControl;
    // Written once all sockets are bound, with the ports really in use. A program that starts the
    // simulator with port 0 can wait for this line and read them from it.
    m_log.Line("ports discovery=" + std::to_string(m_opt.nDiscoveryPort) +
               " modbus=" + std::to_string(m_opt.nModbusPort) + " frame=" + std::to_string(m_opt.nFramePort) +
               " inspection=" + std::to_string(m_opt.nInspectionPort) +
               " control=" + std::to_string(m_opt.nControlPort));

    while (!m_bQuit && !s_bStop)
    {
        // Upper limit of one wait. If the stop signal lands in the sender's thread, poll here is
        // not interrupted, and the flag is noticed after at most this time.
        int nTimeout = 200;
        if (m_bDown)
        {
            const auto nLeft =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_tUp - Clock::now()).count();
            if (nLeft <= 0)
            {
                if (OpenCamera(strError))
                {
                    m_bDown = false;
                    m_log.Note("restart: back up");
                }
                else
                {
                    // Releases what OpenCamera managed to open before it failed; otherwise the
                    // next attempt would find its own ports taken.
                    CloseCamera();
                    m_log.Note("restart: " + strError + "; trying again");
                    m_tUp = Clock::now() + std::chrono::milliseconds(200);
                }
                continue;
            }
            // Shortens the last wait so that the camera comes back when due: with 50 ms left poll
            // waits 50 ms, not 200.
            nTimeout = static_cast<int>(std::min<long long>(nTimeout, nLeft));
        }
        // Order: control, control clients, then the camera's sockets.
        std::vector<pollfd> fds;
        fds.push_back({m_controlListen, POLLIN, 0});
        for (auto& c : m_controlClients)
            fds.push_back({c.fd, POLLIN, 0});
        // Index of the first camera socket. With two control clients it is 3, and seen from there
        // 0 is the datagram socket, 1 the frame, 2 the inspection and 3 the Modbus listener, and 4
        // + i the Modbus client i. The code after poll relies on this order.
        const size_t nCamera = fds.size();
        if (!m_bDown)
        {
            fds.push_back({m_udp, POLLIN, 0});
            fds.push_back({m_frameListen, POLLIN, 0});
            fds.push_back({m_inspListen, POLLIN, 0});
            fds.push_back({m_mbListen, POLLIN, 0});
            for (int fd : m_mbClients)
                fds.push_back({fd, POLLIN, 0});
        }
        // Draw the next frame once the camera has been idle for a moment, so that
        // a trigger costs no drawing and encoding.
        const bool bPrepare = !m_bDown && m_images.empty() && !m_next;
        if (bPrepare)
            nTimeout = std::min(nTimeout, 20);
        const int r = ::poll(fds.data(), fds.size(), nTimeout);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            m_log.Note(Errno("poll"));
            return 1;
        }
        if (r == 0)
        {
            // Only a poll that timed out gets here, so drawing does not hold up a request already
            // waiting. If no such pause comes, Trigger makes the frame itself.
            if (bPrepare)
                m_next = MakeFrame(m_nFrame + 1);
            continue;
        }

        if (fds[0].revents & POLLIN)
        {
            const int c = ::accept4(m_controlListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            // Appended behind the clients that were polled, so their indexes below stay right; the
            // new one is first polled in the next round.
            if (c >= 0)
                m_controlClients.push_back({c, {}});
        }
        // Walk the control clients backwards: a closed one is erased in place.
        for (size_t i = nCamera - 1; i >= 1; --i)
            if (fds[i].revents)
                OnControl(i - 1);
        if (m_bDown || fds.size() == nCamera)
            continue; // a control command may have restarted the camera

        const pollfd* cam = fds.data() + nCamera;
        if (cam[0].revents & POLLIN)
            OnDatagram();
        if (cam[1].revents & POLLIN)
        {
            const int c = ::accept4(m_frameListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                m_sender.AddClient(c);
        }
        if (cam[2].revents & POLLIN)
        {
            const int c = ::accept4(m_inspListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
            {
                // Handles the one request to its end before the loop goes on. The socket is closed
                // here, so OnInspection may return at any point without closing it.
                OnInspection(c);
                ::close(c);
            }
        }
        const size_t nClients = m_mbClients.size();
        // Backwards, because OnModbus erases a client that has gone, which moves only the ones
        // after it, already visited.
        for (size_t i = nClients; i-- > 0;)
        {
            if (cam[4 + i].revents)
                OnModbus(i);
            if (m_bRestartPending)
                break;
        }
        if (!m_bRestartPending && (cam[3].revents & POLLIN))
        {
            const int c = ::accept4(m_mbListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                m_mbClients.push_back(c);
        }
        // Trigger asks for a restart from inside OnModbus, while the client list and the Modbus
        // context are in use. Closing them is put off until the walk over the clients is finished.
        if (m_bRestartPending)
        {
            m_bRestartPending = false;
            BeginRestart(m_opt.nRestartMs);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- datagrams

std::vector<uint8_t> Simulator::Reply(const char* pszCommand) const
{
    Datagram d;
    d.command = pszCommand;
    // Built from the current settings on every call, so an answer to "SETY" already carries the
    // new name and addresses. InUse and the texts from the options stay as given at the start.
    d.fields = {{"Name", m_strName},
                {"ProductID", m_opt.strProductID},
                {"Version", m_opt.strVersion},
                {"InUse", m_opt.bInUse ? "1" : "0"},
                {"Inspection", m_opt.strInspection},
                {"Mode", m_opt.strMode},
                {"SystemError", m_opt.bSystemError ? "1" : "0"},
                {"MAC", FormatMac(m_mac)},
                {"IP", AddressField(m_nIP)},
                {"NetMask", AddressField(m_nNetMask)},
                {"Gateway", AddressField(m_nGateway)}};
    std::vector<uint8_t> out;
    FormatDatagram(d, out);
    return out;
}

void Simulator::SendDatagram(const std::vector<uint8_t>& d, const void* pTo, unsigned nToLen)
{
    // An empty vector stands for a reply that did not fit. Without this test sendto would send the
    // asker a datagram of no bytes.
    if (d.empty())
        return;
    if (::sendto(m_udp, d.data(), d.size(), 0, static_cast<const sockaddr*>(pTo), nToLen) < 0)
        m_log.Note(Errno("send datagram"));
}

void Simulator::OnDatagram()
{
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t nFrom = sizeof from;
    // Non-blocking, because poll may announce a datagram that the system then discards, for
    // example for a bad checksum; a blocking call would stop the whole loop.
    const ssize_t n =
        ::recvfrom(m_udp, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &nFrom);
    if (n < 0)
        return;
    // Answers go back to the asker only, and never to a broadcast or
    // multicast source (no such sender exists; answering one would flood).
    const uint32_t nSender = ntohl(from.sin_addr.s_addr);
    if (from.sin_family != AF_INET || nSender == 0 || nSender == 0xFFFFFFFFu || (nSender >> 28) == 0xE ||
        from.sin_port == 0)
        return;
    const auto d = ParseDatagram(buf, static_cast<size_t>(n));
    const std::string sender = Dotted(nSender) + ":" + std::to_string(ntohs(from.sin_port));
    if (!d)
    {
        m_log.Note("datagram of " + std::to_string(n) + " bytes from " + sender + " is no \"BAN1\" datagram");
        return;
    }
    uint8_t mac[6] = {};
    // "FDIP" and "SETY" act only on the camera whose MAC they name; for another MAC they are
    // passed over without an answer. "DISC" is for every camera and needs no MAC.
    const bool bForMe = ParseMac(d->Field("MAC"), mac) && std::memcmp(mac, m_mac, 6) == 0;
    if (d->command == "DISC")
    {
        if (m_faults[static_cast<size_t>(Fault::NoDiscovery)].Take())
        {
            m_log.Note("\"DISC\" from " + sender + " left unanswered (no-discovery)");
            return;
        }
        SendDatagram(Reply("RPLY"), &from, nFrom);
        // Looked at only after a first answer has gone out, so a "once" switch is not spent on a
        // look-up that no-discovery left unanswered.
        if (m_faults[static_cast<size_t>(Fault::DoubleReply)].Take())
            SendDatagram(Reply("RPLY"), &from, nFrom);
    }
    else if (d->command == "FDIP" && bForMe)
    {
        if (m_faults[static_cast<size_t>(Fault::NoSuggest)].Take())
        {
            m_log.Note("\"FDIP\" from " + sender + " left unanswered (no-suggest)");
            return;
        }
        const uint32_t nAdapter = ParseAddressField(d->Field("IP")).value_or(0);
        const uint32_t nMask = ParseAddressField(d->Field("NetMask")).value_or(0);
        uint32_t nHost = static_cast<uint32_t>(m_opt.nSuggestHost) & ~nMask;
        uint32_t nSuggest = (nAdapter & nMask) | nHost;
        if (nSuggest == nAdapter)
            nSuggest = (nAdapter & nMask) | ((nHost + 1) & ~nMask);
        Datagram g;
        g.command = "GTIP";
        g.fields = {{"Name", m_strName},
                    {"MAC", FormatMac(m_mac)},
                    {"IP", AddressField(nSuggest)},
                    {"NetMask", AddressField(nMask)},
                    {"Gateway", AddressField(0)}};
        std::vector<uint8_t> out;
        FormatDatagram(g, out);
        m_log.Note("\"FDIP\" from " + sender + ": offering " + Dotted(nSuggest));
        SendDatagram(out, &from, nFrom);
    }
    else if (d->command == "SETY" && bForMe)
    {
        if (m_faults[static_cast<size_t>(Fault::NoSet)].Take())
        {
            m_log.Note("\"SETY\" from " + sender + " left unanswered (no-set)");
            return;
        }
        // With keep-name the rest of the request is still carried out, and the answer below shows
        // the old name.
        if (!m_faults[static_cast<size_t>(Fault::KeepName)].Take())
            m_strName = CutUtf8(d->Field("Name"), kNameMax);
        // A camera takes only a mask of leading ones, and an address that is
        // a host of that network; otherwise it keeps its old ones.
        const auto nIP = ParseAddressField(d->Field("IP"));
        const auto nMask = ParseAddressField(d->Field("NetMask"));
        const bool bMaskOk = nMask && *nMask != 0 && ((~*nMask + 1) & ~*nMask) == 0;
        const uint32_t nUse = bMaskOk ? *nMask : m_nNetMask;
        const bool bIPOk = nIP && (~nUse <= 1 || ((*nIP & ~nUse) != 0 && (*nIP & ~nUse) != ~nUse));
        if (!bMaskOk)
            m_log.Note("\"SETY\" from " + sender + ": mask " + d->Field("NetMask") + " refused");
        if (!bIPOk)
            m_log.Note("\"SETY\" from " + sender + ": address " + d->Field("IP") + " refused");
        // Changes what the camera reports. The sockets stay bound to the address from the options,
        // even after a restart.
        if (bIPOk)
            m_nIP = *nIP;
        if (bMaskOk)
            m_nNetMask = *nMask;
        if (auto a = ParseAddressField(d->Field("Gateway")))
            m_nGateway = *a;
        m_log.Note("\"SETY\" from " + sender + ": name \"" + m_strName + "\", address " + Dotted(m_nIP) +
                   "/" + Dotted(m_nNetMask) + ", gateway " + Dotted(m_nGateway));
        SendDatagram(Reply("RPLY"), &from, nFrom);
    }
}

// ---------------------------------------------------------------- Modbus

// Input register 0 carries the ready bit (0x10), input register 1 the done
// bit (0x01), input registers 14 and 15 the exposure in microseconds (low
// word first). Holding registers 2 and 3 take a new exposure, which applies
// when 30 is written to holding register 4. Coil 0 triggers on its rising edge.
void Simulator::OnModbus(size_t nIndex)
{
    const int fd = m_mbClients[nIndex];
    uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
    // One context serves all clients, so it has to be pointed at this client's socket before each
    // receive; modbus_reply below uses the same socket.
    modbus_set_socket(m_mb, fd);
    const int rc = modbus_receive(m_mb, q);
    // A client that closed its connection or sent something unusable is removed. The index of
    // every later client changes, which is why Run walks the list from the end.
    if (rc <= 0)
    {
        ::close(fd);
        m_mbClients.erase(m_mbClients.begin() + static_cast<long>(nIndex));
        return;
    }
    // The header is 7 bytes over TCP, so the function code is q[7], the address q[8] and q[9], and
    // the count q[10] and q[11]. For a single write the last pair is the value instead.
    const int off = modbus_get_header_length(m_mb);
    const uint8_t fn = q[off];
    const int addr = (q[off + 1] << 8) | q[off + 2];
    const int count = (q[off + 3] << 8) | q[off + 4];
    if (fn == MODBUS_FC_READ_INPUT_REGISTERS)
    {
        // The never-ready switch is asked only when register 0 is among those read, so "once"
        // spoils one look at the ready bit and is not used up by reading other registers.
        if (addr == 0 && count >= 1)
        {
            const bool bReady = !m_faults[static_cast<size_t>(Fault::NeverReady)].Take();
            m_map->tab_input_registers[0] = bReady ? 0x10 : 0x00;
        }
        m_map->tab_input_registers[1] = m_bDone ? 0x01 : 0x00;
        // 70000 us is 0x11170: register 14 holds 0x1170 (4464) and register 15 holds 1.
        m_map->tab_input_registers[14] = static_cast<uint16_t>(m_nExposureUs & 0xFFFF);
        m_map->tab_input_registers[15] = static_cast<uint16_t>(m_nExposureUs >> 16);
    }
    // Returns before modbus_reply, which would also store written values. A silent write therefore
    // changes nothing and a silent coil write does not trigger; the connection stays open.
    if (m_faults[static_cast<size_t>(Fault::ModbusSilent)].Take())
    {
        m_log.Note("Modbus function " + std::to_string(fn) + " at " + std::to_string(addr) +
                   " left unanswered (modbus-silent)");
        return;
    }
    // The reply to a single register write repeats the request's first 12 bytes. Here the lowest
    // bit of the value is flipped, so writing 30 is echoed as 31, and the register keeps its old
    // value. The length is tested before Take, so a short request does not use up the switch.
    if (fn == MODBUS_FC_WRITE_SINGLE_REGISTER && rc >= off + 5 &&
        m_faults[static_cast<size_t>(Fault::BadEcho)].Take())
    {
        uint8_t echo[MODBUS_TCP_MAX_ADU_LENGTH];
        std::memcpy(echo, q, static_cast<size_t>(off + 5));
        echo[off + 4] ^= 0x01;
        SendAll(fd, echo, static_cast<size_t>(off + 5));
        m_log.Note("register " + std::to_string(addr) + " write refused with a wrong echo (bad-echo)");
        return;
    }
    // Must be read before modbus_reply, which carries out the write and overwrites the coil.
    const bool bWasPressed = m_map->tab_bits[0] != 0;
    if (modbus_reply(m_mb, q, rc, m_map) < 0)
        m_log.Note(std::string("Modbus reply: ") + modbus_strerror(errno));
    if (fn == MODBUS_FC_WRITE_SINGLE_REGISTER && addr == 4 && m_map->tab_registers[4] == 30)
    {
        // Reverses the split above, low word in register 2: 4464 and 1 give 4464 + 65536 = 70000.
        // Values in 2 and 3 have no effect until 30 arrives in register 4.
        m_nExposureUs = m_map->tab_registers[2] | (uint32_t{m_map->tab_registers[3]} << 16);
        m_log.Note("exposure " + std::to_string(m_nExposureUs) + " us");
    }
    // Comparing coil 0 before and after the write makes a repeated 1 harmless: a client has to
    // write 0 before it can trigger again. The client has its Modbus answer before the frame is
    // made.
    if ((fn == MODBUS_FC_WRITE_SINGLE_COIL || fn == MODBUS_FC_WRITE_MULTIPLE_COILS) && !bWasPressed &&
        m_map->tab_bits[0] != 0)
        Trigger();
}

// ---------------------------------------------------------------- frames

Simulator::Prepared Simulator::MakeFrame(uint64_t nFrame)
{
    Prepared p;
    p.nFrame = nFrame;
    if (!m_images.empty())
    {
        // Frames count from 1, files from 0. With three files frames 1, 2 and 3 take them in order
        // and frame 4 starts again with the first.
        const std::size_t k = (nFrame - 1) % m_images.size();
        const auto& file = m_images[k];
        p.strLog = "file=" + file.filename().string();
        m_imageCache.resize(m_images.size());
        std::optional<ImageCache>& cached = m_imageCache[k];
        std::error_code ec, ec2;
        const auto time = std::filesystem::last_write_time(file, ec);
        const auto size = std::filesystem::file_size(file, ec2);
        // The copy in memory is used only while modification time and size are both what they were
        // when it was read; if either cannot be asked, the file is read again.
        if (!ec && !ec2 && cached && cached->time == time && cached->size == size)
        {
            p.data = cached->data;
            return p;
        }
        cached.reset();
        // Stream reads, not a streambuf iterator: only they leave the end of
        // the file (or a failure) in the stream's state.
        std::ifstream in(file, std::ios::binary);
        char chunk[65536];
        // The last, partly filled chunk makes read fail but still counts in gcount, so it is
        // appended too. The round after it reads nothing and ends the loop.
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
            p.data.insert(p.data.end(), chunk, chunk + in.gcount());
        if (!in.eof() || in.bad())
            m_log.Note("frame " + std::to_string(nFrame) + ": cannot read " + file.string());
        else if (!ec && !ec2 && p.data.size() == size)
            cached = ImageCache{time, size, p.data};
        return p;
    }
    // Cycling follows the order of MarkKind: frame 1 is a circle, 2 a cross, 3 an L, 4 a ring, and
    // 5 a circle again.
    const MarkKind kind = m_opt.bCycleMarks ? static_cast<MarkKind>((nFrame - 1) % 4) : m_opt.mark;
    int nRow = 0, nCol = 0;
    if (m_opt.markAt)
    {
        nRow = m_opt.markAt->first;
        nCol = m_opt.markAt->second;
    }
    else
    {
        // Keep the whole mark and a margin around it inside the frame.
        const int m = m_opt.nMarkSize;
        // Picks the centre at least one mark size from either edge. For a side of 480 and a mark
        // of 40 that is 40 to 439; the mark reaches about 20 pixels, which leaves a margin of
        // about 20. A side of 80 or less goes to its middle, which also keeps the lower bound from
        // passing the upper.
        auto pick = [&](int nSide)
        {
            if (nSide <= 2 * m)
                return nSide / 2;
            return std::uniform_int_distribution<int>(m, nSide - 1 - m)(m_rng);
        };
        // Row before column: the order of the draws decides which positions a given seed produces.
        nRow = pick(m_opt.nHeight);
        nCol = pick(m_opt.nWidth);
    }
    const Grey g = DrawMark(m_opt.nWidth, m_opt.nHeight, static_cast<uint8_t>(m_opt.nBackground),
                            static_cast<uint8_t>(m_opt.nInk), kind, nRow, nCol, m_opt.nMarkSize);
    std::string strError;
    p.data = m_opt.bBmp ? EncodeBmp(g) : EncodeJpeg(g, m_opt.nQuality, strError);
    if (p.data.empty())
        m_log.Note("frame " + std::to_string(nFrame) + ": " + strError);
    p.strLog = std::string("mark=") + MarkName(kind) + " row=" + std::to_string(nRow) +
               " col=" + std::to_string(nCol) + " size=" + std::to_string(m_opt.nMarkSize) +
               " format=" + (m_opt.bBmp ? "bmp" : "jpeg") + " width=" + std::to_string(m_opt.nWidth) +
               " height=" + std::to_string(m_opt.nHeight);
    return p;
}

void Simulator::Trigger()
{
    // Counted even when a restart swallows the frame, so the log numbers triggers, not frames
    // delivered.
    ++m_nFrame;
    m_bDone = false;
    auto take = [&](Fault f) { return m_faults[static_cast<size_t>(f)].Take(); };
    // Every frame fault is taken on each trigger, before the restart is looked at. A "once" switch
    // set together with restart is thus used up by the same trigger.
    const bool bRestart = take(Fault::Restart);
    FrameSender::Job job;
    job.nFrame = m_nFrame;
    job.bDrop = take(Fault::DropFrame);
    job.bTruncated = take(Fault::Truncated);
    job.bBadHeader = take(Fault::BadHeader);
    job.nDelayMs = take(Fault::SlowFrame) ? m_opt.nSlowMs : 0;
    if (bRestart)
    {
        m_log.Line("frame=" + std::to_string(m_nFrame) + " fault=restart");
        // Only noted here, as the caller still uses the sockets; Run closes them afterwards. No
        // frame is queued and the done bit stays off.
        m_bRestartPending = true;
        return;
    }
    // Frames from files are looked at at the trigger, so that a changed file is sent.
    Prepared frame = m_next && m_next->nFrame == m_nFrame ? std::move(*m_next) : MakeFrame(m_nFrame);
    // Emptied in any case, so that Run prepares the following frame at its next pause. The number
    // is compared above because a restart counts a trigger without using the prepared frame, whose
    // number is then out of date.
    m_next.reset();
    job.data = std::move(frame.data);
    const std::string& strLog = frame.strLog;
    std::string strFault;
    for (auto [b, name] :
         {std::pair{job.bDrop, "drop-frame"}, std::pair{job.bTruncated, "truncated"},
          std::pair{job.bBadHeader, "bad-header"}, std::pair{job.nDelayMs > 0, "slow-frame"}})
        if (b)
            strFault += (strFault.empty() ? "" : ",") + std::string(name);
    // The byte count is that of the whole frame, even if a fault sends less, and the clients are
    // those connected now; a delayed frame goes to whoever is connected when it is sent.
    m_log.Line("frame=" + std::to_string(m_nFrame) + " " + strLog + " bytes=" +
               std::to_string(job.data.size()) + " clients=" + std::to_string(m_sender.Clients()) +
               " fault=" + (strFault.empty() ? "none" : strFault));
    m_sender.Queue(std::move(job));
    // Set once the frame is queued, not when it has been sent, so the done bit is on even while a
    // slow frame still waits.
    m_bDone = true;
}

// ---------------------------------------------------------------- inspection

// One request per connection; see docs/smart-camera.md. Status 0 done,
// 1 refused, 2 bad slot or empty inspection, 3 too large, 4 unexpected data,
// 5 unknown command.
void Simulator::OnInspection(int fd)
{
    // One end time for header and payload, so a slow header leaves less time for the data.
    const auto tEnd = Clock::now() + std::chrono::milliseconds(kInspectionDeadlineMs);
    SetSendTimeout(fd);
    uint8_t h[16];
    if (!RecvAll(fd, h, sizeof h, tEnd))
    {
        m_log.Note("inspection request: no whole header");
        return;
    }
    if (std::memcmp(h, "BINS", 4) != 0)
    {
        m_log.Note("inspection request does not begin with \"BINS\"");
        return;
    }
    const std::string cmd(reinterpret_cast<char*>(h + 4), 4);
    // Read as signed, so 0xFFFFFFFF becomes -1 and falls to the range test of "STRT" and "SAVE".
    const int32_t nSlot = static_cast<int32_t>(Get32(h + 8));
    const uint32_t nLen = Get32(h + 12);
    std::vector<uint8_t> payload;
    int32_t nStatus = 0;
    std::vector<uint8_t> answer;
    if (nLen > kMaxUpload)
        nStatus = 3;
    else if (cmd != "SAVE" && nLen != 0)
        nStatus = 4;
    else
    {
        payload.resize(nLen);
        // If the data stops short there is no answer at all: the connection is simply closed,
        // unlike a request that is refused with a status.
        if (nLen > 0 && !RecvAll(fd, payload.data(), nLen, tEnd))
        {
            m_log.Note("inspection \"" + cmd + "\": the announced " + std::to_string(nLen) +
                       " bytes did not come");
            return;
        }
        if (cmd == "INFO")
        {
            if (m_faults[static_cast<size_t>(Fault::InfoFails)].Take())
                nStatus = 1;
            else
            {
                // The answer is the slot in 4 bytes, then name, product and version, each led by
                // its length in 2 bytes, high byte first: "cam1" goes out as 00 04 and its four
                // letters. Each text is cut to 127 bytes.
                answer.resize(4);
                Put32(answer.data(), static_cast<uint32_t>(m_nSlot));
                for (const std::string& s : {CutUtf8(m_strName, 127), CutUtf8(m_opt.strProductID, 127),
                                             CutUtf8(m_opt.strVersion, 127)})
                {
                    answer.push_back(static_cast<uint8_t>(s.size() >> 8));
                    answer.push_back(static_cast<uint8_t>(s.size()));
                    answer.insert(answer.end(), s.begin(), s.end());
                }
            }
        }
        else if (cmd == "STRT")
        {
            if (m_faults[static_cast<size_t>(Fault::StartFails)].Take())
                nStatus = 1;
            else if (nSlot < 0 || nSlot > 99)
                nStatus = 2;
            else
                m_nSlot = nSlot;
        }
        else if (cmd == "SAVE")
        {
            // The slot is checked before it becomes part of a file name: slot 7 is written as
            // "Inspection7.inp". Without an inspection folder a good upload is answered as done
            // and its data is dropped.
            if (nSlot < 0 || nSlot > 99 || payload.empty())
                nStatus = 2;
            else if (!m_opt.inspectionDir.empty())
            {
                const auto file = m_opt.inspectionDir / ("Inspection" + std::to_string(nSlot) + ".inp");
                std::string error;
                if (!ReplaceFile(file, std::string(payload.begin(), payload.end()), &error))
                {
                    nStatus = 1;
                    m_log.Note("inspection upload: cannot write " + error);
                }
            }
        }
        else
        {
            nStatus = 5;
        }
    }
    m_log.Note("inspection \"" + cmd + "\" slot " + std::to_string(nSlot) + ", " + std::to_string(nLen) +
               " bytes: status " + std::to_string(nStatus));
    // The answer has the shape of the request: "BINS", the command repeated, the status where the
    // slot was, then the length of what follows. A refusal carries length 0.
    std::vector<uint8_t> reply(16);
    std::memcpy(reply.data(), "BINS", 4);
    std::memcpy(reply.data() + 4, h + 4, 4);
    Put32(reply.data() + 8, static_cast<uint32_t>(nStatus));
    Put32(reply.data() + 12, static_cast<uint32_t>(answer.size()));
    reply.insert(reply.end(), answer.begin(), answer.end());
    SendAll(fd, reply.data(), reply.size());
}

// ---------------------------------------------------------------- control

void Simulator::OnControl(size_t nIndex)
{
    // Refers into the vector, so c must not be used after the erase at the end.
    auto& c = m_controlClients[nIndex];
    char buf[512];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    bool bClose = n <= 0;
    if (n > 0)
        c.buffer.append(buf, static_cast<size_t>(n));
    // One read may bring several commands or part of one. Each whole line is answered in order,
    // and an unfinished rest waits in the buffer for the next read.
    for (size_t at; !bClose && (at = c.buffer.find('\n')) != std::string::npos;)
    {
        std::string line = c.buffer.substr(0, at);
        c.buffer.erase(0, at + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string answer = Control(line) + "\n";
        SendAll(c.fd, reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    }
    // Whole lines have been taken out by now, so the limit applies to an unfinished line only and
    // stops a client that never sends a line end from filling memory.
    if (c.buffer.size() > kControlLineMax)
        bClose = true;
    if (bClose)
    {
        ::close(c.fd);
        m_controlClients.erase(m_controlClients.begin() + static_cast<long>(nIndex));
    }
}

// Runs one command and returns its answer without the line end, which OnControl adds. Words are
// split at white space; missing ones stay empty and a fifth or later one is ignored.
std::string Simulator::Control(const std::string& line)
{
    std::istringstream in(line);
    std::string verb, a, b, c;
    in >> verb >> a >> b >> c;
    if (verb == "fault")
    {
        const auto f = ParseFault(a);
        if (!f)
            return "ERR unknown fault \"" + a + "\"";
        auto& sw = m_faults[static_cast<size_t>(*f)];
        if (b == "on")
            sw.Set(FaultSwitch::Mode::On);
        else if (b == "off")
            sw.Set(FaultSwitch::Mode::Off);
        else if (b == "once")
            sw.Set(FaultSwitch::Mode::Once);
        else if (b == "for")
        {
            char* pEnd = nullptr;
            const long ms = std::strtol(c.c_str(), &pEnd, 10);
            // Text after the number is refused too: "500ms" stops strtol at "m", so *pEnd is not
            // 0.
            if (c.empty() || *pEnd != 0 || ms <= 0 || ms > 600000)
                return "ERR \"for\" needs milliseconds from 1 to 600000";
            sw.Set(FaultSwitch::Mode::Until, static_cast<int>(ms));
        }
        else
        {
            return "ERR fault " + a + ": on, off, once or for MS";
        }
        m_log.Note("fault " + a + " " + b + (c.empty() ? "" : " " + c));
        return "OK";
    }
    if (verb == "restart")
    {
        long ms = m_opt.nRestartMs;
        if (!a.empty())
        {
            char* pEnd = nullptr;
            ms = std::strtol(a.c_str(), &pEnd, 10);
            if (*pEnd != 0 || ms < 0 || ms > 600000)
                return "ERR restart needs milliseconds from 0 to 600000";
        }
        // While the camera is already down the answer is still OK, but the first restart keeps its
        // time.
        if (!m_bDown)
            BeginRestart(static_cast<int>(ms));
        return "OK";
    }
    if (verb == "status")
    {
        std::string faults;
        // Armed, not Take: asking for the status must leave a "once" switch ready for its event.
        for (size_t i = 0; i < kFaultCount; ++i)
            if (m_faults[i].Armed())
                faults += (faults.empty() ? "" : ",") + std::string(kFaultNames[i]);
        return "OK name=" + m_strName + " ip=" + Dotted(m_nIP) + " netmask=" + Dotted(m_nNetMask) + " slot=" + std::to_string(m_nSlot) +
               " exposure=" + std::to_string(m_nExposureUs) + " frames=" + std::to_string(m_nFrame) +
               " up=" + (m_bDown ? "0" : "1") + " faults=" + (faults.empty() ? "none" : faults);
    }
    if (verb == "quit")
    {
        // Run tests this at the top of its loop, so OnControl still sends the "OK" before the
        // simulator ends.
        m_bQuit = true;
        return "OK";
    }
    return "ERR commands: fault NAME on|off|once|for MS, restart [MS], status, quit";
}

} // namespace smartcam
