#pragma once
// The "system registry": a file-backed hive below the configuration root with
// the roots HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, ... . Writes are locked and
// atomic as in CKVRXMLRegistry. A registry export (.reg text, REGEDIT4 or
// "Windows Registry Editor Version 5.00") can be merged into the hive, so that
// the settings of a previous installation can be read as the old registry.
#include "CKVRXMLRegistry.h"
#include "KVRCommonExport.h"

#include <string>
#include <vector>

class KVRCOMMON_API CKVRWinRegistry
{
public:
    // Deeper keys than this are refused in an export and not read by ReadTree:
    // the settings never go near it, and a hostile file could nest thousands.
    static constexpr int MaxKeyDepth = 64;

    enum Access
    {
        AccessRead = CKVRXMLRegistry::AccessRead,
        AccessWrite = CKVRXMLRegistry::AccessWrite,
        AccessCreate = CKVRXMLRegistry::AccessCreate,
    };
    enum Root
    {
        LocalMachine = 0, // HKEY_LOCAL_MACHINE
        CurrentUser,      // HKEY_CURRENT_USER
        ClassesRoot,      // HKEY_CLASSES_ROOT
        Users,            // HKEY_USERS
        CurrentConfig,    // HKEY_CURRENT_CONFIG
    };
    CKVRWinRegistry();
    ~CKVRWinRegistry();
    CKVRWinRegistry(const CKVRWinRegistry&) = delete;
    CKVRWinRegistry& operator=(const CKVRWinRegistry&) = delete;

    // HKEY_LOCAL_MACHINE\SOFTWARE\Quarnex. Never fails: the maker's key is
    // created by the first write below it.
    bool OpenQuarnexKey(int flag = AccessRead | AccessWrite | AccessCreate);
    // A key below HKEY_LOCAL_MACHINE\SOFTWARE\Quarnex.
    bool OpenQuarnexSubKey(const std::string& name, int access = AccessWrite);
    // An absolute key: root and a path with parts separated by '\' or '/'
    // ("" = the root itself).
    bool Open(Root root, const std::string& path, int access = AccessRead | AccessWrite | AccessCreate);
    // A sub-key below the key that is open now.
    bool Open(const std::string& name, int access = AccessRead | AccessWrite | AccessCreate);
    bool IsOpen() const;
    bool GetValue(const std::string& name, std::string& value) const;
    bool GetValue(const std::string& name, double& value) const;
    bool GetValue(const std::string& name, int& value) const;
    bool GetValue(const std::string& name, bool& value) const;
    bool SetValue(const std::string& name, const std::string& value);
    bool SetValue(const std::string& name, int value);
    bool DeleteValue(const std::string& name);
    std::vector<std::string> EnumSubkeys() const;
    std::vector<KVRRegistryValue> EnumValues() const;
    // The open key with all its values and sub-keys, down to maxDepth levels
    // below it (tree.deeper marks where more were left out), read at once.
    bool ReadTree(KVRRegistryKeyTree& tree, int maxDepth = MaxKeyDepth) const;
    // Removes the sub-key name (a path below the open key) with everything below it.
    bool DeleteKey(const std::string& name);
    bool DeleteSubKey(const std::string& name) { return DeleteKey(name); }
    // Copies the sub-key source with its values and sub-keys to the sub-key
    // destination (both paths below the open key); existing values of the
    // destination with the same names are replaced, others stay.
    bool Copy(const std::string& source, const std::string& destination);
    void Close();

    static std::string StorePath();
    static std::string GetLastError();
    static const char* RootName(Root root);
    // Merges a registry export into the hive in one write: keys and values are
    // added or replaced, "[-KEY]" and "name"=- remove. Keys below
    // <root>\SOFTWARE\Wow6432Node go to <root>\SOFTWARE, where the old 32-bit
    // programs saw them. false with a message
    // naming the file, the line and the reason when the file cannot be read
    // or is not a registry export; then nothing is changed.
    static bool ImportRegFile(const std::string& path, std::string* error = nullptr);
    static bool ImportRegText(const std::string& bytes, const std::string& sourceName,
                              std::string* error = nullptr);

private:
    struct Impl;
    Impl* m_pImpl;
};
