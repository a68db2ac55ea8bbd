// The station with camera kind 1, driven by the controller console, its
// FireWire plug-in over the fake camera (FakeBusPlugin.cpp).
#include "ProcessHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
using processharness::CChild;

// Runs the console and the station as child processes in a temporary directory of their own for
// each test. Tests speak to the station through Command and to the fake camera through files in
// m_bus: Mark creates or removes a marker that changes its behaviour, and CameraShutter reads what
// it was given.
class StationFireWire : public ::testing::Test
{
protected:
    static constexpr const char* kProfile = "Cell1";

    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp at once, yet TearDown still runs, then with m_root empty and
        // both child pointers null.
        for (const char* program : {"Telvane4", "controller-console"})
            if (!std::filesystem::exists(std::string(KVR_BIN_DIR) + "/" + program))
                GTEST_SKIP() << program << " was not built";
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kvr-firewire-station-XXXXXX";
        m_root = ::mkdtemp(pattern);
        m_bus = m_root / "bus";
        std::filesystem::create_directories(m_bus);
        // The variables below must be set before the children are started, since a process
        // receives its environment at start-up.
        std::filesystem::create_directories(m_root / "run");
        ::setenv("KVR_DATA_ROOT", (m_root / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (m_root / "config").c_str(), 1);
        ::setenv("KVR_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("KVR_TEST_FAKE_1394", m_bus.c_str(), 1);
        // The plug-in over the fake is found before the one beside the station.
        const char* old = std::getenv("LD_LIBRARY_PATH");
        ::setenv("LD_LIBRARY_PATH",
                 (std::string(KVR_FAKE_1394_PLUGIN_DIR) + (old != nullptr ? std::string(":") + old : "")).c_str(), 1);

        const std::filesystem::path xmi = m_root / "Cell1.xmi";
        ASSERT_TRUE(processharness::WriteVisionDocument(
            xmi, " CameraType=\"1\" FidFindmethod=\"0\" Diameter=\"0.04\" ResolutionX=\"1000\" ResolutionY=\"1000\""));
        m_console = std::make_unique<CChild>();
        m_station = std::make_unique<CChild>();
        ASSERT_EQ(processharness::StartConsoleAndStation(KVR_BIN_DIR, m_root, kProfile, xmi, *m_console, *m_station),
                  "");
    }
    void TearDown() override
    {
        // Both children go before the directory is removed, because their data, configuration and
        // bus files lie in it.
        m_station.reset();
        m_console.reset();
        ::unsetenv("KVR_TEST_FAKE_1394");
        std::error_code ec;
        // Empty after a skipped SetUp. The error code keeps a failed removal from throwing out of
        // TearDown.
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }
    // Sends one line and takes the next line as its reply, so commands must not overlap. When
    // writing or reading fails it returns "<no reply>", and pSeconds is filled in on that path
    // too.
    std::string Command(const std::string& command, double* pSeconds = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        std::string reply;
        if (!m_console->WriteLine(command) || !m_console->ReadLine(reply, 60000))
            reply = "<no reply>";
        if (pSeconds != nullptr)
            *pSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return reply;
    }
    void Mark(const char* szName, bool bOn)
    {
        // Only the file's presence counts. The temporary stream closes within the statement, so
        // the marker exists when Mark returns; removing an absent one does no harm.
        if (bOn)
            std::ofstream(m_bus / szName) << "";
        else
            std::filesystem::remove(m_bus / szName);
    }
    // The shutter the fake camera was last given.
    std::string CameraShutter()
    {
        // A missing file gives an empty string, not an error.
        std::ifstream in(m_bus / "shutter");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path m_root, m_bus;
    std::unique_ptr<CChild> m_console, m_station;
};
} // namespace

TEST_F(StationFireWire, FrameSizeAFindAndExposureStepsOnTheCamera)
{
    EXPECT_EQ(Command("Vp"), "Vp1024,768,1");
    EXPECT_NE(Command("VT"), "VT0,4");
    const std::string now = Command("VE?");
    ASSERT_EQ(now.rfind("VE", 0), 0u) << now;
    // Skips the two letters of the prefix: "VE100" gives 100, and the step up must then answer
    // "VE125" and leave 125 in the shutter file.
    const int start = std::atoi(now.c_str() + 2);
    EXPECT_EQ(Command("VE+"), "VE" + std::to_string(start + 25));
    EXPECT_EQ(CameraShutter(), std::to_string(start + 25)) << "read back from the camera";
}

TEST_F(StationFireWire, ACameraOffTheBusIsACameraFailureAndIsFoundAgain)
{
    EXPECT_EQ(Command("Vp"), "Vp1024,768,1");
    EXPECT_NE(Command("VT"), "VT0,4");
    Mark("unplugged", true);
    double seconds = 0;
    // The failure has to come back as a reply within 9 seconds, well before Command itself would
    // give up.
    EXPECT_EQ(Command("VT", &seconds), "VT0,4");
    EXPECT_LT(seconds, 9.0);
    Mark("unplugged", false);
    EXPECT_NE(Command("VT"), "VT0,4") << "the station opens it again";
}

TEST_F(StationFireWire, ACameraThatStopsSendingFramesIsACameraFailureInTime)
{
    // A find that works first shows that the later failure comes from the marker.
    EXPECT_NE(Command("VT"), "VT0,4");
    Mark("stalled", true);
    double seconds = 0;
    EXPECT_EQ(Command("VT", &seconds), "VT0,4");
    EXPECT_LT(seconds, 9.0);
}

// Both steps read back from the camera; taken off the bus and put back, the
// camera is opened again and given the station's exposure before the find.
TEST_F(StationFireWire, ACameraBackOnTheBusHasTheStationsExposureAgain)
{
    const std::string now = Command("VE?");
    ASSERT_EQ(now.rfind("VE", 0), 0u) << now;
    const int start = std::atoi(now.c_str() + 2);
    ASSERT_GE(start, 0) << now;
    // Leaves room for two steps of 25: from 450 the second one reaches 500.
    ASSERT_LE(start, 450) << now;
    EXPECT_EQ(Command("VE+"), "VE" + std::to_string(start + 25));
    EXPECT_EQ(Command("VE+"), "VE" + std::to_string(start + 50));
    EXPECT_EQ(CameraShutter(), std::to_string(start + 50));
    // Ends one step above the start, so the value checked after the reconnection differs from the
    // one the station began with. From 100 the steps give 125, 150 and 125.
    EXPECT_EQ(Command("VE-"), "VE" + std::to_string(start + 25));
    EXPECT_EQ(CameraShutter(), std::to_string(start + 25));
    EXPECT_NE(Command("VT"), "VT0,4");

    Mark("unplugged", true);
    double seconds = 0;
    EXPECT_EQ(Command("VT", &seconds), "VT0,4");
    EXPECT_LT(seconds, 9.0);
    // With the old value gone here, the one read after the reconnection must have been written
    // anew.
    EXPECT_EQ(CameraShutter(), "") << "the camera lost its settings";
    Mark("unplugged", false);
    EXPECT_NE(Command("VT"), "VT0,4");
    EXPECT_EQ(CameraShutter(), std::to_string(start + 25)) << "read back from the camera after the reconnection";
    EXPECT_EQ(Command("VE?"), "VE" + std::to_string(start + 25));
}
