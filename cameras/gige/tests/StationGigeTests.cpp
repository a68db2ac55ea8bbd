// The station with camera kind 4 against the fake GigE camera, driven by the
// controller console, all in a private network.
#include "GigeTestNetwork.h"
#include "GvcpProxy.h"
#include "ProcessHarness.h"
#include "PvApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using processharness::CChild;

// Of its 17 letters and digits the last 14, thLinecutter7B, form the camera name that SetUp
// writes. The two have to change together.
constexpr const char* kProfile = "North-Line cutter 7B";

class StationGige : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* program : {"Telvane4", "controller-console"})
            if (!std::filesystem::exists(std::string(KVR_BIN_DIR) + "/" + program))
                GTEST_SKIP() << program << " is not built";
        GIGE_NEED_FAKE_CAMERA(m_fake);
        char pattern[] = "/tmp/kvr-gige-station-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("KVR_DATA_ROOT", (m_root / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (m_root / "config").c_str(), 1);
        ::setenv("KVR_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        std::filesystem::create_directories(m_root / "run");

        ASSERT_NO_FATAL_FAILURE(Associate());
        // Everything the station says to the camera may go through the faulty network instead.
        if (UseProxy())
        {
            GIGE_NEED_PROXY(m_proxy);
            ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.2", 1);
        }

        const std::filesystem::path xmi = m_root / "Cell7.xmi";
        ASSERT_TRUE(processharness::WriteVisionDocument(
            xmi, " CameraType=\"4\" FidFindmethod=\"0\" Diameter=\"0.08\" ResolutionX=\"1000\" ResolutionY=\"1000\""));
        m_console = std::make_unique<CChild>();
        m_station = std::make_unique<CChild>();
        ASSERT_EQ(processharness::StartConsoleAndStation(KVR_BIN_DIR, m_root, kProfile, xmi, *m_console, *m_station),
                  "");
    }
    void TearDown() override
    {
        m_station.reset();
        m_console.reset();
        ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.1", 1);
        std::error_code ec;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }
    virtual bool UseProxy() const { return false; }
    // Associates the camera with the connection, as the dialog does; a
    // restarted fake camera has forgotten its name (a real one keeps it).
    static void Associate()
    {
        PvInitialize();
        tPvCameraInfo list[4];
        ASSERT_EQ(PvCameraListEx(list, 4, nullptr), 1u);
        tPvHandle h = nullptr;
        ASSERT_EQ(PvCameraOpen(list[0].UniqueId, ePvAccessMaster, &h), ePvErrSuccess);
        ASSERT_EQ(PvAttrStringSet(h, "CameraName", "thLinecutter7B"), ePvErrSuccess);
        PvCameraClose(h);
        PvUnInitialize();
    }
    // The exposure the camera holds, in microseconds, read from its own register.
    static std::uint32_t CameraExposureUs()
    {
        std::vector<std::uint32_t> values;
        if (gvcp::ReadRegisters(0x7F000001u, {kExposureRegister}, values) != 0 || values.empty())
            return 0;
        return values[0];
    }
    // A command and its reply, with the seconds it took.
    std::string Timed(const std::string& command, double& seconds)
    {
        const auto start = std::chrono::steady_clock::now();
        std::string reply = Command(command);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return reply;
    }
    std::string Command(const std::string& command)
    {
        std::string reply;
        if (!m_console->WriteLine(command) || !m_console->ReadLine(reply, 60000))
            return "<no reply>";
        return reply;
    }

    static constexpr std::uint32_t kExposureRegister = 0x120; // the fake camera's exposure, in us

    gigetest::CFakeGigeCamera m_fake;
    gigetest::CGvcpProxy m_proxy;
    std::filesystem::path m_root;
    std::unique_ptr<CChild> m_console, m_station;
};

TEST_F(StationGige, AnswersFrameSizeAndFindThroughTheGigECamera)
{
    EXPECT_EQ(Command("Vp"), "Vp1280,1024,4");
    // The fake camera draws a ramp, no mark: whatever the find makes of it,
    // it ran on a frame of this camera (result 4 would be the camera failing).
    const std::string t = Command("VT");
    EXPECT_EQ(t.rfind("VT", 0), 0u) << t;
    EXPECT_NE(t, "VT0,4") << t;
    EXPECT_EQ(Command("VE?").rfind("VE", 0), 0u);
}

TEST_F(StationGige, ExposureStepsReachTheCamera)
{
    ASSERT_EQ(Command("Vp"), "Vp1280,1024,4");
    const std::string now = Command("VE?");
    ASSERT_EQ(now.rfind("VE", 0), 0u) << now;
    const int start = std::atoi(now.c_str() + 2);
    EXPECT_EQ(CameraExposureUs(), std::uint32_t(start) * 1000u);
    EXPECT_EQ(Command("VE+"), "VE" + std::to_string(start + 25));
    EXPECT_EQ(CameraExposureUs(), std::uint32_t(start + 25) * 1000u);
    EXPECT_EQ(Command("VE-"), "VE" + std::to_string(start));
    EXPECT_EQ(CameraExposureUs(), std::uint32_t(start) * 1000u);
}

TEST_F(StationGige, AKilledCameraIsReportedWithinTheBound)
{
    ASSERT_EQ(Command("VT").rfind("VT1,", 0), 0u);
    m_fake.Kill();
    double seconds = 0;
    EXPECT_EQ(Timed("VT", seconds), "VT0,4");
    EXPECT_LT(seconds, 9.0);
}

TEST_F(StationGige, ARestartedCameraIsFoundAgainAndKeepsTheExposure)
{
    const std::string stepped = Command("VE+");
    ASSERT_EQ(stepped.rfind("VE", 0), 0u) << stepped;
    const std::string exposure = Command("VE?");
    ASSERT_NE(Command("VT"), "VT0,4");
    m_fake.Kill();
    ASSERT_TRUE(m_fake.Start());
    ASSERT_NO_FATAL_FAILURE(Associate());
    double seconds = 0;
    EXPECT_NE(Timed("VT", seconds), "VT0,4");
    EXPECT_LT(seconds, 9.0);
    EXPECT_EQ(Command("VE?"), exposure);
    EXPECT_EQ(CameraExposureUs(), std::uint32_t(std::atoi(exposure.c_str() + 2)) * 1000u)
        << "the camera runs at the station's exposure, not at its own default";
}

TEST_F(StationGige, ThirtyPercentStreamLossIsACameraFailureWithinTheBound)
{
    // The fake camera's own loss is not mended by resends: no frame arrives
    // whole, and the station says so in time instead of searching a torn one.
    m_fake.Kill();
    ASSERT_TRUE(m_fake.Start("127.0.0.1", 300));
    ASSERT_NO_FATAL_FAILURE(Associate());
    double seconds = 0;
    EXPECT_EQ(Timed("VT", seconds), "VT0,4");
    EXPECT_LT(seconds, 9.0);
}

// Through the faulty network: a camera that dies in the middle of a frame.
class StationGigeProxied : public StationGige
{
protected:
    bool UseProxy() const override { return true; }
};

TEST_F(StationGigeProxied, ACameraThatDiesInTheMiddleOfAFrameIsACameraFailure)
{
    ASSERT_EQ(Command("VT").rfind("VT1,", 0), 0u);
    m_proxy.m_nPassOfNextFrame = 20;
    std::thread killer(
        [this]
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!m_proxy.m_bDropAllStream && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_fake.Kill();
        });
    double seconds = 0;
    EXPECT_EQ(Timed("VT", seconds), "VT0,4");
    killer.join();
    EXPECT_LT(seconds, 9.0);
}

} // namespace
