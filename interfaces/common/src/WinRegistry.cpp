/*
 * Offers a Windows-style registry kept in an XML store and merges registry exports into it. The
 * open methods set the one kvr::OpenKey in Impl, and the value, enumeration and delete calls then
 * act on that key. Imports go another way and neither need nor change the open key: the bytes are
 * decoded, parsed into a list of RegOp and applied to the store in a single Modify.
 */
#include "CKVRWinRegistry.h"

#include "Internal.h"
#include "KVRFiles.h"
#include "KVRText.h"
#include "KeyedStore.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
const char* const kRootNames[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                                  "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

// Asks for the store on each use; KeyedStore::For hands out one shared object per file, so
// separate registry objects share its lock and cache.
std::shared_ptr<kvr::KeyedStore> Store()
{
    return kvr::KeyedStore::For(CKVRWinRegistry::StorePath());
}
} // namespace

struct CKVRWinRegistry::Impl
{
    kvr::OpenKey key;
};

std::string CKVRWinRegistry::StorePath()
{
    return (GetConfigRoot() / "Quarnex" / "SystemRegistry.xml").string();
}

std::string CKVRWinRegistry::GetLastError()
{
    return kvr::GetStoreError();
}

// Gives an empty name for a value outside the table, which Open takes as an invalid root.
const char* CKVRWinRegistry::RootName(Root root)
{
    int i = int(root);
    return i >= 0 && i < int(std::size(kRootNames)) ? kRootNames[i] : "";
}

CKVRWinRegistry::CKVRWinRegistry() : m_pImpl(new Impl) {}

CKVRWinRegistry::~CKVRWinRegistry()
{
    delete m_pImpl;
}

bool CKVRWinRegistry::OpenQuarnexKey(int flag)
{
    (void)flag;
    // Marks the key open without looking into the store. Since create is set too, the key need not
    // exist yet: the first write makes it and its parents.
    m_pImpl->key = kvr::OpenKey{Store(), {kRootNames[0], "SOFTWARE", "Quarnex"}, true, true};
    return true;
}

bool CKVRWinRegistry::OpenQuarnexSubKey(const std::string& name, int access)
{
    return m_pImpl->key.OpenBelow(Store(), {kRootNames[0], "SOFTWARE", "Quarnex"}, name, access);
}

bool CKVRWinRegistry::Open(Root root, const std::string& path, int access)
{
    // Closing first means that an invalid root also leaves the object closed, not on its previous
    // key.
    Close();
    const char* rootName = RootName(root);
    if (!*rootName)
        return false;
    // The roots themselves always exist.
    if (kvr::KeyedStore::Split(path).empty())
        access |= AccessCreate;
    return m_pImpl->key.OpenBelow(Store(), {rootName}, path, access);
}

bool CKVRWinRegistry::Open(const std::string& name, int access)
{
    // The name is relative to the key now open, and that key stays open if this fails.
    return m_pImpl->key.OpenChild(name, access);
}

bool CKVRWinRegistry::IsOpen() const
{
    return m_pImpl->key.open;
}

bool CKVRWinRegistry::GetValue(const std::string& name, std::string& value) const
{
    return m_pImpl->key.GetText(name, value);
}

bool CKVRWinRegistry::GetValue(const std::string& name, double& value) const
{
    return m_pImpl->key.GetDouble(name, value);
}

bool CKVRWinRegistry::GetValue(const std::string& name, int& value) const
{
    return m_pImpl->key.GetInt(name, value);
}

bool CKVRWinRegistry::GetValue(const std::string& name, bool& value) const
{
    return m_pImpl->key.GetBool(name, value);
}

bool CKVRWinRegistry::SetValue(const std::string& name, const std::string& value)
{
    return m_pImpl->key.Set(name, KVRRegistryValue::Text, value);
}

bool CKVRWinRegistry::SetValue(const std::string& name, int value)
{
    // Numbers are stored as decimal text, the same form that ParseData produces for imported
    // integers.
    return m_pImpl->key.Set(name, KVRRegistryValue::Integer, std::to_string(value));
}

bool CKVRWinRegistry::DeleteValue(const std::string& name)
{
    return m_pImpl->key.DeleteValue(name);
}

std::vector<std::string> CKVRWinRegistry::EnumSubkeys() const
{
    return m_pImpl->key.SubKeys();
}

std::vector<KVRRegistryValue> CKVRWinRegistry::EnumValues() const
{
    return m_pImpl->key.Values();
}

bool CKVRWinRegistry::ReadTree(KVRRegistryKeyTree& tree, int maxDepth) const
{
    return m_pImpl->key.Tree(tree, maxDepth);
}

bool CKVRWinRegistry::DeleteKey(const std::string& name)
{
    return m_pImpl->key.DeleteSubKey(name);
}

bool CKVRWinRegistry::Copy(const std::string& source, const std::string& destination)
{
    return m_pImpl->key.Copy(source, destination);
}

void CKVRWinRegistry::Close()
{
    // A default OpenKey also drops the reference to the store and clears create, so nothing of the
    // previous key carries over.
    m_pImpl->key = kvr::OpenKey{};
}

// ------------------------------------------------------------ registry export

namespace
{
// One step of an import. key is the full path from the root name down; name, type and data matter
// only to the value kinds, and an empty name stands for the default value written as '@'.
struct RegOp
{
    enum Kind
    {
        CreateKey,
        DeleteKey,
        SetValue,
        DeleteValue
    } kind;
    std::vector<std::string> key;
    std::string name;
    int type = KVRRegistryValue::Text;
    std::string data;
};

bool IsValidUtf8(const std::string& s)
{
    // A malformed byte decodes to U+FFFD and comes back as EF BF BD, so the result differs from
    // the input. A genuine U+FFFD in the text survives the round trip.
    return ToUTF8(ToUCS2(s)) == s;
}

// Windows-1252, the ANSI code page of the machines the exports come from.
std::string AnsiToUtf8(const std::string& s)
{
    static const char16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    // Only 0x80 to 0x9F need the table; the other bytes equal their code point, so 0xE9 becomes
    // U+00E9.
    for (unsigned char c : s)
        AppendUTF8(out, c >= 0x80 && c < 0xA0 ? char32_t(high[c - 0x80]) : char32_t(c));
    return out;
}

std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian)
{
    std::u16string u;
    // An odd last byte has no partner and is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        u += bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
    }
    return ToUTF8(u);
}

// The export as UTF-8 text. Version 5 exports are UTF-16 with a byte-order
// mark; REGEDIT4 ones are in the machine's ANSI code page (taken as
// Windows-1252 when the bytes are not UTF-8).
std::string DecodeExport(const std::string& bytes)
{
    if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE)
        return Utf16ToUtf8(bytes.substr(2), false);
    if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF)
        return Utf16ToUtf8(bytes.substr(2), true);
    // The byte-order mark is cut off in all three cases, as it would otherwise stand in front of
    // the header line that ParseExport compares.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    return IsValidUtf8(bytes) ? bytes : AnsiToUtf8(bytes);
}

// Reads a quoted text that starts at i and leaves i behind the closing quote. A backslash makes
// the next character literal, so "C:\\dir" yields C:\dir. Returns false when there is no opening
// or closing quote; out may then hold a part of the text.
bool ParseQuoted(const std::string& s, std::size_t& i, std::string& out)
{
    if (i >= s.size() || s[i] != '"')
        return false;
    ++i;
    out.clear();
    while (i < s.size())
    {
        char c = s[i++];
        if (c == '"')
            return true;
        if (c == '\\' && i < s.size())
            c = s[i++];
        out += c;
    }
    return false;
}

bool ParseHexBytes(const std::string& s, std::string& bytes)
{
    bytes.clear();
    std::size_t i = 0;
    while (i < s.size())
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ','))
            ++i;
        if (i >= s.size())
            break;
        // Each byte needs exactly two digits followed by a separator or the end: "0a,1" and "0a1b"
        // both fail. Empty input succeeds with no bytes.
        if (i + 1 >= s.size() || !std::isxdigit((unsigned char)s[i]) ||
            !std::isxdigit((unsigned char)s[i + 1]))
            return false;
        bytes += char(std::stoi(s.substr(i, 2), nullptr, 16));
        i += 2;
        if (i < s.size() && s[i] != ',' && s[i] != ' ' && s[i] != '\t')
            return false;
    }
    return true;
}

std::string StringBytes(const std::string& bytes, bool ansi)
{
    // String bytes inside hex data follow the export's format: one-byte text in REGEDIT4 files,
    // little-endian UTF-16 in version 5 files.
    std::string text = ansi ? DecodeExport(bytes) : Utf16ToUtf8(bytes, false);
    return text;
}

std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Value data after '='; false with a reason.
bool ParseData(const std::string& data, bool ansi, RegOp& op, std::string& reason)
{
    std::string d = TrimText(data);
    if (d == "-")
    {
        op.kind = RegOp::DeleteValue;
        return true;
    }
    op.kind = RegOp::SetValue;
    if (!d.empty() && d[0] == '"')
    {
        std::size_t i = 0;
        // Only blanks may follow the closing quote, so "a" with more text behind it is refused.
        if (!ParseQuoted(d, i, op.data) || !TrimText(d.substr(i)).empty())
        {
            reason = "unterminated text value";
            return false;
        }
        op.type = KVRRegistryValue::Text;
        return true;
    }
    // The lowered copy serves to match the prefixes and the type; positions are the same in d,
    // from which the data itself is cut.
    std::string lower = kvr::ToLowerAscii(d);
    if (lower.rfind("dword:", 0) == 0)
    {
        std::string hex = TrimText(d.substr(6));
        // At most 8 digits keep the value within 32 unsigned bits: 0000000a is stored as "10" and
        // ffffffff as "4294967295".
        if (hex.empty() || hex.size() > 8 ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        {
            reason = "bad dword value";
            return false;
        }
        op.type = KVRRegistryValue::Integer;
        op.data = std::to_string(std::stoull(hex, nullptr, 16));
        return true;
    }
    int hexType = -1;
    std::size_t colon = std::string::npos;
    if (lower.rfind("hex:", 0) == 0)
        hexType = 3, colon = 3;
    else if (lower.rfind("hex(", 0) == 0)
    {
        std::size_t close = lower.find("):");
        // The type digits start at 4, so a close of 4 means none and 12 allows eight. In "hex(b):"
        // close is 5, the type becomes 11 and colon is 6.
        if (close == std::string::npos || close == 4 || close > 12 ||
            lower.substr(4, close - 4).find_first_not_of("0123456789abcdef") != std::string::npos)
        {
            reason = "bad hex value type";
            return false;
        }
        hexType = int(std::stoul(lower.substr(4, close - 4), nullptr, 16));
        colon = close + 1;
    }
    if (hexType < 0)
    {
        reason = "unknown value data \"" + d.substr(0, 40) + "\"";
        return false;
    }
    std::string bytes;
    if (!ParseHexBytes(d.substr(colon + 1), bytes))
    {
        reason = "bad hex bytes";
        return false;
    }
    switch (hexType)
    {
    case 1: // text
    case 2: // text with variables (kept unexpanded)
    case 7: // several texts
    {
        std::string text = StringBytes(bytes, ansi);
        // Terminators at the end go first, so that only the nulls between several texts become
        // line breaks: a, 0, b, 0, 0 ends as "a", a line break and "b".
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        if (hexType == 7)
            std::replace(text.begin(), text.end(), '\0', '\n');
        op.type = KVRRegistryValue::Text;
        op.data = text;
        return true;
    }
    case 4:
    case 5:
    case 11:
    {
        std::size_t n = hexType == 11 ? 8 : 4;
        if (bytes.size() != n)
        {
            reason = FormatString("a %s number needs %zu bytes, has %zu", hexType == 11 ? "qword" : "dword",
                                  n, bytes.size());
            return false;
        }
        unsigned long long v = 0;
        for (std::size_t k = 0; k < n; ++k)
        {
            // Type 5 has its most significant byte first, the other two have it last. Both
            // 0a,00,00,00 as type 4 and 00,00,00,0a as type 5 give 10.
            std::size_t idx = hexType == 5 ? k : n - 1 - k;
            v = v << 8 | (unsigned char)bytes[idx];
        }
        op.type = KVRRegistryValue::Integer;
        // Eight-byte numbers are stored signed, four-byte ones unsigned: eight ff bytes give "-1",
        // four give "4294967295".
        op.data = hexType == 11 ? std::to_string((long long)v) : std::to_string(v);
        return true;
    }
    default:
        // Plain hex data and the remaining types end here as hex digits without separators; the
        // original type number is not kept.
        op.type = KVRRegistryValue::Binary;
        op.data = ToHex(bytes);
        return true;
    }
}

// Turns an export into ops in file order without touching the store. It stops at the first bad
// line with the source and line number in error; ops then holds the steps before that line and
// must not be applied.
bool ParseExport(const std::string& bytes, const std::string& source, std::vector<RegOp>& ops,
                 std::string& error)
{
    std::string text = DecodeExport(bytes);
    std::vector<std::string> lines;
    {
        std::size_t start = 0;
        while (start <= text.size())
        {
            std::size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            if (nl == std::string::npos)
                break;
            start = nl + 1;
        }
    }
    auto fail = [&](std::size_t lineNo, const std::string& reason)
    {
        // lineNo counts from 0, the message from 1.
        error = FormatString("%s, line %zu: %s", source.c_str(), lineNo + 1, reason.c_str());
        return false;
    };
    std::size_t i = 0;
    while (i < lines.size() && TrimText(lines[i]).empty())
        ++i;
    if (i >= lines.size())
        return fail(0, "empty file, not a registry export");
    std::string header = TrimText(lines[i]);
    bool ansi;
    if (header == "REGEDIT4")
        ansi = true;
    else if (header == "Windows Registry Editor Version 5.00")
        ansi = false;
    else
        return fail(i, "not a registry export (first line \"" + header.substr(0, 60) + "\")");
    bool haveKey = false;
    std::vector<std::string> key;
    for (++i; i < lines.size(); ++i)
    {
        std::size_t lineNo = i;
        std::string line = TrimText(lines[i]);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[')
        {
            if (line.back() != ']')
                return fail(lineNo, "key line without ']'");
            bool remove = line.size() > 1 && line[1] == '-';
            // Cuts off the brackets and, for a deletion, the minus sign: "[-A]" has 4 characters,
            // so substr(2, 1) leaves "A".
            std::vector<std::string> parts =
                kvr::KeyedStore::Split(line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2)));
            if (parts.empty())
                return fail(lineNo, "empty key name");
            if (parts.size() > std::size_t(CKVRWinRegistry::MaxKeyDepth))
                return fail(lineNo, FormatString("key nested %zu levels deep, more than the %d a registry export "
                                                 "of these settings can have",
                                                 parts.size(), CKVRWinRegistry::MaxKeyDepth));
            bool known = false;
            for (const char* r : kRootNames)
                if (kvr::EqualsNoCase(parts[0], r))
                {
                    // Takes over the table's spelling, so that imported keys land under the same
                    // root name that Open uses, whatever case the export has.
                    parts[0] = r;
                    known = true;
                }
            if (!known)
                return fail(lineNo, "unknown root key \"" + parts[0] + "\"");
            // A 64-bit machine keeps the settings of the old 32-bit programs
            // below Wow6432Node; those programs saw them as SOFTWARE\....
            if (parts.size() >= 3 && kvr::EqualsNoCase(parts[1], "SOFTWARE") &&
                kvr::EqualsNoCase(parts[2], "Wow6432Node"))
                parts.erase(parts.begin() + 2);
            key = parts;
            // After a deleted key there is no current key, so a value line is refused until the
            // next key line that creates one.
            haveKey = !remove;
            ops.push_back({remove ? RegOp::DeleteKey : RegOp::CreateKey, key, {}, 0, {}});
            continue;
        }
        if (!haveKey)
            return fail(lineNo, "value outside of a key");
        RegOp op{RegOp::SetValue, key, {}, 0, {}};
        std::size_t p = 0;
        if (line[0] == '@')
            p = 1;
        else if (!ParseQuoted(line, p, op.name))
            return fail(lineNo, "bad value name");
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        if (p >= line.size() || line[p] != '=')
            return fail(lineNo, "'=' missing after the value name");
        std::string data = line.substr(p + 1);
        // Long hex data continues on the next lines after a trailing backslash;
        // a continuation that the file does not hold is a cut-off export.
        while (!data.empty() && data.back() == '\\' && kvr::ToLowerAscii(TrimText(data)).rfind("hex", 0) == 0)
        {
            if (i + 1 >= lines.size() || TrimText(lines[i + 1]).empty())
                return fail(lineNo, "hex data continued past the end of the file (the export is cut off)");
            // The backslash goes before the next line is joined on. Moving i keeps the outer loop
            // from reading that line again, while lineNo still points to where the value began.
            data.pop_back();
            data += TrimText(lines[++i]);
        }
        std::string reason;
        if (!ParseData(data, ansi, op, reason))
            return fail(lineNo, reason);
        ops.push_back(std::move(op));
    }
    return true;
}

void Apply(pugi::xml_node root, const std::vector<RegOp>& ops)
{
    // One index serves the whole list, which keeps large imports linear. The ops run in file
    // order, so a key can be deleted and then filled afresh by later lines.
    kvr::IndexedTree tree(root);
    for (const RegOp& op : ops)
    {
        switch (op.kind)
        {
        case RegOp::CreateKey:
            tree.Key(op.key, true);
            break;
        case RegOp::DeleteKey:
            tree.DeleteKey(op.key);
            break;
        case RegOp::SetValue:
            tree.SetValue(tree.Key(op.key, true), op.name, op.type, op.data);
            break;
        case RegOp::DeleteValue:
            tree.DeleteValue(op.key, op.name);
            break;
        }
    }
}
} // namespace

bool CKVRWinRegistry::ImportRegText(const std::string& bytes, const std::string& sourceName,
                                    std::string* error)
{
    std::vector<RegOp> ops;
    std::string e;
    // The whole export is parsed before the store is touched, so a bad line anywhere leaves the
    // registry unchanged.
    if (!ParseExport(bytes, sourceName, ops, e))
    {
        if (error)
            *error = e;
        return false;
    }
    bool ok = Store()->Modify(
        [&](pugi::xml_node root)
        {
            Apply(root, ops);
            // The change never refuses, so a false from Modify means that the store could not be
            // written.
            return true;
        });
    if (!ok && error)
        *error = sourceName + ": the registry could not be written: " + kvr::GetStoreError();
    return ok;
}

bool CKVRWinRegistry::ImportRegFile(const std::string& path, std::string* error)
{
    std::string bytes;
    std::string e;
    if (!kvr::ReadFile(path, bytes, 128u << 20, &e))
    {
        if (error)
            *error = e;
        return false;
    }
    // The path doubles as the source name, so parse errors name the file and the line.
    return ImportRegText(bytes, path, error);
}
