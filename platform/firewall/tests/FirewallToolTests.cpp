/*
 * Checks the port-list parser, the cleaning of names, the detection of tools, the adding of rules
 * and the command runner. Most tests work on plain strings or harmless commands. The one that adds
 * rules needs root and an installed nft and skips itself otherwise. It moves the process into a
 * fresh network namespace before its first AddRule, so EnterPrivateNetwork has to stay ahead of
 * the rule calls.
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
    // An empty result means the process is now in its own namespace; other text is the reason the
    // caller prints when it skips.
    if (::geteuid() != 0)
        return "needs root for a private network namespace";
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
    return "";
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search resumes one character after a hit, so overlapping matches count too: "aaa" holds
    // "aa" twice.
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
    // Port 0 and 70000 lie outside the range of port numbers, and the last entry shows that text
    // which could pass for rule syntax is refused.
    for (const char* bad : {"19990", "0/udp", "70000/tcp", "5/sctp", "x/udp", "/udp", "1; drop/tcp"})
        EXPECT_FALSE(ParseFirewallPorts(bad, ports)) << bad;
    EXPECT_EQ(ports.size(), 2u) << "a refused text leaves the ports as they were";
}

TEST(FirewallTool, NamesForTheTools)
{
    EXPECT_EQ(CKVRFirewallTool::ServiceName("Telvane4"), "kvr-telvane4");
    EXPECT_EQ(CKVRFirewallTool::ServiceName("My \"Tool\"; x"), "kvr-mytoolx");
    EXPECT_EQ(CKVRFirewallTool::NftComment("My \"Tool\"; x"), "My Tool; x");
    EXPECT_EQ(CKVRFirewallTool::NftComment(std::string(300, 'a')).size(), 128u);
}

TEST(FirewallTool, UnknownKindOrMissingProgramIsNotFound)
{
    EXPECT_FALSE(CKVRFirewallTool::Detect("iptables").Found());
    EXPECT_FALSE(CKVRFirewallTool::Detect("ufw", "/nonexistent/ufw").Found());
}

TEST(FirewallTool, RealNftInAPrivateNetworkNamespace)
{
    CKVRFirewallTool tool = CKVRFirewallTool::Detect("nft");
    if (!tool.Found())
        GTEST_SKIP() << "nft is not installed";
    if (std::string why = EnterPrivateNetwork(); !why.empty())
        GTEST_SKIP() << why;

    KVRFirewallRule station{"Telvane4", "/usr/libexec/vision-station/Telvane4", {{19990, "udp"}}};
    KVRFirewallRule odd{"Odd name; \"quoted\" drop", "/opt/odd", {{5000, "tcp"}, {5001, "udp"}}};
    ASSERT_EQ(tool.AddRule(station), CKVRFirewallTool::Added) << tool.LastOutput();
    ASSERT_EQ(tool.AddRule(odd), CKVRFirewallTool::Added) << tool.LastOutput();
    // A second run finds both and adds nothing.
    EXPECT_EQ(tool.AddRule(station), CKVRFirewallTool::AlreadyThere);
    EXPECT_EQ(tool.AddRule(odd), CKVRFirewallTool::AlreadyThere);

    KVRToolRun list = RunFirewallCommand(tool.Program(), {"list", "ruleset"});
    ASSERT_EQ(list.exitCode, 0) << list.output;
    // A count of exactly one also proves that the second AddRule left no duplicate behind.
    EXPECT_EQ(Count(list.output, "udp dport 19990 accept comment \"Telvane4\""), 1) << list.output;
    EXPECT_EQ(Count(list.output, "comment \"Odd name; quoted drop\""), 1) << list.output;
    EXPECT_NE(list.output.find("tcp . 5000"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("policy accept"), std::string::npos) << list.output;
    // A drop verdict would end its line with the word, while the drop inside the name is followed
    // by a closing quote and so does not match.
    EXPECT_EQ(list.output.find("drop\n"), std::string::npos) << "the name stayed a string";
}

TEST(FirewallTool, CommandOutputAndExitCode)
{
    KVRToolRun run = RunFirewallCommand("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.output.find("out"), std::string::npos);
    EXPECT_NE(run.output.find("err"), std::string::npos);
    EXPECT_EQ(RunFirewallCommand("/nonexistent/tool", {}).exitCode, -1);
    // The limit of 100 runs out long before the five-second sleep ends, and a stopped command
    // reports -1 just like one that could not start.
    EXPECT_EQ(RunFirewallCommand("/bin/sleep", {"5"}, 100).exitCode, -1);
}
