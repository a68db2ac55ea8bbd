/*
 * Tests the settings document through its public interface against real files in temporary
 * folders. A typical test writes a file, loads it into one document, lets a second document or a
 * plain rewrite change the file behind its back, saves, and reads the result with a fresh document
 * so that only what reached the disk counts. The merge tests depend on that order: both documents
 * must be loaded before either saves, or there is no common starting point to merge from. One test
 * forks a second process and passes turns over pipes. The program restarts itself once with its
 * own log folders before any test runs.
 */
#include "IXMIDocument.h"
#include "WriterTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct XMIDeleter
{
    // A document made by CreateXMI goes back through DestroyXMI, also when a failed ASSERT leaves
    // the test early.
    void operator()(IXMIDocument* d) const { DestroyXMI(d); }
};
using Document = std::unique_ptr<IXMIDocument, XMIDeleter>;

Document NewDocument()
{
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and so fits only
    // functions returning void.
    Document d(CreateXMI());
    EXPECT_TRUE(d);
    return d;
}

std::string ReadText(const fs::path& path)
{
    // Binary mode keeps the bytes exact for the comparisons with what was written. A file that
    // does not open gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Another program's write: a plain rewrite in place, as a careless editor does.
void WriteText(const fs::path& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the caller goes on. Truncating keeps the inode, unlike the rename of
    // an atomic save.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// true when some log below the data root holds both texts.
[[maybe_unused]] bool LoggedSomewhere(const std::string& first, const std::string& second)
{
    const char* root = std::getenv("KVR_DATA_ROOT");
    if (!root || !fs::exists(root))
        return false;
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        if (!entry.is_regular_file())
            continue;
        std::string text = ReadText(entry.path());
        if (text.find(first) != std::string::npos && text.find(second) != std::string::npos)
            return true;
    }
    return false;
}

// Gives each test its own new folder and a file path in it. The file itself is not created, so a
// test that wants one writes it first.
class XMIDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "xmi-test-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, which is why pattern is a
        // writable local and is read again afterwards. A failure here is fatal, and GoogleTest
        // then skips the test body.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_file = m_dir / "Machine.xmi";
    }
    // Takes everything the test left in its folder, lock files and copies included.
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    fs::path m_file;
};

// Several tests edit this text by searching for exact pieces of it, such as Speed="200" and the
// root tags, and one looks for the leading comment after a save. Changing those pieces here breaks
// the searches. MACHINE_UNITS has no Value on purpose, to tell a property without a value from a
// missing one.
const char* kTwoRecords = R"(<?xml version="1.0"?>
<!-- written by the machine settings editor -->
<KVR_XMI Units="1">
	<KVR_Document Name="Machine" Axis="Y" Speed="200"/>
	<KVR_Document Name="Vision" Version="1" Diameter="0.5"/>
	<KVR_Property Name="RASTER_AXIS" Value="Y"/>
	<KVR_Property Name="MACHINE_UNITS"/>
</KVR_XMI>
)";

} // namespace

TEST_F(XMIDocumentTest, RecordRoundTripsThroughTheFile)
{
    Document doc = NewDocument();
    // Load returns false for a missing file but still remembers the path: the Save() further down
    // takes no path and writes to m_file.
    EXPECT_FALSE(doc->Load(m_file.string())); // a new connection: no file yet
    EXPECT_FALSE(doc->GetRecord("Vision"));
    pugi::xml_node vision = doc->GetRecord("Vision", true);
    ASSERT_TRUE(vision);
    vision.append_attribute("Version").set_value(1);
    vision.append_attribute("SwapXY").set_value("1");
    vision.append_attribute("Diameter").set_value(0.25);
    // Quotes, angle brackets, an ampersand and a non-ASCII letter must come back unchanged after
    // being escaped and parsed again.
    vision.append_attribute("CameraID").set_value("Cam \"7\" <left> & ü");
    EXPECT_EQ(doc->GetRecord("Vision", true), vision) << "create finds the existing record";
    ASSERT_TRUE(doc->Save()) << doc->GetLastError();
    // A save must also renew what the document remembers of the file, or it would take its own
    // write for another program's.
    EXPECT_FALSE(doc->IsFileChanged());

    Document again = NewDocument();
    ASSERT_TRUE(again->Load(m_file.string())) << again->GetLastError();
    EXPECT_EQ(again->GetFileName(), m_file.string());
    pugi::xml_node read = again->GetRecord("Vision");
    ASSERT_TRUE(read);
    EXPECT_EQ(read.attribute("Version").as_int(), 1);
    EXPECT_TRUE(read.attribute("SwapXY").as_bool());
    EXPECT_DOUBLE_EQ(read.attribute("Diameter").as_double(), 0.25);
    EXPECT_STREQ(read.attribute("CameraID").value(), "Cam \"7\" <left> & ü");
    EXPECT_FALSE(read.attribute("Shutter")) << "a key never written stays missing, so the reader keeps its default";
    EXPECT_FALSE(again->GetRecord("vision")) << "record names are exact";
}

TEST_F(XMIDocumentTest, SaveCreatesTheFolderAndKeepsTheFileMode)
{
    fs::path nested = m_dir / "XMI Files" / "Default.xmi";
    Document doc = NewDocument();
    // The result is ignored because the file cannot exist yet; the call only sets the path, two
    // levels below a folder that exists.
    doc->Load(nested.string());
    doc->GetRecord("Vision", true).append_attribute("Gain").set_value(3);
    ASSERT_TRUE(doc->Save()) << doc->GetLastError();
    ASSERT_TRUE(fs::exists(nested));

    ::chmod(nested.c_str(), 0640);
    // The value has to differ from the first save. Saving unchanged content leaves the file alone,
    // and then the mode would be kept without the replacement being tested at all.
    doc->GetRecord("Vision").attribute("Gain").set_value(4);
    ASSERT_TRUE(doc->Save());
    struct stat st;
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The lock file may stay beside the document; any other name would be a leftover of the
    // replacement.
    for (const auto& entry : fs::directory_iterator(nested.parent_path()))
        EXPECT_TRUE(entry.path().filename() == "Default.xmi" || entry.path().extension() == ".lock")
            << "no temporary file left: " << entry.path();
}

TEST_F(XMIDocumentTest, MachineDatabaseProperties)
{
    WriteText(m_file, kTwoRecords);
    Document doc = NewDocument();
    ASSERT_TRUE(doc->Load(m_file.string()));
    struct Row
    {
        const char* name;
        int result;
        const char* value; // null: no value
    };
    // Result 0 means the property exists, even without a value; 1 means it does not. The
    // lower-case row shows that the names are compared exactly.
    const Row rows[] = {
        {"RASTER_AXIS", 0, "Y"},
        {"MACHINE_UNITS", 0, nullptr},
        {"raster_axis", 1, nullptr},
        {"MISSING", 1, nullptr},
    };
    for (const Row& row : rows)
    {
        XMIProperty property;
        // The property is filled and cleaned first, so the null expectations also fail if Clean
        // leaves the old value behind.
        property.Set("stale", "stale");
        property.Clean();
        EXPECT_EQ(doc->GetProperty(row.name, property), row.result) << row.name;
        if (row.value)
            EXPECT_STREQ(property.GetValue(), row.value) << row.name;
        else
            EXPECT_EQ(property.GetValue(), nullptr) << row.name;
    }
    // The property exists without a Value attribute, so this has to add the value where the lookup
    // below finds it.
    doc->SetProperty("MACHINE_UNITS", "1");
    XMIProperty units;
    ASSERT_EQ(doc->GetProperty("MACHINE_UNITS", units), 0);
    EXPECT_STREQ(units.GetValue(), "1");
}

TEST_F(XMIDocumentTest, ChangeDetection)
{
    struct Row
    {
        const char* name;
        void (*change)(const fs::path&);
        bool changed;
    };
    // What counts is the content, not the time or the inode: a touched file and a copy with the
    // same bytes are unchanged, while one different byte in a file of equal size is a change. A
    // removed file is not reported as changed either.
    const Row rows[] = {
        {"rewritten", [](const fs::path& p) { WriteText(p, "<KVR_XMI><KVR_Document Name=\"Other\"/></KVR_XMI>"); }, true},
        {"same size other bytes",
         [](const fs::path& p) {
             std::string text = ReadText(p);
             // Speed=" is 7 characters long, so the offset lands on the first digit and 200
             // becomes 300 with the file size unaltered.
             text[text.find("Speed=\"200\"") + 7] = '3';
             WriteText(p, text);
         },
         true},
        {"touched only",
         [](const fs::path& p) {
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
         },
         false},
        {"replaced by a copy of the same bytes",
         [](const fs::path& p) {
             fs::path copy = p.string() + ".copy";
             fs::copy_file(p, copy);
             // The rename puts a new inode at the path with the old bytes, as a backup tool or an
             // atomic save would.
             fs::rename(copy, p);
         },
         false},
        {"removed", [](const fs::path& p) { fs::remove(p); }, false},
        {"untouched", [](const fs::path&) {}, false},
    };
    for (const Row& row : rows)
    {
        // Written anew for each row, since the row before may have changed or removed the file.
        WriteText(m_file, kTwoRecords);
        Document doc = NewDocument();
        ASSERT_TRUE(doc->Load(m_file.string()));
        row.change(m_file);
        EXPECT_EQ(doc->IsFileChanged(), row.changed) << row.name;
        // Asking must not use up the answer: a change stays reported until the document is
        // reloaded or saved.
        EXPECT_EQ(doc->IsFileChanged(), row.changed) << row.name << " (asked twice)";
    }
}

// The flushing save of the station: reload when the file changed, then write
// our record. Another program's records and root settings survive; the
// record we changed is ours; records nobody touched stay as they were.
TEST_F(XMIDocumentTest, AnotherProgramsChangeSurvivesOurSave)
{
    WriteText(m_file, kTwoRecords);
    Document ours = NewDocument();
    ASSERT_TRUE(ours->Load(m_file.string()));
    // Changed in memory before the other program saves, so both sides start from the same file
    // content.
    ours->GetRecord("Vision").attribute("Diameter").set_value(0.75);

    {
        Document editor = NewDocument();
        ASSERT_TRUE(editor->Load(m_file.string()));
        editor->GetRecord("Machine").attribute("Speed").set_value(300);
        editor->GetRecord("Cutter", true).append_attribute("Tool").set_value("knife");
        editor->GetRootNode().attribute("Units").set_value(2);
        ASSERT_TRUE(editor->Save()) << editor->GetLastError();
    }
    EXPECT_TRUE(ours->IsFileChanged());
    // Save does the merge itself, without a Reload before it. Vision comes from our side; Machine,
    // Cutter and the root's Units come from the file.
    ASSERT_TRUE(ours->Save()) << ours->GetLastError();
    EXPECT_FALSE(ours->IsFileChanged());

    Document check = NewDocument();
    ASSERT_TRUE(check->Load(m_file.string()));
    EXPECT_DOUBLE_EQ(check->GetRecord("Vision").attribute("Diameter").as_double(), 0.75);
    EXPECT_EQ(check->GetRecord("Machine").attribute("Speed").as_int(), 300);
    EXPECT_STREQ(check->GetRecord("Cutter").attribute("Tool").value(), "knife");
    EXPECT_EQ(check->GetRootNode().attribute("Units").as_int(), 2);
    EXPECT_NE(ReadText(m_file).find("written by the machine settings editor"), std::string::npos)
        << "comments survive";
    // Our in-memory copy follows the file too.
    EXPECT_EQ(ours->GetRecord("Machine").attribute("Speed").as_int(), 300);
}

TEST_F(XMIDocumentTest, MergeRules)
{
    WriteText(m_file, kTwoRecords);
    Document ours = NewDocument();
    ASSERT_TRUE(ours->Load(m_file.string()));
    ours->GetRecord("Vision").attribute("Diameter").set_value(0.75); // both change it: ours wins
    // Their side leaves Machine as it was, so our removal stands and the record must not return
    // from the file.
    ours->GetRootNode().remove_child(ours->GetRecord("Machine"));     // we remove, they leave it

    Document other = NewDocument();
    ASSERT_TRUE(other->Load(m_file.string()));
    other->GetRecord("Vision").attribute("Diameter").set_value(1.5);
    other->GetRootNode().remove_child(
        other->GetRootNode().find_child_by_attribute(XMI_PROPERTY_TAG, "Name", "MACHINE_UNITS")); // they remove
    ASSERT_TRUE(other->Save());

    ASSERT_TRUE(ours->Save()) << ours->GetLastError();
    Document check = NewDocument();
    ASSERT_TRUE(check->Load(m_file.string()));
    EXPECT_DOUBLE_EQ(check->GetRecord("Vision").attribute("Diameter").as_double(), 0.75);
    EXPECT_FALSE(check->GetRecord("Machine"));
    XMIProperty property;
    // 1 is the result for a missing property: we had not touched MACHINE_UNITS, so their removal
    // goes through. RASTER_AXIS, which neither side touched, stays.
    EXPECT_EQ(check->GetProperty("MACHINE_UNITS", property), 1);
    EXPECT_EQ(check->GetProperty("RASTER_AXIS", property), 0);
}

TEST_F(XMIDocumentTest, ReloadKeepsUnsavedChanges)
{
    WriteText(m_file, kTwoRecords);
    Document ours = NewDocument();
    ASSERT_TRUE(ours->Load(m_file.string()));
    pugi::xml_node vision = ours->GetRecord("Vision");
    // An unsaved change, made through a handle that is used again after the reload. The merge must
    // therefore keep this node in place and not rebuild the whole tree.
    vision.append_attribute("Shutter").set_value(125);

    std::string text = kTwoRecords;
    // 11 is the length of Speed="200" with its quotes. The new text is equally long, so the size
    // does not give the change away.
    text.replace(text.find("Speed=\"200\""), 11, "Speed=\"250\"");
    WriteText(m_file, text);
    ASSERT_TRUE(ours->IsFileChanged());
    ASSERT_TRUE(ours->Reload()) << ours->GetLastError();
    EXPECT_FALSE(ours->IsFileChanged());
    EXPECT_EQ(ours->GetRecord("Machine").attribute("Speed").as_int(), 250);
    EXPECT_EQ(vision, ours->GetRecord("Vision")) << "the node of a record we changed stays valid";
    EXPECT_EQ(vision.attribute("Shutter").as_int(), 125);
    EXPECT_EQ(ReadText(m_file), text) << "a reload writes nothing";
}

TEST_F(XMIDocumentTest, NotXmlIsReportedAndNeverOverwritten)
{
    struct Row
    {
        const char* name;
        std::string content;
    };
    // The binary row passes its length because the bytes contain zeros; built from the literal
    // alone, the string would end after 8 bytes. The truncated row stops 10 characters into the
    // root's line, inside its start tag. A declaration without any element is refused, whereas an
    // empty file is accepted as an empty document.
    const Row rows[] = {
        {"plain text", "CameraType=3\nShutter=20\n"},
        {"unclosed element", "<KVR_XMI><KVR_Document Name=\"Vision\"></KVR_XMI>"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"declaration only", "<?xml version=\"1.0\"?>\n"},
        {"truncated", std::string(kTwoRecords).substr(0, 80)},
    };
    for (const Row& row : rows)
    {
        WriteText(m_file, row.content);
        Document doc = NewDocument();
        EXPECT_FALSE(doc->Load(m_file.string())) << row.name;
        EXPECT_NE(doc->GetLastError().find(m_file.string()), std::string::npos) << row.name;
        EXPECT_NE(doc->GetLastError().find("not XML"), std::string::npos) << row.name << ": " << doc->GetLastError();
        EXPECT_FALSE(doc->GetRecord("Vision")) << row.name << ": nothing read, so the reader keeps its defaults";
        // The refused content is remembered too, so the same bad file does not look like a new
        // change at every question.
        EXPECT_FALSE(doc->IsFileChanged()) << row.name;
#if KVR_HAVE_REPORTER
        EXPECT_TRUE(LoggedSomewhere(m_file.string(), "is not XML")) << row.name << ": logged";
#endif

        // The document stays usable in memory after the failed load. Its save must still refuse,
        // because writing would destroy content that could not be read and so cannot be merged.
        doc->GetRecord("Vision", true).append_attribute("Version").set_value(1);
        EXPECT_FALSE(doc->Save()) << row.name;
        EXPECT_NE(doc->GetLastError().find("kept as it is"), std::string::npos) << row.name;
        EXPECT_EQ(ReadText(m_file), row.content) << row.name;
    }

    // Once someone repairs the file, our record joins theirs.
    WriteText(m_file, kTwoRecords);
    Document doc = NewDocument();
    // Gives the document an empty start, and SaveAs then makes scratch.xmi a valid file before it
    // is spoiled.
    doc->Load((m_dir / "missing.xmi").string());
    doc->SaveAs((m_dir / "scratch.xmi").string());
    WriteText(m_dir / "scratch.xmi", "garbage");
    // After this failed load there is no parsed earlier content, so the save below merges without
    // a base.
    EXPECT_FALSE(doc->Load((m_dir / "scratch.xmi").string()));
    doc->GetRecord("Vision", true).append_attribute("Gain").set_value(9);
    std::string repaired = kTwoRecords;
    // The root gets another name so the checks can tell whose root survives: the file's name is
    // kept and our record is added below it. The lengths 8 and 10 cover <KVR_XMI and </KVR_XMI>;
    // the attributes of the root stay.
    repaired.replace(repaired.find("<KVR_XMI"), 8, "<Machine");
    repaired.replace(repaired.find("</KVR_XMI>"), 10, "</Machine>");
    WriteText(m_dir / "scratch.xmi", repaired);
    ASSERT_TRUE(doc->Save()) << doc->GetLastError();
    Document check = NewDocument();
    ASSERT_TRUE(check->Load((m_dir / "scratch.xmi").string()));
    EXPECT_STREQ(check->GetRootNode().name(), "Machine");
    EXPECT_EQ(check->GetRecord("Vision").attribute("Gain").as_int(), 9);
    EXPECT_EQ(check->GetRecord("Machine").attribute("Speed").as_int(), 200);
}

TEST_F(XMIDocumentTest, EmptyFileIsAnEmptyDocument)
{
    WriteText(m_file, "");
    Document doc = NewDocument();
    EXPECT_TRUE(doc->Load(m_file.string())) << doc->GetLastError();
    // A file with no content has no root element, so the document has to supply one with the
    // default tag.
    EXPECT_STREQ(doc->GetRootNode().name(), XMI_ROOT_TAG);
    doc->GetRecord("Vision", true);
    EXPECT_TRUE(doc->Save());
}

TEST_F(XMIDocumentTest, OversizedFileIsRefusedUnread)
{
    {
        // The inner block closes the stream, so its bytes are on the file before the resize and
        // cannot arrive after it.
        std::ofstream(m_file, std::ios::binary) << "<KVR_XMI>";
    }
    // One byte over the limit is the smallest size that must be refused.
    fs::resize_file(m_file, std::uintmax_t(XMI_MAX_FILE_BYTES) + 1); // sparse: costs no disk
    Document doc = NewDocument();
    EXPECT_FALSE(doc->Load(m_file.string()));
    EXPECT_NE(doc->GetLastError().find("more than"), std::string::npos) << doc->GetLastError();
    doc->GetRecord("Vision", true);
    // As with content that is not XML, a file that was not read must not be replaced. The size
    // check below confirms that it was left alone.
    EXPECT_FALSE(doc->Save());
    EXPECT_EQ(fs::file_size(m_file), std::uintmax_t(XMI_MAX_FILE_BYTES) + 1);
}

// The settings document in the write-safety table: saved as a new file and
// saved again after loading (the merging save reads, locks and replaces).
TEST(XMIWriters, ALinkIsReplacedAndNewDocumentsTakeTheUmask)
{
    using namespace writer_table;
    // Both writers return an empty string on success and the document's error text otherwise. This
    // one never loads, so it covers the path where a document is saved for the first time.
    auto saveAs = [](const fs::path& folder) {
        Document doc = NewDocument();
        doc->GetRecord("Vision", true).append_attribute("Diameter") = 80;
        return doc->SaveAs((folder / "Cut1.xmi").string()) ? std::string() : doc->GetLastError();
    };
    auto loadAndSave = [](const fs::path& folder) {
        const fs::path file = folder / "Cut1.xmi";
        Document doc = NewDocument();
        // As the station does: load whatever is there (a link's target that
        // is no settings document makes the merging save refuse), then save.
        if (fs::exists(fs::symlink_status(file)))
            doc->Load(file.string());
        else
            doc->SaveAs(file.string());
        // The create flag finds the record when the file had one and makes it otherwise, so both
        // ways into this line end with a change to save.
        doc->GetRecord("Vision", true).append_attribute("Exposure") = 5;
        return doc->Save() ? std::string() : doc->GetLastError();
    };
    for (const WriterCase& c :
         {Writer("SettingsDocumentNew", "XMI Files/Cut1.xmi",
                 [&](const fs::path& folder) { return saveAs(folder / "XMI Files"); })
              .Temporaries({HelperTemporary("XMI Files/Cut1.xmi"), "XMI Files/Cut1.xmi.lock"})
              .Folders({"XMI Files"}),
          Writer("SettingsDocumentSaved", "Cut1.xmi", loadAndSave).Temporaries({HelperTemporary("Cut1.xmi")}).Victim(kTwoRecords)})
    {
        CheckLinksAreNotFollowed(c);
        CheckModesFollowTheUmask(c);
    }
}

// Two processes saving their own records in turns, each from a document
// loaded before the other's first save: every save finds the file changed
// by the other since its load, so only the merge keeps the other's value.
TEST_F(XMIDocumentTest, TwoProcessesSavingInTurnsLoseNothing)
{
    WriteText(m_file, kTwoRecords);
    constexpr int kRounds = 20;
    // One pipe for each direction: the parent writes toChild[1] and reads toParent[0], the child
    // uses the other two ends.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    // One byte is the turn; a writer that is gone or silent for 10 s ends the run.
    auto wait = [](int fd) {
        // poll also returns 1 when the other side has closed its end. The read then gives 0 bytes,
        // and the wait fails at once and not after the 10 seconds.
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        return poll(&p, 1, 10000) == 1 && read(fd, &c, 1) == 1;
    };
    auto pass = [](int fd) { return write(fd, "t", 1) == 1; };
    // The body of both processes: in is the end to read turns from, out the end to pass them on.
    // The process with first set loads and then gives the opening turn away. With 20 rounds the
    // order is child loads, parent saves 1, child saves 1, and so on to parent saves 20, child
    // saves 20. The child skips the last pass, since the parent no longer reads and may have
    // closed the pipe.
    auto run = [&](const char* record, int in, int out, bool first) {
        Document doc = NewDocument();
        if (!doc->Load(m_file.string()))
            return false;
        if (first && !pass(out))
            return false;
        for (int i = 1; i <= kRounds; ++i)
        {
            if (!wait(in))
                return false;
            // Looked up again in every round, because the merge in the previous save may have
            // changed the tree. The first round creates the record.
            pugi::xml_node node = doc->GetRecord(record, true);
            if (!node.attribute("Count"))
                node.append_attribute("Count");
            node.attribute("Count").set_value(i);
            if (!doc->Save())
                return false;
            // The parent saves first in every round; the child's last save ends it.
            if ((i < kRounds || !first) && !pass(out))
                return false;
        }
        return true;
    };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it never returns into the test runner. Otherwise it would
    // run TearDown and delete the folder the parent is still using.
    if (child == 0)
    {
        // Each process closes the ends it does not use. If the child kept its copy of this write
        // end open, it would not see the pipe close when the parent ends.
        close(toChild[1]);
        close(toParent[0]);
        // The child loads, then hands the first turn over: both documents
        // are loaded before anything is saved.
        _exit(run("Child", toChild[0], toParent[1], true) ? 0 : 1);
    }
    close(toChild[0]);
    close(toParent[1]);
    bool parentOk = run("Parent", toParent[0], toChild[1], false);
    // Closed before the wait, so a child still waiting for a turn after a failed parent sees the
    // end of the pipe and exits.
    close(toChild[1]);
    close(toParent[0]);
    int status = 0;
    // The child is collected before parentOk is checked, so a failed parent run does not leave it
    // behind.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(parentOk);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Document check = NewDocument();
    ASSERT_TRUE(check->Load(m_file.string()));
    // Each process wrote its own record only, so both final counts are there only if every save
    // carried the other's record over.
    EXPECT_EQ(check->GetRecord("Parent").attribute("Count").as_int(), kRounds);
    EXPECT_EQ(check->GetRecord("Child").attribute("Count").as_int(), kRounds);
    EXPECT_EQ(check->GetRecord("Machine").attribute("Speed").as_int(), 200);
}

TEST_F(XMIDocumentTest, FindingTheRecordInFilesOfOtherWriters)
{
    struct Row
    {
        const char* name;
        std::string content;
        int diameterMilli; // -1: no "Vision" record
    };
    // UTF-16 with a byte-order mark, as an old editor saved it.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character becomes two bytes, the character and then a zero, which is the
    // little-endian order the mark announces. This works for ASCII text only.
    for (char c : std::string("<Machine><KVR_Document Name=\"Vision\" Diameter=\"0.5\"/></Machine>"))
        utf16 += c, utf16 += '\0';
    // The root may have any name, but a record must be its direct child, with the exact tag and
    // the exact name. Of two records with one name, the first is taken. The UTF-16 row has to stay
    // last, since the code after the loop uses the file it leaves.
    const Row rows[] = {
        {"other root tag", "<Machine><KVR_Document Name=\"Vision\" Diameter=\"0.5\"/></Machine>", 500},
        {"first of two", "<X><KVR_Document Name=\"Vision\" Diameter=\"0.1\"/><KVR_Document Name=\"Vision\" Diameter=\"0.2\"/></X>", 100},
        {"other name case", "<X><KVR_Document Name=\"VISION\" Diameter=\"0.1\"/></X>", -1},
        {"nested deeper", "<X><Group><KVR_Document Name=\"Vision\" Diameter=\"0.1\"/></Group></X>", -1},
        {"other tag", "<X><Document Name=\"Vision\" Diameter=\"0.1\"/></X>", -1},
        {"UTF-16", utf16, 500},
    };
    for (const Row& row : rows)
    {
        WriteText(m_file, row.content);
        Document doc = NewDocument();
        ASSERT_TRUE(doc->Load(m_file.string())) << row.name << ": " << doc->GetLastError();
        pugi::xml_node vision = doc->GetRecord("Vision");
        // Compared as whole thousandths, rounded by adding 0.5: a Diameter of 0.1 gives 100.5 and
        // so 100. A missing record gives -1, which no Diameter in the table produces.
        EXPECT_EQ(vision ? int(vision.attribute("Diameter").as_double() * 1000 + 0.5) : -1, row.diameterMilli) << row.name;
    }
    // The UTF-16 file (the last row) is written back as UTF-8 with its root kept.
    Document doc = NewDocument();
    ASSERT_TRUE(doc->Load(m_file.string()));
    doc->GetRecord("Vision").attribute("Diameter").set_value(0.75);
    ASSERT_TRUE(doc->Save());
    // In UTF-16 a zero byte would follow each letter, so finding this plain text shows both the
    // new encoding and the kept root name.
    EXPECT_NE(ReadText(m_file).find("<Machine>"), std::string::npos) << ReadText(m_file);
}

TEST_F(XMIDocumentTest, SavingUnchangedContentLeavesTheFileAlone)
{
    Document doc = NewDocument();
    doc->Load(m_file.string());
    doc->GetRecord("Vision", true).append_attribute("Gain").set_value(1);
    ASSERT_TRUE(doc->Save());
    struct stat before;
    ASSERT_EQ(::stat(m_file.c_str(), &before), 0);
    // Nothing changed since the first save, so this one must succeed without writing.
    ASSERT_TRUE(doc->Save());
    struct stat after;
    ASSERT_EQ(::stat(m_file.c_str(), &after), 0);
    // A replaced file would have a new inode, and one rewritten in place a new time; the two
    // checks together rule out both.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// The logs of the tests stay in the build tree, never in the user's folders.
// The reporter fixes its paths when the library loads, so the roots are set
// and the program started again before anything runs.
int main(int argc, char** argv)
{
    std::string root = std::string(KVR_BIN_DIR) + "/../test-roots/xmi";
    const char* set = std::getenv("KVR_DATA_ROOT");
    // Compares with the exact path and not just for any value, so a setting from the user's shell
    // is overridden too. After the restart the values match, which ends the cycle.
    if (!set || std::string(set) != root + "/data")
    {
        setenv("KVR_DATA_ROOT", (root + "/data").c_str(), 1);
        setenv("KVR_CONFIG_ROOT", (root + "/config").c_str(), 1);
        // Starts the same program with the same arguments, so test filters survive, and with the
        // variables set above. execv returns only when it fails, hence the error code after it.
        execv("/proc/self/exe", argv);
        return 127;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
