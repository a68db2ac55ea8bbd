/*
 * Holds the settings of one connection as a pugixml tree and edits that tree in place. InitNew or
 * Load fills the tree; getters search it without changing it, while setters create a missing
 * record, section or entry on the way. Save writes the tree out only while the loaded flag is set,
 * which a failed Load clears and InitNew or a successful Load sets again. Failures in Load and
 * Save go through Impl::Fail, which keeps the text for GetLastError and logs it.
 */
#include "CXCIFile.h"

#include "ErrorReporter.h"
#include "KVRFiles.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// RootTag is used only when a root has to be created. Reading accepts a root element of another
// name, as long as the record is its direct child.
constexpr const char* RootTag = "KVR_Connection";
constexpr const char* RecordTag = "KVR_Document";
constexpr const char* RecordName = "XCI";
constexpr const char* ConnectionTag = "Connection";
constexpr const char* ValueTag = "Value";
constexpr const char* PathsTag = "Paths";
constexpr const char* PathTag = "Path";
// A connection file holds a few dozen keys; anything this large is not one.
constexpr std::uintmax_t MaxFileBytes = 4u * 1024u * 1024u;

// Returns the first match, or a null node when there is none. A null root is fine too: pugixml
// gives it no children, and a missing attribute reads as "".
pugi::xml_node FindRecord(pugi::xml_node root)
{
    for (pugi::xml_node node : root.children(RecordTag))
        if (std::strcmp(node.attribute("Name").value(), RecordName) == 0)
            return node;
    return {};
}

// The first entry with the key wins. Later duplicates are out of reach for getters and setters,
// though ListKeyed still returns them.
pugi::xml_node FindKeyed(pugi::xml_node parent, const char* tag, const std::string& key)
{
    for (pugi::xml_node node : parent.children(tag))
        if (key == node.attribute("Name").value())
            return node;
    return {};
}

} // namespace

struct CXCIFile::Impl
{
    // Owns the nodes; the xml_node handles passed around here point into it and are dead after
    // doc.reset().
    pugi::xml_document doc;
    std::string path;
    std::string error;
    bool loaded = false; // the tree holds a connection file (new or read)

    // Creates what is missing, so only changing calls may use it. After a failed Load a setter
    // builds a fresh record here, but loaded stays false and Save still refuses.
    pugi::xml_node Record()
    {
        pugi::xml_node root = doc.document_element();
        if (!root)
            root = doc.append_child(RootTag);
        pugi::xml_node record = FindRecord(root);
        if (!record)
        {
            record = root.append_child(RecordTag);
            record.append_attribute("Name") = RecordName;
        }
        return record;
    }
    pugi::xml_node Section(const char* tag)
    {
        pugi::xml_node record = Record();
        pugi::xml_node section = record.child(tag);
        return section ? section : record.append_child(tag);
    }
    // The reading counterpart of Section: a missing root, record or section comes back as a null
    // node, so asking for a value adds no empty elements to the file.
    pugi::xml_node FindSection(const char* tag) const
    {
        return FindRecord(doc.document_element()).child(tag);
    }
    void Fail(std::string message)
    {
        error = std::move(message);
        // The message goes in as an argument, since a path with a percent sign would be misread as
        // a format.
        LogErrorF("%s", error.c_str());
    }
};

CXCIFile::CXCIFile() : m_impl(std::make_unique<Impl>())
{
    InitNew();
}

CXCIFile::~CXCIFile() = default;

bool CXCIFile::InitNew()
{
    m_impl->doc.reset();
    // The declaration has to come first in the document, so it is appended before Record() adds
    // the root element.
    pugi::xml_node decl = m_impl->doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    m_impl->Record();
    m_impl->path.clear();
    m_impl->error.clear();
    m_impl->loaded = true;
    return true;
}

bool CXCIFile::Load(const std::string& path)
{
    Impl& d = *m_impl;
    d.doc.reset();
    // Set before the checks, so that after a failure GetFilePath and the refusal in Save can still
    // name the file.
    d.path = path;
    d.loaded = false;
    d.error.clear();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
    {
        d.Fail("Connection file " + path + " does not exist");
        return false;
    }
    std::uintmax_t size = fs::file_size(path, ec);
    // On an error file_size returns the largest possible number, so ec is tested first, here and
    // in the message. A file of exactly 4194304 bytes still passes.
    if (ec || size > MaxFileBytes)
    {
        d.Fail("Connection file " + path + " is " + (ec ? "unreadable" : std::to_string(size) + " bytes, too large"));
        return false;
    }
    // Comments and the declaration are kept: whoever edited the file by hand
    // finds them again after the settings editor saved it.
    pugi::xml_parse_result result = d.doc.load_file(path.c_str(), pugi::parse_full);
    if (!result)
    {
        // pugixml keeps the part it parsed before the error, so the tree is emptied. result holds
        // its own status and offset and stays usable afterwards.
        d.doc.reset();
        d.Fail("Connection file " + path + " is not valid XML: " + result.description() + " at byte " +
               std::to_string(result.offset));
        return false;
    }
    if (!FindRecord(d.doc.document_element()))
    {
        d.doc.reset();
        d.Fail("Connection file " + path + " has no \"KVR_Document\" element named \"XCI\"");
        return false;
    }
    d.loaded = true;
    return true;
}

bool CXCIFile::Save(const std::string& path)
{
    Impl& d = *m_impl;
    std::string target = path.empty() ? d.path : path;
    if (target.empty())
    {
        d.Fail("Connection file not saved: no file name");
        return false;
    }
    if (!d.loaded)
    {
        // What we hold is not the file's content: writing it would replace a
        // file that merely failed to parse with an empty one.
        d.Fail("Connection file " + target + " not saved: " + d.path + " did not load");
        return false;
    }
    // The rename below would replace a read-only file as easily as any other;
    // whoever made it read-only did not want it changed.
    if (IsFileReadOnly(target))
    {
        d.Fail("Connection file " + target + " not saved: the file is read-only");
        return false;
    }
    std::error_code ec;
    // A bare name such as "Cutter.xci" has no folder to create. ec keeps create_directories from
    // throwing.
    if (const fs::path folder = fs::path(target).parent_path(); !folder.empty())
        fs::create_directories(folder, ec);
    std::ostringstream text;
    // The text is complete in memory before the file is touched. pugixml adds a declaration of its
    // own only when the tree has none, so a kept one is not doubled.
    d.doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    std::string error;
    if (!ReplaceFile(target, text.str(), &error))
    {
        d.Fail("Connection file " + target + " not saved: " + error);
        return false;
    }
    // Only a successful save moves the object to the new path; after a failed one the earlier path
    // stays.
    d.path = target;
    d.error.clear();
    return true;
}

std::string CXCIFile::GetFilePath() const
{
    return m_impl->path;
}

bool CXCIFile::IsReadOnly() const
{
    return IsFileReadOnly(m_impl->path);
}

std::string CXCIFile::GetProfileName() const
{
    // stem drops just the last extension: "Cutter.v2.xci" gives "Cutter.v2". Without a path the
    // name is empty.
    return fs::path(m_impl->path).stem().string();
}

std::string CXCIFile::GetConnectionType() const
{
    return m_impl->FindSection(ConnectionTag).attribute("Type").value();
}

void CXCIFile::SetConnectionType(const std::string& type)
{
    pugi::xml_node section = m_impl->Section(ConnectionTag);
    pugi::xml_attribute attr = section.attribute("Type");
    if (!attr)
        attr = section.append_attribute("Type");
    attr = type.c_str();
}

namespace {

// The default stands in for a missing section, entry or Value attribute, but not for an empty one:
// Port with Value="" returns "", even if the default is "5000".
std::string GetKeyed(pugi::xml_node section, const char* tag, const std::string& key, const std::string& def)
{
    pugi::xml_node node = FindKeyed(section, tag, key);
    pugi::xml_attribute value = node.attribute("Value");
    return value ? value.value() : def;
}

// Changes the first entry with the key in place, so the order in the file is kept; a new key goes
// to the end of the section.
void SetKeyed(pugi::xml_node section, const char* tag, const std::string& key, const std::string& value)
{
    pugi::xml_node node = FindKeyed(section, tag, key);
    if (!node)
    {
        node = section.append_child(tag);
        node.append_attribute("Name") = key.c_str();
    }
    pugi::xml_attribute attr = node.attribute("Value");
    if (!attr)
        attr = node.append_attribute("Value");
    attr = value.c_str();
}

std::vector<std::pair<std::string, std::string>> ListKeyed(pugi::xml_node section, const char* tag)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_node node : section.children(tag))
        out.emplace_back(node.attribute("Name").value(), node.attribute("Value").value());
    return out;
}

} // namespace

std::string CXCIFile::GetConnectionValue(const std::string& key, const std::string& defaultValue) const
{
    return GetKeyed(m_impl->FindSection(ConnectionTag), ValueTag, key, defaultValue);
}

void CXCIFile::SetConnectionValue(const std::string& key, const std::string& value)
{
    SetKeyed(m_impl->Section(ConnectionTag), ValueTag, key, value);
}

bool CXCIFile::RemoveConnectionValue(const std::string& key)
{
    pugi::xml_node section = m_impl->FindSection(ConnectionTag);
    // remove_child returns false for a null node, which covers both a missing section and a
    // missing key. Just the first entry with the key goes, and the section stays even when empty.
    return section.remove_child(FindKeyed(section, ValueTag, key));
}

std::vector<std::pair<std::string, std::string>> CXCIFile::GetConnectionValues() const
{
    return ListKeyed(m_impl->FindSection(ConnectionTag), ValueTag);
}

std::string CXCIFile::GetPath(const std::string& key, const std::string& defaultValue) const
{
    return GetKeyed(m_impl->FindSection(PathsTag), PathTag, key, defaultValue);
}

void CXCIFile::SetPath(const std::string& key, const std::string& value)
{
    SetKeyed(m_impl->Section(PathsTag), PathTag, key, value);
}

bool CXCIFile::RemovePath(const std::string& key)
{
    pugi::xml_node section = m_impl->FindSection(PathsTag);
    return section.remove_child(FindKeyed(section, PathTag, key));
}

std::vector<std::pair<std::string, std::string>> CXCIFile::GetPaths() const
{
    return ListKeyed(m_impl->FindSection(PathsTag), PathTag);
}

const std::string& CXCIFile::GetLastError() const
{
    // The reference lives as long as the object, and its text changes with the next InitNew, Load
    // or Save.
    return m_impl->error;
}

extern "C" CXCIFile* CreateXCI()
{
    // No exception may leave through the C interface, so a failed construction becomes nullptr,
    // which the caller has to check.
    try
    {
        return new CXCIFile();
    }
    catch (...)
    {
        LogError("Unknown exception");
        return nullptr;
    }
}

extern "C" void DestroyXCI(CXCIFile* xci)
{
    // Frees the object in the library that allocated it; nullptr is allowed.
    delete xci;
}
