/*
 * Reads a KVRDocument XML file into attribute mappings keyed by table and kind, and answers
 * process lookups from them. Load drops what an earlier load left, checks the size, parses the
 * XML, then fills a mapping for each AttributeMapping element through SetProcessName. Every
 * refusal goes through one lambda that discards the partly built provider and records the reason.
 * The provider owns its mappings, so pointers taken from GetMapping dangle after the next Load.
 */
#include "CKVRDocument.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>

std::string CAttributeMapping::GetProcessName(const std::string& name, int) const
{
    for (const auto& [key, process] : m_Entries)
        if (::strcasecmp(key.c_str(), name.c_str()) == 0)
            return process;
    return {};
}

void CAttributeMapping::SetProcessName(const std::string& name, const std::string& process)
{
    // A name that matches ignoring case is overwritten in place and keeps its first spelling: Red
    // to Cut, then RED to Engrave, leaves the one entry Red to Engrave.
    for (auto& [key, value] : m_Entries)
        if (::strcasecmp(key.c_str(), name.c_str()) == 0)
        {
            value = process;
            return;
        }
    m_Entries.emplace_back(name, process);
}

CAttributeMapping* CAttributeMappingProvider::GetMapping(int table, int kind) const
{
    auto it = m_Mappings.find({table, kind});
    return it == m_Mappings.end() ? nullptr : it->second.get();
}

CAttributeMapping* CAttributeMappingProvider::AddMapping(int table, int kind)
{
    // operator[] makes a null slot for a new key, which is filled below. A known key gives its
    // existing mapping, so two elements with the same Table and Kind merge into one.
    auto& slot = m_Mappings[{table, kind}];
    if (!slot)
        slot = std::make_unique<CAttributeMapping>();
    return slot.get();
}

CKVRDocument::CKVRDocument() = default;
CKVRDocument::~CKVRDocument() = default;

CAttributeMappingProvider& CKVRDocument::CreateAttributeMappingProvider()
{
    if (!m_pProvider)
        m_pProvider = std::make_unique<CAttributeMappingProvider>();
    return *m_pProvider;
}

namespace
{
bool ParseInt(const char* text, int& value)
{
    errno = 0;
    char* end = nullptr;
    // strtol stops at the first character it can't use, so "12x" leaves end at the x and is
    // refused. Empty text would leave end at the terminator, hence its own test, and the range
    // test matters where long is wider than int.
    const long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || v < -2147483647L - 1 || v > 2147483647L)
        return false;
    value = int(v);
    return true;
}
} // namespace

bool CKVRDocument::Load(const std::string& path)
{
    m_pProvider.reset();
    m_strLastError.clear();
    auto fail = [&](const std::string& why) {
        m_pProvider.reset();
        m_strLastError = "document " + path + ": " + why;
        return false;
    };
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return fail("cannot be read (" + ec.message() + ")");
    // Tested before parsing, so an oversized file is never loaded into memory.
    if (size > 16u * 1024 * 1024)
        return fail("is " + std::to_string(size) + " bytes, more than 16 MB");
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (!parsed)
        return fail(std::string("is not XML (") + parsed.description() + " at byte " +
                    std::to_string(parsed.offset) + ")");
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "KVRDocument") != 0)
        return fail(std::string("the root element is <") + root.name() + ">, not <KVRDocument>");
    for (pugi::xml_node m = root.child("AttributeMapping"); m; m = m.next_sibling("AttributeMapping"))
    {
        int table = 0, kind = 0;
        // pugixml gives "" for a missing attribute, which ParseInt refuses just like text that is
        // not a number.
        if (!ParseInt(m.attribute("Table").value(), table) || !ParseInt(m.attribute("Kind").value(), kind))
            return fail("an <AttributeMapping> needs whole numbers for Table and Kind (at byte " +
                        std::to_string(m.offset_debug()) + ")");
        CAttributeMapping* mapping = CreateAttributeMappingProvider().AddMapping(table, kind);
        for (pugi::xml_node e = m.child("Map"); e; e = e.next_sibling("Map"))
        {
            if (!e.attribute("Name"))
                return fail("a <Map> without a Name (at byte " + std::to_string(e.offset_debug()) + ")");
            // A missing Process is accepted and stored as "", which a lookup can't tell from a
            // name with no entry.
            mapping->SetProcessName(e.attribute("Name").value(), e.attribute("Process").value());
        }
    }
    return true;
}
