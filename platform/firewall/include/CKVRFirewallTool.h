#pragma once
// The firewall command tool of this machine: firewalld (firewall-cmd), ufw or
// nftables (nft), detected in that order unless a setting names one. Linux
// firewalls open ports, not programs, so a rule here is a name and the ports
// its program receives on. Every command is an argument vector; no shell.
#include <string>
#include <vector>

struct KVRFirewallPort
{
    int number = 0;
    std::string protocol; // "tcp" or "udp"
};

struct KVRFirewallRule
{
    std::string name;    // shown by the tool (firewalld short name, ufw and nft comment)
    std::string program; // the program the ports are for (for the log)
    std::vector<KVRFirewallPort> ports;
};

// "19990/udp 502/tcp" (blanks or commas between); false for anything else.
bool ParseFirewallPorts(const std::string& text, std::vector<KVRFirewallPort>& ports);

struct KVRToolRun
{
    int exitCode = -1; // -1: the program could not be started (or timed out)
    std::string output; // standard output and error together
};

// Runs program with the arguments (argv[0] is the program), waits at most
// timeoutMs and gives its exit code and output.
KVRToolRun RunFirewallCommand(const std::string& program, const std::vector<std::string>& arguments,
                              int timeoutMs = 60000);

class CKVRFirewallTool
{
public:
    enum Kind
    {
        None = 0,
        FirewallCmd,
        Ufw,
        Nft,
    };
    enum Outcome
    {
        Added,
        AlreadyThere,
        Failed,     // the tool refused; see LastExitCode and LastOutput
        NotStarted, // the tool could not be run
    };

    // kind: "" to detect, else "firewall-cmd", "ufw" or "nft"; program: the
    // tool's path ("" = the kind's own name on PATH or in the sbin folders).
    static CKVRFirewallTool Detect(const std::string& kind = "", const std::string& program = "");
    static Kind KindFromName(const std::string& name);
    static const char* KindName(Kind kind);

    CKVRFirewallTool() = default;
    CKVRFirewallTool(Kind kind, std::string program);

    bool Found() const { return m_kind != None && !m_strProgram.empty(); }
    Kind GetKind() const { return m_kind; }
    const std::string& Program() const { return m_strProgram; }
    // "firewall-cmd", "ufw" or "nft".
    std::string Name() const { return KindName(m_kind); }

    // nft: the family, table and chain the rules go into ("inet filter input",
    // the chain of Debian's own nftables.conf; created with policy accept when
    // missing).
    void SetNftChain(const std::string& familyTableChain);

    // Adds the rule for its ports; a rule of that name that is there and
    // enabled is left as it is.
    Outcome AddRule(const KVRFirewallRule& rule);
    // Makes added rules take effect (firewalld: reload). false on failure.
    bool Finish();

    int LastExitCode() const { return m_nLastExit; }
    const std::string& LastOutput() const { return m_strLastOutput; }
    // firewalld service name for a rule name: "kvr-" and the name's letters,
    // digits, '-' and '_' in lower case.
    static std::string ServiceName(const std::string& ruleName);
    // nft comment text: no '"' (the tool's strings have no escapes), no line
    // breaks, at most 128 bytes.
    static std::string NftComment(const std::string& ruleName);

private:
    bool Run(const std::vector<std::string>& arguments);
    Outcome AddFirewalld(const KVRFirewallRule& rule);
    Outcome AddUfw(const KVRFirewallRule& rule);
    Outcome AddNft(const KVRFirewallRule& rule);

    Kind m_kind = None;
    std::string m_strProgram;
    std::vector<std::string> m_nftChain{"inet", "filter", "input"};
    bool m_bChanged = false;
    int m_nLastExit = 0;
    std::string m_strLastOutput;
};
