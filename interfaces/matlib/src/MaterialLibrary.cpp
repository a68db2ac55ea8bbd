/*
 * Keeps materials and their processes in owning lists searched from front to back, and moves them
 * to and from an XML file with pugixml. Load empties the library, then checks each process before
 * adding it to its material, and each material before adding it to the library; a failed check
 * empties everything again and leaves a reason in the error text. Save builds the same XML from
 * the lists and hands the finished text to ReplaceFile. Load refuses ':' in names, which is what
 * lets GetLinkedProcessText split an address at its first colon.
 */
#include "CMaterialLibrary.h"

#include "KVRFiles.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace
{
// Load compares with this name and Save writes it, so changing it makes existing files unreadable.
constexpr const char* kRoot = "KVRMaterialLibrary";
constexpr std::uintmax_t kMaxBytes = 16u * 1024 * 1024;

// Decimal, or hexadecimal after "0x"; the whole text must be the number.
bool ParseNumber(const char* text, long long lo, long long hi, long long& value)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a bad number.
    errno = 0;
    char* end = nullptr;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // "0x80" gives 128, while "010" gives ten because a leading zero does not mean octal here.
    const long long v = hex ? std::strtoll(text + 2, &end, 16) : std::strtoll(text, &end, 10);
    // "0x" alone needs its own test: strtoll would see an empty text, give 0 and leave end at the
    // terminator, as if all had been read. In "12a" end stops at the 'a', which refuses it.
    if (*text == '\0' || (hex && text[2] == '\0') || errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    // Written on success alone, so the caller's default survives a refused text.
    value = v;
    return true;
}
} // namespace

// An index outside the list gives null. The process stays owned by the list, and the caller may
// change it even through a const list.
CMatProcess* CMatProcesses::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_List[std::size_t(index)].get() : nullptr;
}

CMatProcess* CMatProcesses::Find(const std::string& name) const
{
    for (const auto& p : m_List)
        if (p->m_strName == name)
            return p.get();
    return nullptr;
}

CMatProcess* CMatProcesses::GetByNumber(std::int32_t number) const
{
    for (const auto& p : m_List)
        if (p->m_nNumber == number)
            return p.get();
    return nullptr;
}

// Flags 0x84 pass over a process with 0x80 and match one with 0x184. Flags 0 match the first
// process, whatever its bits.
CMatProcess* CMatProcesses::GetByFlags(std::uint32_t flags) const
{
    for (const auto& p : m_List)
        if ((p->m_nFlags & flags) == flags)
            return p.get();
    return nullptr;
}

// The process must not be null, as the searches dereference every entry. The returned pointer
// stays good while the list grows, because the vector moves the owning pointers and not the
// processes. Names are not compared here; Load does that before it adds.
CMatProcess* CMatProcesses::Add(std::unique_ptr<CMatProcess> process)
{
    m_List.push_back(std::move(process));
    return m_List.back().get();
}

CMaterial* CMaterials::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_List[std::size_t(index)].get() : nullptr;
}

CMaterial* CMaterials::Find(const std::string& name) const
{
    for (const auto& m : m_List)
        if (m->m_strName == name)
            return m.get();
    return nullptr;
}

// The pointer returned here lasts until RemoveAll or the end of the library, so a call to Load
// ends it too.
CMaterial* CMaterials::Add(std::unique_ptr<CMaterial> material)
{
    m_List.push_back(std::move(material));
    return m_List.back().get();
}

CMaterialLibrary::CMaterialLibrary() = default;
CMaterialLibrary::~CMaterialLibrary() = default;

bool CMaterialLibrary::Load(const std::string& path)
{
    // Happens before the file is looked at, so pointers into the old library are invalid even when
    // loading fails.
    m_Materials.RemoveAll();
    m_strLastError.clear();
    // Drops the materials read so far, so a file with an error near its end does not leave half a
    // library. It returns false so that each check can end in one return.
    auto fail = [&](const std::string& why) {
        m_Materials.RemoveAll();
        m_strLastError = "material library " + path + ": " + why;
        return false;
    };
    std::error_code ec;
    // With an error code this overload does not throw but returns the largest value, so ec must be
    // tested before the size is compared.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return fail("cannot be read (" + ec.message() + ")");
    // Tested before parsing, so an oversized file is not read into memory. Exactly 16777216 bytes
    // is still accepted.
    if (size > kMaxBytes)
        return fail("is " + std::to_string(size) + " bytes, more than a material library can be (16 MB)");
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (!parsed)
        return fail(std::string("is not XML (") + parsed.description() + " at byte " +
                    std::to_string(parsed.offset) + ")");
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), kRoot) != 0)
        return fail(std::string("the root element is <") + root.name() + ">, not <" + kRoot + ">");
    // A missing attribute reads as "", so a file without a Version is taken as version 1.
    const std::string version = root.attribute("Version").value();
    if (!version.empty() && version != "1")
        return fail("has version " + version + "; this program reads version 1");
    for (pugi::xml_node m = root.child("Material"); m; m = m.next_sibling("Material"))
    {
        auto material = std::make_unique<CMaterial>();
        // A missing Name and an empty one both give "" and are refused alike.
        material->m_strName = m.attribute("Name").value();
        if (material->m_strName.empty())
            return fail("a <Material> without a Name (at byte " + std::to_string(m.offset_debug()) + ")");
        // Material and process are addressed as "material:process".
        if (material->m_strName.find(':') != std::string::npos)
            return fail("the material name \"" + material->m_strName + "\" holds a ':'");
        // Find returns the first match, so a second material of the same name could not be reached
        // by name.
        if (m_Materials.Find(material->m_strName))
            return fail("the material \"" + material->m_strName + "\" is there twice");
        int position = 0;
        for (pugi::xml_node p = m.child("Process"); p; p = p.next_sibling("Process"), ++position)
        {
            auto process = std::make_unique<CMatProcess>();
            process->m_strName = p.attribute("Name").value();
            const std::string where = "material \"" + material->m_strName + "\"";
            if (process->m_strName.empty())
                return fail("a <Process> without a Name in the " + where);
            if (process->m_strName.find(':') != std::string::npos)
                return fail("the process name \"" + process->m_strName + "\" in the " + where + " holds a ':'");
            if (material->GetProcesses().Find(process->m_strName))
                return fail("the process \"" + process->m_strName + "\" is there twice in the " + where);
            // Without a Number the process takes its zero-based place in the material. Three
            // processes with no Number, 10 and no Number get 0, 10 and 2. Repeated numbers are
            // accepted, and GetByNumber then finds the first.
            long long v = position;
            if (p.attribute("Number") && !ParseNumber(p.attribute("Number").value(), INT32_MIN, INT32_MAX, v))
                return fail("the process \"" + process->m_strName + "\" of the " + where + " has the Number \"" +
                            p.attribute("Number").value() + "\", which is not a whole number");
            process->m_nNumber = std::int32_t(v);
            // Reset so that a process without Flags gets 0 and not its number.
            v = 0;
            // The value is held in a long long, so the full range up to 4294967295 can be checked
            // before it is narrowed.
            if (p.attribute("Flags") && !ParseNumber(p.attribute("Flags").value(), 0, UINT32_MAX, v))
                return fail("the process \"" + process->m_strName + "\" of the " + where + " has the Flags \"" +
                            p.attribute("Flags").value() + "\", which is not a 32-bit number");
            process->m_nFlags = std::uint32_t(v);
            process->m_strLink = p.attribute("Link").value();
            // Just the form is checked, not whether the target exists, so a link may point to a
            // material further down the file.
            if (!process->m_strLink.empty() && process->m_strLink.find(':') == std::string::npos)
                return fail("the process \"" + process->m_strName + "\" of the " + where + " links to \"" +
                            process->m_strLink + "\", which is not \"material:process\"");
            for (pugi::xml_node q = p.child("Param"); q; q = q.next_sibling("Param"))
                process->m_Params.emplace_back(q.attribute("Name").value(), q.attribute("Value").value());
            // Added after its checks and parameters are done; the local pointer is null from here
            // on.
            material->GetProcesses().Add(std::move(process));
        }
        m_Materials.Add(std::move(material));
    }
    return true;
}

bool CMaterialLibrary::Save(const std::string& path)
{
    m_strLastError.clear();
    pugi::xml_document doc;
    // The declaration must be appended first, since XML allows nothing before it.
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child(kRoot);
    root.append_attribute("Version") = "1";
    for (int i = 0; i < m_Materials.GetCount(); ++i)
    {
        const CMaterial* m = m_Materials.GetAt(i);
        pugi::xml_node mn = root.append_child("Material");
        mn.append_attribute("Name") = m->m_strName.c_str();
        for (int k = 0; k < m->GetProcesses().GetCount(); ++k)
        {
            const CMatProcess* p = m->GetProcesses().GetAt(k);
            pugi::xml_node pn = mn.append_child("Process");
            pn.append_attribute("Name") = p->m_strName.c_str();
            // Written even when it equals the position, so numbers do not depend on the order when
            // the file is read again.
            pn.append_attribute("Number") = p->m_nNumber;
            // "0x", eight digits and the terminator take 11 of the 16 characters. Flags 0x80
            // become "0x00000080", which ParseNumber reads back as hexadecimal.
            char flags[16];
            std::snprintf(flags, sizeof flags, "0x%08X", unsigned(p->m_nFlags));
            pn.append_attribute("Flags") = flags;
            if (!p->m_strLink.empty())
                pn.append_attribute("Link") = p->m_strLink.c_str();
            for (const auto& [name, value] : p->m_Params)
            {
                pugi::xml_node q = pn.append_child("Param");
                q.append_attribute("Name") = name.c_str();
                q.append_attribute("Value") = value.c_str();
            }
        }
    }
    // The whole text is built in memory first, so the target file is not touched while the XML is
    // being put together.
    std::ostringstream text;
    doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    std::string error;
    if (!ReplaceFile(path, text.str(), &error))
    {
        m_strLastError = "material library " + error;
        return false;
    }
    return true;
}

std::string CMaterialLibrary::GetLinkedProcessText(const std::string& matProcessName, int) const
{
    // "Steel:Cut" looks up the material "Steel" and its process "Cut". Further colons stay in the
    // process name, which then matches nothing that Load has read.
    const std::size_t colon = matProcessName.find(':');
    if (colon == std::string::npos)
        return {};
    const CMaterial* m = m_Materials.Find(matProcessName.substr(0, colon));
    if (!m)
        return {};
    const CMatProcess* p = m->GetProcesses().Find(matProcessName.substr(colon + 1));
    // Gives the link as text and does not follow it. An unknown process and one without a link
    // both give "", so the caller cannot tell them apart.
    return p ? p->m_strLink : std::string();
}
