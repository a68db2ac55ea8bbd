/*
 * Opens ports in the machine's firewall by running its command-line tool. Detect settles on a tool
 * and its path, AddRule hands a rule to the matching one of three back ends, and Finish must
 * follow for firewalld, whose permanent changes wait for a reload. Every command of a tool object
 * goes through Run, which overwrites m_nLastExit and m_strLastOutput; the back ends read these to
 * tell a tool that did not start from one that refused, and to search listings.
 */
#include "CKVRFirewallTool.h"

#include "KVRSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace
{
std::string Lower(std::string text)
{
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// The firewall tools live in the sbin folders, which an ordinary PATH lacks.
std::string FindProgram(const std::string& name)
{
    // A name with a slash is a path: it is checked as it stands and not searched for.
    if (name.find('/') != std::string::npos)
        return IsExecutable(name) ? name : "";
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Appended, so folders in PATH win. If PATH is unset, the text starts with a colon, and the
    // loop skips the empty entry this makes.
    path += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':'))
    {
        if (folder.empty())
            continue;
        std::string candidate = folder + "/" + name;
        if (IsExecutable(candidate))
            return candidate;
    }
    return "";
}

std::string PortText(const KVRFirewallPort& p) { return std::to_string(p.number) + "/" + p.protocol; }
} // namespace

bool ParseFirewallPorts(const std::string& text, std::vector<KVRFirewallPort>& ports)
{
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::stringstream words(spaced);
    std::string word;
    // Collected separately so that a bad word leaves the caller's list untouched. Text with no
    // words at all succeeds and empties the list.
    std::vector<KVRFirewallPort> parsed;
    while (words >> word)
    {
        auto slash = word.find('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        std::string number = word.substr(0, slash);
        std::string protocol = Lower(word.substr(slash + 1));
        // The length limit comes before stoi so that it cannot overflow: 99999 still gets through
        // and is refused by the range check, while 100000 stops here.
        if (number.size() > 5 || !std::all_of(number.begin(), number.end(), ::isdigit))
            return false;
        int n = std::stoi(number);
        if (n < 1 || n > 65535 || (protocol != "tcp" && protocol != "udp"))
            return false;
        parsed.push_back({n, protocol});
    }
    ports = std::move(parsed);
    return true;
}

KVRToolRun RunFirewallCommand(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs)
{
    KVRToolRun result;
    result.exitCode = LaunchAppCaptured(program, arguments, result.output, timeoutMs);
    return result;
}

CKVRFirewallTool::CKVRFirewallTool(Kind kind, std::string program) : m_kind(kind), m_strProgram(std::move(program)) {}

CKVRFirewallTool::Kind CKVRFirewallTool::KindFromName(const std::string& name)
{
    std::string n = Lower(name);
    if (n == "firewall-cmd" || n == "firewalld")
        return FirewallCmd;
    if (n == "ufw")
        return Ufw;
    if (n == "nft" || n == "nftables")
        return Nft;
    return None;
}

const char* CKVRFirewallTool::KindName(Kind kind)
{
    switch (kind)
    {
    case FirewallCmd:
        return "firewall-cmd";
    case Ufw:
        return "ufw";
    case Nft:
        return "nft";
    default:
        return "";
    }
}

CKVRFirewallTool CKVRFirewallTool::Detect(const std::string& kind, const std::string& program)
{
    // Either argument turns detection off, and a choice that cannot be used gives an empty tool
    // instead of another kind. For a program such as "/opt/bin/nft", the part after the last slash
    // gives the kind; without a slash, npos + 1 is 0 and the whole text is used.
    if (!kind.empty() || !program.empty())
    {
        // A named program without a kind is known by its file name.
        Kind k = KindFromName(kind.empty() ? program.substr(program.find_last_of('/') + 1) : kind);
        if (k == None)
            return {};
        std::string path = FindProgram(program.empty() ? KindName(k) : program);
        return path.empty() ? CKVRFirewallTool() : CKVRFirewallTool(k, path);
    }
    // firewall-cmd without its daemon changes nothing, so it counts only
    // while firewalld runs.
    std::string path = FindProgram("firewall-cmd");
    // The state query exits with 0 only while the daemon runs. The ten-second limit keeps a
    // hanging one from holding up detection.
    if (!path.empty() && RunFirewallCommand(path, {"--state"}, 10000).exitCode == 0)
        return {FirewallCmd, path};
    // These two count as found when they are executable; whether they are active is not asked.
    for (Kind k : {Ufw, Nft})
    {
        path = FindProgram(KindName(k));
        if (!path.empty())
            return {k, path};
    }
    return {};
}

void CKVRFirewallTool::SetNftChain(const std::string& familyTableChain)
{
    std::stringstream words(familyTableChain);
    std::vector<std::string> parts;
    std::string w;
    while (words >> w)
        parts.push_back(w);
    // Any other number of words is ignored and the earlier chain stays, so AddNft can rely on
    // three parts.
    if (parts.size() == 3)
        m_nftChain = parts;
}

// "Data Server 2" becomes "kvr-dataserver2". Names that differ only in case or in dropped
// characters share one service.
std::string CKVRFirewallTool::ServiceName(const std::string& ruleName)
{
    std::string id = "kvr-";
    for (unsigned char c : ruleName)
        if (std::isalnum(c) || c == '-' || c == '_')
            id += static_cast<char>(std::tolower(c));
    return id;
}

std::string CKVRFirewallTool::NftComment(const std::string& ruleName)
{
    std::string out;
    for (char c : ruleName)
        if (c != '"' && c != '\n' && c != '\r')
            out += c;
    // The limit counts bytes. AddNft uses the shortened text both for writing and for searching,
    // so a long name is still recognised later.
    if (out.size() > 128)
        out.resize(128);
    return out;
}

bool CKVRFirewallTool::Run(const std::vector<std::string>& arguments)
{
    KVRToolRun run = RunFirewallCommand(m_strProgram, arguments);
    m_nLastExit = run.exitCode;
    m_strLastOutput = run.output;
    return run.exitCode == 0;
}

CKVRFirewallTool::Outcome CKVRFirewallTool::AddRule(const KVRFirewallRule& rule)
{
    if (!Found())
        return NotStarted;
    // Nothing to open counts as done. AddNft also depends on this check, because it reads
    // ports[0].
    if (rule.ports.empty())
        return AlreadyThere;
    switch (m_kind)
    {
    case FirewallCmd:
        return AddFirewalld(rule);
    case Ufw:
        return AddUfw(rule);
    case Nft:
        return AddNft(rule);
    default:
        return NotStarted;
    }
}

// One permanent service per program, enabled in the default zone.
CKVRFirewallTool::Outcome CKVRFirewallTool::AddFirewalld(const KVRFirewallRule& rule)
{
    std::string id = ServiceName(rule.name);
    // Success means the service is enabled, and its ports are not compared with the rule's. Any
    // other exit code leads on to adding it, except a negative one, which means the tool did not
    // run.
    if (Run({"--permanent", "--query-service=" + id}))
        return AlreadyThere;
    if (m_nLastExit < 0)
        return NotStarted;
    // The service may exist without being enabled, for example after an earlier attempt stopped
    // halfway. It is then completed rather than created again.
    if (!Run({"--permanent", "--info-service=" + id}))
    {
        if (m_nLastExit < 0)
            return NotStarted;
        if (!Run({"--permanent", "--new-service=" + id}))
            return m_nLastExit < 0 ? NotStarted : Failed;
    }
    if (!Run({"--permanent", "--service=" + id, "--set-short=" + rule.name}))
        return Failed;
    for (const auto& p : rule.ports)
        if (!Run({"--permanent", "--service=" + id, "--add-port=" + PortText(p)}))
            return Failed;
    // Enabling comes last: if an earlier step fails, the query at the top still says no, and the
    // next AddRule picks up the work.
    if (!Run({"--permanent", "--add-service=" + id}))
        return Failed;
    m_bChanged = true;
    return Added;
}

// ufw keeps one rule per port; each carries the program's name as comment.
CKVRFirewallTool::Outcome CKVRFirewallTool::AddUfw(const KVRFirewallRule& rule)
{
    if (!Run({"show", "added"}))
        return m_nLastExit < 0 ? NotStarted : Failed;
    // Copied because each later Run replaces m_strLastOutput, while every port is compared with
    // this one listing.
    std::string added = m_strLastOutput;
    bool any = false;
    for (const auto& p : rule.ports)
    {
        std::string want = "allow " + PortText(p);
        bool there = false;
        std::stringstream lines(added);
        std::string line;
        while (std::getline(lines, line))
        {
            auto at = line.find(want);
            // The match must end the line or be followed by a blank, and the rule's name must be
            // on the same line, so a port allowed under another name is not taken for this rule's.
            if (at != std::string::npos && (at + want.size() == line.size() || line[at + want.size()] == ' ') &&
                line.find(rule.name) != std::string::npos)
                there = true;
        }
        if (there)
            continue;
        // Ports added before a failure stay; the next call finds them in the listing and skips
        // them.
        if (!Run({"allow", PortText(p), "comment", rule.name}))
            return m_nLastExit < 0 ? NotStarted : Failed;
        any = true;
    }
    return any ? Added : AlreadyThere;
}

// One rule in the input chain, named by its comment.
CKVRFirewallTool::Outcome CKVRFirewallTool::AddNft(const KVRFirewallRule& rule)
{
    const auto& c = m_nftChain;
    // This serves twice: it shows whether the chain exists, and its output is the text searched
    // for the comment below.
    if (!Run({"list", "chain", c[0], c[1], c[2]}))
    {
        if (m_nLastExit < 0)
            return NotStarted;
        if (!Run({"add", "table", c[0], c[1]}))
            return Failed;
        // Each brace and semicolon is an argument of its own; as no shell is involved, they need
        // no escaping.
        if (!Run({"add", "chain", c[0], c[1], c[2], "{", "type", "filter", "hook", "input", "priority", "0", ";",
                  "policy", "accept", ";", "}"}))
            return Failed;
        // Listed again because the output now held is that of the add commands.
        Run({"list", "chain", c[0], c[1], c[2]});
    }
    std::string comment = NftComment(rule.name);
    // The quotes are part of the search, so a rule called "Cam" is not mistaken for one called
    // "Camera".
    if (m_strLastOutput.find("comment \"" + comment + "\"") != std::string::npos)
        return AlreadyThere;

    std::vector<std::string> args{"add", "rule", c[0], c[1], c[2]};
    bool oneProtocol = std::all_of(rule.ports.begin(), rule.ports.end(),
                                   [&](const KVRFirewallPort& p) { return p.protocol == rule.ports[0].protocol; });
    // Ports 19990/udp and 19991/udp give "udp dport { 19990, 19991 }". With mixed protocols each
    // element is a pair: 19990/udp and 502/tcp give "meta l4proto . th dport { udp . 19990, tcp .
    // 502 }", so one rule still covers them all.
    std::string set = "{ ";
    for (std::size_t i = 0; i < rule.ports.size(); ++i)
    {
        if (i)
            set += ", ";
        set += oneProtocol ? std::to_string(rule.ports[i].number)
                           : rule.ports[i].protocol + " . " + std::to_string(rule.ports[i].number);
    }
    set += " }";
    if (oneProtocol)
        args.insert(args.end(), {rule.ports[0].protocol, "dport", set});
    else
        args.insert(args.end(), {"meta", "l4proto", ".", "th", "dport", set});
    // nft reads its arguments as one statement; the quotes keep the name one string.
    args.insert(args.end(), {"accept", "comment", "\"" + comment + "\""});
    if (!Run(args))
        return Failed;
    return Added;
}

bool CKVRFirewallTool::Finish()
{
    // ufw and nft rules need no further step here, and firewalld is reloaded only if a service was
    // added since the last Finish.
    if (m_kind != FirewallCmd || !m_bChanged)
        return true;
    m_bChanged = false;
    return Run({"--reload"});
}
