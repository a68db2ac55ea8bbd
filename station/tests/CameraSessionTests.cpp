// The camera session with the test plug-in: loading and its failures, the
// settings pushed at opening, the live feed timer, the camera commands and
// their rules, and the vision commands that reach the camera.
#include "CameraTestSupport.h"

#include "CTelvaneApp.h"
#include "CXCIFile.h"
#include "KVRFiles.h"
#include "KVRText.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

using namespace stationtest;

namespace
{

// --- loading -------------------------------------------------------------------

struct LoadRow
{
    const char* name;
    const char* plugin;   // what the test-plugin variable names
    const char* settings; // of the test plug-in
    // The camera kind handed to LoadCameraPlugin. The rows use 5 to 8, the kinds for which the
    // test-plugin variable is honoured.
    int kind;
    // Expected both as the return value and as the presence of a camera object in the frame.
    bool loaded;
    // Whether hidden mode is on during the load; a failure then has to stay without a box.
    bool hidden;
    const char* messageBox; // prefix of the expected box; null: none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LoadRow. Without it a failing row is printed as raw bytes instead of its name.
void PrintTo(const LoadRow& row, std::ostream* os)
{
    *os << row.name;
}

// Picks the message boxes out of the recorded user interface calls, in the order shown, and strips
// the 13 characters of the "message box: " prefix.
std::vector<std::string> MessageBoxes(const CRecorderUI& ui)
{
    std::vector<std::string> boxes;
    for (const std::string& line : ui.m_log)
        if (line.rfind("message box: ", 0) == 0)
            boxes.push_back(line.substr(13));
    return boxes;
}

// The table's tests register under Table/PluginLoading, so the plain TEST(PluginLoading, ...)
// cases below form a separate suite and don't run on this fixture.
class PluginLoading : public testing::TestWithParam<LoadRow>
{
};

TEST_P(PluginLoading, LoadsOrFailsWithTheRowsMessageBox)
{
    const LoadRow& row = GetParam();
    // The constructor takes the settings first and the plug-in second, the reverse of the fields'
    // order in the row. Both are strings, so a swap would compile.
    CCameraStation s(row.settings, row.plugin);
    // A process-wide flag. It is put back right after the load, ahead of the checks, because an
    // ASSERT that returns early would otherwise leave hidden mode on for the tests that follow.
    g_bHiddenModeActive = row.hidden;
    const bool loaded = s.Frame().LoadCameraPlugin(row.kind);
    g_bHiddenModeActive = false;
    EXPECT_EQ(loaded, row.loaded);
    EXPECT_EQ(State(s.Frame()).m_pCamera != nullptr, row.loaded);
    const std::vector<std::string> boxes = MessageBoxes(s.m_f.m_ui);
    if (!row.messageBox)
    {
        // The streamed boxes.front() is evaluated when the expectation fails, that is when there
        // is a box, so an empty list is not accessed.
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }
    else
    {
        // Has to be an ASSERT: the next lines index boxes[0].
        ASSERT_EQ(boxes.size(), 1u);
        // rfind with position 0 can match at the start and nowhere else, so a result of 0 means
        // "begins with".
        EXPECT_EQ(boxes[0].rfind(row.messageBox, 0), 0u) << boxes[0];
        // The system's reason follows the line break.
        EXPECT_GT(boxes[0].size(), std::string(row.messageBox).size());
    }
}

// The rows separate two sorts of failure: a library that can't be loaded gives a box, while one
// that loads but yields no camera fails without a box. Row names become test names, so they must
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginLoading,
    testing::Values(
        LoadRow{"TestPluginAsKind5", "KVRCamera_Test.so", "", 5, true, false, nullptr},
        LoadRow{"MissingPluginShowsTheReason", "KVRCamera_Missing.so", "", 6, false, false,
                "Could not load KVRCamera_Missing.so.\r\n"},
        LoadRow{"MissingPluginHiddenShowsNothing", "KVRCamera_Missing.so", "", 6, false, true, nullptr},
        LoadRow{"NoCreateCameraExport", "KVRCamera_TestNoCreate.so", "", 6, false, false, nullptr},
        LoadRow{"CreateCameraGivesNoCamera", "KVRCamera_Test.so", "throw=CreateCamera", 7, false, false,
                nullptr},
        LoadRow{"CreateCameraThrowsOut", "KVRCamera_Test.so", "throw=CreateCamera;escape=1", 8, false, false,
                nullptr},
        // Only a bare name is taken: the kind's own file is loaded instead.
        LoadRow{"PathsAreNotTaken", "/tmp/KVRCamera_Test.so", "", 5, false, false,
                "Could not load KVRCamera_USB_ICB.so.\r\n"}),
    [](const testing::TestParamInfo<LoadRow>& row) { return std::string(row.param.name); });

// A plug-in built for another interface version, or one that carries none,
// is refused with both versions named, and unloaded before anything of it
// is called: its exports log every call into a file.
TEST(PluginLoading, AnotherInterfaceVersionIsRefusedBeforeAnythingOfItRuns)
{
    // The process number in the name keeps test processes running at the same time from writing
    // into one file.
    const std::filesystem::path calls =
        std::filesystem::temp_directory_path() / ("kvr-plugin-calls-" + std::to_string(::getpid()));
    // A file left by an earlier process with the same number would look like a call.
    std::filesystem::remove(calls);
    ::setenv("KVR_TEST_PLUGIN_CALLS", calls.c_str(), 1);
    {
        // The record works: the plug-in's CreateCamera called here is seen.
        void* module = dlopen("KVRCamera_TestOtherVersion.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto create = reinterpret_cast<CreateCameraFunc>(dlsym(module, kCreateCameraExport));
        ASSERT_NE(create, nullptr);
        // The call is recorded although it gives no camera, so there is nothing to destroy before
        // the library is closed.
        EXPECT_EQ(create(), nullptr);
        dlclose(module);
        EXPECT_EQ(ReadFile(calls), "CreateCamera\n");
        // The loop below takes the absence of this file as proof that nothing was called, so the
        // line just recorded has to go first.
        std::filesystem::remove(calls);
    }
    // Built from the constant, so the expected text follows when the interface version is raised.
    // The plug-in for this case is expected to carry exactly one more than the station.
    const std::string other = FormatString("It was built for camera interface version %d; this station takes "
                                           "version %d.", kCameraInterfaceVersion + 1, kCameraInterfaceVersion);
    const std::string none =
        FormatString("It carries no camera interface version; this station takes version %d.", kCameraInterfaceVersion);
    // The file names are std::string objects because the expected box text is joined from them
    // with +.
    for (const auto& [file, reason] : {std::pair{std::string("KVRCamera_TestOtherVersion.so"), other},
                                       std::pair{std::string("KVRCamera_TestNoVersion.so"), none}})
    {
        CCameraStation s("", file);
        EXPECT_FALSE(s.Frame().LoadCameraPlugin(KindUSB_ICB)) << file;
        EXPECT_EQ(State(s.Frame()).m_pCamera, nullptr);
        // Checked apart from the camera: a refused library must not leave its handle in the frame
        // either.
        EXPECT_EQ(State(s.Frame()).m_hCameraModule, nullptr);
        EXPECT_EQ(MessageBoxes(s.m_f.m_ui), std::vector<std::string>{"Could not load " + file + ".\r\n" + reason});
        EXPECT_FALSE(std::filesystem::exists(calls)) << file << " was called";

        // Hidden: no box, and still nothing called.
        g_bHiddenModeActive = true;
        // The same station tries again, so its log still holds the box of the first attempt. The
        // count of 1 below therefore means that this attempt added none.
        EXPECT_FALSE(s.Frame().LoadCameraPlugin(KindUSB_ICB));
        g_bHiddenModeActive = false;
        EXPECT_EQ(MessageBoxes(s.m_f.m_ui).size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(calls)) << file << " was called";
    }
    ::unsetenv("KVR_TEST_PLUGIN_CALLS");
}

// The plug-ins built here carry the station's interface version and name
// the kind each serves.
TEST(PluginLoading, ThePluginsOfThisSystemCarryTheStationsVersion)
{
    // Counts the plug-ins really examined, so that a machine on which none could be opened reports
    // a skip and not a pass.
    int nChecked = 0;
    for (const CameraKindInfo& kind : CameraKinds())
    {
        if (!kind.bInThisSystem)
            continue;
        // Asks for the file name by kind, as the table lists it, so a kind whose name and library
        // disagree shows up here.
        const std::string file = CameraPluginFileName(kind.nKind, true);
        void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module)
            continue; // a family whose optional library this machine lacks is not built
        ++nChecked;
        // The version sits in an exported data object, not behind a function, so it can be read
        // without calling into the plug-in. That is what lets a foreign version be refused before
        // its functions are used.
        const auto* info = static_cast<const CameraPluginInfo*>(dlsym(module, kCameraPluginExport));
        ASSERT_NE(info, nullptr) << file;
        EXPECT_EQ(info->nInterfaceVersion, kCameraInterfaceVersion) << file;
        // Builds the list from aKinds and its length nKinds. The comparison asks for exactly one
        // entry, so a plug-in that names a second kind fails as well.
        EXPECT_EQ(std::vector<std::int32_t>(info->aKinds, info->aKinds + info->nKinds),
                  std::vector<std::int32_t>{kind.nKind})
            << file;
        dlclose(module);
    }
    if (nChecked == 0)
        GTEST_SKIP() << "no camera plug-in of this system is built";
}

// Kinds 1 to 4 (and those outside the table, which mean the Ethernet
// plug-in) load their own plug-ins whether or not these are built here.
TEST(PluginLoading, KindsOfThisSystemNeverTakeTheTestPlugin)
{
    // The first element fixes the type of the list as std::pair<int, const char*>; the bare braces
    // after it are converted to that type.
    for (const auto& [kind, file] : {std::pair{1, "KVRCamera_FireWire.so"},
                                     {2, "KVRCamera_Ethernet.so"},
                                     {3, "KVRCamera_USB.so"},
                                     {4, "KVRCamera_GigE.so"},
                                     {0, "KVRCamera_Ethernet.so"},
                                     {42, "KVRCamera_Ethernet.so"}})
    {
        CCameraStation s;
        const bool loaded = s.Frame().LoadCameraPlugin(kind);
        // Looks in the test plug-in's own call log, so it holds whether the kind's real plug-in
        // was found or not.
        EXPECT_TRUE(s.m_lib.Calls("CreateCamera").empty()) << kind;
        const std::vector<std::string> boxes = MessageBoxes(s.m_f.m_ui);
        if (loaded)
        {
            // A successful load must be silent.
            EXPECT_TRUE(boxes.empty()) << kind;
        }
        else if (!boxes.empty())
        {
            // A failure without a box is accepted too, since a library may load and still give no
            // camera. When there is a box, it has to name the kind's own file and not the test
            // plug-in's.
            EXPECT_EQ(boxes[0].rfind("Could not load " + std::string(file) + ".\r\n", 0), 0u) << boxes[0];
        }
    }
}

// Without the test variable kinds 5 to 8 load their own files, which this
// system does not build; kind 7 takes the library for platforms newer than 6.0.
TEST(PluginLoading, KindsOutsideThisSystemByTheirNames)
{
    for (const auto& [kind, file] : {std::pair{5, "KVRCamera_USB_ICB.so"},
                                     {6, "KVRCamera_iVu.so"},
                                     {7, "KVRCamera_GigE_ST2.so"},
                                     {8, "KVRCamera_Cognex.so"}})
    {
        // Built before the variable is unset, because setting up this station is what points the
        // variable at the test plug-in.
        CCameraStation s;
        ::unsetenv(TestPluginVariable);
        EXPECT_FALSE(s.Frame().LoadCameraPlugin(kind));
        const std::vector<std::string> boxes = MessageBoxes(s.m_f.m_ui);
        ASSERT_EQ(boxes.size(), 1u) << kind;
        EXPECT_EQ(boxes[0].rfind("Could not load " + std::string(file) + ".\r\n", 0), 0u) << boxes[0];
    }
}

TEST(CameraSession, CreatedCameraGetsTheStoredGeometry)
{
    CCameraStation s;
    WriteFile(s.m_f.m_settingsPath, "<KVR_XMI><KVR_Document Name=\"Vision\" Version=\"1\" ImgRotate=\"90\" "
                                    "ImgFlip=\"2\" ImgInvert=\"1\"/></KVR_XMI>");
    // The document has to be read before the camera is loaded: the rotation, flip and inversion
    // are handed to the camera when it is created, and this test opens nothing afterwards.
    s.m_f.m_pLink->m_pDoc->Load(s.m_f.m_settingsPath.string());
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(State(s.Frame()).m_pCamera->m_nRotation, 90);
    EXPECT_EQ(State(s.Frame()).m_pCamera->m_nFlip, 2);
    EXPECT_TRUE(State(s.Frame()).m_pCamera->m_bInvert);
}

TEST(CameraSession, AboutBoxNamesThePluginVersion)
{
    // The test plug-in is told to report kind 2. The station doesn't load it under that kind, so
    // the word Ethernet in the text has to come from the camera object.
    CCameraStation s("kind=2");
    ASSERT_TRUE(s.Load());
    const std::string text = CMainFrameTestPeer::AboutText(s.Frame());
    EXPECT_NE(text.find("\nCameraType : Ethernet\nCamera dll "), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

// --- start ---------------------------------------------------------------------

// A connection whose controller is away (a loopback port nobody listens on).
void WriteProfile(const CTempRoots& roots, const std::string& xmi)
{
    // The socket serves to obtain a free port number. The address is zeroed, so bind gets port 0
    // and the system picks one; getsockname then reads it back. Closing the socket leaves the port
    // without a listener, and a connection attempt is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // In and out: getsockname needs the size of the buffer here and replaces it with the size of
    // the address.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    CXCIFile xci;
    // ASSERT macros return from the function they stand in, which must return void. A failure here
    // ends this helper, not the test that called it.
    ASSERT_TRUE(xci.InitNew());
    xci.SetConnectionValue(XCIKeys::IPAddress, "127.0.0.1");
    // The socket address holds the port in network byte order, while the profile stores it as
    // decimal text in host order.
    xci.SetConnectionValue(XCIKeys::Port, std::to_string(ntohs(addr.sin_port)));
    xci.SetConnectionValue(XCIKeys::DisplayName, "Cutter 1");
    xci.SetPath(XCIKeys::XMIFile, roots.Path("Cutter.xmi").string());
    WriteFile(roots.Path("Cutter.xmi"), xmi);
    // The file name without its extension is what the start option /C=Cutter refers to.
    ASSERT_TRUE(xci.Save(
        (std::filesystem::path(GetApplicationDataPath("Connections", true)) / "Cutter.xci").string()));
}

TEST(StartStation, LoadsTheConfiguredKindAndOpensItInFullMode)
{
    // Declared outside the inner block so that its log can still be read after the station has
    // shut down.
    CTestCameraLib lib;
    lib.Configure("kind=6");
    // Has to exist before WriteProfile, which puts the settings file under these roots and the
    // connection file under the application data path.
    CTempRoots roots;
    WriteProfile(roots,
                 "<KVR_XMI><KVR_Document Name=\"Vision\" Version=\"1\" CameraType=\"6\" CameraID=\"iVu-2\" "
                 "ImgRotate=\"180\"/></KVR_XMI>");
    ::setenv(TestPluginVariable, "KVRCamera_Test.so", 1);
    {
        CTelvaneApp app([](CMainFrame&) { return std::make_unique<CRecorderUI>(); });
        const char* argv[] = {"Telvane4", "/HD", "/C=Cutter"};
        // The 3 counts the program name too: the options are /HD and /C=Cutter.
        ASSERT_TRUE(app.InitInstance(3, argv));
        CMainFrame& frame = *app.m_pMainFrame;
        ASSERT_NE(State(frame).m_pCamera, nullptr);
        EXPECT_EQ(State(frame).m_pCamera->m_nCameraType, 6);
        EXPECT_EQ(State(frame).m_pCamera->m_nRotation, 180);
        // One opening for the whole start; a second would mean the camera was opened again by a
        // later step.
        EXPECT_EQ(lib.Calls("Open").size(), 1u);
        // Mode 2 is the full mode. The comparison stops before the picture size and shutter, which
        // are not the matter here.
        EXPECT_EQ(lib.Calls("Open")[0].rfind("Open mode=2 id=\"iVu-2\" -> 0", 0), 0u) << lib.Log();
        app.ExitInstance();
        // The shutdown closes the camera and destroys it before its library goes.
        EXPECT_EQ(lib.Calls("Close").size(), 1u);
        EXPECT_EQ(lib.Calls("Destroy").size(), 1u);
    }
    ::unsetenv(TestPluginVariable);
}

// --- opening -------------------------------------------------------------------

TEST(CameraSession, OpeningPushesTheSettings)
{
    // The camera's own exposure of 80 differs from the 120 set below, so the log shows that the
    // setting was pushed and not merely read back.
    CCameraStation s("shutter=80");
    ASSERT_TRUE(s.Load());
    CMainFrame& f = s.Frame();
    Prefs(f).m_nShutter = 120;
    Prefs(f).m_nGain = 7;
    Prefs(f).m_bStrobe = false;
    Prefs(f).m_bManualThreshold = true;
    Prefs(f).m_nThresholdVal = 66;
    ASSERT_TRUE(f.OpenCamera(ModeFull, false));
    // The opening still reports 80; the stored 120 follows as a call of its own after it.
    EXPECT_EQ(s.m_lib.Calls("Open"),
              (std::vector<std::string>{"Open mode=2 id=\"Cutter\" -> 0 size=640x480 shutter=80"}));
    EXPECT_EQ(s.m_lib.Calls("SetShutter"),
              (std::vector<std::string>{"SetShutter value=120 -> 0 shutter=120"}));
    // The whole list is compared, so the order counts as well: the gain 7, the strobe that is off
    // as 0, and the manual threshold 66.
    EXPECT_EQ(s.m_lib.Calls("Control"), (std::vector<std::string>{"Control code=3 param=7 param2=0 -> 0",
                                                                  "Control code=4 param=0 param2=0 -> 0",
                                                                  "Control code=7 param=66 param2=0 -> 0"}));
    EXPECT_TRUE(s.m_f.m_ui.Saw("pane 3: Connecting to Camera..."));
    EXPECT_TRUE(s.m_f.m_ui.Saw("pane 3: Camera connected"));
    // The frame is made anew at the camera's size, white.
    ASSERT_EQ(State(f).m_picFrame.m_nWidth, 640);
    ASSERT_EQ(State(f).m_picFrame.m_nHeight, 480);
    // 640 x 480 = 307200 pixels, which is the entire frame, so a single pixel of another value
    // fails the check.
    EXPECT_EQ(State(f).m_picFrame.GetPixelValCount(255), 640 * 480);

    // The same mode again does nothing to the camera.
    s.m_lib.ClearLog();
    ASSERT_TRUE(f.OpenCamera(ModeFull, false));
    EXPECT_EQ(s.m_lib.Log(), "");
}

TEST(CameraSession, ExposureZeroTakesTheCamerasOwn)
{
    CCameraStation s("shutter=80");
    ASSERT_TRUE(s.Load());
    Prefs(s.Frame()).m_nShutter = 0;
    ASSERT_TRUE(s.Frame().OpenCamera(ModeFull, false));
    EXPECT_TRUE(s.m_lib.Calls("SetShutter").empty());
    // With 0 nothing is pushed; the setting itself takes over the 80 that the camera reported.
    EXPECT_EQ(Prefs(s.Frame()).m_nShutter, 80);
    EXPECT_EQ(State(s.Frame()).m_picFrame.m_nWidth, 640);
}

TEST(CameraSession, KindsWithCameraIdOpenWithIt)
{
    CCameraStation s("kind=6");
    ASSERT_TRUE(s.Load());
    Prefs(s.Frame()).m_strCameraId = "iVu-7";
    // The preview mode appears in the log as mode=1, the full mode as mode=2.
    ASSERT_TRUE(s.Frame().OpenCamera(ModePreview, false));
    ASSERT_EQ(s.m_lib.Calls("Open").size(), 1u);
    EXPECT_EQ(s.m_lib.Calls("Open")[0].rfind("Open mode=1 id=\"iVu-7\" -> 0", 0), 0u);
}

TEST(CameraSession, OpenFailureShowsTheCamerasText)
{
    CCameraStation s("fail=Open;error_text=No camera on the line.");
    ASSERT_TRUE(s.Load());
    EXPECT_FALSE(s.Frame().OpenCamera(ModeFull, true));
    // The call passed true, and the failed opening must still leave the feed flag off.
    EXPECT_FALSE(State(s.Frame()).m_bLive);
    EXPECT_EQ(s.m_f.m_ui.m_status, "No camera on the line.");
    EXPECT_TRUE(s.m_f.m_ui.m_statusError);
}

TEST(CameraSession, OpenThatThrowsOutFailsTheOpening)
{
    // With escape=1 the exception leaves the plug-in's function, so the station has to catch it.
    // It carries no text for the status line, which shows a general one.
    CCameraStation s("throw=Open;escape=1");
    ASSERT_TRUE(s.Load());
    EXPECT_FALSE(s.Frame().OpenCamera(ModeFull, false));
    EXPECT_EQ(s.m_f.m_ui.m_status, "Unknown exception");
}

TEST(CameraSession, WithoutALinkNothingOpens)
{
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    // The frame and the fixture both point at this link. Both pointers are cleared after the
    // delete so that neither refers to freed memory.
    delete State(s.Frame()).m_pController;
    State(s.Frame()).m_pController = nullptr;
    s.m_f.m_pLink = nullptr;
    EXPECT_FALSE(s.Frame().OpenCamera(ModeFull, false));
    // The refusal comes before the camera is touched: its log has no line at all, not even a
    // failed Open.
    EXPECT_EQ(s.m_lib.Log(), "");
}

// --- live feed -----------------------------------------------------------------

TEST(LiveFeed, FirstFrameAfter450InFullModeThenEvery80AfterTheShownFrame)
{
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    CMainFrame& f = s.Frame();
    f.OnCommand(ID_LIVE_CAMERA);
    EXPECT_TRUE(State(f).m_bLive);
    // The entry reads timer number 1, 450 ms. The timers here record calls and don't run, so the
    // ticks below are made by hand.
    EXPECT_EQ(s.m_timers.m_log.back(), "set 1 450");
    s.m_timers.m_log.clear();
    f.OnTimer(1);
    f.OnTimer(1);
    // Each tick stops the timer first and sets it again once the frame is done. The 80 ms are thus
    // a pause after a frame, and a slow capture can't pile up ticks.
    EXPECT_EQ(s.m_timers.m_log, (std::vector<std::string>{"kill 1", "set 1 80", "kill 1", "set 1 80"}));
    EXPECT_EQ(s.m_lib.Calls("CaptureFrame").size(), 2u);
    EXPECT_TRUE(f.GetCommandState(ID_LIVE_CAMERA).checked);
    EXPECT_FALSE(f.GetCommandState(ID_LIVE_CAMERA_PREVIEW).checked);

    // The same command again stops the feed, the camera stays open.
    f.OnCommand(ID_LIVE_CAMERA);
    EXPECT_FALSE(State(f).m_bLive);
    EXPECT_FALSE(s.m_timers.m_running);
    // Stopping the feed is not a closing: the camera keeps its mode, so starting again needs no
    // new opening.
    EXPECT_EQ(State(f).m_pCamera->m_nMode, ModeFull);
    EXPECT_FALSE(f.GetCommandState(ID_LIVE_CAMERA).checked);
}

TEST(LiveFeed, PreviewWhileFullFeedRunsReopensAndKeepsTheFeed)
{
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    CMainFrame& f = s.Frame();
    f.OnCommand(ID_LIVE_CAMERA);
    f.OnCommand(ID_LIVE_CAMERA_PREVIEW);
    EXPECT_TRUE(State(f).m_bLive);
    EXPECT_EQ(State(f).m_pCamera->m_nMode, ModePreview);
    // The pause before the first frame is 80 here, not the 450 of the full mode.
    EXPECT_EQ(s.m_timers.m_log.back(), "set 1 80");
    EXPECT_EQ(s.m_lib.Calls("Open").size(), 2u);
    EXPECT_TRUE(f.GetCommandState(ID_LIVE_CAMERA_PREVIEW).checked);
}

// A camera that serves the small feed from the mode it is open in: the menu
// still checks the feed that was asked for, and asking again stops it.
TEST(LiveFeed, PreviewFeedOfACameraThatStaysInFullMode)
{
    CCameraStation s("reopen=keep");
    ASSERT_TRUE(s.Load());
    CMainFrame& f = s.Frame();
    ASSERT_TRUE(f.OpenCamera(ModeFull, false));
    f.OnCommand(ID_LIVE_CAMERA_PREVIEW);
    ASSERT_TRUE(State(f).m_bLive);
    // The camera's mode says full while the small feed runs, so the menu check can't be derived
    // from the mode; the feed that was asked for has to be remembered.
    EXPECT_EQ(State(f).m_pCamera->m_nMode, ModeFull);
    EXPECT_TRUE(f.GetCommandState(ID_LIVE_CAMERA_PREVIEW).checked);
    EXPECT_FALSE(f.GetCommandState(ID_LIVE_CAMERA).checked);
    f.OnCommand(ID_LIVE_CAMERA_PREVIEW);
    EXPECT_FALSE(State(f).m_bLive);
    EXPECT_FALSE(f.GetCommandState(ID_LIVE_CAMERA_PREVIEW).checked);
}

TEST(LiveFeed, FailedCaptureReconnectsAndEndsTheFeed)
{
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    CMainFrame& f = s.Frame();
    f.OnCommand(ID_LIVE_CAMERA);
    // Set after the feed has started so that the tick below meets the failure. Without a count one
    // call fails, and the retry after the reconnect succeeds.
    s.m_lib.Configure("fail=CaptureFrame");
    s.m_timers.m_log.clear();
    f.OnTimer(1);
    // The reconnect stops the feed; the retried frame is still shown.
    EXPECT_FALSE(State(f).m_bLive);
    // The first kill belongs to the tick, the second to the reconnect. No set follows, so no
    // further frame is due.
    EXPECT_EQ(s.m_timers.m_log, (std::vector<std::string>{"kill 1", "kill 1"}));
    EXPECT_EQ(s.m_lib.Calls("CaptureFrame").size(), 2u);
}

// The station's own timer: frames keep coming while the event loop runs.
TEST(LiveFeed, OwnTimerRunsOnTheEventLoop)
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives. It is
    // static itself, so these have to be static too.
    static int argc = 1;
    static char name[] = "station_camera_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    // Takes the recording timers away, which makes the frame fall back on its own.
    s.Frame().SetTimers(nullptr);
    s.Frame().OnCommand(ID_LIVE_CAMERA);
    // Three frames need about 450 + 80 + 80 = 610 ms; the ten seconds just keep a feed that
    // doesn't run from hanging the test on a slow machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.m_lib.Calls("CaptureFrame").size() < 3 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GE(s.m_lib.Calls("CaptureFrame").size(), 3u);
    s.Frame().OnCommand(ID_LIVE_CAMERA);
    EXPECT_FALSE(State(s.Frame()).m_bLive);
    // Counted after the stop. The 300 ms that follow hold more than three periods of 80 ms, so a
    // feed that still ran would raise the number.
    const std::size_t frames = s.m_lib.Calls("CaptureFrame").size();
    QEventLoop loop; // a stopped feed stays stopped
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(s.m_lib.Calls("CaptureFrame").size(), frames);
}

TEST(LiveFeed, OtherTimersAreNotTheFeeds)
{
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    s.m_timers.m_log.clear();
    // The feed listens to timer number 1; another number must neither capture nor touch the
    // timers.
    s.Frame().OnTimer(3);
    EXPECT_TRUE(s.m_timers.m_log.empty());
    EXPECT_TRUE(s.m_lib.Calls("CaptureFrame").empty());
}

// --- commands and their rules ----------------------------------------------------

TEST(CameraCommands, EnablingAndChecks)
{
    CCameraStation s("name=IPEVO Ziggi");
    CMainFrame& f = s.Frame();
    // Without a camera object the live commands keep the framework's state.
    EXPECT_TRUE(f.GetCommandState(ID_LIVE_CAMERA).keepDefault);
    EXPECT_TRUE(f.GetCommandState(ID_LIVE_CAMERA_PREVIEW).keepDefault);
    // A snapshot is offered before there is a camera object, unlike light and focus, which need a
    // camera.
    EXPECT_TRUE(f.GetCommandState(ID_SNAPSHOT).enabled);
    EXPECT_FALSE(f.GetCommandState(ID_LIGHT_ONOFF).enabled);
    EXPECT_FALSE(f.GetCommandState(ID_AUTO_FOCUS).enabled);
    EXPECT_TRUE(f.GetCommandState(ID_RECONNECT_CAMERA).enabled);

    ASSERT_TRUE(s.Load());
    EXPECT_FALSE(f.GetCommandState(ID_AUTO_FOCUS).enabled); // the name comes with Open
    ASSERT_TRUE(f.OpenCamera(ModeFull, false));
    EXPECT_TRUE(f.GetCommandState(ID_AUTO_FOCUS).enabled);
    EXPECT_TRUE(f.GetCommandState(ID_LIGHT_ONOFF).enabled);
    // Set by hand in place of opening the dialog. It blocks the live feeds and the snapshot, while
    // the reconnect checked at the end stays available.
    State(f).m_bControlDialogOpen = true;
    EXPECT_FALSE(f.GetCommandState(ID_LIVE_CAMERA).enabled);
    EXPECT_FALSE(f.GetCommandState(ID_LIVE_CAMERA_PREVIEW).enabled);
    EXPECT_FALSE(f.GetCommandState(ID_SNAPSHOT).enabled);
    EXPECT_TRUE(f.GetCommandState(ID_RECONNECT_CAMERA).enabled);
}

TEST(CameraCommands, SnapShotFocusLightAndReconnect)
{
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    CMainFrame& f = s.Frame();
    // The camera is loaded but not yet opened here, so the snapshot has to see to the opening
    // itself.
    f.OnCommand(ID_SNAPSHOT);
    EXPECT_EQ(s.m_lib.Calls("CaptureFrame").size(), 1u);
    EXPECT_EQ(s.m_f.m_ui.m_log.back(), "refresh");
    f.OnCommand(ID_AUTO_FOCUS);
    f.OnCommand(ID_LIGHT_ONOFF);
    // Calls matches the beginning of a log line, so the text given here picks out the control code
    // and leaves the parameters open.
    const auto controls = s.m_lib.Calls("Control code=1");
    EXPECT_EQ(controls.size(), 1u);
    EXPECT_EQ(s.m_lib.Calls("Control code=9").size(), 1u);
    s.m_lib.ClearLog();
    f.OnCommand(ID_RECONNECT_CAMERA);
    EXPECT_EQ(s.m_lib.Calls("Close").size(), 1u);
    // The reconnect opens in full mode.
    EXPECT_EQ(s.m_lib.Calls("Open mode=2").size(), 1u);
}

TEST(CameraCommands, LiveWithoutCameraDoesNothing)
{
    CCameraStation s;
    s.Frame().OnCommand(ID_LIVE_CAMERA);
    EXPECT_FALSE(State(s.Frame()).m_bLive);
    // The first half guards back(), which must not be called on an empty log. Other timer calls
    // are allowed; what must not come last is the start of the feed.
    EXPECT_TRUE(s.m_timers.m_log.empty() || s.m_timers.m_log.back() != "set 1 450");
}

// --- vision commands through the dispatcher -----------------------------------------

struct CommandRow
{
    const char* name;
    const char* settings;
    // Runs after the camera is loaded and before the command is sent; null leaves the station as
    // loaded.
    std::function<void(CCameraStation&)> setup;
    std::string command;
    // Compared whole, with the closing \r, and as the single reply to the command.
    std::string reply;
    // Looks at the state after the command. The default lets a row end with its reply when that is
    // all it has to show.
    std::function<void(CCameraStation&)> check = nullptr;
};

void PrintTo(const CommandRow& row, std::ostream* os)
{
    *os << row.name;
}

class CameraVisionCommand : public testing::TestWithParam<CommandRow>
{
};

TEST_P(CameraVisionCommand, RepliesWithTheTestCamera)
{
    const CommandRow& row = GetParam();
    CCameraStation s(row.settings);
    ASSERT_TRUE(s.Load());
    // The link has to announce image data as well as text, since the preview command sends its
    // picture as data beside the reply.
    s.m_f.m_pLink->m_data.m_caps = LinkCapText | LinkCapImageData;
    if (row.setup)
        row.setup(s);
    s.m_f.Command(row.command);
    EXPECT_EQ(s.m_f.Replies(), (std::vector<std::string>{row.reply}));
    if (row.check)
        row.check(s);
}

void Shutter100(CCameraStation& s)
{
    // Set before the opening, which pushes it to the camera. Both sides then stand at 100, the
    // value from which the exposure rows step.
    Prefs(s.Frame()).m_nShutter = 100;
    ASSERT_TRUE(s.Frame().OpenCamera(ModeFull, false));
}

// The number in a reply tells how far a command got. For the preview, -2 means the camera did not
// open and -8 that the capture and its retry both failed, which is why that row fails two calls.
// For the blob, 1 is the camera's own text, 2 a measurement by the station, 3 nothing found and 4
// no picture.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraVisionCommand,
    testing::Values(
        CommandRow{"PreviewFromAFreshFrame", "", nullptr, "VA0,0,64,48", "VA0\r",
                   [](CCameraStation& s)
                   {
                       EXPECT_EQ(s.m_lib.Calls("CaptureFrame").size(), 1u);
                       ASSERT_EQ(s.m_f.m_pLink->m_data.m_data.size(), 1u);
                       EXPECT_EQ(State(s.Frame()).m_picFrame.m_nWidth,
                                 800); // the frame before the command, put back
                   }},
        CommandRow{"PreviewCaptureFailsTwice", "fail=CaptureFrame,2", nullptr, "VA0,0,64,48", "VA-8\r",
                   [](CCameraStation& s) { EXPECT_TRUE(s.m_f.m_pLink->m_data.m_data.empty()); }},
        CommandRow{"PreviewCameraDoesNotOpen", "fail=Open", nullptr, "VA0,1,64,48", "VA-2\r"},
        CommandRow{"ExposureUp", "", Shutter100, "VE+", "VE125\r",
                   [](CCameraStation& s)
                   {
                       EXPECT_EQ(Prefs(s.Frame()).m_nShutter, 125);
                       EXPECT_EQ(s.m_lib.Calls("SetShutter value=125").size(), 1u);
                   }},
        CommandRow{"ExposureRefusedByCamera", "",
                   [](CCameraStation& s)
                   {
                       // The order matters: opening the camera calls SetShutter itself, so a
                       // failure configured earlier would be used up there and not by the command.
                       Shutter100(s);
                       s.m_lib.Configure("fail=SetShutter");
                   },
                   "VE-", "VE-1\r", [](CCameraStation& s) { EXPECT_EQ(Prefs(s.Frame()).m_nShutter, 100); }},
        CommandRow{"ExposureSetterThrowsOut", "",
                   [](CCameraStation& s)
                   {
                       // Configured after the opening for the same reason as in the row above; the
                       // exception has to hit the command's own SetShutter.
                       Shutter100(s);
                       s.m_lib.Configure("throw=SetShutter;escape=1");
                   },
                   "VE+", "VE-1\r"},
        CommandRow{"CameraParameters", "kind=8", nullptr, "Vp", "Vp0,0,8\r"},
        CommandRow{"CameraParametersOpen", "kind=8",
                   [](CCameraStation& s) { ASSERT_TRUE(s.Frame().OpenCamera(ModeFull, false)); }, "Vp",
                   "Vp640,480,8\r"},
        CommandRow{"ModeOneOpens", "", nullptr, "VM1", "VM1\r",
                   [](CCameraStation& s) { EXPECT_EQ(State(s.Frame()).m_pCamera->m_nMode, ModeFull); }},
        CommandRow{"ModeTwoStartsTheFeed", "", nullptr, "VM2", "VM2\r",
                   [](CCameraStation& s)
                   {
                       EXPECT_TRUE(State(s.Frame()).m_bLive);
                       // The command starts the feed just as the menu does, with the long first
                       // pause of the full mode.
                       EXPECT_EQ(s.m_timers.m_log.back(), "set 1 450");
                   }},
        CommandRow{"FocusFails", "autofocus=3", nullptr, "Vf0", "Vf1\r"},
        CommandRow{"FocusThrowsOut", "throw=Control;escape=1", nullptr, "Vf0", "Vf1\r"},
        CommandRow{"BlobFromTheCamera", "kind=6;inspect=0,12 blobs", nullptr, "VB", "VB1,12 blobs\r"},
        // The circle at column 200, row 150, 40 across: its edge pixels count, 41 of them.
        CommandRow{"BlobMeasuredByTheStation", "kind=6;inspect=1;clear_shapes;circle=200,150,40", nullptr,
                   "VB", "VB2,200,150,41,41\r"},
        // Mirrored by the camera to column 439, reported as 640 - 439 (no 1 is taken off).
        CommandRow{"BlobInCameraOrientation", "kind=6;inspect=1;clear_shapes;circle=200,150,40",
                   [](CCameraStation& s) { State(s.Frame()).m_pCamera->m_nFlip = 2; }, "VB",
                   "VB2,201,150,41,41\r"},
        CommandRow{"BlobNothingDark", "kind=8;inspect=1;clear_shapes", nullptr, "VB", "VB3\r"},
        CommandRow{"BlobCaptureFailsTwice", "kind=8;fail=CaptureFrame,2", nullptr, "VB", "VB4\r"}),
    [](const testing::TestParamInfo<CommandRow>& row) { return std::string(row.param.name); });

TEST(CameraVisionCommands, SelectionTakesASnapShot)
{
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    s.m_f.Command("VP4");
    EXPECT_TRUE(State(s.Frame()).m_bSelecting);
    // The operator selects on a new picture, so the command captures once before the selection
    // tool takes over.
    EXPECT_EQ(s.m_lib.Calls("CaptureFrame").size(), 1u);
    EXPECT_EQ(State(s.Frame()).m_nViewTool, ToolSelectFiducial);
}

TEST(CameraVisionCommands, CameraResetReconnects)
{
    CCameraStation s;
    ASSERT_TRUE(s.Load());
    // Opened in preview mode on purpose: the reset below has to come back in full mode, which a
    // plain reopening in the former mode would not show.
    ASSERT_TRUE(s.Frame().OpenCamera(ModePreview, false));
    s.m_lib.ClearLog();
    // Hands the message straight to the frame's window procedure, so no event loop is needed and
    // the result can be checked on return.
    s.Frame().WindowProc(StationMessage{WM_CAMERA_RESET, 0, {}});
    EXPECT_EQ(s.m_lib.Calls("Close").size(), 1u);
    EXPECT_EQ(s.m_lib.Calls("Open mode=2").size(), 1u);
}

} // namespace
