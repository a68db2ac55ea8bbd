/*
 * Sorts the program's arguments into option fields. ParseCommandLine takes one switch character
 * off each argument, ParseParam stores the switches it knows, and FrameworkParseParam records the
 * rest. Nothing is reset between calls: a repeated text switch overwrites the earlier value, while
 * batch and hidden mode, once set, stay set.
 */
#include "CTLCommandLine.h"

#include "KVRText.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace
{
std::string Trim(const std::string& text)
{
    // The casts matter: isspace is undefined for negative values, which UTF-8 bytes can be in a
    // signed char.
    std::size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

bool KeyIs(const std::string& param, const char* key, bool caseSensitive)
{
    // Only the first two characters count, so "c=Lab" matches "C=" but "L=x" does not match "l=".
    return caseSensitive ? param.compare(0, 2, key) == 0 : strncasecmp(param.c_str(), key, 2) == 0;
}
} // namespace

void CTLCommandLine::ParseParam(const std::string& rawParam, bool flag, bool /*last*/)
{
    const std::string param = Trim(rawParam);
    // One-character parameters are leftovers of a split quoted path: nobody
    // gets them, not even the framework.
    if (CodePointCount(param) < 2)
        return;
    if (!flag)
    {
        FrameworkParseParam(param, flag);
        return;
    }
    // At least two characters are left here, so substr cannot throw; a bare "C=" gives an empty
    // value.
    const std::string value = param.substr(2);
    if (KeyIs(param, "C=", false))
        m_strController = value;
    else if (KeyIs(param, "M=", false))
    {
        if (std::strtol(value.c_str(), nullptr, 10) == 1)
            m_bBatchMode = true;
    }
    else if (KeyIs(param, "D=", false))
        m_strBatchDiameter = value;
    else if (KeyIs(param, "F=", false))
        m_strImageFile = value;
    else if (KeyIs(param, "l=", true))
        m_strLogFile = value;
    else if (KeyIs(param, "HD", false))
        m_bHiddenRequested = true;
    else
        FrameworkParseParam(param, flag);
}

void CTLCommandLine::ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string param = argv[i] ? argv[i] : "";
        bool flag = false;
        if (!param.empty() && (param[0] == '-' || param[0] == '/'))
        {
            flag = true;
            param.erase(0, 1);
        }
        ParseParam(param, flag, i + 1 == argc);
    }
}

void CTLCommandLine::FrameworkParseParam(const std::string& param, bool flag)
{
    // "-x" and "/x" are both recorded as "/x".
    m_frameworkParams.push_back(flag ? "/" + param : param);
    if (!flag && m_strFileName.empty())
        m_strFileName = param;
}
