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
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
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

std::string StripTrailingSeparators(std::string text)
{
    while (text.size() > 1 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

bool SameChar(char a, char b)
{
    if (a == '\\')
        a = '/';
    if (b == '\\')
        b = '/';
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool ReadSetting(CKVRXMLRegistry& store, bool open, const char* name, std::string& value)
{
    return open && store.GetValue(name, value);
}

// An attribute name that an XML reader takes back: characters a name cannot
// hold become _xHHHH_, as other XML writers encode them.
std::string ToAttributeName(const std::string& valueName)
{
    std::string out = "_";
    for (unsigned char c : valueName)
    {
        bool ok = std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80;
        if (ok)
            out += static_cast<char>(c);
        else
            out += FormatString("_x%04X_", c);
    }
    return out;
}

const char* Outcome(bool ok) { return ok ? "Success" : "Failed"; }
} // namespace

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

MigradaFolders MigradaFolders::FromSettings()
{
    fs::path appData = GetApplicationDataPath("", false);
    MigradaFolders f = Below(appData.parent_path(), appData.filename().string());
    f.appDataPath = appData;

    CKVRXMLRegistry store;
    bool open = store.OpenQuarnexSubKey(kSettingsKey, CKVRXMLRegistry::AccessRead);
    std::string text;
    if (ReadSetting(store, open, "ProgramFolder", text) && !TrimText(text).empty())
    {
        f.programFolder = StripTrailingSeparators(TrimText(text));
        f.newDataFolder = f.commonData / f.programFolder.filename();
    }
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
    m_log.push_back(text);
    LogPlain(text);
}

void CMigradaImport::Progress(const std::string& text)
{
    if (m_pUi)
        m_pUi->SetProgressText(text);
}

bool CMigradaImport::IsProgramFile(const fs::path& file)
{
    std::string ext = file.extension().string();
    if (ext.empty())
        return false;
    ext = Lower(ext.substr(1));
    return std::any_of(std::begin(kProgramExtensions), std::end(kProgramExtensions),
                       [&](const char* e) { return ext == e; });
}

bool CMigradaImport::RewritePath(const std::string& value, const std::string& oldRoot,
                                 const std::vector<std::string>& oldAliases, const std::string& newRoot,
                                 std::string& rewritten)
{
    std::vector<std::string> roots{oldRoot};
    roots.insert(roots.end(), oldAliases.begin(), oldAliases.end());
    for (const auto& r : roots)
    {
        std::string root = StripTrailingSeparators(TrimText(r));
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
    if (m_strConnectionsFolder == "/" || m_strConnectionsFolder == "\\")
        m_strConnectionsFolder.clear();

    {
        CKVRWinRegistry reg;
        reg.OpenQuarnexKey();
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
    if (!skipToFolders && m_cAction == 'M')
        ImportRegistryKey(kOldVersionKey, settingsFolder);

    CopyFolder(f.programFolder, f.newDataFolder, true, true, true);
    UpdatePaths(f.programFolder, f.programAliases, f.newDataFolder);

    if (taskholdLevel > 0)
    {
        m_nTaskholdLevel = taskholdLevel;
        ImportTaskholdSettings();
    }

    if (m_cAction != 'E' && !pelmoRegistryValue.empty())
    {
        CKVRWinRegistry reg;
        reg.OpenQuarnexKey();
        if (!reg.Open("Pelmo") || !reg.SetValue("SettingsFile", m_strPelmoFile))
            Log("Could not write SettingsFile under Pelmo : " + CKVRWinRegistry::GetLastError());
    }

    SetPermissions(f.newDataFolder);
}

bool CMigradaImport::ImportRegistryKey(const std::string& key, const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        Log(FormatString("Could not create %s : %s", folder.c_str(), ec.message().c_str()));

    std::vector<KVRRegistryValue> values;
    std::vector<std::string> subkeys;
    {
        CKVRWinRegistry reg;
        if (reg.Open(CKVRWinRegistry::LocalMachine, key, CKVRWinRegistry::AccessRead))
        {
            values = reg.EnumValues();
            subkeys = reg.EnumSubkeys();
        }
    }

    bool allSubkeysDone = true;
    for (const auto& s : subkeys)
    {
        // A key name from an export must not lead out of the settings folder.
        if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos)
        {
            Log(FormatString("HKEY_LOCAL_MACHINE\\%s\\%s cannot name a folder and stays in the registry", key.c_str(),
                             s.c_str()));
            allSubkeysDone = false;
            continue;
        }
        if (!ImportRegistryKey(key + "\\" + s, folder / s))
            allSubkeysDone = false;
    }

    Progress(FormatString("Importing registry settings. Please wait...\r\nHKEY_LOCAL_MACHINE\\%s", key.c_str()));
    fs::path file = folder / "Settings.xml";
    Log(FormatString("HKEY_LOCAL_MACHINE\\%s to\r\n%s", key.c_str(), file.c_str()));

    XMLFile xml;
    if (fs::is_regular_file(file, ec))
    {
        if (!xml.Load(file.string()))
        {
            // Keep what cannot be read rather than write over it.
            fs::path aside = file;
            aside += ".damaged";
            fs::rename(file, aside, ec);
            Log(FormatString("%s could not be read (%s) and was kept as %s", file.c_str(), xml.LastError().c_str(),
                             aside.c_str()));
            xml.New();
        }
    }
    else
        xml.New();
    XMLNode settings = xml.DocumentRoot().GetOrAddChild("Settings");
    for (const auto& v : values)
    {
        Log(FormatString("Attribute %s=%s moved from HKEY_LOCAL_MACHINE\\%s to %s\r\n", v.name.c_str(), v.data.c_str(),
                         key.c_str(), file.c_str()));
        settings.SetAttribute(ToAttributeName(v.name), v.data);
    }
    bool saved = xml.Save(file.string());
    Log(FormatString("XML Save %s", Outcome(saved)));

    // The key goes only once what it held is on disk, so a failed save loses
    // nothing and the next run tries again.
    if (saved)
    {
        CKVRWinRegistry reg;
        if (allSubkeysDone)
        {
            if (reg.Open(CKVRWinRegistry::LocalMachine, "", CKVRWinRegistry::AccessWrite))
                reg.DeleteKey(key);
        }
        else if (reg.Open(CKVRWinRegistry::LocalMachine, key, CKVRWinRegistry::AccessWrite))
        {
            for (const auto& v : values)
                reg.DeleteValue(v.name);
        }
    }
    return saved;
}

int CMigradaImport::TransferFile(const fs::path& source, const fs::path& destination, bool move)
{
    if (move)
    {
        if (::rename(source.c_str(), destination.c_str()) == 0)
            return 0;
        if (errno != EXDEV)
            return errno;
    }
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
    // The copy is written beside the destination under a hidden name and
    // renamed over it when complete: a full disk leaves the old file alone.
    std::string tmpl = (destination.parent_path() / ("." + destination.filename().string() + ".migrada-XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int out = ::mkstemp(name.data());
    if (out < 0)
    {
        int e = errno;
        ::close(in);
        return e;
    }
    int error = 0;
    std::string buffer(1 << 16, '\0');
    for (;;)
    {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAllBytes(out, buffer.substr(0, static_cast<std::size_t>(n))))
        {
            error = errno ? errno : EIO;
            break;
        }
    }
    if (!error && ::fsync(out) != 0)
        error = errno;
    if (!error)
    {
        ::fchmod(out, st.st_mode & 0777);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    if (::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    if (!error && ::rename(name.data(), destination.c_str()) != 0)
        error = errno;
    if (error)
    {
        ::unlink(name.data());
        return error;
    }
    if (move && ::unlink(source.c_str()) != 0)
        return errno;
    return 0;
}

bool CMigradaImport::CopyFolder(const fs::path& source, const fs::path& destination, bool skipProgramFiles, bool move,
                                bool recurse)
{
    std::string src = source.string();
    // The two rules are about the folders an old installation named, not
    // about where this machine keeps its data root.
    std::string named = src;
    std::error_code rec;
    fs::path below = fs::relative(source, m_folders.commonData, rec);
    if (!rec && !below.empty() && below.native().rfind("..", 0) != 0)
        named = below.string();
    if (named.find("Installer") != std::string::npos)
        return true;
    if (named.find("_dmf", 1) != std::string::npos)
    {
        std::string target = src.size() > 4 ? src.substr(0, src.size() - 4) : src;
        std::error_code ec;
        fs::rename(source, target, ec);
        if (ec)
            Log(FormatString("%s to\r\n%s : %d", src.c_str(), target.c_str(), ec.value()));
        return true;
    }

    Log("Copying files ... ");
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec)
    {
        if (ec != std::errc::no_such_file_or_directory)
            Log(FormatString("Could not read the folder %s : %s", src.c_str(), ec.message().c_str()));
        return true;
    }
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec))
    {
        if (ec)
        {
            Log(FormatString("Could not read the folder %s : %s", src.c_str(), ec.message().c_str()));
            break;
        }
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& e : entries)
    {
        std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code sec;
        auto status = e.symlink_status(sec);
        if (fs::is_symlink(status))
        {
            // Following a link could copy whatever it points at on this machine.
            Log(FormatString("%s is a symbolic link and is left alone", e.path().c_str()));
            continue;
        }
        if (fs::is_directory(status))
        {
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
        Log(FormatString("Could not create %s : %s", destination.c_str(), ec.message().c_str()));
    for (const auto& file : files)
    {
        fs::path target = destination / file.filename();
        std::error_code tec, sec2;
        auto targetTime = fs::last_write_time(target, tec);
        auto sourceTime = fs::last_write_time(file, sec2);
        if (!tec && !sec2 && fs::is_regular_file(target, tec) && targetTime > sourceTime)
        {
            if (move)
                fs::remove(file, sec2);
            continue;
        }
        Progress(FormatString("Importing files. Please wait...\r\n%s", file.c_str()));
        int result = TransferFile(file, target, move);
        Log(FormatString("%s to\r\n%s : %d", file.c_str(), target.c_str(), result));
    }

    if (move && !skipProgramFiles)
        ::rmdir(source.c_str());
    return true;
}

void CMigradaImport::UpdatePaths(const fs::path& oldRoot, const std::vector<std::string>& oldAliases,
                                 const fs::path& newRoot)
{
    std::string rewritten;
    if (RewritePath(m_strPelmoFile, oldRoot.string(), oldAliases, newRoot.string(), rewritten))
    {
        m_strPelmoFile = rewritten;
        CKVRXMLRegistry store;
        if (!store.OpenQuarnexSubKey("Pelmo", CKVRXMLRegistry::AccessWrite | CKVRXMLRegistry::AccessCreate) ||
            !store.SetValue("SettingsFile", m_strPelmoFile))
            Log("Could not write SettingsFile under Pelmo : " + CKVRXMLRegistry::GetLastError());
    }
    if (m_cAction != 'M')
        return;

    if (RewritePath(m_strConnectionsFolder, oldRoot.string(), oldAliases, newRoot.string(), rewritten))
    {
        m_strConnectionsFolder = rewritten;
        CKVRXMLRegistry store;
        if (!store.OpenQuarnexSubKey("ConnMgr", CKVRXMLRegistry::AccessWrite | CKVRXMLRegistry::AccessCreate) ||
            !store.SetValue("ConnectionsFolder", m_strConnectionsFolder))
            Log("Could not write ConnectionsFolder under ConnMgr : " + CKVRXMLRegistry::GetLastError());
        Log(FormatString("Connection folder set to %s", m_strConnectionsFolder.c_str()));
    }

    if (m_strConnectionsFolder.empty())
        return;
    CKVRStringList names;
    EnumFilesInTheFolder(m_strConnectionsFolder, "xci", names, nullptr);
    for (POSITION pos = names.GetHeadPosition(); pos;)
    {
        fs::path file = fs::path(m_strConnectionsFolder) / names.GetNext(pos);
        XMLFile xml;
        if (!xml.Load(file.string()))
        {
            Log(FormatString("XCI : %s is not a connection file and was left as it is (%s)", file.c_str(),
                             xml.LastError().c_str()));
            continue;
        }
        Progress(FormatString("Updating xci files. Please wait...\r\n%s", file.c_str()));
        Log(FormatString("XCI : %s\r\nUpdating paths from %s\r\nto %s", file.c_str(), oldRoot.c_str(),
                         newRoot.c_str()));
        XMLNode root = xml.RootElement();
        XMLNode document = root.Name() == "KVR_Document" && root.GetAttribute("Name") == "XCI"
                               ? root
                               : root.FindChild("KVR_Document", "Name", "XCI");
        XMLNode paths = document.Child("Paths");
        for (XMLNode p = paths.Child("Path"); p.Valid(); p = p.Next("Path"))
        {
            if (RewritePath(p.GetAttribute("Value"), oldRoot.string(), oldAliases, newRoot.string(), rewritten))
            {
                p.SetAttribute("Value", rewritten);
                Log(FormatString("%s", rewritten.c_str()));
            }
        }
        Log(FormatString("xci save %s", Outcome(xml.Save())));
    }
}

void CMigradaImport::SetPermissions(const fs::path& folder)
{
    std::string group = m_folders.accessGroup;
    if (group.empty())
    {
        struct stat st{};
        if (::stat(folder.c_str(), &st) == 0)
            if (struct group* g = ::getgrgid(st.st_gid); g && g->gr_name && *g->gr_name)
                group = g->gr_name;
        if (group.empty())
            group = "users";
    }
    Log(FormatString("Setting permissions on %s for the user %s", folder.c_str(), group.c_str()));

    // The group becomes part of an ACL entry: a name with ":" or "," would
    // add entries of its own.
    bool nameOk = group.find_first_of(":, \t\r\n") == std::string::npos && ::getgrnam(group.c_str()) != nullptr;
    if (!nameOk)
    {
        Log(FormatString("Failed to set permissions on %s", folder.c_str()));
        Log(FormatString("The group %s does not exist on this system", group.c_str()));
        return;
    }
    std::string entry = "g:" + group + ":rwX";
    // -P: never follow a link out of the data folder; the default entry makes
    // files created later inherit the grant.
    int rc = LaunchApp(m_folders.aclTool, {"-R", "-P", "-m", entry + ",d:" + entry, "--", folder.string()}, true, true);
    if (rc < 0)
        Log(FormatString("Failed to set permissions on %s", folder.c_str()));
    else if (rc != 0)
        Log(FormatString("Failed to set permissions on %s : %s ended with %d", folder.c_str(),
                         m_folders.aclTool.c_str(), rc));
}

bool CMigradaImport::ImportFolderSettings(CXCIFile& xci, const std::string& key)
{
    struct Item
    {
        const char* subkey;
        const char* value;
        const char* path;
    };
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
        auto save = [&](const std::string& title) {
            fs::path file = folder / (title + kImportedSuffix + ".xci");
            if (!xci->Save(file.string()))
                Log(FormatString("xci save %s : %s", file.c_str(), xci->GetLastError().c_str()));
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
            if (!xci->InitNew())
                continue;
            // The name becomes a file name in the settings folder.
            if (w.find('/') != std::string::npos || w == "." || w == "..")
                continue;
            std::string key = workspacesKey + "\\" + w;
            bool any = ImportFolderSettings(*xci, key);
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
