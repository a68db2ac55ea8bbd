/*
 * Tests the XML document, the material-library model and its window against real files in the
 * application data folder. The usual path is to write or copy a file, load it, edit through the
 * model or a table cell, save, and then read the file or a second model to see what was stored.
 * Refused edits and failed loads are checked for leaving things as they were. The last test runs
 * the document's save through the shared writer-safety checks.
 */
#include "CMaterialLibraryModel.h"
#include "CMaterialLibraryWindow.h"
#include "CXmlEditorDocument.h"
#include "WriterTable.h"

#include "KVRFiles.h"
#include "KVRSystem.h"

#include <QApplication>
#include <QListWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// Reads in binary mode, so the comparison sees the bytes as they are on disk.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
fs::path Folder(const std::string& name)
{
    fs::path dir = GetApplicationDataPath("xmlui-" + name, true);
    return dir;
}
} // namespace

// Changes one attribute and then looks for a comment, a processing instruction and a child element
// that the edit did not touch. Each would vanish if the parser or the save dropped that kind of
// node.
TEST(XmlEditorDocument, EditsAValueAndKeepsTheRestOfTheFile)
{
    fs::path file = Folder("edit") / "Vinyl.xmd";
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<!-- supplier list -->\n<MatLib>\n"
                           "  <Material Name=\"Vinyl\" Speed=\"40\"><?tool knife?><Note>soft</Note></Material>\n"
                           "</MatLib>\n";
    CXmlEditorDocument doc;
    ASSERT_TRUE(doc.Load(file.string())) << doc.Error();
    pugi::xml_node vinyl = CXmlTreeModel::Children(doc.Model().Root())[0];
    EXPECT_EQ(CXmlTreeModel::Label(vinyl), "Material  Vinyl");
    ASSERT_TRUE(doc.Model().SetValue(vinyl, "Speed", "35"));
    ASSERT_TRUE(doc.Save()) << doc.Error();
    EXPECT_FALSE(doc.Model().IsModified());
    std::string text = ReadAll(file);
    for (const char* kept : {"<!-- supplier list -->", "<?tool knife?>", "<Note>soft</Note>", "Speed=\"35\""})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
}

// Three files fail to load, each for a stated reason, and a fourth loads but may not be written.
// Save must refuse in all four cases and leave the contents alone.
TEST(XmlEditorDocument, FilesThatDoNotLoadOrMayNotBeWritten)
{
    fs::path dir = Folder("bad");
    std::ofstream(dir / "broken.xmd") << "<MatLib><Material";
    std::ofstream(dir / "empty.xmd") << "";
    struct Case
    {
        const char* name;
        const char* reason;
    } cases[] = {{"none.xmd", "does not exist"}, {"broken.xmd", "does not load"}, {"empty.xmd", "does not load"}};
    for (const Case& c : cases)
    {
        CXmlEditorDocument doc;
        EXPECT_FALSE(doc.Load((dir / c.name).string()));
        EXPECT_NE(doc.Error().find(c.reason), std::string::npos) << doc.Error();
        // Save after a failed load must refuse; writing the emptied tree would wipe out the user's
        // broken but perhaps repairable file.
        EXPECT_FALSE(doc.Save());
    }
    EXPECT_EQ(ReadAll(dir / "broken.xmd"), "<MatLib><Material");

    fs::path ro = dir / "ro.xmd";
    std::ofstream(ro) << "<MatLib A=\"1\"/>";
    fs::permissions(ro, fs::perms::owner_read);
    CXmlEditorDocument doc;
    ASSERT_TRUE(doc.Load(ro.string()));
    // A read-only file can still be loaded and edited in memory; the refusal comes at Save.
    doc.Model().SetValue(doc.Model().Root(), "A", "2");
    EXPECT_FALSE(doc.Save());
    EXPECT_NE(doc.Error().find("read-only"), std::string::npos);
    EXPECT_EQ(ReadAll(ro), "<MatLib A=\"1\"/>");
    // Gives the write permission back so that a later run can write this file again.
    fs::permissions(ro, fs::perms::owner_all);

    // The program says why and ends with a failure status.
    EXPECT_EQ(LaunchApp(KVR_BIN_DIR "/KVRXMLUI", {(dir / "broken.xmd").string()}, true), 1);
    // No file argument is a usage error and gives 2, unlike the 1 for a file that does not load.
    EXPECT_EQ(LaunchApp(KVR_BIN_DIR "/KVRXMLUI", {}, true), 2);
}

TEST(MaterialLibraryModel, EditsFollowTheLibrarysRulesAndSaveReadsBack)
{
    fs::path file = Folder("matlib") / "Library.xml";
    fs::copy_file(KVR_DOCS_DIR "/samples/material-library.xml", file, fs::copy_options::overwrite_existing);
    CMaterialLibraryModel model;
    ASSERT_TRUE(model.Load(file.string())) << model.Error();
    ASSERT_EQ(model.Materials().size(), 3u);
    EXPECT_EQ(model.Materials()[0].name, "Acrylic 3 mm");
    EXPECT_EQ(model.Materials()[0].processes[1].flags, 0x00100004u);

    struct Refused
    {
        const char* what;
        std::string why;
    } refused[] = {
        {"empty material", model.AddMaterial("")},
        {"colon", model.AddMaterial("a:b")},
        {"taken", model.RenameMaterial(1, "Acrylic 3 mm")},
        {"process taken", model.SetProcessName(0, 1, "Cut")},
        {"number text", model.SetProcessNumber(0, 0, "12a")},
        {"number range", model.SetProcessNumber(0, 0, "4294967296")},
        {"flags negative", model.SetProcessFlags(0, 0, "-1")},
        {"link without colon", model.SetProcessLink(0, 0, "Vinyl")},
        {"no such process", model.RemoveProcess(0, 9)},
    };
    // The edits themselves ran while the array was being filled, in the order listed; this loop
    // only checks that each one gave a reason.
    for (const Refused& r : refused)
        EXPECT_FALSE(r.why.empty()) << r.what;
    EXPECT_FALSE(model.IsModified()) << "refused edits change nothing";

    // Flags and numbers are accepted in hexadecimal: 0x104 is kept as it is, and "0x10" below
    // reads back as 16.
    EXPECT_EQ(model.SetProcessFlags(0, 0, "0x104"), "");
    EXPECT_EQ(model.SetProcessNumber(0, 0, "0x10"), "");
    EXPECT_EQ(model.SetParamValue(0, 0, 1, "25"), "");
    EXPECT_EQ(model.AddProcess(2, "Engrave"), "");
    // Process 0 of material 0 was given number 16 just above, yet 5 is expected here, so the
    // highest number is sought within the material and not across the library.
    EXPECT_EQ(model.Materials()[2].processes.back().number, 5) << "after the highest number";
    // Removing material 1 moves material 2 down to index 1. That is why the new "Engrave" process
    // is found under index 1 after the reload, with "Card" behind it at 2.
    EXPECT_EQ(model.RemoveMaterial(1), "");
    EXPECT_EQ(model.AddMaterial("Card"), "");
    EXPECT_TRUE(model.IsModified());
    ASSERT_TRUE(model.Save()) << model.Error();
    EXPECT_FALSE(model.IsModified());

    CMaterialLibraryModel back;
    ASSERT_TRUE(back.Load(file.string())) << back.Error();
    ASSERT_EQ(back.Materials().size(), 3u);
    EXPECT_EQ(back.Materials()[1].name, "Plywood 6 mm");
    EXPECT_EQ(back.Materials()[2].name, "Card");
    const CEditedProcess& cut = back.Materials()[0].processes[0];
    EXPECT_EQ(cut.flags, 0x104u);
    EXPECT_EQ(cut.number, 16);
    EXPECT_EQ(cut.params[1], std::make_pair(std::string("Speed"), std::string("25")));
    EXPECT_EQ(back.Materials()[1].processes.back().name, "Engrave");
}

// Setting a cell's text stands for the user typing in it. The window passes the text to the model
// and then shows the stored value, whether the edit was taken or refused.
TEST(MaterialLibraryWindow, ACellEditIsCheckedAndAShownValueIsTheStoredOne)
{
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // like the application object itself.
    static int argc = 1;
    static char name[] = "xmlui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    fs::path file = Folder("window") / "Library.xml";
    fs::copy_file(KVR_DOCS_DIR "/samples/material-library.xml", file, fs::copy_options::overwrite_existing);
    CMaterialLibraryModel model;
    ASSERT_TRUE(model.Load(file.string()));
    CMaterialLibraryWindow window(model);
    EXPECT_EQ(window.Materials()->count(), 3);
    QTableWidget* processes = window.Processes();
    ASSERT_EQ(processes->rowCount(), 3);
    EXPECT_EQ(processes->item(1, 2)->text().toStdString(), "0x00100004");
    processes->item(1, 2)->setText("engrave");
    EXPECT_FALSE(window.LastRefusal().isEmpty());
    // The item is fetched from the table again after each edit, since a refill may have replaced
    // the one that was changed.
    EXPECT_EQ(processes->item(1, 2)->text().toStdString(), "0x00100004") << "the refused text is not kept";
    processes->item(1, 2)->setText("4");
    // The typed "4" comes back as eight hexadecimal digits, which shows that the cell was filled
    // from the model and not left as typed.
    EXPECT_EQ(processes->item(1, 2)->text().toStdString(), "0x00000004");
    window.Materials()->setCurrentRow(1);
    EXPECT_EQ(processes->item(0, 0)->text().toStdString(), "Kiss cut");
    // The parameter table follows the current process cell, so a process has to be chosen before
    // its parameters can be counted or edited.
    processes->setCurrentCell(0, 0);
    ASSERT_EQ(window.Params()->rowCount(), 1);
    window.Params()->item(0, 1)->setText("140");
    EXPECT_EQ(model.Materials()[1].processes[0].params[0].second, "140");
    EXPECT_TRUE(window.Save());
}

// The editor's save in the write-safety table (the old temporary was
// "<file>.tmp<pid>").
TEST(XmlEditorDocument, SaveReplacesALinkAndKeepsTheUmask)
{
    using namespace writer_table;
    // The writer gives "" on success and the reason otherwise. It loads before it saves, so it
    // needs a readable file in the folder and makes one if the name is free.
    WriterCase c = Writer("XmlEditor", "Vinyl.xmd", [](const fs::path& folder) {
        const fs::path file = folder / "Vinyl.xmd";
        // symlink_status looks at the link itself. A plain exists would follow it, take a dangling
        // link for a free name, and the stream below would then write through the link.
        if (!fs::exists(fs::symlink_status(file)))
        {
            std::ofstream(file) << "<MatLib><Material Name=\"Vinyl\" Speed=\"40\"/></MatLib>\n";
        }
        CXmlEditorDocument doc;
        if (!doc.Load(file.string()))
            return doc.Error();
        pugi::xml_node vinyl = CXmlTreeModel::Children(doc.Model().Root())[0];
        doc.Model().SetValue(vinyl, "Speed", "35");
        return doc.Save() ? std::string() : doc.Error();
    });
    // Names both the temporary used by the shared helper and the older form with the process id,
    // so the checks cover either name.
    c.Temporaries({HelperTemporary("Vinyl.xmd"), "Vinyl.xmd.tmp" + std::to_string(::getpid())});
    // The victim has to be a loadable library with a Material in it, because the writer may read
    // it through the link and then sets Speed on the first child.
    c.Victim("<MatLib><Material Name=\"Felt\" Speed=\"10\"/></MatLib>\n");
    CheckLinksAreNotFollowed(c);
    CheckModesFollowTheUmask(c);
}
