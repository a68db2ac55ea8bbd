// Telvane4 started hidden against the controller console over loopback.
#include "ProcessHarness.h"
#include "StationTestSupport.h"

#include "CVersionInfo.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

using namespace stationtest;

namespace {

using processharness::CChild;

std::vector<std::string> Console(const CTempRoots& roots, const std::string& script, const std::string& port)
{
    const std::filesystem::path scriptPath = roots.Path("script-" + port + ".txt");
    WriteFile(scriptPath, script);
    return {std::string(KVR_BIN_DIR) + "/controller-console",
            "--port", port,
            "--write-profile", (roots.Path("data") / "Quarnex/Sorvex4/Connections").string(), "Cutter",
            "--xmi", roots.Path("Cutter.xmi").string(),
            "--images", roots.Path("images").string(),
            "--script", scriptPath.string(), "--quiet", "--timeout", "8000", "--connect-timeout", "20000"};
}

std::vector<std::string> ReadReplies(CChild& console, std::size_t count)
{
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < count && console.ReadLine(line, 30000))
        lines.push_back(line);
    return lines;
}

TEST(EndToEnd, HiddenStationAnswersTheConsoleAndSurvivesARestart)
{
    CTempRoots roots;
    std::filesystem::create_directories(roots.Path("images"));
    CChild console;
    ASSERT_TRUE(console.Start(Console(roots,
                                      "VV\nVD500\nVT\nVt1\nVp\nVE+\nVf0\nVi2\nVM0\nVA0,0,0,10\nVA0,0,64,48\n"
                                      "VA128,0,64,48\nVB\nVF3\nVm0\nVT\nVm1\nVJ..500\nVRxy2000,2000\nVC\n!quit\n",
                                      "0")));
    std::string listening;
    ASSERT_TRUE(console.ReadLine(listening, 10000));
    ASSERT_EQ(listening.rfind("Listening on 127.0.0.1:", 0), 0u) << listening;
    const std::string port = listening.substr(listening.rfind(':') + 1);

    CChild station;
    ASSERT_TRUE(station.Start({std::string(KVR_BIN_DIR) + "/Telvane4", "-HD", "/C=Cutter"}));

    // With the Ethernet plug-in built the station has a camera object (kind
    // 2) that finds no camera on loopback; without it, no camera object.
    const bool ethernet = std::filesystem::exists(std::string(KVR_BIN_DIR) + "/KVRCamera_Ethernet.so");
    const std::string vp = ethernet ? "Vp0,0,2" : "Vp0", vf = ethernet ? "Vf0" : "Vf1";
    const std::vector<std::string> expected = {
        "VV" + CVersionInfo(std::string(KVR_BIN_DIR) + "/Telvane4").ToString(), "VD0",  "VT0,4", "Vt0,4", vp,   "VE-1",  vf,        "Vi2,0", "VM0",  "VA-7", "VA-2",
        "Vt0,4",     "VB4",  "VF0",   "Vm0",   "VT0,3", "Vm0",   "VJ0",        "VR0",   "VC0.000000"};
    std::vector<std::string> replies = ReadReplies(console, expected.size());
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(console.Wait(10000), 0);
    // "VA128,0,64,48" ran the find, then sent the preview of the current frame.
    std::vector<std::filesystem::path> images;
    for (const auto& entry : std::filesystem::directory_iterator(roots.Path("images")))
        images.push_back(entry.path());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].extension(), ".png");
    EXPECT_EQ(ReadFile(images[0]).substr(1, 3), "PNG");

    // The controller comes back on the same port: the library reconnects.
    CChild again;
    ASSERT_TRUE(again.Start(Console(roots, "VD250\nVp\n!quit\n", port)));
    ASSERT_TRUE(again.ReadLine(listening, 10000));
    EXPECT_EQ(ReadReplies(again, 2), (std::vector<std::string>{"VD0", vp}));
    EXPECT_EQ(again.Wait(10000), 0);

    // A normal shutdown writes the preferences.
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(15000), 0);
    const std::string xmi = ReadFile(roots.Path("Cutter.xmi"));
    EXPECT_NE(xmi.find("Diameter=\"0.25\""), std::string::npos) << xmi;
    EXPECT_NE(xmi.find("DifferenceMax=\"0.5\""), std::string::npos) << xmi;
}

} // namespace

// A profile that does not exist ends the station at once with a non-zero
// status and the reason on standard error; --help lists the switches.
TEST(EndToEnd, UnknownProfileEndsWithItsReasonAndHelpListsTheSwitches)
{
    CTempRoots roots;
    CChild station;
    const std::filesystem::path err = roots.Path("station.err");
    ASSERT_TRUE(station.Start({std::string(KVR_BIN_DIR) + "/Telvane4", "-HD", "/C=NoSuchProfile"}, err));
    const int status = station.Wait(20000);
    EXPECT_NE(status, 0);
    EXPECT_NE(ReadFile(err).find("NoSuchProfile"), std::string::npos) << ReadFile(err);

    CChild help;
    ASSERT_TRUE(help.Start({std::string(KVR_BIN_DIR) + "/Telvane4", "--help"}));
    std::string text, line;
    while (help.ReadLine(line, 5000))
        text += line + "\n";
    EXPECT_EQ(help.Wait(5000), 0);
    for (const char* sw : {"/C=", "/F=", "/l=", "/M=1", "/D=", "/HD"})
        EXPECT_NE(text.find(sw), std::string::npos) << sw;
}
