/*
 * Carries an old installation over to the new data folder: files are copied or moved, registry
 * keys become Settings.xml files, and paths that name the old folders are rewritten. Run drives
 * the steps, and their order matters, because UpdatePaths edits connection files where CopyFolder
 * has just put them. UpdatePaths adds a rule to m_rewrites at each call and applies the whole
 * list. ImportRegistryKey deletes a key only after its values are saved. A file that fails is
 * logged and the work goes on. A null m_pUi means no progress text and no questions.
 */
#include "CMigradaImport.h"

#include "CKVRStringList.h"
#include "CKVRWinRegistry.h"
#include "CKVRXMLRegistry.h"
#include "CXCIFile.h"
#include "ErrorReporter.h"
#include "KVRFiles.h"
#include "KVRSystem.h"
#include "KVRText.h"
#include "XMLFile.h"

#include <algorithm>
#include <unordered_map>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
constexpr const char* kSettingsKey = "Migrada";
constexpr const char* kOldVersionKey = "SOFTWARE\\Quarnex\\Sorvex4";
constexpr const char* kTaskholdKey = "SOFTWARE\\Quarnex\\Taskhold";
constexpr const char* kImportedSuffix = " - (Imported from Taskhold)";

// Where the old Windows installations kept the two folders. Operators of an
// installation elsewhere set their own under "Migrada".
constexpr const char* kDefaultOldDataAliases =
    "C:\\ProgramData\\VelmarkSorvex4;C:\\Documents and Settings\\All Users\\Application Data\\VelmarkSorvex4";
constexpr const char* kDefaultProgramAliases =
    "C:\\Program Files\\Quarnex\\Sorvex4;C:\\Program Files (x86)\\Quarnex\\Sorvex4";

// What the old programs shipped beside their data; "so" for the libraries here.
constexpr const char* kProgramExtensions[] = {"exe", "dll", "chm", "pdf", "rra", "ico", "aip", "so"};

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
    // above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    // The added ";" closes the last part, so it needs no step after the loop. " a ;; b" gives "a"
    // and "b": parts that are blank after trimming are dropped, and an empty text gives an empty
    // list.
    for (char c : text + ";")
    {
        if (c == ';')
        {
            part = TrimText(part);
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        }
        else
            part += c;
    }
    return parts;
}

// Leaves at least one character, so "/" stays "/" and does not turn into an empty path.
std::string StripTrailingSeparators(std::string text)
{
    while (text.size() > 1 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

// Lets RewritePath match "c:/old" against "C:\Old": both slashes count as one character and case
// is ignored.
bool SameChar(char a, char b)
{
    if (a == '\\')
        a = '/';
    if (b == '\\')
        b = '/';
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// With open false the store is not asked and value keeps what it held, so a caller can chain reads
// without testing the open each time.
bool ReadSetting(CKVRXMLRegistry& store, bool open, const char* name, std::string& value)
{
    return open && store.GetValue(name, value);
}

// One code point of UTF-8 text at i (i moves past it); false for a byte
// that starts no well-formed sequence (i moves past that byte).
bool NextCodePoint(const std::string& s, std::size_t& i, char32_t& cp)
{
    unsigned char c = static_cast<unsigned char>(s[i++]);
    // The top bits of the first byte tell how many bytes follow: 0xC3 has 110 on top, so one
    // follows. A continuation byte such as 0x80 fits no case and gives -1.
    int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (more < 0)
        return false;
    // The mask keeps the payload of the first byte: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes. For C3 A9 that is 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
    cp = more == 0 ? c : c & (0x3F >> more);
    for (int k = 0; k < more; ++k)
    {
        // The byte that breaks a sequence is not consumed, so the next call reads it as a start of
        // its own: in E2 82 41 the 41 still comes out as "A".
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return false;
        cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    // The least value each length may carry: C0 80 decodes to 0, below 0x80, and is refused as an
    // overlong form. Surrogates and values past 0x10FFFF are refused too.
    static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    return cp >= least[more] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// The characters XML 1.0 can hold at all.
bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// NameChar of XML 1.0 (fifth edition) without ':', which namespace-aware
// readers give a meaning.
bool IsNameChar(char32_t c)
{
    if (c < 0x80)
        return std::isalnum(static_cast<int>(c)) || c == '_' || c == '-' || c == '.';
    return c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x203F && c <= 0x2040) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// "_xHHHH_" (or "_xHHHHHHHH_") at i: text that reads as an encoded character.
bool IsEscapeAt(const std::string& s, std::size_t i)
{
    // The code has three characters beside its digits, "_", "x" and the closing "_", so the size
    // test keeps the indexes below inside the text.
    for (std::size_t digits : {4u, 8u})
    {
        if (i + digits + 3 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + digits + 2] != '_')
            continue;
        bool hex = true;
        for (std::size_t k = i + 2; k < i + 2 + digits; ++k)
            hex = hex && std::isxdigit(static_cast<unsigned char>(s[k]));
        if (hex)
            return true;
    }
    return false;
}

// Text an XML 1.0 reader takes back: a character that cannot stand where it
// is (a control character in a value; anything but a name character in a
// name) becomes _xHHHH_, as other XML writers encode names, and a "_" that
// would read as such a code is itself encoded. Bytes that are no UTF-8 stand
// for no character and become U+FFFD.
std::string ToXmlText(const std::string& text, bool name)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        // NextCodePoint moves i, so the start is kept, both to copy the character's bytes
        // unchanged and to look for a code at its "_".
        std::size_t start = i;
        char32_t c = 0;
        if (!NextCodePoint(text, i, c))
        {
            out += "\xEF\xBF\xBD";
            continue;
        }
        // As a name, "a b" becomes "a_x0020_b"; as a value its space stays. The text "_x0041_"
        // becomes "_x005F_x0041_", so a reader that decodes gets the text back and not "A".
        bool keep = name ? IsNameChar(c) : IsXmlChar(c);
        if (c == '_' && IsEscapeAt(text, start))
            keep = false;
        if (keep)
            out.append(text, start, i - start);
        else
            out += c > 0xFFFF ? FormatString("_x%08X_", unsigned(c)) : FormatString("_x%04X_", unsigned(c));
    }
    return out;
}

// The leading "_" allows for names such as "3D": XML takes a digit in a name, but not as its first
// character. An empty value name becomes "_" alone.
std::string ToAttributeName(const std::string& valueName) { return "_" + ToXmlText(valueName, true); }

const char* Outcome(bool ok) { return ok ? "Success" : "Failed"; }
} // namespace

// newDataFolder and appDataPath start out as the same folder here; FromSettings may part them.
MigradaFolders MigradaFolders::Below(const fs::path& commonData, const std::string& programFolderName)
{
    MigradaFolders f;
    f.commonData = commonData;
    f.commonFolder = commonData / "Rirurado_Ruvode";
    f.oldDataFolder = commonData / "VelmarkSorvex4";
    f.programFolder = commonData / "Program Files" / programFolderName;
    f.newDataFolder = commonData / programFolderName;
    f.appDataPath = commonData / programFolderName;
    f.oldDataAliases = SplitList(kDefaultOldDataAliases);
    f.programAliases = SplitList(kDefaultProgramAliases);
    return f;
}

// The parent of the application data path serves as the common folder and its last part as the
// program's name. Settings under "Migrada" then replace single fields.
MigradaFolders MigradaFolders::FromSettings()
{
    fs::path appData = GetApplicationDataPath("", false);
    MigradaFolders f = Below(appData.parent_path(), appData.filename().string());
    f.appDataPath = appData;

    CKVRXMLRegistry store;
    bool open = store.OpenQuarnexSubKey(kSettingsKey, CKVRXMLRegistry::AccessRead);
    std::string text;
    // A blank setting keeps the derived folder. Trailing separators must go first, because
    // filename() of "/opt/Sorvex4/" is empty and newDataFolder would then be the common folder
    // itself. appDataPath does not follow this change.
    if (ReadSetting(store, open, "ProgramFolder", text) && !TrimText(text).empty())
    {
        f.programFolder = StripTrailingSeparators(TrimText(text));
        f.newDataFolder = f.commonData / f.programFolder.filename();
    }
    // An alias list that is read but blank still takes effect: it replaces the defaults with no
    // aliases at all.
    if (ReadSetting(store, open, "OldDataFolderAliases", text))
        f.oldDataAliases = SplitList(text);
    if (ReadSetting(store, open, "ProgramFolderAliases", text))
        f.programAliases = SplitList(text);
    if (ReadSetting(store, open, "AccessGroup", text))
        f.accessGroup = TrimText(text);
    if (ReadSetting(store, open, "AccessTool", text) && !TrimText(text).empty())
        f.aclTool = TrimText(text);
    return f;
}

CMigradaImport::CMigradaImport(MigradaFolders folders, IMigradaUi* ui) : m_folders(std::move(folders)), m_pUi(ui) {}

void CMigradaImport::Log(const std::string& text)
{
    m_log.push_back(WithoutOutsideMarks(text));
    LogPlain(text);
}

void CMigradaImport::Progress(const std::string& text)
{
    if (m_pUi)
        m_pUi->SetProgressText(text);
}

// Looks at the last extension without regard to case: "Setup.EXE" counts, "libx.so.1" does not, as
// its extension is ".1".
bool CMigradaImport::IsProgramFile(const fs::path& file)
{
    std::string ext = file.extension().string();
    if (ext.empty())
        return false;
    ext = Lower(ext.substr(1));
    return std::any_of(std::begin(kProgramExtensions), std::end(kProgramExtensions),
                       [&](const char* e) { return ext == e; });
}

// Tries oldRoot first, then the aliases in order, and the first match wins. With the alias
// "C:\Old" and the new root "/data/new", "c:\old\XMI\a.xmi" becomes "/data/new/XMI/a.xmi". On
// false, rewritten is left as it was.
bool CMigradaImport::RewritePath(const std::string& value, const std::string& oldRoot,
                                 const std::vector<std::string>& oldAliases, const std::string& newRoot,
                                 std::string& rewritten)
{
    std::vector<std::string> roots{oldRoot};
    roots.insert(roots.end(), oldAliases.begin(), oldAliases.end());
    for (const auto& r : roots)
    {
        std::string root = StripTrailingSeparators(TrimText(r));
        // An empty root would match any value that starts with a separator, so it is passed over.
        // The size test also keeps std::equal from reading past the end of value.
        if (root.empty() || value.size() < root.size())
            continue;
        if (!std::equal(root.begin(), root.end(), value.begin(), SameChar))
            continue;
        // "c:\old" is no root of "c:\older".
        if (value.size() > root.size() && value[root.size()] != '\\' && value[root.size()] != '/')
            continue;
        std::string rest = value.substr(root.size());
        std::replace(rest.begin(), rest.end(), '\\', '/');
        rewritten = StripTrailingSeparators(newRoot) + rest;
        return true;
    }
    return false;
}

namespace
{
// New means missing, empty or holding nothing but "Logs"; one other entry makes it a folder
// already in use.
bool IsNewDataFolder(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return true;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename() != "Logs")
            return false;
    return true;
}
} // namespace

// firstRun is settled before anything is copied into the new folder, the stored folder values are
// read before UpdatePaths changes them, and permissions come last so that they reach what the
// steps before have created.
void CMigradaImport::Run(char action, int taskholdLevel, bool notFirstRun)
{
    m_cAction = static_cast<char>(std::toupper(static_cast<unsigned char>(action)));
    const MigradaFolders& f = m_folders;
    std::error_code ec;

    fs::create_directories(f.commonData, ec);
    if (!fs::is_directory(f.commonFolder, ec))
    {
        fs::create_directories(f.commonFolder, ec);
        if (ec)
            Log(FormatString("Could not create %s : %s", f.commonFolder.c_str(), ec.message().c_str()));
    }
    SetPermissions(f.commonFolder);

    // 'D' ends here, once the program folder's data is moved and has its permissions: no settings
    // are imported and no paths rewritten.
    if (m_cAction == 'D')
    {
        CopyFolder(f.programFolder, f.newDataFolder, true, true, true);
        SetPermissions(f.newDataFolder);
        return;
    }

    // The log folder inside the new data folder is made by the reporter as
    // soon as anything is logged: a folder with nothing else in it is new.
    bool firstRun = !notFirstRun && IsNewDataFolder(f.newDataFolder);
    bool oldExists = fs::is_directory(f.oldDataFolder, ec);
    if (!oldExists)
        fs::create_directories(f.newDataFolder, ec);

    // Connections folder and Pelmo settings file: the registry first, then the
    // keyed store where it has them.
    m_strConnectionsFolder = (f.programFolder / "Connections").string();
    std::string pelmoRegistryValue;
    {
        CKVRWinRegistry reg;
        reg.OpenQuarnexKey(0);
        std::string value;
        if (reg.Open("ConnMgr", CKVRWinRegistry::AccessRead) && reg.GetValue("ConnectionsFolder", value))
            m_strConnectionsFolder = value;
        CKVRWinRegistry pelmo;
        pelmo.OpenQuarnexKey(0);
        if (pelmo.Open("Pelmo", CKVRWinRegistry::AccessRead) && pelmo.GetValue("SettingsFile", value))
        {
            // Remembers that the Windows registry itself held a value, which decides at the end
            // whether SettingsFile is written back there.
            pelmoRegistryValue = value;
            m_strPelmoFile = value;
        }
    }
    {
        CKVRXMLRegistry store;
        std::string value;
        if (store.OpenQuarnexKey(CKVRXMLRegistry::AccessRead) && store.Open("ConnMgr", CKVRXMLRegistry::AccessRead) &&
            store.GetValue("ConnectionsFolder", value))
            m_strConnectionsFolder = value;
        CKVRXMLRegistry pelmo;
        if (pelmo.OpenQuarnexKey(CKVRXMLRegistry::AccessRead) && pelmo.Open("Pelmo", CKVRXMLRegistry::AccessRead) &&
            pelmo.GetValue("SettingsFile", value))
            m_strPelmoFile = value;
    }
    m_strConnectionsFolder = StripTrailingSeparators(TrimText(m_strConnectionsFolder));
    // StripTrailingSeparators leaves a bare "/" standing, and UpdatePaths would then take the top
    // of the file system for the connections folder. An empty string makes it skip the connection
    // files.
    if (m_strConnectionsFolder == "/" || m_strConnectionsFolder == "\\")
        m_strConnectionsFolder.clear();

    {
        CKVRWinRegistry reg;
        reg.OpenQuarnexKey();
        // The probe tells a missing Sorvex4 key, which is not logged, from a copy that failed.
        CKVRWinRegistry probe;
        if (probe.OpenQuarnexSubKey("Sorvex4", CKVRWinRegistry::AccessRead) && !reg.Copy("Sorvex4", "Sorvex468"))
            Log("Could not copy the registry key Sorvex4 to Sorvex468 : " + CKVRWinRegistry::GetLastError());
    }

    fs::create_directories(f.newDataFolder, ec);
    if (ec)
        Log(FormatString("Could not create %s : %s", f.newDataFolder.c_str(), ec.message().c_str()));

    fs::path settingsFolder = f.appDataPath / "Settings";
    bool skipToFolders = false;
    if (firstRun)
    {
        if (oldExists)
        {
            // The fourth argument is false: files of the old data folder are copied and stay
            // there, while those of the program folder are moved further down.
            CopyFolder(f.oldDataFolder, f.newDataFolder, true, false, true);
            UpdatePaths(f.oldDataFolder, f.oldDataAliases, f.newDataFolder);
        }
        else if (m_cAction == 'M')
        {
            if (!ImportRegistryKey(kOldVersionKey, settingsFolder))
            {
                const char* text = "Could not import the registry settings from the previous version.";
                Log(text);
                if (m_pUi)
                    m_pUi->ShowMessage(text);
            }
        }
        else
            skipToFolders = true;
    }
    // On a first run without an old folder this is the second import: where the first one deleted
    // the key, the tree is empty and Settings.xml is saved again with the values it has. After a
    // copy of old data, registry values replace attributes of the same name from the copied file,
    // as long as newDataFolder and appDataPath are one folder.
    if (!skipToFolders && m_cAction == 'M')
        ImportRegistryKey(kOldVersionKey, settingsFolder);

    // By default Connections lies below the program folder, so this move brings the .xci files
    // that the next call looks for in the new folder.
    CopyFolder(f.programFolder, f.newDataFolder, true, true, true);
    UpdatePaths(f.programFolder, f.programAliases, f.newDataFolder);

    if (taskholdLevel > 0)
    {
        m_nTaskholdLevel = taskholdLevel;
        ImportTaskholdSettings();
    }

    // The value written is m_strPelmoFile, which by now may come from the keyed store or have been
    // rewritten. Action 'E' leaves the registry as it is.
    if (m_cAction != 'E' && !pelmoRegistryValue.empty())
    {
        CKVRWinRegistry reg;
        reg.OpenQuarnexKey();
        if (!reg.Open("Pelmo") || !reg.SetValue("SettingsFile", m_strPelmoFile))
            Log("Could not write SettingsFile under Pelmo : " + CKVRWinRegistry::GetLastError());
    }

    SetPermissions(f.newDataFolder);
}

// The result tells whether the top Settings.xml was written, not whether the key was there: a
// missing key gives an empty tree and still leads to a file. Failures further down show only in
// complete.
bool CMigradaImport::ImportRegistryKey(const std::string& key, const fs::path& folder)
{
    // The whole key is read in one go and its sub-keys imported from memory:
    // opening every sub-key on its own would read the hive once per key.
    KVRRegistryKeyTree tree;
    bool found = false;
    {
        CKVRWinRegistry reg;
        found = reg.Open(CKVRWinRegistry::LocalMachine, key, CKVRWinRegistry::AccessRead) && reg.ReadTree(tree);
    }
    bool complete = true;
    bool saved = ImportKeyTree(tree, key, folder, complete);
    // The key goes only once everything it held is on disk, so a failed save
    // loses nothing and the next run tries again (setting the same values).
    if (found && saved && complete)
    {
        CKVRWinRegistry reg;
        // The root of the hive is opened because key is the whole path from there.
        if (reg.Open(CKVRWinRegistry::LocalMachine, "", CKVRWinRegistry::AccessWrite))
            reg.DeleteKey(key);
    }
    return saved;
}

// Recurses with one folder per key, so the sub-key Vision ends up in Vision/Settings.xml below its
// parent's folder. The result speaks for this key's own file, while complete only ever changes to
// false and so gathers what was left out at any depth.
bool CMigradaImport::ImportKeyTree(const KVRRegistryKeyTree& tree, const std::string& key, const fs::path& folder,
                                   bool& complete)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        Log(FormatString("Could not create %s : %s", OutsideText(folder.string()).c_str(), ec.message().c_str()));

    for (const auto& sub : tree.subkeys)
    {
        const std::string& s = sub.name;
        // A key name from an export must not lead out of the settings folder.
        if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos)
        {
            Log(FormatString("HKEY_LOCAL_MACHINE\\%s\\%s cannot name a folder and stays in the registry",
                             OutsideText(key).c_str(), OutsideText(s).c_str()));
            // One skipped sub-key keeps the whole top key in the registry, since ImportRegistryKey
            // deletes all of it or nothing.
            complete = false;
            continue;
        }
        if (!ImportKeyTree(sub, key + "\\" + s, folder / s, complete))
            complete = false;
    }
    if (tree.deeper)
    {
        Log(FormatString("HKEY_LOCAL_MACHINE\\%s holds keys nested more than %d levels deep; they are not imported "
                         "and stay in the registry",
                         OutsideText(key).c_str(), CKVRWinRegistry::MaxKeyDepth));
        complete = false;
    }

    Progress(FormatString("Importing registry settings. Please wait...\r\nHKEY_LOCAL_MACHINE\\%s", key.c_str()));
    fs::path file = folder / "Settings.xml";
    const std::string fileText = OutsideText(file.string());
    const std::string keyText = OutsideText(key);
    Log(FormatString("HKEY_LOCAL_MACHINE\\%s to\r\n%s", keyText.c_str(), fileText.c_str()));

    XMLFile xml;
    if (fs::is_regular_file(file, ec))
    {
        if (!xml.Load(file.string()))
        {
            // Keep what cannot be read rather than write over it.
            fs::path aside = file;
            aside += ".damaged";
            fs::rename(file, aside, ec);
            Log(FormatString("%s could not be read (%s) and was kept as %s", fileText.c_str(),
                             OutsideText(xml.LastError()).c_str(), OutsideText(aside.string()).c_str()));
            xml.New();
        }
    }
    else
        xml.New();
    // A file from an earlier run is added to: attributes that the key does not name stay as they
    // are.
    pugi::xml_node settings = xml.DocumentRoot().GetOrAddChild("Settings").Node();
    // Attributes by name, so that many values take linear time.
    std::unordered_map<std::string, pugi::xml_attribute> attributes;
    for (pugi::xml_attribute a = settings.first_attribute(); a; a = a.next_attribute())
        attributes.emplace(a.name(), a);
    for (const auto& v : tree.values)
    {
        Log(FormatString("Attribute %s=%s moved from HKEY_LOCAL_MACHINE\\%s to %s\r\n", OutsideText(v.name).c_str(),
                         OutsideText(v.data).c_str(), keyText.c_str(), fileText.c_str()));
        std::string name = ToAttributeName(v.name);
        // A known name has its attribute overwritten. A new one is appended and also entered in
        // the map, so two values that encode to the same name share one attribute and the later
        // value stands.
        auto at = attributes.find(name);
        if (at == attributes.end())
            at = attributes.emplace(name, settings.append_attribute(name.c_str())).first;
        at->second.set_value(ToXmlText(v.data, false).c_str());
    }
    bool saved = xml.Save(file.string());
    Log(FormatString("XML Save %s", Outcome(saved)));
    return saved;
}

// Returns 0 or an errno value, which CopyFolder logs. A move tries rename first; only EXDEV,
// meaning source and destination lie on different file systems, leads on to copying and deleting.
int CMigradaImport::TransferFile(const fs::path& source, const fs::path& destination, bool move)
{
    if (move)
    {
        if (::rename(source.c_str(), destination.c_str()) == 0)
            return 0;
        if (errno != EXDEV)
            return errno;
    }
    // O_NOFOLLOW makes the open fail if the source has become a link since CopyFolder looked at
    // it, and fstat then checks the file that was opened, not the path.
    int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st{};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
    {
        int e = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(in);
        return e;
    }
    // The replace helper writes the copy beside the destination and renames
    // it over it when complete: a full disk leaves the old file alone, and a
    // link at the destination is replaced, not written through. A new copy
    // gets the source's permission bits less the umask, as cp gives them.
    int error = 0;
    std::string why;
    // The mask 0777 passes on the permission bits only; set-user-ID, set-group-ID and sticky bits
    // stay behind.
    const bool copied = ReplaceFileWith(
        destination,
        [&](int out) {
            std::string buffer(1 << 16, '\0');
            for (;;)
            {
                ssize_t n = ::read(in, buffer.data(), buffer.size());
                if (n < 0)
                {
                    // A read that a signal broke off has lost no data and is tried again.
                    if (errno == EINTR)
                        continue;
                    error = errno;
                    return false;
                }
                if (n == 0)
                    break;
                // A short read fills only the first n bytes; what follows in buffer is left from
                // an earlier round.
                if (!WriteAllBytes(out, buffer.substr(0, static_cast<std::size_t>(n))))
                {
                    // 0 means success to the caller, so EIO stands in when errno was not set.
                    error = errno ? errno : EIO;
                    return false;
                }
            }
            // CopyFolder compares these times on a later run. With the time of copying, an
            // untouched copy would look newer than its source; this way a newer target is one that
            // was changed afterwards.
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(out, times);
            return true;
        },
        &why, st.st_mode & 0777);
    ::close(in);
    if (!copied)
        return error ? error : (errno ? errno : EIO);
    // The source goes only after the copy is complete. If unlink fails, the file exists in both
    // places and the error is returned.
    if (move && ::unlink(source.c_str()) != 0)
        return errno;
    return 0;
}

// Lists the folder, recurses into its sub-folders and then transfers its own files. The result is
// true on every path, so failures show only in the log.
bool CMigradaImport::CopyFolder(const fs::path& source, const fs::path& destination, bool skipProgramFiles, bool move,
                                bool recurse)
{
    std::string src = source.string();
    // The two rules are about the folders an old installation named, not
    // about where this machine keeps its data root.
    std::string named = src;
    std::error_code rec;
    // With a data root such as /srv/Installer/data, the full path would make the first test below
    // skip every folder. A source outside the common folder gives a path starting with ".." and is
    // tested by its full name.
    fs::path below = fs::relative(source, m_folders.commonData, rec);
    if (!rec && !below.empty() && below.native().rfind("..", 0) != 0)
        named = below.string();
    if (named.find("Installer") != std::string::npos)
        return true;
    // The search starts at 1, so a "_dmf" at the very beginning does not count. Job_dmf is renamed
    // in place to Job by cutting four characters, even when move is false, and nothing of it goes
    // to the destination.
    if (named.find("_dmf", 1) != std::string::npos)
    {
        std::string target = src.size() > 4 ? src.substr(0, src.size() - 4) : src;
        std::error_code ec;
        fs::rename(source, target, ec);
        if (ec)
            Log(FormatString("%s to\r\n%s : %d", OutsideText(src).c_str(), OutsideText(target).c_str(), ec.value()));
        return true;
    }

    Log("Copying files ... ");
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec)
    {
        // A missing source folder means there is nothing to do and is not logged.
        if (ec != std::errc::no_such_file_or_directory)
            Log(FormatString("Could not read the folder %s : %s", OutsideText(src).c_str(), ec.message().c_str()));
        return true;
    }
    // The list is complete before anything is moved, because it is unspecified what a directory
    // iterator yields for a folder that changes under it.
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec))
    {
        if (ec)
        {
            Log(FormatString("Could not read the folder %s : %s", OutsideText(src).c_str(), ec.message().c_str()));
            break;
        }
        entries.push_back(*it);
    }
    // Directory order is unspecified; sorting by path gives the work and its log the same order on
    // each run.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& e : entries)
    {
        std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code sec;
        // symlink_status describes the link itself, where status would follow it and report the
        // type of its target.
        auto status = e.symlink_status(sec);
        if (fs::is_symlink(status))
        {
            // Following a link could copy whatever it points at on this machine.
            Log(FormatString("%s is a symbolic link and is left alone", OutsideText(e.path().string()).c_str()));
            continue;
        }
        if (fs::is_directory(status))
        {
            // The false lifts the program file rule below the top level: an .exe or .pdf in a
            // sub-folder is transferred with the rest.
            if (recurse)
                CopyFolder(e.path(), destination / name, false, move, recurse);
            continue;
        }
        if (!fs::is_regular_file(status))
            continue;
        if (skipProgramFiles && IsProgramFile(e.path()))
            continue;
        files.push_back(e.path());
    }

    fs::create_directories(destination, ec);
    if (ec)
        Log(FormatString("Could not create %s : %s", OutsideText(destination.string()).c_str(),
                         ec.message().c_str()));
    for (const auto& file : files)
    {
        fs::path target = destination / file.filename();
        std::error_code tec, sec2;
        auto targetTime = fs::last_write_time(target, tec);
        auto sourceTime = fs::last_write_time(file, sec2);
        // A target newer than its source is kept, and on a move the older source is deleted. With
        // equal times, as after an earlier copy, the file is transferred again. A missing target
        // sets tec and so does not count as newer.
        if (!tec && !sec2 && fs::is_regular_file(target, tec) && targetTime > sourceTime)
        {
            if (move)
                fs::remove(file, sec2);
            continue;
        }
        Progress(FormatString("Importing files. Please wait...\r\n%s", file.c_str()));
        int result = TransferFile(file, target, move);
        Log(FormatString("%s to\r\n%s : %d", OutsideText(file.string()).c_str(), OutsideText(target.string()).c_str(),
                         result));
    }

    // skipProgramFiles is true for the folders Run names and false for those reached by recursion,
    // so only sub-folders are removed. rmdir takes just an empty folder: one that still holds a
    // link, a dot file or a file that failed to move stays.
    if (move && !skipProgramFiles)
        ::rmdir(source.c_str());
    return true;
}

// Rules are tried in the order they were added and the first match ends the search, so a result is
// not passed on to a later rule.
bool CMigradaImport::RewriteKnownPath(const std::string& value, std::string& rewritten) const
{
    for (const auto& r : m_rewrites)
        if (RewritePath(value, r.oldRoot, r.oldAliases, r.newRoot, rewritten))
            return true;
    return false;
}

void CMigradaImport::UpdatePaths(const fs::path& oldRoot, const std::vector<std::string>& oldAliases,
                                 const fs::path& newRoot)
{
    // Every move so far counts for every path: the connections folder may
    // only be found by a later step (it can lie in the program folder while
    // its files name the old data folder), so each pass applies them all.
    m_rewrites.push_back({oldRoot.string(), oldAliases, newRoot.string()});
    std::string rewritten;
    // This part also runs for actions other than 'M'. The new value goes to the keyed store here;
    // the Windows registry gets its own at the end of Run.
    if (RewriteKnownPath(m_strPelmoFile, rewritten))
    {
        m_strPelmoFile = rewritten;
        CKVRXMLRegistry store;
        if (!store.OpenQuarnexSubKey("Pelmo", CKVRXMLRegistry::AccessWrite | CKVRXMLRegistry::AccessCreate) ||
            !store.SetValue("SettingsFile", m_strPelmoFile))
            Log("Could not write SettingsFile under Pelmo : " + OutsideText(CKVRXMLRegistry::GetLastError()));
    }
    if (m_cAction != 'M')
        return;

    // Must come before the files are listed, so that the listing reads the folder at its new
    // place.
    if (RewriteKnownPath(m_strConnectionsFolder, rewritten))
    {
        m_strConnectionsFolder = rewritten;
        CKVRXMLRegistry store;
        if (!store.OpenQuarnexSubKey("ConnMgr", CKVRXMLRegistry::AccessWrite | CKVRXMLRegistry::AccessCreate) ||
            !store.SetValue("ConnectionsFolder", m_strConnectionsFolder))
            Log("Could not write ConnectionsFolder under ConnMgr : " + OutsideText(CKVRXMLRegistry::GetLastError()));
        Log(FormatString("Connection folder set to %s", OutsideText(m_strConnectionsFolder).c_str()));
    }

    if (m_strConnectionsFolder.empty())
        return;
    CKVRStringList names;
    EnumFilesInTheFolder(m_strConnectionsFolder, "xci", names, nullptr);
    for (POSITION pos = names.GetHeadPosition(); pos;)
    {
        fs::path file = fs::path(m_strConnectionsFolder) / names.GetNext(pos);
        const std::string fileText = OutsideText(file.string());
        XMLFile xml;
        if (!xml.Load(file.string()))
        {
            Log(FormatString("XCI : %s is not a connection file and was left as it is (%s)", fileText.c_str(),
                             OutsideText(xml.LastError()).c_str()));
            continue;
        }
        Progress(FormatString("Updating xci files. Please wait...\r\n%s", file.c_str()));
        Log(FormatString("XCI : %s\r\nUpdating paths from %s\r\nto %s", fileText.c_str(),
                         OutsideText(oldRoot.string()).c_str(), OutsideText(newRoot.string()).c_str()));
        XMLNode root = xml.RootElement();
        // The XCI document may be the root element itself or a child of it, as when KVR_Connection
        // encloses it.
        XMLNode document = root.Name() == "KVR_Document" && root.GetAttribute("Name") == "XCI"
                               ? root
                               : root.FindChild("KVR_Document", "Name", "XCI");
        XMLNode paths = document.Child("Paths");
        for (XMLNode p = paths.Child("Path"); p.Valid(); p = p.Next("Path"))
        {
            if (RewriteKnownPath(p.GetAttribute("Value"), rewritten))
            {
                p.SetAttribute("Value", rewritten);
                Log(FormatString("%s", OutsideText(rewritten).c_str()));
            }
        }
        // The file is saved on each pass, whether or not one of its paths changed.
        Log(FormatString("xci save %s", Outcome(xml.Save())));
    }
}

// The group is accessGroup if set, else the group that owns the folder, else "users". Paths are
// gathered first and then handed to the ACL tool in batches.
void CMigradaImport::SetPermissions(const fs::path& folder)
{
    std::string group = m_folders.accessGroup;
    if (group.empty())
    {
        // gr_name points into storage that a later getgrgid or getgrnam call may overwrite, so the
        // name is copied into the string before getgrnam is asked about it.
        struct stat st{};
        if (::stat(folder.c_str(), &st) == 0)
            if (struct group* g = ::getgrgid(st.st_gid); g && g->gr_name && *g->gr_name)
                group = g->gr_name;
        if (group.empty())
            group = "users";
    }
    Log(FormatString("Setting permissions on %s for the user %s", OutsideText(folder.string()).c_str(),
                     OutsideText(group).c_str()));

    // The group becomes part of an ACL entry: a name with ":" or "," would
    // add entries of its own.
    bool nameOk = group.find_first_of(":, \t\r\n") == std::string::npos && ::getgrnam(group.c_str()) != nullptr;
    if (!nameOk)
    {
        Log(FormatString("Failed to set permissions on %s", OutsideText(folder.string()).c_str()));
        Log(FormatString("The group %s does not exist on this system", OutsideText(group).c_str()));
        return;
    }
    // Files get rw and folders rwx, each set outright. "rwX" on both would
    // make a file executable once it carries an inherited x anywhere in its
    // ACL (a default entry's rwx, the owning group's r-x): the mask is set
    // too, so that no x of a file's ACL takes effect. The folders' default
    // entry makes what is created later inherit the grant.
    const std::string fileEntry = "g:" + group + ":rw,m::rw";
    const std::string folderEntry = "g:" + group + ":rwx,m::rwx,d:g:" + group + ":rwx";
    // The folder itself heads the list, since the iterator yields only what lies below it.
    std::vector<std::string> files, folders{folder.string()};
    std::error_code ec;
    // Links are neither followed nor changed: one could lead out of the data folder.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
    {
        auto status = it->symlink_status(ec);
        if (fs::is_directory(status))
            folders.push_back(it->path().string());
        else if (fs::is_regular_file(status))
            files.push_back(it->path().string());
    }
    int failed = 0;
    bool started = true;
    // Batches of 200 keep the argument list of one call short: 450 files make three calls with
    // 200, 200 and 50 paths. A failed batch does not stop the next ones.
    for (const auto* list : {&folders, &files})
        for (std::size_t first = 0; first < list->size(); first += 200)
        {
            // With setfacl, -P keeps links from being followed and "--" ends the options, so a
            // path that starts with "-" is not read as one.
            std::vector<std::string> args{"-P", "-m", list == &folders ? folderEntry : fileEntry, "--"};
            args.insert(args.end(), list->begin() + long(first),
                        list->begin() + long(std::min(list->size(), first + 200)));
            int rc = LaunchApp(m_folders.aclTool, args, true, true);
            // A negative result is taken as a tool that did not start, any other but 0 as its exit
            // code, of which failed keeps the last.
            if (rc < 0)
                started = false;
            else if (rc != 0)
                failed = rc;
        }
    if (!started)
        Log(FormatString("Failed to set permissions on %s", OutsideText(folder.string()).c_str()));
    else if (failed != 0)
        Log(FormatString("Failed to set permissions on %s : %s ended with %d", OutsideText(folder.string()).c_str(),
                         OutsideText(m_folders.aclTool).c_str(), failed));
}

// Values that are missing leave the paths in xci as they are, so two calls on the same xci add up.
// True means that at least one value was found.
bool CMigradaImport::ImportFolderSettings(CXCIFile& xci, const std::string& key)
{
    struct Item
    {
        const char* subkey;
        const char* value;
        const char* path;
    };
    // Each row ties a registry value to a path name: InBox under HotWatch becomes HotWatch_Inbox.
    static const Item items[] = {
        {"\\Digitize", "Path", "Digitize_Folder"},
        {"\\DNC", "Path", "DNC_Root"},
        {"\\HotWatch", "InBox", "HotWatch_Inbox"},
        {"\\HotWatch", "OutBox", "HotWatch_Outbox"},
    };
    bool any = false;
    for (const auto& item : items)
    {
        CKVRWinRegistry reg;
        std::string value;
        if (reg.Open(CKVRWinRegistry::CurrentUser, key + item.subkey, CKVRWinRegistry::AccessRead) &&
            reg.GetValue(item.value, value))
        {
            xci.SetPath(item.path, value);
            any = true;
        }
    }
    return any;
}

// One xci object serves the default file and the workspaces in turn, and each way out after
// CreateXCI hands it to DestroyXCI.
void CMigradaImport::ImportTaskholdSettings()
{
    if (m_cAction != 'M')
        return;
    CKVRWinRegistry taskhold;
    CXCIFile* xci = nullptr;
    bool ok = taskhold.Open(CKVRWinRegistry::CurrentUser, kTaskholdKey, CKVRWinRegistry::AccessRead);
    if (ok)
        xci = CreateXCI();
    if (ok && xci && xci->InitNew())
    {
        if (m_nTaskholdLevel == 2)
        {
            // Without a window there is nobody to ask, and that counts as a no.
            bool yes = m_pUi && m_pUi->AskYesNo("The installation detected settings from a previous version of "
                                                "Taskhold.\nWould you like to import them now? (recommended)");
            if (!yes)
            {
                DestroyXCI(xci);
                return;
            }
        }
        fs::path folder = m_folders.appDataPath / "XMI Files";
        std::error_code ec;
        fs::create_directories(folder, ec);
        // Builds names such as "Default - (Imported from Taskhold).xci". A failed save is logged
        // and the next workspace still gets its turn.
        auto save = [&](const std::string& title) {
            fs::path file = folder / (title + kImportedSuffix + ".xci");
            if (!xci->Save(file.string()))
                Log(FormatString("xci save %s : %s", OutsideText(file.string()).c_str(),
                                 OutsideText(xci->GetLastError()).c_str()));
        };
        if (ImportFolderSettings(*xci, kTaskholdKey))
            save("Default");

        CKVRWinRegistry workspaces;
        std::string workspacesKey = std::string(kTaskholdKey) + "\\Workspaces";
        std::vector<std::string> names;
        if (workspaces.Open(CKVRWinRegistry::CurrentUser, workspacesKey, CKVRWinRegistry::AccessRead))
            names = workspaces.EnumSubkeys();
        for (const auto& w : names)
        {
            // Starts a new document for each workspace, so that paths set for the one before are
            // not saved under this name.
            if (!xci->InitNew())
                continue;
            // The name becomes a file name in the settings folder.
            if (w.find('/') != std::string::npos || w == "." || w == "..")
                continue;
            std::string key = workspacesKey + "\\" + w;
            bool any = ImportFolderSettings(*xci, key);
            // The call stands before "|| any" so that it runs even when the first one found
            // something. Its values are set later and so take the place of those for the same
            // path.
            any = ImportFolderSettings(*xci, key + "\\Taskhold") || any;
            if (any)
                save(w);
        }
        DestroyXCI(xci);
        return;
    }
    if (xci)
        DestroyXCI(xci);
    CKVRWinRegistry reg;
    if (reg.Open(CKVRWinRegistry::CurrentUser, "SOFTWARE\\Quarnex", CKVRWinRegistry::AccessWrite))
        reg.DeleteKey("Taskhold");
    Log("Failed to create sorvex 3.9 default XCI's");
}
