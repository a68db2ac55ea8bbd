// The set-up exchanges and the "Configure Camera" rules against smartcam-sim
// on 127.0.0.1.
#include "CameraLookup.h"
#include "SetupFixture.h"

#include <fstream>
#include <iterator>

namespace
{
using simtest::SimProcess;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body; inside a helper function it would only leave the helper, and the test would run on. The
// caller's semicolon ends the statement.
#define NEED_SIMULATOR()                                                                                   \
    if (!SimulatorBuilt())                                                                                 \
    GTEST_SKIP() << "smartcam-sim is not built"

// Runs against the real adapters of the computer, without the simulator. The flag is collected
// with "or" over the whole list, so the position of the loopback entry does not matter.
TEST(Adapters, ThisComputersListHasLoopbackWithItsMask)
{
    std::vector<CIPInfo> adapters;
    std::string strError;
    ASSERT_TRUE(ListAdapters(adapters, strError)) << strError;
    bool bLoopback = false;
    for (const CIPInfo& a : adapters)
    {
        bLoopback = bLoopback || (a.strAddress == "127.0.0.1" && a.strNetMask == "255.0.0.0");
        EXPECT_FALSE(a.strName.empty());
        // The list is expected to leave mac at zeros for each adapter, loopback or not.
        EXPECT_EQ(a.mac, (std::array<std::uint8_t, 6>{}));
    }
    EXPECT_TRUE(bLoopback);
}

// Start alone does the work here: it looks the camera up, selects the only row, asks for an
// address that fits the adapter and fills the edit fields with it. Nothing has been sent to change
// the camera at this point.
TEST(Setup, FreshCameraIsListedAsNotConfiguredWithASuggestion)
{
    NEED_SIMULATOR();
    SimProcess sim({});
    ASSERT_TRUE(sim.Up());
    CCameraDlgRules rules("Cutter1", SettingsFor(sim));
    Prepare(rules);
    rules.Start();
    EXPECT_EQ(rules.Header(),
              "The following cameras were found on the network.\r\nPlease select the camera on Cutter1 from the list.");
    ASSERT_EQ(rules.m_cameraRows.size(), 1u) << rules.m_strStatus;
    EXPECT_EQ(rules.m_cameraRows[0].strName, "Not Configured");
    EXPECT_EQ(rules.m_cameraRows[0].strAddress, "127.0.0.1");
    EXPECT_EQ(rules.m_nCameraRow, 0);
    // The row shows a label in place of the factory name, while the selected record keeps the name
    // the camera reported.
    EXPECT_EQ(rules.SelectedCamera().strName, "ppvs");
    // The simulator offers host 200 of the adapter's network.
    ASSERT_EQ(rules.m_suggestionRows.size(), 1u) << rules.m_strStatus;
    EXPECT_EQ(rules.m_suggestionRows[0].strAddress, "127.0.0.200");
    // A suggestion row is named after the adapter whose network it fits, not after the camera.
    EXPECT_EQ(rules.m_suggestionRows[0].strName, "lo");
    EXPECT_EQ(rules.m_strIP, "127.0.0.200");
    EXPECT_EQ(rules.m_strNetMask, "255.0.0.0");
    EXPECT_EQ(rules.m_strGateway, "0.0.0.0");
    EXPECT_EQ(rules.m_strControllerName, "Cutter1");
    EXPECT_TRUE(rules.m_bIPEnabled);
    // No inspection file in the data folder: nothing to upload.
    EXPECT_FALSE(rules.m_bUpload);
    // Both flags have to be off: m_bUpload is the choice itself, m_bUploadEnabled whether the
    // operator may make it.
    EXPECT_FALSE(rules.m_bUploadEnabled);
    EXPECT_EQ(rules.m_strStatus, "");
}

TEST(Setup, SetGivesTheCameraItsNameAndAddress)
{
    NEED_SIMULATOR();
    SimProcess sim({});
    ASSERT_TRUE(sim.Up());
    CCameraDlgRules rules("Cutter1", SettingsFor(sim));
    Prepare(rules);
    rules.Start();
    rules.Set();
    EXPECT_EQ(rules.m_strStatus, "Camera configuration updated successfully.");
    EXPECT_EQ(StatusOf(sim, "name"), "Cutter1");
    EXPECT_EQ(StatusOf(sim, "ip"), "127.0.0.200");
    // The list is looked up again and selects the camera by its new name.
    ASSERT_EQ(rules.m_cameraRows.size(), 1u);
    EXPECT_EQ(rules.m_cameraRows[0].strName, "Cutter1");
    EXPECT_EQ(rules.m_cameraRows[0].strAddress, "127.0.0.200");
    EXPECT_EQ(rules.m_nCameraRow, 0);

    // A second look-up, made past the dialog and restricted to the new name, shows that the camera
    // itself answers to it. Should the list come back empty, at(0) throws and the test fails
    // instead of reading past the end.
    std::vector<CCameraRecord> records;
    std::string strError;
    const std::string key = "Cutter1";
    ASSERT_TRUE(LookupCameras(SettingsFor(sim), &key, records, strError, 500)) << strError;
    EXPECT_EQ(DottedAddress(records.at(0).nAddress), "127.0.0.200");
}

// The simulator takes the address but keeps its old name. The partly failed set must be reported
// and must hold back the upload, although a file is ready and the upload is switched on.
TEST(Setup, CameraThatKeepsItsNameIsReportedAndGetsNoUpload)
{
    NEED_SIMULATOR();
    // The process number keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-setup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    SimProcess sim({"--fault", "keep-name", "--inspection-dir", dir.string()});
    ASSERT_TRUE(sim.Up());
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before the rules look for it.
    std::ofstream(dir / "upload.inp") << "inspection";
    CCameraDlgRules rules("Cutter1", SettingsFor(sim));
    Prepare(rules);
    // The file has to be named before Start, after which both upload flags are expected to be on.
    rules.m_strInspectionFile = (dir / "upload.inp").string();
    rules.Start();
    ASSERT_TRUE(rules.m_bUpload && rules.m_bUploadEnabled);
    rules.Set();
    EXPECT_EQ(rules.m_strStatus, "Failed to set Controller name to Cutter1. ");
    EXPECT_EQ(StatusOf(sim, "ip"), "127.0.0.200") << "the address was taken";
    // The simulator stores an upload for slot 5 under this name in its inspection folder, so a
    // missing file means that nothing was sent.
    EXPECT_FALSE(std::filesystem::exists(dir / "Inspection5.inp"));
    std::filesystem::remove_all(dir);
}

// Follows one upload from the operator's file to the simulator's folder and log, then repeats Set
// with an address where nobody listens.
TEST(Setup, InspectionUploadReachesTheCameraInSlot5)
{
    NEED_SIMULATOR();
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-upload-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto log = dir / "sim.log";
    SimProcess sim({"--inspection-dir", dir.string(), "--log", log.string()});
    ASSERT_TRUE(sim.Up());
    // The length is given because of the zero byte inside: 10 letters, the zero, 5 letters and the
    // line end of 2 make 18. Without it the string would stop after the first 10 characters, and a
    // transfer cut at a zero would go unnoticed.
    const std::string content("inspection\0bytes\r\n", 18);
    std::ofstream(dir / "mine.inp", std::ios::binary) << content;
    CCameraDlgRules rules("Cutter1", SettingsFor(sim));
    Prepare(rules);
    rules.m_strInspectionFile = (dir / "mine.inp").string();
    std::vector<std::string> shown;
    // Copies the status text at each progress call, so that the steps between can be compared as
    // well as the final text. Start adds nothing to this list.
    rules.m_onProgress = [&] { shown.push_back(rules.m_strStatus); };
    rules.Start();
    // The simulator listens on 127.0.0.1 only, so it keeps that address.
    rules.m_strIP = "127.0.0.1";
    rules.Set();
    EXPECT_EQ(rules.m_strStatus, "Inspection uploaded successfully.");
    EXPECT_EQ(shown, (std::vector<std::string>{"Camera configuration updated successfully.", "Uploading inspection....",
                                               "Inspection uploaded successfully."}));
    // Read in binary, so that the zero byte and the line end are compared exactly as they were
    // sent.
    std::ifstream in(dir / "Inspection5.inp", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    std::ifstream logIn(log);
    const std::string logText{std::istreambuf_iterator<char>(logIn), {}};
    EXPECT_NE(logText.find("inspection \"SAVE\" slot 5, 18 bytes: status 0"), std::string::npos) << logText;

    // Where no camera takes the upload, the status says so.
    rules.m_strIP = "127.0.0.200";
    rules.m_bUpload = true;
    rules.Set();
    EXPECT_EQ(rules.m_strStatus, "Failed to upload inspection.");
    std::filesystem::remove_all(dir);
}

// Whatever the operator typed, "Set" either sends settings that fit the
// adapter's network or says what is wrong, and the camera is left alone.
TEST(Setup, EditsThatDoNotFitAreRefusedUnsent)
{
    NEED_SIMULATOR();
    SimProcess sim({});
    ASSERT_TRUE(sim.Up());
    CCameraDlgRules rules("Cutter1", SettingsFor(sim));
    Prepare(rules);
    rules.Start();
    struct Case
    {
        const char* szIP;
        const char* szMask;
        const char* szName;
        // The whole status text, with the blank that ends each message; several messages simply
        // follow one another.
        const char* szMessage;
    };
    const Case cases[] = {
        {"abc", "255.0.0.0", "Cutter1", "\"abc\" is not an IP address (four numbers from 0 to 255, as 192.168.0.20). "},
        {"1e308", "255.0.0.0", "Cutter1",
         "\"1e308\" is not an IP address (four numbers from 0 to 255, as 192.168.0.20). "},
        {"", "255.0.0.0", "Cutter1", "\"\" is not an IP address (four numbers from 0 to 255, as 192.168.0.20). "},
        {"127.0.0.256", "255.0.0.0", "Cutter1",
         "\"127.0.0.256\" is not an IP address (four numbers from 0 to 255, as 192.168.0.20). "},
        {"127.0.0.0", "255.0.0.0", "Cutter1", "127.0.0.0 is the network's own address, not one a camera can take. "},
        {"127.255.255.255", "255.0.0.0", "Cutter1",
         "127.255.255.255 is the network's broadcast address, not one a camera can take. "},
        {"10.0.0.5", "255.0.0.0", "Cutter1", "10.0.0.5 is not on the network of lo (127.0.0.1, mask 255.0.0.0). "},
        {"127.0.0.9", "255.255.0.0", "Cutter1",
         "The subnet mask 255.255.0.0 is not that of the network of lo (127.0.0.1, mask 255.0.0.0). "},
        {"127.0.0.9", "255.0.255.0", "Cutter1", "\"255.0.255.0\" is not a subnet mask. "},
        {"127.0.0.9", "x", "Cutter1", "\"x\" is not a subnet mask. "},
        {"127.0.0.9", "255.0.0.0", "  ", "Type the controller name the camera is to carry. "},
        {"-1", "", "",
         "Type the controller name the camera is to carry. \"-1\" is not an IP address (four numbers from 0 to 255, "
         "as 192.168.0.20). \"\" is not a subnet mask. "},
    };
    // All cases run in the same dialog, so each one also shows that the refusal before it left the
    // dialog usable and that its text was replaced.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szIP + std::string(" ") + c.szMask);
        rules.m_strIP = c.szIP;
        rules.m_strNetMask = c.szMask;
        rules.m_strControllerName = c.szName;
        rules.Set();
        EXPECT_EQ(rules.m_strStatus, c.szMessage);
        EXPECT_TRUE(rules.m_bIPEnabled);
    }
    // The simulator still has the name and address it started with, so none of the refused
    // settings reached it.
    EXPECT_EQ(StatusOf(sim, "name"), "ppvs");
    EXPECT_EQ(StatusOf(sim, "ip"), "127.0.0.1");
}

// The camera's own refusal of a mask comes back in its reply.
TEST(Setup, CameraRefusingAMaskIsReported)
{
    // Calls SetCameraSettings directly, because the dialog's rules would refuse this mask before
    // anything was sent.
    NEED_SIMULATOR();
    SimProcess sim({"--name", "Cutter1"});
    ASSERT_TRUE(sim.Up());
    CIPInfo wanted;
    wanted.strName = "Cutter1";
    // Name and address are those the camera already has, which leaves the mask as the setting it
    // can object to.
    wanted.strAddress = "127.0.0.1";
    wanted.strNetMask = "255.0.255.0";
    wanted.strGateway = "0.0.0.0";
    // No look-up ran in this test to supply the mac, so it is given by hand.
    wanted.mac = {0x02, 0x50, 0x50, 0x56, 0x53, 0x01};
    std::string strMessage;
    EXPECT_FALSE(SetCameraSettings(SettingsFor(sim), wanted, strMessage, 500));
    EXPECT_EQ(strMessage, "Failed to set Subnet Mask to 255.0.255.0. ");
    EXPECT_EQ(StatusOf(sim, "netmask"), "255.0.0.0");
}

// Takes one dialog through a camera that is found but answers neither the request for an address
// nor the set, and then through its recovery. After each timeout the fields must stay enabled and
// the camera must stay in the list.
TEST(Setup, SilentCameraLeavesTheDialogUsable)
{
    NEED_SIMULATOR();
    SimProcess sim({"--fault", "no-suggest", "--fault", "no-set"});
    ASSERT_TRUE(sim.Up());
    CCameraDlgRules rules("Cutter1", SettingsFor(sim));
    CIPInfo other = Loopback();
    other.strName = "eth9";
    other.strAddress = "10.1.2.3";
    other.strNetMask = "255.255.255.0";
    // Two adapters give two requests, each with its own timeout message, in the order of the
    // adapters.
    Prepare(rules, {Loopback(), other});
    rules.Start();
    ASSERT_EQ(rules.m_cameraRows.size(), 1u);
    EXPECT_TRUE(rules.m_suggestionRows.empty());
    EXPECT_EQ(rules.m_strStatus, "Timeout finding a valid IP for the subnet 127.0.0.1. "
                                 "Timeout finding a valid IP for the subnet 10.1.2.3.");
    EXPECT_TRUE(rules.m_bIPEnabled);

    // The operator types the settings; the camera does not answer.
    rules.ClickCamera(0);
    rules.m_strIP = "127.0.0.7";
    rules.m_strNetMask = "255.0.0.0";
    rules.m_strGateway = "0.0.0.0";
    // Suggestions are answered again from here, so the timeout reported below is that of the set
    // and not of a suggestion.
    ASSERT_EQ(sim.Control("fault no-suggest off"), "OK");
    rules.Set();
    EXPECT_EQ(rules.m_strStatus, "Timeout waiting for response from the camera.");
    EXPECT_TRUE(rules.m_bIPEnabled);
    EXPECT_EQ(rules.m_cameraRows.size(), 1u) << "looked up again";

    // Once it answers again, the same dialog goes on.
    ASSERT_EQ(sim.Control("fault no-set off"), "OK");
    rules.ClickCamera(0);
    ASSERT_EQ(rules.m_suggestionRows.size(), 2u) << rules.m_strStatus;
    EXPECT_EQ(rules.m_suggestionRows[1].strAddress, "10.1.2.200");
    rules.ClickSuggestion(1);
    EXPECT_EQ(rules.m_strNetMask, "255.255.255.0");
    // Clicking a suggestion fills the fields from its row. Going back to the first makes Set send
    // the loopback network's settings.
    rules.ClickSuggestion(0);
    rules.Set();
    EXPECT_EQ(rules.m_strStatus, "Camera configuration updated successfully.");
}

TEST(Setup, NoCameraDisablesTheSettings)
{
    NEED_SIMULATOR();
    SimProcess sim({"--fault", "no-discovery"});
    ASSERT_TRUE(sim.Up());
    CCameraDlgRules rules("Cutter1", SettingsFor(sim));
    Prepare(rules);
    // Has to come after Prepare, which installs a list function of its own.
    rules.m_listAdapters = [](std::vector<CIPInfo>&, std::string& e)
    {
        e = "GetAdaptersInfo failed.";
        return false;
    };
    rules.Start();
    EXPECT_TRUE(rules.m_cameraRows.empty());
    // A failed adapter list does not hide the result of the look-up: both texts stand in one
    // status, the cameras' first.
    EXPECT_EQ(rules.m_strStatus, "No cameras found on the network. GetAdaptersInfo failed.");
    EXPECT_FALSE(rules.m_bIPEnabled);
    EXPECT_FALSE(rules.m_bUploadEnabled);
    rules.Set(); // nothing selected: nothing happens
    EXPECT_EQ(rules.m_strStatus, "No cameras found on the network. GetAdaptersInfo failed.");
}
} // namespace
