// The station's main job over loopback: Telvane4 (hidden) with the Ethernet
// camera plug-in against smartcam-sim, driven by controller-console, whose
// standard input takes one command at a time so that the simulator's faults
// can be switched between commands.
#include "ProcessHarness.h"
#include "StationTestSupport.h"

#include "CFiducial.h"
#include "FindRecord.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

using namespace stationtest;

namespace
{

using processharness::CChild;
using processharness::CLineReader;
using processharness::Fields;

// Each pass lets strtol take a number where p stands; when nothing converts, one character is
// skipped, so letters and commas act as separators. A minus right before a digit is read as the
// sign: "1,57,-640,-512" gives 1, 57, -640, -512. Text without digits gives an empty vector, which
// is why callers check the size before indexing.
std::vector<int> Numbers(const std::string& text)
{
    std::vector<int> numbers;
    const char* p = text.c_str();
    while (*p)
    {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p)
            ++p;
        else
        {
            numbers.push_back(int(v));
            p = end;
        }
    }
    return numbers;
}

// The station's conversion of a frame position to the camera's sensor
// orientation, for the T reply's offsets (which stay in frame orientation).
void ToCamera(int rotation, int flip, int w, int h, int& i, int& j)
{
    // The flip is undone before the rotation, and both work with w and h of the frame as Vp
    // reports it, not of the sensor. Swapping the two steps would mirror the wrong axis at 90 and
    // 270 degrees.
    if (flip == 1)
        i = h - i;
    else if (flip == 2)
        j = w - j;
    // The branches below assign i before they compute j, so both need the untouched values.
    const int i0 = i, j0 = j;
    // With w 1024 and h 1280, frame position i 300, j 200 becomes i 1024 - 200 = 824, j 300. Any
    // rotation other than 90, 180 and 270 leaves the position as it is.
    if (rotation == 90)
        i = w - j0, j = i0;
    else if (rotation == 180)
        i = h - i0, j = w - j0;
    else if (rotation == 270)
        i = j0, j = h - i0;
}

struct Position
{
    int row = 0, col = 0;
};

// Simulator, console and station for one test, in a temporary root.
class CMainJob : public ::testing::Test
{
protected:
    // One name shared by the three programs: the simulator's --name, the profile the console
    // writes and the station's /C= argument.
    static constexpr const char* kProfile = "Cell7";
    static constexpr int kSlack = 1;

    void SetUp() override
    {
        // A skip here still runs TearDown, with no child started and no socket open, so TearDown
        // tests each member before using it.
        for (const char* program :
             {"Telvane4", "smartcam-sim", "controller-console", "KVRCamera_Ethernet.so"})
            if (!std::filesystem::exists(std::string(KVR_BIN_DIR) + "/" + program))
                GTEST_SKIP() << program << " was not built";
    }
    void TearDown() override
    {
        // The console goes first, then the station, then the simulator, so the camera's side
        // outlives the programs that talk to it. Each is given time to end before the next is told
        // to.
        if (m_console)
        {
            m_console->WriteLine("!quit");
            m_console->Wait(5000);
        }
        if (m_station)
        {
            m_station->Signal(SIGTERM);
            m_station->Wait(15000);
        }
        if (m_sim)
        {
            // This travels over m_control, so the socket may only be closed afterwards.
            Control("quit");
            m_sim->Wait(5000);
        }
        if (m_control >= 0)
            ::close(m_control);
        // The logs are read after the three programs have been told to stop and waited for, so
        // their last lines can be included.
        if (HasFailure())
            for (const char* name : {"smartcam-sim.err", "console.err", "Telvane4.err",
                                     "data/Quarnex/Sorvex4/Logs/Telvane4.html"})
            {
                const std::string text = ReadFile(m_roots.Path(name));
                // The size is compared first because it is unsigned: for 1200 bytes, size minus
                // 3000 would wrap to a huge offset and make substr throw. A log of 5000 bytes is
                // printed from offset 2000.
                std::printf("--- %s (last 3000 bytes)\n%s\n", name,
                            text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
            }
    }

    // Starts the three programs; the camera's geometry goes into the
    // station's "Vision" record, the circle's diameter is 80 pixels.
    void Start(const std::vector<std::string>& simArgs = {}, int rotation = 0, int flip = 0)
    {
        // Kept for ExpectFound, which needs the same geometry to turn the T reply back.
        m_rotation = rotation;
        m_flip = flip;
        m_sim = std::make_unique<CChild>();
        // Port 0 lets the system choose free ports, so nothing depends on fixed numbers; the
        // simulator reports the ones it got in its first line of output.
        std::vector<std::string> args = {std::string(KVR_BIN_DIR) + "/smartcam-sim",
                                         "--bind",
                                         "127.0.0.1",
                                         "--discovery-port",
                                         "0",
                                         "--modbus-port",
                                         "0",
                                         "--frame-port",
                                         "0",
                                         "--inspection-port",
                                         "0",
                                         "--control-port",
                                         "0",
                                         "--name",
                                         kProfile,
                                         "--mark",
                                         "circle",
                                         "--mark-size",
                                         "80",
                                         "--restart-ms",
                                         "300",
                                         "--slow-ms",
                                         "5600"};
        // The test's own options, such as the seed or a fault, follow the fixed ones.
        args.insert(args.end(), simArgs.begin(), simArgs.end());
        ASSERT_TRUE(m_sim->Start(args, m_roots.Path("smartcam-sim.err")));
        std::string line;
        ASSERT_TRUE(m_sim->ReadLine(line, 10000));
        ASSERT_EQ(line.rfind("ports ", 0), 0u) << line;
        // The "ports" line becomes a map from name to port. The variables set below carry these
        // numbers to the station and must be in place before it starts, as a child can only
        // inherit what is already set.
        std::map<std::string, std::string> ports = Fields(line);
        ConnectControl(ports["control"]);
        ::setenv("KVR_ETHERNET_LOOKUP_ADDRESS", "127.0.0.1", 1);
        ::setenv("KVR_ETHERNET_LOOKUP_LOCAL_PORT", "0", 1);
        ::setenv("KVR_ETHERNET_LOOKUP_PORT", ports["discovery"].c_str(), 1);
        ::setenv("KVR_ETHERNET_CONTROL_PORT", ports["modbus"].c_str(), 1);
        ::setenv("KVR_ETHERNET_IMAGE_PORT", ports["frame"].c_str(), 1);
        ::setenv("KVR_ETHERNET_INSPECTION_PORT", ports["inspection"].c_str(), 1);

        const std::filesystem::path xmi = m_roots.Path("Cell7.xmi");
        // Diameter 0.08 times resolution 1000 is 80 pixels, the simulator's --mark-size; the two
        // have to change together. m_visionExtra is written here too, so a test must fill it
        // before calling Start.
        ASSERT_TRUE(processharness::WriteVisionDocument(
            xmi, " ImgFlip=\"" + std::to_string(flip) + "\" ImgRotate=\"" + std::to_string(rotation) +
                     "\" FidFindmethod=\"0\" Diameter=\"0.08\" ResolutionX=\"1000\" ResolutionY=\"1000\"" +
                     m_visionExtra));
        std::filesystem::create_directories(m_roots.Path("images"));
        m_console = std::make_unique<CChild>();
        ASSERT_TRUE(m_console->Start(
            {std::string(KVR_BIN_DIR) + "/controller-console", "--address", "127.0.0.1", "--port", "0",
             "--write-profile", (m_roots.Path("data") / "Quarnex/Sorvex4/Connections").string(), kProfile,
             "--xmi", xmi.string(), "--images", m_roots.Path("images").string(), "--quiet", "--timeout",
             "40000", "--connect-timeout", "20000"},
            m_roots.Path("console.err"), true));
        // The station's command line names only the profile and no port, so it is started after
        // the console has announced that it is listening.
        ASSERT_TRUE(m_console->ReadLine(line, 10000));
        ASSERT_EQ(line.rfind("Listening on 127.0.0.1:", 0), 0u) << line;

        m_station = std::make_unique<CChild>();
        ASSERT_TRUE(
            m_station->Start({std::string(KVR_BIN_DIR) + "/Telvane4", "-HD", std::string("/C=") + kProfile},
                             m_roots.Path("Telvane4.err")));
    }

    // One vision command and its reply ("TIMEOUT" when none came).
    std::string Command(const std::string& command)
    {
        // The wait of 60000 is longer than the console's own --timeout of 40000, so a command that
        // gets no answer comes back as the console's reply and not as "<console gone>".
        std::string reply;
        if (!m_console->WriteLine(command) || !m_console->ReadLine(reply, 60000))
            return "<console gone>";
        return reply;
    }

    // The position of the last frame the simulator logged since the last call.
    std::optional<Position> LastFrame()
    {
        // Reads until the simulator has been quiet for 300 ms and keeps the newest frame sent
        // without a fault. The result is empty if there was none. Tests also call it just to
        // discard frames logged earlier, so that the next call sees only those of the command in
        // between.
        std::optional<Position> last;
        std::string line;
        while (m_sim->ReadLine(line, 300))
        {
            std::map<std::string, std::string> f = Fields(line);
            // The two counts keep std::stoi from throwing on a line without a position. A missing
            // fault field reads as an empty string, so such a line is not taken either.
            if (f.count("row") && f.count("col") && f["fault"] == "none")
                last = Position{std::stoi(f["row"]), std::stoi(f["col"])};
        }
        return last;
    }

    void ConnectControl(const std::string& port)
    {
        // The console and the station are started after this connection is made; close-on-exec
        // keeps them from inheriting the socket and holding it open. The descriptor is stored
        // before connecting, so TearDown closes it even if the connection fails.
        m_control = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(std::stoi(port)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(m_control, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        m_controlReader.Attach(m_control);
    }
    // One line to the simulator's control socket and its answer.
    std::string Control(const std::string& command)
    {
        const std::string line = command + "\n";
        // MSG_NOSIGNAL turns a write to a simulator that has gone into a failed send; without it
        // SIGPIPE would end the whole test program. A partial send counts as a failure as well,
        // and both give an empty answer.
        if (m_control < 0 ||
            ::send(m_control, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
            return "";
        std::string answer;
        m_controlReader.ReadLine(answer, 5000);
        return answer;
    }

    // T and t find the circle where the simulator drew it, in the camera's
    // orientation (the frame size comes from Vp), within a pixel; a score
    // below 100 (0.1) is a size-matched circle, not the blob fallback (which
    // scores at least 100000). The disc of 80 measures 81 across: its
    // anti-aliased rim.
    void ExpectFound(int w, int h)
    {
        const std::string t = Command("VT");
        // Read straight after the command, so that the position belongs to the frame this command
        // captured.
        std::optional<Position> at = LastFrame();
        ASSERT_TRUE(at) << t;
        std::vector<int> v = Numbers(t.substr(2));
        ASSERT_EQ(t.rfind("VT1,", 0), 0u) << t;
        ASSERT_EQ(v.size(), 4u) << t;
        EXPECT_LT(v[1], 100) << t;
        int i = -v[3], j = -v[2]; // offsets: reference 0,0 minus the found centre, J first
        ToCamera(m_rotation, m_flip, w, h, i, j);
        EXPECT_NEAR(i, at->row, kSlack) << t;
        EXPECT_NEAR(j, at->col, kSlack) << t;

        // This reply holds positions instead of offsets, column before row, and they are compared
        // without ToCamera because they are already in the camera's orientation. The last two
        // numbers are the measured size.
        const std::string t1 = Command("Vt1");
        // The second command captures a frame of its own, so the position from the first must not
        // be reused.
        at = LastFrame();
        ASSERT_TRUE(at) << t1;
        ASSERT_EQ(t1.rfind("Vt1,", 0), 0u) << t1;
        v = Numbers(t1.substr(2));
        ASSERT_EQ(v.size(), 6u) << t1;
        EXPECT_LT(v[1], 100) << t1;
        EXPECT_NEAR(v[2], at->col, kSlack) << t1;
        EXPECT_NEAR(v[3], at->row, kSlack) << t1;
        EXPECT_NEAR(v[4], 81, 1) << t1;
        EXPECT_NEAR(v[5], 81, 1) << t1;
    }

    // Declared first and so destroyed last: the children's objects are gone before the
    // directories' owner is.
    CTempRoots m_roots;
    std::unique_ptr<CChild> m_sim, m_console, m_station;
    // -1 means not connected; Control and TearDown both rely on it.
    int m_control = -1;
    CLineReader m_controlReader;
    int m_rotation = 0, m_flip = 0;
    std::string m_visionExtra; // more attributes of the "Vision" record
};

TEST_F(CMainJob, FindsTheDrawnCircleStepsTheExposureAndSavesAPreview)
{
    Start({"--seed", "7"});
    ASSERT_EQ(Command("Vp"), "Vp1280,1024,2");
    LastFrame(); // the frame the opening captured
    ExpectFound(1280, 1024);
    ExpectFound(1280, 1024); // another random position

    // The simulator starts at 10000 us; the station works in milliseconds.
    EXPECT_EQ(Command("VE?"), "VE10");
    EXPECT_EQ(Command("VE+"), "VE35");
    // The spaces around the field make the match exact: exposure=350000 would not pass. Asking the
    // simulator shows that the step reached the camera and not only the station's reply.
    EXPECT_NE(Control("status").find(" exposure=35000 "), std::string::npos);
    EXPECT_EQ(Command("VE-"), "VE10");
    EXPECT_NE(Control("status").find(" exposure=10000 "), std::string::npos);

    EXPECT_EQ(Command("VA0,0,320,256"), "VA0");
    std::vector<std::filesystem::path> images;
    for (const auto& entry : std::filesystem::directory_iterator(m_roots.Path("images")))
        images.push_back(entry.path());
    // Exactly one file is required, which also makes images[0] below valid.
    ASSERT_EQ(images.size(), 1u);
    // A PNG file starts with the byte 0x89, so the letters are at offsets 1 to 3.
    EXPECT_EQ(ReadFile(images[0]).substr(1, 3), "PNG");
}

// The camera's rotation and flip are undone on the positions the station reports.
struct Geometry
{
    // Width and height are what Vp has to report after the rotation: 90 and 270 turn the sensor's
    // 1280 by 1024 into 1024 by 1280.
    int rotation, flip, width, height;
};

class CMainJobGeometry : public CMainJob, public ::testing::WithParamInterface<Geometry>
{
};

TEST_P(CMainJobGeometry, ReportsPositionsInTheCameraOrientation)
{
    const Geometry g = GetParam();
    Start({"--seed", "11"}, g.rotation, g.flip);
    ASSERT_EQ(Command("Vp"), "Vp" + std::to_string(g.width) + "," + std::to_string(g.height) + ",2");
    LastFrame();
    ExpectFound(g.width, g.height);
}

INSTANTIATE_TEST_SUITE_P(Orientations, CMainJobGeometry,
                         ::testing::Values(Geometry{90, 0, 1024, 1280}, Geometry{180, 1, 1280, 1024},
                                           Geometry{270, 2, 1024, 1280}, Geometry{0, 2, 1280, 1024}));

// Each fault gives the command's failure reply; with the fault off again the
// next command succeeds. Faults of the opening are met through a camera reset
// or, for the inspection start (only sent while the camera runs another
// slot), from the simulator's start.
enum class Meet
{
    // Switched on after a successful find, with the camera already open.
    Toggle,
    // Switched on the same way, then the console is told to reset, so that the opening runs again
    // with the fault present.
    Reset,
    // Passed on the simulator's command line, so the very first opening meets it.
    FromStart
};

struct FaultCase
{
    const char* fault;
    const char* command;
    const char* failure;
    Meet meet;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the fault's name for a
// parameter; without it the struct would appear as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.fault;
}

class CMainJobFault : public CMainJob, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(CMainJobFault, FailsWhileOnAndRecovers)
{
    const FaultCase c = GetParam();
    if (c.meet == Meet::FromStart)
        Start({"--seed", "3", "--fault", c.fault});
    else
    {
        Start({"--seed", "3"});
        ASSERT_EQ(Command("Vp"), "Vp1280,1024,2");
        // A find that works first ties the failure below to the fault and not to the setup.
        ASSERT_EQ(Command("VT").rfind("VT1,", 0), 0u);
        ASSERT_EQ(Control(std::string("fault ") + c.fault + " on").rfind("OK", 0), 0u);
        if (c.meet == Meet::Reset)
            m_console->WriteLine("!reset");
    }
    EXPECT_EQ(Command(c.command), c.failure);
    ASSERT_EQ(Control(std::string("fault ") + c.fault + " off").rfind("OK", 0), 0u);

    // The comparison needs std::string, as two const char pointers would compare addresses. The
    // reply 35 shows that the failed step left the exposure at its starting 10 instead of counting
    // as a step.
    if (std::string(c.command) == "VE+")
    {
        EXPECT_EQ(Command("VE+"), "VE35");
        EXPECT_NE(Control("status").find(" exposure=35000 "), std::string::npos);
    }
    // Discards the frames of the commands so far, so that ExpectFound sees only its own.
    LastFrame();
    ExpectFound(1280, 1024);
}

INSTANTIATE_TEST_SUITE_P(Faults, CMainJobFault,
                         ::testing::Values(FaultCase{"never-ready", "VT", "VT0,4", Meet::Toggle},
                                           FaultCase{"drop-frame", "VT", "VT0,4", Meet::Toggle},
                                           FaultCase{"bad-header", "VT", "VT0,4", Meet::Toggle},
                                           FaultCase{"truncated", "VT", "VT0,4", Meet::Toggle},
                                           FaultCase{"slow-frame", "Vt1", "Vt0,4", Meet::Toggle},
                                           FaultCase{"restart", "VT", "VT0,4", Meet::Toggle},
                                           FaultCase{"modbus-silent", "VT", "VT0,4", Meet::Toggle},
                                           FaultCase{"bad-echo", "VE+", "VE-1", Meet::Toggle},
                                           FaultCase{"no-discovery", "VT", "VT0,4", Meet::Reset},
                                           FaultCase{"info-fails", "VT", "VT0,4", Meet::Reset},
                                           FaultCase{"start-fails", "VT", "VT0,4", Meet::FromStart}),
                         [](const ::testing::TestParamInfo<FaultCase>& param)
                         {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "never-ready" becomes "never_ready".
                             std::string name;
                             for (const char* p = param.param.fault; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace

// With the recorder on, every find of the job is recorded, and station-replay
// gives every reply again byte for byte: circle and template, with and
// without compensation.
class CRecordedJob : public CMainJob, public ::testing::WithParamInterface<bool>
{
};

TEST_P(CRecordedJob, StationReplayGivesEveryReplyAgain)
{
    if (!std::filesystem::exists(std::string(KVR_BIN_DIR) + "/station-replay"))
        GTEST_SKIP() << "station-replay was not built";
    const bool compensation = GetParam();
    // Has to be set before Start, which writes it into the document. The leading space separates
    // it from the attribute before it.
    m_visionExtra = std::string(" RecordFinds=\"1\" AutoHistogram=\"") + (compensation ? "1" : "0") + "\"";
    // The template method's mark: the simulator's disc, cut with its margin.
    const std::filesystem::path data = m_roots.Path("data") / "Quarnex/Sorvex4";
    std::filesystem::create_directories(data / "Fiducials");
    CEntityPict disc;
    disc.Initialize(CEntityPict::FlagGrey, 120, 120, 1000, 1000, nullptr, nullptr);
    // The centre 59.5 is the middle of indices 0 to 119. Radius 40 gives the simulator's diameter
    // of 80 and leaves 20 pixels of margin on each side; the disc is dark (40) on a light ground
    // (200).
    for (int i = 0; i < 120; ++i)
        for (int j = 0; j < 120; ++j)
            disc.SetAt(i, j, (i - 59.5) * (i - 59.5) + (j - 59.5) * (j - 59.5) < 40.0 * 40.0 ? 40 : 200);
    CFiducial templ;
    templ.CreateFromPicture(disc, 0, 0, 119, 119);
    ASSERT_TRUE(templ.Save((data / "Fiducials/1_Disc.bmp").string()));

    Start({"--seed", "11"});
    ASSERT_EQ(Command("Vp"), "Vp1280,1024,2");
    // Commands and replies grow in step, because the records are compared with them by index. VF1
    // and Vm0 below are not finds and stay out of both lists; they switch the last two finds from
    // circle to template.
    std::vector<std::string> commands = {"VT", "Vt1", "VT"}, replies;
    for (const std::string& command : commands)
        replies.push_back(Command(command));
    ASSERT_EQ(Command("VF1"), "VF1");
    ASSERT_EQ(Command("Vm0"), "Vm0");
    for (const std::string command : {"VT", "Vt1"})
    {
        commands.push_back(command);
        replies.push_back(Command(command));
    }
    for (const std::string& reply : replies)
        EXPECT_TRUE(reply.rfind("VT1,", 0) == 0 || reply.rfind("Vt1,", 0) == 0) << reply;
    m_console->WriteLine("!quit");
    m_console->Wait(5000);
    // Resetting the pointer keeps TearDown from stopping the same child again; the station is
    // treated likewise below.
    m_console.reset();
    // The recorder finishes its writes as the station ends.
    m_station->Signal(SIGTERM);
    ASSERT_EQ(m_station->Wait(15000), 0);
    m_station.reset();

    const std::filesystem::path ring = data / "Recordings";
    const std::vector<std::filesystem::path> records = ListFindRecords(ring);
    ASSERT_EQ(records.size(), replies.size());
    for (std::size_t k = 0; k < records.size(); ++k)
    {
        FindRecord record;
        std::string error;
        // A record is the first line of its file. If there is no newline, find returns npos and
        // the whole text is taken.
        const std::string line = ReadFile(records[k]);
        ASSERT_TRUE(FromJsonLine(line.substr(0, line.find('\n')), record, error)) << error;
        EXPECT_EQ(record.command, commands[k]);
        // The record keeps the carriage return that ends the reply on the wire; the console hands
        // the reply over without it.
        EXPECT_EQ(record.reply, replies[k] + "\r");
        EXPECT_EQ(record.settings.preferences.m_bAutoHistogram, compensation);
        // Finds 0 to 2 ran with the circle method, 3 and 4 with the template method, and only
        // those two name a template file.
        EXPECT_EQ(record.settings.preferences.m_nFindMethod, k < 3 ? 0 : 1);
        EXPECT_EQ(record.templateFile.empty(), k < 3);
    }

    CChild replay;
    ASSERT_TRUE(replay.Start({std::string(KVR_BIN_DIR) + "/station-replay", ring.string()},
                             m_roots.Path("replay.err")));
    std::vector<std::string> lines;
    for (std::string line; replay.ReadLine(line, 60000);)
        lines.push_back(line);
    EXPECT_EQ(replay.Wait(60000), 0);
    // One line for each of the five finds and a summary, six in all.
    ASSERT_EQ(lines.size(), replies.size() + 1);
    // The doubled backslash matches a printed backslash and r: the replay program writes the
    // carriage return in escaped form.
    for (std::size_t k = 0; k < replies.size(); ++k)
        EXPECT_NE(lines[k].find("recorded " + replies[k] + "\\r  replayed " + replies[k] + "\\r  same"),
                  std::string::npos)
            << lines[k];
    EXPECT_EQ(lines.back(), "5 finds: 5 same, 0 differ, 0 not replayed");
}

INSTANTIATE_TEST_SUITE_P(Compensation, CRecordedJob, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "on" : "off"; });
