/*
 * Plays the camera's side of the network on loopback, so tests can run against real sockets. One
 * thread per camera polls the control and image sockets: 12-byte requests go through ServeControl,
 * and a coil switched on loads a frame that the same loop then sends. In libmodbus mode a second
 * thread serves control and passes triggers on through an atomic flag. Test threads change
 * registers, behaviour and frame source under m_mutex, while Restart and Unplug hand over a
 * command and wait until the loop clears it. Look-up answers come from a separate responder
 * thread.
 */
#include "FakeCamera.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// High byte first, as Modbus wants it: 0x0102 becomes 01 02. Bits above the sixteenth are dropped.
void Put16(Bytes& b, unsigned v)
{
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
// Appends the lowest n bytes of v, low byte first: 1078 (0x436) with n = 4 becomes 36 04 00 00.
void PutLE(Bytes& b, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// nPort goes in and out: 0 lets the kernel pick a free port, which is written back, so a second
// call with the same variable reopens the same port. Returns -1 and leaves nPort alone if bind or
// listen fails.
int ListenOn(std::uint16_t& nPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without SO_REUSEADDR, connections lingering from the previous listener could make bind fail
    // when Restart reopens the port.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(nPort);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0)
    {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    nPort = ntohs(sa.sin_port);
    return fd;
}

// The -1 makes a second call harmless and is what Run tests to see whether a connection exists.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Loops because send may take only part of the data. A failure ends it silently; MSG_NOSIGNAL
// turns a vanished client into an error return instead of a SIGPIPE that would end the test
// process.
void SendBlocking(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0)
    {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        p += r;
        n -= std::size_t(r);
    }
}
} // namespace

Bytes MakeGreyBmp(int w, int h, const std::function<std::uint8_t(int, int)>& pixel)
{
    // Rows are padded to a multiple of four bytes: w = 5 gives 8, w = 8 stays 8.
    const int nStride = (w + 3) & ~3;
    // File header, info header and 256 palette entries of four bytes: the pixels start at byte
    // 1078.
    const std::uint32_t nBits = 14 + 40 + 1024;
    Bytes b = {'B', 'M'};
    PutLE(b, nBits + std::uint32_t(nStride * h), 4);
    PutLE(b, 0, 4);
    PutLE(b, nBits, 4);
    PutLE(b, 40, 4);
    PutLE(b, std::uint32_t(w), 4);
    PutLE(b, std::uint32_t(h), 4);
    PutLE(b, 1, 2);
    PutLE(b, 8, 2);
    PutLE(b, 0, 4);
    PutLE(b, std::uint32_t(nStride * h), 4);
    PutLE(b, 2835, 4);
    PutLE(b, 2835, 4);
    PutLE(b, 256, 4);
    PutLE(b, 0, 4);
    // Entry i has blue, green and red all equal to i, so a pixel's value is its grey level: 0x80
    // gives 0x808080.
    for (int i = 0; i < 256; ++i)
        PutLE(b, std::uint32_t(i) * 0x010101u, 4);
    // A positive height in the header means the lowest row comes first. pixel() still counts rows
    // from the top and isn't called for padding columns.
    for (int row = h - 1; row >= 0; --row) // bottom-up
        for (int col = 0; col < nStride; ++col)
            b.push_back(col < w ? pixel(row, col) : 0);
    return b;
}

// The length is big-endian, unlike the BMP fields: 1126 becomes 00 00 04 66. szMagic must supply
// at least four bytes, copied to offset 8.
Bytes MakeFrameHeader(std::uint32_t nLength, const char* szMagic)
{
    Bytes h(32, 0xEE); // the unused bytes are not zero on purpose
    h[0] = std::uint8_t(nLength >> 24);
    h[1] = std::uint8_t(nLength >> 16);
    h[2] = std::uint8_t(nLength >> 8);
    h[3] = std::uint8_t(nLength);
    std::memcpy(h.data() + 8, szMagic, 4);
    return h;
}

// The announced length counts the data alone, without the 32 header bytes.
Bytes MakeFrame(const Bytes& data)
{
    Bytes f = MakeFrameHeader(std::uint32_t(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

CameraDatagram MakeReply(const std::string& strName, std::uint8_t nMacLast, std::uint32_t nAddress)
{
    CameraDatagram d{};
    std::memcpy(d.data(), "BAN1RPLY", 8);
    char szMac[32];
    std::snprintf(szMac, sizeof szMac, "00:11:22:33:44:%02x", nMacLast);
    // The version value contains a comma behind a backslash, so a reader can't simply split the
    // fields at every comma.
    const std::string text =
        "ProductID=PresencePLUS P4,Version=2.1\\,b,InUse=1,Inspection=slot5,Mode=inspect,"
        "SystemError=0,MAC=" +
        std::string(szMac) + ",IP=" + std::to_string(std::int32_t(nAddress)) +
        ",NetMask=-256,Gateway=0,Name=" + strName + ",";
    // Text starts at byte 12 and ends before byte 499 at the latest; a very long name is cut there
    // without an error.
    std::memcpy(d.data() + 12, text.data(), std::min<std::size_t>(text.size(), 487));
    return d;
}

// ---------------------------------------------------------------------------

FakeLookupResponder::FakeLookupResponder(std::vector<CameraDatagram> replies) : m_replies(std::move(replies))
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // The port was left at 0 for bind, so the one actually given has to be read back.
    socklen_t len = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_nPort = ntohs(sa.sin_port);
    // Started last: Run uses the bound socket, and a datagram sent right after construction
    // already finds it.
    m_thread = std::thread([this] { Run(); });
}

// The socket is closed only after the join, since Run may still be polling it; its 20 ms timeout
// bounds the wait.
FakeLookupResponder::~FakeLookupResponder()
{
    m_bStop = true;
    m_thread.join();
    ::close(m_fd);
}

Bytes FakeLookupResponder::LastReceived()
{
    std::lock_guard lock(m_mutex);
    return m_last;
}

void FakeLookupResponder::Run()
{
    while (!m_bStop)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        std::uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            continue;
        {
            // Request and count are stored before the answers go out, so a test that has received
            // an answer finds both up to date.
            std::lock_guard lock(m_mutex);
            m_last.assign(buf, buf + n);
        }
        ++m_nReceived;
        for (const CameraDatagram& d : m_replies)
            ::sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

// ---------------------------------------------------------------------------

namespace
{
// 0 is idle, 1 closes everything and listens again, 2 closes and stays closed. The camera loop
// sets it back to 0 as its acknowledgement.
std::atomic<int> g_nCommand{0}; // per camera would be nicer; tests run one camera at a time
}

FakeSmartCamera::FakeSmartCamera(const std::string& strName, bool bLibmodbus)
    : m_strName(strName), m_bLibmodbus(bLibmodbus)
{
    // A nonzero register 0 counts as ready; ServeControl puts 0 in its place to play a busy
    // camera.
    m_input[0] = 0x10;
    m_input[1] = 0x01;
    m_lookup = std::make_unique<FakeLookupResponder>(std::vector<CameraDatagram>{MakeReply(strName, 0x33)});
    // The default pixels run from 0 to 5 * 40 + 7 = 207, so each of the 48 is different and fits a
    // byte.
    m_frameSource = []
    { return MakeFrame(MakeGreyBmp(8, 6, [](int r, int c) { return std::uint8_t(r * 40 + c); })); };
    Listen();
    if (m_bLibmodbus)
    {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
        m_pModbus = ctx;
        // 16 coils, no discrete inputs, 16 holding and 16 input registers. This store is separate
        // from m_holding and m_input, so the start values are set again here.
        modbus_mapping_t* map = modbus_mapping_new(16, 0, 16, 16);
        m_pMapping = map;
        map->tab_input_registers[0] = 0x10;
        map->tab_input_registers[1] = 0x01;
        CloseFd(m_controlListen);
        m_controlListen = modbus_tcp_listen(ctx, 1);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ::getsockname(m_controlListen, reinterpret_cast<sockaddr*>(&sa), &len);
        m_nControlPort = ntohs(sa.sin_port);
    }
    m_thread = std::thread([this] { Run(); });
}

// Run joins its Modbus thread before it returns, so after this join nothing else uses the sockets,
// the context or the mapping.
FakeSmartCamera::~FakeSmartCamera()
{
    m_bStop = true;
    m_thread.join();
    CloseFd(m_control);
    CloseFd(m_image);
    CloseFd(m_controlListen);
    CloseFd(m_imageListen);
    if (m_pModbus != nullptr)
        modbus_free(static_cast<modbus_t*>(m_pModbus));
    if (m_pMapping != nullptr)
        modbus_mapping_free(static_cast<modbus_mapping_t*>(m_pMapping));
}

// The first call finds both ports 0 and fills them in; later calls reuse the numbers, so settings
// handed out earlier stay valid.
void FakeSmartCamera::Listen()
{
    if (!m_bLibmodbus)
        m_controlListen = ListenOn(m_nControlPort);
    m_imageListen = ListenOn(m_nImagePort);
}

CEthernetSettings FakeSmartCamera::Settings() const
{
    CEthernetSettings s;
    s.strLookupAddress = "127.0.0.1";
    s.nLookupPort = m_lookup->Port();
    s.nLookupLocalPort = 0;
    s.nControlPort = m_nControlPort;
    s.nImagePort = m_nImagePort;
    return s;
}

// Changes the environment of the whole test process and overwrites earlier values. They stay set
// after this camera is gone, so the next camera must export its own.
void FakeSmartCamera::Export() const
{
    const CEthernetSettings s = Settings();
    ::setenv("KVR_ETHERNET_LOOKUP_ADDRESS", s.strLookupAddress.c_str(), 1);
    ::setenv("KVR_ETHERNET_LOOKUP_PORT", std::to_string(s.nLookupPort).c_str(), 1);
    ::setenv("KVR_ETHERNET_LOOKUP_LOCAL_PORT", "0", 1);
    ::setenv("KVR_ETHERNET_CONTROL_PORT", std::to_string(s.nControlPort).c_str(), 1);
    ::setenv("KVR_ETHERNET_IMAGE_PORT", std::to_string(s.nImagePort).c_str(), 1);
}

// Waits up to 200 * 10 ms = 2 s for the loop to clear the command, which it does after listening
// again, so a client can connect at once. After a timeout it returns without a sign.
void FakeSmartCamera::Restart()
{
    g_nCommand = 1;
    for (int i = 0; i < 200 && g_nCommand != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Same handshake as Restart. The look-up responder isn't touched and keeps answering.
void FakeSmartCamera::Unplug()
{
    g_nCommand = 2;
    for (int i = 0; i < 200 && g_nCommand != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::vector<Bytes> FakeSmartCamera::Requests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeSmartCamera::ClearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// The source runs on the camera's thread with m_mutex held, so it must not call methods of this
// camera that lock, or it would deadlock.
void FakeSmartCamera::SetFrameSource(std::function<Bytes()> source)
{
    std::lock_guard lock(m_mutex);
    m_frameSource = std::move(source);
}

// The poll count starts over, so nReadyAfter counts from this call.
void FakeSmartCamera::SetBehaviour(const ModbusBehaviour& b)
{
    std::lock_guard lock(m_mutex);
    m_behaviour = b;
    m_nReadyPolls = 0;
}

// Reads whichever store the active server writes to; n must be 0 to 15.
std::uint16_t FakeSmartCamera::HoldingRegister(int n)
{
    std::lock_guard lock(m_mutex);
    if (m_pMapping != nullptr)
        return static_cast<modbus_mapping_t*>(m_pMapping)->tab_registers[n];
    return m_holding[n];
}

// Clears holding registers only; the input registers, exposure included, keep their values.
void FakeSmartCamera::ForgetRegisters()
{
    std::lock_guard lock(m_mutex);
    for (std::uint16_t& r : m_holding)
        r = 0;
    if (m_pMapping != nullptr)
        for (int n = 0; n < 16; ++n)
            static_cast<modbus_mapping_t*>(m_pMapping)->tab_registers[n] = 0;
}

// Low word in 14, high word in 15: 70000 (0x11170) is stored as 4464 and 1.
void FakeSmartCamera::SetExposure(std::uint32_t nMicro)
{
    std::lock_guard lock(m_mutex);
    m_input[14] = std::uint16_t(nMicro);
    m_input[15] = std::uint16_t(nMicro >> 16);
    if (m_pMapping != nullptr)
    {
        static_cast<modbus_mapping_t*>(m_pMapping)->tab_input_registers[14] = m_input[14];
        static_cast<modbus_mapping_t*>(m_pMapping)->tab_input_registers[15] = m_input[15];
    }
}

// Picked up when a trigger loads a frame, so a frame already on its way isn't affected. 0 means no
// drop.
void FakeSmartCamera::DropImageAfter(std::size_t nBytes)
{
    std::lock_guard lock(m_mutex);
    m_nDropAfter = nBytes;
}

// Under m_mutex.
void FakeSmartCamera::ServeControl(const Bytes& q, Bytes& reply)
{
    // Recorded before any misbehaviour is applied, so requests left unanswered show up too.
    m_requests.push_back(q);
    // q must hold 12 bytes: transaction in 0-1, unit in 6, function in 7, address in 8-9, and
    // count or value in 10-11.
    const unsigned nTransaction = unsigned(q[0]) << 8 | q[1];
    const std::uint8_t nFunction = q[7];
    const unsigned nAddress = unsigned(q[8]) << 8 | q[9];
    const unsigned nValue = unsigned(q[10]) << 8 | q[11];
    reply.clear();
    if (nFunction == 4)
    {
        const unsigned n = std::min(nValue, 8u);
        Put16(reply, nTransaction);
        Put16(reply, 0);
        // Counts unit, function, byte count and data: two registers give 7, in a reply of 13
        // bytes.
        Put16(reply, 3 + 2 * n);
        reply.push_back(q[6]);
        reply.push_back(4);
        reply.push_back(std::uint8_t(2 * n));
        for (unsigned i = 0; i < n; ++i)
        {
            unsigned v = nAddress + i < 16 ? m_input[nAddress + i] : 0;
            // Only reads of register 0 advance the count. With nReadyAfter = 2 the first two see 0
            // and the third sees the real value.
            if (nAddress + i == 0 && (m_behaviour.bNeverReady || m_nReadyPolls++ < m_behaviour.nReadyAfter))
                v = 0;
            Put16(reply, v);
        }
    }
    else
    {
        // Modbus confirms a single coil or register write by echoing the request.
        reply = q;
        if (nFunction == 6 && nAddress < 16)
        {
            m_holding[nAddress] = std::uint16_t(nValue);
            // Registers 2 and 3 take effect only at this write, so a client has to write them
            // before register 4.
            if (nAddress == 4 && nValue == 30)
            {
                m_input[14] = m_holding[2];
                m_input[15] = m_holding[3];
            }
        }
    }
    if (m_behaviour.bWrongTransaction)
    {
        reply[0] = std::uint8_t((nTransaction + 1) >> 8);
        reply[1] = std::uint8_t(nTransaction + 1);
    }
    // Cutting leaves the length field as it was, so the reply announces more than arrives. Silence
    // comes last and overrides the other settings.
    if (m_behaviour.nCutReplyTo != 0 && reply.size() > m_behaviour.nCutReplyTo)
        reply.resize(m_behaviour.nCutReplyTo);
    if (m_behaviour.bSilent)
        reply.clear();
}

void FakeSmartCamera::Run()
{
    // The buffers and counters here belong to this thread alone; the Modbus thread shares only the
    // two atomic flags.
    Bytes controlIn;
    Bytes imageOut;
    std::size_t nImageSent = 0;
    std::size_t nDropAt = 0;
    std::atomic<bool> bTriggered{false};
    std::thread modbusThread;
    std::atomic<bool> bModbusStop{false};
    if (m_bLibmodbus)
        modbusThread = std::thread(
            [&]
            {
                auto* ctx = static_cast<modbus_t*>(m_pModbus);
                auto* map = static_cast<modbus_mapping_t*>(m_pMapping);
                // Makes modbus_receive return after 50 ms without a request, so the stop flag gets
                // looked at even with an idle client.
                modbus_set_indication_timeout(ctx, 0, 50000);
                while (!bModbusStop)
                {
                    pollfd p{m_controlListen, POLLIN, 0};
                    if (::poll(&p, 1, 20) <= 0)
                        continue;
                    int server = m_controlListen;
                    if (modbus_tcp_accept(ctx, &server) < 0)
                        continue;
                    ++m_nConnections;
                    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
                    while (!bModbusStop)
                    {
                        const int rc = modbus_receive(ctx, query);
                        if (rc == 0)
                            continue;
                        if (rc < 0)
                        {
                            // A timeout only means an idle client; other errors end the connection
                            // and lead back to accept.
                            if (errno == ETIMEDOUT)
                                continue;
                            break;
                        }
                        std::lock_guard lock(m_mutex);
                        m_requests.emplace_back(query, query + rc);
                        // Read before modbus_reply, which carries out the write. Only a change
                        // from 0 to on triggers, so the coil must be released before the next
                        // press counts.
                        const std::uint8_t nCoilBefore = map->tab_bits[0];
                        modbus_reply(ctx, query, rc, map);
                        if (map->tab_registers[4] == 30)
                        {
                            map->tab_input_registers[14] = map->tab_registers[2];
                            map->tab_input_registers[15] = map->tab_registers[3];
                        }
                        if (nCoilBefore == 0 && map->tab_bits[0] != 0)
                            bTriggered = true;
                    }
                    modbus_close(ctx);
                }
            });

    while (!m_bStop)
    {
        if (const int cmd = g_nCommand.load(); cmd != 0)
        {
            CloseFd(m_control);
            CloseFd(m_image);
            // The Modbus thread may be polling this listener, so in libmodbus mode it stays open.
            if (!m_bLibmodbus)
                CloseFd(m_controlListen);
            CloseFd(m_imageListen);
            imageOut.clear();
            controlIn.clear();
            if (cmd == 1)
                Listen();
            g_nCommand = 0;
        }
        if (bTriggered.exchange(false))
        {
            std::lock_guard lock(m_mutex);
            imageOut = m_frameSource();
            nImageSent = 0;
            nDropAt = m_nDropAfter;
        }
        // Entries vary with the mode and the open connections, so each position is remembered,
        // with -1 for an absent one.
        pollfd p[4];
        int n = 0;
        const int iCL = m_bLibmodbus ? -1 : n;
        if (!m_bLibmodbus)
            p[n++] = {m_controlListen, POLLIN, 0};
        const int iIL = n;
        // After Unplug this descriptor is -1, which poll skips.
        p[n++] = {m_imageListen, POLLIN, 0};
        const int iC = m_control >= 0 ? n : -1;
        if (m_control >= 0)
            p[n++] = {m_control, POLLIN, 0};
        const int iI = m_image >= 0 ? n : -1;
        // POLLOUT is asked for only while bytes are waiting; an idle connection is nearly always
        // writable and would make the loop spin.
        if (m_image >= 0)
            p[n++] = {m_image, short(POLLIN | (imageOut.size() > nImageSent ? POLLOUT : 0)), 0};
        if (::poll(p, nfds_t(n), 10) <= 0)
            continue;
        if (iCL >= 0 && (p[iCL].revents & POLLIN))
        {
            CloseFd(m_control);
            m_control = ::accept4(m_controlListen, nullptr, nullptr, SOCK_CLOEXEC);
            controlIn.clear();
            continue; // the events below belong to the old connection
        }
        if (p[iIL].revents & POLLIN)
        {
            CloseFd(m_image);
            m_image = ::accept4(m_imageListen, nullptr, nullptr, SOCK_CLOEXEC);
            // Drops a frame loaded before this client came, so the image connection must be up
            // before the trigger.
            imageOut.clear();
            ++m_nConnections;
            continue;
        }
        // Hang-ups and errors go through recv as well, whose result then closes the socket.
        if (iC >= 0 && (p[iC].revents & (POLLIN | POLLHUP | POLLERR)))
        {
            std::uint8_t buf[512];
            const ssize_t r = ::recv(m_control, buf, sizeof buf, 0);
            if (r <= 0)
                CloseFd(m_control);
            else
            {
                controlIn.insert(controlIn.end(), buf, buf + r);
                // TCP keeps no message borders: 30 bytes received make two requests, and the other
                // 6 wait for more.
                while (controlIn.size() >= 12)
                {
                    Bytes q(controlIn.begin(), controlIn.begin() + 12);
                    controlIn.erase(controlIn.begin(), controlIn.begin() + 12);
                    Bytes reply;
                    bool bSplit = false;
                    {
                        std::lock_guard lock(m_mutex);
                        ServeControl(q, reply);
                        bSplit = m_behaviour.bSplitReplies;
                        // Function 5 with 0xFF is a coil switched on, whatever its address;
                        // switching it off loads nothing. A new press replaces a frame not yet
                        // fully sent.
                        if (q[7] == 5 && q[10] == 0xFF)
                        {
                            imageOut = m_frameSource();
                            nImageSent = 0;
                            nDropAt = m_nDropAfter;
                        }
                    }
                    // Five bytes end in the middle of the two-byte length field, so the client
                    // must join even the header from two reads. The lock is already released, so
                    // the pause doesn't hold up test threads.
                    if (bSplit && reply.size() > 5)
                    {
                        SendBlocking(m_control, reply.data(), 5);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        SendBlocking(m_control, reply.data() + 5, reply.size() - 5);
                    }
                    else if (!reply.empty())
                        SendBlocking(m_control, reply.data(), reply.size());
                }
            }
        }
        if (iI >= 0 && m_image >= 0)
        {
            if (p[iI].revents & (POLLHUP | POLLERR))
                CloseFd(m_image);
            else if (p[iI].revents & POLLIN)
            {
                // Whatever a client sends here is thrown away; the read is for noticing that it
                // has closed.
                std::uint8_t buf[256];
                if (::recv(m_image, buf, sizeof buf, MSG_DONTWAIT) == 0)
                    CloseFd(m_image);
            }
            if (m_image >= 0 && (p[iI].revents & POLLOUT) && imageOut.size() > nImageSent)
            {
                std::size_t nChunk = imageOut.size() - nImageSent;
                // Stops exactly at the limit: with a limit of 100 and 60 sent, at most 40 go out.
                // The inner min keeps the unsigned difference from wrapping.
                if (nDropAt != 0)
                    nChunk = std::min(nChunk, nDropAt - std::min(nDropAt, nImageSent));
                // Doesn't wait, so a slow image reader can't hold up the control side; the rest
                // follows in later rounds.
                const ssize_t r = nChunk == 0 ? 0
                                              : ::send(m_image, imageOut.data() + nImageSent, nChunk,
                                                       MSG_NOSIGNAL | MSG_DONTWAIT);
                if (r > 0)
                    nImageSent += std::size_t(r);
                if (nDropAt != 0 && nImageSent >= nDropAt)
                {
                    CloseFd(m_image);
                    imageOut.clear();
                    std::lock_guard lock(m_mutex);
                    // The drop works once; the next frame goes out whole.
                    m_nDropAfter = 0;
                }
            }
        }
    }
    // The Modbus thread holds references to locals of this function, so it must end before Run
    // returns.
    bModbusStop = true;
    if (modbusThread.joinable())
        modbusThread.join();
}

// ---------------------------------------------------------------------------

void FakeInspection::Reset()
{
    // These values are static and outlive a test, so one that relies on the defaults or counts
    // should reset first.
    nSlot = 5;
    bAnswer = true;
    bStartOk = true;
    nGetInfoCalls = 0;
    nStartCalls = 0;
    nStartedSlot = 0;
}

// Counts refused calls too; on refusal pInfo is left untouched, and on success only its slot is
// written.
int FakeInspection::GetInfo(const char*, InspectionCameraInfo* pInfo)
{
    ++nGetInfoCalls;
    if (!bAnswer)
        return 0;
    pInfo->nSlot = nSlot;
    return 1;
}

// Records the slot even when told to fail. nSlot doesn't follow, so GetInfo reports the old slot
// until the test changes it.
int FakeInspection::StartInspection(const char*, int nStartSlot)
{
    ++nStartCalls;
    nStartedSlot = nStartSlot;
    return bStartOk ? 1 : 0;
}
