/*
 * Loads an XML file into a pugixml tree, hands its root element to the tree model for editing, and
 * writes the whole tree back. The model works on nodes owned by m_Doc, so the two are emptied and
 * filled together. A load that fails leaves m_bLoaded false, which makes Save refuse.
 */
#include "CXmlEditorDocument.h"

#include "KVRFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Material libraries are a few megabytes at most; far larger is not one.
constexpr std::int64_t MaxFileBytes = 64ll * 1024 * 1024;
// Save writes only what the tree holds, and parse_default drops comments, declaration, processing
// instructions and doctype. Without these flags one edit would strip them from the user's file.
constexpr unsigned ParseFlags =
    pugi::parse_default | pugi::parse_comments | pugi::parse_declaration | pugi::parse_pi | pugi::parse_doctype;
} // namespace

bool CXmlEditorDocument::Load(const std::string& path)
{
    m_strPath = path;
    m_bLoaded = false;
    m_Doc.reset();
    // The old root belonged to the tree just reset, so the model must let go of it before any
    // early return.
    m_Model.SetRoot({});
    std::int64_t size = GetFileSize(path);
    if (size < 0 || !IsValidFile(path))
    {
        m_strError = "The file " + path + " does not exist.";
        return false;
    }
    if (size > MaxFileBytes)
    {
        m_strError = "The file " + path + " is " + std::to_string(size) + " bytes, too large to edit.";
        return false;
    }
    pugi::xml_parse_result result = m_Doc.load_file(path.c_str(), ParseFlags);
    if (!result || !m_Doc.document_element())
    {
        m_Doc.reset();
        m_strError = "The file " + path + " does not load: " +
                     (result ? std::string("it has no root element") : std::string(result.description())) +
                     " at byte " + std::to_string(result.offset) + ".";
        return false;
    }
    m_Model.SetRoot(m_Doc.document_element());
    m_bLoaded = true;
    m_strError.clear();
    return true;
}

bool CXmlEditorDocument::IsReadOnly() const
{
    return IsFileReadOnly(m_strPath);
}

bool CXmlEditorDocument::Save()
{
    if (!m_bLoaded)
        return false;
    if (IsReadOnly())
    {
        m_strError = "The file " + m_strPath + " is read-only and was not saved.";
        return false;
    }
    std::ostringstream text;
    m_Doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    std::string error;
    if (!ReplaceFile(m_strPath, text.str(), &error))
    {
        m_strError = "The file " + m_strPath + " was not saved: " + error;
        return false;
    }
    // Reached only after the replacement succeeded; a failed save leaves the edits marked as
    // unsaved.
    m_Model.ClearModified();
    return true;
}
