#pragma once
// An INI text ("[section]", "key=value", comments after ';' or '#'), looked up
// ignoring case as the platform's profile functions do.
#include "KVRCommonExport.h"

#include <cstddef>
#include <string>
#include <vector>

class KVRCOMMON_API CwmINI
{
public:
    bool LoadFromMem(const void* data, std::size_t size);
    bool LoadFromMem(const std::string& text) { return LoadFromMem(text.data(), text.size()); }
    bool LoadFromFile(const std::string& path);
    // The leading decimal integer of the value; defaultValue when the key is
    // missing or holds no number.
    int GetInt(const std::string& section, const std::string& key, int defaultValue) const;
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue = "") const;
    bool HasKey(const std::string& section, const std::string& key) const;

private:
    struct Entry
    {
        std::string section, key, value;
    };
    std::vector<Entry> m_entries;
};
