/*
 * Sorts each command-line argument into the fields that steer the importer: the registry export
 * option by the whole argument, the other flags mostly by prefix, while a flag that fits none goes
 * to CCommandLineInfo.
 */
#include "CMGCommandLine.h"

#include "KVRText.h"

#include <algorithm>
#include <cctype>

namespace
{
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
} // namespace

void CMGCommandLine::ParseParam(const std::string& param, bool flag, bool last)
{
    // "--import-reg" is a whole argument of its own, not a framework switch.
    const std::string& arg = CurrentArgument();
    std::string regFile;
    if (arg == "--import-reg" && TakeNextArgument(regFile))
    {
        m_regFiles.push_back(regFile);
        return;
    }
    if (StartsWith(arg, "--import-reg="))
    {
        // 13 is the length of "--import-reg=", so the file name is all that follows the equals
        // sign.
        m_regFiles.push_back(arg.substr(13));
        return;
    }
    if (!flag)
        return;
    std::string f = Upper(TrimText(param));
    if (StartsWith(f, "A="))
    {
        // "/A=" with nothing after it keeps the action already set; "/a=copy" gives 'C'.
        std::string rest = TrimText(f.substr(2));
        if (!rest.empty())
            m_cAction = rest[0];
    }
    else if (StartsWith(f, "DA"))
        m_nTaskholdLevel = 2;
    else if (StartsWith(f, "D"))
        m_nTaskholdLevel = 1;
    else if (StartsWith(f, "N"))
        m_bNotFirstRun = true;
    else if (f == "-HELP" || f == "H" || f == "?")
        m_bHelp = true;
    else
        CCommandLineInfo::ParseParam(param, flag, last);
}
