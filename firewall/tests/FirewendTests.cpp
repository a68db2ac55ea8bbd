#include "CFirewendApp.h"
#include "CKVRXMLRegistry.h"
#include "KVRSystem.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
using Call = std::vector<std::string>;

void MakeProgram(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// The assertions return from this helper only, so a failed write marks the test as failed but does
// not stop it.
void SetSetting(const std::string& key, const std::string& name, const std::string& value)
{
    CKVRXMLRegistry store;
    ASSERT_TRUE(store.OpenQuarnexSubKey(key, CKVRXMLRegistry::AccessWrite | CKVRXMLRegistry::AccessCreate));
    ASSERT_TRUE(store.SetValue(name, value));
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part)
{
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// Each test: its own roots, a program folder with the station in it (the
// other built-in programs missing) and a stand-in tool that records its calls.
class Firewend : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Names of parameterised tests contain a slash, as in
        // RegistersPresentProgramsOnceEach/ufw, which would otherwise split the folder name in
        // two.
        std::replace(name.begin(), name.end(), '/', '-');
        root = fs::temp_directory_path() / ("firewend-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "tool");
        ::setenv("KVR_DATA_ROOT", (root / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (root / "config").c_str(), 1);
        ::setenv("KVR_FW_STANDIN_DIR", (root / "tool").c_str(), 1);
        ::unsetenv("KVR_FW_STANDIN_FAIL");
        programs = root / "programs";
        MakeProgram(programs / "Telvane4");
    }
    void TearDown() override { fs::remove_all(root); }

    // The copy carries the real tool's name, and its path goes into the ToolPath setting, which
    // Run hands to Detect.
    void UseStandIn(const std::string& tool)
    {
        fs::copy_file(fs::path(KVR_TEST_DATA_DIR) / "fw-standin", root / "tool" / tool);
        SetSetting("Firewend", "ToolPath", (root / "tool" / tool).string());
    }
    int Run(std::vector<std::string> args, std::vector<std::string>* log = nullptr)
    {
        CFirewendApp app;
        // Has to follow construction, because the constructor fills the folder from the running
        // module's path.
        app.m_strProgramFolder = programs.string();
        std::vector<const char*> argv{"Firewend"};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        int rc = app.Run(static_cast<int>(argv.size()), argv.data());
        if (log)
            *log = app.m_log;
        return rc;
    }
    // Reads one call per line with its arguments parted by the byte 0x1f, so arguments holding
    // spaces, quotes or semicolons stay whole. If the tool was never called there is no file and
    // the list is empty.
    std::vector<Call> Calls()
    {
        std::vector<Call> calls;
        std::ifstream in(root / "tool" / "calls.log");
        std::string line;
        while (std::getline(in, line))
        {
            Call c;
            std::stringstream parts(line);
            std::string part;
            while (std::getline(parts, part, '\x1f'))
                c.push_back(part);
            calls.push_back(c);
        }
        return calls;
    }
    // Tells calls that alter the firewall from queries. rfind(text, 0) == 0 is true only for a
    // prefix: "--add-port=19990/udp" makes a call a change, while a call with just "--reload" is
    // none. A call counts once however many of its arguments match.
    static bool IsChange(const Call& c)
    {
        for (const auto& a : c)
            if (a == "allow" || a.rfind("--add-", 0) == 0 || a.rfind("--new-", 0) == 0 || a.rfind("--set-", 0) == 0)
                return true;
        return false;
    }
    int Changes()
    {
        int n = 0;
        for (const auto& c : Calls())
            n += IsChange(c);
        return n;
    }
    bool Mentions(const std::string& text)
    {
        for (const auto& c : Calls())
            for (const auto& a : c)
                if (a.find(text) != std::string::npos)
                    return true;
        return false;
    }

    fs::path root, programs;
};
} // namespace

TEST(FirewendCommandLine, EveryParameterLoggedAndFEntriesListed)
{
    CKVRStringList list;
    CFNCommandLine cl(list);
    const char* argv[] = {"Firewend", "/f= /opt/Tools/Extra.bin ", "/Q", "plain"};
    cl.ParseCommandLine(4, argv);
    ASSERT_EQ(list.GetCount(), 1);
    ASSERT_TRUE(list.GetByIndex(0));
    EXPECT_EQ(*list.GetByIndex(0), "/opt/Tools/Extra.bin");
}

TEST(FirewendEntries, BareNamesLiveInTheProgramFolderPathsAreNamedAfterTheirFile)
{
    CFirewendApp app;
    app.m_strProgramFolder = "/usr/libexec/vision-station";
    struct Case
    {
        const char* entry;
        const char* path;
        const char* name;
    } cases[] = {
        {"Telvane4", "/usr/libexec/vision-station/Telvane4", "Telvane4"},
        {"/opt/Tools/Extra.bin", "/opt/Tools/Extra.bin", "Extra"},
        {"/opt/a b/My \"Tool\"; x", "/opt/a b/My \"Tool\"; x", "My \"Tool\"; x"},
    };
    // The last entry has no dot, so its whole file name becomes the rule name, quotes and
    // semicolon included; from Extra.bin only the extension is dropped. The files need not exist,
    // as resolving only builds strings.
    for (const auto& c : cases)
    {
        std::string path, name;
        app.ResolveEntry(c.entry, path, name);
        EXPECT_EQ(path, c.path) << c.entry;
        EXPECT_EQ(name, c.name) << c.entry;
    }
}

TEST_P(Firewend, RegistersPresentProgramsOnceEach)
{
    const std::string tool = GetParam();
    UseStandIn(tool);
    // The space, semicolon and quotes would break a command passed through a shell unquoted; the
    // checks below expect them to reach the tool unchanged.
    fs::path extra = root / "opt" / "Extra Tool; \"x\".bin";
    MakeProgram(extra);
    // Keyed by the rule name, which is the file name without ".bin". This program is not in the
    // built-in table, so without the setting it would have no port and get no rule.
    SetSetting("Firewend\\Ports", "Extra Tool; \"x\"", "5000/tcp");

    std::vector<std::string> log;
    ASSERT_EQ(Run({"/F=" + extra.string()}, &log), 0);

    EXPECT_TRUE(HasLine(log, "Firewend : Telvane4 " + (programs / "Telvane4").string()));
    EXPECT_TRUE(HasLine(log, "Firewend : Extra Tool; \"x\" " + extra.string()));
    // The built-in programs that are not installed leave no trace.
    EXPECT_FALSE(Mentions("KVRLogMon"));
    EXPECT_FALSE(HasLine(log, "KVRLogMon"));
    EXPECT_FALSE(HasLine(log, "Failed"));
    if (tool == "firewall-cmd")
    {
        std::vector<Call> calls = Calls();
        auto has = [&](const Call& want) { return std::find(calls.begin(), calls.end(), want) != calls.end(); };
        EXPECT_TRUE(has({tool, "--permanent", "--service=kvr-telvane4", "--add-port=19990/udp"}));
        EXPECT_TRUE(has({tool, "--permanent", "--add-service=kvr-telvane4"}));
        // The service identifier keeps only the lower-cased letters of this name, while the short
        // text carries the name in full.
        EXPECT_TRUE(has({tool, "--permanent", "--service=kvr-extratoolx", "--set-short=Extra Tool; \"x\""}));
        EXPECT_TRUE(has({tool, "--permanent", "--service=kvr-extratoolx", "--add-port=5000/tcp"}));
        EXPECT_TRUE(has({tool, "--reload"}));
    }
    else
    {
        std::vector<Call> calls = Calls();
        auto has = [&](const Call& want) { return std::find(calls.begin(), calls.end(), want) != calls.end(); };
        EXPECT_TRUE(has({tool, "allow", "19990/udp", "comment", "Telvane4"}));
        EXPECT_TRUE(has({tool, "allow", "5000/tcp", "comment", "Extra Tool; \"x\""}));
    }

    // Both runs share one call record, so an unchanged count means the second run altered nothing.
    // The check against 0 keeps the comparison from passing when no change was recorded at all.
    int before = Changes();
    EXPECT_GT(before, 0);
    ASSERT_EQ(Run({"/F=" + extra.string()}, &log), 0);
    EXPECT_EQ(Changes(), before) << "a second run adds nothing";
    EXPECT_TRUE(HasLine(log, "rule Telvane4 is there already"));
}

TEST_P(Firewend, ToolThatRefusesIsLogged)
{
    UseStandIn(GetParam());
    ::setenv("KVR_FW_STANDIN_FAIL", "1", 1);
    std::vector<std::string> log;
    EXPECT_EQ(Run({}, &log), 1);
    EXPECT_TRUE(HasLine(log, std::string("Failed to add applications to the exclusion list of the firewall (") +
                                 GetParam() + ")"));
}

using FirewendReal = Firewend;

TEST_F(FirewendReal, NftRulesListedBack)
{
    if (!CKVRFirewallTool::Detect("nft").Found())
        GTEST_SKIP() << "nft is not installed";
    // A firewall of this process alone, gone when the test ends.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "needs root for a private network namespace";
    SetSetting("Firewend", "Tool", "nft");
    std::vector<std::string> log;
    // Runs after unshare, so the nft processes started from here inherit the private namespace and
    // leave the machine's own rules alone. The second run is there to show that an existing rule
    // is recognised.
    ASSERT_EQ(Run({}, &log), 0) << ::testing::PrintToString(log);
    ASSERT_EQ(Run({}, &log), 0) << ::testing::PrintToString(log);
    std::string rules;
    ASSERT_EQ(LaunchAppCaptured(CKVRFirewallTool::Detect("nft").Program(), {"list", "ruleset"}, rules, 10000), 0);
    const std::string rule = "udp dport 19990 accept comment \"Telvane4\"";
    auto first = rules.find(rule);
    ASSERT_NE(first, std::string::npos) << rules;
    // The search resumes just behind the first match, so any further mention of the name would
    // reveal a duplicate rule.
    EXPECT_EQ(rules.find("Telvane4", first + rule.size()), std::string::npos) << "added once: " << rules;
    EXPECT_EQ(rules.find("KVRLogMon"), std::string::npos) << rules;
}

// Test name suffixes may hold only letters, digits and underscores, so "firewall-cmd" cannot serve
// as one and is shown as firewalld.
INSTANTIATE_TEST_SUITE_P(Tools, Firewend, ::testing::Values("firewall-cmd", "ufw"),
                         [](const auto& p) { return std::string(p.param) == "ufw" ? "ufw" : "firewalld"; });

TEST(FirewendProgram, WithoutAToolSaysSoAndEnds)
{
    fs::path root = fs::temp_directory_path() / ("firewend-none-" + std::to_string(::getpid()));
    ::setenv("KVR_DATA_ROOT", (root / "data").c_str(), 1);
    ::setenv("KVR_CONFIG_ROOT", (root / "config").c_str(), 1);
    // Points at a file that does not exist, so that no tool is found even on a machine that has
    // one. The child process gets both roots through the environment set above.
    SetSetting("Firewend", "ToolPath", (root / "no" / "ufw").string());
    int rc = LaunchApp(std::string(KVR_BIN_DIR) + "/Firewend", {"/F=/nonexistent/Thing"}, true);
    EXPECT_EQ(rc, 1);
    std::ifstream in(root / "data" / "Quarnex" / "Sorvex4" / "Logs" / "Firewend.html");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("CFNCommandLine : Flag 1 : F=/nonexistent/Thing"), std::string::npos);
    EXPECT_NE(text.str().find("CFNCommandLine Path : F=/nonexistent/Thing"), std::string::npos);
    EXPECT_NE(text.str().find("No firewall tool (firewall-cmd, ufw or nft) was detected"), std::string::npos);
    EXPECT_NE(text.str().find("Failed to run FireWall exceptions bat file"), std::string::npos);
    // The folder is made before the tool is looked for, so it exists although the run ended with
    // 1.
    EXPECT_TRUE(fs::is_directory(root / "data" / "Quarnex" / "Rirurado_Ruvode"));
    fs::remove_all(root);
}
