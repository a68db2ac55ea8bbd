/*
 * Chooses the material process that a named raster attribute is worked with. SetUp splits a
 * "material:process" text, finds the material, its default process and the raster or linked
 * process that goes with it, and clears the results of any earlier set-up. LookupProcess then
 * turns a name into one of these, through the document's attribute mapping if there is one, and
 * RecordProcess keeps the answer for a repeat of the same name. All this lives in one global
 * object that stores plain pointers, so a set-up comes before its lookups, and the library,
 * document and report list must outlive them.
 */
#include "CRasterProcessMap.h"

#include "CKVRDocument.h"
#include "CMaterialLibrary.h"
#include "KVRText.h"

#include <strings.h>

CRasterProcessMap theRasterProcessMap;

void CRasterProcessMap::SetUp(const char* materialProcess, CMaterialLibrary* library, CKVRDocument* document,
                              CKVRStringList* reports)
{
    m_strMaterialProcess = materialProcess ? materialProcess : "";
    m_pLibrary = library;
    m_pMaterial = nullptr;
    m_pDefaultProcess = nullptr;
    m_pRasterProcess = nullptr;
    // A link found by an earlier set-up must not outlive it.
    m_pLinkedMaterial = nullptr;
    m_pLinkedProcess = nullptr;

    // With "Steel:Cut", token 0 gives the material "Steel" and token 1 the process "Cut".
    const std::string materialName = GetStrToken(m_strMaterialProcess, 0, ':');
    const std::string processName = GetStrToken(m_strMaterialProcess, 1, ':');
    if (library && !materialName.empty())
        m_pMaterial = library->GetMaterials().Find(materialName);
    if (m_pMaterial && !processName.empty())
        m_pDefaultProcess = m_pMaterial->GetProcesses().Find(processName);
    // A process that is not named or not found falls back to number 0, then to the first in the
    // list. The default stays null only if both give nothing.
    if (m_pMaterial && !m_pDefaultProcess)
    {
        m_pDefaultProcess = m_pMaterial->GetProcesses().GetByNumber(0);
        if (!m_pDefaultProcess)
            m_pDefaultProcess = m_pMaterial->GetProcesses().GetAt(0);
    }
    if (m_pMaterial && m_pDefaultProcess)
    {
        const std::uint32_t flags = m_pDefaultProcess->GetFlags();
        // A default in the raster group serves as the raster process itself if it also has the
        // raster flag; otherwise one with both flags is looked for. Links are followed only for a
        // default outside that group.
        if (flags & MatProcessRasterGroup)
            m_pRasterProcess = (flags & MatProcessRaster)
                                   ? m_pDefaultProcess
                                   : m_pMaterial->GetProcesses().GetByFlags(MatProcessRasterGroup | MatProcessRaster);
        else if (flags & (MatProcessLinkedCopy | MatProcessLinked))
        {
            // library needs no test here: m_pMaterial can only have been found through it.
            const std::string link = library->GetLinkedProcessText(
                ToMatProcessName(m_pDefaultProcess->GetName(), m_pMaterial->GetName()), 0);
            m_pLinkedMaterial = library->GetMaterials().Find(GetStrToken(link, 0, ':'));
            // A link may name a known material but an unknown process, so LookupProcess tests both
            // pointers before it uses them.
            if (m_pLinkedMaterial)
                m_pLinkedProcess = m_pLinkedMaterial->GetProcesses().Find(GetStrToken(link, 1, ':'));
        }
    }

    m_pDocument = document;
    m_pReports = reports;
    m_pAttribMapping = nullptr;
    m_nAttribKind = 5;
    if (document && document->GetAttributeMappingProvider())
        m_pAttribMapping = document->GetAttributeMappingProvider()->GetMapping(DocMappingAttribToProcess, 5);

    m_strLastName.clear();
    m_strProcessName.clear();
    m_strProcessLabel.clear();
    m_strDescription.clear();
    m_pResult = nullptr;
    // The cleared last name equals an empty name, so without this flag a first lookup of "" would
    // be answered from the empty record.
    m_bHaveLast = false;
    m_ReportedNames.RemoveAll();
}

// Each output may be null. Without a material the outputs stay untouched, and message is written
// only for a newly found problem, so the caller must empty it beforehand.
CMatProcess* CRasterProcessMap::LookupProcess(const std::string& name, std::string* processName,
                                              std::string* description, std::string* processLabel,
                                              std::string* message)
{
    if (!m_pMaterial)
        return nullptr;
    // The comparison ignores case: "RED" after "Red" reuses the record, and adds no message or
    // report.
    if (!m_bHaveLast || ::strcasecmp(name.c_str(), m_strLastName.c_str()) != 0)
    {
        CMatProcess* chosen = nullptr;
        bool defaultUsed = false;
        CMaterial* describedWith = nullptr;
        if (name == "Raster *" && m_pRasterProcess)
            chosen = m_pRasterProcess;
        else if ((name.empty() || name == "Default *") && m_pDefaultProcess)
        {
            chosen = m_pDefaultProcess;
            defaultUsed = true;
        }
        else
        {
            std::string candidate = m_pMaterial->GetProcesses().Find(name) ? name : std::string();
            if (m_pAttribMapping)
                candidate = m_pAttribMapping->GetProcessName(name, 0);
            if (candidate == GetAttribName(116) && m_pLinkedMaterial && m_pLinkedProcess)
            {
                chosen = m_pLinkedProcess;
                // The description must name the material that owns the linked process, not the one
                // from the set-up.
                describedWith = m_pLinkedMaterial;
            }
            else if (candidate.empty())
            {
                chosen = m_pDefaultProcess;
                defaultUsed = true;
                // The key is "Default *" and not the name, so this message comes at most once per
                // set-up.
                if (!m_pDefaultProcess && message && !m_ReportedNames.FindNoCase("Default *"))
                {
                    *message = FormatString("Invalid Default Process for %s. Failed to assign a Process to %s %s.",
                                            m_pMaterial->GetName().c_str(), GetAttribName(m_nAttribKind).c_str(),
                                            name.c_str());
                    m_ReportedNames.AddTail("Default *");
                }
            }
            else
            {
                chosen = m_pMaterial->GetProcesses().Find(candidate);
                if (!chosen)
                {
                    chosen = m_pDefaultProcess;
                    defaultUsed = true;
                    if (message && !m_ReportedNames.FindNoCase(name))
                    {
                        *message = FormatString(
                            "Process %s mapped to %s %s is not configured for %s. Default Process will be used.",
                            candidate.c_str(), GetAttribName(m_nAttribKind).c_str(), name.c_str(),
                            m_pMaterial->GetName().c_str());
                        m_ReportedNames.AddTail(name);
                    }
                }
            }
        }
        // Nothing is chosen only when the material has no process at all, so
        // what the outputs get then is the empty record of the set-up.
        RecordProcess(chosen, name, defaultUsed, describedWith);
    }
    if (processName)
        *processName = m_strProcessName;
    if (description)
        *description = m_strDescription;
    if (processLabel)
        *processLabel = m_strProcessLabel;
    return m_pResult;
}

// A null process leaves the record as it was, so the next lookup searches again.
void CRasterProcessMap::RecordProcess(CMatProcess* process, const std::string& name, bool defaultUsed,
                                      CMaterial* material)
{
    if (!process)
        return;
    if (!material)
        material = m_pMaterial;
    m_strLastName = name;
    m_bHaveLast = true;
    m_strProcessName = process->GetName();
    // The star marks a default: "Cut" is labelled "Cut *", while the description keeps the plain
    // name, as in "Steel : Cut".
    m_strProcessLabel = m_strProcessName + (defaultUsed ? " *" : "");
    if (m_pReports)
        m_pReports->InsertUniqueNoCase(GetAttribName(m_nAttribKind) + " : " + name + " : " + m_strProcessLabel);
    m_strDescription = (material ? material->GetName() : std::string()) + " : " + m_strProcessName;
    m_pResult = process;
}
