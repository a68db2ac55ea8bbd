#pragma once
// The CAM host's document as far as this system uses it (KVRDocument.so):
// its attribute mappings, which say for a drawing attribute (a colour, a
// layer...) which process of the material machines it. A mapping is chosen
// by its table (102: attribute to process) and its attribute kind (the
// common library's GetAttribName: 5 is "Color"). See docs/raster-to-contour.md.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#define KVRDOCUMENT_API __attribute__((visibility("default")))

enum : int
{
    DocMappingAttribToProcess = 102,
};

class KVRDOCUMENT_API CAttributeMapping
{
public:
    // The process for an attribute value (compared ignoring case), "" when
    // it has none. flags: 0 (no other use yet).
    std::string GetProcessName(const std::string& name, int flags = 0) const;
    void SetProcessName(const std::string& name, const std::string& process);
    int GetCount() const { return int(m_Entries.size()); }

private:
    std::vector<std::pair<std::string, std::string>> m_Entries; // file order
};

class KVRDOCUMENT_API CAttributeMappingProvider
{
public:
    // The mapping of that table and attribute kind, null when there is none.
    CAttributeMapping* GetMapping(int table, int kind) const;
    CAttributeMapping* AddMapping(int table, int kind);

private:
    std::map<std::pair<int, int>, std::unique_ptr<CAttributeMapping>> m_Mappings;
};

class KVRDOCUMENT_API CKVRDocument
{
public:
    CKVRDocument();
    CKVRDocument(const CKVRDocument&) = delete;
    CKVRDocument& operator=(const CKVRDocument&) = delete;
    virtual ~CKVRDocument();

    // false: missing, unreadable, over 16 MB, not XML or breaking the rules
    // of the format; the document is then empty, GetLastError says why.
    bool Load(const std::string& path);
    const std::string& GetLastError() const { return m_strLastError; }

    // Null when the document holds no attribute mapping.
    CAttributeMappingProvider* GetAttributeMappingProvider() const { return m_pProvider.get(); }
    CAttributeMappingProvider& CreateAttributeMappingProvider();

private:
    std::unique_ptr<CAttributeMappingProvider> m_pProvider;
    std::string m_strLastError;
};
