/*
 * Exercises the import of an earlier installation's data files, connection paths, registry values
 * and folder permissions on throwaway folder trees. A fixture test seeds files and registry keys
 * below its own root, starts the import through Run or a direct call on CMigradaImport, and then
 * checks the disk, the registry, the log lines and the recorded prompts. The folders member is
 * shared state: a change to it counts only if made before the CMigradaImport is constructed. Two
 * plain tests cover the command line and the path rewriting without a fixture, and one test
 * launches the real program, which learns its roots from the environment.
 */
#include "CKVRWinRegistry.h"
#include "CKVRXMLRegistry.h"
#include "CMGCommandLine.h"
#include "CMigradaImport.h"
#include "CXCIFile.h"
#include "KVRSystem.h"
#include "XMLFile.h"

#include "Capabilities.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
// Replaces the dialogs, so that no test waits for a user, and keeps every text in call order. The
// preset answer is no, so a test that expects an import after a question has to set it to true.
struct RecordingUi : IMigradaUi
{
    std::vector<std::string> progress, questions, messages;
    bool answer = false;
    void SetProgressText(const std::string& t) override { progress.push_back(t); }
    bool AskYesNo(const std::string& q) override
    {
        questions.push_back(q);
        return answer;
    }
    void ShowMessage(const std::string& t) override { messages.push_back(t); }
};

// The temporary stream is closed at the end of its statement, so the text is on the file before
// the next step looks at it. An existing file is replaced, and its modification time becomes now,
// so SetAge has to come after Write.
void Write(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text proves
// at the same time that the file exists.
std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the modification time back instead of waiting, which gives the import an age difference far
// larger than any time stamp rounding.
void SetAge(const fs::path& p, int secondsAgo)
{
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

// Looks for the part inside single entries, so text spread over two entries is not found. One
// entry may itself contain a line break, which is why some tests search for parts with \r\n in
// them.
bool HasLine(const std::vector<std::string>& lines, const std::string& part)
{
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// Numbers the entries from P0, so two paths become P0 and P1 in the given order. The values go in
// unescaped: a path with an ampersand, a less-than sign or a double quote would make the file
// invalid.
std::string Xci(const std::vector<std::string>& paths)
{
    std::string s = "<KVR_Connection><KVR_Document Name=\"XCI\"><Paths>";
    int i = 0;
    for (const auto& p : paths)
        s += "<Path Name=\"P" + std::to_string(i++) + "\" Value=\"" + p + "\"/>";
    return s + "</Paths></KVR_Document></KVR_Connection>";
}

// Returns the values in document order, so a comparison also checks that no entry was lost, added
// or moved. The load is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::vector<std::string> XciPaths(const fs::path& file)
{
    XMLFile xml;
    EXPECT_TRUE(xml.Load(file.string())) << file;
    std::vector<std::string> out;
    XMLNode paths = xml.RootElement().FindChild("KVR_Document", "Name", "XCI").Child("Paths");
    for (XMLNode p = paths.Child("Path"); p.Valid(); p = p.Next("Path"))
        out.push_back(p.GetAttribute("Value"));
    return out;
}

// Every test gets its own data and configuration roots, so that tests run in
// parallel and never see each other's registry.
class Migrada : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name keeps tests apart and the process id keeps apart parallel runs of the same
        // test.
        root = fs::temp_directory_path() /
               ("migrada-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // Process ids are reused, so a tree left by a run that was killed could otherwise be taken
        // for this test's data.
        fs::remove_all(root);
        ::setenv("KVR_DATA_ROOT", (root / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (root / "config").c_str(), 1);
        // Has to follow the two setenv calls, because the folders are worked out from the roots in
        // force at this moment.
        folders = MigradaFolders::FromSettings();
        // The program true ignores its arguments and exits with 0, so the permission step can
        // succeed without touching an ACL.
        folders.aclTool = "true"; // most tests are not about the ACLs
    }
    // Also runs after a failed ASSERT or a skip, so the tree goes in those cases too.
    void TearDown() override { fs::remove_all(root); }

    // Adds the export header, so the body starts directly with a bracketed key. A failed ASSERT in
    // here ends only this helper and marks the test as failed; the calling test goes on.
    void Registry(const std::string& body)
    {
        std::string error;
        ASSERT_TRUE(CKVRWinRegistry::ImportRegText("REGEDIT4\r\n\r\n" + body, "fixture.reg", &error)) << error;
    }
    // Any failure to open counts as a missing key. Read access is enough for the question and
    // leaves the registry as it is.
    bool HasKey(CKVRWinRegistry::Root r, const std::string& key)
    {
        CKVRWinRegistry reg;
        return reg.Open(r, key, CKVRWinRegistry::AccessRead);
    }
    // Every call builds a new CMigradaImport from the present folders, so the returned lines
    // belong to this run alone. The ui is shared instead: questions and messages of several runs
    // add up until a test clears them.
    std::vector<std::string> Run(char action, int level = 0, bool notFirst = false)
    {
        CMigradaImport work(folders, &ui);
        work.Run(action, level, notFirst);
        return work.LogLines();
    }

    fs::path root;
    MigradaFolders folders;
    RecordingUi ui;
};
} // namespace

TEST(MigradaCommandLine, FlagsByPrefixAfterTrimAndUpperCase)
{
    struct Case
    {
        std::vector<const char*> args;
        // 0 means that the row does not compare the action; such rows are about the level or the
        // first-run flag.
        char action;
        int level;
        bool notFirst;
    } cases[] = {
        {{}, 'M', 0, false},
        {{"/a=d"}, 'D', 0, false},
        {{"/A=  e"}, 'E', 0, false},
        {{"-da"}, 0, 2, false},
        {{"/Dxyz"}, 0, 1, false},
        {{"/nothing"}, 0, 0, true},
        {{"/X", "plain", "/A="}, 'M', 0, false},
    };
    // A new parser for each row keeps flags from carrying over. The rows show the prefix rule:
    // "-da" gives level 2 but "/Dxyz" level 1, "/nothing" counts as the N flag, and an "/A="
    // without a letter leaves the action at M.
    for (const auto& c : cases)
    {
        // The parser gets an argument list like that of main, so the program name takes the first
        // place and is included in the count.
        std::vector<const char*> argv{"Migrada"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CMGCommandLine cl;
        cl.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        std::string name = c.args.empty() ? "(none)" : c.args[0];
        if (c.action)
        {
            EXPECT_EQ(cl.m_cAction, c.action) << name;
        }
        EXPECT_EQ(cl.m_nTaskholdLevel, c.level) << name;
        EXPECT_EQ(cl.m_bNotFirstRun, c.notFirst) << name;
    }
    // The file name is the argument after --import-reg and keeps its space and its lower case. The
    // /N behind it must still be seen as a flag, which shows that only one argument was taken.
    const char* withReg[] = {"Migrada", "--import-reg", "old machine.reg", "/N"};
    CMGCommandLine cl;
    cl.ParseCommandLine(4, withReg);
    ASSERT_EQ(cl.m_regFiles.size(), 1u);
    EXPECT_EQ(cl.m_regFiles[0], "old machine.reg");
    EXPECT_TRUE(cl.m_bNotFirstRun);
}

// A root matches only at the start of the value and only up to a separator: "c:\older\jobs" and
// "d:\c:\old\jobs" stay as they are. Case and slash direction do not matter for the match, but the
// rest keeps its case, so "C:\OLD\Jobs\Day 1" becomes "/new/root/Jobs/Day 1".
TEST(MigradaRewrite, RootReplacedIgnoringCaseRestKeepsItsOwn)
{
    struct Case
    {
        const char* value;
        const char* expected; // nullptr: not rewritten
    } cases[] = {
        {"c:\\old\\jobs", "/new/root/jobs"},
        {"C:\\OLD\\Jobs\\Day 1", "/new/root/Jobs/Day 1"},
        {"c:/old", "/new/root"},
        {"c:\\older\\jobs", nullptr},
        {"d:\\c:\\old\\jobs", nullptr},
        {"/data/VelmarkSorvex4/Templates", "/new/root/Templates"},
        {"", nullptr},
    };
    for (const auto& c : cases)
    {
        std::string out;
        // The old data folder is matched as well as the aliases, as the Templates row shows. The
        // alias ends in a backslash here, and "c:/old" without one must match all the same.
        bool rewritten = CMigradaImport::RewritePath(c.value, "/data/VelmarkSorvex4", {"c:\\old\\"}, "/new/root", out);
        EXPECT_EQ(rewritten, c.expected != nullptr) << c.value;
        if (c.expected)
        {
            EXPECT_EQ(out, c.expected) << c.value;
        }
    }
}

TEST_F(Migrada, ActionDMovesOnlyTheDataFilesBesideThePrograms)
{
    const fs::path& prog = folders.programFolder;
    Write(prog / "Tavi.exe", "program");
    Write(prog / "KVRCommon.DLL", "library");
    Write(prog / "Help.chm", "help");
    Write(prog / "Cutter.fid", "template");
    Write(prog / ".hidden", "hidden");
    // The path names the program folder on purpose: if action D rewrote connection files, this
    // value would change and the comparison below would fail.
    Write(prog / "Connections" / "Cutter.xci", Xci({folders.programFolder.string() + "/Jobs"}));
    Write(prog / "Installer" / "setup.ini", "installer");
    // Gives a registry import something to work on, so that the later checks can tell that action
    // D leaves the registry alone.
    Registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4]\r\n\"Port\"=dword:00000005\r\n");

    auto log = Run('D');

    const fs::path& dst = folders.newDataFolder;
    EXPECT_EQ(Read(dst / "Cutter.fid"), "template");
    EXPECT_FALSE(fs::exists(prog / "Cutter.fid"));
    // Programs, libraries, help files, hidden files and the Installer folder stay. The upper-case
    // DLL shows that the extension is compared without regard to case.
    for (const char* kept : {"Tavi.exe", "KVRCommon.DLL", "Help.chm", ".hidden", "Installer/setup.ini"})
    {
        EXPECT_TRUE(fs::exists(prog / kept)) << kept;
        EXPECT_FALSE(fs::exists(dst / kept)) << kept;
    }
    // The sub-folder moved whole, the connection file untouched.
    EXPECT_FALSE(fs::exists(prog / "Connections"));
    EXPECT_EQ(XciPaths(dst / "Connections" / "Cutter.xci"), std::vector<std::string>{prog.string() + "/Jobs"});
    EXPECT_TRUE(HasKey(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex4"));
    // The M action leaves this key behind after an import, so its absence here means that none
    // took place.
    EXPECT_FALSE(HasKey(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex468"));
    EXPECT_FALSE(fs::exists(folders.appDataPath / "Settings" / "Settings.xml"));
    EXPECT_TRUE(HasLine(log, "Setting permissions on " + dst.string()));
    // A transfer is logged as one entry with source, line break, destination and error number,
    // where 0 stands for success.
    EXPECT_TRUE(HasLine(log, (prog / "Cutter.fid").string() + " to\r\n" + (dst / "Cutter.fid").string() + " : 0"));
}

TEST_F(Migrada, FirstRunCopiesTheOldDataFolderUnlessNotFirstRun)
{
    // Both rounds use the same files and differ only in the flag, so the flag alone explains
    // whether the Templates file arrives.
    for (bool notFirst : {true, false})
    {
        // The first round has already changed the registry and the folders, and the second must
        // not find any of that.
        fs::remove_all(root);
        Write(folders.oldDataFolder / "Templates" / "1 - Circle.bmp", "bmp");
        Registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4]\r\n\"Port\"=\"5\"\r\n");
        Run('M', 0, notFirst);
        EXPECT_EQ(fs::exists(folders.newDataFolder / "Templates" / "1 - Circle.bmp"), !notFirst) << notFirst;
        // Copied, not moved.
        EXPECT_TRUE(fs::exists(folders.oldDataFolder / "Templates" / "1 - Circle.bmp"));
        // With M the registry is imported on every run.
        EXPECT_FALSE(HasKey(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex4")) << notFirst;
        EXPECT_TRUE(HasKey(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex468")) << notFirst;
    }
}

// The time stamps decide which content wins, but not whether the source goes. With newer.txt the
// source is an hour old, so the destination is kept and the source is still deleted; with
// older.txt the destination is an hour old and is overwritten.
TEST_F(Migrada, NewerDestinationSurvivesAndItsMovedSourceGoes)
{
    Write(folders.programFolder / "newer.txt", "old");
    Write(folders.newDataFolder / "newer.txt", "kept");
    SetAge(folders.programFolder / "newer.txt", 3600);
    Write(folders.programFolder / "older.txt", "replacement");
    Write(folders.newDataFolder / "older.txt", "stale");
    SetAge(folders.newDataFolder / "older.txt", 3600);

    Run('D');

    EXPECT_EQ(Read(folders.newDataFolder / "newer.txt"), "kept");
    EXPECT_FALSE(fs::exists(folders.programFolder / "newer.txt"));
    EXPECT_EQ(Read(folders.newDataFolder / "older.txt"), "replacement");
    EXPECT_FALSE(fs::exists(folders.programFolder / "older.txt"));
}

// A folder ending in _dmf loses the suffix inside the program folder: Jobs_dmf/b.txt becomes
// Jobs/b.txt. The new data folder must hold it under neither name, or the rename and the move
// would both have handled it.
TEST_F(Migrada, InstallerAndDmfFolders)
{
    Write(folders.programFolder / "Installer" / "a.txt", "a");
    Write(folders.programFolder / "Jobs_dmf" / "b.txt", "b");
    Run('D');
    EXPECT_TRUE(fs::exists(folders.programFolder / "Installer" / "a.txt"));
    // Renamed in place, not copied.
    EXPECT_TRUE(fs::exists(folders.programFolder / "Jobs" / "b.txt"));
    EXPECT_FALSE(fs::exists(folders.newDataFolder / "Jobs_dmf"));
    EXPECT_FALSE(fs::exists(folders.newDataFolder / "Jobs"));
}

TEST_F(Migrada, ConnectionFilePathsRewrittenFromTheOldRoots)
{
    // The alias is the Windows spelling under which files and registry values name the old data
    // folder. It has to be set before Run, which passes folders on.
    folders.oldDataAliases = {"c:\\old"};
    // One path lies below the alias, one below no old root and one below the real old folder. The
    // first and third must change, while the second must come through letter for letter.
    Write(folders.oldDataFolder / "Connections" / "Cutter.xci",
          Xci({"c:\\old\\jobs", "C:\\Other\\Keep Case", (folders.oldDataFolder / "Templates").string()}));
    // A file that cannot be parsed must still be copied byte for byte and only be reported in the
    // log.
    Write(folders.oldDataFolder / "Connections" / "Broken.xci", "not <xml");
    // The four backslashes in the source are two in the export and one in the value.
    // ConnectionsFolder ends in a backslash and a space, and the result expected below has
    // neither, so the value has to be trimmed before it is used.
    Registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\ConnMgr]\r\n\"ConnectionsFolder\"=\"c:\\\\old\\\\Connections\\\\ \"\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Pelmo]\r\n\"SettingsFile\"=\"C:\\\\OLD\\\\Pelmo\\\\Pelmo.ini\"\r\n");

    auto log = Run('M');

    fs::path connections = folders.newDataFolder / "Connections";
    EXPECT_EQ(XciPaths(connections / "Cutter.xci"),
              (std::vector<std::string>{(folders.newDataFolder / "jobs").string(), "C:\\Other\\Keep Case",
                                        (folders.newDataFolder / "Templates").string()}));
    EXPECT_EQ(Read(connections / "Broken.xci"), "not <xml");
    EXPECT_TRUE(HasLine(log, "Broken.xci is not a connection file"));
    EXPECT_TRUE(HasLine(log, "Connection folder set to " + connections.string()));
    EXPECT_TRUE(HasLine(log, "xci save Success"));

    // The connection folder is looked up in the XML store, while the Pelmo value below is looked
    // up in the Windows registry: the two settings end up in different places.
    CKVRXMLRegistry store;
    std::string value;
    ASSERT_TRUE(store.OpenQuarnexSubKey("ConnMgr", CKVRXMLRegistry::AccessRead));
    ASSERT_TRUE(store.GetValue("ConnectionsFolder", value));
    EXPECT_EQ(value, connections.string());
    // The registry's Pelmo value was set, so the rewritten one goes back there too.
    CKVRWinRegistry reg;
    ASSERT_TRUE(reg.OpenQuarnexSubKey("Pelmo", CKVRWinRegistry::AccessRead));
    ASSERT_TRUE(reg.GetValue("SettingsFile", value));
    EXPECT_EQ(value, (folders.newDataFolder / "Pelmo" / "Pelmo.ini").string());
}

TEST_F(Migrada, RegistryValuesBecomeSettingsAttributesOnce)
{
    Registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4]\r\n\"Port\"=dword:00000005\r\n"
             "\"Last Folder\"=\"C:\\\\Jobs\"\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4\\Vision]\r\n\"Camera\"=\"2\"\r\n");

    auto log = Run('M');

    fs::path settings = folders.appDataPath / "Settings";
    XMLFile xml;
    ASSERT_TRUE(xml.Load((settings / "Settings.xml").string()));
    XMLNode s = xml.RootElement();
    // Attribute names are the value names with an underscore in front and unsuitable characters as
    // _xHHHH_, so "Last Folder" turns into _Last_x0020_Folder. The dword 00000005 arrives as the
    // decimal text 5.
    EXPECT_EQ(s.Name(), "Settings");
    EXPECT_EQ(s.GetAttribute("_Port"), "5");
    EXPECT_EQ(s.GetAttribute("_Last_x0020_Folder"), "C:\\Jobs");
    // A sub-key becomes a folder with a Settings.xml of its own, so Camera is not among the
    // attributes of the parent file.
    XMLFile sub;
    ASSERT_TRUE(sub.Load((settings / "Vision" / "Settings.xml").string()));
    EXPECT_EQ(sub.RootElement().GetAttribute("_Camera"), "2");
    EXPECT_FALSE(HasKey(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex4"));
    EXPECT_TRUE(HasLine(log, "Attribute Port=5 moved from HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4 to " +
                                 (settings / "Settings.xml").string() + "\r\n"));
    EXPECT_TRUE(HasLine(log, "XML Save Success"));
    EXPECT_TRUE(ui.messages.empty());

    // The first run removed the key, so the second has nothing to move. The file has to stay the
    // same byte for byte, not merely hold the same values.
    std::string before = Read(settings / "Settings.xml");
    auto second = Run('M', 0, true);
    EXPECT_FALSE(HasLine(second, "Attribute "));
    EXPECT_EQ(Read(settings / "Settings.xml"), before);
}

TEST_F(Migrada, FailedSaveKeepsTheRegistryKey)
{
    Registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4]\r\n\"Port\"=\"5\"\r\n");
    // A file where the settings folder should be: the save cannot happen.
    // The settings live apart from the new data folder here, so that this
    // is still a first run, where the failure is shown.
    folders.appDataPath = root / "elsewhere";
    // A regular file with the folder's name makes it impossible to create Settings.xml below it,
    // whatever rights the test runs with.
    Write(folders.appDataPath / "Settings", "in the way");

    auto log = Run('M');

    EXPECT_TRUE(HasLine(log, "XML Save Failed"));
    // The key goes only after a save that worked. Here it still holds the only copy of Port, so
    // deleting it would lose the setting.
    EXPECT_TRUE(HasKey(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex4"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "Could not import the registry settings from the previous version.");
}

TEST_F(Migrada, FailedFileTransferLeavesBothSidesWhole)
{
    Write(folders.programFolder / "job.txt", "source");
    // A directory that is not empty cannot be replaced by renaming a file over it, so the transfer
    // fails at its last step.
    fs::create_directories(folders.newDataFolder / "job.txt" / "in the way");
    // Makes the destination older than the source; otherwise it would be kept for being newer and
    // the failure would never be reached. It comes after the sub-folder is made, since that renews
    // the directory's time.
    SetAge(folders.newDataFolder / "job.txt", 7200);

    auto log = Run('D');

    EXPECT_EQ(Read(folders.programFolder / "job.txt"), "source");
    EXPECT_TRUE(fs::is_directory(folders.newDataFolder / "job.txt" / "in the way"));
    // The attempt must be logged, but not with error number 0.
    EXPECT_FALSE(HasLine(log, "job.txt : 0"));
    EXPECT_TRUE(HasLine(log, "job.txt to\r\n"));
    // Temporary files carry .migrada- in their names, and a failed transfer has to clear them
    // away.
    for (const auto& e : fs::directory_iterator(folders.newDataFolder))
        EXPECT_EQ(e.path().filename().string().find(".migrada-"), std::string::npos) << e.path();
}

TEST_F(Migrada, FullDiskKeepsTheOldDestination)
{
    // A tiny file system of this test's own, in a private mount namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "cannot make a private mount namespace: " << std::strerror(errno);
    // The private mount namespace keeps the mount below from showing up in the rest of the system.
    fs::path small = root / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs";
    // 256 KiB cannot fit into the 64 KiB file system, so the copy runs out of space while it
    // writes. The source lies outside the small mount and is not limited by it.
    Write(root / "source" / "big.dat", std::string(256 * 1024, 'x'));
    Write(small / "big.dat", "the good old file");
    // An hour's age makes the source the newer file, so that the copy is really tried.
    SetAge(small / "big.dat", 3600);

    CMigradaImport work(folders, &ui);
    work.CopyFolder(root / "source", small, false, false, false);

    EXPECT_EQ(Read(small / "big.dat"), "the good old file");
    // 28 is the Linux number of ENOSPC. The old content can only survive if the new data is
    // written beside the file and put in its place once complete.
    EXPECT_TRUE(HasLine(work.LogLines(), "big.dat : 28")) << "ENOSPC logged with the file";
    for (const auto& e : fs::directory_iterator(small))
        EXPECT_EQ(e.path().filename(), "big.dat") << "left behind: " << e.path();
    EXPECT_TRUE(fs::exists(root / "source" / "big.dat"));
    ::umount(small.c_str());
}

TEST_F(Migrada, TaskholdImportAsksAtLevelTwo)
{
    const char* taskhold = "[HKEY_CURRENT_USER\\SOFTWARE\\Quarnex\\Taskhold\\Digitize]\r\n\"Path\"=\"C:\\\\Dig\"\r\n"
                           "[HKEY_CURRENT_USER\\SOFTWARE\\Quarnex\\Taskhold\\Workspaces\\Shop A\\HotWatch]\r\n"
                           "\"InBox\"=\"C:\\\\In\"\r\n";
    // Imported once for all the runs below: the refused run must leave the key in place, or the
    // second run would have nothing to import.
    Registry(taskhold);
    fs::path xmi = folders.appDataPath / "XMI Files";

    ui.answer = false;
    Run('M', 2);
    EXPECT_EQ(ui.questions.size(), 1u);
    EXPECT_TRUE(HasKey(CKVRWinRegistry::CurrentUser, "SOFTWARE\\Quarnex\\Taskhold"));
    EXPECT_FALSE(fs::exists(xmi / "Default - (Imported from Taskhold).xci"));

    // With consent, the keys directly below Taskhold go into the Default file and each workspace
    // into one named after it, so Shop A gets its own.
    ui.answer = true;
    Run('M', 2);
    CXCIFile xci;
    ASSERT_TRUE(xci.Load((xmi / "Default - (Imported from Taskhold).xci").string()));
    EXPECT_EQ(xci.GetPath("Digitize_Folder"), "C:\\Dig");
    ASSERT_TRUE(xci.Load((xmi / "Shop A - (Imported from Taskhold).xci").string()));
    EXPECT_EQ(xci.GetPath("HotWatch_Inbox"), "C:\\In");

    // Level 1 asks nothing; another letter than M imports nothing.
    ui.questions.clear();
    // The files of the accepted run would otherwise look like the result of the next one.
    fs::remove_all(xmi);
    Run('E', 1);
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_FALSE(fs::exists(xmi / "Default - (Imported from Taskhold).xci"));
}

TEST_F(Migrada, PermissionsGoToOneGroupThroughAcls)
{
    // Skips where ACLs cannot be set for this group, so that a limit of the machine is not
    // reported as a failed import.
    if (std::string why = testcaps::AclProblem(root / "probe", "users"); !why.empty())
        GTEST_SKIP() << why;
    folders.aclTool = "setfacl";
    folders.accessGroup = "users";
    Write(folders.programFolder / "a.txt", "a");
    auto log = Run('D');
    // The default ACL of a folder is what new entries in it inherit, so it decides about files
    // made after the import.
    acl_t acl = acl_get_file(folders.newDataFolder.c_str(), ACL_TYPE_DEFAULT);
    if (!acl)
        GTEST_SKIP() << "this file system keeps no ACLs";
    char* text = acl_to_text(acl, nullptr);
    std::string defaults = text ? text : "";
    // Both the text and the ACL are allocated by the library and each needs its own acl_free; the
    // text has been copied into a string before.
    acl_free(text);
    acl_free(acl);
    EXPECT_NE(defaults.find("group:users:rwx"), std::string::npos) << defaults;
    // Files get rw- where folders get rwx, because x on a folder means entering it and on a file
    // running it.
    acl = acl_get_file((folders.newDataFolder / "a.txt").c_str(), ACL_TYPE_ACCESS);
    ASSERT_TRUE(acl);
    text = acl_to_text(acl, nullptr);
    std::string access = text ? text : "";
    acl_free(text);
    acl_free(acl);
    EXPECT_NE(access.find("group:users:rw-"), std::string::npos) << access;
    EXPECT_EQ(access.find("other::rw"), std::string::npos) << access;

    // A name that would add entries of its own never reaches the tool.
    folders.accessGroup = "users,u:nobody:rwx";
    log = Run('D');
    EXPECT_TRUE(HasLine(log, "Failed to set permissions on " + folders.newDataFolder.string()));
    acl = acl_get_file(folders.newDataFolder.c_str(), ACL_TYPE_ACCESS);
    text = acl_to_text(acl, nullptr);
    EXPECT_EQ(std::string(text).find("user:nobody"), std::string::npos);
    acl_free(text);
    acl_free(acl);
}

TEST_F(Migrada, RefusedExportStopsBeforeAnythingMoves)
{
    // The program runs as its own process and cannot see folders.aclTool, so the harmless tool is
    // put into the stored settings instead.
    CKVRXMLRegistry store;
    ASSERT_TRUE(store.OpenQuarnexSubKey("Migrada", CKVRXMLRegistry::AccessWrite | CKVRXMLRegistry::AccessCreate));
    ASSERT_TRUE(store.SetValue("AccessTool", "true"));
    store.Close();
    Write(folders.programFolder / "job.txt", "stays");
    // Serves as the whole valid export further down and as the start of the cut-off one. Its key
    // is written in the Wow6432Node form, and Port must still arrive in Settings.xml.
    const std::string good = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Quarnex\\Sorvex4]\r\n\"Port\"=\"5\"\r\n";
    struct Case
    {
        const char* name;
        std::string text;
        const char* said;
    } cases[] = {
        {"damaged.reg", "\x01\x02 this is no export", "damaged.reg, line 1: not a registry export"},
        {"cut off.reg", good + "\"Blob\"=hex:01,02,\\\r\n",
         "cut off.reg, line 5: hex data continued past the end of the file"},
    };
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const auto& c : cases)
    {
        fs::path bad = root / c.name;
        Write(bad, c.text);
        std::string output;
        int rc = LaunchAppCaptured(std::string(KVR_BIN_DIR) + "/Migrada",
                                   {"--import-reg", (root / c.name).string(), "/N"}, output, 30000);
        EXPECT_EQ(rc, 2) << c.name;
        // The expected text starts with the file name, so joining it to root gives the full path
        // followed by the line number and the reason.
        EXPECT_NE(output.find((root / c.said).string()), std::string::npos) << output;
        // The export is read before any file is touched, so a refusal leaves job.txt in place and
        // creates no settings.
        EXPECT_EQ(Read(folders.programFolder / "job.txt"), "stays") << c.name;
        EXPECT_FALSE(fs::exists(folders.newDataFolder / "job.txt")) << c.name;
        EXPECT_FALSE(fs::exists(folders.appDataPath / "Settings")) << c.name;
    }

    // An export that reads runs the import; outside text in its values is
    // text in the log, not markup.
    fs::path export_ = root / "old machine.reg";
    Write(export_, good + "\"Note\"=\"<script>alert(1)</script> & <b>bold\"\r\n");
    int rc = LaunchApp(std::string(KVR_BIN_DIR) + "/Migrada", {"--import-reg", export_.string(), "/N"}, true);
    ASSERT_EQ(rc, 0);
    XMLFile xml;
    ASSERT_TRUE(xml.Load((folders.appDataPath / "Settings" / "Settings.xml").string()));
    EXPECT_EQ(xml.RootElement().GetAttribute("_Port"), "5");
    // The parser has undone the XML escaping here, so the value must equal the registry text
    // exactly.
    EXPECT_EQ(xml.RootElement().GetAttribute("_Note"), "<script>alert(1)</script> & <b>bold");
    // /N holds back the copy of the old data folder, not the move out of the program folder.
    EXPECT_EQ(Read(folders.newDataFolder / "job.txt"), "stays");
    // Both logs must show the value with its markup characters escaped, and exactly once: escaping
    // twice would turn &lt; into &amp;lt; and miss the expected text.
    for (const char* logName : {"Migrada.html", "MasterLog.html"})
    {
        std::string log = Read(folders.appDataPath / "Logs" / logName);
        EXPECT_NE(log.find("XML Save Success"), std::string::npos) << logName;
        EXPECT_EQ(log.find("<script>"), std::string::npos) << logName;
        EXPECT_EQ(log.find("<b>bold"), std::string::npos) << logName;
        EXPECT_NE(log.find("Attribute Note=&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;bold moved"),
                  std::string::npos)
            << logName;
    }
}

TEST_F(Migrada, ConnectionFilesLoseTheOldPathsWhereverTheConnectionsFolderIs)
{
    // The old machine's paths as its files had them: the data folder and the
    // program folder in their Windows form.
    const std::string oldXmi = "C:\\ProgramData\\VelmarkSorvex4\\XMI Files\\Cutter.xmi";
    const std::string oldJobs = "C:\\Program Files\\Quarnex\\Sorvex4\\Jobs";
    struct Case
    {
        const char* name;
        const char* key; // ConnMgr\ConnectionsFolder of the export, "" = none
        bool inProgramFolder;
    } cases[] = {
        {"KeyNamesTheProgramFolder", "C:\\\\Program Files\\\\Quarnex\\\\Sorvex4\\\\Connections", true},
        {"KeyNamesTheOldDataFolder", "C:\\\\ProgramData\\\\VelmarkSorvex4\\\\Connections", false},
        {"NoKey", "", true},
    };
    for (const auto& c : cases)
    {
        fs::remove_all(root);
        // The folders are worked out afresh because the settings below root have just been
        // deleted; the tool has to be replaced again for the same reason.
        folders = MigradaFolders::FromSettings();
        folders.aclTool = "true";
        // The old data folder exists in every round, even when the connection file lies beside the
        // programs.
        fs::create_directories(folders.oldDataFolder / "XMI Files");
        fs::path from = (c.inProgramFolder ? folders.programFolder : folders.oldDataFolder) / "Connections";
        Write(from / "Cutter.xci", Xci({oldXmi, oldJobs}));
        if (*c.key)
            Registry(std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\ConnMgr]\r\n\"ConnectionsFolder\"=\"") +
                     c.key + "\"\r\n");

        Run('M');

        fs::path file = folders.newDataFolder / "Connections" / "Cutter.xci";
        // Both old roots lead to the one new data folder, so the XMI file and Jobs end up side by
        // side below it. No alias is set in this test: the Windows forms must be recognised
        // without one.
        EXPECT_EQ(XciPaths(file), (std::vector<std::string>{(folders.newDataFolder / "XMI Files/Cutter.xmi").string(),
                                                            (folders.newDataFolder / "Jobs").string()}))
            << c.name;
    }
}

TEST_F(Migrada, AclGivesFilesRwAndFoldersRwxOnEveryRun)
{
    if (std::string why = testcaps::AclProblem(root / "probe", "users"); !why.empty())
        GTEST_SKIP() << why;
    folders.aclTool = "setfacl";
    folders.accessGroup = "users";
    Write(folders.programFolder / "Jobs" / "a.txt", "a");
    Run('D');
    acl_t probe = acl_get_file(folders.newDataFolder.c_str(), ACL_TYPE_DEFAULT);
    if (!probe)
        GTEST_SKIP() << "this file system keeps no ACLs";
    acl_free(probe);
    // A file made later inherits the default ACL (entries with x, masked);
    // an old script keeps the x its owner gave it.
    Write(folders.newDataFolder / "Jobs" / "later.txt", "later");
    Write(folders.newDataFolder / "tool.sh", "#!/bin/sh\n");
    fs::permissions(folders.newDataFolder / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
    // The first of these runs has to reach files that no longer move, and the second must not undo
    // or add to what the first one did.
    Run('D');
    Run('D');

    auto accessAcl = [](const fs::path& p) {
        acl_t acl = acl_get_file(p.c_str(), ACL_TYPE_ACCESS);
        char* text = acl ? acl_to_text(acl, nullptr) : nullptr;
        std::string out = text ? text : "";
        acl_free(text);
        acl_free(acl);
        return out;
    };
    for (const auto& file : {fs::path("Jobs/a.txt"), fs::path("Jobs/later.txt"), fs::path("tool.sh")})
    {
        fs::path p = folders.newDataFolder / file;
        struct stat st{};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        // On a file with an ACL the group bits of the mode show the mask, so a missing group x
        // means that no named group can run the file.
        EXPECT_EQ(st.st_mode & S_IXGRP, 0u) << p << ": " << accessAcl(p);
        EXPECT_NE(accessAcl(p).find("group:users:rw-"), std::string::npos) << accessAcl(p);
        EXPECT_NE(accessAcl(p).find("mask::rw-"), std::string::npos) << accessAcl(p);
    }
    // Only the owner's x may remain, and access reports -1 when it is gone.
    EXPECT_NE(::access((folders.newDataFolder / "tool.sh").c_str(), X_OK), -1) << "the owner's x stays";
    for (const auto& folder : {folders.newDataFolder, folders.newDataFolder / "Jobs"})
        EXPECT_NE(accessAcl(folder).find("group:users:rwx"), std::string::npos) << accessAcl(folder);
}

TEST_F(Migrada, HostileExportsImportWholeOrStayInTheRegistry)
{
    // Many values: every one arrives (a benchmark times it).
    std::string many = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4]\r\n";
    for (int i = 0; i < 100000; ++i)
        many += "\"V" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\r\n";
    Registry(many);
    CMigradaImport work(folders, &ui);
    fs::path settings = folders.appDataPath / "Settings";
    // Called directly, so that its return value can be checked and no other step of the import
    // takes part.
    ASSERT_TRUE(work.ImportRegistryKey("SOFTWARE\\Quarnex\\Sorvex4", settings));
    XMLFile xml;
    ASSERT_TRUE(xml.Load((settings / "Settings.xml").string()));
    std::size_t count = 0;
    for (XMLAttr a = xml.RootElement().FirstAttribute(); a.Valid(); a = a.Next())
        ++count;
    // The exact count shows that no value is lost or merged and that the import adds no attribute
    // of its own.
    EXPECT_EQ(count, 100000u);
    EXPECT_EQ(xml.RootElement().GetAttribute("_V99999"), "99999");
    EXPECT_FALSE(HasKey(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex4"));

    // Keys nested past the bound (put there by other means than an export)
    // are not followed: the rest is imported and the key stays for a look.
    std::string deep = "SOFTWARE\\Quarnex\\Sorvex4";
    for (int i = 0; i < CKVRWinRegistry::MaxKeyDepth + 10; ++i)
        deep += "\\k";
    {
        // The block closes the key before the import opens it. The first import removed Sorvex4,
        // so the whole chain is made anew here.
        CKVRWinRegistry reg;
        ASSERT_TRUE(reg.Open(CKVRWinRegistry::LocalMachine, deep));
        ASSERT_TRUE(reg.SetValue("x", "1"));
    }
    CMigradaImport again(folders, &ui);
    // Too deep a nesting is no failure of the call. The key has to stay, because the value x at
    // its bottom was not imported.
    EXPECT_TRUE(again.ImportRegistryKey("SOFTWARE\\Quarnex\\Sorvex4", settings));
    EXPECT_TRUE(HasLine(again.LogLines(), "holds keys nested more than 64 levels deep"));
    EXPECT_TRUE(HasKey(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex4"));
}

TEST_F(Migrada, SettingsFileHoldsOnlyWhatXmlCanHold)
{
    // hex(1) is a string given as raw bytes: 01 and 02 are control characters, 41 is the letter A
    // and 00 ends it. The literals are split after some \x escapes because a following C or e
    // would be read as another hex digit.
    Registry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4]\r\n"
             "\"Ctl\"=hex(1):01,02,41,00\r\n"
             "\"Temp\xC2\xB0" "C \xC3\x97 Gr\xC3\xB6\xC3\x9F" "e\"=\"x\"\r\n"
             "\"a:b\"=\"_x0041_ stays text\"\r\n"
             "\"Lines\"=\"tab\there\"\r\n");
    Run('M');
    fs::path file = folders.appDataPath / "Settings" / "Settings.xml";
    // A strict reader of XML 1.0 takes the file and sees each value as it
    // was, with what XML cannot hold as _xHHHH_.
    const char* script = "import sys, xml.parsers.expat\n"
                         "p = xml.parsers.expat.ParserCreate()\n"
                         "out = []\n"
                         "p.StartElementHandler = lambda n, a: out.extend(sorted(a.items()))\n"
                         "p.Parse(open(sys.argv[1], 'rb').read(), True)\n"
                         "for k, v in out: print(k + '=' + v)\n";
    std::string output;
    int rc = LaunchAppCaptured("/usr/bin/env", {"python3", "-c", script, file.string()}, output, 30000);
    // env exits with 127 when it cannot find the command, so a missing interpreter skips the test
    // instead of failing it.
    if (rc == 127 || rc == -1)
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(rc, 0) << output << "\n" << Read(file);
    EXPECT_NE(output.find("_Ctl=_x0001__x0002_A\n"), std::string::npos) << output;
    // The degree sign and the multiplication sign are no name characters; the
    // letters of "Größe" are.
    EXPECT_NE(output.find("_Temp_x00B0_C_x0020__x00D7__x0020_Gr\xC3\xB6\xC3\x9F" "e=x\n"), std::string::npos) << output;
    // Text that already looks like an escape gets its underscore escaped: _x0041_ is written as
    // _x005F_x0041_, or a reader that decodes it would see the letter A.
    EXPECT_NE(output.find("_a_x003A_b=_x005F_x0041_ stays text\n"), std::string::npos) << output;
    // An XML parser turns a plain tab in an attribute into a space, so the tab survives only if it
    // was written as a character reference.
    EXPECT_NE(output.find("_Lines=tab\there\n"), std::string::npos) << output;
}
