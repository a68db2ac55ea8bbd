/*
 * Exercises CXCIFile from the outside: values and paths are set or loaded, saved to disk, and read
 * back through a second object or as raw text. The fixture gives its tests a fresh scratch folder,
 * and stored samples are copied there before a test writes to them. Order matters within one
 * object: after a failed Load it refuses to save until InitNew is called. The last test passes two
 * save routines to the shared writer checks instead of asserting on files itself.
 */
#include "CXCIFile.h"
#include "WriterTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as stored, so two results can be compared to show that a file was
// not touched. A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class XCIFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id separates parallel runs and the test name separates tests within one run,
        // for example xci-test-4711-WriteThenReadBack.
        m_dir = fs::temp_directory_path() / ("xci-test-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An interrupted run may have left a folder of the same name once a process id is reused.
        // Stale files would upset the directory count in WriteThenReadBack.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

} // namespace

TEST_F(XCIFileTest, ReadsTheKeysOfAStoredFile)
{
    CXCIFile xci;
    ASSERT_TRUE(xci.Load(KVR_TEST_DATA_DIR "/Cutter.xci")) << xci.GetLastError();
    EXPECT_EQ(xci.GetProfileName(), "Cutter");
    EXPECT_EQ(xci.GetConnectionType(), "ByID");
    EXPECT_EQ(xci.GetConnectionValue("IPAddress"), "10.0.0.5");
    EXPECT_EQ(xci.GetConnectionValue("Port"), "5000");
    // The ampersand has to come back as a plain character, whatever escape the file uses for it.
    EXPECT_EQ(xci.GetConnectionValue("DisplayName"), "Cutter & Co");
    EXPECT_EQ(xci.GetConnectionValue("HotWatch_RefreshRate", "4"), "4");
    EXPECT_EQ(xci.GetPath("XMIFile"), "/data/XMI Files/Cutter.xmi");
    EXPECT_EQ(xci.GetPath("DNC_Root"), "c:\\old\\jobs");
    // A key without an entry yields the caller's fallback; with one argument the result is an
    // empty string, as the IPAddress check below shows.
    EXPECT_EQ(xci.GetPath("XJB_File", "none"), "none");
    EXPECT_EQ(xci.GetPaths().size(), 2u);
    // Values and paths are separate key spaces.
    EXPECT_EQ(xci.GetPath("IPAddress"), "");
}

TEST_F(XCIFileTest, WriteThenReadBack)
{
    // The folder Sub does not exist yet, so the save has to create it.
    fs::path file = m_dir / "Sub" / "Line 2.xci";
    {
        CXCIFile xci;
        xci.SetConnectionType("ByIP");
        xci.SetConnectionValue("IPAddress", "127.0.0.1");
        xci.SetConnectionValue("Port", "41000");
        // Mixes characters that XML has to escape with a two-byte UTF-8 letter (C3 AD). The hex
        // escape ends after AD because n is not a hex digit; a letter from a to f there would be
        // swallowed.
        xci.SetConnectionValue("DisplayName", "L\xC3\xADnea <2> \"A\"");
        xci.SetPath("XMIFile", "Line 2.xmi");
        xci.SetConnectionValue("Port", "41001"); // replaces, not adds
        EXPECT_FALSE(xci.Save()) << "no file name yet";
        ASSERT_TRUE(xci.Save(file.string())) << xci.GetLastError();
        EXPECT_EQ(xci.GetFilePath(), file.string());
        // Set after the first save, so finding it in the reloaded file proves that the second save
        // reached the disk.
        xci.SetPath("JobHistoryFile", "/j.xjh");
        ASSERT_TRUE(xci.Save()) << "saves to the file it saved to last";
    }
    CXCIFile back;
    ASSERT_TRUE(back.Load(file.string())) << back.GetLastError();
    // No profile name was set above; it is expected to follow the file name without folder and
    // extension.
    EXPECT_EQ(back.GetProfileName(), "Line 2");
    EXPECT_EQ(back.GetConnectionType(), "ByIP");
    EXPECT_EQ(back.GetConnectionValue("Port"), "41001");
    // IPAddress, Port and DisplayName make three: the second Port replaced the first, and paths
    // are not counted here.
    EXPECT_EQ(back.GetConnectionValues().size(), 3u);
    EXPECT_EQ(back.GetConnectionValue("DisplayName"), "L\xC3\xADnea <2> \"A\"");
    EXPECT_EQ(back.GetPath("XMIFile"), "Line 2.xmi");
    EXPECT_EQ(back.GetPath("JobHistoryFile"), "/j.xjh");
    EXPECT_TRUE(back.RemovePath("JobHistoryFile"));
    EXPECT_FALSE(back.RemovePath("JobHistoryFile"));
    EXPECT_TRUE(back.RemoveConnectionValue("DisplayName"));
    EXPECT_EQ(back.GetConnectionValue("DisplayName", "gone"), "gone");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// The settings editor loads and saves whole files: what it does not know of
// a hand-edited file survives.
TEST_F(XCIFileTest, SaveKeepsCommentsAndTheFileMode)
{
    fs::path file = m_dir / "Hand.xci";
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // its mode is set and it is loaded.
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!-- cutter in hall 2, ask Maria before changing -->\n"
                           "<KVR_Connection><KVR_Document Name=\"XCI\"><Connection Type=\"ByIP\">"
                           "<Value Name=\"IPAddress\" Value=\"10.0.0.5\"/></Connection></KVR_Document>"
                           "</KVR_Connection>\n";
    // Mode 0600 differs from the 0644 a new file gets under the common umask 022, so a save that
    // swaps the file without carrying its mode over is caught below.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    CXCIFile xci;
    ASSERT_TRUE(xci.Load(file.string())) << xci.GetLastError();
    xci.SetConnectionValue("PreferTavi", "10.0.0.6");
    ASSERT_TRUE(xci.Save()) << xci.GetLastError();
    std::string text = ReadAll(file);
    EXPECT_NE(text.find("<!-- cutter in hall 2, ask Maria before changing -->"), std::string::npos) << text;
    // First and last occurrence differ as soon as the save writes a second declaration beside the
    // one kept from the file.
    EXPECT_EQ(text.find("<?xml"), text.rfind("<?xml")) << "one declaration";
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    CXCIFile back;
    ASSERT_TRUE(back.Load(file.string()));
    EXPECT_EQ(back.GetConnectionValue("PreferTavi"), "10.0.0.6");
}

TEST_F(XCIFileTest, BadFilesAreReportedAndNeverOverwritten)
{
    struct Case
    {
        const char* file;
        // A fragment that the error text must contain; the wording around it is free to change.
        const char* errorPart;
    };
    const Case cases[] = {
        {"truncated.xci", "not valid XML"},
        {"not-xml.xci", "not valid XML"},
        {"no-xci-record.xci", "no \"KVR_Document\" element named \"XCI\""},
        {"missing.xci", "does not exist"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // The round ends with a successful write to this path, so it works on a copy and leaves
        // the stored sample alone.
        fs::path copy = m_dir / c.file;
        fs::path source = fs::path(KVR_TEST_DATA_DIR) / c.file;
        if (fs::exists(source))
            fs::copy_file(source, copy);
        std::string before = fs::exists(copy) ? ReadAll(copy) : "";
        CXCIFile xci;
        // Set before the load, so that the check after it can tell an emptied object from one that
        // kept its old values.
        xci.SetConnectionValue("IPAddress", "1.2.3.4");
        EXPECT_FALSE(xci.Load(copy.string()));
        EXPECT_NE(xci.GetLastError().find(c.errorPart), std::string::npos) << xci.GetLastError();
        EXPECT_EQ(xci.GetConnectionValue("IPAddress", "default"), "default") << "a failed load holds nothing";
        // New data does not lift the refusal: saving to the object's own file and to an explicit
        // path must both still fail.
        xci.SetConnectionValue("Port", "1");
        EXPECT_FALSE(xci.Save());
        EXPECT_FALSE(xci.Save(copy.string()));
        // For missing.xci both sides are empty strings, which shows that the refused saves wrote
        // no content.
        EXPECT_EQ(fs::exists(copy) ? ReadAll(copy) : "", before);
        // Starting afresh is an explicit choice.
        ASSERT_TRUE(xci.InitNew());
        xci.SetConnectionValue("Port", "2");
        EXPECT_TRUE(xci.Save(copy.string())) << xci.GetLastError();
    }
}

TEST_F(XCIFileTest, CreateAndDestroyExports)
{
    CXCIFile* xci = CreateXCI();
    ASSERT_NE(xci, nullptr);
    xci->SetPath("XMIFile", "a.xmi");
    EXPECT_EQ(xci->GetPath("XMIFile"), "a.xmi");
    DestroyXCI(xci);
    // Null is accepted, so callers may destroy without a check.
    DestroyXCI(nullptr);
}

// Whatever another program or a newer version keeps in the file survives a
// save by a program that knows only the keys it edits.
TEST_F(XCIFileTest, SaveKeepsWhatItDoesNotKnowAndRefusesReadOnlyFiles)
{
    fs::path file = m_dir / "Other.xci";
    // Foreign attributes and elements are planted at several levels, so a writer that rebuilds an
    // element from the fields it knows loses at least one of them.
    std::ofstream(file) << "<KVR_Connection Extra=\"x\"><Vendor><Tuning Speed=\"3\"/></Vendor>"
                           "<KVR_Document Name=\"XCI\" Owner=\"hall 2\"><Connection Type=\"ByIP\" Retry=\"5\">"
                           "<Value Name=\"IPAddress\" Value=\"10.0.0.5\" Note=\"static\"/><Modem Line=\"1\"/>"
                           "</Connection><Plugins><Plugin Name=\"a\"/></Plugins></KVR_Document></KVR_Connection>";
    {
        CXCIFile xci;
        ASSERT_TRUE(xci.Load(file.string())) << xci.GetLastError();
        xci.SetConnectionValue("IPAddress", "10.0.0.9");
        xci.SetPath("XMIFile", "/m.xmi");
        ASSERT_TRUE(xci.Save()) << xci.GetLastError();
    }
    std::string text = ReadAll(file);
    // The element fragments stop before the closing slash, because the writer may put a space in
    // front of it.
    for (const char* kept : {"Extra=\"x\"", "<Tuning Speed=\"3\"", "Owner=\"hall 2\"", "Retry=\"5\"",
                             "Note=\"static\"", "<Modem Line=\"1\"", "<Plugin Name=\"a\""})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " lost:\n" << text;
    EXPECT_NE(text.find("Value=\"10.0.0.9\""), std::string::npos);

    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    CXCIFile xci;
    ASSERT_TRUE(xci.Load(file.string())) << "a read-only file still loads";
    EXPECT_TRUE(xci.IsReadOnly());
    xci.SetConnectionValue("IPAddress", "10.0.0.10");
    // Replacing a file by rename needs write permission on its folder, not on the file, so a
    // refusal cannot be left to the system.
    EXPECT_FALSE(xci.Save());
    EXPECT_NE(xci.GetLastError().find("read-only"), std::string::npos) << xci.GetLastError();
    EXPECT_EQ(ReadAll(file), text);
    fs::permissions(file, fs::perms::owner_all);
}

// The connection file in the write-safety table: a new file, and a loaded
// one saved again (the old temporary was "<file>.tmp<pid>").
TEST(XCIWriters, ALinkIsReplacedAndNewFilesTakeTheUmask)
{
    using namespace writer_table;
    const std::string pid = std::to_string(::getpid());
    // Gives an empty string on success and the error text otherwise; resave follows the same
    // convention.
    auto saveNew = [](const fs::path& folder) {
        CXCIFile xci;
        xci.InitNew();
        xci.SetConnectionValue("Port", "5000");
        return xci.Save((folder / "Connections/Cutter1.xci").string()) ? std::string() : xci.GetLastError();
    };
    auto resave = [](const fs::path& folder) {
        const fs::path file = folder / "Cutter1.xci";
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // present and the stream below does not write through it.
        if (!fs::exists(fs::symlink_status(file)))
        {
            std::ofstream(file) << "<KVR_Connection><KVR_Document Name=\"XCI\"/></KVR_Connection>";
        }
        CXCIFile xci;
        if (!xci.Load(file.string()))
            return xci.GetLastError();
        xci.SetConnectionValue("Port", "5001");
        return xci.Save() ? std::string() : xci.GetLastError();
    };
    // Has to be a loadable document, because resave loads the file before it saves.
    const std::string victim = "<KVR_Connection><KVR_Document Name=\"XCI\"/></KVR_Connection>";
    // The relative paths listed here must match the ones that saveNew and resave build under the
    // folder they are given.
    for (const WriterCase& c :
         {Writer("ConnectionFileNew", "Connections/Cutter1.xci", saveNew)
              .Temporaries({"Connections/Cutter1.xci.tmp" + pid, HelperTemporary("Connections/Cutter1.xci")})
              .Folders({"Connections"}),
          Writer("ConnectionFileSaved", "Cutter1.xci", resave)
              .Temporaries({"Cutter1.xci.tmp" + pid, HelperTemporary("Cutter1.xci")})
              .Victim(victim)})
    {
        CheckLinksAreNotFollowed(c);
        CheckModesFollowTheUmask(c);
    }
}
