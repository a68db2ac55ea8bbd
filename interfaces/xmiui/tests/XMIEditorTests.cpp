/*
 * Tests the settings editor at three levels: the tree model on an in-memory document, the editor's
 * refusal of files it cannot load, and the dialog from a cell edit down to the bytes on disk. The
 * file tests write their own input through Fixture and read it back with ReadAll. The tests share
 * the Cutter text and address its records by position.
 */
#include "CDlgXMIEditor.h"
#include "CXMIEditor.h"
#include "CXmlTreeModel.h"
#include "CXmlTreeView.h"

#include "KVRFiles.h"

#include <QApplication>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Widgets need a QApplication before the first one is built. The static pointer creates it on the
// first call, and it is never deleted, so no Qt teardown runs at exit.
void EnsureApp()
{
    static int argc = 1;
    static char name[] = "xmiui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The order matters to the tests: record 0 is the property, 1 is Vision with three attributes and
// one child element, 2 is Notes with text only.
const char* const Cutter = "<?xml version=\"1.0\"?>\n<!-- machine 7 -->\n<KVR_XMI>\n"
                           "  <KVR_Property Name=\"RASTER_AXIS\" Value=\"Y\"/>\n"
                           "  <KVR_Document Name=\"Vision\" Exposure=\"12\" Gain=\"3\">\n"
                           "    <!-- tuned in May -->\n    <Camera Kind=\"2\"/>\n  </KVR_Document>\n"
                           "  <Notes>hall 2</Notes>\n</KVR_XMI>\n";

fs::path Fixture(const std::string& name, const std::string& text)
{
    fs::path dir = fs::path(GetApplicationDataPath("xmiui-" + name, true));
    fs::path file = dir / (name + ".xmi");
    std::ofstream(file) << text;
    return file;
}

} // namespace

TEST(XmlTreeModel, ShowsElementsLabelsAndEditsValues)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(Cutter));
    CXmlTreeModel model(doc.document_element());
    auto records = CXmlTreeModel::Children(model.Root());
    ASSERT_EQ(records.size(), 3u) << "comments are not records";
    EXPECT_EQ(CXmlTreeModel::Label(records[0]), "KVR_Property  RASTER_AXIS");
    EXPECT_EQ(CXmlTreeModel::Label(records[2]), "Notes");
    // Only Camera counts; the comment beside it inside Vision does not.
    EXPECT_EQ(CXmlTreeModel::Children(records[1]).size(), 1u);
    EXPECT_TRUE(CXmlTreeModel::HasOwnText(records[2]));
    EXPECT_FALSE(CXmlTreeModel::HasOwnText(records[1]));

    // The unchanged value has to come first: once a real edit has set the modified state, the
    // check below could no longer tell the two cases apart.
    EXPECT_TRUE(model.SetValue(records[1], "Gain", "3"));
    EXPECT_FALSE(model.IsModified()) << "the same value is no change";
    EXPECT_FALSE(model.SetValue(records[1], "Missing", "1"));
    EXPECT_TRUE(model.SetValue(records[1], "Gain", "4"));
    EXPECT_TRUE(model.IsModified());
    EXPECT_FALSE(model.SetText(records[1], "x")) << "an element with children has no text to edit";
    EXPECT_TRUE(model.SetText(records[2], "hall 3"));
    EXPECT_EQ(CXmlTreeModel::Text(records[2]), "hall 3");

    struct Name
    {
        const char* name;
        bool ok;
    } names[] = {{"Speed", true}, {"_x.y-2", true}, {"", false}, {"2nd", false}, {"a b", false},
                 {"a\"b", false}, {"Gain", false /* taken */}};
    for (const Name& n : names)
        EXPECT_EQ(model.AddValue(records[1], n.name, "v"), n.ok) << n.name;
}

TEST(XMIEditor, FilesThatDoNotLoadAreToldAndLeftAlone)
{
    fs::path bad = Fixture("bad", "<KVR_XMI><unclosed></KVR_XMI>");
    struct Case
    {
        std::string path;
        const char* reason;
    } cases[] = {{bad.string(), "does not load"}, {(bad.parent_path() / "none.xmi").string(), "does not exist"}};
    for (const Case& c : cases)
    {
        CXMIEditor editor;
        EXPECT_FALSE(editor.Load(c.path));
        EXPECT_NE(editor.Error().find(c.reason), std::string::npos) << editor.Error();
        // With nothing loaded a save has to fail too, or it could overwrite the broken file or
        // create the missing one; both are checked after the loop.
        EXPECT_FALSE(editor.Save());
    }
    EXPECT_EQ(ReadAll(bad), "<KVR_XMI><unclosed></KVR_XMI>");
    EXPECT_FALSE(fs::exists(bad.parent_path() / "none.xmi"));
}

TEST(XMIEditor, TheWindowEditsAValueAndSavesIt)
{
    EnsureApp();
    fs::path file = Fixture("cutter", Cutter);
    CXMIEditor editor;
    ASSERT_TRUE(editor.Load(file.string())) << editor.Error();
    {
        CDlgXMIEditor dialog(editor);
        QTreeWidget* tree = dialog.View()->Tree();
        // Top-level item 0 is the root element, so its child 1 is the second record, Vision.
        QTreeWidgetItem* vision = tree->topLevelItem(0)->child(1);
        ASSERT_NE(vision, nullptr);
        EXPECT_EQ(vision->text(0).toStdString(), "KVR_Document  Vision");
        // The table follows the selected record, so the selection comes before its rows are read:
        // Name, Exposure, Gain, with Exposure in row 1.
        tree->setCurrentItem(vision);
        QTableWidget* table = dialog.View()->Table();
        ASSERT_EQ(table->rowCount(), 3);
        EXPECT_EQ(table->item(1, 0)->text().toStdString(), "Exposure");
        EXPECT_FALSE(table->item(1, 0)->flags() & Qt::ItemIsEditable) << "names are not edited in place";
        table->item(1, 1)->setText("20");
        EXPECT_TRUE(editor.IsModified());
        EXPECT_TRUE(dialog.OnSave());
    }
    EXPECT_TRUE(editor.SavedAChange());
    std::string text = ReadAll(file);
    EXPECT_NE(text.find("Exposure=\"20\""), std::string::npos) << text;
    EXPECT_NE(text.find("<!-- tuned in May -->"), std::string::npos) << text;
    EXPECT_NE(text.find("RASTER_AXIS"), std::string::npos);

    // A fresh editor on the saved file: Save succeeds without an edit, yet reports no change.
    CXMIEditor untouched;
    ASSERT_TRUE(untouched.Load(file.string()));
    EXPECT_TRUE(untouched.Save());
    EXPECT_FALSE(untouched.SavedAChange()) << "saving nothing is no change to report";
}
