/*
 * Keeps a tree of named keys and typed values in an XML file that several processes may read and
 * change. Reading takes a snapshot, which is parsed anew only when the file's bytes differ from
 * the cached ones. A change takes the store's mutex and then a lock file, loads the file afresh,
 * lets a callback edit the tree and replaces the file, so that changes made by other processes in
 * between are kept. An open key holds a store and a path rather than a node, and looks the path up
 * again in each operation. Names compare ignoring case.
 */
#include "KeyedStore.h"

#include "Internal.h"
#include "KVRFiles.h"
#include "KVRText.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kvr
{
namespace
{
const char* const kRootTag = "KVRRegistry";
const char* const kKeyTag = "Key";
const char* const kValueTag = "Value";
// 64 MiB, or 67108864 bytes. Read treats a larger file as damaged, so Modify must refuse to write
// one.
constexpr std::size_t kMaxStoreBytes = 64u << 20;
constexpr int kLockTimeoutMs = 10000;

// Guards the one error text that all stores of the process share. A later error from another store
// or thread replaces it.
std::mutex g_errorMutex;
// Never destroyed: modules report from their own static destructors.
std::string& g_lastError = *new std::string;

const char* TypeName(int type)
{
    switch (type)
    {
    case KVRRegistryValue::Integer:
        return "Integer";
    case KVRRegistryValue::Binary:
        return "Binary";
    default:
        return "Text";
    }
}

// The lock needs a file of its own: SetAside renames the store, and a lock held on the store
// itself would move away with the old file.
fs::path LockFileOf(const fs::path& file)
{
    fs::path p = file;
    p += ".lock";
    return p;
}

// Accepts a decimal number with blanks around it, but nothing after the digits: " +12 " gives 12,
// while "12abc", an empty text or a number beyond 64 bits gives false.
bool ParseInt64(const std::string& text, long long& v)
{
    std::string t = TrimText(text);
    if (t.empty())
        return false;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    if (*b == '+')
        ++b;
    auto r = std::from_chars(b, e, v, 10);
    return r.ec == std::errc() && r.ptr == e;
}
} // namespace

void SetStoreError(const std::string& text)
{
    std::lock_guard lock(g_errorMutex);
    g_lastError = text;
}

std::string GetStoreError()
{
    std::lock_guard lock(g_errorMutex);
    return g_lastError;
}

// Hands out one store per path text, so that threads using the same path share its mutex and
// cache. Two spellings of one path get two stores, which then exclude each other's changes through
// the lock file alone.
std::shared_ptr<KeyedStore> KeyedStore::For(const fs::path& file)
{
    static std::mutex mutex;
    // Kept on the heap and not destroyed, so that static objects can still reach their stores
    // while the process ends.
    static auto* stores = new std::map<std::string, std::shared_ptr<KeyedStore>>;
    std::lock_guard lock(mutex);
    auto& s = (*stores)[file.string()];
    if (!s)
        s = std::make_shared<KeyedStore>(file);
    return s;
}

// Sorts failures by what may be done about them. Missing lets a new store begin, Damaged lets
// LoadLocked move the file aside, and Unusable means that the content is unknown and the file must
// stay as it is.
KeyedStore::ReadResult KeyedStore::Read(std::string& bytes, std::string& reason) const
{
    bytes.clear();
    int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT)
            return ReadResult::Missing;
        reason = "cannot open: " + Errno(errno);
        return ReadResult::Unusable;
    }
    struct stat st
    {
    };
    ReadResult result = ReadResult::Ok;
    if (::fstat(fd, &st) != 0)
    {
        reason = "cannot read its size: " + Errno(errno);
        result = ReadResult::Unusable;
    }
    else if (!S_ISREG(st.st_mode))
    {
        reason = "not a regular file";
        result = ReadResult::Damaged;
    }
    else if (std::uint64_t(st.st_size) > kMaxStoreBytes)
    {
        reason = FormatString("%lld bytes, more than a store may hold", (long long)st.st_size);
        result = ReadResult::Damaged;
    }
    else
    {
        bytes.resize(std::size_t(st.st_size));
        if (!ReadAllBytes(fd, bytes))
        {
            reason = "cannot read: " + Errno(errno);
            result = ReadResult::Unusable;
        }
    }
    ::close(fd);
    return result;
}

// Succeeds only for well-formed XML whose root element has the expected tag, compared with case.
// Otherwise reason is filled in.
bool KeyedStore::Parse(const std::string& bytes, pugi::xml_document& doc, std::string& reason)
{
    doc.reset();
    pugi::xml_parse_result r =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r)
        reason =
            FormatString("not a readable XML file (%s at byte %lld)", r.description(), (long long)r.offset);
    else if (std::string(doc.document_element().name()) != kRootTag)
        reason = std::string("not a settings store (no ") + kRootTag + " element)";
    else
        return true;
    // A failed parse may leave part of a tree behind. Callers go on to use doc as an empty store,
    // so it is cleared.
    doc.reset();
    return false;
}

bool KeyedStore::SetAside(const std::string& reason) const
{
    // Keep the damaged file for whoever wants to look at it; the store starts anew.
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
    fs::path aside = m_file;
    aside += FormatString(".damaged-%s-%d", stamp, int(::getpid()));
    // Looks for a free name, as rename would replace an existing file. The second file set aside
    // in the same second by process 4242 ends in "-4242-2".
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n)
    {
        aside = m_file;
        aside += FormatString(".damaged-%s-%d-%d", stamp, int(::getpid()), n);
    }
    std::string msg = m_file.string() + ": " + reason;
    bool moved = ::rename(m_file.c_str(), aside.c_str()) == 0;
    if (moved)
        msg += "; moved aside to " + aside.string();
    else
        msg += "; could not be moved aside (" + Errno(errno) + "), left unchanged";
    SetStoreError(msg);
    std::fprintf(stderr, "KVRCommon: %s\n", msg.c_str());
    return moved;
}

// The caller must hold the lock file, because a damaged store may be renamed here. Without the
// lock, a good file just written by another process could be moved away instead.
KeyedStore::ReadResult KeyedStore::LoadLocked(pugi::xml_document& doc, std::string& bytes)
{
    doc.reset();
    std::string reason;
    ReadResult r = Read(bytes, reason);
    if (r == ReadResult::Ok && !Parse(bytes, doc, reason))
        r = ReadResult::Damaged;
    if (r == ReadResult::Damaged)
    {
        bytes.clear();
        // Once the damaged file is out of the way, the store counts as missing and may be started
        // anew. If it could not be moved it is Unusable, which keeps Modify from writing over it.
        return SetAside(reason) ? ReadResult::Missing : ReadResult::Unusable;
    }
    if (r == ReadResult::Unusable)
    {
        std::string msg = m_file.string() + ": " + reason;
        SetStoreError(msg);
        std::fprintf(stderr, "KVRCommon: %s\n", msg.c_str());
    }
    return r;
}

// Returns a tree that readers may keep as long as they like, since later changes build new
// documents. It does not return null: a missing or unreadable store gives an empty document,
// without a root element.
std::shared_ptr<const pugi::xml_document> KeyedStore::Snapshot()
{
    std::lock_guard guard(m_mutex);
    std::string bytes, reason;
    ReadResult r = Read(bytes, reason);
    // The file is read on each call and compared by content, so a change is noticed even if size
    // and time stay the same. Only the parsing is saved.
    if (m_cache && ((r == ReadResult::Missing && m_cacheMissing) ||
                    (r == ReadResult::Ok && !m_cacheMissing && bytes == m_cacheBytes)))
        return m_cache;
    auto doc = std::make_shared<pugi::xml_document>();
    if (r == ReadResult::Ok && Parse(bytes, *doc, reason))
    {
        m_cache = doc;
        m_cacheBytes = std::move(bytes);
        m_cacheMissing = false;
        return m_cache;
    }
    if (r == ReadResult::Missing)
    {
        m_cache = doc;
        m_cacheBytes.clear();
        m_cacheMissing = true;
        return m_cache;
    }
    // Damaged or unreadable: look again under the writers' lock.
    FileLock lock(LockFileOf(m_file), kLockTimeoutMs);
    if (!lock.Locked())
    {
        // Without the lock the damaged file may not be touched. The caller gets an empty document,
        // and the cache is dropped so that the next call starts from the file again.
        SetStoreError(lock.Error());
        m_cache.reset();
        return doc;
    }
    // Reads again, because another process may have repaired or replaced the file while this one
    // waited for the lock.
    r = LoadLocked(*doc, bytes);
    if (r == ReadResult::Unusable)
    {
        m_cache.reset();
        return std::make_shared<pugi::xml_document>();
    }
    m_cache = doc;
    m_cacheBytes = std::move(bytes);
    m_cacheMissing = r == ReadResult::Missing;
    return m_cache;
}

// Runs change on a freshly loaded tree, with the mutex and the lock file held. False means that
// change declined, or that locking, loading or writing failed.
bool KeyedStore::Modify(const std::function<bool(pugi::xml_node root)>& change)
{
    std::lock_guard guard(m_mutex);
    FileLock lock(LockFileOf(m_file), kLockTimeoutMs);
    if (!lock.Locked())
    {
        SetStoreError(lock.Error());
        return false;
    }
    // Works on a new document, not on the cached one. Snapshots already handed out stay as they
    // are, and a change that fails halfway is simply thrown away.
    auto doc = std::make_shared<pugi::xml_document>();
    std::string bytes;
    // Never write over a file that could not be read or set aside.
    if (LoadLocked(*doc, bytes) == ReadResult::Unusable)
        return false;
    // There is no root element when the store is missing or was just set aside. A new declaration
    // and root are then added.
    pugi::xml_node root = doc->document_element();
    if (!root)
    {
        doc->reset();
        auto decl = doc->append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        root = doc->append_child(kRootTag);
    }
    // A change that returns false discards its edits, so callbacks use it both for "nothing to do"
    // and for "not possible".
    if (!change(root))
        return false;
    std::ostringstream out;
    doc->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    std::string data = out.str();
    // A file that could not be read back would be taken for a damaged one.
    if (data.size() > kMaxStoreBytes)
    {
        SetStoreError(FormatString("%s: the change would make the store larger than %zu bytes; not written",
                                   m_file.c_str(), kMaxStoreBytes));
        return false;
    }
    std::string error;
    if (!ReplaceFile(m_file, data, &error))
    {
        SetStoreError(error);
        std::fprintf(stderr, "KVRCommon: %s\n", error.c_str());
        m_cache.reset();
        return false;
    }
    // Keeping the exact bytes written lets the next Snapshot recognise the file and skip parsing
    // it.
    m_cache = doc;
    m_cacheBytes = std::move(data);
    m_cacheMissing = false;
    return true;
}

// Both kinds of slash separate, and empty parts vanish: "\\A//B/" gives A and B. A path of slashes
// alone gives no parts, which stands for the root.
std::vector<std::string> KeyedStore::Split(const std::string& path)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path)
    {
        if (c == '\\' || c == '/')
        {
            if (!cur.empty())
                parts.push_back(std::move(cur));
            cur.clear();
        }
        else
            cur += c;
    }
    if (!cur.empty())
        parts.push_back(std::move(cur));
    return parts;
}

// Descends one level per part. Among siblings whose names differ only in case the first wins. An
// empty path returns root itself, and a missing part gives a null node.
pugi::xml_node KeyedStore::FindKey(pugi::xml_node root, const std::vector<std::string>& path)
{
    pugi::xml_node n = root;
    for (const auto& part : path)
    {
        pugi::xml_node next;
        for (pugi::xml_node c = n.child(kKeyTag); c; c = c.next_sibling(kKeyTag))
            if (EqualsNoCase(c.attribute("Name").value(), part))
            {
                next = c;
                break;
            }
        if (!next)
            return {};
        n = next;
    }
    return n;
}

// Walks the path and appends what is missing, so existing keys are reused and calling it twice
// changes nothing more.
pugi::xml_node KeyedStore::CreateKey(pugi::xml_node root, const std::vector<std::string>& path)
{
    pugi::xml_node n = root;
    for (const auto& part : path)
    {
        pugi::xml_node next = FindKey(n, {part});
        if (!next)
        {
            next = n.append_child(kKeyTag);
            next.append_attribute("Name") = part.c_str();
        }
        n = next;
    }
    return n;
}

pugi::xml_node KeyedStore::FindValue(pugi::xml_node key, const std::string& name)
{
    for (pugi::xml_node v = key.child(kValueTag); v; v = v.next_sibling(kValueTag))
        if (EqualsNoCase(v.attribute("Name").value(), name))
            return v;
    return {};
}

// Finds or adds the value's element and leaves type and data to the overload below. A name that
// exists in another case keeps its old spelling.
void KeyedStore::SetValue(pugi::xml_node key, const std::string& name, int type, const std::string& data)
{
    pugi::xml_node v = FindValue(key, name);
    if (!v)
    {
        // Values before sub-keys, as a registry editor lists them.
        pugi::xml_node firstKey = key.child(kKeyTag);
        v = firstKey ? key.insert_child_before(kValueTag, firstKey) : key.append_child(kValueTag);
        v.append_attribute("Name") = name.c_str();
    }
    SetValue(key, name, type, data, v);
}

// Writes into an element that the caller has already found, which spares IndexedTree the linear
// search. Existing attributes are reused, as appending again would leave two of the same name.
void KeyedStore::SetValue(pugi::xml_node key, const std::string& name, int type, const std::string& data,
                          pugi::xml_node v)
{
    (void)key;
    (void)name;
    (v.attribute("Type") ? v.attribute("Type") : v.append_attribute("Type")) = TypeName(type);
    (v.attribute("Data") ? v.attribute("Data") : v.append_attribute("Data")) = data.c_str();
}

// A value marked Integer whose data is no 64-bit number is returned as Text, so number may be
// relied on only when type is Integer. Unknown types are read as Text too.
KVRRegistryValue KeyedStore::ReadValue(pugi::xml_node value)
{
    KVRRegistryValue r;
    r.name = value.attribute("Name").value();
    r.data = value.attribute("Data").value();
    std::string type = value.attribute("Type").value();
    if (type == "Integer" && ParseInt64(r.data, r.number))
        r.type = KVRRegistryValue::Integer;
    else if (type == "Binary")
        r.type = KVRRegistryValue::Binary;
    else
        r.type = KVRRegistryValue::Text;
    return r;
}

// Does the work of FindKey or CreateKey through the index, one lookup per level instead of a walk
// over the siblings. Without create, a missing part gives a null node.
pugi::xml_node IndexedTree::Key(const std::vector<std::string>& path, bool create)
{
    pugi::xml_node n = m_root;
    for (const auto& part : path)
    {
        Index& index = IndexOf(n);
        auto found = index.keys.find(ToLowerAscii(part));
        if (found != index.keys.end())
        {
            n = found->second;
            continue;
        }
        if (!create)
            return {};
        n = Child(n, part);
    }
    return n;
}

// Returns the sub-key of that name, adding it if need be. A new one is entered in the index at
// once, since IndexOf scans a node's children only on its first visit.
pugi::xml_node IndexedTree::Child(pugi::xml_node key, const std::string& name)
{
    Index& index = IndexOf(key);
    std::string lower = ToLowerAscii(name);
    auto found = index.keys.find(lower);
    if (found != index.keys.end())
        return found->second;
    pugi::xml_node next = key.append_child(kKeyTag);
    next.append_attribute("Name") = name.c_str();
    if (!index.firstKey)
        index.firstKey = next;
    index.keys.emplace(lower, next);
    return next;
}

void IndexedTree::SetValue(pugi::xml_node key, const std::string& name, int type, const std::string& data)
{
    Index& index = IndexOf(key);
    std::string lower = ToLowerAscii(name);
    auto found = index.values.find(lower);
    if (found == index.values.end())
    {
        // Values before sub-keys, as a registry editor lists them.
        pugi::xml_node v =
            index.firstKey ? key.insert_child_before(kValueTag, index.firstKey) : key.append_child(kValueTag);
        // A new value goes into the index together with the tree, or the next call with this name
        // would add a second element.
        v.append_attribute("Name") = name.c_str();
        found = index.values.emplace(lower, v).first;
    }
    KeyedStore::SetValue(key, name, type, data, found->second);
}

// Paths with fewer than two parts are ignored, so neither the root nor a key directly below it can
// be deleted here.
void IndexedTree::DeleteKey(const std::vector<std::string>& path)
{
    pugi::xml_node k = Key(path, false);
    if (!k || path.size() < 2)
        return;
    k.parent().remove_child(k);
    // Freed nodes may come back at the same address: the maps start afresh.
    m_index.clear();
}

void IndexedTree::DeleteValue(const std::vector<std::string>& path, const std::string& name)
{
    pugi::xml_node k = Key(path, false);
    if (!k)
        return;
    Index& index = IndexOf(k);
    auto found = index.values.find(ToLowerAscii(name));
    if (found == index.values.end())
        return;
    k.remove_child(found->second);
    // The index is keyed by node address and holds node handles, so it is dropped after a removal
    // and built again as nodes are visited.
    m_index.clear();
}

// Returns the lookup maps of a node and fills them from its children on the first visit. Later
// changes to those children must go through this class, or the maps no longer match the tree.
IndexedTree::Index& IndexedTree::IndexOf(pugi::xml_node n)
{
    auto [at, added] = m_index.try_emplace(n.internal_object());
    if (added)
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        {
            std::string lower = ToLowerAscii(c.attribute("Name").value());
            // The first of a name wins, as FindKey and FindValue have it.
            if (std::strcmp(c.name(), kKeyTag) == 0)
            {
                if (!at->second.firstKey)
                    at->second.firstKey = c;
                at->second.keys.emplace(lower, c);
            }
            else if (std::strcmp(c.name(), kValueTag) == 0)
                at->second.values.emplace(lower, c);
        }
    return at->second;
}

// ---------------------------------------------------------------- OpenKey

bool OpenKey::Exists(const std::vector<std::string>& p) const
{
    auto doc = store->Snapshot();
    // A store without a file has no root element, so FindKey returns null even for the empty path.
    // The root still counts as existing.
    return bool(KeyedStore::FindKey(doc->document_element(), p)) || p.empty();
}

// Looks first without the writers' lock, so opening an existing key does not rewrite the file. If
// another process adds the key in between, CreateKey just finds it.
bool OpenKey::Create(const std::vector<std::string>& p)
{
    if (Exists(p))
        return true;
    return store->Modify(
        [&](pugi::xml_node root)
        {
            KeyedStore::CreateKey(root, p);
            return true;
        });
}

// Sets path, open and create only after the key was found or made. The create flag is remembered,
// because Set uses it when the key has vanished later.
bool OpenKey::OpenPath(const std::vector<std::string>& p, int access)
{
    if (!store)
        return false;
    if (access & CKVRXMLRegistry::AccessCreate)
    {
        if (!Create(p))
            return false;
    }
    else if (!Exists(p))
        return false;
    path = p;
    open = true;
    create = (access & CKVRXMLRegistry::AccessCreate) != 0;
    return true;
}

// Starts from a blank state, so after a failure the object is closed even if it was open before.
// base comes by value, which lets its parts be extended here.
bool OpenKey::OpenBelow(std::shared_ptr<KeyedStore> s, std::vector<std::string> base, const std::string& name,
                        int access)
{
    *this = OpenKey{};
    store = std::move(s);
    for (auto& part : KeyedStore::Split(name))
        base.push_back(part);
    return OpenPath(base, access);
}

bool OpenKey::OpenChild(const std::string& name, int access)
{
    if (!open)
        return false;
    // Opened in a separate object, so that a failure leaves this one on its present key.
    OpenKey next;
    if (!next.OpenBelow(store, path, name, access))
        return false;
    *this = next;
    return true;
}

// The node is a bare handle into the document. The caller receives the document through doc and
// must keep it for as long as it uses the node.
pugi::xml_node OpenKey::Node(std::shared_ptr<const pugi::xml_document>& doc) const
{
    if (!open)
        return {};
    doc = store->Snapshot();
    return KeyedStore::FindKey(doc->document_element(), path);
}

bool OpenKey::Get(const std::string& name, KVRRegistryValue& v) const
{
    std::shared_ptr<const pugi::xml_document> doc;
    pugi::xml_node key = Node(doc);
    if (!key)
        return false;
    pugi::xml_node value = KeyedStore::FindValue(key, name);
    if (!value)
        return false;
    v = KeyedStore::ReadValue(value);
    return true;
}

// Returns true if the value is stored as asked afterwards, whether or not the file had to be
// written.
bool OpenKey::Set(const std::string& name, int type, const std::string& data)
{
    if (!open)
        return false;
    // Modify returns false both for a failure and for a change not needed. This flag tells the two
    // apart.
    bool unchanged = false;
    bool written = store->Modify(
        [&](pugi::xml_node root)
        {
            pugi::xml_node key = KeyedStore::FindKey(root, path);
            if (!key && !path.empty())
            {
                // A key opened with create is made again if it was removed since. One opened
                // without it is not brought back, and the call fails.
                if (!create)
                    return false; // removed by someone else meanwhile
                key = KeyedStore::CreateKey(root, path);
            }
            if (!key)
                key = root;
            pugi::xml_node existing = KeyedStore::FindValue(key, name);
            if (existing && std::string(existing.attribute("Data").value()) == data &&
                KeyedStore::ReadValue(existing).type == type)
            {
                unchanged = true; // spare the write
                return false;
            }
            KeyedStore::SetValue(key, name, type, data);
            return true;
        });
    return written || unchanged;
}

// A missing key or value gives false, and the file is not rewritten.
bool OpenKey::DeleteValue(const std::string& name)
{
    if (!open)
        return false;
    return store->Modify(
        [&](pugi::xml_node root)
        {
            pugi::xml_node key = KeyedStore::FindKey(root, path);
            pugi::xml_node v = key ? KeyedStore::FindValue(key, name) : pugi::xml_node();
            return v && key.remove_child(v);
        });
}

bool OpenKey::DeleteSubKey(const std::string& name)
{
    if (!open)
        return false;
    std::vector<std::string> sub = path;
    for (auto& part : KeyedStore::Split(name))
        sub.push_back(part);
    // A name without parts would mean the open key itself, which this method does not delete.
    if (sub.size() == path.size())
        return false;
    return store->Modify(
        [&](pugi::xml_node root)
        {
            pugi::xml_node key = KeyedStore::FindKey(root, sub);
            return key && key.parent().remove_child(key);
        });
}

// Lists the names in file order. A closed or vanished key gives a null node without children,
// hence an empty list.
std::vector<std::string> OpenKey::SubKeys() const
{
    std::vector<std::string> out;
    std::shared_ptr<const pugi::xml_document> doc;
    pugi::xml_node key = Node(doc);
    for (pugi::xml_node c = key.child(kKeyTag); c; c = c.next_sibling(kKeyTag))
        out.emplace_back(c.attribute("Name").value());
    return out;
}

std::vector<KVRRegistryValue> OpenKey::Values() const
{
    std::vector<KVRRegistryValue> out;
    std::shared_ptr<const pugi::xml_document> doc;
    pugi::xml_node key = Node(doc);
    for (pugi::xml_node v = key.child(kValueTag); v; v = v.next_sibling(kValueTag))
        out.push_back(KeyedStore::ReadValue(v));
    return out;
}

namespace
{
// Copies a key's values and its sub-keys down to depthLeft levels. With 0 it takes just the values
// and sets deeper if sub-keys exist; with 1 the direct sub-keys are read and carry that mark
// themselves.
void ReadTree(pugi::xml_node key, KVRRegistryKeyTree& tree, int depthLeft)
{
    tree.name = key.attribute("Name").value();
    for (pugi::xml_node c = key.first_child(); c; c = c.next_sibling())
    {
        if (std::strcmp(c.name(), kValueTag) == 0)
            tree.values.push_back(KeyedStore::ReadValue(c));
        else if (std::strcmp(c.name(), kKeyTag) == 0)
        {
            if (depthLeft <= 0)
            {
                tree.deeper = true;
                continue;
            }
            tree.subkeys.emplace_back();
            ReadTree(c, tree.subkeys.back(), depthLeft - 1);
        }
    }
}
} // namespace

bool OpenKey::Tree(KVRRegistryKeyTree& tree, int maxDepth) const
{
    tree = KVRRegistryKeyTree{};
    std::shared_ptr<const pugi::xml_document> doc;
    pugi::xml_node key = Node(doc);
    if (!key)
        return false;
    ReadTree(key, tree, maxDepth);
    // The name is taken from the path as it was opened, which may differ in case from the one in
    // the file.
    if (!path.empty())
        tree.name = path.back();
    return true;
}

namespace
{
// Merges into what is there: values of the same name are overwritten, and others in the target
// stay. Sub-keys are merged one by one in the same way.
void MergeKey(IndexedTree& tree, pugi::xml_node from, pugi::xml_node to)
{
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling())
        if (std::strcmp(c.name(), kValueTag) == 0)
        {
            KVRRegistryValue r = KeyedStore::ReadValue(c);
            tree.SetValue(to, r.name, r.type, r.data);
        }
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling())
        if (std::strcmp(c.name(), kKeyTag) == 0)
            MergeKey(tree, c, tree.Child(to, c.attribute("Name").value()));
}
} // namespace

bool OpenKey::Copy(const std::string& source, const std::string& destination)
{
    if (!open)
        return false;
    std::vector<std::string> from = path, to = path;
    for (auto& p : KeyedStore::Split(source))
        from.push_back(p);
    for (auto& p : KeyedStore::Split(destination))
        to.push_back(p);
    // Both names must lead below the open key, so the key itself can be neither source nor target.
    if (from.size() == path.size() || to.size() == path.size())
        return false;
    // Copying a key into its own sub-tree would never end.
    bool inside = to.size() >= from.size() &&
                  std::equal(from.begin(), from.end(), to.begin(),
                             [](const auto& a, const auto& b) { return EqualsNoCase(a, b); });
    // Refused when the target path begins with the source path: A to A\B, and also A to A. The
    // other way round, A\B to A, is allowed.
    if (inside)
        return false;
    return store->Modify(
        [&](pugi::xml_node root)
        {
            pugi::xml_node src = KeyedStore::FindKey(root, from);
            if (!src)
                return false;
            // The source is first copied into a document of its own. When A\B is merged into A,
            // the target contains the source, and the loop would otherwise walk over nodes that it
            // is changing.
            pugi::xml_document copy;
            copy.append_copy(src);
            IndexedTree tree(root);
            MergeKey(tree, copy.first_child(), tree.Key(to, true));
            return true;
        });
}

// Returns the stored data of a value of any type, so an Integer comes back as its digits and value
// is untouched on failure.
bool OpenKey::GetText(const std::string& name, std::string& value) const
{
    KVRRegistryValue v;
    if (!Get(name, v))
        return false;
    value = v.data;
    return true;
}

// Takes an Integer directly and otherwise tries to read the data as a number. Very large 64-bit
// integers may be rounded, as a double holds 53 significant bits.
bool OpenKey::GetDouble(const std::string& name, double& value) const
{
    KVRRegistryValue v;
    if (!Get(name, v))
        return false;
    if (v.type == KVRRegistryValue::Integer)
    {
        value = double(v.number);
        return true;
    }
    std::string t = TrimText(v.data);
    if (t.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(t.c_str(), &end);
    // The whole text must be a finite number in range: "1.5x", "inf" and "1e999" are all refused,
    // and value keeps what it had.
    if (errno == ERANGE || !end || *end || !std::isfinite(d))
        return false;
    value = d;
    return true;
}

// Accepts text as well as Integer values, as long as the data is a whole decimal number.
bool OpenKey::GetInt(const std::string& name, int& value) const
{
    KVRRegistryValue v;
    if (!Get(name, v))
        return false;
    long long n = 0;
    if (v.type == KVRRegistryValue::Integer)
        n = v.number;
    else if (!ParseInt64(v.data, n))
        return false;
    // A 32-bit registry number reads back with its bits, as the platform gives it.
    if (n < INT32_MIN || n > UINT32_MAX)
        return false;
    // Numbers from -2147483648 to 4294967295 pass the test above. Those beyond the signed range
    // wrap round: 4294967295 gives -1 and 3000000000 gives -1294967296.
    value = int(std::int32_t(std::uint32_t(n)));
    return true;
}

bool OpenKey::GetBool(const std::string& name, bool& value) const
{
    KVRRegistryValue v;
    if (!Get(name, v))
        return false;
    if (v.type == KVRRegistryValue::Integer)
    {
        value = v.number != 0;
        return true;
    }
    // Text may say true, yes, false or no in any case, or be a whole number, where everything but
    // 0 is true. Other words such as "on" give false as the result and leave value alone.
    std::string t = ToLowerAscii(TrimText(v.data));
    long long n = 0;
    if (t == "true" || t == "yes")
        value = true;
    else if (t == "false" || t == "no")
        value = false;
    else if (ParseInt64(t, n))
        value = n != 0;
    else
        return false;
    return true;
}
} // namespace kvr
