// The station with camera kind 4 against the fake GigE camera, driven by the
// controller console, all in a private network.
#include "GigeTestNetwork.h"
#include "ProcessHarness.h"
#include "PvApi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using processharness::CChild;

// Of its 17 letters and digits the last 14, thLinecutter7B, form the camera name that SetUp
// writes. The two have to change together.
constexpr const char* kProfile = "North-Line cutter 7B";

class StationGige : public ::testing::Test
{
protected:
    // A skip or a failed assertion ends SetUp and keeps the test body from running, but TearDown
    // still runs and has to cope with whatever was not created yet.
    void SetUp() override
    {
        for (const char* program : {"Telvane4", "controller-console"})
            if (!std::filesystem::exists(std::string(KVR_BIN_DIR) + "/" + program))
                GTEST_SKIP() << program << " is not built";
        GIGE_NEED_FAKE_CAMERA(m_fake);
        char pattern[] = "/tmp/kvr-gige-station-XXXXXX";
        // mkdtemp fills in the pattern in place and creates a directory for this test alone. The
        // environment must point there before the two programs start, since they inherit it.
        m_root = ::mkdtemp(pattern);
        ::setenv("KVR_DATA_ROOT", (m_root / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (m_root / "config").c_str(), 1);
        ::setenv("KVR_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        std::filesystem::create_directories(m_root / "run");

        // Associate the camera with the connection, as the dialog does.
        PvInitialize();
        tPvCameraInfo list[4];
        ASSERT_EQ(PvCameraListEx(list, 4, nullptr), 1u);
        tPvHandle h = nullptr;
        ASSERT_EQ(PvCameraOpen(list[0].UniqueId, ePvAccessMaster, &h), ePvErrSuccess);
        ASSERT_EQ(PvAttrStringSet(h, "CameraName", "thLinecutter7B"), ePvErrSuccess);
        // Closed and shut down before the station starts, so that this process does not hold
        // master access when the station wants the camera.
        PvCameraClose(h);
        PvUnInitialize();

        const std::filesystem::path xmi = m_root / "Cell7.xmi";
        std::ofstream(xmi) << "<?xml version=\"1.0\"?>\n<KVR_XMI>\n\t<KVR_Document Name=\"Vision\" Version=\"1\" "
                              "CameraType=\"4\" FidFindmethod=\"0\" Diameter=\"0.08\" ResolutionX=\"1000\" "
                              "ResolutionY=\"1000\" />\n</KVR_XMI>\n";
        m_console = std::make_unique<CChild>();
        ASSERT_TRUE(m_console->Start({std::string(KVR_BIN_DIR) + "/controller-console", "--address", "127.0.0.1",
                                      "--port", "0", "--write-profile",
                                      (m_root / "data/Quarnex/Sorvex4/Connections").string(), kProfile, "--xmi",
                                      xmi.string(), "--quiet", "--timeout", "40000", "--connect-timeout", "20000"},
                                     m_root / "console.err", true));
        // The station starts only after this line has arrived, so the console is already listening
        // when the station tries to connect.
        std::string line;
        ASSERT_TRUE(m_console->ReadLine(line, 10000));
        ASSERT_EQ(line.rfind("Listening on 127.0.0.1:", 0), 0u) << line;
        m_station = std::make_unique<CChild>();
        ASSERT_TRUE(m_station->Start({std::string(KVR_BIN_DIR) + "/Telvane4", "-HD", std::string("/C=") + kProfile},
                                     m_root / "Telvane4.err"));
    }
    void TearDown() override
    {
        // The station goes before the console it talks to, and both before their directory is
        // deleted. The error code keeps a failed deletion from throwing; an empty path means SetUp
        // ended before mkdtemp.
        m_station.reset();
        m_console.reset();
        std::error_code ec;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }
    std::string Command(const std::string& command)
    {
        // A failed write or a missing answer becomes a text that matches no expected reply, so the
        // test fails with something readable.
        std::string reply;
        if (!m_console->WriteLine(command) || !m_console->ReadLine(reply, 60000))
            return "<no reply>";
        return reply;
    }

    gigetest::CFakeGigeCamera m_fake;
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

} // namespace
