#include "CKVRLogMonCommandLine.h"

void CKVRLogMonCommandLine::ParseParam(const std::string& param, bool flag, bool last)
{
    // Parameters that are not flags mean nothing here.
    if (!flag)
        return;
    if (SwitchHasKey(param, "L="))
        m_strMasterLogPath = param.substr(2);
    else
        CCommandLineInfo::ParseParam(param, flag, last);
}
