#pragma once
// The station's command line: "C=", "M=", "D=", "F=", "l=" and "HD" switches.
// Everything the station does not know goes to the framework's own parsing,
// which here only remembers the first plain parameter as the document name.
#include <string>
#include <vector>

class CTLCommandLine
{
public:
    // One parameter as the framework hands it over: the switch character
    // ("/" or "-") already taken off and flag set.
    void ParseParam(const std::string& param, bool flag, bool last);
    // Splits argv the framework's way and feeds ParseParam.
    void ParseCommandLine(int argc, const char* const* argv);

    std::string m_strController;     // "C="; empty: no configuration (a null name is passed)
    std::string m_strImageFile;      // "F="
    std::string m_strLogFile;        // "l="
    std::string m_strBatchDiameter;  // "D="
    bool m_bBatchMode = false;       // "M=1"
    bool m_bHiddenRequested = false; // "HD"

    // What the framework's parsing saw.
    std::string m_strFileName;                 // first plain parameter
    std::vector<std::string> m_frameworkParams; // every parameter handed on, switches with "/"

private:
    void FrameworkParseParam(const std::string& param, bool flag);
};
