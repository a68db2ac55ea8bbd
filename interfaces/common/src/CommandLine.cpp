#include "KVRCommandLine.h"

#include <strings.h>

CCommandLineInfo::~CCommandLineInfo() = default;

void CCommandLineInfo::ParseCommandLine(int argc, const char* const* argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    ParseCommandLine(args);
}

void CCommandLineInfo::ParseCommandLine(const std::vector<std::string>& args)
{
    m_pArgs = &args;
    for (m_nIndex = 0; m_nIndex < args.size(); ++m_nIndex)
    {
        const std::string& arg = args[m_nIndex];
        const bool flag = !arg.empty() && (arg[0] == '/' || arg[0] == '-');
        ParseParam(flag ? arg.substr(1) : arg, flag, m_nIndex + 1 == args.size());
    }
    m_pArgs = nullptr;
    m_nIndex = 0;
}

void CCommandLineInfo::ParseParam(const std::string& param, bool flag, bool /*last*/)
{
    m_frameworkParams.push_back(flag ? "/" + param : param);
    if (!flag && m_strFileName.empty())
        m_strFileName = param;
}

const std::string& CCommandLineInfo::CurrentArgument() const
{
    static const std::string kNone;
    return m_pArgs != nullptr && m_nIndex < m_pArgs->size() ? (*m_pArgs)[m_nIndex] : kNone;
}

bool CCommandLineInfo::TakeNextArgument(std::string& value)
{
    if (m_pArgs == nullptr || m_nIndex + 1 >= m_pArgs->size())
        return false;
    value = (*m_pArgs)[++m_nIndex];
    return true;
}

bool SwitchHasKey(std::string_view param, std::string_view key, bool bMatchCase)
{
    if (param.size() < key.size())
        return false;
    return bMatchCase ? param.compare(0, key.size(), key) == 0
                      : strncasecmp(param.data(), key.data(), key.size()) == 0;
}
