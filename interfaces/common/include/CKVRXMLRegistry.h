#pragma once
// The keyed settings store under the maker's key ("Quarnex"), kept in files
// below the configuration root. Every write locks the file, re-reads it,
// changes the one value and replaces the file (temp file + rename), so two
// processes writing different values lose neither. A damaged file is
// reported, moved aside and never silently emptied.
#include "KVRCommonExport.h"

#include <string>
#include <vector>

// One stored value as EnumValues gives it: integers as decimal text.
struct KVRRegistryValue
{
    enum Type
    {
        Text = 1,
        Integer = 2,
        Binary = 3, // data: lower-case hex digits, two per byte
    };
    std::string name;
    std::string data;
    int type = Text;
    long long number = 0; // for Integer
};

// A key with everything below it, as CKVRWinRegistry::ReadTree gives it.
struct KVRRegistryKeyTree
{
    std::string name;
    std::vector<KVRRegistryValue> values;
    std::vector<KVRRegistryKeyTree> subkeys;
    bool deeper = false; // sub-keys past the depth asked for were left out
};

class KVRCOMMON_API CKVRXMLRegistry
{
public:
    enum Access
    {
        AccessRead = 1,
        AccessWrite = 2,  // read and write; the key must exist
        AccessCreate = 4, // create the key (and its parents) when missing
    };
    CKVRXMLRegistry();
    ~CKVRXMLRegistry();
    CKVRXMLRegistry(const CKVRXMLRegistry&) = delete;
    CKVRXMLRegistry& operator=(const CKVRXMLRegistry&) = delete;

    bool OpenQuarnexKey(int flag = AccessRead | AccessWrite | AccessCreate);
    // name: a sub-key path below the maker's key, parts separated by '\' or '/'.
    bool OpenQuarnexSubKey(const std::string& name, int access = AccessWrite);
    // A sub-key below the key that is open now.
    bool Open(const std::string& name, int access = AccessRead | AccessWrite | AccessCreate);
    bool IsOpen() const;
    // true when present; else the value is untouched.
    bool GetValue(const std::string& name, std::string& value) const;
    bool GetValue(const std::string& name, double& value) const;
    bool GetValue(const std::string& name, int& value) const;
    bool GetValue(const std::string& name, bool& value) const;
    bool SetValue(const std::string& name, const std::string& value);
    bool SetValue(const std::string& name, int value);
    bool DeleteValue(const std::string& name);
    // Removes the open key's sub-key with its values and sub-keys.
    bool DeleteSubKey(const std::string& name);
    std::vector<std::string> EnumSubkeys() const;
    std::vector<KVRRegistryValue> EnumValues() const;
    void Close();

    // Path of the store file.
    static std::string StorePath();
    // Text of the last failure of a store of this process (damaged file moved
    // aside, file that cannot be written, lock time-out); "" when none.
    static std::string GetLastError();

private:
    struct Impl;
    Impl* m_pImpl;
};
