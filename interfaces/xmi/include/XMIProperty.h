#pragma once
// One named property of a machine database, as IXMIDocument::GetProperty
// fills it. The value may be absent (GetValue gives null), which callers tell
// apart from an empty text.
#include <string>

class XMIProperty
{
public:
    // Empties the record; callers clean it before each look-up.
    void Clean()
    {
        m_strName.clear();
        m_strValue.clear();
        m_bHasValue = false;
    }
    void Set(const std::string& name, const char* value)
    {
        m_strName = name;
        m_bHasValue = value != nullptr;
        m_strValue = value ? value : "";
    }
    const std::string& GetName() const { return m_strName; }
    // null when the property has no value.
    const char* GetValue() const { return m_bHasValue ? m_strValue.c_str() : nullptr; }

private:
    std::string m_strName;
    std::string m_strValue;
    bool m_bHasValue = false;
};
