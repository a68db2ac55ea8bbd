/*
 * Checks the parsers, name conversions, tool detection and command runner, and drives the real nft
 * in a network namespace of its own. Parser tests feed fixed text and also check that refused
 * input leaves earlier results untouched. The nft test adds rules, repeats them and reads the
 * ruleset back; it skips itself where nft or the right to create a namespace is missing. The ufw
 * test puts a small script ahead of the real program in PATH.
 */
#include "CKVRFirewallTool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace
{
// A private network namespace of this test process: the rules go into a
// firewall no other program sees, and vanish with the process.
std::string EnterPrivateNetwork()
{
    // Programs started afterwards inherit the namespace, which is how nft comes to work on the
    // private ruleset. The call needs administrative rights, so the reason for a failure is
    // returned for the skip message.
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
    return "";
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}
} // namespace

TEST(FirewallPorts, ParsedOrRefusedWhole)
{
    std::vector<KVRFirewallPort> ports;
    ASSERT_TRUE(ParseFirewallPorts("19990/udp, 502/TCP", ports));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1].number, 502);
    EXPECT_EQ(ports[1].protocol, "tcp");
    // One case for each rule: no protocol, port below and above the range, unsupported protocol,
    // letters for a number, no number, and an item that splits into two words of which the first
    // is already invalid.
    for (const char* bad : {"19990", "0/udp", "70000/tcp", "5/sctp", "x/udp", "/udp", "1; drop/tcp"})
        EXPECT_FALSE(ParseFirewallPorts(bad, ports)) << bad;
    EXPECT_EQ(ports.size(), 2u) << "a refused text leaves the ports as they were";
}

TEST(FirewallTool, NamesForTheTools)
{
    EXPECT_EQ(CKVRFirewallTool::ServiceName("Telvane4"), "kvr-telvane4");
    EXPECT_EQ(CKVRFirewallTool::ServiceName("My \"Tool\"; x"), "kvr-mytoolx");
    // Quotes vanish but the semicolon may stay, since it has no meaning inside an nft string.
    EXPECT_EQ(CKVRFirewallTool::NftComment("My \"Tool\"; x"), "My Tool; x");
    EXPECT_EQ(CKVRFirewallTool::NftComment(std::string(300, 'a')).size(), 128u);
}

TEST(FirewallTool, UnknownKindOrMissingProgramIsNotFound)
{
    // The first name is no known kind; the second is a known kind whose explicit path does not
    // exist, and no other ufw is searched for in its place.
    EXPECT_FALSE(CKVRFirewallTool::Detect("iptables").Found());
    EXPECT_FALSE(CKVRFirewallTool::Detect("ufw", "/nonexistent/ufw").Found());
}

TEST(FirewallTool, RealNftInAPrivateNetworkNamespace)
{
    CKVRFirewallTool tool = CKVRFirewallTool::Detect("nft");
    if (!tool.Found())
        GTEST_SKIP() << "nft is not installed";
    // This must come before the first AddRule(), or the rules would land in the machine's own
    // firewall. Detection with a named kind runs no command, so it may come earlier.
    if (std::string why = EnterPrivateNetwork(); !why.empty())
        GTEST_SKIP() << why;

    KVRFirewallRule station{"Telvane4", "/usr/libexec/vision-station/Telvane4", {{19990, "udp"}}};
    // The name holds a semicolon, quotes and a verdict word to show that it stays a comment, and
    // the two protocols force the paired port set.
    KVRFirewallRule odd{"Odd name; \"quoted\" drop", "/opt/odd", {{5000, "tcp"}, {5001, "udp"}}};
    // The new namespace has no chains, so this call creates the configured one and the next call
    // finds it.
    ASSERT_EQ(tool.AddRule(station), CKVRFirewallTool::Added) << tool.LastOutput();
    ASSERT_EQ(tool.AddRule(odd), CKVRFirewallTool::Added) << tool.LastOutput();
    // A second run finds both and adds nothing.
    EXPECT_EQ(tool.AddRule(station), CKVRFirewallTool::AlreadyThere);
    EXPECT_EQ(tool.AddRule(odd), CKVRFirewallTool::AlreadyThere);

    KVRToolRun list = RunFirewallCommand(tool.Program(), {"list", "ruleset"});
    ASSERT_EQ(list.exitCode, 0) << list.output;
    // nft lists a set of one port without braces, although the rule was given as { 19990 }.
    EXPECT_EQ(Count(list.output, "udp dport 19990 accept comment \"Telvane4\""), 1) << list.output;
    EXPECT_EQ(Count(list.output, "comment \"Odd name; quoted drop\""), 1) << list.output;
    EXPECT_NE(list.output.find("tcp . 5000"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("policy accept"), std::string::npos) << list.output;
    // A verdict read from the name would end its line with a bare "drop"; in the comment a closing
    // quote follows the word.
    EXPECT_EQ(list.output.find("drop\n"), std::string::npos) << "the name stayed a string";
}

TEST(FirewallTool, CommandOutputAndExitCode)
{
    // Standard output and standard error both have to arrive in the captured text, because tools
    // print their reasons for failing on the latter.
    KVRToolRun run = RunFirewallCommand("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.output.find("out"), std::string::npos);
    EXPECT_NE(run.output.find("err"), std::string::npos);
    EXPECT_EQ(RunFirewallCommand("/nonexistent/tool", {}).exitCode, -1);
    // The sleep of five seconds exceeds the limit of 100 ms, and a timeout is reported like a
    // program that could not start.
    EXPECT_EQ(RunFirewallCommand("/bin/sleep", {"5"}, 100).exitCode, -1);
}

TEST(FirewallTool, InactiveUfwIsNotTheFirewallInUse)
{
    // A ufw that is installed but off filters nothing: the machine's nft is
    // the firewall then (or none, where nft is missing too).
    std::string folder = ::testing::TempDir() + "ufw-standin-" + std::to_string(::getpid());
    // The script answers only "status", with the state taken from UFW_STATE, and exits 0 either
    // way. Detection therefore has to go by the printed state and not by the exit code.
    std::string command = "mkdir -p '" + folder + "' && printf '#!/bin/sh\\n[ \"$1\" = status ] && echo \"Status: "
                          "$UFW_STATE\"\\nexit 0\\n' > '" + folder + "/ufw' && chmod +x '" + folder + "/ufw'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder + ":" + path).c_str(), 1);
    ::setenv("UFW_STATE", "inactive", 1);
    CKVRFirewallTool off = CKVRFirewallTool::Detect();
    ::setenv("UFW_STATE", "active", 1);
    CKVRFirewallTool on = CKVRFirewallTool::Detect();
    ::setenv("PATH", path.c_str(), 1);
    // PATH is restored and the folder removed before the checks, so a failed check leaves neither
    // behind.
    std::system(("rm -rf '" + folder + "'").c_str());

    EXPECT_NE(off.GetKind(), CKVRFirewallTool::Ufw) << off.Program();
    // The expected kind depends on whether this machine has nft, so the test holds with and
    // without it.
    EXPECT_EQ(off.GetKind(), CKVRFirewallTool::Detect("nft").Found() ? CKVRFirewallTool::Nft : CKVRFirewallTool::None);
    EXPECT_EQ(on.GetKind(), CKVRFirewallTool::Ufw);
    EXPECT_EQ(on.Program(), folder + "/ufw");
}

TEST(FirewallTool, LimitsParsedOrRefusedWhole)
{
    KVRFirewallLimits limits;
    std::string why;
    // Mixed separators are used on purpose, and an address without a prefix is accepted as a
    // single host.
    ASSERT_TRUE(ParseFirewallLimits("192.168.10.0/24, fd00:1::/64;10.0.0.7", "eth1 enp3s0", limits, why)) << why;
    EXPECT_EQ(limits.sources4, (std::vector<std::string>{"192.168.10.0/24", "10.0.0.7"}));
    EXPECT_EQ(limits.sources6, (std::vector<std::string>{"fd00:1::/64"}));
    EXPECT_EQ(limits.interfaces, (std::vector<std::string>{"eth1", "enp3s0"}));
    // Refused in turn: a prefix over 32, a word that is no address, a stray brace after a valid
    // network, a quote in an interface name, a name over 15 bytes, and a slash.
    for (auto [sources, interfaces] : std::vector<std::pair<const char*, const char*>>{
             {"192.168.1.0/33", ""}, {"cameras", ""}, {"10.0.0.0/8 } accept", ""}, {"", "eth\"1"},
             {"", "a-name-far-too-long"}, {"", "../x"}})
        EXPECT_FALSE(ParseFirewallLimits(sources, interfaces, limits, why)) << sources << interfaces;
    EXPECT_EQ(limits.interfaces.size(), 2u) << "a refused setting leaves the limits as they were";
}

TEST(FirewallTool, NftListingReadBack)
{
    // The listing holds the shapes that could mislead the parser: a set with braces of its own, a
    // comment with an unmatched brace and the word "drop", two tables, and a chain without a hook.
    const char* listing = "table inet filter { # handle 1\n"
                          "\tset trusted { # handle 2\n\t\ttype ipv4_addr\n\t\telements = { 10.0.0.1 }\n\t}\n\n"
                          "\tchain input { # handle 1\n"
                          "\t\ttype filter hook input priority filter; policy accept;\n"
                          "\t\ttcp dport 22 accept comment \"ssh { drop\" # handle 4\n"
                          "\t\treject # handle 5\n\t}\n}\n"
                          "table ip site { # handle 2\n\tchain in { # handle 1\n"
                          "\t\ttype filter hook input priority filter + 10; policy drop;\n\t}\n"
                          "\tchain checks { # handle 2\n\t\tudp dport 19990 drop # handle 3\n\t}\n}\n";
    std::vector<KVRNftChain> chains = ParseNftRuleset(listing);
    // The set is not counted as a chain, and the second table is found only if the depth came back
    // to 0 after the first.
    ASSERT_EQ(chains.size(), 3u);
    EXPECT_EQ(chains[0].family + " " + chains[0].table + " " + chains[0].name, "inet filter input");
    EXPECT_EQ(chains[0].hook, "input");
    EXPECT_EQ(chains[0].policy, "accept");
    ASSERT_EQ(chains[0].rules.size(), 2u);
    EXPECT_EQ(chains[0].rules[0].handle, 4);
    EXPECT_FALSE(NftRuleMayBlock(chains[0].rules[0].text)) << "a word in a comment is no verdict";
    EXPECT_TRUE(NftRuleMayBlock(chains[0].rules[1].text));
    EXPECT_EQ(chains[1].policy, "drop");
    // An empty hook keeps this chain out of the targets for new rules, even though it holds a
    // drop.
    EXPECT_EQ(chains[2].hook, "");
    // A verdict map counts as blocking as a whole, even with an accept among its entries.
    EXPECT_TRUE(NftRuleMayBlock("iifname vmap { \"lo\" : accept, * : jump x }"));
}
