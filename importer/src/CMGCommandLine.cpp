/*
 * Turns the argument list into the object's public fields. ParseCommandLine collects the registry
 * exports itself and passes other arguments, less one leading '/' or '-', to ParseParam, which
 * ignores plain words. A later action or level replaces an earlier one, while export files add up
 * in order.
 */
#include "CMGCommandLine.h"

#include <algorithm>
#include <cctype>

namespace
{
std::string Trim(const std::string& text)
{
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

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
    (void)last;
    if (!flag)
        return;
    std::string f = Upper(Trim(param));
    // "DA" has to be tested before "D", which it also starts with. "a=m" gives 'M'; "A=" with
    // nothing behind it keeps the default action.
    if (StartsWith(f, "A="))
    {
        std::string rest = Trim(f.substr(2));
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
}

void CMGCommandLine::ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--import-reg" && i + 1 < argc)
        {
            m_regFiles.push_back(argv[++i]);
            continue;
        }
        if (StartsWith(arg, "--import-reg="))
        {
            // 13 is the length of "--import-reg=" with its equals sign.
            m_regFiles.push_back(arg.substr(13));
            continue;
        }
        bool flag = !arg.empty() && (arg[0] == '/' || arg[0] == '-');
        // Only one dash comes off, so "--help" arrives as "-help" and matches "-HELP".
        ParseParam(flag ? arg.substr(1) : arg, flag, i == argc - 1);
    }
}
