#pragma once
// What the settings sheet knows and decides, without a window: the
// connection file, the modified flag, the connection name and the values of
// the three pages. The widgets only show these fields and forward what the
// user does; tests drive this class directly.
#include "KVRIpc.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CXCIFile;

// The sheet's window messages to the programs of the connection.
inline constexpr std::uint32_t MsgConnectionSaved = 0x81F5;
inline constexpr std::uint32_t MsgMachineSettingsChanged = 0x81F6;
inline constexpr std::uint32_t MsgMaterialLibraryChanged = 0x81F9;

// The outside world as the sheet uses it; each defaults to the real thing.
struct CSheetServices
{
    // SendMsgToRunningApps(message, 0, 0, connection).
    std::function<int(std::uint32_t message, const std::string& connection)> notify;
    // EditXMISettingsFromFile of the machine-settings editor; false when the call failed.
    std::function<bool(const std::string& path, bool& changed)> editMachineSettings;
    // Runs the material-library editor on path and waits for it.
    std::function<void(const std::string& path)> runMaterialEditor;
    // InitJobHistory(path) then ShowJobHistory(1).
    std::function<void(const std::string& path)> viewJobHistory;
    // Opens a folder in the file manager.
    std::function<void(const std::string& folder)> openFolder;
    // SendMail(1, record, 0, 0) with the attachment list joined by ",".
    std::function<int(const std::string& attachments)> sendMail;
    // A message the user must read.
    std::function<void(const std::string& text)> tell;
    // The folder of the host program (where the material-library programs live).
    std::string hostFolder;

    static CSheetServices Defaults();
};

struct CConnectionFields
{
    std::string connectionFile;
    std::string connectionType;
    std::string lastKnownAddress;
    std::string machineId;
    std::string preferTavi;
    bool multiPort = false;
    bool debugMode = false;
};

struct CGeneralFields
{
    std::string machineSettings;
    std::string materialLibrary;
    std::string jobHistory;
    std::string subroutines;
    bool materialControlsShown = true;
};

struct CJobFolderFields
{
    std::string dncRoot;
    std::string inbox;
    std::string outbox;
    std::string refreshRate;
    std::string digitize;
    bool autoStart = false;
    bool emptyOnExit = false;
    bool emptyOnStart = false;
    bool convertCnc = false;
    bool autoLaunch = false;
};

class CSheetModel
{
public:
    enum Page
    {
        PageConnection = 0,
        PageGeneral = 1,
        PageJobFolders = 2,
        PageCount = 3,
    };
    enum Folder
    {
        FolderSubroutines,
        FolderDncRoot,
        FolderInbox,
        FolderOutbox,
        FolderDigitize,
    };
    enum Check
    {
        CheckMultiPort,
        CheckDebugMode,
        CheckAutoStart,
        CheckEmptyOnExit,
        CheckEmptyOnStart,
        CheckConvertCnc,
        CheckAutoLaunch,
    };

    explicit CSheetModel(CSheetServices services = CSheetServices::Defaults());
    ~CSheetModel();
    CSheetModel(const CSheetModel&) = delete;
    CSheetModel& operator=(const CSheetModel&) = delete;

    // Creates the connection-file object and loads path. false (the user
    // told why) when the file cannot be read: the sheet is then not shown.
    bool Open(const std::string& path);
    CXCIFile* XCI() const { return m_pXCI; }
    const std::string& ConnectionName() const { return m_strConnectionName; }
    bool IsModified() const { return m_bModified; }
    void SetModified() { m_bModified = true; }
    // "Settings", four spaces and the connection name.
    std::string Caption() const;
    // Registers the sheet's window under "RunningApps" for the connection.
    bool Register(KVRWindowHandle window) const;

    // A page fills its fields when it is first shown; only shown pages write at OK.
    void ShowPage(Page page);
    bool IsPageShown(Page page) const { return m_bShown[page]; }
    const CConnectionFields& Connection() const { return m_Connection; }
    const CGeneralFields& General() const { return m_General; }
    const CJobFolderFields& JobFolders() const { return m_JobFolders; }

    // What the user does on the pages.
    void SetPreferTavi(const std::string& text);
    void SetRefreshRate(const std::string& text);
    void SetCheck(Check check, bool checked);
    // The folder chooser's answer; a folder equal to the field ignoring case changes nothing.
    void ChooseFolder(Folder folder, const std::string& chosen);
    // The file dialogs' answers; false (nothing changed) when the chosen
    // file's folder does not exist.
    bool ChooseMachineSettings(const std::string& path);
    bool ChooseMaterialLibrary(const std::string& path);
    bool ChooseJobHistory(const std::string& path);
    void EditMachineSettings();
    void EditMaterialLibrary();
    void ViewJobHistory();
    void ExploreDataFolder();
    void ReportProblem();
    // The files a problem report carries, in order (the versions file last, when written).
    std::vector<std::string> ProblemReportFiles(bool writeVersions) const;

    // OK: the shown pages write their values and the file is saved when
    // something changed. saved tells whether it was.
    void Accept(bool& saved);

    // Where the file dialogs start.
    std::string MachineSettingsStart() const;
    std::string MaterialLibraryStart() const;
    std::string JobHistoryStart() const { return m_General.jobHistory; }

    // The page rules as they read and write the connection file.
    static CConnectionFields ReadConnection(const CXCIFile& xci);
    static void WriteConnection(CXCIFile& xci, const CConnectionFields& fields);
    static CGeneralFields ReadGeneral(const CXCIFile& xci);
    static void WriteGeneral(CXCIFile& xci, const CGeneralFields& fields);
    static CJobFolderFields ReadJobFolders(const CXCIFile& xci);
    static void WriteJobFolders(CXCIFile& xci, const CJobFolderFields& fields);
    static bool MaterialControlsShown(const std::string& hostFolder);

    // The sheet open now, if any (the log selector and the pages reach it so).
    static CSheetModel* Active();

private:
    bool ChooseFile(const char* key, std::string& field, const std::string& path, bool saveAtOnce);
    void Notify(std::uint32_t message) const;
    bool SaveNow();

    CSheetServices m_Services;
    bool m_bModified = false;
    CXCIFile* m_pXCI = nullptr;
    std::string m_strConnectionName;
    bool m_bShown[PageCount] = {};
    CConnectionFields m_Connection;
    CGeneralFields m_General;
    CJobFolderFields m_JobFolders;
};
