#pragma once
// The connection file (".xci"): the settings of one machine connection.
//
//   <KVR_Connection>
//     <KVR_Document Name="XCI">
//       <Connection Type="ByIP">
//         <Value Name="IPAddress" Value="127.0.0.1"/>
//         <Value Name="Port" Value="5000"/>
//       </Connection>
//       <Paths>
//         <Path Name="XMIFile" Value="/data/XMI Files/Cutter.xmi"/>
//       </Paths>
//     </KVR_Document>
//   </KVR_Connection>
//
// Values and paths are kept as text under their keys; the keys are compared
// exactly. The profile name of a connection is the file's title.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#define KVRXCI_API __attribute__((visibility("default")))

class KVRXCI_API CXCIFile
{
public:
    CXCIFile();
    ~CXCIFile();
    CXCIFile(const CXCIFile&) = delete;
    CXCIFile& operator=(const CXCIFile&) = delete;

    // An empty connection file in memory (no file yet).
    bool InitNew();
    // false when the file is missing or not a connection file; the reason is
    // in GetLastError and logged. The object then holds nothing, and Save
    // without a path refuses, so that a damaged file is not overwritten.
    bool Load(const std::string& path);
    // path empty: the file it was loaded from (or last saved to). Written
    // through a temporary file and renamed, so a failed write leaves the old
    // file as it was. A read-only file is refused. Elements and attributes
    // this class does not know are written back as they were read.
    bool Save(const std::string& path = "");

    std::string GetFilePath() const;
    // The file exists and its owner may not write it: Save will refuse.
    bool IsReadOnly() const;
    // Title of the file ("Cutter" for ".../Cutter.xci").
    std::string GetProfileName() const;

    std::string GetConnectionType() const;
    void SetConnectionType(const std::string& type);

    std::string GetConnectionValue(const std::string& key, const std::string& defaultValue = "") const;
    void SetConnectionValue(const std::string& key, const std::string& value);
    bool RemoveConnectionValue(const std::string& key);
    std::vector<std::pair<std::string, std::string>> GetConnectionValues() const;

    std::string GetPath(const std::string& key, const std::string& defaultValue = "") const;
    void SetPath(const std::string& key, const std::string& value);
    bool RemovePath(const std::string& key);
    std::vector<std::pair<std::string, std::string>> GetPaths() const;

    const std::string& GetLastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Keys of the connection file used by the controller link.
namespace XCIKeys {
constexpr const char* IPAddress = "IPAddress";
constexpr const char* Port = "Port";
constexpr const char* DisplayName = "DisplayName";
constexpr const char* XMIFile = "XMIFile";
} // namespace XCIKeys

extern "C" {
KVRXCI_API CXCIFile* CreateXCI();
KVRXCI_API void DestroyXCI(CXCIFile* xci);
}
