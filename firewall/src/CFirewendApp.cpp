/*
 * Builds one list of programs and asks the machine's firewall tool for a rule for each one that is
 * present and has ports. Command-line entries go in first, then the configured list or, without
 * one, the built-in table. Run then prepares a shared folder and picks the tool before
 * RegisterPrograms turns each entry into a path, a rule name and ports. Progress is kept in m_log
 * as well as written to the log, and the outcome becomes the exit code.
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
#include <filesystem>

namespace fs = std::filesystem;

namespace
{
std::string Trim(const std::string& text)
{
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    // Cannot be npos, as begin has already found a character that is not blank.
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string Setting(const char* name)
{
    CKVRXMLRegistry store;
    std::string value;
    if (store.OpenQuarnexSubKey("Firewend", CKVRXMLRegistry::AccessRead))
        store.GetValue(name, value);
    return Trim(value);
}
} // namespace

std::string FirewendMessage129()
{
    return "No firewall tool (firewall-cmd, ufw or nft) was detected on this system.\r\nHowever, if there are any "
           "active firewalls on this system, please let \r\nTelvane4 receive on UDP port 19990.";
}

std::string FirewendMessage130(const std::string& tool, int code, int result)
{
    return FormatString("Failed to add applications to the exclusion list of the firewall (%s). Error Code %d , "
                        "%d\r\nPlease add them manually with %s.\r\n",
                        tool.c_str(), code, result, tool.c_str());
}

void CFNCommandLine::ParseParam(const std::string& param, bool flag, bool last)
{
    (void)last;
    LogPlainF("CFNCommandLine : Flag %d : %s", flag ? 1 : 0, param.c_str());
    if (!flag)
        return;
    std::string f = Trim(param);
    // The cast matters because toupper is undefined for a negative char. From "f= /opt/a.bin " the
    // entry becomes "/opt/a.bin"; a bare "F=" adds an empty entry, which RegisterPrograms passes
    // over.
    if (f.size() >= 2 && std::toupper(static_cast<unsigned char>(f[0])) == 'F' && f[1] == '=')
    {
        m_programs.AddTail(Trim(f.substr(2)));
        LogPlainF("CFNCommandLine Path : %s", param.c_str());
    }
}

void CFNCommandLine::ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // Just one leading character is taken off. A path given on its own, such as /opt/a,
        // therefore counts as a flag and is not listed; it has to come as /F=/opt/a.
        bool flag = !arg.empty() && (arg[0] == '/' || arg[0] == '-');
        ParseParam(flag ? arg.substr(1) : arg, flag, i == argc - 1);
    }
}

CFirewendApp::CFirewendApp()
{
    SplitFileName(GetModulePathName(), &m_strProgramFolder, nullptr, nullptr);
}

void CFirewendApp::Log(const std::string& text)
{
    m_log.push_back(text);
    LogPlain(text);
}

void CFirewendApp::AddBuiltInPrograms()
{
    CKVRXMLRegistry store;
    std::string list;
    // A stored list takes the place of the whole built-in table, so a program it leaves out gets
    // no rule unless the command line names it.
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
        std::string entry = Trim(m_programs.GetNext(pos));
        if (entry.empty())
            continue;
        std::string path, name;
        ResolveEntry(entry, path, name);
        // An absent program is passed over without a log line and without failing the run, so a
        // partial installation still ends with 0.
        if (!IsValidFile(path))
            continue;
        Log(FormatString("Firewend : %s %s", name.c_str(), path.c_str()));
        KVRFirewallRule rule{name, path, FirewendPortsFor(name)};
        if (rule.ports.empty())
        {
            Log(FormatString("Firewend : %s receives on no port; no rule", name.c_str()));
            continue;
        }
        switch (tool.AddRule(rule))
        {
        case CKVRFirewallTool::Added:
            Log(FormatString("Firewend : rule %s added through %s", name.c_str(), tool.Name().c_str()));
            break;
        case CKVRFirewallTool::AlreadyThere:
            Log(FormatString("Firewend : rule %s is there already", name.c_str()));
            break;
        case CKVRFirewallTool::Failed:
            Log(FirewendMessage130(tool.Name(), 9, tool.LastExitCode()) + Trim(tool.LastOutput()));
            allDone = false;
            break;
        // Ends the loop at once and skips Finish, whereas a refused rule only clears allDone and
        // lets the remaining programs have their turn.
        case CKVRFirewallTool::NotStarted:
            Log("Failed to run FireWall exceptions bat file");
            return false;
        }
    }
    // Called after refused rules too. A failure here also makes the run end with 1; the message
    // then carries code 1, where a refused rule has 9.
    if (!tool.Finish())
    {
        Log(FirewendMessage130(tool.Name(), 1, tool.LastExitCode()) + Trim(tool.LastOutput()));
        allDone = false;
    }
    return allDone;
}

int CFirewendApp::Run(int argc, const char* const* argv)
{
    CFNCommandLine commandLine(m_programs);
    commandLine.ParseCommandLine(argc, argv);
    AddBuiltInPrograms();

    // Only the command-tool route exists here: GetWinVersion reports a
    // version past the one that needed the older interface.
    (void)GetWinVersion();
    fs::path common = fs::path(GetApplicationDataPath("", false)).parent_path() / "Rirurado_Ruvode";
    std::error_code ec;
    fs::create_directories(common, ec);
    // Creation reports through ec instead of throwing, and the check is on the folder itself, so
    // one that was already there passes.
    if (!fs::is_directory(common, ec))
    {
        Log("Failed to create AppData\\Rirurado_Ruvode folder");
        return 1;
    }

    CKVRFirewallTool tool = CKVRFirewallTool::Detect(Setting("Tool"), Setting("ToolPath"));
    if (!tool.Found())
    {
        Log(FirewendMessage129());
        Log("Failed to run FireWall exceptions bat file");
        return 1;
    }
    if (std::string chain = Setting("NftChain"); !chain.empty())
        tool.SetNftChain(chain);
    Log(FormatString("Firewend : firewall tool %s (%s)", tool.Name().c_str(), tool.Program().c_str()));
    return RegisterPrograms(tool) ? 0 : 1;
}
