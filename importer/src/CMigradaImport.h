#pragma once
// The work of the importer, apart from its window: registry settings into
// "Settings.xml" files, the old data folder and the files kept beside the old
// programs into the new data folder, paths rewritten in the keyed store and in
// every connection file, folder permissions, Taskhold folders into connection
// files. Every step goes on after a failure; failures are logged.
#include <filesystem>
#include <string>
#include <vector>

class CXCIFile;
struct KVRRegistryKeyTree;

// What the importer asks of its window.
class IMigradaUi
{
public:
    virtual ~IMigradaUi() = default;
    virtual void SetProgressText(const std::string& text) = 0;
    // Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::string& question) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

// The folders the import works on (docs/importer.md shows where each lies).
struct MigradaFolders
{
    std::filesystem::path commonData;    // the all-users application data folder
    std::filesystem::path commonFolder;  // commonData/Rirurado_Ruvode
    std::filesystem::path oldDataFolder; // commonData/VelmarkSorvex4
    std::filesystem::path newDataFolder; // commonData/<name of the program folder>
    std::filesystem::path programFolder; // where the old version kept files beside its programs
    std::filesystem::path appDataPath;   // GetApplicationDataPath()
    // The same two old folders as the old machine wrote them into its
    // settings ("C:\ProgramData\VelmarkSorvex4"), so that those paths are
    // rewritten too.
    std::vector<std::string> oldDataAliases;
    std::vector<std::string> programAliases;
    // The one group that gets read/write access to the data folders; "" = the
    // group that owns the folder, else "users".
    std::string accessGroup;
    // The access-control tool, by name or path.
    std::string aclTool = "setfacl";

    // From the data root and the settings under the keyed store's "Migrada" key.
    static MigradaFolders FromSettings();
    // The same layout below a given all-users folder (tests, other roots).
    static MigradaFolders Below(const std::filesystem::path& commonData, const std::string& programFolderName);
};

class CMigradaImport
{
public:
    CMigradaImport(MigradaFolders folders, IMigradaUi* ui);

    // The whole flow for an action letter, a Taskhold import level (0, 1, 2)
    // and the /N flag.
    void Run(char action, int taskholdLevel, bool notFirstRun);

    // key: below HKEY_LOCAL_MACHINE; folder receives Settings.xml.
    bool ImportRegistryKey(const std::string& key, const std::filesystem::path& folder);
    bool CopyFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                    bool skipProgramFiles, bool move, bool recurse);
    void UpdatePaths(const std::filesystem::path& oldRoot, const std::vector<std::string>& oldAliases,
                     const std::filesystem::path& newRoot);
    void SetPermissions(const std::filesystem::path& folder);
    void ImportTaskholdSettings();
    bool ImportFolderSettings(CXCIFile& xci, const std::string& key);

    // The text with oldRoot (or one of its aliases) at its start, compared
    // ignoring case and separator style, replaced by newRoot; the rest keeps
    // its own case. false when no root matches.
    static bool RewritePath(const std::string& value, const std::string& oldRoot,
                            const std::vector<std::string>& oldAliases, const std::string& newRoot,
                            std::string& rewritten);
    static bool IsProgramFile(const std::filesystem::path& file);

    // Every line this run logged, in order.
    const std::vector<std::string>& LogLines() const { return m_log; }
    const std::string& ConnectionsFolder() const { return m_strConnectionsFolder; }
    const std::string& PelmoSettingsFile() const { return m_strPelmoFile; }

private:
    struct Rewrite
    {
        std::string oldRoot;
        std::vector<std::string> oldAliases;
        std::string newRoot;
    };
    // A key read whole into tree; complete turns false when anything of it
    // could not be imported.
    bool ImportKeyTree(const KVRRegistryKeyTree& tree, const std::string& key, const std::filesystem::path& folder,
                       bool& complete);
    // value through every move recorded so far.
    bool RewriteKnownPath(const std::string& value, std::string& rewritten) const;
    void Log(const std::string& text);
    void Progress(const std::string& text);
    // Copies or moves one file so that the destination is either the old file
    // or the complete new one; gives 0 or an errno value.
    int TransferFile(const std::filesystem::path& source, const std::filesystem::path& destination, bool move);

    MigradaFolders m_folders;
    IMigradaUi* m_pUi;
    char m_cAction = 'M';
    int m_nTaskholdLevel = 0;
    std::string m_strConnectionsFolder;
    std::string m_strPelmoFile;
    std::vector<std::string> m_log;
    std::vector<Rewrite> m_rewrites;
};
