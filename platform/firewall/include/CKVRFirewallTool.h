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

// Where a rule lets datagrams and connections in from: networks
// ("192.168.10.0/24", "fd00:1::/64", a bare address) and interfaces ("eth1").
// Empty lists: from every source, on every interface.
struct KVRFirewallLimits
{
    std::vector<std::string> sources4; // IPv4 networks, as given
    std::vector<std::string> sources6; // IPv6 networks, as given
    std::vector<std::string> interfaces;

    bool Limited() const { return !sources4.empty() || !sources6.empty() || !interfaces.empty(); }
};

// Networks and interfaces separated by blanks, commas or ';'. false with the
// reason for a word that is no network or interface name; then limits is
// left as it was.
bool ParseFirewallLimits(const std::string& sources, const std::string& interfaces, KVRFirewallLimits& limits,
                         std::string& error);

// One chain of `nft -a list ruleset`, with the rules in their order.
struct KVRNftChain
{
    struct Rule
    {
        std::string text; // without the "# handle N" note
        long handle = -1;
    };
    std::string family, table, name;
    std::string hook;   // "" for a chain no hook calls
    std::string policy; // "accept", "drop" or "" (no base chain)
    std::vector<Rule> rules;
};
std::vector<KVRNftChain> ParseNftRuleset(const std::string& listing);
// Whether a rule may end a packet's way through its chain short of accept:
// a drop, a reject, a queue, or a jump, goto or verdict map whose chain may.
bool NftRuleMayBlock(const std::string& ruleText);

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

    // The rules only for these sources and interfaces.
    void SetLimits(const KVRFirewallLimits& limits) { m_limits = limits; }
    // Dry run: the tool is asked what it has, but every command that would
    // change the firewall is only written down (PlannedCommands).
    void SetDryRun(bool dryRun) { m_bDryRun = dryRun; }
    bool DryRun() const { return m_bDryRun; }
    // The changing commands of a dry run, each as a line a shell takes back.
    const std::vector<std::string>& PlannedCommands() const { return m_planned; }

    // Adds the rule for its ports; a rule of that name that is there and
    // enabled is left as it is. nft: the rule goes before the first rule
    // that may drop or reject in every base chain of the ingress,
    // prerouting and input hooks that would stop the ports, or into the
    // configured chain when none would.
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

    // The argument vector as one line for a shell.
    static std::string ShellLine(const std::vector<std::string>& command);

private:
    // Asks the tool (runs in a dry run too).
    bool Run(const std::vector<std::string>& arguments);
    // Changes the firewall (only written down in a dry run).
    bool Change(const std::vector<std::string>& arguments);
    // The nft statements of the rule for one chain's family; empty when the
    // limits leave nothing of that family.
    std::vector<std::vector<std::string>> NftStatements(const KVRFirewallRule& rule, const std::string& family) const;
    static std::string FormatRichRule(const std::string& family, const std::string& source,
                                      const std::string& service);
    Outcome NftInto(const KVRNftChain& chain, const KVRFirewallRule& rule, bool& changed);
    Outcome AddFirewalld(const KVRFirewallRule& rule);
    Outcome AddUfw(const KVRFirewallRule& rule);
    Outcome AddNft(const KVRFirewallRule& rule);

    Kind m_kind = None;
    std::string m_strProgram;
    std::vector<std::string> m_nftChain{"inet", "filter", "input"};
    bool m_bChanged = false;
    bool m_bDryRun = false;
    std::vector<std::string> m_planned;
    KVRFirewallLimits m_limits;
    int m_nLastExit = 0;
    std::string m_strLastOutput;
};
