#pragma once
// The material library (KVRMaterialLib.so): materials, each with its
// machining processes in list order; a process has a name, a number, a flag
// word, optional parameters and, for a process that stands for one of
// another material, a link "material:process". The file format is described
// in docs/material-library.md.
//
// Names compare exactly (case and blanks count). Not thread-safe.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#define KVRMATLIB_API __attribute__((visibility("default")))

// Flag bits of a process.
enum : std::uint32_t
{
    MatProcessRaster = 0x4,           // engraves raster pictures
    MatProcessLinked = 0x80,          // stands for the linked process of another material
    MatProcessLinkedCopy = 0x100,     // a copy of the linked process, kept in step with it
    MatProcessRasterGroup = 0x100000, // the material has raster processes; look for one with 0x4
};

class KVRMATLIB_API CMatProcess
{
public:
    const std::string& GetName() const { return m_strName; }
    std::uint32_t GetFlags() const { return m_nFlags; }

    std::string m_strName;
    std::int32_t m_nNumber = 0;
    std::uint32_t m_nFlags = 0;
    std::string m_strLink; // "material:process", "" for none
    // Machine parameters by name (power, speed, passes...), kept as text.
    std::vector<std::pair<std::string, std::string>> m_Params;
};

class KVRMATLIB_API CMatProcesses
{
public:
    int GetCount() const { return int(m_List.size()); }
    CMatProcess* GetAt(int index) const;
    CMatProcess* Find(const std::string& name) const;
    // The first process of that number.
    CMatProcess* GetByNumber(std::int32_t number) const;
    // The first process whose flag word holds every bit of flags.
    CMatProcess* GetByFlags(std::uint32_t flags) const;
    // Appends a process (owned from then on); gives it.
    CMatProcess* Add(std::unique_ptr<CMatProcess> process);

private:
    std::vector<std::unique_ptr<CMatProcess>> m_List;
};

class KVRMATLIB_API CMaterial
{
public:
    const std::string& GetName() const { return m_strName; }
    CMatProcesses& GetProcesses() { return m_Processes; }
    const CMatProcesses& GetProcesses() const { return m_Processes; }

    std::string m_strName;

private:
    CMatProcesses m_Processes;
};

class KVRMATLIB_API CMaterials
{
public:
    int GetCount() const { return int(m_List.size()); }
    CMaterial* GetAt(int index) const;
    CMaterial* Find(const std::string& name) const;
    CMaterial* Add(std::unique_ptr<CMaterial> material);
    void RemoveAll() { m_List.clear(); }

private:
    std::vector<std::unique_ptr<CMaterial>> m_List;
};

class KVRMATLIB_API CMaterialLibrary
{
public:
    CMaterialLibrary();
    CMaterialLibrary(const CMaterialLibrary&) = delete;
    CMaterialLibrary& operator=(const CMaterialLibrary&) = delete;
    virtual ~CMaterialLibrary();

    // Replaces the library with the file's. false: the file is missing,
    // larger than 16 MB, not XML or not a material library; the library is
    // then empty and GetLastError names the file and the reason.
    bool Load(const std::string& path);
    // Writes the library in the format Load reads (atomically: temporary file
    // and rename). false with GetLastError when it could not.
    bool Save(const std::string& path);
    const std::string& GetLastError() const { return m_strLastError; }

    CMaterials& GetMaterials() { return m_Materials; }
    const CMaterials& GetMaterials() const { return m_Materials; }

    // The link text ("material:process") of the process named by
    // matProcessName ("material:process", see ToMatProcessName), "" when that
    // process does not exist or has no link. flags: 0 (no other use yet).
    std::string GetLinkedProcessText(const std::string& matProcessName, int flags = 0) const;

private:
    CMaterials m_Materials;
    std::string m_strLastError;
};
