#pragma once
// The material-library editor without its window: the materials, their
// processes and parameters as the user edits them, each edit checked against
// the library's rules (docs/material-library.md) before it is taken.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct CEditedProcess
{
    std::string name;
    std::int32_t number = 0;
    std::uint32_t flags = 0;
    std::string link;
    std::vector<std::pair<std::string, std::string>> params;
};

struct CEditedMaterial
{
    std::string name;
    std::vector<CEditedProcess> processes;
};

class CMaterialLibraryModel
{
public:
    // false with Error() telling why; nothing is then held.
    bool Load(const std::string& path);
    // Writes through the material library (temporary file and rename).
    bool Save();
    const std::string& Path() const { return m_strPath; }
    const std::string& Error() const { return m_strError; }
    bool IsModified() const { return m_bModified; }

    const std::vector<CEditedMaterial>& Materials() const { return m_Materials; }

    // Each gives "" when done, else why not (nothing changed then).
    std::string AddMaterial(const std::string& name);
    std::string RenameMaterial(int material, const std::string& name);
    std::string RemoveMaterial(int material);
    std::string AddProcess(int material, const std::string& name);
    std::string RemoveProcess(int material, int process);
    std::string SetProcessName(int material, int process, const std::string& name);
    // Decimal, or hexadecimal after "0x".
    std::string SetProcessNumber(int material, int process, const std::string& text);
    std::string SetProcessFlags(int material, int process, const std::string& text);
    // "material:process", or "" for none.
    std::string SetProcessLink(int material, int process, const std::string& text);
    std::string AddParam(int material, int process, const std::string& name, const std::string& value);
    std::string SetParamValue(int material, int process, int param, const std::string& value);
    std::string RemoveParam(int material, int process, int param);

    static std::string FlagsText(std::uint32_t flags);

private:
    static std::string CheckName(const std::string& what, const std::string& name);
    CEditedProcess* Process(int material, int process);

    std::vector<CEditedMaterial> m_Materials;
    std::string m_strPath;
    std::string m_strError;
    bool m_bLoaded = false;
    bool m_bModified = false;
};
