#pragma once
// The monitor's command line: "/L=<master log path>" (or "-L=", any case).
#include "KVRCommandLine.h"

#include <string>

class CKVRLogMonCommandLine : public CCommandLineInfo
{
public:
    // param is the flag or parameter without its leading '/' or '-'.
    void ParseParam(const std::string& param, bool flag, bool last) override;

    std::string m_strMasterLogPath;
};
