#pragma once
// Migrada's command line: /A=x (action letter), /DA (Taskhold import with a
// question), /D (without one), /N (not a first run), tested by prefix in that
// order after trimming and upper-casing. "--import-reg FILE" merges a registry
// export from the old machine into the registry before the import runs.
#include "KVRCommandLine.h"

#include <string>
#include <vector>

class CMGCommandLine : public CCommandLineInfo
{
public:
    // param is the flag without its leading '/' or '-'.
    void ParseParam(const std::string& param, bool flag, bool last) override;

    char m_cAction = 'M';
    int m_nTaskholdLevel = 0;
    bool m_bNotFirstRun = false;
    std::vector<std::string> m_regFiles;
    bool m_bHelp = false;
};
