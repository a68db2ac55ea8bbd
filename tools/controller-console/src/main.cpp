// controller-console: the controller's side of the controller link, for
// commissioning and tests. It listens, accepts the station, sends vision
// commands typed or scripted, prints each reply with the time it took and
// saves the preview images that arrive on the data channel.
#include "CXCIFile.h"
#include "IControllerLink.h"
#include "KVRFiles.h"
#include "KVRLinkFrame.h"
#include "KVRText.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace kvrlink;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int DefaultPort = 5001;
// Longer than the slowest command a station answers: a find whose capture
// runs into the smart camera's frame time-outs (5000 ms for the header and
// again for the data, behind the trigger's Modbus exchanges of up to 2000 ms
// each), then the station's one reconnect (a camera look-up of two 3000 ms
// passes and the opening frame) and its one retry capture: about a minute.
constexpr int DefaultReplyTimeoutMs = 65000;
// Replies the console still waits for, so that a late one is told apart.
constexpr std::size_t MaxPendingCommands = 64;
// The limit applies per command, not once per run: WaitForStation starts a fresh deadline each
// time a command finds no greeted station, so a station that drops and comes back gets the full 30
// seconds again.
constexpr int DefaultConnectTimeoutMs = 30000;
// Upper bound of the pause after !raw. The pause ends sooner when the station's connection closes,
// which is the outcome that command waits for.
constexpr int RawSettleMs = 1000;

// The defaults and ranges appear here as plain text, apart from the constants and the ParseInt
// calls that set them. Changing a default port, a time-out or the span of --time-digits means
// changing this text too, since nothing ties the two together.
const char* const Usage =
    "usage: controller-console [options]\n"
    "\n"
    "Plays the machine controller for a vision station (Telvane4): listens for\n"
    "the station's controller link, sends it vision commands and prints its\n"
    "replies. The station connects to the address and port of its connection\n"
    "profile, so start the console first, with --write-profile, then the\n"
    "station with /C=NAME (the same NAME).\n"
    "\n"
    "options:\n"
    "  --address A         IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port P            port to listen on (default 5001; 0 = any free port)\n"
    "  --write-profile PATH NAME\n"
    "                      write the connection profile that points the station at\n"
    "                      this console: PATH ending in .xci is the file itself (NAME\n"
    "                      its display name); otherwise PATH is the connections folder\n"
    "                      (the station's is Quarnex/Sorvex4/Connections under its data\n"
    "                      root: $KVR_DATA_ROOT, else ~/.local/share)\n"
    "                      and the file is PATH/NAME.xci\n"
    "  --xmi PATH          settings document named in that profile (\"XMIFile\")\n"
    "  --script FILE       read the commands from FILE, not from standard input,\n"
    "                      and exit at its end\n"
    "  --quiet             print only the replies, one line per command\n"
    "  --timeout MS        how long to wait for each reply (default 65000: longer than\n"
    "                      the slowest find, a failing capture with the station's\n"
    "                      reconnect and retry)\n"
    "  --connect-timeout MS  how long a command waits for the station to connect\n"
    "                      (default 30000)\n"
    "  --images DIR        folder for the preview images (default: current folder)\n"
    "  --no-images         tell the station not to send previews (no capability 0x20)\n"
    "  --time-digits N     digits after the point of a reply's time (0 to 3, default 1)\n"
    "  --stamps            before each reply line, \"@ <sent> <received>\": the\n"
    "                      monotonic clock's nanoseconds when the command went\n"
    "                      out and its reply came in (the clock the station's\n"
    "                      KVR_STATION_STAMPS hook writes)\n"
    "  --help              this text\n"
    "\n"
    "commands, one per line (empty lines and lines starting with # are skipped):\n"
    "  V...                a vision command, sent as it stands: VT, Vt1, VD250,\n"
    "                      VA0,0,160,120 (preview of 160 x 120), VV, ...\n"
    "  !reset              camera reset (binary message 0xDE 0xFF)\n"
    "  !showui             the text \"ShowUI\": the station shows its window\n"
    "  !text TEXT          any user-interface text\n"
    "  !binary HEX         any binary message, e.g. !binary DE FF\n"
    "  !raw HEX            bytes with no frame around them (tries the station with\n"
    "                      broken frames; it drops the connection and reconnects)\n"
    "  !drop               close the station's connection\n"
    "  !ping               a ping, which the station's link answers itself; prints\n"
    "                      \"< pong  [0.1 ms]\"\n"
    "  !wait MS            wait, still taking what the station sends\n"
    "  !quit               end\n"
    "\n"
    "output: the first line is always \"Listening on A:P\" (the port actually\n"
    "taken). Each vision command then prints its reply without the closing\n"
    "carriage return, as \"< VT0,4  [3.2 ms]\", or with --quiet as the bare\n"
    "\"VT0,4\"; \"TIMEOUT\" (quiet) when no reply came in time, as for unknown\n"
    "letters and P-1, which the station leaves unanswered. A reply is matched to\n"
    "its command by the command's letter (\"VT...\" answers VT, \"Vt...\" also a\n"
    "preview with flags bit 0x80): a reply that comes after its command timed out\n"
    "is never shown as the answer to a later command but as \"< VT0,4  (late reply\n"
    "to VT, 6012.3 ms after it was sent)\", with --quiet on standard error. The !\n"
    "commands print nothing with --quiet. Preview images are saved as\n"
    "DIR/preview-0001.png, -0002 ..., never over an existing file.\n"
    "\n"
    "exit status: 0 at the end of the script or input, or on !quit; 1 for bad\n"
    "options, an unreadable script, a port that cannot be listened on or a\n"
    "profile that cannot be written; 2 when no station connected in time.\n"
    "\n"
    "example:\n"
    "  controller-console --port 0 --write-profile \"$KVR_DATA_ROOT/Quarnex/Sorvex4/Connections\" \\\n"
    "      Bench --script commands.txt --quiet &\n"
    "  Telvane4 /C=Bench /HD\n";

// Filled by ParseOptions and then owned by the console. An option that was not given keeps its
// initial value here; an empty script means that commands come from standard input, an empty
// profilePath that no profile is written, and an empty xmiPath that the profile gets no settings
// document.
struct Options
{
    std::string address = "127.0.0.1";
    int port = DefaultPort;
    std::string script;
    bool quiet = false;
    int replyTimeoutMs = DefaultReplyTimeoutMs;
    int connectTimeoutMs = DefaultConnectTimeoutMs;
    std::string imageDir = ".";
    bool images = true;
    int timeDigits = 1;
    bool stamps = false;
    std::string profilePath;
    std::string profileName;
    std::string xmiPath;
};

// Accepts a whole decimal number within low and high, both included. Empty text fails because
// strtol moves nowhere (end == text), "80x" fails on the leftover character, and a number too
// large for long fails through errno, which is why errno is cleared first. On failure value is
// left as it was.
bool ParseInt(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Walks the arguments once, with i moving past the values an option takes. It returns nothing
// after a bad option, having already printed why, and the caller then only has to exit; --help
// leaves the process from here with status 0.
std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        // Checks that count more arguments follow before any branch reads them. With argc 3 and
        // --port at index 2, 2 + 1 >= 3 holds, so it reports the lack and returns false. The && in
        // the branch then fails, the chain falls through to the last else, and parsing stops there
        // with the usage text.
        auto need = [&](int count) {
            if (i + count >= argc)
            {
                std::cerr << "controller-console: " << a << " needs " << count << " value(s)\n";
                return false;
            }
            return true;
        };
        bool ok = true;
        if (a == "--address" && need(1))
            o.address = argv[++i];
        else if (a == "--port" && need(1))
            ok = ParseInt(argv[++i], 0, 65535, o.port);
        else if (a == "--script" && need(1))
            o.script = argv[++i];
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--timeout" && need(1))
            ok = ParseInt(argv[++i], 1, 3600000, o.replyTimeoutMs);
        else if (a == "--connect-timeout" && need(1))
            ok = ParseInt(argv[++i], 1, 3600000, o.connectTimeoutMs);
        else if (a == "--images" && need(1))
            o.imageDir = argv[++i];
        else if (a == "--no-images")
            o.images = false;
        else if (a == "--stamps")
            o.stamps = true;
        else if (a == "--time-digits" && need(1))
            ok = ParseInt(argv[++i], 0, 3, o.timeDigits);
        else if (a == "--write-profile" && need(2))
        {
            // Two separate statements, because the order matters: the path comes first on the
            // command line and the name second.
            o.profilePath = argv[++i];
            o.profileName = argv[++i];
        }
        else if (a == "--xmi" && need(1))
            o.xmiPath = argv[++i];
        else if (a == "--help" || a == "-h")
        {
            std::cout << Usage;
            std::exit(0);
        }
        else
        {
            std::cerr << "controller-console: unknown or incomplete option " << a << "\n" << Usage;
            return std::nullopt;
        }
        // By now i stands on the value just consumed, so argv[i] is the rejected text while a
        // still holds the option's name.
        if (!ok)
        {
            std::cerr << "controller-console: bad value " << argv[i] << " for " << a << "\n";
            return std::nullopt;
        }
    }
    return o;
}

// The reply as a line: the closing carriage return dropped, other control
// characters made visible.
std::string Printable(const std::vector<std::uint8_t>& bytes)
{
    std::string text(bytes.begin(), bytes.end());
    // One carriage return at most is removed, so a second one in front of it stays and goes
    // through VisibleControls like any other control character.
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return VisibleControls(text);
}

// Picks the file extension from the leading bytes of the image, not from anything the sender says
// about it. Each size test stands before the index accesses it guards, so empty or very short
// payloads fall through to "bin" without reading past the end.
const char* ImageExtension(const std::vector<std::uint8_t>& data)
{
    if (data.size() >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
        return "png";
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return "jpg";
    if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M')
        return "bmp";
    return "bin";
}

// Works on one thread and keeps no reader in the background: sockets and standard input are polled
// in Pump alone. Execute sends a command and calls Pump until a flag or field it watches changes;
// Pump calls Accept or Receive, and Receive hands replies to OnReply, which fills m_reply. Any
// method that calls Pump must therefore expect m_station, m_greeted and m_pending to have changed
// when it returns.
class CConsole
{
public:
    explicit CConsole(Options options) : m_opt(std::move(options)) {}

    int Run();

private:
    bool Listen();
    bool WriteProfile();
    void Pump(int timeoutMs, bool watchInput);
    void Accept();
    void Receive();
    void DropStation(const std::string& why);
    bool SendFrame(LinkFrameKind kind, const void* bytes, std::size_t length);
    bool WaitForStation();
    // false: stop (quit or the station never came)
    bool Execute(const std::string& line);
    void Note(const std::string& text) // progress notes, not in quiet mode
    {
        if (!m_opt.quiet)
            std::cout << text << std::endl;
    }

    // Not constant after start-up: Listen replaces the port with the one the system assigned, and
    // WriteProfile and Run read it from here afterwards.
    Options m_opt;
    int m_listen = -1;
    int m_station = -1;
    // Set once both greetings have been exchanged on the current connection. A connected socket
    // alone is not enough to send commands, so WaitForStation tests both this and m_station.
    bool m_greeted = false;
    // Holds the bytes of a frame that has arrived only in part, so it belongs to one connection
    // and is replaced whenever that connection is dropped.
    CFrameDecoder m_decoder;
    // A vision command sent and not answered yet.
    struct Pending
    {
        std::uint64_t id;
        std::string key; // the start of its reply
        std::string command;
        Clock::time_point sent;
    };
    void OnReply(std::vector<std::uint8_t> payload);
    // Oldest command first, in the order sent; OnReply depends on that order. It is kept when the
    // station disconnects, so a reply that comes over a later connection can still be matched to
    // its command.
    std::deque<Pending> m_pending;
    // Incremented before use, so the first command gets 1 and 0 stays free to mean "none" in
    // m_waitingFor.
    std::uint64_t m_nextId = 0;
    std::uint64_t m_waitingFor = 0; // the command Execute waits for, 0 none
    std::optional<std::vector<std::uint8_t>> m_reply;
    std::vector<std::vector<std::uint8_t>> m_unsolicited; // during the wait, shown after the reply
    int m_imageCount = 0;
    // Bytes read from standard input and not yet executed. One read may bring several lines or
    // part of one; Run cuts it at the line feeds.
    std::string m_input;
    std::string m_profileWritten;
    bool m_inputEnd = false;
    bool m_noStation = false; // a command found no station in time
    bool m_pong = false;      // the answer to !ping came
};

// Leaves m_listen ready for accept and m_opt.port holding the real port. On failure it has printed
// the reason, and Run ends the program with status 1.
bool CConsole::Listen()
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
    {
        std::cerr << "controller-console: socket: " << std::strerror(errno) << "\n";
        return false;
    }
    int on = 1;
    // Lets a console that is restarted at once bind the same port while connections of the
    // previous run are still in TIME_WAIT; without it bind would fail with "address in use".
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(m_opt.port));
    if (inet_pton(AF_INET, m_opt.address.c_str(), &addr.sin_addr) != 1)
    {
        std::cerr << "controller-console: " << m_opt.address << " is not an IPv4 address\n";
        return false;
    }
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 4) != 0)
    {
        std::cerr << "controller-console: cannot listen on " << m_opt.address << ":" << m_opt.port << ": "
                  << std::strerror(errno) << "\n";
        return false;
    }
    // With port 0 the system chooses a free port at bind time, and this is the way to learn which.
    // For a fixed port the call gives back the same number.
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_opt.port = ntohs(addr.sin_port);
    return true;
}

// Must run after Listen, because the port it writes is known only then when port 0 was asked for.
// Without --write-profile there is nothing to do, and that counts as success.
bool CConsole::WriteProfile()
{
    if (m_opt.profilePath.empty())
        return true;
    std::string path = m_opt.profilePath;
    // The lower-case copy serves only the suffix test, so "Bench.XCI" is recognised as a file
    // while the path keeps its own spelling. A folder path "conns" with the name "Bench" becomes
    // "conns/Bench.xci".
    std::string lower = path;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".xci") != 0)
    {
        // The name is checked only where it becomes a file name: a slash would lead into another
        // folder, and an empty name would give a file called just ".xci". When PATH is itself the
        // file, the name is merely displayed and may hold anything.
        if (m_opt.profileName.find('/') != std::string::npos || m_opt.profileName.empty())
        {
            std::cerr << "controller-console: profile name \"" << m_opt.profileName << "\" must be a plain name\n";
            return false;
        }
        path = (fs::path(path) / (m_opt.profileName + ".xci")).string();
    }
    CXCIFile xci;
    xci.SetConnectionType("ByIP");
    // A console on every interface is still reached on loopback from here.
    xci.SetConnectionValue(XCIKeys::IPAddress, m_opt.address == "0.0.0.0" ? "127.0.0.1" : m_opt.address);
    xci.SetConnectionValue(XCIKeys::Port, std::to_string(m_opt.port));
    xci.SetConnectionValue(XCIKeys::DisplayName, m_opt.profileName);
    if (!m_opt.xmiPath.empty())
        xci.SetPath(XCIKeys::XMIFile, m_opt.xmiPath);
    if (!xci.Save(path))
    {
        std::cerr << "controller-console: " << xci.GetLastError() << "\n";
        return false;
    }
    m_profileWritten = path;
    return true;
}

// Ends the current connection and resets what belongs to it, or does nothing when there is none,
// so callers need not check first. The decoder is replaced because half a frame left from the old
// connection would otherwise be joined to the first bytes of the next one. Commands still pending
// are deliberately not touched.
void CConsole::DropStation(const std::string& why)
{
    if (m_station < 0)
        return;
    close(m_station);
    m_station = -1;
    m_greeted = false;
    m_decoder = CFrameDecoder();
    Note("* station disconnected: " + why);
}

void CConsole::Accept()
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    // A client that gave up between poll and accept is no reason to stop, and the current station
    // is still in place at this point; the caller's loop simply polls again.
    if (fd < 0)
        return;
    // A station that restarts comes back before we notice the old connection
    // is dead: the newest one is the station.
    DropStation("replaced by a new connection");
    m_station = fd;
    int on = 1;
    // Sends small frames at once instead of letting TCP hold them back to be merged. Commands are
    // a few bytes long, and such a delay would show up in the times printed for the replies.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Sends are blocking and the program has one thread, so a station that stops reading could
    // hang it. After 5 seconds without progress send fails, and the send loops treat that as a
    // lost connection.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    Note(std::string("* connection from ") + ip + ":" + std::to_string(ntohs(peer.sin_port)));
}

// Returns true once the whole frame has been handed to the socket, which does not mean the station
// has read it. False means there is no station, or that it was dropped here.
bool CConsole::SendFrame(LinkFrameKind kind, const void* bytes, std::size_t length)
{
    if (m_station < 0)
        return false;
    std::vector<std::uint8_t> frame = EncodeFrame(kind, bytes, length);
    std::size_t done = 0;
    while (done < frame.size())
    {
        ssize_t n = send(m_station, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // Part of the frame may already be out, and anything sent after it would be read as its
        // remainder. The connection cannot be used further, so it is dropped rather than the frame
        // being tried again.
        if (n <= 0)
        {
            DropStation(std::string("send failed: ") + std::strerror(errno));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Does one recv and works through whatever it brought: a part of a frame, exactly one, or several.
// Before the greeting only a Hello is accepted; after it frames are dispatched by kind. Pump calls
// it only when poll reported the socket, so recv does not block waiting for data.
void CConsole::Receive()
{
    std::uint8_t buffer[65536];
    ssize_t got = recv(m_station, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR)
        return;
    if (got <= 0)
    {
        // The reason is worked out before DropStation runs, and it has to be: DropStation replaces
        // the decoder, after which Pending() could no longer tell a close inside a frame from an
        // orderly one.
        DropStation(got == 0 ? (m_decoder.Pending() ? "closed in the middle of a frame" : "closed by the station")
                             : std::string("receive failed: ") + std::strerror(errno));
        return;
    }
    std::size_t offset = 0;
    // Feed reports in used how many bytes it took, and the rest of the buffer is offered again. If
    // 100 bytes hold a frame of 60 and the start of another, the first pass takes 60 and the
    // second gets the other 40. The test of m_station matters because answering a ping can drop
    // the station within the loop.
    while (offset < static_cast<std::size_t>(got) && m_station >= 0)
    {
        std::size_t used = 0;
        LinkFrame frame;
        auto r = m_decoder.Feed(buffer + offset, got - offset, used, frame);
        offset += used;
        if (r == CFrameDecoder::Failed)
        {
            DropStation("protocol error: " + m_decoder.Error());
            return;
        }
        if (r == CFrameDecoder::NeedMore)
            return;
        // The station speaks first and the console answers with its own greeting. The capabilities
        // in that answer tell the station whether to send previews, which is all that --no-images
        // changes.
        if (!m_greeted)
        {
            HelloInfo hello;
            std::string error;
            if (frame.kind != LinkFrameKind::Hello || !ParseHello(frame.payload, hello, error))
            {
                DropStation("no greeting: " + (error.empty() ? FrameKindName(std::uint8_t(frame.kind)) + " frame" : error));
                return;
            }
            HelloInfo ours;
            ours.capabilities = LinkCapText | (m_opt.images ? LinkCapImageData : 0u);
            ours.name = "controller-console";
            std::vector<std::uint8_t> bytes = EncodeHello(ours);
            // EncodeHello gives the whole frame; send it as it is.
            std::size_t done = 0;
            while (done < bytes.size())
            {
                ssize_t n = send(m_station, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                {
                    DropStation("cannot send the greeting");
                    return;
                }
                done += static_cast<std::size_t>(n);
            }
            m_greeted = true;
            Note("* station connected: profile \"" + hello.name + "\", application " +
                 std::to_string(hello.applicationId) + ", kind " + std::to_string(hello.clientKind));
            // Goes on with the same buffer, since the station's next frame may have arrived in the
            // same recv as its greeting.
            continue;
        }
        switch (frame.kind)
        {
        case LinkFrameKind::Reply:
            OnReply(std::move(frame.payload));
            break;
        case LinkFrameKind::Data:
        {
            std::error_code ec;
            // The error is not examined here: if the folder could not be made, writing the file
            // fails below and is reported there.
            fs::create_directories(m_opt.imageDir, ec);
            const char* ext = ImageExtension(frame.payload);
            fs::path file;
            // Counts up until a name is free. With preview-0001.png and preview-0002.png left from
            // an earlier run, the first image becomes 0003. The counter is shared by all
            // extensions and is not reset between images. symlink_status looks at the link itself,
            // so a link whose target is gone still counts as a taken name.
            do
            {
                char name[64];
                std::snprintf(name, sizeof name, "preview-%04d.%s", ++m_imageCount, ext);
                file = fs::path(m_opt.imageDir) / name;
            } while (fs::exists(fs::symlink_status(file, ec)));
            std::string error;
            if (!ReplaceFile(file, std::string(frame.payload.begin(), frame.payload.end()), &error))
                std::cerr << "controller-console: cannot write " << error << "\n";
            else
                Note("= preview of " + std::to_string(frame.payload.size()) + " bytes saved to " + file.string());
            break;
        }
        case LinkFrameKind::Ping:
            SendFrame(LinkFrameKind::Pong, frame.payload.data(), frame.payload.size());
            break;
        case LinkFrameKind::Pong:
            m_pong = true;
            break;
        default:
            DropStation("protocol error: " + FrameKindName(std::uint8_t(frame.kind)) +
                        " frame is not sent to the controller");
            return;
        }
    }
}

// The start of a command's reply: "V" and its letter, except a preview that
// runs the find first (flags bit 0x80, read as the station reads it, in
// decimal), which answers as t does.
std::string ReplyKey(const std::string& line)
{
    // Examples: "VA128,0,160,120" gives 128 & 0x80 = 128, so its reply is expected to start with
    // "Vt"; "VA0,0,160,120" gives 0 and keeps "VA". strtol stops at the comma, so only the first
    // number is read as flags. The case of the letter counts: "VT" and "Vt" are different keys.
    if (line.size() > 2 && line.compare(0, 2, "VA") == 0 && (std::strtol(line.c_str() + 2, nullptr, 10) & 0x80) != 0)
        return "Vt";
    return line.substr(0, 2);
}

// Every reply begins with its command's reply key (ReplyKey); the station handles
// commands one after the other, so a reply belongs to the oldest command of
// that letter still waiting, and the commands sent before that one will not
// be answered any more. Texts that answer no command are the station's own
// ("S%d\r" after a selection).
void CConsole::OnReply(std::vector<std::uint8_t> payload)
{
    const std::string text(payload.begin(), payload.end());
    auto it = m_pending.end();
    // Texts that do not start with V skip the search and leave it at end(), which marks them as
    // unsolicited. find_if returns the first match, hence the oldest command with that key.
    if (text.size() >= 2 && text[0] == 'V')
        it = std::find_if(m_pending.begin(), m_pending.end(),
                          [&](const Pending& p) { return text.compare(0, p.key.size(), p.key) == 0; });
    if (it == m_pending.end())
    {
        // While a command is waiting, such texts are set aside so that they are printed after its
        // reply and not between the command and its answer. With no command waiting they are shown
        // at once.
        if (m_waitingFor != 0)
            m_unsolicited.push_back(std::move(payload));
        else
            Note("< " + Printable(payload) + "  (unsolicited)");
        return;
    }
    // Copied because the erase below destroys the entry, while its id, command and send time are
    // still needed.
    const Pending answered = *it;
    // Removes the match and everything older. With VT, VD250 and Vt1 pending, a reply starting
    // with "VD" takes out VT and VD250 and leaves Vt1.
    m_pending.erase(m_pending.begin(), it + 1);
    // Only the command Execute is waiting for right now may fill m_reply. Any other match timed
    // out earlier and is reported as late below, so it cannot pass for the current answer.
    if (answered.id == m_waitingFor)
    {
        m_reply = std::move(payload);
        return;
    }
    char after[48];
    std::snprintf(after, sizeof after, "%.1f ms",
                  std::chrono::duration<double, std::milli>(Clock::now() - answered.sent).count());
    const std::string reply = Printable(payload);
    if (m_opt.quiet)
        std::cerr << "controller-console: late reply to " << answered.command << " (" << after
                  << " after it was sent): " << reply << std::endl;
    else
        std::cout << "< " << reply << "  (late reply to " << answered.command << ", " << after
                  << " after it was sent)" << std::endl;
}

// Waits for one round of events and handles it, for at most timeoutMs, or without limit for -1. It
// can return early for an event the caller does not care about, or with nothing done when poll is
// interrupted, so callers loop on their own condition and work out the remaining time again.
// Standard input is watched only while Run waits for a command.
void CConsole::Pump(int timeoutMs, bool watchInput)
{
    pollfd p[3];
    int n = 0;
    p[n++] = {m_listen, POLLIN, 0};
    int stationAt = -1, inputAt = -1;
    if (m_station >= 0)
    {
        stationAt = n;
        p[n++] = {m_station, POLLIN, 0};
    }
    if (watchInput && !m_inputEnd)
    {
        inputAt = n;
        p[n++] = {STDIN_FILENO, POLLIN, 0};
    }
    if (poll(p, n, timeoutMs) <= 0)
        return;
    // Accepting excludes receiving in the same round. Accept closes the old station and puts a new
    // socket in m_station, so the events in p[stationAt] would belong to a closed descriptor, and
    // recv on the new one could block. Data that is skipped here is reported again by the next
    // poll.
    if (p[0].revents & POLLIN)
        Accept();
    else if (stationAt >= 0 && p[stationAt].revents)
        Receive();
    // Any event counts, not just POLLIN: a pipe whose writer has gone may show POLLHUP alone, and
    // the read that returns 0 is what sets m_inputEnd. After that the descriptor is no longer
    // polled, as it would wake poll at once each time.
    if (inputAt >= 0 && p[inputAt].revents)
    {
        char buffer[4096];
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
            m_inputEnd = true;
        else
            m_input.append(buffer, static_cast<std::size_t>(got));
    }
}

// Returns at once when a greeted station is there. Otherwise it pumps until both connection and
// greeting are complete; a client that connects but fails the greeting is dropped in Receive, and
// the wait goes on with the time that is left.
bool CConsole::WaitForStation()
{
    if (m_station >= 0 && m_greeted)
        return true;
    Note("* waiting for the station ...");
    auto deadline = Clock::now() + std::chrono::milliseconds(m_opt.connectTimeoutMs);
    while (!(m_station >= 0 && m_greeted))
    {
        // The cast drops fractions, so with less than a millisecond left this gives 0 and the wait
        // ends, instead of polling with a zero time-out until the deadline passes.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        Pump(static_cast<int>(left), false);
    }
    return true;
}

// Runs one line to its end, including the wait for the answer. A mistyped ! command or a missing
// reply is reported and still returns true, so a script carries on after it. The order of the
// tests matters: what stands above WaitForStation works with no station connected, and what stands
// below first waits for one.
bool CConsole::Execute(const std::string& raw)
{
    std::string line = raw;
    // Makes scripts with CR LF line ends work: getline leaves "VT\r", and the carriage return must
    // not be sent as part of the command or stay in the comparisons below.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty() || line[0] == '#')
        return true;
    if (line == "!quit")
        return false;
    if (line.rfind("!wait", 0) == 0)
    {
        int ms = 0;
        // The number starts after "!wait ", six characters, so "!wait 500" parses "500". A bare
        // "!wait" passes an empty string, which ParseInt refuses, and the message below follows.
        if (!ParseInt(line.size() > 6 ? line.c_str() + 6 : "", 0, 3600000, ms))
        {
            std::cerr << "controller-console: !wait needs milliseconds\n";
            return true;
        }
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        // Each event ends a Pump early, so the remaining time is taken from the deadline again on
        // every pass. "!wait 0" does not enter the loop at all.
        for (auto left = ms; left > 0;
             left = static_cast<int>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()))
            Pump(left, false);
        return true;
    }
    if (!WaitForStation())
    {
        std::cerr << "controller-console: no station connected within " << m_opt.connectTimeoutMs << " ms\n";
        // Returning false alone would look like !quit; this flag lets Run tell the two apart and
        // end with status 2 instead of 0.
        m_noStation = true;
        return false;
    }
    if (line == "!reset")
    {
        const std::uint8_t reset[2] = {0xDE, 0xFF};
        SendFrame(LinkFrameKind::Binary, reset, sizeof reset);
        Note("> camera reset");
        return true;
    }
    if (line == "!showui")
    {
        SendFrame(LinkFrameKind::UiText, "ShowUI", 6);
        Note("> ShowUI");
        return true;
    }
    if (line.rfind("!text ", 0) == 0)
    {
        SendFrame(LinkFrameKind::UiText, line.data() + 6, line.size() - 6);
        return true;
    }
    bool binary = line.rfind("!binary ", 0) == 0;
    if (binary || line.rfind("!raw ", 0) == 0)
    {
        std::vector<std::uint8_t> bytes;
        std::string hex;
        // Keeps the hexadecimal digits and skips everything else, so "DE FF", "DEFF" and "DE,FF"
        // all give the bytes 0xDE 0xFF. The digits are then taken in pairs, and a single one left
        // at the end is ignored.
        for (char c : line.substr(binary ? 8 : 5))
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += c;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        if (binary)
            SendFrame(LinkFrameKind::Binary, bytes.data(), bytes.size());
        else
        {
            // Bytes as they stand, no frame around them: for trying the
            // station's side with broken frames.
            std::size_t done = 0;
            while (m_station >= 0 && done < bytes.size())
            {
                ssize_t n = send(m_station, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                {
                    DropStation("send failed");
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            Note("> " + std::to_string(bytes.size()) + " raw bytes");
            // Give the station a moment to answer broken bytes by closing, so
            // that the next command goes to the connection it builds anew.
            auto deadline = Clock::now() + std::chrono::milliseconds(RawSettleMs);
            // Pump must keep running during the pause, because the close is noticed only when
            // Receive reads it. The loop ends on that or after RawSettleMs; the next command then
            // waits in WaitForStation for the new connection.
            while (m_station >= 0)
            {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    break;
                Pump(static_cast<int>(left), false);
            }
        }
        return true;
    }
    if (line == "!ping")
    {
        // The station's link answers on its own thread: the link's share of
        // a command's round trip, without the station's queue and dispatch.
        m_pong = false;
        const auto start = Clock::now();
        SendFrame(LinkFrameKind::Ping, "KVRP", 4);
        const auto deadline = start + std::chrono::milliseconds(m_opt.replyTimeoutMs);
        // Also ends when the station is lost, since a new connection would not answer a ping sent
        // on the old one. It shares the time-out of the vision commands.
        while (!m_pong && m_station >= 0)
        {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            Pump(static_cast<int>(left), false);
        }
        if (m_pong)
        {
            char took[32];
            std::snprintf(took, sizeof took, "%.*f ms", m_opt.timeDigits,
                          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            Note(std::string("< pong  [") + took + "]");
        }
        else
            Note("< no pong");
        return true;
    }
    if (line == "!drop")
    {
        DropStation("dropped by the console");
        return true;
    }
    if (line[0] == '!')
    {
        std::cerr << "controller-console: unknown command " << line << "\n";
        return true;
    }

    m_reply.reset();
    m_unsolicited.clear();
    Note("> " + line);
    // Taken after the command has been echoed, so that writing to the console is not counted in
    // the round trip, and before the frame is encoded and sent, which is.
    auto start = Clock::now();
    // Bounds the list when many commands stay unanswered. The oldest is given up, and should its
    // reply still come, it is no longer known as late.
    if (m_pending.size() >= MaxPendingCommands)
        m_pending.pop_front();
    m_waitingFor = ++m_nextId;
    // Entered before sending, so the command is already on the list whenever a reply is read.
    m_pending.push_back({m_waitingFor, ReplyKey(line), line, start});
    SendFrame(LinkFrameKind::VisionText, line.data(), line.size());
    auto deadline = start + std::chrono::milliseconds(m_opt.replyTimeoutMs);
    // Ends on the reply or at the deadline, but not when the connection is lost: Pump goes on
    // accepting, and a station that reconnects within the time can still answer this command.
    while (!m_reply)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        Pump(static_cast<int>(left), false);
    }
    // A command left waiting stays pending: its reply, when it comes, is
    // reported as late.
    m_waitingFor = 0;
    if (!m_reply)
        std::cout << (m_opt.quiet ? "TIMEOUT" : "< no reply within " + std::to_string(m_opt.replyTimeoutMs) + " ms")
                  << std::endl;
    else
    {
        const auto received = Clock::now();
        double ms = std::chrono::duration<double, std::milli>(received - start).count();
        std::string reply = Printable(*m_reply);
        if (m_opt.stamps)
        {
            // Both stamps come from the same time points as the printed duration, so their
            // difference in nanoseconds matches it before rounding.
            auto ns = [](Clock::time_point t)
            { return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()); };
            std::cout << "@ " << ns(start) << " " << ns(received) << std::endl;
        }
        if (m_opt.quiet)
            std::cout << reply << std::endl;
        else
        {
            char took[32];
            // The digits come from --time-digits: a reply after 3.24 ms prints as "3.2 ms" with 1
            // and as "3 ms" with 0.
            std::snprintf(took, sizeof took, "%.*f ms", m_opt.timeDigits, ms);
            std::cout << "< " << reply << "  [" << took << "]" << std::endl;
        }
    }
    for (const std::vector<std::uint8_t>& text : m_unsolicited)
        Note("< " + Printable(text) + "  (unsolicited)");
    m_unsolicited.clear();
    m_reply.reset();
    return true;
}

// Starts the listener, writes the profile and then feeds Execute, either from the script or from
// standard input. The return value is the exit status. Listen comes first so that the profile can
// carry the actual port.
int CConsole::Run()
{
    if (!Listen() || !WriteProfile())
        return 1;
    // Always printed, also when quiet: whoever asked for port 0 needs it, and
    // the profile is complete by now.
    std::cout << "Listening on " << m_opt.address << ":" << m_opt.port << std::endl;
    if (!m_profileWritten.empty())
        Note("Profile written to " + m_profileWritten);
    if (!m_opt.script.empty())
    {
        std::ifstream in(m_opt.script);
        if (!in)
        {
            std::cerr << "controller-console: cannot read the script " << m_opt.script << "\n";
            return 1;
        }
        std::string line;
        // Execute returning false means either !quit or no station in time; m_noStation decides
        // between 0 and 2. The input loop below ends by the same rule.
        while (std::getline(in, line))
            if (!Execute(line))
                return m_noStation ? 2 : 0;
        return 0;
    }
    for (;;)
    {
        // Lines already buffered are executed before polling again. One read can bring several
        // commands, and the wait without limit at the end of the loop would otherwise sleep while
        // they sit in m_input.
        std::size_t end = m_input.find('\n');
        if (end != std::string::npos)
        {
            std::string line = m_input.substr(0, end);
            m_input.erase(0, end + 1);
            if (!Execute(line))
                return m_noStation ? 2 : 0;
            continue;
        }
        if (m_inputEnd)
        {
            // The last line may lack its line feed and is still executed. Its return value is not
            // needed because the program ends either way.
            if (!m_input.empty())
                Execute(m_input);
            return m_noStation ? 2 : 0;
        }
        // Waits without a time limit for input or for the station, so between typed commands
        // previews are saved, pings answered and late replies shown as they arrive.
        Pump(-1, true);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The sends already pass MSG_NOSIGNAL; this covers ordinary writes, such as printing to a pipe
    // whose reader has exited, which would otherwise kill the process.
    signal(SIGPIPE, SIG_IGN);
    std::optional<Options> options = ParseOptions(argc, argv);
    if (!options)
        return 1;
    // Exceptions thrown while the console is built or runs, for instance by the file system or
    // string functions, end in a message and status 1 rather than in an abort.
    try
    {
        CConsole console(std::move(*options));
        return console.Run();
    }
    catch (const std::exception& e)
    {
        std::cerr << "controller-console: " << e.what() << "\n";
        return 1;
    }
}
