#pragma once
// One XML file as the material-library editor holds it: loaded whole with its
// comments and declarations, saved through a temporary file and a rename so
// that a failed write leaves the file as it was.
#include "CXmlTreeModel.h"

#include <pugixml.hpp>

#include <string>

class CXmlEditorDocument
{
public:
    // false with Error() telling why; nothing is then held, and Save refuses.
    bool Load(const std::string& path);
    bool Save();
    CXmlTreeModel& Model() { return m_Model; }
    const std::string& Path() const { return m_strPath; }
    const std::string& Error() const { return m_strError; }
    bool IsReadOnly() const;

private:
    pugi::xml_document m_Doc;
    CXmlTreeModel m_Model;
    std::string m_strPath;
    std::string m_strError;
    bool m_bLoaded = false;
};
