// The console program against a station side made of the real controller
// library, both on loopback.
#include "CXCIFile.h"
#include "IControllerLink.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>

extern char** environ;

using namespace linktest;
namespace fs = std::filesystem;

namespace {

// The console as a child process with its standard output on a pipe.
class CConsoleProcess
{
public:
    // withInput: standard input is a pipe (WriteInput, CloseInput), else /dev/null.
    explicit CConsoleProcess(std::vector<std::string> args, bool withInput = false)
    {
        // The path goes in front as argv[0] before the pointers below are taken, since inserting
        // later would move the strings they point at.
        args.insert(args.begin(), KVR_BIN_DIR "/controller-console");
        int out[2];
        int in[2] = {-1, -1};
        // Close-on-exec keeps the child from inheriting its own spare pipe ends. If it held the
        // write end of its standard input, CloseInput would never reach it as end of input. The
        // copies made by adddup2 lose the flag and survive.
        if (pipe2(out, O_CLOEXEC) != 0 || (withInput && pipe2(in, O_CLOEXEC) != 0))
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (withInput)
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // The pointers lead into args, so args must stay unchanged until posix_spawn has returned.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The pid is unspecified after a failed spawn, so it is set back to -1 and the destructor
        // signals nothing.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its copy of the write end. While it stayed open, read would not
        // report end of file after the child exits, and ReadLine would run to its time-out
        // instead.
        close(out[1]);
        m_out = out[0];
        if (withInput)
        {
            close(in[0]);
            m_in = in[1];
        }
    }
    // The text needs its own newline. It goes out in one write, and a short or failed write fails
    // the test.
    void WriteInput(const std::string& text) { EXPECT_EQ(write(m_in, text.data(), text.size()), ssize_t(text.size())); }
    // Gives the console end of input. The -1 keeps the destructor from closing the same descriptor
    // number twice.
    void CloseInput()
    {
        close(m_in);
        m_in = -1;
    }
    // A child that Wait has reaped has m_pid at -1 and is not signalled, as its pid may already
    // belong to another process. One still running is terminated and reaped here, so a failed test
    // leaves no console behind.
    ~CConsoleProcess()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
        if (m_in >= 0)
            close(m_in);
    }
    // The next line of output, "" at the end or on time-out.
    std::optional<std::string> ReadLine(int ms = WaitMs)
    {
        // One deadline covers the whole call, so output trickling in without a newline cannot
        // extend it.
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;)
        {
            // The buffer is searched before polling because one read can bring several lines. With
            // "VT0,4\nVV" buffered, this call returns "VT0,4" and leaves "VV" for the next.
            std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos)
            {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, MsLeft(deadline)) <= 0)
                return std::nullopt;
            char chunk[4096];
            ssize_t got = read(m_out, chunk, sizeof chunk);
            // Zero is end of file. Text without a final newline stays in m_buffer and is not
            // returned.
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Exit code, or -1 when it does not end within ms.
    int Wait(int ms = WaitMs)
    {
        // waitpid has no time-out of its own, so it is asked without blocking every 20 ms until
        // the deadline.
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline)
        {
            int status = 0;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid)
            {
                m_pid = -1;
                // A child ended by a signal gives -2, which keeps a crash apart from the -1 of a
                // time-out and from real exit codes.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // m_pid is kept here, so the destructor still ends the child.
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    // Bytes already read from the pipe but not yet returned as a line.
    std::string m_buffer;
};

// Gives each test its own directory and the station side of the connection. StartConsole must come
// before ConnectStation, because the station opens the Console.xci that the console writes.
class ConsoleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name together keep test programs running side by side out of each
        // other's directories.
        m_dir = fs::temp_directory_path() / ("console-test-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The recorder is shared by all tests in the process, so events of an earlier test would
        // otherwise be counted in this one.
        CRecorder::Get().Reset();
    }
    void TearDown() override
    {
        // The pointer is cleared before the link is destroyed, so a hook starting from here on
        // finds no link rather than a dying one.
        m_live = nullptr;
        m_link.reset();
        fs::remove_all(m_dir);
    }
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before a console is started on it.
    void WriteScript(const std::string& text) { std::ofstream(m_dir / "script.txt") << text; }
    // Starts the console, reads its port line and connects a station to it.
    std::unique_ptr<CConsoleProcess> StartConsole(std::vector<std::string> extra, bool withInput = false)
    {
        // Port 0 lets the system pick a free port. The station learns the number from the profile,
        // so no test depends on a fixed one.
        std::vector<std::string> args = {"--port", "0", "--write-profile", (m_dir / "Console.xci").string(),
                                         "Bench console", "--images", (m_dir / "images").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto console = std::make_unique<CConsoleProcess>(args, withInput);
        // This read is also the synchronisation: callers use Console.xci as soon as StartConsole
        // returns. It takes the port line out of the output, so later reads start after it.
        auto first = console->ReadLine();
        EXPECT_TRUE(first && first->rfind("Listening on 127.0.0.1:", 0) == 0) << first.value_or("(nothing)");
        return console;
    }
    // hook runs on the library thread for each vision command, with the link.
    void ConnectStation(std::function<void(IControllerLink*, const Event&)> hook = nullptr)
    {
        // The hook gets the address of the atomic, not a link, because no link exists yet when it
        // is registered.
        std::atomic<IControllerLink*>* live = &m_live;
        CRecorder::Get().OnVisionText([live, hook](const Event& e) {
            // The console may send before CreateControllerInterface has returned.
            auto deadline = Clock::now() + std::chrono::seconds(5);
            while (!live->load() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (hook && live->load())
                hook(live->load(), e);
        });
        IControllerLink* link = nullptr;
        ASSERT_EQ(CreateControllerInterface((m_dir / "Console.xci").c_str(), 6, 0, RecordMessage, RecordAux,
                                            RecordText, &link, 0, 109, 8192, 0, 0, 0),
                  LinkOK);
        // m_link takes ownership first. Storing the plain pointer in m_live then releases a hook
        // that is already waiting for it.
        m_link.reset(link);
        m_live = link;
        EXPECT_EQ(m_link->GetDisplayName(), "Bench console");
    }

    fs::path m_dir;
    std::unique_ptr<IControllerLink> m_link;
    // Non-owning view of m_link for the library thread, null while there is no link to answer on.
    std::atomic<IControllerLink*> m_live{nullptr};
};

} // namespace

TEST_F(ConsoleTest, ScriptedCommandsGetOneReplyLineEach)
{
    WriteScript("# a comment, then an empty line\n\nVT\nVV\n!showui\n!reset\nVx\nVA0,0,16,16\nVA128,0,16,16\n");
    // A link planted at the first preview's name, pointing where nothing is
    // yet: the preview goes past it and creates nothing through it.
    fs::create_directories(m_dir / "images");
    fs::create_symlink(m_dir / "victim", m_dir / "images" / "preview-0001.png");
    // The console inherits a umask that keeps its previews private.
    const mode_t savedMask = ::umask(077);
    // The 500 ms time-out keeps the wait for the unanswered "Vx" short.
    auto console = StartConsole({"--script", (m_dir / "script.txt").string(), "--quiet", "--timeout", "500"});
    ::umask(savedMask);
    // The PNG signature is enough for the console to choose the extension; the rest need not be a
    // decodable image.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "image bytes";
    ConnectStation([png](IControllerLink* link, const Event& e) {
        std::string reply;
        if (e.bytes == "VT")
            reply = "VT0,4\r";
        else if (e.bytes == "VV")
            reply = "VV4.0.1.0\r";
        else if (e.bytes.rfind("VA128", 0) == 0)
            reply = "Vt1,0,5,6,7,8\r"; // a preview after a find answers as the find
        else if (e.bytes.rfind("VA", 0) == 0)
        {
            if (link->GetDataChannel()->GetCapabilities(0) & LinkCapImageData)
                link->GetDataChannel()->SendData(png.data(), static_cast<std::int32_t>(png.size()));
            reply = "VA0\r";
        }
        if (!reply.empty()) // "Vx" is unknown: silence
            link->GetTextChannel()->Send(reply.c_str(), static_cast<std::int32_t>(reply.size()));
    });
    std::vector<std::string> lines;
    // Nine script lines give five output lines: the comment, the empty line, !showui and !reset
    // print nothing. A missing line becomes "(nothing)" and shows up in the comparison.
    for (int i = 0; i < 5; ++i)
        lines.push_back(console->ReadLine().value_or("(nothing)"));
    EXPECT_EQ(lines, (std::vector<std::string>{"VT0,4", "VV4.0.1.0", "TIMEOUT", "VA0", "Vt1,0,5,6,7,8"}));
    EXPECT_EQ(console->Wait(), 0);

    std::vector<Event> events;
    for (const Event& e : CRecorder::Get().Events())
        if (e.kind != ControllerMsgLinkStatus)
            events.push_back(e);
    // Without the link status events seven remain, in script order: VT, VV, !showui, !reset, Vx
    // and two VA. Indexes 2 and 3 are therefore the two commands that begin with '!'.
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[2].kind, -2);
    EXPECT_EQ(events[2].bytes, "ShowUI");
    EXPECT_EQ(events[3].kind, ControllerMsgBinary);
    EXPECT_EQ(events[3].bytes, std::string("\xDE\xFF", 2));

    // symlink_status looks at the name itself, so even a dangling link created there would count
    // as written.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "victim"))) << "written through the planted link";
    // Number 0001 is taken by the planted link, so the first image is expected under 0002.
    std::ifstream in(m_dir / "images" / "preview-0002.png", std::ios::binary);
    ASSERT_TRUE(in) << "preview saved under its format's extension";
    // With a umask of 077 no group or other permission can remain on a newly created file.
    EXPECT_EQ(fs::status(m_dir / "images" / "preview-0002.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), png);
}

TEST_F(ConsoleTest, TypedCommandsShowTheReplyAndItsTime)
{
    auto console = StartConsole({}, true);
    ConnectStation([](IControllerLink* link, const Event& e) {
        // "VD500" is answered with "VD5000", so the reply cannot be mistaken for the echo of the
        // command.
        std::string reply = e.bytes + "0\r";
        link->GetTextChannel()->Send(reply.c_str(), static_cast<std::int32_t>(reply.size()));
        link->GetTextChannel()->Send("S3\r", 3); // as a saved fiducial would, outside the request
    });
    console->WriteInput("VD500\n");
    std::vector<std::string> lines;
    // Other lines may come in between, so the output is collected up to the unsolicited one and
    // then searched, not compared by position.
    for (auto line = console->ReadLine(); line; line = console->ReadLine())
    {
        lines.push_back(*line);
        if (line->find("unsolicited") != std::string::npos)
            break;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "> VD500"), lines.end());
    auto reply = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("< VD5000  [", 0) == 0; });
    ASSERT_NE(reply, lines.end());
    EXPECT_NE(reply->find(" ms]"), std::string::npos) << *reply;
    EXPECT_EQ(lines.back(), "< S3  (unsolicited)");
    console->CloseInput();
    EXPECT_EQ(console->Wait(), 0) << "end of input ends the console";
}

// The times of a reply and of a ping, with the digits asked for; the ping is
// answered by the station's link alone.
TEST_F(ConsoleTest, ReplyAndPingTimesWithTheDigitsAskedFor)
{
    for (const char* digits : {"0", "3"})
    {
        SCOPED_TRACE(digits);
        auto console = StartConsole({"--time-digits", digits}, true);
        ConnectStation([](IControllerLink* link, const Event&) { link->GetTextChannel()->Send("VE25\r", 5); });
        console->WriteInput("VE\n!ping\n");
        // The starts stand in the order of the commands, because lines skipped while looking for
        // one are gone for the next.
        for (const std::string start : {"< VE25  [", "< pong  ["})
        {
            std::optional<std::string> line;
            do
                line = console->ReadLine();
            while (line && line->rfind(start, 0) != 0);
            ASSERT_TRUE(line) << start;
            // The 4 is the length of " ms]". At least one character of time must be left, or the
            // lengths computed below would wrap around.
            ASSERT_GT(line->size(), start.size() + 4);
            EXPECT_EQ(line->substr(line->size() - 4), " ms]") << *line;
            // For "< VE25  [1.234 ms]" the line has 18 characters and the start 9, so 18 - 9 - 4 =
            // 5 are cut out: "1.234". The point is at 1, which leaves 5 - 1 - 1 = 3 digits.
            // Without a point the count is 0.
            const std::string time = line->substr(start.size(), line->size() - start.size() - 4);
            const std::size_t point = time.find('.');
            EXPECT_EQ(point == std::string::npos ? 0 : time.size() - point - 1, std::size_t(std::stoi(digits)))
                << *line;
        }
        console->CloseInput();
        EXPECT_EQ(console->Wait(), 0);
        // The next round's hook must wait for the new link, not pick up the old pointer.
        m_live = nullptr;
        m_link.reset();
    }
    // The recorder is not reset between the two rounds, so this counts both: one VE each.
    std::size_t others = 0;
    for (const Event& e : CRecorder::Get().Events())
        others += e.kind != ControllerMsgLinkStatus;
    EXPECT_EQ(others, 2u) << "the two VE and nothing of the pings reached the station's callbacks";
}

TEST_F(ConsoleTest, BrokenFramesAndDropsAreSurvived)
{
    // Unknown kind, an oversized claim, then a plain drop: each time the
    // station's library drops or loses the connection and comes back.
    WriteScript("VT\n!raw 4B 56 52 4C 01 42 00 00 00 00 00 00\nVT\n!raw 4B56524C 01 03 0000 01000001\nVT\n!drop\nVT\n");
    auto console = StartConsole({"--script", (m_dir / "script.txt").string(), "--quiet", "--timeout", "5000"});
    ConnectStation([](IControllerLink* link, const Event&) { link->GetTextChannel()->Send("VT0,4\r", 6); });
    std::vector<std::string> lines;
    // The script has four VT, one before the first break and one after each of the three. The raw
    // frames and the drop print no line of their own.
    for (int i = 0; i < 4; ++i)
        lines.push_back(console->ReadLine().value_or("(nothing)"));
    EXPECT_EQ(lines, (std::vector<std::string>(4, "VT0,4")));
    EXPECT_EQ(console->Wait(), 0);
    // Three drops provoked, one when the console ends.
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusLost, 4));
    std::vector<std::int32_t> expected;
    // Four rounds of connecting, connected and lost make twelve statuses.
    for (int i = 0; i < 4; ++i)
        expected.insert(expected.end(), {LinkStatusConnecting, LinkStatusConnected, LinkStatusLost});
    std::vector<std::int32_t> statuses = CRecorder::Get().Statuses();
    // The library may go on trying to connect after the console has gone, so later statuses are
    // cut off. The minimum keeps a list that is too short from being padded with zeros.
    statuses.resize(std::min(statuses.size(), expected.size()));
    EXPECT_EQ(statuses, expected);
}

TEST_F(ConsoleTest, WithoutImageCapabilityTheStationSeesNoBit0x20)
{
    WriteScript("Vp\n");
    auto console = StartConsole({"--script", (m_dir / "script.txt").string(), "--quiet", "--no-images"});
    ConnectStation([](IControllerLink* link, const Event&) {
        // The station reports the capability mask it sees as a decimal number in its reply, which
        // lets the test read it from the console's output.
        std::string reply = "Vp" + std::to_string(link->GetDataChannel()->GetCapabilities(0)) + "\r";
        link->GetTextChannel()->Send(reply.c_str(), static_cast<std::int32_t>(reply.size()));
    });
    // The whole mask is compared, so any bit beside the text one fails the test.
    EXPECT_EQ(console->ReadLine().value_or("(nothing)"), "Vp" + std::to_string(LinkCapText));
    EXPECT_EQ(console->Wait(), 0);
}

TEST_F(ConsoleTest, ProfileWrittenForTheListeningPort)
{
    // The script needs no station, so the console can end with 0 though none connects.
    WriteScript("!quit\n");
    auto console = StartConsole({"--script", (m_dir / "script.txt").string(), "--xmi", "Bench.xmi"});
    CXCIFile xci;
    ASSERT_TRUE(xci.Load((m_dir / "Console.xci").string())) << xci.GetLastError();
    EXPECT_EQ(xci.GetConnectionType(), "ByIP");
    EXPECT_EQ(xci.GetConnectionValue(XCIKeys::IPAddress), "127.0.0.1");
    // Port 0 was asked for; the profile has to carry the port really bound, or a station could not
    // connect with it.
    EXPECT_NE(xci.GetConnectionValue(XCIKeys::Port), "0");
    EXPECT_EQ(xci.GetConnectionValue(XCIKeys::DisplayName), "Bench console");
    EXPECT_EQ(xci.GetPath(XCIKeys::XMIFile), "Bench.xmi");
    EXPECT_EQ(console->Wait(), 0);
}

TEST_F(ConsoleTest, BadArgumentsAndAnAbsentStation)
{
    // Exit code 1 stands for arguments that cannot be used, 2 for a station that did not come in
    // time.
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    WriteScript("VT\n");
    const Case cases[] = {
        {"unknown option", {"--frobnicate"}, 1},
        {"port out of range", {"--port", "70000"}, 1},
        {"more time digits than there are", {"--port", "0", "--time-digits", "4"}, 1},
        {"missing script", {"--port", "0", "--script", (m_dir / "none.txt").string()}, 1},
        {"no station comes", {"--port", "0", "--script", (m_dir / "script.txt").string(), "--connect-timeout", "200"},
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Started directly, because StartConsole expects a port line, which a console refusing its
        // arguments need not print.
        CConsoleProcess console(c.args);
        EXPECT_EQ(console.Wait(), c.exitCode);
    }

    // Something connects but never greets: still no station.
    CConsoleProcess console({"--port", "0", "--script", (m_dir / "script.txt").string(), "--connect-timeout", "500"});
    auto listening = console.ReadLine();
    ASSERT_TRUE(listening && listening->rfind("Listening on 127.0.0.1:", 0) == 0);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(std::stoi(listening->substr(listening->rfind(':') + 1))));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(console.Wait(), 2);
    // The socket stays open until the console has ended, so the missing greeting is what is tested
    // and not a disconnection.
    close(fd);
}

// A reply that comes after its command timed out belongs to that command,
// never to the next one: matched by the command's letter.
TEST_F(ConsoleTest, LateRepliesAreNeverShownAgainstAnotherCommand)
{
    // want holds one piece of text for each remaining output line, in order.
    struct Case
    {
        const char* name;
        bool quiet;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"quiet", true, {"TIMEOUT", "VV4.0.1.0", "VT0,2"}},
        {"verbose", false, {"< no reply within 500 ms", "(late reply to VT,", "< VV4.0.1.0  [", "< VT0,2  ["}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRecorder::Get().Reset();
        WriteScript("VT\nVV\nVT\n");
        // The first VT times out at 500 ms and VV is sent. The station's thread sleeps until 750
        // ms, then answers VT and after it VV, well before VV's own limit at about 1000 ms.
        std::vector<std::string> args = {"--script", (m_dir / "script.txt").string(), "--timeout", "500"};
        if (c.quiet)
            args.push_back("--quiet");
        auto console = StartConsole(args);
        // The first find answers late, while the console already waits for VV.
        auto finds = std::make_shared<std::atomic<int>>(0);
        ConnectStation([finds](IControllerLink* link, const Event& e) {
            std::string reply = e.bytes + "4.0.1.0\r";
            if (e.bytes == "VT")
            {
                // The count goes into the reply, so "VT0,1" is the late answer and "VT0,2" that of
                // the second find.
                if (++*finds == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(750));
                reply = "VT0," + std::to_string(finds->load()) + "\r";
            }
            link->GetTextChannel()->Send(reply.c_str(), static_cast<std::int32_t>(reply.size()));
        });
        std::vector<std::string> lines;
        // Reads until the console closes its output, leaving out status, echo and profile lines,
        // whose number does not matter here.
        for (auto line = console->ReadLine(); line; line = console->ReadLine())
            if (line->rfind("* ", 0) != 0 && line->rfind("> ", 0) != 0 && line->rfind("Profile", 0) != 0)
                lines.push_back(*line);
        EXPECT_EQ(console->Wait(), 0);
        // The sizes must agree before want is indexed below. In the quiet case this also proves
        // that the late reply is not printed.
        ASSERT_EQ(lines.size(), c.want.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(c.want[i]), std::string::npos) << lines[i];
        if (!c.quiet)
        {
            EXPECT_EQ(lines[1].rfind("< VT0,1  (late reply to VT, ", 0), 0u) << lines[1];
        }
        m_link.reset();
        m_live = nullptr;
    }
}

// A failing camera look-up alone takes two passes of 3000 ms: the default
// time-out waits for it.
TEST_F(ConsoleTest, DefaultTimeoutOutlastsAFailingCameraLookUp)
{
    WriteScript("VT\n");
    // No --timeout is given, as the default is what is being tested. The station answers after
    // 6500 ms, just beyond the 2 x 3000 = 6000 ms of the look-up.
    auto console = StartConsole({"--script", (m_dir / "script.txt").string(), "--quiet"});
    ConnectStation([](IControllerLink* link, const Event&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(6500));
        link->GetTextChannel()->Send("VT0,4\r", 6);
    });
    // The test's own wait is set to 10000 ms so that it outlasts the station's delay.
    EXPECT_EQ(console->ReadLine(10000).value_or("(nothing)"), "VT0,4");
    EXPECT_EQ(console->Wait(), 0);
}
