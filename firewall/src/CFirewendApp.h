#pragma once
// Firewend: lets the system's programs receive through the machine's firewall.
// Run once after installing, as root.
#include "CKVRStringList.h"
#include "CKVRFirewallTool.h"
#include "KVRCommandLine.h"

#include <string>
#include <vector>

class CFNCommandLine : public CCommandLineInfo
{
public:
    explicit CFNCommandLine(CKVRStringList& programs) : m_programs(programs) {}
    // param without its leading '/' or '-'.
    void ParseParam(const std::string& param, bool flag, bool last) override;
    // --help, -h or /? anywhere: the usage is all the run does (nothing is
    // logged or changed).
    static bool WantsHelp(int argc, const char* const* argv);

    bool m_bDryRun = false;

private:
    CKVRStringList& m_programs;
};

extern const char* const kFirewendUsage;

class CFirewendApp
{
public:
    CFirewendApp();

    // The whole run; 0 when every rule is in place, 1 otherwise.
    int Run(int argc, const char* const* argv);
    void AddBuiltInPrograms();
    // The command-tool route over the program list.
    bool RegisterPrograms(CKVRFirewallTool& tool);
    // Path and rule name of an entry: a bare name is a program of the
    // program folder, an entry with '/' a path named after its file.
    void ResolveEntry(const std::string& entry, std::string& path, std::string& ruleName) const;

    std::string m_strProgramFolder;
    CKVRStringList m_programs;
    // The entries given with /F=: a missing port setting is worth a word there.
    std::vector<std::string> m_commandLineEntries;
    bool m_bDryRun = false;
    std::vector<std::string> m_log;

private:
    void Log(const std::string& text);
};

// The texts of messages 129 and 130, for the tools of this system.
std::string FirewendMessage129();
std::string FirewendMessage130(const std::string& tool, int code, int result);
