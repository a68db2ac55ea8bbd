/*
 * Keeps an editable copy of a material library in memory and writes it back on request. Load
 * copies materials, processes and parameters into plain structs, the edit methods change those
 * structs by index, and Save builds a new library from them. Edits check their input before
 * touching anything and return a refusal text, so a refused edit leaves the data as it was. An
 * edit that changes something sets the modified flag; Load and a successful Save clear it. Save
 * writes only after a successful Load.
 */
#include "CMaterialLibraryModel.h"

#include "CMaterialLibrary.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Takes the whole text as one number within lo..hi and leaves value alone on failure. "0x1F" is
// read from "1F" in base 16 and gives 31; "010" is decimal 10, not octal.
bool ParseNumber(const std::string& text, long long lo, long long hi, long long& value)
{
    if (text.empty())
        return false;
    // A bare "0x" is too short to count as hexadecimal; strtoll then stops at the x and the text
    // is refused.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* start = text.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would look
    // like a failure.
    errno = 0;
    long long v = std::strtoll(start, &end, hex ? 16 : 10);
    // end == start means no digits were found; a character left at end means trailing text, as in
    // "12a".
    if (errno || end == start || *end || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

bool InRange(const std::vector<CEditedMaterial>& list, int i)
{
    return i >= 0 && i < int(list.size());
}

} // namespace

// Pads to eight digits, so 16 becomes "0x00000010", a form that SetProcessFlags reads back.
std::string CMaterialLibraryModel::FlagsText(std::uint32_t flags)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", flags);
    return buf;
}

bool CMaterialLibraryModel::Load(const std::string& path)
{
    // The old state goes before reading starts, so a failed load leaves an empty, unloaded model
    // that still knows the path.
    m_strPath = path;
    m_Materials.clear();
    m_bLoaded = false;
    m_bModified = false;
    CMaterialLibrary library;
    if (!library.Load(path))
    {
        m_strError = library.GetLastError();
        return false;
    }
    const CMaterials& materials = library.GetMaterials();
    for (int m = 0; m < materials.GetCount(); ++m)
    {
        const CMaterial* material = materials.GetAt(m);
        // The values are copied out because library ends with this function. A new process field
        // must be added both here and in Save, or saving would drop it.
        CEditedMaterial edited;
        edited.name = material->m_strName;
        const CMatProcesses& processes = material->GetProcesses();
        for (int p = 0; p < processes.GetCount(); ++p)
        {
            const CMatProcess* process = processes.GetAt(p);
            edited.processes.push_back(
                {process->m_strName, process->m_nNumber, process->m_nFlags, process->m_strLink, process->m_Params});
        }
        m_Materials.push_back(std::move(edited));
    }
    m_bLoaded = true;
    m_strError.clear();
    return true;
}

bool CMaterialLibraryModel::Save()
{
    if (!m_bLoaded)
        return false;
    CMaterialLibrary library;
    for (const CEditedMaterial& edited : m_Materials)
    {
        auto material = std::make_unique<CMaterial>();
        material->m_strName = edited.name;
        for (const CEditedProcess& e : edited.processes)
        {
            auto process = std::make_unique<CMatProcess>();
            process->m_strName = e.name;
            process->m_nNumber = e.number;
            process->m_nFlags = e.flags;
            process->m_strLink = e.link;
            process->m_Params = e.params;
            material->GetProcesses().Add(std::move(process));
        }
        library.GetMaterials().Add(std::move(material));
    }
    if (!library.Save(m_strPath))
    {
        m_strError = library.GetLastError();
        return false;
    }
    // Cleared only once the write has succeeded; after a failed save the edits still count as
    // unsaved.
    m_bModified = false;
    return true;
}

// Returns "" for a usable name. Duplicates are left to the callers, since each compares against a
// different list.
std::string CMaterialLibraryModel::CheckName(const std::string& what, const std::string& name)
{
    if (name.empty())
        return "A " + what + " needs a name.";
    if (name.find(':') != std::string::npos)
        return "The " + what + " name \"" + name + "\" holds a \":\", which separates material and process.";
    return "";
}

// Gives nullptr when either index is out of range, so callers need no checks of their own. The
// pointer goes into a vector: use it at once, as adding or removing materials or processes can
// invalidate it.
CEditedProcess* CMaterialLibraryModel::Process(int material, int process)
{
    if (!InRange(m_Materials, material))
        return nullptr;
    auto& list = m_Materials[std::size_t(material)].processes;
    return process >= 0 && process < int(list.size()) ? &list[std::size_t(process)] : nullptr;
}

std::string CMaterialLibraryModel::AddMaterial(const std::string& name)
{
    if (std::string why = CheckName("material", name); !why.empty())
        return why;
    for (const CEditedMaterial& m : m_Materials)
        if (m.name == name)
            return "There is a material \"" + name + "\" already.";
    m_Materials.push_back({name, {}});
    m_bModified = true;
    return "";
}

std::string CMaterialLibraryModel::RenameMaterial(int material, const std::string& name)
{
    if (!InRange(m_Materials, material))
        return "No such material.";
    // Keeping the same name is a success without a change. It must come before the duplicate
    // search, which would otherwise find the material itself.
    if (m_Materials[std::size_t(material)].name == name)
        return "";
    if (std::string why = CheckName("material", name); !why.empty())
        return why;
    for (const CEditedMaterial& m : m_Materials)
        if (m.name == name)
            return "There is a material \"" + name + "\" already.";
    m_Materials[std::size_t(material)].name = name;
    m_bModified = true;
    return "";
}

std::string CMaterialLibraryModel::RemoveMaterial(int material)
{
    if (!InRange(m_Materials, material))
        return "No such material.";
    m_Materials.erase(m_Materials.begin() + material);
    m_bModified = true;
    return "";
}

std::string CMaterialLibraryModel::AddProcess(int material, const std::string& name)
{
    if (!InRange(m_Materials, material))
        return "No such material.";
    if (std::string why = CheckName("process", name); !why.empty())
        return why;
    auto& list = m_Materials[std::size_t(material)].processes;
    // The new process gets the highest number plus one, starting from 0: existing numbers 3 and 1
    // give 4, and a lone -5 gives 0.
    std::int32_t number = 0;
    for (const CEditedProcess& p : list)
    {
        if (p.name == name)
            return "The material has a process \"" + name + "\" already.";
        // A process numbered INT32_MAX is passed over, because adding one to it would overflow.
        if (p.number >= number && p.number < INT32_MAX)
            number = p.number + 1;
    }
    list.push_back({name, number, 0, "", {}});
    m_bModified = true;
    return "";
}

std::string CMaterialLibraryModel::RemoveProcess(int material, int process)
{
    // Process checks both indices, so the direct indexing and the erase below stay in range.
    if (!Process(material, process))
        return "No such process.";
    auto& list = m_Materials[std::size_t(material)].processes;
    list.erase(list.begin() + process);
    m_bModified = true;
    return "";
}

std::string CMaterialLibraryModel::SetProcessName(int material, int process, const std::string& name)
{
    CEditedProcess* p = Process(material, process);
    if (!p)
        return "No such process.";
    // As in RenameMaterial, an unchanged name returns before the duplicate search can match the
    // process itself.
    if (p->name == name)
        return "";
    if (std::string why = CheckName("process", name); !why.empty())
        return why;
    for (const CEditedProcess& other : m_Materials[std::size_t(material)].processes)
        if (other.name == name)
            return "The material has a process \"" + name + "\" already.";
    p->name = name;
    m_bModified = true;
    return "";
}

std::string CMaterialLibraryModel::SetProcessNumber(int material, int process, const std::string& text)
{
    CEditedProcess* p = Process(material, process);
    if (!p)
        return "No such process.";
    long long v = 0;
    // The limits make the later cast to 32 bits lossless: 2147483647 is taken, 2147483648 is
    // refused.
    if (!ParseNumber(text, INT32_MIN, INT32_MAX, v))
        return "\"" + text + "\" is not a whole number.";
    // Numbers are compared, not texts, so typing "0x7" over 7 does not mark the library as
    // modified.
    if (p->number != std::int32_t(v))
    {
        p->number = std::int32_t(v);
        m_bModified = true;
    }
    return "";
}

std::string CMaterialLibraryModel::SetProcessFlags(int material, int process, const std::string& text)
{
    CEditedProcess* p = Process(material, process);
    if (!p)
        return "No such process.";
    long long v = 0;
    // The word is unsigned: "-1" is refused, while "4294967295" and "0xFFFFFFFF" give the same
    // value. long long is wide enough to hold that whole range.
    if (!ParseNumber(text, 0, UINT32_MAX, v))
        return "\"" + text + "\" is not a 32-bit flag word (decimal, or hexadecimal after 0x).";
    if (p->flags != std::uint32_t(v))
    {
        p->flags = std::uint32_t(v);
        m_bModified = true;
    }
    return "";
}

std::string CMaterialLibraryModel::SetProcessLink(int material, int process, const std::string& text)
{
    CEditedProcess* p = Process(material, process);
    if (!p)
        return "No such process.";
    // Only the form is checked here, by looking for the colon; the named material and process are
    // not looked up. Empty text removes the link.
    if (!text.empty() && text.find(':') == std::string::npos)
        return "A link names \"material:process\".";
    if (p->link != text)
    {
        p->link = text;
        m_bModified = true;
    }
    return "";
}

std::string CMaterialLibraryModel::AddParam(int material, int process, const std::string& name,
                                            const std::string& value)
{
    CEditedProcess* p = Process(material, process);
    if (!p)
        return "No such process.";
    if (name.empty())
        return "A parameter needs a name.";
    // Parameters are addressed by position, so the name is not compared with the ones already
    // there.
    p->params.emplace_back(name, value);
    m_bModified = true;
    return "";
}

std::string CMaterialLibraryModel::SetParamValue(int material, int process, int param, const std::string& value)
{
    CEditedProcess* p = Process(material, process);
    // p is tested first, because the size check reads through it.
    if (!p || param < 0 || param >= int(p->params.size()))
        return "No such parameter.";
    if (p->params[std::size_t(param)].second != value)
    {
        p->params[std::size_t(param)].second = value;
        m_bModified = true;
    }
    return "";
}

std::string CMaterialLibraryModel::RemoveParam(int material, int process, int param)
{
    CEditedProcess* p = Process(material, process);
    if (!p || param < 0 || param >= int(p->params.size()))
        return "No such parameter.";
    p->params.erase(p->params.begin() + param);
    m_bModified = true;
    return "";
}
