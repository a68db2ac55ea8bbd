// InitInstance and StartStation: the link, the title, hidden mode, the end of
// a start that cannot connect.
#include "StationTestSupport.h"

#include "CTelvaneApp.h"
#include "CXCIFile.h"
#include "KVRFiles.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace stationtest;

namespace {

// A loopback port that nobody listens on.
int ClosedPort()
{
    // The socket is bound but never listens, and once it is closed a connection to its port is
    // refused, unless another process takes the port in the meantime.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves sin_port at 0, which makes bind pick a free port; getsockname then tells
    // which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Needs a live CTempRoots, whose folder also holds the settings path stored here. The file name
// without ".xci" is what the tests pass after /C=. A failed ASSERT leaves only this helper, and
// the calling test runs on.
void WriteProfile(const CTempRoots& roots, const std::string& name)
{
    CXCIFile xci;
    ASSERT_TRUE(xci.InitNew());
    xci.SetConnectionValue(XCIKeys::IPAddress, "127.0.0.1");
    xci.SetConnectionValue(XCIKeys::Port, std::to_string(ClosedPort()));
    xci.SetConnectionValue(XCIKeys::DisplayName, "Cutter 1");
    xci.SetPath(XCIKeys::XMIFile, roots.Path("Cutter.xmi").string());
    ASSERT_TRUE(xci.Save((std::filesystem::path(GetApplicationDataPath("Connections", true)) / (name + ".xci")).string()));
}

// The application owns the recorder and m_pUI merely points at it. m_pUI is initialised after
// m_app, so it would be reset to null if the factory ran while m_app was being constructed; use it
// only after Init.
struct CApp
{
    CApp()
        : m_app([this](CMainFrame&) {
              auto ui = std::make_unique<CRecorderUI>();
              m_pUI = ui.get();
              return ui;
          })
    {
    }
    bool Init(std::vector<const char*> args)
    {
        // InitInstance gets a normal argv with the program name first, so {"/HD"} arrives as two
        // arguments.
        args.insert(args.begin(), "Telvane4");
        return m_app.InitInstance(int(args.size()), args.data());
    }
    CTelvaneApp m_app;
    CRecorderUI* m_pUI = nullptr;
};

// The profile's port is closed, yet the start must succeed. The switches are written "-HD" and
// "/c=" here and "/HD" and "/C=" elsewhere, so both spellings are covered.
TEST(Startup, HiddenStationStartsWhileTheControllerIsAway)
{
    CTempRoots roots;
    WriteProfile(roots, "Cutter");
    WriteFile(roots.Path("Cutter.xmi"), "<KVR_XMI><KVR_Document Name=\"Vision\" Version=\"1\" FidFindmethod=\"1\" "
                                        "CameraType=\"5\"/></KVR_XMI>");
    CApp app;
    ASSERT_TRUE(app.Init({"-HD", "/c=Cutter"}));
    CMainFrame& frame = *app.m_app.m_pMainFrame;
    EXPECT_TRUE(g_bHiddenRequested);
    EXPECT_TRUE(g_bHiddenModeActive);
    ASSERT_NE(State(frame).m_pController, nullptr);
    EXPECT_EQ(State(frame).m_pController->GetProfileName(), "Cutter");
    // The title carries the display name from the profile, "Cutter 1", not the profile name
    // "Cutter".
    EXPECT_EQ(app.m_pUI->m_title, "Telvane4        Cutter 1");
    // The 5 comes from the CameraType attribute written above, which shows that the settings file
    // named in the profile was read.
    EXPECT_EQ(Prefs(frame).m_nCameraType, 5);
    EXPECT_TRUE(app.m_pUI->Saw("band 1.0 shown")); // template method: the fiducial panel
    app.m_app.ExitInstance();
    EXPECT_EQ(GetMainFrame(), nullptr);
}

TEST(Startup, MissingProfileEndsWithoutThePause)
{
    CTempRoots roots;
    CApp app;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(app.Init({"/C=Nowhere"})); // code 14: no 4 s wait
    // The limit stays half a second below the 4 s pause, so a slow machine still passes but a
    // start that waits does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    EXPECT_EQ(State(*app.m_app.m_pMainFrame).m_pController, nullptr);
}

TEST(Startup, WithoutAConnectionTheOperatorIsToldWhatToDo)
{
    CTempRoots roots;
    for (bool hidden : {false, true})
    {
        CApp app;
        std::vector<std::string> boxes;
        // Must be set before Init, because the failure is reported during that call.
        app.m_app.SetStartFailureBox([&](const std::string& text) { boxes.push_back(text); });
        EXPECT_FALSE(hidden ? app.Init({"/HD", "/C=Nowhere"}) : app.Init({"/C=Nowhere"}));
        EXPECT_EQ(app.m_app.ExitCode(), 1) << "the exit status stays";
        if (hidden)
        {
            EXPECT_TRUE(boxes.empty()) << "a hidden station shows nothing";
            continue;
        }
        // ASSERT rather than EXPECT, since the checks below index boxes[0].
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("The controller link for \"Nowhere\" could not be created (code 14)."),
                  std::string::npos)
            << boxes[0];
        EXPECT_NE(boxes[0].find("Connection Settings Editor (xci-editor)"), std::string::npos) << boxes[0];
        EXPECT_NE(boxes[0].find(GetApplicationDataPath("Connections", false)), std::string::npos) << boxes[0];
    }
}

TEST(Startup, HiddenStationWaitsBeforeEndingOnABrokenProfile)
{
    // Unlike "Nowhere", this profile exists on disk, so the start fails for another reason and
    // takes the path with the pause.
    CTempRoots roots;
    CXCIFile xci;
    ASSERT_TRUE(xci.InitNew());
    xci.SetConnectionValue(XCIKeys::IPAddress, "127.0.0.1"); // no port: the profile cannot work
    ASSERT_TRUE(xci.Save((std::filesystem::path(GetApplicationDataPath("Connections", true)) / "Broken.xci").string()));
    CApp app;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(app.Init({"/HD", "/C=Broken"})); // not code 14: the 4 s wait, hidden or not
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(State(*app.m_app.m_pMainFrame).m_pController, nullptr);
}

TEST(Startup, WithoutConfigurationTheDefaultProfileIsUsed)
{
    CTempRoots roots;
    WriteProfile(roots, "Default");
    CApp app;
    // No /C= is given, so the name "Default" has to come from the program itself.
    ASSERT_TRUE(app.Init({"/HD"}));
    EXPECT_EQ(State(*app.m_app.m_pMainFrame).m_pController->GetProfileName(), "Default");
}

TEST(Startup, BatchModeEndsTheProgramEvenWhenTheRunFails)
{
    CTempRoots roots;
    WriteProfile(roots, "Cutter");
    CApp app;
    // A false result alone could also mean a failed start; the controller check below tells the
    // two apart. No test step creates missing.bmp.
    EXPECT_FALSE(app.Init({"/HD", "/C=Cutter", "/M=1", "/F=missing.bmp", "/D=0.25"}));
    EXPECT_NE(State(*app.m_app.m_pMainFrame).m_pController, nullptr); // the start itself succeeded
}

TEST(Startup, AboutText)
{
    CStationFixture f;
    const std::string text = CMainFrameTestPeer::AboutText(f.m_frame);
    // rfind with position 0 matches only at the start, so this is a prefix test; the version after
    // "Telvane4.exe " is left open.
    EXPECT_EQ(text.rfind("Product Type\nTelvane4 Release Version\n\nVersion Numbers\nTelvane4.exe ", 0), 0u) << text;
    EXPECT_EQ(text.find("CameraType"), std::string::npos);
}

} // namespace
