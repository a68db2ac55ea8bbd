// The station with camera kind 3 on a simulated USB camera (a videotestsrc
// ball, offered through the plug-in's SimulatedDevices setting), driven by
// the controller console over loopback: frame size and a find.
#include "ProcessHarness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

using processharness::CChild;

namespace
{
// A file that is missing or can't be opened reads as an empty string rather than an error.
// Brightness relies on this to give -1 before the camera has written its controls, and TearDown to
// print an empty section for a log that was never made.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The brightness a simulated camera's controls file holds, -1 for none.
int Brightness(const std::filesystem::path& controls)
{
    std::istringstream in(ReadText(controls));
    int n = -1;
    // There is no early exit, so the last matching line wins. The 11 is the length of
    // "brightness=": the line brightness=127 gives 127.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("brightness=", 0) == 0)
            n = std::atoi(line.c_str() + 11);
    return n;
}

// Runs the console and the station as child processes in a temporary directory of their own. SetUp
// prepares the environment, a test may replace the device list, and Start launches both processes,
// so the variables have to be final before Start. After that Command is the tests' way to talk to
// the station.
class UsbEndToEnd : public ::testing::Test
{
protected:
    static constexpr const char* kProfile = "Cell3";

    void SetUp() override
    {
        // A skip here returns from SetUp and passes over the test body, but TearDown still runs.
        // It then meets null children and an empty m_root, which is why it checks for each of
        // them.
        for (const char* program : {"Telvane4", "controller-console", "KVRCamera_USB.so"})
            if (!std::filesystem::exists(std::string(KVR_BIN_DIR) + "/" + program))
                GTEST_SKIP() << program << " was not built";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kvr-usb-e2e-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("KVR_DATA_ROOT", (m_root / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (m_root / "config").c_str(), 1);
        ::setenv("KVR_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        std::filesystem::create_directories(m_root / "run");
        // The ball: 37 pixels across, white on black, so inverted it is a dark mark on light.
        ::setenv("KVR_USB_SIMULATED_DEVICES", "E2E Ball Cam,GRAY8:640x480,pattern=ball", 1);
    }
    void TearDown() override
    {
        // Null when the test was skipped, or when Start failed before it made the children.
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
        // The logs are read after both processes were asked to stop, so that their last lines are
        // included, and before the directory is removed. A text of 10000 bytes is printed from
        // byte 7000 on, one of 3000 bytes or fewer in full.
        if (HasFailure())
            for (const char* name : {"console.err", "Telvane4.err", "data/Quarnex/Sorvex4/Logs/MasterLog.html"})
            {
                const std::string text = ReadText(m_root / name);
                std::printf("--- %s (last 3000 bytes)\n%s\n", name,
                            text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
            }
        m_console.reset();
        m_station.reset();
        ::unsetenv("KVR_USB_SIMULATED_DEVICES");
        std::error_code ec;
        // With an error_code the removal reports a failure instead of throwing, so a leftover file
        // can't fail the test.
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }

    // The ASSERT macros only leave this function, not the test that calls it, so the callers wrap
    // Start in ASSERT_NO_FATAL_FAILURE. ImgInvert turns the white ball dark, and the diameter
    // matches it: 0.037 x 1000 is 37 pixels. The camera id goes into the attribute as it is,
    // without XML escaping.
    void Start(const std::string& strCameraId)
    {
        const std::filesystem::path xmi = m_root / "Cell3.xmi";
        ASSERT_TRUE(processharness::WriteVisionDocument(
            xmi, " CameraType=\"3\" CameraID=\"" + strCameraId +
                     "\" ImgInvert=\"1\" FidFindmethod=\"0\" Diameter=\"0.037\" ResolutionX=\"1000\" ResolutionY=\"1000\""));
        m_console = std::make_unique<CChild>();
        m_station = std::make_unique<CChild>();
        ASSERT_EQ(processharness::StartConsoleAndStation(KVR_BIN_DIR, m_root, kProfile, xmi, *m_console, *m_station),
                  "");
    }

    // Sends one line and takes the next line as its reply, so commands and replies must stay in
    // step. A failed write or read gives a text that none of the expected replies match, and the
    // test fails at that comparison.
    std::string Command(const std::string& command)
    {
        std::string reply;
        if (!m_console->WriteLine(command) || !m_console->ReadLine(reply, 60000))
            return "<console gone>";
        return reply;
    }

    std::filesystem::path m_root;
    std::unique_ptr<CChild> m_console, m_station;
};
} // namespace

TEST_F(UsbEndToEnd, FrameSizeAndAFindOnTheSimulatedCamera)
{
    // The id differs from the device name in case and has blanks around it, yet has to find "E2E
    // Ball Cam".
    ASSERT_NO_FATAL_FAILURE(Start(" ball cam "));
    EXPECT_EQ(Command("Vp"), "Vp640,480,3");
    const std::string t = Command("VT");
    // rfind with position 0 looks at the start of the string only, so this is a prefix test.
    EXPECT_EQ(t.rfind("VT1,", 0), 0u) << t;
    // Vt1,score,column,row,width,height: the ball, wherever it rolled.
    const std::string t1 = Command("Vt1");
    ASSERT_EQ(t1.rfind("Vt1,", 0), 0u) << t1;
    int score = 0, col = 0, row = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(t1.c_str(), "Vt1,%d,%d,%d,%d,%d", &score, &col, &row, &w, &h), 5) << t1;
    EXPECT_NEAR(w, 37, 2) << t1;
    EXPECT_NEAR(h, 37, 2) << t1;
    // The ball moves between frames, so its size is checked closely but its position only against
    // the 640 x 480 frame.
    EXPECT_GE(col, 0);
    EXPECT_LT(col, 640);
    EXPECT_GE(row, 0);
    EXPECT_LT(row, 480);
}

TEST_F(UsbEndToEnd, ANameNoCameraHasFailsTheFind)
{
    ASSERT_NO_FATAL_FAILURE(Start("no such camera"));
    const std::string t = Command("VT");
    // Only the failed result is checked here, not the code after the comma.
    EXPECT_EQ(t.rfind("VT0,", 0), 0u) << t;
}

TEST_F(UsbEndToEnd, ACameraThatStallsIsACameraFailureInTime)
{
    ::setenv("KVR_USB_SIMULATED_DEVICES", "Stuck Cam,GRAY8:640x480,fault=stall", 1);
    ASSERT_NO_FATAL_FAILURE(Start("stuck"));
    // The clock starts after Start has returned, so launching the processes doesn't count towards
    // the limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Command("VT"), "VT0,4");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 9.0);
}

TEST_F(UsbEndToEnd, ABadDeviceEntryLeavesTheOthersToTheStation)
{
    ::setenv("KVR_USB_SIMULATED_DEVICES", "Broken,GRAY8:64x;E2E Ball Cam,GRAY8:640x480,pattern=ball", 1);
    // The first entry of the list lacks its height. The second one must still be offered and
    // opened.
    ASSERT_NO_FATAL_FAILURE(Start("ball"));
    EXPECT_EQ(Command("Vp"), "Vp640,480,3");
    EXPECT_EQ(Command("VT").rfind("VT1,", 0), 0u);
}

TEST_F(UsbEndToEnd, AnUnpluggedCameraGivesWayToTheFirstOneLeft)
{
    // The device is unplugged for as long as this file exists. It must not exist yet when the
    // station starts.
    const std::filesystem::path pulled = m_root / "pulled";
    ::setenv("KVR_USB_SIMULATED_DEVICES",
             ("E2E Ball Cam,GRAY8:640x480,pattern=ball,unplug=" + pulled.string() +
              ";Spare Cam,GRAY8:320x240,pattern=ball")
                 .c_str(),
             1);
    ASSERT_NO_FATAL_FAILURE(Start("ball"));
    EXPECT_EQ(Command("Vp"), "Vp640,480,3");
    EXPECT_EQ(Command("VT").rfind("VT1,", 0), 0u);
    // Creating the file is enough, its content is empty. The temporary stream closes it at the end
    // of the statement, and the pause gives the station time to lose the camera.
    std::ofstream(pulled) << "";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The next capture opens the first camera still there.
    EXPECT_EQ(Command("VT").rfind("VT1,", 0), 0u);
    // The size proves the change of camera. It is asked after the find because the capture is what
    // opens the spare, whose name doesn't contain the configured "ball".
    EXPECT_EQ(Command("Vp"), "Vp320,240,3");
}

TEST_F(UsbEndToEnd, TheOnlyCameraUnpluggedIsACameraFailureInTime)
{
    const std::filesystem::path pulled = m_root / "pulled";
    ::setenv("KVR_USB_SIMULATED_DEVICES",
             ("E2E Ball Cam,GRAY8:640x480,pattern=ball,unplug=" + pulled.string()).c_str(), 1);
    // No other device is in the list, so once this one is pulled there is nothing to fall back to
    // and the find has to fail.
    ASSERT_NO_FATAL_FAILURE(Start("ball"));
    EXPECT_EQ(Command("VT").rfind("VT1,", 0), 0u);
    std::ofstream(pulled) << "";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Command("VT"), "VT0,4");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 9.0);
}

// The simulated camera keeps its proc amp in a file: the exposure steps are
// read back from the camera, as brightness = 255 x exposure / 500.
TEST_F(UsbEndToEnd, ExposureStepsReachTheCamera)
{
    const std::filesystem::path controls = m_root / "controls";
    ::setenv("KVR_USB_SIMULATED_DEVICES",
             ("E2E Ball Cam,GRAY8:640x480,pattern=ball,controls=" + controls.string()).c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(Start("ball"));
    auto brightness = [&] { return Brightness(controls); };
    const std::string now = Command("VE?");
    int e = -1;
    ASSERT_EQ(std::sscanf(now.c_str(), "VE%d", &e), 1) << now;
    ASSERT_GE(e, 0);
    // Leaves room for the two steps of 25 below: from 425 they reach 475, still under 500.
    ASSERT_LE(e, 425);
    if (e > 0)
    {
        EXPECT_EQ(brightness(), 255 * e / 500) << "the exposure at opening reaches the camera";
    }
    EXPECT_EQ(Command("VE+"), "VE" + std::to_string(e + 25));
    // Integer division cuts the fraction on both sides of the comparison: an exposure of 125 gives
    // 31875 / 500 = 63.
    EXPECT_EQ(brightness(), 255 * (e + 25) / 500);
    EXPECT_EQ(Command("VE+"), "VE" + std::to_string(e + 50));
    EXPECT_EQ(brightness(), 255 * (e + 50) / 500);
    EXPECT_EQ(Command("VE-"), "VE" + std::to_string(e + 25));
    EXPECT_EQ(brightness(), 255 * (e + 25) / 500);
    // Still finding at the new exposure.
    EXPECT_EQ(Command("VT").rfind("VT1,", 0), 0u);
}

// Pulled and plugged in again, the camera comes back with its defaults; the
// station is answered VT0,4 while it is gone and finds again once it is
// back, the camera at the station's exposure.
TEST_F(UsbEndToEnd, ACameraPluggedInAgainIsFoundAtTheStationsExposure)
{
    const std::filesystem::path pulled = m_root / "pulled", controls = m_root / "controls";
    ::setenv("KVR_USB_SIMULATED_DEVICES",
             ("E2E Ball Cam,GRAY8:640x480,pattern=ball,unplug=" + pulled.string() + ",controls=" + controls.string())
                 .c_str(),
             1);
    ASSERT_NO_FATAL_FAILURE(Start("ball"));
    auto brightness = [&] { return Brightness(controls); };
    // A step up makes the station send an exposure, so the controls file holds a known brightness
    // before the camera is pulled.
    const std::string up = Command("VE+");
    int e = -1;
    ASSERT_EQ(std::sscanf(up.c_str(), "VE%d", &e), 1) << up;
    ASSERT_GT(e, 0) << up;
    ASSERT_EQ(brightness(), 255 * e / 500);
    ASSERT_EQ(Command("VT").rfind("VT1,", 0), 0u);

    std::ofstream(pulled) << "";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Command("VT"), "VT0,4");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 9.0);

    // Removing the file plugs the camera in again.
    std::filesystem::remove(pulled);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // This has to be read before the next find: reopening the camera for that capture is what
    // sends the exposure again.
    EXPECT_EQ(brightness(), -1) << "the camera came back with its own settings";
    EXPECT_EQ(Command("VT").rfind("VT1,", 0), 0u);
    EXPECT_EQ(brightness(), 255 * e / 500) << "the station's exposure reached the camera again";
    EXPECT_EQ(Command("VE?"), "VE" + std::to_string(e));
}
