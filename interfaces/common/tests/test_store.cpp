#include "CKVRWinRegistry.h"
#include "Capabilities.h"
#include "CKVRXMLRegistry.h"
#include "KVRSystem.h"
#include "test_env.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Starts the helper without waiting, so several can run at once; each pid goes to WaitHelper for
// collection. A failed launch is recorded with EXPECT because ASSERT cannot be used in a function
// that returns a value.
pid_t StartHelper(const std::vector<std::string>& args)
{
    KVRProcessInfo info;
    EXPECT_EQ(LaunchApp(KVR_COMMON_HELPER, args, false, true, &info), 0);
    return info.pid;
}

// Returns the child's exit code, or -1 when there is none, for instance after death by a signal.
// Exit codes lie in 0 to 255, so -1 cannot be mistaken for one.
int WaitHelper(pid_t pid)
{
    int status = 0;
    // The pid is tested first because waitpid takes 0 and negative numbers as "any child of a
    // group" or "any child" and would collect the wrong process.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
} // namespace

TEST(XmlRegistry, ValuesByTypeAndUntouchedWhenAbsent)
{
    CKVRXMLRegistry reg;
    ASSERT_TRUE(reg.OpenQuarnexKey(true));
    ASSERT_TRUE(reg.Open("ConnMgr"));
    // The trailing blank is deliberate: it must survive the trip through XML unstripped.
    EXPECT_TRUE(reg.SetValue("ConnectionsFolder", std::string("/srv/conn ")));
    EXPECT_TRUE(reg.SetValue("Port", 5));
    EXPECT_TRUE(reg.SetValue("Ratio", std::string("0.25")));
    EXPECT_TRUE(reg.SetValue("Flag", std::string("true")));

    CKVRXMLRegistry again;
    ASSERT_TRUE(again.OpenQuarnexSubKey("connmgr", CKVRXMLRegistry::AccessWrite)); // names ignore case
    std::string text;
    int port = 0;
    double ratio = 0;
    bool flag = false;
    EXPECT_TRUE(again.GetValue("ConnectionsFolder", text));
    EXPECT_EQ(text, "/srv/conn ");
    EXPECT_TRUE(again.GetValue("Port", port));
    EXPECT_EQ(port, 5);
    // A value stored as a number can also be read as text: 5 comes back as "5".
    EXPECT_TRUE(again.GetValue("Port", text));
    EXPECT_EQ(text, "5");
    EXPECT_TRUE(again.GetValue("Ratio", ratio));
    // Exact comparison is fine here because 0.25 has an exact binary form.
    EXPECT_EQ(ratio, 0.25);
    EXPECT_TRUE(again.GetValue("Flag", flag));
    EXPECT_TRUE(flag);

    // Sentinels: a failed read must leave the caller's variable as it was, so defaults can be set
    // before the call.
    int keep = 99;
    std::string keepText = "keep";
    EXPECT_FALSE(again.GetValue("Missing", keep));
    EXPECT_FALSE(again.GetValue("ConnectionsFolder", keep)); // not a number
    EXPECT_FALSE(again.GetValue("Missing", keepText));
    EXPECT_EQ(keep, 99);
    EXPECT_EQ(keepText, "keep");

    EXPECT_TRUE(again.DeleteValue("Port"));
    EXPECT_FALSE(again.GetValue("Port", keep));
    // Four values were written and Port was deleted, which leaves three.
    EXPECT_EQ(again.EnumValues().size(), 3u);
}

TEST(XmlRegistry, SubKeysOpenOnlyWhenPresentWithoutCreate)
{
    // The reporter's look-up: access 2 must not create the key.
    CKVRXMLRegistry reg;
    EXPECT_FALSE(reg.OpenQuarnexSubKey("RunningApps\\12345", 2));
    EXPECT_FALSE(reg.IsOpen());
    CKVRXMLRegistry host;
    host.OpenQuarnexKey(true);
    // Open goes down from the key the handle is on, so these two calls reach RunningApps\12345 one
    // level at a time.
    ASSERT_TRUE(host.Open("RunningApps"));
    ASSERT_TRUE(host.Open("12345"));
    host.SetValue("AppID", 112);
    host.SetValue("Connection", std::string("Laser 1"));
    host.Close();
    // The same handle that failed above now succeeds, so the earlier miss is not remembered.
    ASSERT_TRUE(reg.OpenQuarnexSubKey("RunningApps\\12345", 2));
    std::string conn;
    EXPECT_TRUE(reg.GetValue("Connection", conn));
    EXPECT_EQ(conn, "Laser 1");

    CKVRXMLRegistry apps;
    ASSERT_TRUE(apps.OpenQuarnexSubKey("RunningApps", 2));
    EXPECT_EQ(apps.EnumSubkeys(), std::vector<std::string>{"12345"});
    // reg still has this key open while apps deletes it, which sets up the last check.
    EXPECT_TRUE(apps.DeleteSubKey("12345"));
    EXPECT_TRUE(apps.EnumSubkeys().empty());
    // Writing through a handle whose key was removed by someone else fails
    // instead of bringing the key back.
    EXPECT_FALSE(reg.SetValue("Connection", std::string("x")));
}

TEST(XmlRegistry, ValueWrittenByOneProcessIsReadByAnother)
{
    CKVRXMLRegistry reg;
    reg.OpenQuarnexKey();
    reg.Open("Shared");
    reg.SetValue("FromTest", std::string("hello there"));
    const fs::path out = TestRoot() / "store-get.txt";
    // Waiting for the helper to exit comes before ReadAll, otherwise the output file might be
    // missing or half written.
    EXPECT_EQ(WaitHelper(StartHelper({"store-get", "Shared", "FromTest", out.string()})), 0);
    EXPECT_EQ(ReadAll(out), "hello there");

    // The helper appends a running index to the given prefix: a count of 1 yields the single value
    // FromHelper0 = 0. That is why v starts at -1, so that 0 proves a real read.
    EXPECT_EQ(WaitHelper(StartHelper({"store-write", "Shared", "FromHelper", "1"})), 0);
    int v = -1;
    EXPECT_TRUE(reg.GetValue("FromHelper0", v)); // the cached copy notices the new file
    EXPECT_EQ(v, 0);
}

// Three writers add 150 values each to one key. If any of them saved the store from a stale copy,
// it would wipe out what the others had added meanwhile, and the total would fall short of 450.
TEST(XmlRegistry, TwoProcessesWritingAtOnceLoseNothing)
{
    const int count = 150;
    pid_t a = StartHelper({"store-write", "Race", "A", std::to_string(count)});
    pid_t b = StartHelper({"store-write", "Race", "B", std::to_string(count)});
    // This process writes too, through its own cached copy.
    CKVRXMLRegistry mine;
    // The helpers are already running, so the key may or may not exist yet; create access works in
    // both cases.
    ASSERT_TRUE(mine.OpenQuarnexSubKey("Race", CKVRXMLRegistry::AccessCreate));
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(mine.SetValue("C" + std::to_string(i), i));
    // Both helpers must have finished before the values are counted.
    EXPECT_EQ(WaitHelper(a), 0);
    EXPECT_EQ(WaitHelper(b), 0);
    CKVRXMLRegistry reg;
    ASSERT_TRUE(reg.OpenQuarnexSubKey("Race", CKVRXMLRegistry::AccessWrite));
    EXPECT_EQ(reg.EnumValues().size(), std::size_t(3 * count));
    // Each value holds its own index, for example B17 = 17, so a mix-up between names shows as
    // well as a loss.
    for (const char* p : {"A", "B", "C"})
        for (int i = 0; i < count; ++i)
        {
            int v = -1;
            EXPECT_TRUE(reg.GetValue(p + std::to_string(i), v)) << p << i;
            EXPECT_EQ(v, i);
        }
}

TEST(XmlRegistry, DamagedFileIsReportedAndSetAside)
{
    const fs::path store = CKVRXMLRegistry::StorePath();
    // The folder may not exist before the first write, and the stream below would not create it.
    fs::create_directories(store.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the registry looks at it.
    std::ofstream(store) << "this is not XML <<<";
    CKVRXMLRegistry reg;
    // Opening succeeds even on a damaged file. The damage shows in the last error text, which must
    // name the store file and say that it was moved.
    ASSERT_TRUE(reg.OpenQuarnexKey());
    std::string v = "untouched";
    EXPECT_FALSE(reg.GetValue("Anything", v));
    EXPECT_EQ(v, "untouched");
    const std::string error = CKVRXMLRegistry::GetLastError();
    EXPECT_NE(error.find(store.string()), std::string::npos) << error;
    EXPECT_NE(error.find("moved aside"), std::string::npos) << error;

    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(store.parent_path()))
        if (e.path().filename().string().find("KVRRegistry.xml.damaged-") == 0)
            aside.push_back(e.path());
    // ASSERT rather than EXPECT, because aside[0] below needs the element to exist.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadAll(aside[0]), "this is not XML <<<");

    // The store starts anew and works.
    ASSERT_TRUE(reg.Open("After"));
    EXPECT_TRUE(reg.SetValue("X", 1));
    int x = 0;
    EXPECT_TRUE(reg.GetValue("X", x));
    EXPECT_EQ(x, 1);

    // A well-formed file of something else is not a store either, and a
    // write does not overwrite it unseen.
    std::ofstream(store, std::ios::trunc) << "<html/>";
    // reg is still on the key After and has seen X. The write must notice the replaced file, so X
    // is gone and only Y is read back; writing out the old cached copy would have revived X.
    EXPECT_TRUE(reg.SetValue("Y", 2));
    EXPECT_FALSE(reg.GetValue("X", x));
    EXPECT_TRUE(reg.GetValue("Y", x));
    // Counted by content, because the file set aside earlier in this test has the same name
    // prefix.
    int aside2 = 0;
    for (const auto& e : fs::directory_iterator(store.parent_path()))
        if (e.path().filename().string().find("KVRRegistry.xml.damaged-") == 0 &&
            ReadAll(e.path()) == "<html/>")
            ++aside2;
    EXPECT_EQ(aside2, 1);
}

TEST(WinRegistry, KeysCopyDeleteAndEnumerate)
{
    CKVRWinRegistry reg;
    ASSERT_TRUE(reg.Open(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex4\\Pelmo"));
    reg.SetValue("SettingsFile", std::string("c:\\old\\pelmo.xml"));
    reg.SetValue("Count", 3);
    // Opening again moves the handle to a path counted from the given root, not from the key it
    // was on.
    ASSERT_TRUE(reg.Open(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex4\\ConnMgr"));
    reg.SetValue("ConnectionsFolder", std::string("c:\\conn"));

    CKVRWinRegistry maker;
    ASSERT_TRUE(maker.OpenQuarnexKey(false));
    EXPECT_EQ(maker.EnumSubkeys(), std::vector<std::string>{"Sorvex4"});
    ASSERT_TRUE(maker.Copy("Sorvex4", "Sorvex468"));
    // A copy into its own subtree would keep meeting the keys it has just made, so it is refused.
    EXPECT_FALSE(maker.Copy("Sorvex4", "Sorvex4\\Inner")); // into itself
    EXPECT_EQ(maker.EnumSubkeys(), (std::vector<std::string>{"Sorvex4", "Sorvex468"}));
    CKVRWinRegistry copy;
    ASSERT_TRUE(copy.OpenQuarnexSubKey("Sorvex468\\Pelmo"));
    auto values = copy.EnumValues();
    ASSERT_EQ(values.size(), 2u);
    // Values are listed in the order they were written: sorted by name, Count would come before
    // SettingsFile.
    EXPECT_EQ(values[0].name, "SettingsFile");
    EXPECT_EQ(values[0].data, "c:\\old\\pelmo.xml");
    EXPECT_EQ(values[1].type, KVRRegistryValue::Integer);
    // Integer data is handed out as decimal text, with the kind told by type.
    EXPECT_EQ(values[1].data, "3");

    // Deleting takes the subkeys along, and a second delete fails because nothing is left to
    // remove.
    EXPECT_TRUE(maker.DeleteKey("Sorvex4"));
    EXPECT_FALSE(maker.DeleteKey("Sorvex4"));
    EXPECT_EQ(maker.EnumSubkeys(), std::vector<std::string>{"Sorvex468"});
    CKVRWinRegistry gone;
    EXPECT_FALSE(gone.OpenQuarnexSubKey("Sorvex4\\Pelmo"));
}

TEST(WinRegistry, ImportsBothExportFormats)
{
    // Two layers of escapes are at work: the C++ literal yields the file text, in which a doubled
    // backslash and a backslash before a quote are escapes again. The text also covers a hex value
    // continued on a second line, a value and a key that are removed after being set, and a
    // Wow6432Node path.
    const std::string v4 = "REGEDIT4\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4]\r\n"
                           "\"Port\"=dword:00000005\r\n"
                           "\"Path\"=\"C:\\\\Program Files\\\\Sorvex \\\"4\\\"\"\r\n"
                           "@=\"default\"\r\n"
                           "\"Caf\xE9\"=\"na\xEFve \x80\"\r\n" // ANSI text
                           "\"Blob\"=hex:01,ab,\\\r\n  ff\r\n"
                           "\"Big\"=hex(b):00,00,00,00,01,00,00,00\r\n"
                           "\"Gone\"=\"x\"\r\n"
                           "\"Gone\"=-\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Quarnex\\Sorvex4]\r\n"
                           "\"Old32\"=\"yes\"\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4\\Sub]\r\n"
                           "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4\\Sub]\r\n";
    std::string error;
    ASSERT_TRUE(CKVRWinRegistry::ImportRegText(v4, "old.reg", &error)) << error;
    CKVRWinRegistry reg;
    ASSERT_TRUE(
        reg.Open(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Sorvex4", CKVRWinRegistry::AccessWrite));
    int port = 0;
    std::string s;
    EXPECT_TRUE(reg.GetValue("Port", port));
    EXPECT_EQ(port, 5);
    EXPECT_TRUE(reg.GetValue("Path", s));
    EXPECT_EQ(s, "C:\\Program Files\\Sorvex \"4\"");
    // The empty name reads the key's default value, written as @ in the export.
    EXPECT_TRUE(reg.GetValue("", s));
    EXPECT_EQ(s, "default");
    // ANSI bytes arrive as UTF-8. Byte 0xE9 becomes C3 A9, and 0x80 becomes the euro sign, as in
    // Windows-1252; Latin-1 would give a control character.
    EXPECT_TRUE(reg.GetValue("Caf\xC3\xA9", s));
    EXPECT_EQ(s, "na\xC3\xAFve \xE2\x82\xAC");
    EXPECT_TRUE(reg.GetValue("Blob", s));
    EXPECT_EQ(s, "01abff");
    EXPECT_TRUE(reg.GetValue("Big", s));
    // hex(b) is a 64-bit number with its low byte first: the 01 in the fifth place counts 2 to the
    // 32nd, which is 4294967296.
    EXPECT_EQ(s, "4294967296");
    EXPECT_FALSE(reg.GetValue("Gone", s));
    // Old32 was written under Wow6432Node, yet it is found in the plain key: the import folds both
    // views into one.
    EXPECT_TRUE(reg.GetValue("Old32", s));
    EXPECT_TRUE(reg.EnumSubkeys().empty());

    // Version 5: UTF-16 with a byte-order mark; hex(2) and hex(7) are UTF-16 too.
    const std::u16string v5 = u"Windows Registry Editor Version 5.00\r\n\r\n"
                              u"[HKEY_CURRENT_USER\\SOFTWARE\\Quarnex\\Taskhold\\HotWatch]\r\n"
                              u"\"InBox\"=\"D:\\\\In \u20AC\"\r\n"
                              u"\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                              u"\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n";
    // The mark FF FE announces little-endian UTF-16, so the loop puts out the low byte first:
    // U+20AC becomes AC 20.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : v5)
    {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    const fs::path file = TestRoot() / "new.reg";
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_TRUE(CKVRWinRegistry::ImportRegFile(file.string(), &error)) << error;
    // Forward slashes separate keys as well as backslashes do.
    ASSERT_TRUE(reg.Open(CKVRWinRegistry::CurrentUser, "SOFTWARE/Quarnex/Taskhold/HotWatch", 2));
    EXPECT_TRUE(reg.GetValue("InBox", s));
    EXPECT_EQ(s, "D:\\In \xE2\x82\xAC");
    EXPECT_TRUE(reg.GetValue("Exp", s));
    // The closing zero is dropped and the variable reference stays unexpanded.
    EXPECT_EQ(s, "%A%");
    EXPECT_TRUE(reg.GetValue("Multi", s));
    // The strings of a multi-string value are joined by line feeds, without the end marks.
    EXPECT_EQ(s, "a\nb");
}

TEST(WinRegistry, RejectsWhatIsNoExportAndChangesNothing)
{
    const struct
    {
        const char* text;
        const char* reason;
    } rows[] = {
        {"", "empty"},
        {"hello\r\n", "not a registry export"},
        {"REGEDIT4\r\n\"a\"=\"b\"\r\n", "outside of a key"},
        {"REGEDIT4\r\n[HKEY_NOWHERE\\x]\r\n", "unknown root"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\x]\r\n\"a\"=dword:123456789\r\n", "dword"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\x]\r\n\"a\"=\"open\r\n", "unterminated"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\x]\r\n\"a\"=hex:zz\r\n", "hex"},
        // A cut-off export: the continuation the last line promises is not there.
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\x]\r\n\"a\"=hex:01,02,\\\r\n",
         "line 3: hex data continued past the end of the file"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\x]\r\n\"a\"=hex:01,02,\\", "line 3: hex data continued past the end"},
        {"REGEDIT4\r\n[HKEY_CURRENT_USER\\x]\r\n\"a\"=hex:01,02,\\\r\n\r\n\"b\"=\"c\"\r\n",
         "line 3: hex data continued past the end"},
    };
    std::string deep = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE";
    for (int i = 0; i < 3000; ++i)
        deep += "\\a";
    deep += "]\r\n\"x\"=\"1\"\r\n";
    std::vector<std::pair<std::string, std::string>> cases;
    for (const auto& r : rows)
        cases.emplace_back(r.text, r.reason);
    cases.emplace_back(deep, "line 3: key nested 3002 levels deep, more than the 64");
    for (const auto& [text, reason] : cases)
    {
        std::string error;
        EXPECT_FALSE(CKVRWinRegistry::ImportRegText(text, "bad.reg", &error)) << text.substr(0, 80);
        EXPECT_NE(error.find("bad.reg"), std::string::npos) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
    CKVRWinRegistry reg;
    EXPECT_FALSE(reg.Open(CKVRWinRegistry::CurrentUser, "x", 2));
    EXPECT_FALSE(reg.Open(CKVRWinRegistry::LocalMachine, "SOFTWARE\\a", 2));
}

TEST(WinRegistry, ManyValuesAndKeysMergeWhole)
{
    // As many values in one key and keys in one key as a hostile export
    // might hold; the merge and the copy of the key read back every one.
    std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Many]\r\n";
    for (int i = 0; i < 100000; ++i)
        text += "\"V" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\r\n";
    text += "\"v7\"=\"again\"\r\n";
    for (int i = 0; i < 20000; ++i)
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Many\\K" + std::to_string(i) + "]\r\n";
    std::string error;
    ASSERT_TRUE(CKVRWinRegistry::ImportRegText(text, "many.reg", &error)) << error;
    CKVRWinRegistry reg;
    reg.OpenQuarnexKey();
    ASSERT_TRUE(reg.Copy("Many", "Copy"));
    ASSERT_TRUE(reg.Open(CKVRWinRegistry::LocalMachine, "SOFTWARE\\Quarnex\\Copy", 1));
    KVRRegistryKeyTree tree;
    ASSERT_TRUE(reg.ReadTree(tree));
    ASSERT_EQ(tree.values.size(), 100000u);
    EXPECT_EQ(tree.values[7].data, "again") << "a name in another case is the same value";
    EXPECT_EQ(tree.values[99999].name, "V99999");
    ASSERT_EQ(tree.subkeys.size(), 20000u);
    EXPECT_EQ(tree.subkeys[19999].name, "K19999");
    EXPECT_FALSE(tree.deeper);
}

TEST(XmlRegistry, StoreThatCannotBeWrittenSaysSo)
{
    // The configuration root is a file: nothing can be created below it.
    const fs::path notAFolder = TestRoot() / "config-file";
    std::ofstream(notAFolder) << "x";
    ::setenv("KVR_CONFIG_ROOT", notAFolder.c_str(), 1);
    CKVRXMLRegistry reg;
    // The top key opens even here; the failure shows at the first calls that have to create
    // something.
    ASSERT_TRUE(reg.OpenQuarnexKey());
    EXPECT_FALSE(reg.Open("Key"));
    EXPECT_FALSE(reg.SetValue("Value", 1));
    EXPECT_NE(CKVRXMLRegistry::GetLastError().find("config-file"), std::string::npos)
        << CKVRXMLRegistry::GetLastError();
    ::setenv("KVR_CONFIG_ROOT", (TestRoot() / "config").c_str(), 1);
}

TEST(XmlRegistry, RewriteKeepsTheModeAndOwnerOfTheStore)
{
    CKVRXMLRegistry reg;
    ASSERT_TRUE(reg.OpenQuarnexKey(true));
    ASSERT_TRUE(reg.Open("Private"));
    ASSERT_TRUE(reg.SetValue("First", 1));
    fs::path store;
    for (const auto& entry : fs::recursive_directory_iterator(TestRoot() / "config"))
        if (entry.path().filename() == "KVRRegistry.xml")
            store = entry.path();
    ASSERT_FALSE(store.empty());
    // Where this process may hand the file to another user, the rewrite must not take it back.
    const bool giveAway = testcaps::ChownProblem().empty();
    const uid_t owner = giveAway ? 65534 : ::geteuid();
    ASSERT_EQ(::chmod(store.c_str(), 0600), 0);
    if (giveAway)
    {
        ASSERT_EQ(::chown(store.c_str(), owner, owner), 0);
    }

    ASSERT_TRUE(reg.SetValue("Second", 2));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, owner);
    int second = 0;
    CKVRXMLRegistry again;
    ASSERT_TRUE(again.OpenQuarnexSubKey("Private", CKVRXMLRegistry::AccessWrite));
    EXPECT_TRUE(again.GetValue("Second", second));
    EXPECT_EQ(second, 2);
}
