/*
 * Opens ports for a program through firewalld, ufw or nft, whichever Detect() settles on. Text
 * settings are first parsed into ports and limits; AddRule() then hands a rule to the routine for
 * the chosen tool, which queries the present state through Run() and alters it through Change().
 * Change() records the command line instead of running it in a dry run, so planning still rests on
 * the real state. Both leave exit code and output in shared members, which callers must read
 * before the next command. Finish() belongs after the last AddRule(), because firewalld's
 * permanent changes need a reload.
 */
#include "CKVRFirewallTool.h"

#include "KVRSystem.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace
{
std::string Lower(std::string text)
{
    // The lambda takes an unsigned char because tolower() is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// The firewall tools live in the sbin folders, which an ordinary PATH lacks.
std::string FindProgram(const std::string& name)
{
    // A name with a slash is taken as a path and is not searched for. If it cannot be executed,
    // the result is empty rather than a namesake from PATH.
    if (name.find('/') != std::string::npos)
        return IsExecutable(name) ? name : "";
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The sbin folders come last, so a program found through PATH wins over one there.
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

// Splits at any of the separator characters and drops empty words, so "a,, b" with " ," gives "a"
// and "b".
std::vector<std::string> Words(const std::string& text, const char* separators)
{
    std::vector<std::string> words;
    std::string word;
    // The appended separator flushes the last word, which would otherwise be lost when the text
    // does not end in one.
    for (char c : text + separators[0])
    {
        if (std::strchr(separators, c))
        {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        }
        else
            word += c;
    }
    return words;
}

// A network "address[/prefix]" of one family, or "".
std::string NetworkFamily(const std::string& text)
{
    std::string address = text, prefix;
    if (auto slash = text.find('/'); slash != std::string::npos)
    {
        address = text.substr(0, slash);
        prefix = text.substr(slash + 1);
        if (prefix.empty() || prefix.size() > 3 || !std::all_of(prefix.begin(), prefix.end(), ::isdigit))
            return "";
    }
    // Sixteen bytes hold an IPv6 address, the larger of the two results inet_pton() writes here.
    unsigned char buffer[16];
    if (::inet_pton(AF_INET, address.c_str(), buffer) == 1)
        return prefix.empty() || std::stoi(prefix) <= 32 ? "ip" : "";
    if (::inet_pton(AF_INET6, address.c_str(), buffer) == 1)
        return prefix.empty() || std::stoi(prefix) <= 128 ? "ip6" : "";
    return "";
}

// Interface names as the kernel takes them: up to 15 bytes, no blanks,
// quotes or '/'; '*' only at the end (nft and ufw read it as a wildcard
// there).
bool IsInterfaceName(const std::string& name)
{
    if (name.empty() || name.size() > 15 || name == "." || name == "..")
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The name later stands between quotes in an nft set and as a word of a ufw command, so
        // only characters with no meaning there are let through. "eth*" passes, "e*h" does not.
        bool ok = std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '@' || (c == '*' && i + 1 == name.size());
        if (!ok)
            return false;
    }
    return true;
}

// The text with its "..." strings taken out, so that a comment cannot
// count as a brace or a verdict.
std::string WithoutStrings(const std::string& text)
{
    std::string out;
    bool quoted = false;
    for (char c : text)
    {
        // The quotes go as well as the text between them: accept comment "ssh { drop" becomes
        // "accept comment ".
        if (c == '"')
            quoted = !quoted;
        else if (!quoted)
            out += c;
    }
    return out;
}

// Writes an nft set literal. With quotes, eth1 and enp3s0 give { "eth1", "enp3s0" }; without,
// ports 502 and 503 give { 502, 503 }.
std::string JoinSet(const std::vector<std::string>& items, bool quote)
{
    std::string set = "{ ";
    for (std::size_t i = 0; i < items.size(); ++i)
        set += (i ? ", " : "") + (quote ? "\"" + items[i] + "\"" : items[i]);
    return set + " }";
}
} // namespace

bool ParseFirewallLimits(const std::string& sources, const std::string& interfaces, KVRFirewallLimits& limits,
                         std::string& error)
{
    // Results collect in a local object and reach the caller's limits only once every word has
    // passed, so a refused setting leaves the old limits whole.
    KVRFirewallLimits parsed;
    for (const auto& word : Words(sources, " \t,;"))
    {
        std::string family = NetworkFamily(word);
        if (family.empty())
        {
            error = "\"" + word + "\" is no network (\"192.168.10.0/24\" or \"fd00::/64\")";
            return false;
        }
        (family == "ip" ? parsed.sources4 : parsed.sources6).push_back(word);
    }
    for (const auto& word : Words(interfaces, " \t,;"))
    {
        if (!IsInterfaceName(word))
        {
            error = "\"" + word + "\" is no interface name (\"eth1\")";
            return false;
        }
        parsed.interfaces.push_back(word);
    }
    limits = std::move(parsed);
    return true;
}

// Reads the output of "nft -a list ruleset" line by line, following brace depth: tables open at
// depth 0, chains at depth 1, and a chain's contents stand at depth 2. Other blocks such as sets
// only move the depth. The rules keep their listed order, on which NftInto() relies to tell what
// comes before what.
std::vector<KVRNftChain> ParseNftRuleset(const std::string& listing)
{
    std::vector<KVRNftChain> chains;
    std::stringstream lines(listing);
    std::string line, family, table;
    int depth = 0;
    bool inChain = false;
    while (std::getline(lines, line))
    {
        std::string plain = WithoutStrings(line);
        std::vector<std::string> words = Words(plain, " \t");
        // Braces are counted on the text without strings. A comment such as "ssh { drop" would
        // otherwise raise the depth for good, and later tables would go unrecognised.
        int opens = int(std::count(plain.begin(), plain.end(), '{'));
        int closes = int(std::count(plain.begin(), plain.end(), '}'));
        if (depth == 0 && words.size() >= 3 && words[0] == "table")
        {
            family = words[1];
            table = words[2];
        }
        else if (depth == 1 && words.size() >= 2 && words[0] == "chain")
        {
            // Hook and policy start empty and stay so for a chain without a "type ... hook" line,
            // which is entered only by jump or goto.
            chains.push_back({family, table, words[1], "", "", {}});
            inChain = true;
        }
        else if (depth == 2 && inChain)
        {
            KVRNftChain& chain = chains.back();
            auto type = std::find(words.begin(), words.end(), "type");
            auto hook = std::find(words.begin(), words.end(), "hook");
            if (type != words.end() && hook != words.end() && hook + 1 != words.end())
            {
                chain.hook = hook[1];
                auto policy = std::find(words.begin(), words.end(), "policy");
                // A base chain listed without a policy accepts, so that is the default before the
                // policy word is looked for.
                chain.policy = "accept";
                if (policy != words.end() && policy + 1 != words.end())
                    chain.policy = policy[1].substr(0, policy[1].find(';'));
            }
            else if (auto note = line.rfind("# handle "); note != std::string::npos)
            {
                // The rule text is taken from the full line, not from the one without strings,
                // because NftInto() recognises its own rules by their comment.
                std::string text = line.substr(0, note);
                text.erase(0, text.find_first_not_of(" \t"));
                text.erase(text.find_last_not_of(" \t") + 1);
                // The 9 skips the length of "# handle ", so "# handle 42" yields 42.
                chain.rules.push_back({text, std::strtol(line.c_str() + note + 9, nullptr, 10)});
            }
        }
        depth += opens - closes;
        if (depth <= 1)
            inChain = false;
        if (depth < 0)
            depth = 0;
    }
    return chains;
}

// Judges by words alone, without working out which packets a rule matches. Jumps, gotos and
// verdict maps count as blocking because the verdict may then be reached elsewhere. Erring this
// way only places our accept earlier than needed.
bool NftRuleMayBlock(const std::string& ruleText)
{
    // Splitting at braces, commas and colons also finds a verdict inside a map, as in "{ 22 : drop
    // }".
    for (const auto& w : Words(WithoutStrings(ruleText), " \t{},;:"))
        if (w == "drop" || w == "reject" || w == "queue" || w == "jump" || w == "goto" || w == "vmap")
            return true;
    return false;
}

// Builds one line that a POSIX shell splits back into the same words. Words made of harmless
// characters stay bare; others, the empty word included, get single quotes.
std::string CKVRFirewallTool::ShellLine(const std::vector<std::string>& command)
{
    std::string line;
    for (const auto& word : command)
    {
        bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
            return std::isalnum(c) || std::strchr("_./=:,@%+-", c);
        });
        if (!line.empty())
            line += ' ';
        if (plain)
            line += word;
        else
        {
            line += '\'';
            for (char c : word)
                line += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += '\'';
        }
    }
    return line;
}

// Takes "number/protocol" items separated by commas or blanks; "19990/udp, 502/TCP" gives 19990
// udp and 502 tcp. The caller's ports are replaced only when the whole text is valid. An empty
// text is valid and yields no ports.
bool ParseFirewallPorts(const std::string& text, std::vector<KVRFirewallPort>& ports)
{
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::stringstream words(spaced);
    std::string word;
    std::vector<KVRFirewallPort> parsed;
    while (words >> word)
    {
        auto slash = word.find('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        std::string number = word.substr(0, slash);
        std::string protocol = Lower(word.substr(slash + 1));
        // Five digits at most keep std::stoi within int; the range test below then refuses values
        // such as 70000. The number is not empty here, since a leading slash was refused above.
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

// A negative exit code means the command gave no exit status of its own, as when the program
// cannot be started or runs past timeoutMs. Callers tell NotStarted from Failed by that sign.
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

// An explicit kind or program is taken as given, without asking whether that firewall is in use.
// Only with both empty are the tools probed, in the order firewalld, ufw, nft: the first two
// manage the kernel's rules themselves, so bare nft is the last resort.
CKVRFirewallTool CKVRFirewallTool::Detect(const std::string& kind, const std::string& program)
{
    if (!kind.empty() || !program.empty())
    {
        // A named program without a kind is known by its file name.
        Kind k = KindFromName(kind.empty() ? program.substr(program.find_last_of('/') + 1) : kind);
        if (k == None)
            return {};
        std::string path = FindProgram(program.empty() ? KindName(k) : program);
        return path.empty() ? CKVRFirewallTool() : CKVRFirewallTool(k, path);
    }
    // firewall-cmd without its daemon and ufw while it is inactive change
    // nothing that filters: each counts only while it is in use.
    std::string path = FindProgram("firewall-cmd");
    if (!path.empty() && RunFirewallCommand(path, {"--state"}, 10000).exitCode == 0)
        return {FirewallCmd, path};
    path = FindProgram("ufw");
    if (!path.empty())
    {
        KVRToolRun status = RunFirewallCommand(path, {"status"}, 10000);
        // The full phrase is needed: "Status: inactive" also contains "active", but not "Status:
        // active".
        if (status.exitCode == 0 && status.output.find("Status: active") != std::string::npos)
            return {Ufw, path};
    }
    path = FindProgram("nft");
    if (!path.empty())
        return {Nft, path};
    return {};
}

void CKVRFirewallTool::SetNftChain(const std::string& familyTableChain)
{
    std::stringstream words(familyTableChain);
    std::vector<std::string> parts;
    std::string w;
    while (words >> w)
        parts.push_back(w);
    // Anything but exactly three words leaves the chain as it was; AddNft() indexes family, table
    // and chain without checking.
    if (parts.size() == 3)
        m_nftChain = parts;
}

// Makes a firewalld service id from a program name: letters and digits are lowered, '-' and '_'
// stay, the rest is dropped. "Telvane4" gives "kvr-telvane4".
std::string CKVRFirewallTool::ServiceName(const std::string& ruleName)
{
    std::string id = "kvr-";
    for (unsigned char c : ruleName)
        if (std::isalnum(c) || c == '-' || c == '_')
            id += static_cast<char>(std::tolower(c));
    return id;
}

// The same text is written into a rule and later searched for, so both sides must use this
// function. Quotes go because they would end the nft string early, and 128 bytes is the longest
// comment nft takes.
std::string CKVRFirewallTool::NftComment(const std::string& ruleName)
{
    std::string out;
    for (char c : ruleName)
        if (c != '"' && c != '\n' && c != '\r')
            out += c;
    if (out.size() > 128)
        out.resize(128);
    return out;
}

bool CKVRFirewallTool::Change(const std::vector<std::string>& arguments)
{
    if (!m_bDryRun)
        return Run(arguments);
    std::vector<std::string> command{m_strProgram};
    command.insert(command.end(), arguments.begin(), arguments.end());
    m_planned.push_back(ShellLine(command));
    // A planned command counts as a success. Clearing the last result keeps a caller from reading
    // the exit code or output of an earlier query as its own.
    m_nLastExit = 0;
    m_strLastOutput.clear();
    return true;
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
    // No ports means nothing to open. The check also protects NftStatements(), which reads the
    // first port without testing for one.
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

// One permanent service per program, enabled in the default zone or, with
// sources given, through one rich rule per source.
CKVRFirewallTool::Outcome CKVRFirewallTool::AddFirewalld(const KVRFirewallRule& rule)
{
    if (!m_limits.interfaces.empty())
    {
        // firewalld ties interfaces to zones, not to services.
        m_nLastExit = 0;
        m_strLastOutput = "firewalld limits interfaces through its zones: give the interfaces a zone of their own "
                          "and leave Interfaces empty, or limit by Sources";
        return Failed;
    }
    // The service id ties later runs to this one: the queries below look for it to find out what
    // is already set up.
    std::string id = ServiceName(rule.name);
    std::vector<std::string> enable;
    for (const auto* sources : {&m_limits.sources4, &m_limits.sources6})
        for (const auto& source : *sources)
            enable.push_back(FormatRichRule(sources == &m_limits.sources4 ? "ipv4" : "ipv6", source, id));
    auto enabled = [&](const std::string& what) {
        return enable.empty() ? Run({"--permanent", "--query-service=" + id})
                              : Run({"--permanent", "--query-rich-rule=" + what});
    };
    bool all = true;
    // The single empty string makes the loop run once when there are no rich rules; the query then
    // asks for the service and ignores the argument.
    for (const auto& r : enable.empty() ? std::vector<std::string>{""} : enable)
        if (!enabled(r))
        {
            // A query that answers "no" also exits nonzero, so only a negative code is treated as
            // a tool that did not run.
            if (m_nLastExit < 0)
                return NotStarted;
            all = false;
        }
    if (all)
        return AlreadyThere;
    // The service may exist although it is not enabled, for instance after a run that stopped
    // halfway. It is created only when missing, because firewall-cmd refuses a new service under a
    // taken name.
    if (!Run({"--permanent", "--info-service=" + id}))
    {
        if (m_nLastExit < 0)
            return NotStarted;
        if (!Change({"--permanent", "--new-service=" + id}))
            return m_nLastExit < 0 ? NotStarted : Failed;
    }
    if (!Change({"--permanent", "--service=" + id, "--set-short=" + rule.name}))
        return Failed;
    for (const auto& p : rule.ports)
        if (!Change({"--permanent", "--service=" + id, "--add-port=" + PortText(p)}))
            return Failed;
    if (enable.empty())
    {
        if (!Change({"--permanent", "--add-service=" + id}))
            return Failed;
    }
    else
        for (const auto& r : enable)
            if (!Run({"--permanent", "--query-rich-rule=" + r}) && !Change({"--permanent", "--add-rich-rule=" + r}))
                return Failed;
    // Permanent settings do not touch the running firewall; this flag makes Finish() reload it.
    m_bChanged = true;
    return Added;
}

std::string CKVRFirewallTool::FormatRichRule(const std::string& family, const std::string& source,
                                             const std::string& service)
{
    return "rule family=\"" + family + "\" source address=\"" + source + "\" service name=\"" + service + "\" accept";
}

// ufw keeps one rule per port (and per source and interface); each carries
// the program's name as comment.
CKVRFirewallTool::Outcome CKVRFirewallTool::AddUfw(const KVRFirewallRule& rule)
{
    if (!Run({"show", "added"}))
        return m_nLastExit < 0 ? NotStarted : Failed;
    // The listing is copied because each command run in the loops below overwrites the last
    // output.
    std::string added = m_strLastOutput;
    std::vector<std::string> interfaces = m_limits.interfaces;
    // An empty string stands for "no limit", so the loops still run once. Two ports, one interface
    // and two sources make four rules.
    if (interfaces.empty())
        interfaces.push_back("");
    std::vector<std::string> sources = m_limits.sources4;
    sources.insert(sources.end(), m_limits.sources6.begin(), m_limits.sources6.end());
    if (sources.empty())
        sources.push_back("");
    bool any = false;
    for (const auto& p : rule.ports)
        for (const auto& interface : interfaces)
            for (const auto& source : sources)
            {
                std::vector<std::string> args{"allow"};
                if (!interface.empty())
                    args.insert(args.end(), {"in", "on", interface});
                // Without limits the short form "allow 502/tcp" is enough. With an interface or
                // source ufw needs the long form, such as "allow in on eth1 from any to any port
                // 502 proto tcp".
                if (interface.empty() && source.empty())
                    args.push_back(PortText(p));
                else
                    args.insert(args.end(), {"from", source.empty() ? "any" : source, "to", "any", "port",
                                             std::to_string(p.number), "proto", p.protocol});
                // "ufw show added" lists each rule as the words that added it.
                std::string want;
                for (const auto& a : args)
                    want += (want.empty() ? "" : " ") + a;
                bool there = false;
                std::stringstream lines(added);
                std::string line;
                while (std::getline(lines, line))
                {
                    // A rule counts as present only if the wanted words end at a blank or the line
                    // end and the program's name is on the same line. The same port opened under
                    // another name gets a rule of its own.
                    auto at = line.find(want);
                    if (at != std::string::npos &&
                        (at + want.size() == line.size() || line[at + want.size()] == ' ') &&
                        line.find(rule.name) != std::string::npos)
                        there = true;
                }
                if (there)
                    continue;
                // The comment joins the arguments only after the comparison, so the search text
                // holds the rule alone and the name is looked for separately.
                args.insert(args.end(), {"comment", rule.name});
                if (!Change(args))
                    return m_nLastExit < 0 ? NotStarted : Failed;
                any = true;
            }
    return any ? Added : AlreadyThere;
}

// Builds the nft statements for one chain family: one without source limits, otherwise one per
// address family that has sources and that the table can see. The result may be empty, as for an
// ip6 chain when only IPv4 sources are given; callers then expect no rule in that chain.
std::vector<std::vector<std::string>> CKVRFirewallTool::NftStatements(const KVRFirewallRule& rule,
                                                                      const std::string& family) const
{
    std::vector<std::string> ports;
    // Ports of one protocol fit a plain set, "udp dport { 19990 }". Mixed protocols need pairs,
    // "meta l4proto . th dport { tcp . 5000, udp . 5001 }", so that 5000 is not opened for udp as
    // well.
    bool oneProtocol = std::all_of(rule.ports.begin(), rule.ports.end(),
                                   [&](const KVRFirewallPort& p) { return p.protocol == rule.ports[0].protocol; });
    for (const auto& p : rule.ports)
        ports.push_back(oneProtocol ? std::to_string(p.number) : p.protocol + " . " + std::to_string(p.number));
    std::vector<std::string> match;
    if (!m_limits.interfaces.empty())
        match.insert(match.end(), {"iifname", JoinSet(m_limits.interfaces, true)});
    if (oneProtocol)
        match.insert(match.end(), {rule.ports[0].protocol, "dport", JoinSet(ports, false)});
    else
        match.insert(match.end(), {"meta", "l4proto", ".", "th", "dport", JoinSet(ports, false)});
    // nft reads its arguments as one statement; the quotes keep the name one string.
    std::vector<std::string> verdict{"accept", "comment", "\"" + NftComment(rule.name) + "\""};

    std::vector<std::vector<std::string>> statements;
    bool limited = !m_limits.sources4.empty() || !m_limits.sources6.empty();
    for (const char* f : {"ip", "ip6"})
    {
        const auto& sources = std::string(f) == "ip" ? m_limits.sources4 : m_limits.sources6;
        if (!limited)
            break;
        // An ip table sees no IPv6 and an ip6 table no IPv4; inet and
        // netdev tables see both.
        if (sources.empty() || (family != "inet" && family != "netdev" && family != f))
            continue;
        // The source match leads, then interface and ports, and the verdict closes the statement,
        // because nft evaluates a rule from left to right.
        std::vector<std::string> s{f, "saddr", JoinSet(sources, false)};
        s.insert(s.end(), match.begin(), match.end());
        s.insert(s.end(), verdict.begin(), verdict.end());
        statements.push_back(s);
    }
    if (!limited)
    {
        match.insert(match.end(), verdict.begin(), verdict.end());
        statements.push_back(match);
    }
    return statements;
}

// The rule in one chain: before the chain's first rule that may block, or at
// its end when only the policy would. A rule of ours behind a blocking one
// (left there by an older run or by hand) does nothing and is replaced.
CKVRFirewallTool::Outcome CKVRFirewallTool::NftInto(const KVRNftChain& chain, const KVRFirewallRule& rule,
                                                    bool& changed)
{
    // The closing quote is part of the mark, so "Telvane4" does not match a rule commented
    // "Telvane40".
    const std::string mark = "comment \"" + NftComment(rule.name) + "\"";
    std::vector<std::vector<std::string>> statements = NftStatements(rule, chain.family);
    long firstBlock = -1;
    std::vector<long> ours;
    bool oursBehind = false;
    for (const auto& r : chain.rules)
    {
        bool mine = r.text.find(mark) != std::string::npos;
        if (mine)
        {
            ours.push_back(r.handle);
            // Seeing one of our rules after a blocking one was found means it is out of reach.
            // With a drop at handle 5 followed by ours at handle 9, handle 9 is deleted and the
            // rule is inserted before 5.
            oursBehind = oursBehind || firstBlock >= 0;
        }
        else if (firstBlock < 0 && NftRuleMayBlock(r.text))
            firstBlock = r.handle;
    }
    // When no statement applies to this chain's family and none of our rules is in it, both counts
    // are zero and the chain is left alone.
    if (!oursBehind && ours.size() == statements.size())
        return AlreadyThere;
    const std::vector<std::string> where{chain.family, chain.table, chain.name};
    for (long handle : ours)
    {
        std::vector<std::string> args{"delete", "rule"};
        args.insert(args.end(), where.begin(), where.end());
        args.insert(args.end(), {"handle", std::to_string(handle)});
        if (!Change(args))
            return Failed;
    }
    for (const auto& statement : statements)
    {
        // "insert" with a position puts the rule directly before that handle, so several
        // statements keep their order ahead of the blocking rule. The handle outlives the
        // deletions above because it is not one of ours. Without a blocking rule "add" appends to
        // the chain.
        std::vector<std::string> args{firstBlock >= 0 ? "insert" : "add", "rule"};
        args.insert(args.end(), where.begin(), where.end());
        if (firstBlock >= 0)
            args.insert(args.end(), {"position", std::to_string(firstBlock)});
        args.insert(args.end(), statement.begin(), statement.end());
        if (!Change(args))
            return Failed;
    }
    changed = true;
    return Added;
}

// nft has no program rules: every base chain of the ingress, prerouting or input hook that would
// drop or reject the ports gets the rule ahead of what stops them, since an
// accept in one base chain does not outlive a drop in another. With no such
// chain, the rule goes into the configured chain (created when missing).
CKVRFirewallTool::Outcome CKVRFirewallTool::AddNft(const KVRFirewallRule& rule)
{
    // The -a option prints the handles, which are needed to delete rules and to place new ones.
    if (!Run({"-a", "list", "ruleset"}))
        return m_nLastExit < 0 ? NotStarted : Failed;
    std::vector<KVRNftChain> chains = ParseNftRuleset(m_strLastOutput);
    // A datagram for this machine crosses the ingress hook of its interface
    // (netdev, or inet from kernel 5.10), then prerouting and input.
    auto isInput = [](const KVRNftChain& c) {
        bool ip = c.family == "inet" || c.family == "ip" || c.family == "ip6";
        return ((c.hook == "input" || c.hook == "prerouting") && ip) ||
               (c.hook == "ingress" && (c.family == "netdev" || c.family == "inet"));
    };
    // Either the policy or any single rule is enough, since both can stop a packet that nothing
    // accepted earlier.
    auto blocks = [](const KVRNftChain& c) {
        return c.policy == "drop" ||
               std::any_of(c.rules.begin(), c.rules.end(), [](const auto& r) { return NftRuleMayBlock(r.text); });
    };
    std::vector<KVRNftChain> targets;
    for (const auto& c : chains)
        if (isInput(c) && blocks(c))
            targets.push_back(c);

    const auto& want = m_nftChain;
    if (targets.empty())
    {
        auto configured = std::find_if(chains.begin(), chains.end(), [&](const KVRNftChain& c) {
            return c.family == want[0] && c.table == want[1] && c.name == want[2];
        });
        if (configured != chains.end())
            targets.push_back(*configured);
        else
        {
            // "add table" succeeds when the table already exists, so only the chain has to be
            // known missing. The new chain accepts by policy, so creating it blocks no traffic by
            // itself.
            if (!Change({"add", "table", want[0], want[1]}))
                return Failed;
            if (!Change({"add", "chain", want[0], want[1], want[2], "{", "type", "filter", "hook", "input",
                         "priority", "0", ";", "policy", "accept", ";", "}"}))
                return Failed;
            // The target is entered by hand because the listing was taken before the chain was
            // created, and in a dry run the chain does not exist at all.
            targets.push_back({want[0], want[1], want[2], "input", "accept", {}});
        }
    }

    bool changed = false;
    // Chains that already have the rule leave changed as it is, so one altered chain is enough to
    // report Added.
    for (const auto& chain : targets)
        if (NftInto(chain, rule, changed) == Failed)
            return Failed;
    if (!changed)
        return AlreadyThere;
    // In a dry run the ruleset is as it was, so reading it back would report the planned rules as
    // absent.
    if (m_bDryRun)
        return Added;

    // Read back what nft now has: the rule counts as added only where it is
    // ahead of everything that would stop the ports.
    if (!Run({"-a", "list", "ruleset"}))
        return Failed;
    const std::string mark = "comment \"" + NftComment(rule.name) + "\"";
    for (const auto& chain : ParseNftRuleset(m_strLastOutput))
    {
        bool target = std::any_of(targets.begin(), targets.end(), [&](const KVRNftChain& t) {
            return t.family == chain.family && t.table == chain.table && t.name == chain.name;
        });
        if (!target)
            continue;
        // The walk stops at the first blocking rule that comes before ours, leaving seen false. A
        // blocking rule after ours does no harm and is passed over.
        bool seen = false;
        for (const auto& r : chain.rules)
        {
            if (r.text.find(mark) != std::string::npos)
                seen = true;
            else if (NftRuleMayBlock(r.text) && !seen)
                break;
        }
        // A chain whose family no source limit applies to was given no rule, so its absence is no
        // failure there.
        if (!seen && !NftStatements(rule, chain.family).empty())
        {
            // The listing itself succeeded; the message takes its place as the last output, so the
            // caller can show why the result is Failed.
            m_nLastExit = 0;
            m_strLastOutput = "the rule is not ahead of what drops or rejects in " + chain.family + " " +
                              chain.table + " " + chain.name;
            return Failed;
        }
    }
    return Added;
}

// Loads firewalld's permanent settings into the running firewall once for all rules added before.
// The flag is cleared first, so another call without new changes does nothing. ufw and nft apply
// each command at once and need no such step.
bool CKVRFirewallTool::Finish()
{
    if (m_kind != FirewallCmd || !m_bChanged)
        return true;
    m_bChanged = false;
    return Run({"--reload"});
}
