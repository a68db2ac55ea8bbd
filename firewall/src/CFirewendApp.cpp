/*
 * Gathers program names from the command line and the settings, turns each into a path, a rule
 * name and a port list, and has the detected firewall tool add a rule for it. Run fills m_programs
 * from the command line, copies those entries aside and then appends the built-in ones, because
 * RegisterPrograms treats the two kinds differently when ports are missing. Limits on sources and
 * interfaces are parsed before a tool is looked for, so a bad value ends the run with no rule
 * added. The tool object carries chain, limits and dry-run flag, which must be set before
 * RegisterPrograms uses it.
 */
#include "CFirewendApp.h"

#include "CErrorReporter.h"
#include "CKVRXMLRegistry.h"
#include "ErrorReporter.h"
#include "FirewendPrograms.h"
#include "KVRFiles.h"
#include "KVRSystem.h"
#include "KVRText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{
// A key that cannot be opened, a missing value and a blank one all come back as an empty string,
// which callers take as not set.
std::string Setting(const char* name)
{
    CKVRXMLRegistry store;
    std::string value;
    if (store.OpenQuarnexSubKey("Firewend", CKVRXMLRegistry::AccessRead))
        store.GetValue(name, value);
    return TrimText(value);
}
} // namespace

std::string FirewendMessage129()
{
    return "No firewall tool (firewall-cmd, ufw or nft) was detected on this system.\r\nHowever, if there are any "
           "active firewalls on this system, please let \r\nTelvane4 receive on UDP port 19990.";
}

// The code tells which step failed: 9 for a single rule, 1 for the closing Finish. The result is
// the tool's own exit code. The tool's name is passed twice because the text names it twice.
std::string FirewendMessage130(const std::string& tool, int code, int result)
{
    return FormatString("Failed to add applications to the exclusion list of the firewall (%s). Error Code %d , "
                        "%d\r\nPlease add them manually with %s.\r\n",
                        tool.c_str(), code, result, tool.c_str());
}

const char* const kFirewendUsage =
    "Usage: Firewend [/F=PROGRAM]... [--dry-run]\n"
    "Lets the system's programs receive through the machine's firewall (run as root).\n"
    "  /F=PROGRAM  also register PROGRAM (a path, or a name beside Firewend); its ports\n"
    "              come from the value of its name under Firewend\\Ports (\"5000/tcp\")\n"
    "  --dry-run   print the firewall commands that would be run, change nothing\n"
    "  -h, --help  print this text and change nothing\n"
    "Settings under the key Firewend: Tool, ToolPath, NftChain, Programs, and Sources\n"
    "and Interfaces to let the ports in only from those networks and interfaces.\n";

bool CFNCommandLine::WantsHelp(int argc, const char* const* argv)
{
    // Starts at 1 to pass over the program's name. Arguments are compared whole, so "/F=-h" is a
    // program entry and not a call for help.
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a == "--help" || a == "-h" || a == "/?" || a == "-?" || a == "/h" || a == "/H")
            return true;
    }
    return false;
}

void CFNCommandLine::ParseParam(const std::string& param, bool flag, bool last)
{
    LogPlainF("CFNCommandLine : Flag %d : %s", flag ? 1 : 0, OutsideText(param).c_str());
    const std::string f = TrimText(param);
    // One leading mark has been taken off already: "--dry-run" arrives as "-dry-run", and
    // "/dry-run" as "dry-run".
    if (flag && (f == "-dry-run" || f == "dry-run" || f == "DRY-RUN"))
    {
        m_bDryRun = true;
        return;
    }
    if (flag && SwitchHasKey(f, "F="))
    {
        // Drops the two characters of "F=" and the blanks around the rest: "f=
        // /opt/Tools/Extra.bin " is listed as "/opt/Tools/Extra.bin".
        m_programs.AddTail(TrimText(f.substr(2)));
        LogPlainF("CFNCommandLine Path : %s", OutsideText(param).c_str());
    }
    else
        CCommandLineInfo::ParseParam(param, flag, last);
}

CFirewendApp::CFirewendApp()
{
    // Bare program names are looked up beside the running executable. The member is public, so a
    // caller can point it elsewhere before Run.
    SplitFileName(GetModulePathName(), &m_strProgramFolder, nullptr, nullptr);
}

void CFirewendApp::Log(const std::string& text)
{
    // Messages carry outside text marked by OutsideText. The copy in m_log has the marks removed,
    // while the log is given the text with them.
    m_log.push_back(WithoutOutsideMarks(text));
    LogPlain(text);
}

void CFirewendApp::AddBuiltInPrograms()
{
    CKVRXMLRegistry store;
    std::string list;
    // A readable Programs value replaces the built-in table, it does not add to it. Either way the
    // names go behind the entries already listed from /F=.
    if (store.OpenQuarnexSubKey("Firewend", CKVRXMLRegistry::AccessRead) && store.GetValue("Programs", list))
    {
        m_programs.AddTailTokens(list, ';', true);
        return;
    }
    for (const auto& p : FirewendProgramTable())
        m_programs.AddTail(p.name);
}

void CFirewendApp::ResolveEntry(const std::string& entry, std::string& path, std::string& ruleName) const
{
    // A slash anywhere makes the entry a path, used as it stands, so a relative one depends on the
    // current folder. "/opt/Tools/Extra.bin" gives the rule name "Extra", without folder and
    // extension.
    if (entry.find('/') == std::string::npos)
    {
        path = (fs::path(m_strProgramFolder) / entry).string();
        ruleName = entry;
        return;
    }
    path = entry;
    SplitFileName(entry, nullptr, &ruleName, nullptr);
}

bool CFirewendApp::RegisterPrograms(CKVRFirewallTool& tool)
{
    bool allDone = true;
    for (POSITION pos = m_programs.GetHeadPosition(); pos;)
    {
        // GetNext has already moved pos on, so each continue below goes to the next entry.
        std::string entry = TrimText(m_programs.GetNext(pos));
        if (entry.empty())
            continue;
        std::string path, name;
        ResolveEntry(entry, path, name);
        // The built-in list also names programs that need not be installed. A missing file is
        // passed over without a log line and does not make the run fail.
        if (!IsValidFile(path))
            continue;
        Log(FormatString("Firewend : %s %s", OutsideText(name).c_str(), OutsideText(path).c_str()));
        // Ports are looked up by rule name and not by path: /opt/Tools/Extra.bin takes the value
        // "Extra" under Firewend\Ports.
        KVRFirewallRule rule{name, path, FirewendPortsFor(name)};
        if (rule.ports.empty())
        {
            // Both sides of the comparison were trimmed, here and in Run, so blanks in the
            // argument do not hide a match.
            bool asked = std::find(m_commandLineEntries.begin(), m_commandLineEntries.end(), entry) !=
                         m_commandLineEntries.end();
            if (asked)
            {
                // Linux firewalls open ports: without them the program given
                // on the command line gets nothing, which its caller must hear.
                std::string text = FormatString(
                    "Firewend : %s gets no rule: no ports are set for it (value \"%s\" under Firewend\\Ports, "
                    "for example \"5000/tcp 5001/udp\")",
                    OutsideText(name).c_str(), OutsideText(name).c_str());
                Log(text);
                std::fprintf(stderr, "%s\n", WithoutOutsideMarks(text).c_str());
            }
            else
                Log(FormatString("Firewend : %s receives on no port; no rule", OutsideText(name).c_str()));
            // Having no ports is no failure: allDone stays as it was and the exit code can still
            // be 0.
            continue;
        }
        switch (tool.AddRule(rule))
        {
        case CKVRFirewallTool::Added:
            Log(FormatString(tool.DryRun() ? "Firewend : rule %s would be added through %s"
                                           : "Firewend : rule %s added through %s",
                             OutsideText(name).c_str(), tool.Name().c_str()));
            break;
        case CKVRFirewallTool::AlreadyThere:
            Log(FormatString("Firewend : rule %s is there already", OutsideText(name).c_str()));
            break;
        case CKVRFirewallTool::Failed:
        {
            // One refused rule does not stop the loop. The programs after it still get their turn,
            // and the run ends with 1.
            std::string text = FirewendMessage130(tool.Name(), 9, tool.LastExitCode()) + TrimText(tool.LastOutput());
            Log(OutsideText(text));
            std::fprintf(stderr, "Firewend : rule %s: %s\n", name.c_str(), text.c_str());
            allDone = false;
            break;
        }
        case CKVRFirewallTool::NotStarted:
            Log("Failed to run FireWall exceptions bat file");
            std::fprintf(stderr, "Firewend : %s could not be run\n", tool.Program().c_str());
            // A tool that cannot be started would fail for the remaining entries too, so the loop
            // ends here and Finish is not called.
            return false;
        }
    }
    // Reached even when some rules failed, so that those which were accepted are still completed.
    if (!tool.Finish())
    {
        std::string text = FirewendMessage130(tool.Name(), 1, tool.LastExitCode()) + TrimText(tool.LastOutput());
        Log(OutsideText(text));
        std::fprintf(stderr, "Firewend : %s\n", text.c_str());
        allDone = false;
    }
    return allDone;
}

int CFirewendApp::Run(int argc, const char* const* argv)
{
    // Must come before the parsing, which logs every parameter.
    if (CFNCommandLine::WantsHelp(argc, argv))
    {
        std::fputs(kFirewendUsage, stdout);
        return 0;
    }
    CFNCommandLine commandLine(m_programs);
    commandLine.ParseCommandLine(argc, argv);
    m_bDryRun = m_bDryRun || commandLine.m_bDryRun;
    // The copy has to be taken before AddBuiltInPrograms, after which one list holds both kinds of
    // entry.
    for (POSITION pos = m_programs.GetHeadPosition(); pos;)
        m_commandLineEntries.push_back(TrimText(m_programs.GetNext(pos)));
    AddBuiltInPrograms();

    // Only the command-tool route exists here: GetWinVersion reports a
    // version past the one that needed the older interface.
    (void)GetWinVersion();
    // A sibling of the application's own data folder: with the data root D it is
    // D/Quarnex/Rirurado_Ruvode.
    fs::path common = fs::path(GetApplicationDataPath("", false)).parent_path() / "Rirurado_Ruvode";
    std::error_code ec;
    if (!m_bDryRun)
        fs::create_directories(common, ec);
    // The folder's presence decides, not the error code of its creation. A dry run neither makes
    // nor needs it.
    if (!m_bDryRun && !fs::is_directory(common, ec))
    {
        Log("Failed to create AppData\\Rirurado_Ruvode folder");
        return 1;
    }

    KVRFirewallLimits limits;
    std::string why;
    if (!ParseFirewallLimits(Setting("Sources"), Setting("Interfaces"), limits, why))
    {
        // Opening the ports wider than the site asked is no fallback.
        std::string text = "Firewend : the setting Sources or Interfaces under Firewend is not understood: " + why +
                           "; no rule was added";
        Log(OutsideText(text));
        std::fprintf(stderr, "%s\n", text.c_str());
        return 1;
    }

    CKVRFirewallTool tool = CKVRFirewallTool::Detect(Setting("Tool"), Setting("ToolPath"));
    if (!tool.Found())
    {
        Log(FirewendMessage129());
        Log("Failed to run FireWall exceptions bat file");
        std::fprintf(stderr, "Firewend : no firewall tool (firewall-cmd, ufw or nft) was found\n");
        return 1;
    }
    // Left alone when the setting is empty, so the tool keeps its own choice of chain.
    if (std::string chain = Setting("NftChain"); !chain.empty())
        tool.SetNftChain(chain);
    tool.SetLimits(limits);
    tool.SetDryRun(m_bDryRun);
    Log(FormatString("Firewend : firewall tool %s (%s)", tool.Name().c_str(), OutsideText(tool.Program()).c_str()));
    if (limits.Limited())
    {
        std::string from;
        for (const auto* list : {&limits.sources4, &limits.sources6, &limits.interfaces})
            for (const auto& item : *list)
                from += (from.empty() ? "" : " ") + item;
        Log("Firewend : the rules admit only " + OutsideText(from));
    }
    bool done = RegisterPrograms(tool);
    if (m_bDryRun)
    {
        std::printf("# Firewend --dry-run: %s (%s); nothing was changed.\n", tool.Name().c_str(),
                    tool.Program().c_str());
        if (tool.PlannedCommands().empty())
            std::printf("# Every rule is in place already.\n");
        // The remarks above begin with '#', which a shell skips, and the commands stand alone on
        // their lines, so they can be run as printed.
        for (const auto& line : tool.PlannedCommands())
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return done ? 0 : 1;
}
