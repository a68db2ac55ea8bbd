// Migrada's writers in the write-safety table: the copies of the data
// folders and the Settings.xml files the registry import writes.
#include "CKVRWinRegistry.h"
#include "CMigradaImport.h"
#include "WriterTable.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace writer_table;

namespace
{
// Discards all texts and answers no, so a writer under test never waits for a user.
class CQuietUi : public IMigradaUi
{
public:
    void SetProgressText(const std::string&) override {}
    void ShowMessage(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return false; }
};

// Returns an empty string on success and the reason otherwise. Success means that the content has
// arrived; whether the source is gone after a move is not looked at.
std::string CopyOrMove(const fs::path& folder, bool move)
{
    // Both roots have to point into the case's folder before the import object exists, so that
    // nothing is written outside it.
    ScopedEnv data("KVR_DATA_ROOT", folder / "data");
    ScopedEnv config("KVR_CONFIG_ROOT", folder / "config");
    fs::create_directories(folder / "old/Jobs");
    {
        std::ofstream(folder / "old/Jobs/a.txt") << "job";
    }
    MigradaFolders folders = MigradaFolders::Below(folder / "common", "Prog");
    folders.aclTool = "true";
    CQuietUi ui;
    CMigradaImport work(folders, &ui);
    // The fourth argument chooses between copy and move; everything else is the same for both
    // table rows.
    work.CopyFolder(folder / "old", folder / "new", false, move, true);
    return Slurp(folder / "new/Jobs/a.txt") == "job" ? std::string() : "the file was not copied";
}

// Follows the same result rule as CopyOrMove, except that an export which cannot be read returns
// the reader's own message.
std::string ImportSettings(const fs::path& folder)
{
    ScopedEnv data("KVR_DATA_ROOT", folder / "data");
    ScopedEnv config("KVR_CONFIG_ROOT", folder / "config");
    std::string error;
    if (!CKVRWinRegistry::ImportRegText(
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4]\r\n\"Port\"=dword:00000005\r\n",
            "fixture.reg", &error))
        return error;
    MigradaFolders folders = MigradaFolders::Below(folder / "common", "Prog");
    folders.aclTool = "true";
    CQuietUi ui;
    CMigradaImport work(folders, &ui);
    return work.ImportRegistryKey("SOFTWARE\\Quarnex\\Sorvex4", folder / "Settings") ? std::string()
                                                                                      : "Settings.xml was not saved";
}

// Each row names the file written, relative to the case's folder, and the action that writes it.
// Temporaries and folders are listed so that the checks can cover them too; the move row lists no
// temporary. A new writer needs a row here to be included in both tests below.
std::vector<WriterCase> MigradaWriters()
{
    return {
        Writer("MigradaCopy", "new/Jobs/a.txt", [](const fs::path& folder) { return CopyOrMove(folder, false); })
            .Temporaries({HelperTemporary("new/Jobs/a.txt")})
            .Folders({"new", "new/Jobs"}),
        Writer("MigradaMove", "new/Jobs/a.txt", [](const fs::path& folder) { return CopyOrMove(folder, true); })
            .Folders({"new", "new/Jobs"}),
        Writer("SettingsXml", "Settings/Settings.xml", ImportSettings)
            .Temporaries({HelperTemporary("Settings/Settings.xml")})
            .Folders({"Settings"}),
    };
}
} // namespace

TEST(MigradaWriters, ALinkAtACopyOrSettingsFileIsNotFollowed)
{
    for (const WriterCase& c : MigradaWriters())
        CheckLinksAreNotFollowed(c);
}

TEST(MigradaWriters, NewFilesAndFoldersTakeTheUmask)
{
    for (const WriterCase& c : MigradaWriters())
        CheckModesFollowTheUmask(c);
}
