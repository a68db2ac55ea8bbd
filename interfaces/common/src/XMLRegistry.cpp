/*
 * Offers a registry-like tree of keys and values kept in one XML file below the configuration
 * root. Each object holds a single current key, and the calls on values and subkeys are passed on
 * to it. A caller first opens the maker's key or a key below it, then can step further down with
 * Open before reading or writing.
 */
#include "CKVRXMLRegistry.h"

#include "KVRFiles.h"
#include "KeyedStore.h"

struct CKVRXMLRegistry::Impl
{
    kvr::OpenKey key;
};

namespace
{
const char* const kMaker = "Quarnex";

// The path is worked out again for each opening, not once per process.
std::shared_ptr<kvr::KeyedStore> Store()
{
    return kvr::KeyedStore::For(CKVRXMLRegistry::StorePath());
}
} // namespace

std::string CKVRXMLRegistry::StorePath()
{
    return (GetConfigRoot() / kMaker / "KVRRegistry.xml").string();
}

std::string CKVRXMLRegistry::GetLastError()
{
    return kvr::GetStoreError();
}

CKVRXMLRegistry::CKVRXMLRegistry() : m_pImpl(new Impl) {}

CKVRXMLRegistry::~CKVRXMLRegistry()
{
    // Deleting here, where Impl is complete, lets the class be declared with a mere pointer to it.
    delete m_pImpl;
}

bool CKVRXMLRegistry::OpenQuarnexKey(int flag)
{
    (void)flag;
    // The maker's key is the store itself: it always opens, and the first
    // write below it creates it.
    m_pImpl->key = kvr::OpenKey{Store(), {kMaker}, true, true};
    return true;
}

bool CKVRXMLRegistry::OpenQuarnexSubKey(const std::string& name, int access)
{
    // The name is resolved from the maker's key, whatever key is open now; Open starts at the
    // current key instead.
    return m_pImpl->key.OpenBelow(Store(), {kMaker}, name, access);
}

bool CKVRXMLRegistry::Open(const std::string& name, int access)
{
    return m_pImpl->key.OpenChild(name, access);
}

bool CKVRXMLRegistry::IsOpen() const
{
    return m_pImpl->key.open;
}

bool CKVRXMLRegistry::GetValue(const std::string& name, std::string& value) const
{
    return m_pImpl->key.GetText(name, value);
}

bool CKVRXMLRegistry::GetValue(const std::string& name, double& value) const
{
    return m_pImpl->key.GetDouble(name, value);
}

bool CKVRXMLRegistry::GetValue(const std::string& name, int& value) const
{
    return m_pImpl->key.GetInt(name, value);
}

bool CKVRXMLRegistry::GetValue(const std::string& name, bool& value) const
{
    return m_pImpl->key.GetBool(name, value);
}

bool CKVRXMLRegistry::SetValue(const std::string& name, const std::string& value)
{
    return m_pImpl->key.Set(name, KVRRegistryValue::Text, value);
}

bool CKVRXMLRegistry::SetValue(const std::string& name, int value)
{
    // The number is kept as decimal text, and the type tag marks it as an integer.
    return m_pImpl->key.Set(name, KVRRegistryValue::Integer, std::to_string(value));
}

bool CKVRXMLRegistry::DeleteValue(const std::string& name)
{
    return m_pImpl->key.DeleteValue(name);
}

bool CKVRXMLRegistry::DeleteSubKey(const std::string& name)
{
    return m_pImpl->key.DeleteSubKey(name);
}

std::vector<std::string> CKVRXMLRegistry::EnumSubkeys() const
{
    return m_pImpl->key.SubKeys();
}

std::vector<KVRRegistryValue> CKVRXMLRegistry::EnumValues() const
{
    return m_pImpl->key.Values();
}

void CKVRXMLRegistry::Close()
{
    // Replacing the whole key also drops the store it was built with; the object can be opened
    // again.
    m_pImpl->key = kvr::OpenKey{};
}
