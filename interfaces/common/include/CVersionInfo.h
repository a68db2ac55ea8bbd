#pragma once
#include "KVRCommonExport.h"

#include <string>

// The four version numbers of a module or file: read from the ".kvr_version"
// section that the build stamps into every module.
class KVRCOMMON_API CVersionInfo
{
public:
    CVersionInfo() = default;
    explicit CVersionInfo(const std::string& path) { Load(path); }
    bool Load(const std::string& path); // false (numbers 0) when the file has no stamp
    bool IsValid() const { return m_bValid; }
    int m_nMajor = 0, m_nMinor = 0, m_nRelease = 0, m_nBuild = 0;
    std::string ToString() const; // "%d.%d.%d.%d"

private:
    bool m_bValid = false;
};
