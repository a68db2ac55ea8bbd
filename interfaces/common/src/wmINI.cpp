/*
 * Parses INI text into a flat list of section, key and value, and answers look-ups by a linear
 * search that ignores case. A load replaces the earlier entries, and a failed one leaves the list
 * empty. Loading uses the same key search as the getters to drop repeated keys.
 */
#include "CwmINI.h"

#include "Internal.h"
#include "KVRText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

bool CwmINI::LoadFromMem(const void* data, std::size_t size)
{
    m_entries.clear();
    if (!data && size)
        return false;
    std::string text(static_cast<const char*>(data), size);
    // A byte order mark left in place would hide a '[' or ';' at the start of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    std::string section;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t nl = text.find('\n', start);
        // Trimming also takes the carriage return of a CRLF line end.
        std::string line =
            TrimText(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[')
        {
            std::size_t close = line.find(']');
            // "[Main] x" has its bracket at 5, so 4 characters from 1 give "Main". Without a
            // closing bracket the rest of the line is the name. Keys before the first header get
            // the section "".
            section = TrimText(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives key a and value "b=c".
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = TrimText(line.substr(0, eq));
        std::string value = TrimText(line.substr(eq + 1));
        // One pair of quotes is removed after trimming, so blanks inside them survive. The size
        // check keeps a lone quote as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The first of repeated keys wins, as the profile functions read it.
        if (!key.empty() && !HasKey(section, key))
            m_entries.push_back({section, key, value});
    }
    return true;
}

bool CwmINI::LoadFromFile(const std::string& path)
{
    std::string data;
    if (!kvr::ReadFile(path, data, 16u << 20, nullptr))
    {
        m_entries.clear();
        return false;
    }
    return LoadFromMem(data.data(), data.size());
}

bool CwmINI::HasKey(const std::string& section, const std::string& key) const
{
    for (const auto& e : m_entries)
        if (kvr::EqualsNoCase(e.section, section) && kvr::EqualsNoCase(e.key, key))
            return true;
    return false;
}

// A key with an empty value returns "", not the default.
std::string CwmINI::GetString(const std::string& section, const std::string& key,
                              const std::string& defaultValue) const
{
    for (const auto& e : m_entries)
        if (kvr::EqualsNoCase(e.section, section) && kvr::EqualsNoCase(e.key, key))
            return e.value;
    return defaultValue;
}

int CwmINI::GetInt(const std::string& section, const std::string& key, int defaultValue) const
{
    if (!HasKey(section, key))
        return defaultValue;
    std::string v = GetString(section, key);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would spoil a good
    // value.
    errno = 0;
    long n = std::strtol(v.c_str(), &end, 10);
    // Leading digits are enough: "12 mm" gives 12, while "abc" gives the default. The INT limits
    // matter where long is wider than int, as with 3000000000.
    if (end == v.c_str() || errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return defaultValue;
    return int(n);
}
