// The controller link against a scripted controller on loopback.
#include "CXCIFile.h"
#include "IControllerLink.h"
#include "IXMIDocument.h"
#include "KVRFiles.h"
#include "KVRText.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace linktest;
using kvrlink::LinkFrameKind;
namespace fs = std::filesystem;

namespace {

// true when a log below this test's data root holds text.
bool Logged(const std::string& text)
{
    // Walks the data root recursively and looks for the text as a raw substring of each .html log.
    // The logs are HTML, so a caller has to pass text as it is escaped there, with &quot; for a
    // quotation mark. An unset variable or a missing folder counts as not logged.
    const char* root = std::getenv("KVR_DATA_ROOT");
    std::error_code ec;
    if (!root || !fs::exists(root, ec))
        return false;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
    {
        if (!entry.is_regular_file() || entry.path().extension() != ".html")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        if (content.str().find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Holds one link and one scratch folder per test. The recorder behind CRecorder::Get() outlives a
// single test, so SetUp resets it; otherwise status counts from an earlier test would satisfy the
// waits of the next one.
class ControllerLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id plus test name keeps the folders of test processes running side by side
        // apart. The folder is removed first because an earlier run that was cut off may have left
        // files under the same name.
        m_dir = fs::temp_directory_path() /
                ("link-test-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        CRecorder::Get().Reset();
    }
    void TearDown() override
    {
        // The link goes before the folder: its connection file and its settings path usually lie
        // in there, and its callbacks must have ended before the next test resets the recorder.
        m_link.reset();
        fs::remove_all(m_dir);
    }

    // Saves a connection file called name.xci in the test's folder and returns its full path,
    // which Create takes as the configuration. The file's stem becomes the profile name: "Cutter"
    // gives Cutter.xci and GetProfileName() "Cutter".
    std::string WriteProfile(const std::string& name, std::uint16_t port, const std::string& xmi = "",
                             const std::string& host = "127.0.0.1")
    {
        CXCIFile xci;
        xci.SetConnectionType("ByIP");
        xci.SetConnectionValue(XCIKeys::IPAddress, host);
        xci.SetConnectionValue(XCIKeys::Port, std::to_string(port));
        xci.SetConnectionValue(XCIKeys::DisplayName, name + " display");
        // Without an explicit path the key stays out of the file, and the link then falls back on
        // an .xmi file with the profile's name beside the connection file.
        if (!xmi.empty())
            xci.SetPath(XCIKeys::XMIFile, xmi);
        std::string path = (m_dir / (name + ".xci")).string();
        EXPECT_TRUE(xci.Save(path)) << xci.GetLastError();
        return path;
    }

    // Creates the link through the exported factory and hands ownership to m_link. Values 6 and
    // 109 are the client kind and application id that the controller later finds in the station's
    // greeting.
    std::int32_t Create(const char* configuration)
    {
        IControllerLink* link = nullptr;
        std::int32_t rc = CreateControllerInterface(configuration, 6, 0, RecordMessage, RecordAux, RecordText, &link,
                                                    0, 109, 8192, 0, 0, 0);
        // Runs on failure too, so m_link is then empty. A link from an earlier call is destroyed
        // only here, after the new one has been made; tests that must not have two at once reset
        // m_link themselves.
        m_link.reset(link);
        return rc;
    }

    // A port that nothing listens on (taken and given back at once).
    static std::uint16_t FreePort()
    {
        // The listening probe lives only until the return, so the number is read while it still
        // holds the port. Connection attempts made afterwards are refused until a test opens its
        // own controller there.
        CFakeController probe;
        return probe.Port();
    }

    fs::path m_dir;
    std::unique_ptr<IControllerLink> m_link;
};

} // namespace

TEST_F(ControllerLinkTest, CreatedWhileTheControllerIsDownThenItComesUp)
{
    // Creation has to succeed with nobody listening: the link connects in the background, and a
    // controller that is down is a status, not a creation error.
    std::uint16_t port = FreePort();
    ASSERT_EQ(Create(WriteProfile("Cutter", port).c_str()), LinkOK);
    ASSERT_NE(m_link, nullptr);
    EXPECT_EQ(m_link->GetProfileName(), "Cutter");
    EXPECT_EQ(m_link->GetDisplayName(), "Cutter display");
    ASSERT_NE(m_link->GetTextChannel(), nullptr);
    ASSERT_NE(m_link->GetDataChannel(), nullptr);
    // The status comes from the link's own activity and not from the create call, so the test has
    // to wait for it instead of reading it at once.
    EXPECT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnecting, 1));
    EXPECT_NE(m_link->GetTextChannel()->Send("VT0,4\r", 6), 0) << "nothing to send to yet";
    EXPECT_EQ(m_link->GetDataChannel()->GetCapabilities(0), 0u);
    // Let it fail a few times before the controller appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    // Takes the port that the link has been trying. With waits of 100, 200 and 400 ms, tries fall
    // at about 0, 100 and 300 ms, so several have failed by now and the next one finds a listener.
    CFakeController controller(port);
    ASSERT_TRUE(controller.Listening());
    ASSERT_TRUE(controller.AcceptAndGreet(LinkCapText | LinkCapImageData));
    EXPECT_EQ(controller.StationHello().applicationId, 109u);
    EXPECT_EQ(controller.StationHello().clientKind, 6u);
    EXPECT_EQ(controller.StationHello().name, "Cutter");
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, 1));
    // Each change once: repeated failed attempts are not reported.
    EXPECT_EQ(CRecorder::Get().Statuses(), (std::vector<std::int32_t>{LinkStatusConnecting, LinkStatusConnected}));
    std::string status;
    m_link->GetStatusText(status);
    EXPECT_EQ(status, "Connected to 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(m_link->GetStatus(), LinkStatusConnected);
    // Index 0 returns the capability bits from the controller's greeting, which is why it was 0
    // before the connection. Index 1 returns 0 even while connected.
    EXPECT_EQ(m_link->GetDataChannel()->GetCapabilities(0), LinkCapText | LinkCapImageData);
    EXPECT_EQ(m_link->GetDataChannel()->GetCapabilities(1), 0u);
}

TEST_F(ControllerLinkTest, MessagesReachTheCallbacksAndRepliesGoBack)
{
    CFakeController controller;
    ASSERT_EQ(Create(WriteProfile("Cutter", controller.Port()).c_str()), LinkOK);
    // The station's side: answer each command from the callback's thread.
    IControllerLink* link = m_link.get();
    // Set before the controller greets, so that no command can arrive without something to answer
    // it. The reply is sent from inside the callback, so Send must not wait for that callback to
    // finish.
    CRecorder::Get().OnVisionText([link](const Event& e) {
        std::string reply = e.bytes == "VV" ? "VV4.0.1.0\r" : "VT0,4\r";
        link->GetTextChannel()->Send(reply.c_str(), static_cast<std::int32_t>(reply.size()));
    });
    ASSERT_TRUE(controller.AcceptAndGreet());

    ASSERT_TRUE(controller.Write(LinkFrameKind::VisionText, "VT"));
    auto reply = controller.Read();
    // Read returns something empty on failure, so this must stop the test before the reply is
    // dereferenced.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, LinkFrameKind::Reply);
    EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), "VT0,4\r");

    ASSERT_TRUE(controller.Write(LinkFrameKind::VisionText, "VV"));
    reply = controller.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), "VV4.0.1.0\r");

    ASSERT_TRUE(controller.Write(LinkFrameKind::Binary, std::string("\xDE\xFF", 2)));
    ASSERT_TRUE(controller.Write(LinkFrameKind::UiText, "ShowUI"));
    ASSERT_TRUE(controller.WriteRaw(kvrlink::EncodeAux(7, "xy", 2)));
    // The link answers a ping itself with the same payload. No callback hears of it, which is why
    // the event list below holds five entries for six frames.
    ASSERT_TRUE(controller.Write(LinkFrameKind::Ping, "p1"));
    auto pong = controller.Read();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->kind, LinkFrameKind::Pong);
    EXPECT_EQ(std::string(pong->payload.begin(), pong->payload.end()), "p1");

    // The auxiliary frame is the last one sent that reaches a callback, and frames are handed over
    // in order. Once its event (kind -1) is there, the four before it are there as well.
    ASSERT_TRUE(CRecorder::Get().WaitFor([](const std::vector<Event>& events) {
        return std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == -1; }) == 1;
    }));
    std::vector<Event> got;
    // Status events are left out because they are not what the controller wrote; what remains must
    // match the order of the writes exactly.
    for (const Event& e : CRecorder::Get().Events())
        if (e.kind != ControllerMsgLinkStatus)
            got.push_back(e);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].kind, ControllerMsgVisionText);
    // For text and binary messages the value is the payload's length in bytes, 2 for "VT". For the
    // auxiliary event further down it is the code, 7.
    EXPECT_EQ(got[0].value, 2);
    EXPECT_EQ(got[0].bytes, "VT");
    EXPECT_EQ(got[0].terminated, 0u);
    EXPECT_EQ(got[1].bytes, "VV");
    EXPECT_EQ(got[2].kind, ControllerMsgBinary);
    EXPECT_EQ(got[2].value, 2);
    EXPECT_EQ(got[2].bytes, std::string("\xDE\xFF", 2));
    // The recorder marks its three callbacks by kind: -2 comes from the text callback, -1 from the
    // auxiliary one, and the message callback passes the link's own kinds through.
    EXPECT_EQ(got[3].kind, -2);
    EXPECT_EQ(got[3].bytes, "ShowUI");
    EXPECT_EQ(got[4].kind, -1);
    EXPECT_EQ(got[4].value, 7);
    EXPECT_EQ(got[4].bytes, "xy");

    // Text channel lengths count characters; the data channel takes bytes.
    const char* accented = "V\xC3\xA9\xC3\xA9xyz";
    // Three characters are V and two accented letters of two bytes each, so 1 + 2 + 2 = 5 bytes go
    // out and "xyz" stays behind.
    EXPECT_EQ(link->GetTextChannel()->Send(accented, 3), 0);
    reply = controller.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), "V\xC3\xA9\xC3\xA9");
    // Far larger than a vision text may be, and likely to take several socket reads, so it also
    // shows that a data frame arrives whole and under a limit of its own.
    std::vector<std::uint8_t> image(200000, 0x5A);
    EXPECT_EQ(link->GetDataChannel()->SendData(image.data(), static_cast<std::int32_t>(image.size())), 0);
    auto data = controller.Read();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->kind, LinkFrameKind::Data);
    EXPECT_EQ(data->payload, image);
    // A negative size is refused with a non-zero result instead of being turned into a huge
    // unsigned length.
    EXPECT_NE(link->GetDataChannel()->SendData(image.data(), -1), 0);
    EXPECT_NE(link->GetDataChannel()->SendData(image.data(), static_cast<std::int32_t>(LinkMaxFrameBytes + 1)), 0)
        << "over the frame limit (checked before anything is read)";
}

// The station counts its replies with the common library's CodePointCount;
// the link must send exactly the bytes of that many characters, also when a
// text is not clean UTF-8 (a camera's message in another encoding).
TEST_F(ControllerLinkTest, TextChannelSendsTheCharactersTheStationCounted)
{
    CFakeController controller;
    ASSERT_EQ(Create(WriteProfile("Cutter", controller.Port()).c_str()), LinkOK);
    ASSERT_TRUE(controller.AcceptAndGreet());
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, 1));
    // One call of Send: the text, the number of characters asked for, and the bytes that must
    // arrive. The text goes in as a C string, so none of the cases can contain a zero byte.
    struct Case
    {
        const char* name;
        std::string text;
        std::int32_t characters;
        std::string sent;
    };
    // A byte that does not belong to a valid sequence counts as one character. In "cut sequence"
    // E2 and 82 count as two, so asking for 2 sends both and stops before Z; in "overlong form"
    // asking for 1 sends C0 alone. The stray byte's literal is split because b is a hex digit and
    // would otherwise be read as part of the escape.
    const Case cases[] = {
        {"reply with its carriage return", "VT1,523,12,-4\r", 14, "VT1,523,12,-4\r"},
        {"two-byte characters", "V\xC3\xA9\xC3\xA9xyz", 3, "V\xC3\xA9\xC3\xA9"},
        {"four-byte character", "\xF0\x9F\x98\x80!", 1, "\xF0\x9F\x98\x80"},
        {"stray continuation byte", "a\x80" "b\r", 2, "a\x80"},
        {"cut sequence", "\xE2\x82Z\r", 2, "\xE2\x82"},
        {"overlong form", "\xC0\x80Z", 1, "\xC0"},
        {"surrogate", "\xED\xA0\x80x", 1, "\xED"},
        {"Latin-1 byte in a reply", "VB1,caf\xE9\r", 9, "VB1,caf\xE9\r"},
        {"more characters than the text", "VD0\r", 10, "VD0\r"},
        {"none", "VD0\r", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Checks the table against the library's counter before the link is tried. For "VD0\r"
        // with 10 characters asked, the text has only 4, so the minimum is 4 and the whole text is
        // expected.
        EXPECT_EQ(CodePointCount(c.sent), std::min(std::size_t(c.characters), CodePointCount(c.text)))
            << "the case counts as the station counts";
        ASSERT_EQ(m_link->GetTextChannel()->Send(c.text.c_str(), c.characters), 0);
        // One reply frame is read per case, also for 0 characters, where the frame arrives with an
        // empty payload. Skipping a read would shift the later cases onto the wrong reply.
        auto reply = controller.Read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, LinkFrameKind::Reply);
        EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), c.sent);
    }
    // Exactly the text's own bytes, with no terminator, when the text is not
    // followed by one.
    const char unterminated[] = {'V', 'T', '0', ',', '4', '\r', '\xC3', '\xA9'};
    // Seven characters are eight bytes here, as the last one takes two. The array ends right
    // there, so Send has to stop by its count and must not look for a terminator.
    ASSERT_EQ(m_link->GetTextChannel()->Send(unterminated, 7), 0);
    auto reply = controller.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), std::string(unterminated, 8));
}

TEST_F(ControllerLinkTest, LostConnectionReportsLostThenReconnects)
{
    CFakeController controller;
    ASSERT_EQ(Create(WriteProfile("Cutter", controller.Port()).c_str()), LinkOK);
    ASSERT_TRUE(controller.AcceptAndGreet());
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, 1));
    // Asking for a reconnect while connected succeeds and leaves the connection alone. The exact
    // status list at the end would show an extra Connecting if it did not.
    EXPECT_EQ(ReconnectToTavi(m_link.get()), 0) << "connected: nothing happens";

    controller.Drop();
    // The counts are totals since the recorder was reset, not transitions since the last wait.
    // That is why the second connection is awaited below with a count of 2.
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusLost, 1));
    std::string status;
    m_link->GetStatusText(status);
    EXPECT_NE(status.find("lost"), std::string::npos) << status;
    // The capabilities belong to the connection, so they fall back to 0 with it and do not linger
    // from the last greeting.
    EXPECT_EQ(m_link->GetDataChannel()->GetCapabilities(0), 0u);
    EXPECT_EQ(ReconnectToTavi(m_link.get()), 0);
    ASSERT_TRUE(controller.AcceptAndGreet());
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, 2));
    EXPECT_EQ(CRecorder::Get().Statuses(),
              (std::vector<std::int32_t>{LinkStatusConnecting, LinkStatusConnected, LinkStatusLost,
                                         LinkStatusConnecting, LinkStatusConnected}));
    // A null link is answered with 1 and is not dereferenced.
    EXPECT_EQ(ReconnectToTavi(nullptr), 1);
}

TEST_F(ControllerLinkTest, ReconnectToTaviTriesAtOnceAfterTheBackOffGrew)
{
    std::uint16_t port = FreePort();
    ASSERT_EQ(Create(WriteProfile("Cutter", port).c_str()), LinkOK);
    // 100, 200, 400, ... ms: after this the next try is up to 2 s away.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    CFakeController controller(port);
    ASSERT_TRUE(controller.Listening());
    // Must come after the controller listens. A request made earlier would be spent on a refused
    // attempt and the link would be back in its waiting time.
    ASSERT_EQ(ReconnectToTavi(m_link.get()), 0);
    // With doubling waits the tries fall at about 0, 100, 300, 700, 1500 and 3100 ms, and the next
    // is due near 5100 ms. At 3500 ms that is some 1600 ms away, so a connection within 1200 ms
    // can only come from the request. A longer limit here would let the test pass without it.
    EXPECT_TRUE(controller.AcceptAndGreet(LinkCapText, 1200)) << "the request did not cut the back-off short";
    EXPECT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, 1));
}

// Bytes written raw to a greeted connection, together with the reason that must appear in the log
// when the link drops it.
struct BadInput
{
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* logged; // the reason as the log gives it
};

// Builds only the 12-byte header: magic, version 1, kind, two zero bytes and the payload length.
// No payload follows, so a header with a forbidden length has to be refused on its own, before any
// payload is waited for.
std::vector<std::uint8_t> RawHeader(std::uint8_t kind, std::uint32_t length)
{
    std::vector<std::uint8_t> h = {'K', 'V', 'R', 'L', 1, kind, 0, 0};
    // The length goes out lowest byte first: 8193 is 0x2001 and becomes 01 20 00 00.
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    return h;
}

TEST_F(ControllerLinkTest, BadFramesDropTheConnectionAndTheLinkComesBack)
{
    // Header 12 plus payload 2 makes 14 bytes; without the last one 13 remain, the number both
    // truncation messages give.
    auto truncated = kvrlink::EncodeFrame(LinkFrameKind::VisionText, "VT");
    truncated.pop_back();
    std::vector<BadInput> cases = {
        {"oversized", RawHeader(3, LinkMaxFrameBytes + 1),
         "protocol error: Binary frame claims 16777217 bytes, the limit is 16777216"},
        {"vision text above 8192 bytes", RawHeader(2, 8193),
         "protocol error: VisionText frame claims 8193 bytes, the limit is 8192"},
        {"truncated", truncated, "truncated frame: the controller closed the connection 13 bytes into a frame"},
        {"truncated, the controller stays", truncated,
         "truncated frame: 13 bytes into a frame the controller sent nothing more for 5000 ms"},
        {"unknown kind", RawHeader(0x42, 0), "protocol error: frame of unknown kind 66"},
        {"bad magic", {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2', '0', '0'},
         "protocol error: frame does not start with the magic"},
        {"reply sent to the station", kvrlink::EncodeFrame(LinkFrameKind::Reply, "VT0,4\r"),
         "protocol error: Reply frame is not sent to the station"},
        {"second greeting", kvrlink::EncodeHello({}), "protocol error: a second greeting from the controller"},
        {"aux without code", kvrlink::EncodeFrame(LinkFrameKind::Aux, "ab"),
         "protocol error: auxiliary frame of 2 bytes has no 4-byte code"},
    };
    CFakeController controller;
    // One link and one controller serve all the cases, so each case also proves that the link
    // recovered from the one before.
    ASSERT_EQ(Create(WriteProfile("Cutter", controller.Port()).c_str()), LinkOK);
    std::size_t round = 0;
    for (const BadInput& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Case n waits for the nth Connected and the nth Lost. A bad frame that caused more than
        // one status change, or none, would put these counts out of step.
        ++round;
        ASSERT_TRUE(controller.AcceptAndGreet());
        ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, round));
        ASSERT_TRUE(controller.WriteRaw(c.bytes));
        // Compares the whole name, so only the first truncation case closes the socket. In the
        // second the controller stays connected and silent, and the link has to give up by itself
        // after its 5000 ms; WaitClosed must therefore wait longer than that.
        if (std::string(c.name) == "truncated")
            controller.Drop();
        else
            EXPECT_TRUE(controller.WaitClosed()) << "the library drops the connection";
        ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusLost, round));
        // Looks once, without waiting, so the reason has to be in the log file by the time the
        // Lost status is reported.
        EXPECT_TRUE(Logged("Controller link Cutter: connection to 127.0.0.1:" + std::to_string(controller.Port()) +
                           " dropped: " + c.logged));
    }
    // Nothing of the bad frames reached the station.
    for (const Event& e : CRecorder::Get().Events())
        EXPECT_EQ(e.kind, ControllerMsgLinkStatus);
    // And after all that the link still works.
    ASSERT_TRUE(controller.AcceptAndGreet());
    // After nine bad inputs round is 9, so this waits for the tenth connection.
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, round + 1));
    ASSERT_TRUE(controller.Write(LinkFrameKind::VisionText, "VC"));
    // Looks at the last event only, so the text must arrive after the Connected status of this
    // round.
    EXPECT_TRUE(CRecorder::Get().WaitFor([](const std::vector<Event>& events) {
        return !events.empty() && events.back().kind == ControllerMsgVisionText && events.back().bytes == "VC";
    }));
}

TEST_F(ControllerLinkTest, DestroyDoesNotHangOnADeadPeer)
{
    // The two states in which a destructor could block on a peer: waiting for a greeting, and
    // waiting for the next frame.
    struct Case
    {
        const char* name;
        bool greet;
    };
    for (const Case& c : {Case{"peer accepted but never greets", false}, Case{"connected, peer silent", true}})
    {
        SCOPED_TRACE(c.name);
        // Both cases share one test and hence one SetUp. Without this the Connected count and the
        // status check would see the events of the case before.
        CRecorder::Get().Reset();
        CFakeController controller;
        ASSERT_EQ(Create(WriteProfile("Cutter", controller.Port()).c_str()), LinkOK);
        if (c.greet)
        {
            ASSERT_TRUE(controller.AcceptAndGreet());
            ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, 1));
        }
        else
            ASSERT_TRUE(controller.Accept());
        auto start = Clock::now();
        // The controller is still open and says nothing, so the link has to end its own wait. The
        // bound of 2000 ms lies well under the 5000 ms it allows a peer that stops within a frame.
        m_link.reset();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_LT(took, 2000) << "the destructor waited for the peer";
        // Destroying the link must also close its socket, not just stop its work.
        EXPECT_TRUE(controller.WaitClosed());
        // Stopping is not a status change the station hears about.
        for (std::int32_t s : CRecorder::Get().Statuses())
            EXPECT_NE(s, LinkStatusLost);
    }
}

TEST_F(ControllerLinkTest, CreationFailures)
{
    // The elements are never closed, so the file exists but does not parse. That sets it apart
    // from the missing file, which has an error code of its own.
    std::ofstream(m_dir / "broken.xci") << "<KVR_Connection><KVR_Document Name=\"XCI\">";
    CXCIFile noPort;
    noPort.SetConnectionValue(XCIKeys::IPAddress, "127.0.0.1");
    ASSERT_TRUE(noPort.Save((m_dir / "noport.xci").string()));
    std::string badPort = WriteProfile("badport", 0);
    // A missing file gives LinkErrNoProfile, while one that is there but unusable gives
    // LinkErrProfileInvalid. The path without the .xci ending also gets the latter: it is refused
    // for its form, not reported as absent.
    struct Case
    {
        const char* name;
        std::string configuration;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"missing connection file", (m_dir / "missing.xci").string(), LinkErrNoProfile},
        {"not XML", (m_dir / "broken.xci").string(), LinkErrProfileInvalid},
        {"no port", (m_dir / "noport.xci").string(), LinkErrProfileInvalid},
        {"port 0", badPort, LinkErrProfileInvalid},
        {"a path that is not a connection file", "../etc/passwd", LinkErrProfileInvalid},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Create(c.configuration.c_str()), c.expected);
        EXPECT_EQ(m_link, nullptr);
    }
    // Starts out non-null on purpose, and is never dereferenced, so that the check below proves
    // the factory itself writes null on failure.
    IControllerLink* link = reinterpret_cast<IControllerLink*>(1);
    std::string good = WriteProfile("good", 1000);
    // Each of these calls changes one thing against a good profile: client kind 5, no place for
    // the result, no message callback, and a non-zero value after 8192. The auxiliary and text
    // callbacks are null throughout.
    EXPECT_EQ(CreateControllerInterface(good.c_str(), 5, 0, RecordMessage, nullptr, nullptr, &link, 0, 109, 8192,
                                        0, 0, 0),
              LinkErrClientKind);
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(CreateControllerInterface(good.c_str(), 6, 0, RecordMessage, nullptr, nullptr, nullptr, 0, 109, 8192,
                                        0, 0, 0),
              LinkErrArguments);
    EXPECT_EQ(CreateControllerInterface(good.c_str(), 6, 0, nullptr, nullptr, nullptr, &link, 0, 109, 8192, 0, 0,
                                        0),
              LinkErrArguments);
    EXPECT_EQ(CreateControllerInterface(good.c_str(), 6, 0, RecordMessage, nullptr, nullptr, &link, 0, 109, 8192,
                                        1, 0, 0),
              LinkErrArguments);
}

TEST_F(ControllerLinkTest, ProfilesAreFoundByNameInTheConnectionsFolder)
{
    const char* before = std::getenv("KVR_DATA_ROOT");
    // Copied because setenv may invalidate what getenv returned. After that, before is used only
    // to tell an unset variable from a set one.
    std::string saved = before ? before : "";
    setenv("KVR_DATA_ROOT", (m_dir / "root").c_str(), 1);
    // Asked for after the variable is changed, so the folder lies under the test's own root and
    // real profiles cannot interfere.
    fs::path connections = GetApplicationDataPath("Connections");
    fs::create_directories(connections);
    CXCIFile xci;
    xci.SetConnectionValue(XCIKeys::IPAddress, "127.0.0.1");
    xci.SetConnectionValue(XCIKeys::Port, "1000");
    ASSERT_TRUE(xci.Save((connections / "Line 1.xci").string()));
    // A bare name is looked up as name.xci in the Connections folder. Port 1000 needs no listener,
    // since creation does not wait for a connection.
    EXPECT_EQ(Create("Line 1"), LinkOK);
    ASSERT_NE(m_link, nullptr);
    EXPECT_EQ(m_link->GetDisplayName(), "Line 1") << "display name defaults to the profile name";
    EXPECT_EQ(m_link->GetSettingsFilePath(), (connections / "Line 1.xmi").string());
    m_link.reset();
    EXPECT_EQ(Create("Line 2"), LinkErrNoProfile);
    EXPECT_EQ(Create(nullptr), LinkErrNoProfile) << "no \"Default\" profile";
    EXPECT_EQ(Create("sub/Line 1"), LinkErrProfileInvalid);
    // A variable that was not set has to be removed again; setting it to an empty string would not
    // restore the earlier state.
    if (before)
        setenv("KVR_DATA_ROOT", saved.c_str(), 1);
    else
        unsetenv("KVR_DATA_ROOT");
}

TEST_F(ControllerLinkTest, SettingsDocumentOpenedFromTheProfile)
{
    fs::create_directories(m_dir / "xmi");
    std::ofstream(m_dir / "xmi" / "notxml.xmi") << "this is not XML";
    struct Case
    {
        const char* name;
        std::string xmiKey;
        fs::path expected;
        bool loads;
    };
    // A relative path is resolved against the folder of the connection file and not the working
    // directory. Neither a.xmi nor b.xmi exists, yet the link still gives out a document that
    // carries the resolved name.
    const Case cases[] = {
        {"relative to the connection file", "xmi/a.xmi", m_dir / "xmi" / "a.xmi", false},
        {"absolute", (m_dir / "b.xmi").string(), m_dir / "b.xmi", false},
        {"not XML stays untouched", "xmi/notxml.xmi", m_dir / "xmi" / "notxml.xmi", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Create(WriteProfile("Doc", 1000, c.xmiKey).c_str()), LinkOK);
        EXPECT_EQ(m_link->GetSettingsFilePath(), c.expected.string());
        // The link owns this document, so the pointer must not be used after the reset at the end
        // of the round.
        IXMIDocument* document = m_link->GetSettingsDocument();
        ASSERT_NE(document, nullptr) << "KVRXMIFile.so beside the library";
        EXPECT_EQ(document->GetFileName(), c.expected.string());
        m_link.reset();
    }
    // Read after the links are gone, so it covers both opening and closing: neither may write over
    // a file that could not be parsed.
    std::ifstream in(m_dir / "xmi" / "notxml.xmi");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "this is not XML");

    // Replacing the document: the link holds the new one and destroys it at its end.
    ASSERT_EQ(Create(WriteProfile("Doc", 1000).c_str()), LinkOK);
    IXMIDocument* replacement = CreateXMI();
    // Whoever replaces the document destroys the old one. Until Notify has handed over the
    // replacement, the link's pointer to it must not be used.
    DestroyXMI(m_link->GetSettingsDocument());
    EXPECT_EQ(m_link->GetNotifier()->Notify(LinkNotifySettingsReplaced, 0, replacement), 0);
    EXPECT_EQ(m_link->GetSettingsDocument(), replacement);
    // An unknown notification returns 1 and leaves the document as it is, although a null pointer
    // came with it.
    EXPECT_EQ(m_link->GetNotifier()->Notify(99, 0, nullptr), 1);
    EXPECT_EQ(m_link->GetSettingsDocument(), replacement);
}

TEST_F(ControllerLinkTest, ReplyBelongsToTheConnectionItsCommandCameOn)
{
    CFakeController controller;
    ASSERT_EQ(Create(WriteProfile("Cutter", controller.Port()).c_str()), LinkOK);
    // Picks out the vision texts, so that their index is the number of the command no matter how
    // many status events lie between.
    auto texts = [](const std::vector<Event>& events) {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == ControllerMsgVisionText)
                out.push_back(e);
        return out;
    };
    ASSERT_TRUE(controller.AcceptAndGreet());
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, 1));
    EXPECT_EQ(ControllerTextConnection(), 0u) << "not inside a callback";
    ASSERT_TRUE(controller.Write(LinkFrameKind::VisionText, "VT"));
    ASSERT_TRUE(CRecorder::Get().WaitFor([&](const auto& events) { return texts(events).size() == 1; }));
    // The event carries the connection its command came on. A reply that is worked out later needs
    // this number, because by then GetConnection() may name a newer connection.
    const LinkConnection first = texts(CRecorder::Get().Events())[0].connection;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(m_link->GetConnection(), first);

    // The controller goes while its "VT" is being worked on, and comes back.
    controller.Drop();
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusLost, 1));
    // Zero stands for no connection, so a real connection must never have that number.
    EXPECT_EQ(m_link->GetConnection(), 0u);
    ASSERT_TRUE(controller.AcceptAndGreet());
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, 2));
    ASSERT_TRUE(controller.Write(LinkFrameKind::VisionText, "Vp"));
    ASSERT_TRUE(CRecorder::Get().WaitFor([&](const auto& events) { return texts(events).size() == 2; }));
    const LinkConnection second = texts(CRecorder::Get().Events())[1].connection;
    EXPECT_NE(second, first);
    EXPECT_EQ(m_link->GetConnection(), second);

    ITextChannel* text = m_link->GetTextChannel();
    // Result 5 means that the connection named is gone, although another one is up. The data
    // channel follows the same rule.
    EXPECT_EQ(text->SendOn(first, "VT1,0,-600,-400\r", 16), 5);
    EXPECT_EQ(m_link->GetDataChannel()->SendDataOn(first, "\x89PNG", 4), 5);
    EXPECT_EQ(text->SendOn(second, "Vp1280,1024,2\r", 14), 0);
    // The first frame the new connection receives is the answer to "Vp". Had one of the two stale
    // replies slipped through, it would be read here instead.
    auto reply = controller.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, LinkFrameKind::Reply);
    EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), "Vp1280,1024,2\r");
    EXPECT_TRUE(Logged("reply &quot;VT1,0,-600,-400&quot; for connection " + std::to_string(first) +
                       " dropped: that connection is gone"));
}

TEST_F(ControllerLinkTest, HeldLinkReadsNothingMoreAndLosesNothing)
{
    CFakeController controller;
    ASSERT_EQ(Create(WriteProfile("Cutter", controller.Port()).c_str()), LinkOK);
    ASSERT_TRUE(controller.AcceptAndGreet());
    ASSERT_TRUE(CRecorder::Get().WaitForStatusCount(LinkStatusConnected, 1));
    // Counts only vision texts; the comparison adds 1 or 0. It works on the list it is given, so
    // it can run inside WaitFor's predicate.
    auto countIn = [](const std::vector<Event>& events) {
        std::size_t n = 0;
        for (const Event& e : events)
            n += e.kind == ControllerMsgVisionText;
        return n;
    };
    auto count = [&] { return countIn(CRecorder::Get().Events()); };
    // Held from inside the first callback: the frames that came in the same
    // read wait, they are not handed over.
    IControllerLink* link = m_link.get();
    // Written on the link's callback thread and read on the test's thread, hence atomic.
    std::atomic<bool> held{false};
    CRecorder::Get().OnVisionText([link, &held](const Event& e) {
        // The flag is set after HoldReading has returned, so a test that sees it knows that the
        // hold is in force.
        if (e.bytes == "V1")
            link->HoldReading(true), held = true;
    });
    std::vector<std::uint8_t> burst;
    for (int i = 1; i <= 5; ++i)
    {
        auto frame = kvrlink::EncodeFrame(LinkFrameKind::VisionText, "V" + std::to_string(i));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    // All five frames go out in one write, so that they are likely to reach the link in a single
    // read. V2 to V5 are then already in its hands when V1 sets the hold.
    ASSERT_TRUE(controller.WriteRaw(burst));
    ASSERT_TRUE(CRecorder::Get().WaitFor([&](const auto& events) { return countIn(events) >= 1; }));
    // The recorded event does not prove that the callback has finished, so the flag is awaited
    // separately, with a deadline in place of an endless loop.
    for (auto deadline = Clock::now() + std::chrono::seconds(10); !held && Clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(held);

    // A controller that floods a held link is held up by TCP itself.
    const std::string big = "V" + std::string(8189, 'x');
    // The text has 1 + 8189 = 8190 characters, just under the limit of 8192, so the frames are as
    // large as they can roughly be and still count as valid.
    const auto frame = kvrlink::EncodeFrame(LinkFrameKind::VisionText, big);
    std::size_t sent = 0;
    std::vector<std::uint8_t> rest; // the part of the last frame that did not fit
    for (auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;)
    {
        // Must not block: once the buffers on both sides are full, a blocking send would hang here
        // for as long as the link is held.
        ssize_t n = send(controller.Fd(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
        {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            pollfd p{controller.Fd(), POLLOUT, 0};
            if (poll(&p, 1, 300) <= 0)
                break; // nothing taken for 300 ms: the station's side is full
            continue;
        }
        // A frame sent in part counts as well, since its remaining bytes follow after the release.
        // Stopping there matters: starting another frame in the middle of this one would break the
        // stream.
        ++sent;
        if (std::size_t(n) < frame.size())
        {
            rest.assign(frame.begin() + n, frame.end());
            break;
        }
    }
    ASSERT_GT(sent, 0u);
    // The buffers of the system decide how much fits, so only a generous ceiling is checked. A
    // link that kept reading would take data for the full 20 seconds.
    EXPECT_LT(sent * frame.size(), 256u * 1024 * 1024) << "the link kept reading while held";
    EXPECT_EQ(count(), 1u);

    // Removed before the release, because the callback refers to a local variable of this test and
    // is no longer needed.
    CRecorder::Get().OnVisionText(nullptr);
    m_link->HoldReading(false);
    // Only now is there room for the remainder. It has to go out before the wait below, which
    // counts that last frame too.
    ASSERT_TRUE(rest.empty() || controller.WriteRaw(rest));
    // The five short texts plus each large one, neither more nor fewer: the hold may delay frames
    // but not lose or repeat them.
    ASSERT_TRUE(CRecorder::Get().WaitFor([&](const auto& events) { return countIn(events) == 5 + sent; }, 30000))
        << count() << " of " << 5 + sent;
    std::vector<std::string> firsts;
    // The first six are enough to show the order: the frames that waited inside the link come
    // before those that waited in the socket.
    for (const Event& e : CRecorder::Get().Events())
        if (e.kind == ControllerMsgVisionText && firsts.size() < 6)
            firsts.push_back(e.bytes);
    EXPECT_EQ(firsts, (std::vector<std::string>{"V1", "V2", "V3", "V4", "V5", big}));
}
