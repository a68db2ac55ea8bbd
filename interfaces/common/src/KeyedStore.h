#pragma once
// The file behind CKVRXMLRegistry and CKVRWinRegistry: a tree of keys with
// named values in one XML file. Reads use a cached parse that is refreshed
// when the file changes; every write locks, re-reads, changes and replaces
// the file, so writers in different processes never lose each other's values.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "CKVRXMLRegistry.h"

namespace kvr
{
class KeyedStore
{
public:
    // One object per file and process.
    static std::shared_ptr<KeyedStore> For(const std::filesystem::path& file);

    explicit KeyedStore(std::filesystem::path file) : m_file(std::move(file)) {}
    const std::filesystem::path& File() const { return m_file; }

    // The current content (never null; empty when the file is missing or damaged).
    std::shared_ptr<const pugi::xml_document> Snapshot();
    // Runs change on the current content under the lock; writes when it
    // returns true. false when the change refused or the file could not be written.
    bool Modify(const std::function<bool(pugi::xml_node root)>& change);

    // Tree helpers (root = the document's top element).
    static pugi::xml_node FindKey(pugi::xml_node root, const std::vector<std::string>& path);
    static pugi::xml_node CreateKey(pugi::xml_node root, const std::vector<std::string>& path);
    static pugi::xml_node FindValue(pugi::xml_node key, const std::string& name);
    static void SetValue(pugi::xml_node key, const std::string& name, int type, const std::string& data);
    // The same on a value element already found (or just added) under key.
    static void SetValue(pugi::xml_node key, const std::string& name, int type, const std::string& data,
                         pugi::xml_node value);
    static KVRRegistryValue ReadValue(pugi::xml_node value);
    static std::vector<std::string> Split(const std::string& path);

private:
    enum class ReadResult
    {
        Ok,       // bytes hold the file
        Missing,  // nobody has written the store yet
        Damaged,  // reason says why; to be set aside
        Unusable, // cannot be read now (permissions, ...); leave it alone
    };
    ReadResult Read(std::string& bytes, std::string& reason) const;
    static bool Parse(const std::string& bytes, pugi::xml_document& doc, std::string& reason);
    // Renames the damaged file aside and reports it; false when it stays.
    bool SetAside(const std::string& reason) const;
    // Reads and parses under the writers' lock, setting a damaged file aside.
    ReadResult LoadLocked(pugi::xml_document& doc, std::string& bytes);

    std::filesystem::path m_file;
    std::mutex m_mutex;
    // The parse of the bytes last seen: a read compares the bytes, which
    // (unlike inode and time stamps) cannot be the same for different content.
    std::shared_ptr<const pugi::xml_document> m_cache;
    std::string m_cacheBytes;
    bool m_cacheMissing = false;
};

// Finds keys and values of a store's tree through hash maps built once per
// key, so that merging many values or keys takes time linear in their number.
class IndexedTree
{
public:
    explicit IndexedTree(pugi::xml_node root) : m_root(root) {}
    // path below the root (created when asked); a null node when missing.
    pugi::xml_node Key(const std::vector<std::string>& path, bool create);
    // A sub-key of key, created when missing.
    pugi::xml_node Child(pugi::xml_node key, const std::string& name);
    void SetValue(pugi::xml_node key, const std::string& name, int type, const std::string& data);
    void DeleteKey(const std::vector<std::string>& path);
    void DeleteValue(const std::vector<std::string>& path, const std::string& name);

private:
    struct Index
    {
        std::unordered_map<std::string, pugi::xml_node> keys, values;
        pugi::xml_node firstKey;
    };
    Index& IndexOf(pugi::xml_node n);

    pugi::xml_node m_root;
    std::unordered_map<pugi::xml_node_struct*, Index> m_index;
};

void SetStoreError(const std::string& text);
std::string GetStoreError();

// Shared by both registries: an open key of a store.
struct OpenKey
{
    std::shared_ptr<KeyedStore> store;
    std::vector<std::string> path;
    bool open = false;
    bool create = false; // writes create the key (and its parents) when missing

    bool Get(const std::string& name, KVRRegistryValue& v) const;
    bool Set(const std::string& name, int type, const std::string& data);
    bool DeleteValue(const std::string& name);
    bool DeleteSubKey(const std::string& name);
    bool Exists(const std::vector<std::string>& p) const;
    bool Create(const std::vector<std::string>& p);
    std::vector<std::string> SubKeys() const;
    std::vector<KVRRegistryValue> Values() const;
    // The key with its values and sub-keys down to maxDepth levels, from one
    // reading of the store.
    bool Tree(KVRRegistryKeyTree& tree, int maxDepth) const;
    bool Copy(const std::string& source, const std::string& destination);
    // Opens p (absolute in the store) with the registry's access bits.
    bool OpenPath(const std::vector<std::string>& p, int access);
    // Opens base followed by the parts of name in s afresh; on failure the key
    // stays closed.
    bool OpenBelow(std::shared_ptr<KeyedStore> s, std::vector<std::string> base, const std::string& name,
                   int access);
    // Opens name below this key; on failure this key stays open as it was.
    bool OpenChild(const std::string& name, int access);

    bool GetText(const std::string& name, std::string& value) const;
    bool GetDouble(const std::string& name, double& value) const;
    bool GetInt(const std::string& name, int& value) const;
    bool GetBool(const std::string& name, bool& value) const;

private:
    // This key's node in one reading of the store, which doc keeps alive;
    // empty when the key is closed or no longer there.
    pugi::xml_node Node(std::shared_ptr<const pugi::xml_document>& doc) const;
};
} // namespace kvr
