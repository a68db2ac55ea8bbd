/*
 * Sorts each parameter into the station's switches or hands it, trimmed, to the framework's
 * parser. Unknown switches go there too.
 */
#include "CTLCommandLine.h"

#include "KVRText.h"

#include <cstdlib>

void CTLCommandLine::ParseParam(const std::string& rawParam, bool flag, bool last)
{
    const std::string param = TrimText(rawParam, " \t\n\v\f\r");
    // One-character parameters are leftovers of a split quoted path: nobody
    // gets them, not even the framework.
    if (CodePointCount(param) < 2)
        return;
    if (!flag)
    {
        CCommandLineInfo::ParseParam(param, flag, last);
        return;
    }
    // At least two characters are left here, so substr(2) cannot throw; "C=cell" gives "cell" and
    // a bare "C=" an empty value.
    const std::string value = param.substr(2);
    if (SwitchHasKey(param, "C="))
        m_strController = value;
    else if (SwitchHasKey(param, "M="))
    {
        // Only the number 1 turns batch mode on; "M=0" or text leaves it as it was.
        if (std::strtol(value.c_str(), nullptr, 10) == 1)
            m_bBatchMode = true;
    }
    else if (SwitchHasKey(param, "D="))
        m_strBatchDiameter = value;
    else if (SwitchHasKey(param, "F="))
        m_strImageFile = value;
    else if (SwitchHasKey(param, "l=", true))
        m_strLogFile = value;
    else if (SwitchHasKey(param, "HD"))
        m_bHiddenRequested = true;
    else
        CCommandLineInfo::ParseParam(param, flag, last);
}
