#include "CXMIEditor.h"

#include "IXMIDocument.h"
#include "KVRFiles.h"

CXMIEditor::CXMIEditor() : m_pDocument(CreateXMI()) {}

CXMIEditor::~CXMIEditor()
{
    if (m_pDocument)
        DestroyXMI(m_pDocument);
}

bool CXMIEditor::Load(const std::string& path)
{
    m_strPath = path;
    m_Model.SetRoot({});
    if (!m_pDocument)
    {
        m_strError = "the settings-document library is not available";
        return false;
    }
    // The document library treats a missing file as an empty document; an
    // editor opened on a path that names nothing is a wrong path, not a new file.
    if (!IsValidFile(path))
    {
        m_strError = "The machine settings file " + path + " does not exist.";
        return false;
    }
    if (!m_pDocument->Load(path))
    {
        m_strError = "The machine settings file " + path + " does not load: " + m_pDocument->GetLastError();
        return false;
    }
    m_Model.SetRoot(m_pDocument->GetRootNode());
    m_strError.clear();
    return true;
}

bool CXMIEditor::Save()
{
    if (!m_pDocument || !m_Model.Root())
        return false;
    if (!m_pDocument->Save())
    {
        m_strError = "The machine settings file " + m_strPath + " was not saved: " + m_pDocument->GetLastError();
        return false;
    }
    if (m_Model.IsModified())
        m_bSavedChange = true;
    m_Model.ClearModified();
    // The merge may have brought in another program's records.
    m_Model.SetRoot(m_pDocument->GetRootNode());
    return true;
}
