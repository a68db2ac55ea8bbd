#pragma once
// The station's command line: "C=", "M=", "D=", "F=", "l=" and "HD" switches.
// Everything the station does not know goes to the framework's own parsing,
// which here only remembers the first plain parameter as the document name.
#include "KVRCommandLine.h"

#include <string>

class CTLCommandLine : public CCommandLineInfo
{
public:
    // One parameter as the framework hands it over: the switch character
    // ("/" or "-") already taken off and flag set.
    void ParseParam(const std::string& param, bool flag, bool last) override;

    std::string m_strController;     // "C="; empty: no configuration (a null name is passed)
    std::string m_strImageFile;      // "F="
    std::string m_strLogFile;        // "l="
    std::string m_strBatchDiameter;  // "D="
    bool m_bBatchMode = false;       // "M=1"
    bool m_bHiddenRequested = false; // "HD"
};
