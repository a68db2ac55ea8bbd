#include "CFirewendApp.h"
#include "CKVRXMLRegistry.h"
#include "KVRSystem.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
using Call = std::vector<std::string>;

// The file must exist to be registered at all, since RegisterPrograms passes over missing ones.
// What it contains plays no part: it is not run.
void MakeProgram(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// A failed ASSERT leaves this helper alone, not the test that called it; the test goes on with the
// failure recorded.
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
        // The name of a parameterised test holds a slash, as in "HelpAndDryRunChangeNothing/ufw",
        // which would otherwise become an extra folder level.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        // The process id keeps test programs running side by side apart. Leftovers of an earlier
        // process with the same id are removed before use.
        root = fs::temp_directory_path() / ("firewend-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "tool");
        ::setenv("KVR_DATA_ROOT", (root / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (root / "config").c_str(), 1);
        ::setenv("KVR_FW_STANDIN_DIR", (root / "tool").c_str(), 1);
        ::unsetenv("KVR_FW_STANDIN_FAIL");
        programs = root / "programs";
        // The one built-in program that exists here, so a run in this folder without /F= has
        // exactly one rule to add.
        MakeProgram(programs / "Telvane4");
    }
    void TearDown() override { fs::remove_all(root); }

    void UseStandIn(const std::string& tool)
    {
        fs::copy_file(fs::path(KVR_TEST_DATA_DIR) / "fw-standin", root / "tool" / tool);
        SetSetting("Firewend", "ToolPath", (root / "tool" / tool).string());
    }
    int Run(std::vector<std::string> args, std::vector<std::string>* log = nullptr)
    {
        CFirewendApp app;
        // Replaces the folder of the test executable, which the constructor put there.
        app.m_strProgramFolder = programs.string();
        // The pointers borrow from args, which is not changed again and outlives the run.
        std::vector<const char*> argv{"Firewend"};
        for (const auto& a : args)
            argv.push_back(a.c_str());
        int rc = app.Run(static_cast<int>(argv.size()), argv.data());
        // The caller's log is replaced, not extended, so after a second run it holds that run's
        // messages alone.
        if (log)
            *log = app.m_log;
        return rc;
    }
    // Reads one call per line, its arguments parted by the byte 0x1f, so an argument with spaces,
    // quotes or semicolons comes back whole. Without a calls.log the result is empty: the tool was
    // not run.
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
    // Tells calls that alter the firewall from mere queries and reloads: "--add-port=19990/udp"
    // counts, "--reload" does not.
    static bool IsChange(const Call& c)
    {
        for (const auto& a : c)
            if (a == "allow" || a.rfind("--add-", 0) == 0 || a.rfind("--new-", 0) == 0 || a.rfind("--set-", 0) == 0)
                return true;
        return false;
    }
    // calls.log keeps growing over the runs of one test, so a test compares the count before and
    // after a run.
    int Changes()
    {
        int n = 0;
        for (const auto& c : Calls())
            n += IsChange(c);
        return n;
    }
    // Finds the text inside any argument, so it also catches a name that is part of a longer
    // option.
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
    // The parser keeps a reference to the list, which must therefore outlive it.
    CFNCommandLine cl(list);
    // A lower-case key and blanks on both sides of the path. "/Q" and "plain" are not program
    // entries and must leave the list at one.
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
        // The last case holds spaces, quotes and a semicolon but no extension: the whole file name
        // becomes the rule name, with nothing escaped or dropped.
        const char* entry;
        const char* path;
        const char* name;
    } cases[] = {
        {"Telvane4", "/usr/libexec/vision-station/Telvane4", "Telvane4"},
        {"/opt/Tools/Extra.bin", "/opt/Tools/Extra.bin", "Extra"},
        {"/opt/a b/My \"Tool\"; x", "/opt/a b/My \"Tool\"; x", "My \"Tool\"; x"},
    };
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
    fs::path extra = root / "opt" / "Extra Tool; \"x\".bin";
    MakeProgram(extra);
    // The value is named after the file without its extension, because ports are found by rule
    // name.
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
        // Compares whole calls: one argument more or less, or in another order, is no match.
        auto has = [&](const Call& want) { return std::find(calls.begin(), calls.end(), want) != calls.end(); };
        EXPECT_TRUE(has({tool, "--permanent", "--service=kvr-telvane4", "--add-port=19990/udp"}));
        EXPECT_TRUE(has({tool, "--permanent", "--add-service=kvr-telvane4"}));
        // The service's name keeps just the lower-cased letters, so Extra Tool; "x" becomes
        // kvr-extratoolx, while the short description carries the name unaltered.
        EXPECT_TRUE(has({tool, "--permanent", "--service=kvr-extratoolx", "--set-short=Extra Tool; \"x\""}));
        EXPECT_TRUE(has({tool, "--permanent", "--service=kvr-extratoolx", "--add-port=5000/tcp"}));
        // firewalld puts permanent changes into force on a reload, so without this call the new
        // services would stay closed for now.
        EXPECT_TRUE(has({tool, "--reload"}));
    }
    else
    {
        std::vector<Call> calls = Calls();
        auto has = [&](const Call& want) { return std::find(calls.begin(), calls.end(), want) != calls.end(); };
        EXPECT_TRUE(has({tool, "allow", "19990/udp", "comment", "Telvane4"}));
        EXPECT_TRUE(has({tool, "allow", "5000/tcp", "comment", "Extra Tool; \"x\""}));
    }

    int before = Changes();
    // Guards the comparison below: had the first run changed nothing, an equal count would prove
    // nothing.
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
    // Matches the message up to the tool's name and leaves out the codes and the tool's own output
    // behind it.
    EXPECT_TRUE(HasLine(log, std::string("Failed to add applications to the exclusion list of the firewall (") +
                                 GetParam() + ")"));
}

// A datagram to the port, from and to 127.0.0.1, through this network
// namespace's firewall: whether it reached a socket bound there.
bool DatagramArrives(int port)
{
    int in = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 300000 microseconds, that is 0.3 seconds. A datagram dropped by the firewall gives no sign,
    // so without a limit recv would wait for ever.
    timeval wait{0, 300000};
    ::setsockopt(in, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool arrived = false;
    // The receiver is bound before anything is sent, since a datagram to a port without a socket
    // is lost. A send that the firewall refuses outright also counts as not arrived.
    if (in >= 0 && out >= 0 && ::bind(in, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::sendto(out, "look-up", 7, 0, reinterpret_cast<sockaddr*>(&at), sizeof at) == 7)
    {
        char buffer[16];
        // 7 is the length of "look-up". When the wait runs out recv gives -1, which leaves the
        // answer at false.
        arrived = ::recv(in, buffer, sizeof buffer, 0) == 7;
    }
    ::close(in);
    ::close(out);
    return arrived;
}

bool LoopbackUp()
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    // The present flags are read first and the two new ones added, so the others survive the
    // write. The comma expression sets them just before the second ioctl sends them.
    bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
              (request.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(s, SIOCSIFFLAGS, &request) == 0);
    ::close(s);
    return up;
}

// Runs body in a child process of its own network namespace, so that the
// firewall it changes is seen by nothing else and goes with it. Gives the
// body's findings, "" when it found nothing wrong; "skip: ..." when the
// namespace could not be had.
std::string InPrivateNetwork(const std::function<std::string()>& body)
{
    int pipeFds[2];
    // The pipe is the way back for the findings: the child has its own copy of memory, and a
    // failure recorded by googletest there would not reach this process. That is why bodies return
    // text and do not use EXPECT.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return "pipe failed";
    pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipeFds[0]);
        std::string findings;
        // Called in the child, so the test process keeps its own network. Without sufficient
        // rights the call fails, and the caller turns that into a skipped test.
        if (::unshare(CLONE_NEWNET) != 0)
            findings = std::string("skip: no private network namespace (unshare: ") + std::strerror(errno) + ")";
        else if (!LoopbackUp())
            findings = std::string("skip: the loopback interface cannot be brought up: ") + std::strerror(errno);
        else
            findings = body();
        // What follows is _exit, not exit: the child must not run the exit handlers and buffered
        // output it inherited from the test program.
        ssize_t written = ::write(pipeFds[1], findings.data(), findings.size());
        (void)written;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The parent has just closed its own writing end. While that stayed open, read would not
    // report the end of the data.
    std::string findings;
    char buffer[4096];
    // Reads to the end before waiting for the child: findings larger than the pipe's buffer would
    // otherwise block the child in write and the parent in waitpid.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        findings.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that crashed may have written nothing. The added words keep its findings from
    // looking like an empty, good result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        findings += " (the namespace's process ended with " + std::to_string(status) + ")";
    return findings;
}

// The name appears in a failed expectation; the ruleset is text in the form that nft -f loads.
struct SiteRuleset
{
    const char* name;
    const char* ruleset;
};

// Sites as shops have them: Debian's own table ending in a reject, a table of
// the site's own with a drop policy (beside Debian's empty one), tables of
// both families with a prerouting chain that jumps to a drop, and a filter
// on the interface's ingress.
const SiteRuleset kSites[] = {
    {"EndsInReject", "table inet filter {\n"
                     "  chain input {\n"
                     "    type filter hook input priority 0; policy accept;\n"
                     "    ct state established,related accept\n"
                     "    tcp dport 22 accept comment \"ssh { drop }\"\n"
                     "    reject with icmpx type port-unreachable\n"
                     "  }\n"
                     "}\n"},
    {"OwnTableDropPolicy", "table inet filter {\n"
                           "  chain input { type filter hook input priority 0; policy accept; }\n"
                           "}\n"
                           "table ip site {\n"
                           "  chain in { type filter hook input priority 10; policy drop;\n"
                           "    ct state established,related accept; }\n"
                           "}\n"},
    {"OwnTableOnlyAndPrerouting", "table ip6 site6 {\n"
                                  "  chain in { type filter hook input priority 0; policy drop; }\n"
                                  "}\n"
                                  "table ip site {\n"
                                  "  chain pre { type filter hook prerouting priority -150; policy accept;\n"
                                  "    iifname \"lo\" jump checks; }\n"
                                  "  chain checks { udp dport 19990 drop; }\n"
                                  "  chain in { type filter hook input priority 10; policy drop; }\n"
                                  "}\n"},
    {"IngressOfTheInterface", "table netdev edge {\n"
                              "  chain in { type filter hook ingress device \"lo\" priority 0; policy accept;\n"
                              "    udp dport 1-30000 drop; }\n"
                              "}\n"},
};

// Runs the built program against the real nft. The helpers that change or list rules are meant to
// be called inside InPrivateNetwork, since outside it they would work on the machine's own
// firewall.
class FirewendNft : public Firewend
{
protected:
    void SetUp() override
    {
        // Comes first, because the roots it sets are where the setting below is stored.
        Firewend::SetUp();
        nft = CKVRFirewallTool::Detect("nft").Program();
        // A skip in SetUp keeps the test's body from running, while TearDown still removes the
        // folders.
        if (nft.empty())
            GTEST_SKIP() << "nft is not installed";
        // Names the tool outright, so that nft is used even where firewall-cmd or ufw is installed
        // too.
        SetSetting("Firewend", "Tool", "nft");
    }
    // The real program, as the installer runs it, with the station beside
    // the test's programs folder named on the command line.
    int RunFirewend(std::vector<std::string> args, std::string& output)
    {
        // The launched program looks for bare names beside itself and not in the test's folder, so
        // the station is given by its full path.
        args.insert(args.begin(), "/F=" + (programs / "Telvane4").string());
        return LaunchAppCaptured(std::string(KVR_BIN_DIR) + "/Firewend", args, output, 30000);
    }
    std::string LoadSite(const char* ruleset)
    {
        fs::path file = root / "site.nft";
        // The unnamed stream is closed at once, so nft finds the complete file.
        std::ofstream(file) << ruleset;
        std::string output;
        // The trouble is returned as text, because this runs in the child process of
        // InPrivateNetwork.
        if (LaunchAppCaptured(nft, {"-f", file.string()}, output, 10000) != 0)
            return "the site ruleset did not load: " + output;
        return "";
    }
    // The full listing as text, so two states of the firewall can be compared as strings.
    std::string Ruleset()
    {
        std::string rules;
        LaunchAppCaptured(nft, {"list", "ruleset"}, rules, 10000);
        return rules;
    }

    std::string nft;
};

TEST_F(FirewendNft, DatagramArrivesThroughEverySiteRuleset)
{
    for (const auto& site : kSites)
    {
        std::string findings = InPrivateNetwork([&]() -> std::string {
            if (std::string e = LoadSite(site.ruleset); !e.empty())
                return e;
            // Shows first that the site stops the datagram. Otherwise its arrival after the run
            // would say nothing about the rule.
            if (DatagramArrives(19990))
                return "the site ruleset lets the datagram in without Firewend";
            std::string output;
            int rc = RunFirewend({}, output);
            if (rc != 0)
                return "Firewend ended with " + std::to_string(rc) + ": " + output + Ruleset();
            if (!DatagramArrives(19990))
                return "Firewend ended with 0 but the datagram is still stopped:\n" + Ruleset();
            // The listing after the first run must equal the one after the second. A doubled or
            // moved rule would show as a difference.
            std::string once = Ruleset();
            rc = RunFirewend({}, output);
            if (rc != 0 || Ruleset() != once)
                return "the second run changed the ruleset (" + std::to_string(rc) + "):\n" + Ruleset();
            return "";
        });
        // "skip: " is six characters long, so the rest is the bare reason. The first site that
        // cannot be tried ends the whole test, as the others need the same namespace.
        if (findings.rfind("skip: ", 0) == 0)
            GTEST_SKIP() << findings.substr(6);
        EXPECT_EQ(findings, "") << site.name;
    }
}

TEST_F(FirewendNft, RuleLeftBehindTheRejectByAnEarlierRunIsMovedAhead)
{
    std::string findings = InPrivateNetwork([&]() -> std::string {
        if (std::string e = LoadSite(kSites[0].ruleset); !e.empty())
            return e;
        std::string output;
        // "add rule" appends at the end of the chain, here behind the reject, where no datagram
        // gets to it. The comment carries its own quotes because nft parses its arguments again as
        // rule text.
        LaunchAppCaptured(nft, {"add", "rule", "inet", "filter", "input", "udp", "dport", "19990", "accept",
                                "comment", "\"Telvane4\""},
                          output, 10000);
        if (RunFirewend({}, output) != 0 || !DatagramArrives(19990))
            return "stopped: " + output + Ruleset();
        std::string rules = Ruleset();
        // The second search starts one character further on, so it finds a match just when there
        // is another rule. That catches a new rule inserted while the old one was left behind.
        auto first = rules.find("comment \"Telvane4\"");
        if (first == std::string::npos || rules.find("comment \"Telvane4\"", first + 1) != std::string::npos)
            return "not exactly one rule:\n" + rules;
        return "";
    });
    if (findings.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << findings.substr(6);
    EXPECT_EQ(findings, "");
}

TEST_F(FirewendNft, SourcesLimitWhoGetsIn)
{
    struct Case
    {
        const char* sources;
        const char* interfaces;
        bool arrives;
    } cases[] = {
        {"127.0.0.0/8, fd00:1::/64", "", true},
        {"10.9.9.0/24", "", false},
        {"", "lo", true},
        {"", "eth7", false},
    };
    for (const auto& c : cases)
    {
        // Both settings are written for every case, the empty ones too, so a limit of the case
        // before does not linger.
        SetSetting("Firewend", "Sources", c.sources);
        SetSetting("Firewend", "Interfaces", c.interfaces);
        std::string findings = InPrivateNetwork([&]() -> std::string {
            // This site has a drop policy and accepts established connections alone, so what lets
            // the datagram in is the rule of the run.
            if (std::string e = LoadSite(kSites[1].ruleset); !e.empty())
                return e;
            std::string output;
            if (int rc = RunFirewend({}, output); rc != 0)
                return "Firewend ended with " + std::to_string(rc) + ": " + output;
            if (DatagramArrives(19990) != c.arrives)
                return std::string(c.arrives ? "stopped" : "let in") + ":\n" + Ruleset();
            return "";
        });
        if (findings.rfind("skip: ", 0) == 0)
            GTEST_SKIP() << findings.substr(6);
        EXPECT_EQ(findings, "") << c.sources << c.interfaces;
    }
    // An IPv4 prefix has at most 32 bits. The run ends at parsing, before a tool is looked for,
    // which is why this part needs no private network.
    SetSetting("Firewend", "Sources", "192.168.1.0/33");
    std::string output;
    EXPECT_EQ(RunFirewend({}, output), 1);
    EXPECT_NE(output.find("\"192.168.1.0/33\" is no network"), std::string::npos) << output;
}

TEST_F(FirewendNft, DryRunPrintsTheRulesAndChangesNothing)
{
    std::string findings = InPrivateNetwork([&]() -> std::string {
        if (std::string e = LoadSite(kSites[0].ruleset); !e.empty())
            return e;
        std::string before = Ruleset(), output;
        if (int rc = RunFirewend({"--dry-run"}, output); rc != 0)
            return "dry run ended with " + std::to_string(rc) + ": " + output;
        // Unchanged text is the main proof; the datagram that is still stopped confirms it in
        // effect.
        if (Ruleset() != before || DatagramArrives(19990))
            return "the dry run changed the firewall";
        // What it printed is what a real run does.
        auto line = output.find("\n" + nft + " insert rule inet filter input position ");
        // The search begins with a newline, so the command must start its line. The comment is
        // looked for from there on, not in earlier output.
        if (line == std::string::npos || output.find("comment '\"Telvane4\"'", line) == std::string::npos)
            return "no insert command printed: " + output;
        // line is the newline before the command, hence the two offsets of one. With that newline
        // at 10 and the next at 50, 39 characters from position 11 are taken.
        std::string command = output.substr(line + 1, output.find('\n', line + 1) - line - 1);
        std::string shellOutput;
        // Goes through a shell, since the printed line is quoted for one: the single quotes keep
        // nft's double quotes in place.
        if (LaunchAppCaptured("/bin/sh", {"-c", command}, shellOutput, 10000) != 0 || !DatagramArrives(19990))
            return "the printed command did not let the datagram in: " + command + "\n" + shellOutput;
        return "";
    });
    if (findings.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << findings.substr(6);
    EXPECT_EQ(findings, "");
}

TEST_P(Firewend, HelpAndDryRunChangeNothing)
{
    UseStandIn(GetParam());
    // Where the launched program would write its log, below the data root that SetUp put into the
    // environment.
    fs::path log = root / "data" / "Quarnex" / "Sorvex4" / "Logs" / "Firewend.html";
    for (const char* help : {"--help", "-h"})
    {
        std::string output;
        EXPECT_EQ(LaunchAppCaptured(std::string(KVR_BIN_DIR) + "/Firewend", {help}, output, 10000), 0);
        EXPECT_NE(output.find("Usage: Firewend"), std::string::npos) << output;
        EXPECT_NE(output.find("--dry-run"), std::string::npos) << output;
    }
    // Asks for no calls at all, queries included, which is stricter than the check after the dry
    // run.
    EXPECT_TRUE(Calls().empty()) << "--help ran the tool";
    EXPECT_FALSE(fs::exists(log)) << "--help wrote a log";

    std::string output;
    EXPECT_EQ(LaunchAppCaptured(std::string(KVR_BIN_DIR) + "/Firewend",
                                {"--dry-run", "/F=" + (programs / "Telvane4").string()}, output, 10000),
              0);
    // Changes are counted, not calls: a dry run may still ask the tool which rules exist.
    EXPECT_EQ(Changes(), 0) << "the dry run changed the firewall";
    // Printed commands begin with the full path of the tool, unlike the recorded calls, which
    // begin with its bare name.
    const std::string tool = (root / "tool" / GetParam()).string();
    if (std::string(GetParam()) == "ufw")
        EXPECT_NE(output.find(tool + " allow 19990/udp comment Telvane4\n"), std::string::npos) << output;
    else
    {
        EXPECT_NE(output.find(tool + " --permanent --service=kvr-telvane4 --add-port=19990/udp\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find(tool + " --permanent --add-service=kvr-telvane4\n"), std::string::npos) << output;
    }
    EXPECT_NE(output.find("nothing was changed"), std::string::npos) << output;
}

TEST_P(Firewend, SourcesAndInterfacesLimitTheRules)
{
    const std::string tool = GetParam();
    UseStandIn(tool);
    SetSetting("Firewend", "Sources", "10.9.0.0/24");
    std::vector<std::string> log;
    ASSERT_EQ(Run({}, &log), 0) << ::testing::PrintToString(log);
    std::vector<Call> calls = Calls();
    // calls is captured by reference, so the lambda also sees the list read again after the ufw
    // run further down.
    auto has = [&](const Call& want) { return std::find(calls.begin(), calls.end(), want) != calls.end(); };
    if (tool == "ufw")
        EXPECT_TRUE(has({tool, "allow", "from", "10.9.0.0/24", "to", "any", "port", "19990", "proto", "udp", "comment",
                         "Telvane4"}))
            << ::testing::PrintToString(calls);
    else
    {
        // With a source limit the service is admitted through a rich rule for that network and not
        // added to the zone as such.
        EXPECT_TRUE(has({tool, "--permanent",
                         "--add-rich-rule=rule family=\"ipv4\" source address=\"10.9.0.0/24\" service "
                         "name=\"kvr-telvane4\" accept"}))
            << ::testing::PrintToString(calls);
        // A plain --add-service beside the rich rule would let everyone in and make the limit
        // void.
        EXPECT_FALSE(Mentions("--add-service=")) << "the service is not opened to the whole zone";
    }
    EXPECT_TRUE(HasLine(log, "the rules admit only 10.9.0.0/24"));
    int before = Changes();
    ASSERT_EQ(Run({}, &log), 0);
    EXPECT_EQ(Changes(), before) << "a second run adds nothing";

    // Cleared so that the next run is limited by interface alone and its command shows no source
    // network.
    SetSetting("Firewend", "Sources", "");
    SetSetting("Firewend", "Interfaces", "eth1");
    int rc = Run({}, &log);
    if (tool == "ufw")
    {
        EXPECT_EQ(rc, 0);
        calls = Calls();
        // With no source network given, the command still spells out "from any", behind the
        // interface it is limited to.
        EXPECT_TRUE(has({tool, "allow", "in", "on", "eth1", "from", "any", "to", "any", "port", "19990", "proto",
                         "udp", "comment", "Telvane4"}))
            << ::testing::PrintToString(calls);
    }
    else
    {
        // firewalld ties interfaces to zones: said, not ignored.
        EXPECT_EQ(rc, 1);
        // The run ends with 1 and the reason is in the log, so the limit is not dropped in
        // silence.
        EXPECT_TRUE(HasLine(log, "firewalld limits interfaces through its zones")) << ::testing::PrintToString(log);
    }
}

TEST_P(Firewend, ProgramGivenWithoutPortsIsToldOnTheTerminal)
{
    UseStandIn(GetParam());
    fs::path extra = root / "opt" / "Extra";
    // The program exists but has no value under Firewend\Ports and no place in the built-in table,
    // so its port list is empty.
    MakeProgram(extra);
    std::string output;
    // Launched as a program of its own, because what matters is the output its caller sees. The
    // exit code stays 0: a program without ports is told, not counted as a failure.
    EXPECT_EQ(LaunchAppCaptured(std::string(KVR_BIN_DIR) + "/Firewend", {"/F=" + extra.string()}, output, 10000),
              0);
    EXPECT_NE(output.find("Firewend : Extra gets no rule: no ports are set for it (value \"Extra\" under "
                          "Firewend\\Ports"),
              std::string::npos)
        << output;
    std::ifstream in(root / "data" / "Quarnex" / "Sorvex4" / "Logs" / "Firewend.html");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Extra gets no rule"), std::string::npos);
    // No call names the program. The list of calls need not be empty, as built-in programs beside
    // the launched one may have been registered.
    EXPECT_FALSE(Mentions("Extra"));
}

// googletest takes just letters, digits and underscores in these names, so "firewall-cmd" cannot
// serve as it is and its tests end in "firewalld".
INSTANTIATE_TEST_SUITE_P(Tools, Firewend, ::testing::Values("firewall-cmd", "ufw"),
                         [](const auto& p) { return std::string(p.param) == "ufw" ? "ufw" : "firewalld"; });

TEST(FirewendProgram, WithoutAToolSaysSoAndEnds)
{
    // A plain TEST without the fixture, so it makes its own roots and removes them at the end.
    fs::path root = fs::temp_directory_path() / ("firewend-none-" + std::to_string(::getpid()));
    ::setenv("KVR_DATA_ROOT", (root / "data").c_str(), 1);
    ::setenv("KVR_CONFIG_ROOT", (root / "config").c_str(), 1);
    // The path leads to a file that does not exist. The run must then report that no tool was
    // found, even on a machine that has one installed.
    SetSetting("Firewend", "ToolPath", (root / "no" / "ufw").string());
    int rc = LaunchApp(std::string(KVR_BIN_DIR) + "/Firewend", {"/F=/nonexistent/Thing"}, true);
    EXPECT_EQ(rc, 1);
    std::ifstream in(root / "data" / "Quarnex" / "Sorvex4" / "Logs" / "Firewend.html");
    std::stringstream text;
    text << in.rdbuf();
    // The logged parameter has lost its leading slash, while the slash of the path behind "F=" is
    // kept.
    EXPECT_NE(text.str().find("CFNCommandLine : Flag 1 : F=/nonexistent/Thing"), std::string::npos);
    EXPECT_NE(text.str().find("CFNCommandLine Path : F=/nonexistent/Thing"), std::string::npos);
    EXPECT_NE(text.str().find("No firewall tool (firewall-cmd, ufw or nft) was detected"), std::string::npos);
    EXPECT_NE(text.str().find("Failed to run FireWall exceptions bat file"), std::string::npos);
    // The folder is made before a tool is looked for, so it exists although the run ended with 1.
    EXPECT_TRUE(fs::is_directory(root / "data" / "Quarnex" / "Rirurado_Ruvode"));
    fs::remove_all(root);
}
