#pragma once
// Which material process a contour made from a picture runs: set up from
// "material:process", a material library and the host's document by
// SetRasterTranslatorXMD, asked for a name ("Raster *" for every contour the
// translator builds) by LookupProcess. One instance per loaded library,
// theRasterProcessMap; it refers to the host's objects without owning them.
#include "KVRRasterTranslator.h"

#include "CKVRStringList.h"

#include <string>

class CAttributeMapping;
class CMaterial;
class CMatProcess;

class KVRRASTER_API CRasterProcessMap
{
public:
    // Replaces the whole set-up ("material:process"); null counts as "".
    void SetUp(const char* materialProcess, CMaterialLibrary* library, CKVRDocument* document,
               CKVRStringList* reports);
    // The process for name, or null: without a material no output is
    // touched; a material without processes gives empty outputs. Each output
    // may be null. The message is produced once per name per set-up, and
    // the missing default once per set-up.
    CMatProcess* LookupProcess(const std::string& name, std::string* processName, std::string* description,
                               std::string* processLabel, std::string* message);
    // Makes process the last resolved one (nothing when null); material
    // null means the map's material, for the description.
    void RecordProcess(CMatProcess* process, const std::string& name, bool defaultUsed, CMaterial* material);

    // The set-up and the last result, for the host to read.
    std::string m_strMaterialProcess;
    CMaterialLibrary* m_pLibrary = nullptr;
    CKVRDocument* m_pDocument = nullptr;
    CAttributeMapping* m_pAttribMapping = nullptr;
    CMaterial* m_pMaterial = nullptr;
    CMatProcess* m_pDefaultProcess = nullptr;
    CKVRStringList* m_pReports = nullptr;
    std::int32_t m_nAttribKind = 5;
    std::string m_strLastName;
    std::string m_strProcessName;
    std::string m_strProcessLabel;
    std::string m_strDescription;
    CMatProcess* m_pResult = nullptr;
    CMatProcess* m_pRasterProcess = nullptr;
    CMaterial* m_pLinkedMaterial = nullptr;
    CMatProcess* m_pLinkedProcess = nullptr;
    CKVRStringList m_ReportedNames;

private:
    bool m_bHaveLast = false; // m_strLastName holds a look-up that found a process
};

extern KVRRASTER_API CRasterProcessMap theRasterProcessMap;
