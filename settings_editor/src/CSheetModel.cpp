/*
 * Holds the settings sheet's values apart from its widgets and moves them between the connection
 * file and the pages. Open loads the file, ShowPage reads a page's fields when it first appears,
 * the setters change those copies and mark the model modified, and Accept writes back the pages
 * that were shown, saves and notifies the connection's other programs. Machine settings and
 * material library are exceptions: choosing one saves it at once. Dialogs, mail, editors and
 * messages go through CSheetServices, so a caller can supply its own functions.
 */
#include "CSheetModel.h"

#include "CXCIFile.h"
#include "CKVRStringList.h"
#include "CKVRXMLRegistry.h"
#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "KVRFiles.h"
#include "KVRJobHistory.h"
#include "KVRMail.h"
#include "KVRStringTable.h"
#include "KVRSystem.h"
#include "KVRText.h"
#include "KVRXMIUI.h"
#include "XCIUIStrings.h"

#include <QApplication>
#include <QMessageBox>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>

// The library's string table lives here, in a file every user of the sheet
// links, so that no linker drops it.
KVR_STRING_TABLE({12049, "Machine Database (*.xmi)|*.xmi|All Files (*.*)|*.*||"},
                 {12050, "Material Library (*.xmd)|*.xmd||"}, {12051, "Baud"}, {12052, "Parity"},
                 {12053, "Job History (*.xjh)|*.xjh|All Files (*.*)|*.*||"}, {12055, "Settings"});

namespace {

// The model constructed last, not owned. The log selection reaches it through Active to offer the
// sheet's files as attachments.
CSheetModel* g_pActiveSheet = nullptr;

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter: tolower is undefined for negative values, which plain char can give for
    // bytes above 127.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Stricter than LeadingIntegerNotZero: "2" or "1 " counts as off here.
bool IsOne(const std::string& value)
{
    return value == "1";
}

// "2" and " 3 seconds" count as set; "yes", "" and "0" do not.
bool LeadingIntegerNotZero(const std::string& value)
{
    return std::atoi(value.c_str()) != 0;
}

const char* OneOrZero(bool b)
{
    return b ? "1" : "0";
}

// A path without a folder part passes, as there is no folder to look for.
bool FolderOfExists(const std::string& path)
{
    std::string folder = ToFolderName(path);
    return folder.empty() || IsValidFolder(folder, false);
}

} // namespace

// The services of the running program. A replacement may leave a function empty, since callers
// test for that, except tell: Open, SaveNow and ChooseFile call it unchecked, and an empty
// std::function throws.
CSheetServices CSheetServices::Defaults()
{
    CSheetServices s;
    s.notify = [](std::uint32_t message, const std::string& connection) {
        return SendMsgToRunningApps(message, 0, 0, connection);
    };
    s.editMachineSettings = [](const std::string& path, bool& changed) {
        return EditXMISettingsFromFile(path.c_str(), 0, &changed) == 0;
    };
    s.runMaterialEditor = [](const std::string& path) {
        if (LaunchApp(ToModuleFileName("KVRXMLUI.exe"), {path}, true, true) < 0)
            LogErrorF("The material library editor could not be started for %s", path.c_str());
    };
    s.viewJobHistory = [](const std::string& path) {
        InitJobHistory(path.c_str());
        ShowJobHistory(1);
    };
    s.openFolder = [](const std::string& folder) {
        // xdg-open ends at once with a failure when no file manager is there
        // to take the folder; then at least say where it is.
        KVRProcessInfo info;
        // rc is 1 when the launch failed, -1 when xdg-open still runs after three seconds,
        // otherwise its exit code.
        int rc = LaunchApp("xdg-open", {folder}, false, false, &info) == 0 ? WaitForProcess(info.pid, 3000) : 1;
        // Still running is no failure. A detached thread waits for the end so the sheet is not
        // held up; it copies the pid because info is gone by then.
        if (rc == -1)
            std::thread([pid = info.pid] { WaitForProcess(pid, -1); }).detach();
        if (rc != 0 && rc != -1)
            QMessageBox::information(nullptr, QString::fromStdString(IDToString(IDS_SETTINGS)),
                                     QString::fromStdString("The data folder is " + folder));
    };
    s.sendMail = [](const std::string& attachments) {
        KVRMailRecord record;
        record.m_strAttachments = attachments;
        return SendMail(1, &record, 0, 0);
    };
    s.tell = [](const std::string& text) {
        // Passed through "%s" so that a percent sign in a path is not read as a format.
        LogInfoF("%s", text.c_str());
        // A message box needs a QApplication; with only a QCoreApplication, or none, the text goes
        // to stderr.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QMessageBox::warning(QApplication::activeWindow(), QString::fromStdString(IDToString(IDS_SETTINGS)),
                                 QString::fromStdString(text));
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    };
    s.hostFolder = ToFolderName(GetModulePathName());
    return s;
}

CSheetModel::CSheetModel(CSheetServices services) : m_Services(std::move(services))
{
    g_pActiveSheet = this;
}

CSheetModel::~CSheetModel()
{
    // The file object came from CreateXCI, so it goes back through DestroyXCI.
    if (m_pXCI)
        DestroyXCI(m_pXCI);
    // A model constructed later may have taken the place; it must stay active.
    if (g_pActiveSheet == this)
        g_pActiveSheet = nullptr;
}

CSheetModel* CSheetModel::Active()
{
    return g_pActiveSheet;
}

bool CSheetModel::Open(const std::string& path)
{
    std::string folder, title, extension;
    SplitFileName(path, &folder, &title, &extension);
    // Provisional, so that Caption has a name even when loading fails.
    m_strConnectionName = title;
    m_pXCI = CreateXCI();
    if (!m_pXCI)
        return false;
    if (!m_pXCI->Load(path))
    {
        m_Services.tell("The connection file cannot be edited: " + m_pXCI->GetLastError() +
                        ".\nThe file is left as it is.");
        return false;
    }
    // Only a warning: the sheet still opens for reading, and a later save reports its own failure.
    if (m_pXCI->IsReadOnly())
        m_Services.tell("The connection file " + path + " is read-only: changes to it cannot be saved.");
    // The name comes from the file that was loaded, as the programs of the
    // connection know it.
    SplitFileName(m_pXCI->GetFilePath(), &folder, &title, &extension);
    m_strConnectionName = title;
    return true;
}

std::string CSheetModel::Caption() const
{
    return IDToString(IDS_SETTINGS) + "    " + m_strConnectionName;
}

// Enters the window under RunningApps, with its number as the key name (window 42 gives "42").
// Call it after Open, which sets the connection name stored here. The chain stops at the first
// step that fails, and the registry is closed either way.
bool CSheetModel::Register(KVRWindowHandle window) const
{
    CKVRXMLRegistry registry;
    if (!registry.OpenQuarnexKey(CKVRXMLRegistry::AccessRead | CKVRXMLRegistry::AccessWrite |
                                 CKVRXMLRegistry::AccessCreate))
        return false;
    bool ok = registry.Open("RunningApps") && registry.Open(FormatString("%lld", static_cast<long long>(window))) &&
              registry.SetValue("AppID", 112) && registry.SetValue("Connection", m_strConnectionName);
    registry.Close();
    return ok;
}

// Reads a page once only, so returning to it keeps the user's edits. The shown mark also decides
// which pages Accept writes.
void CSheetModel::ShowPage(Page page)
{
    if (m_bShown[page] || !m_pXCI)
        return;
    m_bShown[page] = true;
    switch (page)
    {
    case PageConnection:
        m_Connection = ReadConnection(*m_pXCI);
        break;
    case PageGeneral:
        m_General = ReadGeneral(*m_pXCI);
        // This one does not come from the connection file but from the programs found in the
        // host's folder.
        m_General.materialControlsShown = MaterialControlsShown(m_Services.hostFolder);
        break;
    case PageJobFolders:
        m_JobFolders = ReadJobFolders(*m_pXCI);
        break;
    default:
        break;
    }
}

CConnectionFields CSheetModel::ReadConnection(const CXCIFile& xci)
{
    CConnectionFields f;
    f.connectionFile = xci.GetFilePath();
    f.connectionType = xci.GetConnectionType();
    // An unrecognised type is shown as it is. For ByRS232 with COM1, 9600 and Even the text
    // becomes "COM1  Baud:9600  Parity:Even", given those labels in the string table.
    f.lastKnownAddress = f.connectionType;
    if (f.connectionType == "ByIP" || f.connectionType == "ByID")
        f.lastKnownAddress = xci.GetConnectionValue("IPAddress", "") + "    ";
    else if (f.connectionType == "ByRS232")
        f.lastKnownAddress = xci.GetConnectionValue("ComPort", "") + "  " + IDToString(IDS_BAUD) + ":" +
                             xci.GetConnectionValue("Baud", "") + "  " + IDToString(IDS_PARITY) + ":" +
                             xci.GetConnectionValue("Parity", "");
    f.machineId = xci.GetConnectionValue("OEMString", "");
    f.preferTavi = xci.GetConnectionValue("PreferTavi", "");
    // The key is spelled MutiPort here and in WriteConnection; changing one alone would lose the
    // setting.
    f.multiPort = IsOne(xci.GetConnectionValue("MutiPort", ""));
    f.debugMode = IsOne(xci.GetConnectionValue("DebugMode", ""));
    return f;
}

// Writes only the fields the page can change; type, address and machine id are for display.
void CSheetModel::WriteConnection(CXCIFile& xci, const CConnectionFields& f)
{
    xci.SetConnectionValue("PreferTavi", TrimText(f.preferTavi));
    xci.SetConnectionValue("MutiPort", OneOrZero(f.multiPort));
    xci.SetConnectionValue("DebugMode", OneOrZero(f.debugMode));
}

CGeneralFields CSheetModel::ReadGeneral(const CXCIFile& xci)
{
    CGeneralFields f;
    f.machineSettings = xci.GetPath("XMIFile", "");
    f.materialLibrary = xci.GetPath("XJB_File", "");
    f.jobHistory = xci.GetPath("JobHistoryFile", "");
    f.subroutines = xci.GetPath("Subroutines_Folder", "");
    return f;
}

// Uses the same four keys as ReadGeneral; whether the material controls are shown is not stored.
void CSheetModel::WriteGeneral(CXCIFile& xci, const CGeneralFields& f)
{
    xci.SetPath("JobHistoryFile", f.jobHistory);
    xci.SetPath("XMIFile", f.machineSettings);
    xci.SetPath("XJB_File", f.materialLibrary);
    xci.SetPath("Subroutines_Folder", f.subroutines);
}

CJobFolderFields CSheetModel::ReadJobFolders(const CXCIFile& xci)
{
    CJobFolderFields f;
    f.dncRoot = xci.GetPath("DNC_Root", "");
    f.inbox = xci.GetPath("HotWatch_Inbox", "");
    f.outbox = xci.GetPath("HotWatch_Outbox", "");
    // Kept as text, with "4" standing in when the key is absent.
    f.refreshRate = xci.GetConnectionValue("HotWatch_RefreshRate", "4");
    f.autoStart = LeadingIntegerNotZero(xci.GetConnectionValue("HotWatch_AutoStart", ""));
    f.emptyOnExit = LeadingIntegerNotZero(xci.GetConnectionValue("HotWatch_EmptyOnExit", ""));
    f.emptyOnStart = LeadingIntegerNotZero(xci.GetConnectionValue("HotWatch_EmptyOnStart", ""));
    f.digitize = xci.GetPath("Digitize_Folder", "");
    f.convertCnc = LeadingIntegerNotZero(xci.GetConnectionValue("ConvertCNCToDXF", ""));
    f.autoLaunch = LeadingIntegerNotZero(xci.GetConnectionValue("AutoLaunch", ""));
    return f;
}

// Switches are normalised on the way: a stored "2" was read as set and goes back as "1".
void CSheetModel::WriteJobFolders(CXCIFile& xci, const CJobFolderFields& f)
{
    xci.SetPath("DNC_Root", f.dncRoot);
    xci.SetPath("HotWatch_Inbox", f.inbox);
    xci.SetPath("HotWatch_Outbox", f.outbox);
    xci.SetPath("Digitize_Folder", f.digitize);
    xci.SetConnectionValue("HotWatch_RefreshRate", f.refreshRate);
    xci.SetConnectionValue("HotWatch_AutoStart", OneOrZero(f.autoStart));
    xci.SetConnectionValue("HotWatch_EmptyOnExit", OneOrZero(f.emptyOnExit));
    xci.SetConnectionValue("HotWatch_EmptyOnStart", OneOrZero(f.emptyOnStart));
    xci.SetConnectionValue("ConvertCNCToDXF", OneOrZero(f.convertCnc));
    xci.SetConnectionValue("AutoLaunch", OneOrZero(f.autoLaunch));
}

bool CSheetModel::MaterialControlsShown(const std::string& hostFolder)
{
    // Either program is enough, under either of its two names.
    for (const char* program : {"PelmoCreator5.exe", "Jobrix.exe"})
    {
        // Installed here under the platform's name; a copy carried over
        // under its Windows name counts too.
        if (IsValidFile(hostFolder + "/" + ToModuleFileName(program)) || IsValidFile(hostFolder + "/" + program))
            return true;
    }
    return false;
}

void CSheetModel::SetPreferTavi(const std::string& text)
{
    m_Connection.preferTavi = text;
    m_bModified = true;
}

void CSheetModel::SetRefreshRate(const std::string& text)
{
    m_JobFolders.refreshRate = text;
    m_bModified = true;
}

void CSheetModel::SetCheck(Check check, bool checked)
{
    // Indexed by the enumerator, so the order must match Check, and a new check needs its entry
    // here.
    bool* fields[] = {&m_Connection.multiPort,    &m_Connection.debugMode,    &m_JobFolders.autoStart,
                      &m_JobFolders.emptyOnExit,  &m_JobFolders.emptyOnStart, &m_JobFolders.convertCnc,
                      &m_JobFolders.autoLaunch};
    *fields[check] = checked;
    m_bModified = true;
}

void CSheetModel::ChooseFolder(Folder folder, const std::string& chosen)
{
    // The order must match the Folder enumerators.
    std::string* fields[] = {&m_General.subroutines, &m_JobFolders.dncRoot, &m_JobFolders.inbox,
                             &m_JobFolders.outbox, &m_JobFolders.digitize};
    std::string& field = *fields[folder];
    // A choice that differs only in case counts as the same folder and leaves the model
    // unmodified.
    if (EqualsNoCase(field, chosen))
        return;
    field = chosen;
    m_bModified = true;
}

void CSheetModel::Notify(std::uint32_t message) const
{
    // Without a notify service nothing is sent and the log shows 0 programs.
    int reached = m_Services.notify ? m_Services.notify(message, m_strConnectionName) : 0;
    LogDetailF("Message 0x%X sent to %d program(s) of %s", message, reached, m_strConnectionName.c_str());
}

// Needs an open file; both callers test m_pXCI first. A failure is told to the user here, so
// callers need not report it again.
bool CSheetModel::SaveNow()
{
    if (m_pXCI->Save())
        return true;
    m_Services.tell("The connection file was not saved: " + m_pXCI->GetLastError());
    return false;
}

// Takes a chosen path into the field and, if asked, into the file. False means nothing was
// changed; true does not promise that the immediate save worked.
bool CSheetModel::ChooseFile(const char* key, std::string& field, const std::string& path, bool saveAtOnce)
{
    if (path.empty() || !m_pXCI)
        return false;
    // Only the folder must exist, so a file yet to be created can be named.
    if (!FolderOfExists(path))
    {
        m_Services.tell("The folder " + ToFolderName(path) + " does not exist.");
        return false;
    }
    field = path;
    // Only this key goes into the file object; edits on other fields stay in the model until
    // Accept.
    if (saveAtOnce)
    {
        // The other programs of the connection read the new file at once.
        m_pXCI->SetPath(key, path);
        if (SaveNow())
            Notify(MsgConnectionSaved);
    }
    // Set even after an immediate save, so Accept writes the path again, which also retries a save
    // that failed.
    m_bModified = true;
    return true;
}

bool CSheetModel::ChooseMachineSettings(const std::string& path)
{
    return ChooseFile("XMIFile", m_General.machineSettings, path, true);
}

bool CSheetModel::ChooseMaterialLibrary(const std::string& path)
{
    return ChooseFile("XJB_File", m_General.materialLibrary, path, true);
}

// Not saved at once: the path reaches the file through WriteGeneral when the sheet is accepted.
bool CSheetModel::ChooseJobHistory(const std::string& path)
{
    return ChooseFile("JobHistoryFile", m_General.jobHistory, path, false);
}

std::string CSheetModel::MachineSettingsStart() const
{
    return m_General.machineSettings.empty() ? GetApplicationDataPath("", true) : m_General.machineSettings;
}

// With no library chosen yet, the start is a wildcard in the MatLibs folder instead of a file.
std::string CSheetModel::MaterialLibraryStart() const
{
    return m_General.materialLibrary.empty() ? GetApplicationDataPath("MatLibs", false) + "/*.xmd"
                                             : m_General.materialLibrary;
}

void CSheetModel::EditMachineSettings()
{
    if (m_General.machineSettings.empty() || !m_Services.editMachineSettings)
        return;
    bool changed = false;
    bool ok = false;
    // An exception from the editor ends here instead of passing into the sheet. ok then stays
    // false, so no change is announced.
    try
    {
        ok = m_Services.editMachineSettings(m_General.machineSettings, changed);
    }
    catch (...)
    {
        LogError("Unknown exception");
    }
    if (ok && changed)
        Notify(MsgMachineSettingsChanged);
}

void CSheetModel::EditMaterialLibrary()
{
    const std::string path = m_General.materialLibrary;
    if (path.empty() || !m_Services.runMaterialEditor)
        return;
    std::time_t before = 0, after = 0;
    // An edit is recognised by the file's time before and after, so runMaterialEditor must not
    // return before the editor is done.
    GetFileModifiedTime(path, before);
    m_Services.runMaterialEditor(path);
    GetFileModifiedTime(path, after);
    if (after != before)
        Notify(MsgMaterialLibraryChanged);
}

void CSheetModel::ViewJobHistory()
{
    if (m_Services.viewJobHistory)
        m_Services.viewJobHistory(m_General.jobHistory);
}

void CSheetModel::ExploreDataFolder()
{
    if (m_Services.openFolder)
        m_Services.openFolder(GetApplicationDataPath("", true));
}

// The first four entries are there even when empty, for instance without an open file. With
// writeVersions the call also writes Versions.txt, listed only if that succeeded.
std::vector<std::string> CSheetModel::ProblemReportFiles(bool writeVersions) const
{
    std::vector<std::string> files = {m_pXCI ? m_pXCI->GetFilePath() : std::string(), m_General.machineSettings,
                                      m_General.materialLibrary, theErrorReporter.GetMasterLogPath()};
    if (writeVersions)
    {
        std::string folder, title, extension;
        SplitFileName(GetApplicationDataPath("", true), &folder, &title, &extension);
        std::string versions = folder + "/Versions.txt";
        if (ReplaceFile(versions, GetSorvex4InfoString()))
            files.push_back(versions);
    }
    return files;
}

void CSheetModel::ReportProblem()
{
    // The record's comma-joined list, with a path that holds a comma quoted
    // so that it arrives whole.
    if (m_Services.sendMail)
        m_Services.sendMail(KVRJoinAttachments(ProblemReportFiles(true)));
}

void CSheetModel::Accept(bool& saved)
{
    // Cleared first, so that each early return below reports that nothing was saved.
    saved = false;
    if (!m_bModified || !m_pXCI)
        return;
    // A page never shown still holds default fields; writing them would blank its settings in the
    // file.
    if (m_bShown[PageConnection])
        WriteConnection(*m_pXCI, m_Connection);
    if (m_bShown[PageGeneral])
        WriteGeneral(*m_pXCI, m_General);
    if (m_bShown[PageJobFolders])
        WriteJobFolders(*m_pXCI, m_JobFolders);
    if (!SaveNow())
        return;
    saved = true;
    // Sent only after the save, so that programs reading the file again find the new values.
    Notify(MsgConnectionSaved);
}
