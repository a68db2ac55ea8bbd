/*
 * Finds texts by number in tables that modules register, keyed by the load base of the module an
 * address lies in. Two modules can therefore use the same number for different texts. IDToString
 * takes its own caller's address to choose the module and then formats the text found. One mutex
 * guards the tables.
 */
#include "Internal.h"
#include "KVRStringTable.h"
#include "KVRText.h"

#include <cstdarg>
#include <map>
#include <mutex>
#include <vector>

namespace
{
struct Table
{
    // Only the pointer is kept, so the entries must stay valid until they are unregistered.
    const KVRStringEntry* entries;
    int count;
};

struct Tables
{
    std::mutex mutex;
    std::map<const void*, std::vector<Table>> byModule; // key: module load base
};

// Built on first use: modules register their tables during their own static
// initialisation, which may run before this library's.
Tables& TheTables()
{
    static Tables* t = new Tables; // never destroyed: modules unregister at exit
    return *t;
}

bool Lookup(const void* address, unsigned id, std::string& text)
{
    const void* base = kvr::ModuleBase(address);
    if (!base)
        return false;
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    auto it = t.byModule.find(base);
    if (it == t.byModule.end())
        return false;
    // For a number registered twice, the earlier table wins. The text is copied under the lock, so
    // it outlasts the table.
    for (const Table& table : it->second)
        for (int i = 0; i < table.count; ++i)
            if (table.entries[i].id == id && table.entries[i].text)
            {
                text = table.entries[i].text;
                return true;
            }
    return false;
}
} // namespace

void KVRRegisterStringTable(const void* addressInModule, const KVRStringEntry* entries, int count)
{
    const void* base = kvr::ModuleBase(addressInModule);
    if (!base || !entries || count <= 0)
        return;
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    t.byModule[base].push_back({entries, count});
}

void KVRUnregisterStringTable(const KVRStringEntry* entries)
{
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    // A module whose last table goes is erased too; erase returns the next iterator, which keeps
    // the loop valid.
    for (auto it = t.byModule.begin(); it != t.byModule.end();)
    {
        std::erase_if(it->second, [&](const Table& x) { return x.entries == entries; });
        it = it->second.empty() ? t.byModule.erase(it) : std::next(it);
    }
}

bool KVRLoadModuleString(const void* addressInModule, unsigned id, std::string& text)
{
    return Lookup(addressInModule, id, text);
}

// Must not be inlined, or the return address would belong to the caller's caller, possibly in
// another module.
__attribute__((noinline)) std::string IDToString(unsigned id, ...)
{
    const void* caller = __builtin_extract_return_addr(__builtin_return_address(0));
    std::string format;
    if (!Lookup(caller, id, format))
        return {};
    va_list args;
    va_start(args, id);
    std::string s = FormatStringV(format.c_str(), args);
    va_end(args);
    return s;
}
