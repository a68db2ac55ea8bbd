// The inspection-download layer against the simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KVRSmartCamDownload.h"
#include "SimHarness.h"

using namespace simtest;

namespace
{

// Runs the inspection-download functions against a simulator process started anew for each test.
// The port and timeout are set through free functions, not passed per call, so SetUp points them
// at the simulator's port before the first request and TearDown sets both back to 0. Uploads land
// in a directory of the test's own, where the stored file can be compared with the one sent.
class InspectionSim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name together keep parallel runs out of each other's directory.
        dir = std::filesystem::temp_directory_path() /
              ("smartcam-insp-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--name", "Table7", "--product-id", "P4",
                                                                    "--version", "3.1", "--slot", "2",
                                                                    "--inspection-dir", dir.string()});
        ASSERT_TRUE(sim->Up());
        SetInspectionPort(sim->Port("inspection"));
        SetInspectionTimeout(2000);
    }
    void TearDown() override
    {
        SetInspectionPort(0);
        SetInspectionTimeout(0);
        std::filesystem::remove_all(dir);
    }
    // Asks the camera for its slot; -1 means that the request failed, and InspectionLastError then
    // tells why.
    int32_t Slot()
    {
        char name[128], product[128], version[128];
        InspectionCameraInfo info{name, 128, product, 128, version, 128, -1};
        return GetInfo("127.0.0.1", &info) ? info.nSlot : -1;
    }
    std::filesystem::path dir;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(InspectionSim, InfoStartAndUpload)
{
    char name[128], product[128], version[128];
    InspectionCameraInfo info{name, 128, product, 128, version, 128, -1};
    ASSERT_NE(GetInfo("127.0.0.1", &info), 0) << InspectionLastError();
    EXPECT_EQ(info.nSlot, 2);
    EXPECT_STREQ(name, "Table7");
    EXPECT_STREQ(product, "P4");
    EXPECT_STREQ(version, "3.1");

    ASSERT_NE(StartInspection("127.0.0.1", 5), 0) << InspectionLastError();
    EXPECT_EQ(Slot(), 5);
    // A refused start must leave the running slot alone, hence the second look at slot 5.
    EXPECT_EQ(StartInspection("127.0.0.1", -1), 0);
    EXPECT_NE(InspectionLastError().find("status 2"), std::string::npos) << InspectionLastError();
    EXPECT_EQ(Slot(), 5);

    const auto file = dir / "upload.inp";
    // 7 is odd, so i * 7 cut to a byte runs through all 256 values before repeating; zero bytes
    // and line ends in the upload would show up text handling.
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    std::ofstream(file, std::ios::binary) << content;
    ASSERT_NE(SaveInspection("127.0.0.1", 5, file.c_str()), 0) << InspectionLastError();
    std::ifstream in(dir / "Inspection5.inp", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);

    // An empty file is expected to be refused, although the one before was accepted for the same
    // slot.
    std::ofstream(dir / "empty.inp").close();
    EXPECT_EQ(SaveInspection("127.0.0.1", 5, (dir / "empty.inp").c_str()), 0);
}

TEST_F(InspectionSim, RefusalsOfTheCamera)
{
    // "once" is used up by the first request, so the second reads slot 2 again.
    EXPECT_EQ(sim->Control("fault info-fails once"), "OK");
    EXPECT_EQ(Slot(), -1);
    EXPECT_NE(InspectionLastError().find("refused \"INFO\""), std::string::npos) << InspectionLastError();
    EXPECT_EQ(Slot(), 2);

    EXPECT_EQ(sim->Control("fault start-fails on"), "OK");
    EXPECT_EQ(StartInspection("127.0.0.1", 5), 0);
    EXPECT_EQ(Slot(), 2);
}

TEST_F(InspectionSim, ACameraThatIsDownIsNoWaitForever)
{
    // The camera stays down for 3000 ms, longer than the 2000 ms timeout from SetUp, so it cannot
    // come back during the request.
    EXPECT_EQ(sim->Control("restart 3000"), "OK");
    EXPECT_EQ(Slot(), -1);
    EXPECT_NE(InspectionLastError().find("connect to 127.0.0.1:"), std::string::npos)
        << InspectionLastError();
}

} // namespace
