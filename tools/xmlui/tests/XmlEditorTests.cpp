#include "CXmlEditorDocument.h"

#include "KVRFiles.h"
#include "KVRSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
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
        EXPECT_FALSE(doc.Save());
    }
    EXPECT_EQ(ReadAll(dir / "broken.xmd"), "<MatLib><Material");

    fs::path ro = dir / "ro.xmd";
    std::ofstream(ro) << "<MatLib A=\"1\"/>";
    fs::permissions(ro, fs::perms::owner_read);
    CXmlEditorDocument doc;
    ASSERT_TRUE(doc.Load(ro.string()));
    doc.Model().SetValue(doc.Model().Root(), "A", "2");
    EXPECT_FALSE(doc.Save());
    EXPECT_NE(doc.Error().find("read-only"), std::string::npos);
    EXPECT_EQ(ReadAll(ro), "<MatLib A=\"1\"/>");
    fs::permissions(ro, fs::perms::owner_all);

    // The program says why and ends with a failure status.
    EXPECT_EQ(LaunchApp(KVR_BIN_DIR "/KVRXMLUI", {(dir / "broken.xmd").string()}, true), 1);
    EXPECT_EQ(LaunchApp(KVR_BIN_DIR "/KVRXMLUI", {}, true), 2);
}
