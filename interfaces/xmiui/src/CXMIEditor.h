#pragma once
// The machine-settings editor without its window: one settings document,
// its tree model, save, and whether a change was saved.
#include "CXmlTreeModel.h"

#include <string>

class IXMIDocument;

class CXMIEditor
{
public:
    CXMIEditor();
    ~CXMIEditor();
    CXMIEditor(const CXMIEditor&) = delete;
    CXMIEditor& operator=(const CXMIEditor&) = delete;

    // false with Error() telling why: a missing file or one that is not a settings document.
    bool Load(const std::string& path);
    // Writes the document (merged with what other programs saved meanwhile).
    bool Save();
    CXmlTreeModel& Model() { return m_Model; }
    bool IsModified() const { return m_Model.IsModified(); }
    bool SavedAChange() const { return m_bSavedChange; }
    const std::string& Error() const { return m_strError; }
    const std::string& Path() const { return m_strPath; }

private:
    IXMIDocument* m_pDocument = nullptr;
    CXmlTreeModel m_Model;
    std::string m_strPath;
    std::string m_strError;
    bool m_bSavedChange = false;
};
