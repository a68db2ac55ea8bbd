/*
 * Puts a settings document behind calls by property name and turns its failures into messages that
 * name the file. The document is created with the object and destroyed with it, and the other
 * methods work on it. For a missing file or a foreign root element, Load empties it by loading a
 * path that cannot be read.
 */
#include "CMachineDatabase.h"

#include "IXMIDocument.h"

#include <cstring>
#include <filesystem>

CMachineDatabase::CMachineDatabase() : m_pDocument(CreateXMI()) {}

CMachineDatabase::~CMachineDatabase()
{
    DestroyXMI(m_pDocument);
}

bool CMachineDatabase::Load(const std::string& path)
{
    m_strLastError.clear();
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined counts as missing.
    if (!std::filesystem::is_regular_file(path, ec))
    {
        m_pDocument->Load(path); // leaves the document empty
        m_strLastError = "machine database " + path + ": no such file";
        return false;
    }
    if (!m_pDocument->Load(path))
    {
        m_strLastError = "machine database " + path + ": " + m_pDocument->GetLastError();
        return false;
    }
    const char* root = m_pDocument->GetRootNode().name();
    if (std::strcmp(root, XMI_ROOT_TAG) != 0)
    {
        // The message is built before the document is emptied, because root may point into its
        // memory.
        m_strLastError = "machine database " + path + ": the root element is <" + root + ">, not <" + XMI_ROOT_TAG +
                         ">";
        m_pDocument->Load("/nonexistent"); // empty again
        return false;
    }
    return true;
}

int CMachineDatabase::GetProperty(const std::string& name, XMIProperty& property) const
{
    return m_pDocument->GetProperty(name, property);
}

void CMachineDatabase::SetProperty(const std::string& name, const std::string& value)
{
    m_pDocument->SetProperty(name, value);
}

bool CMachineDatabase::Save()
{
    if (m_pDocument->Save())
        return true;
    m_strLastError = "machine database " + m_pDocument->GetFileName() + ": " + m_pDocument->GetLastError();
    return false;
}
