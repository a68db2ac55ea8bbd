#pragma once
// The monitor's command line: "/L=<master log path>" (or "-L=", any case).
#include <string>

class CKVRLogMonCommandLine
{
public:
    // param is the flag or parameter without its leading '/' or '-'.
    void ParseParam(const char* param, bool flag, bool last);
    void ParseCommandLine(int argc, char** argv);

    std::string m_strMasterLogPath;
};
