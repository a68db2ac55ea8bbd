// The material library file: the sample reads as documented, a library
// survives a save, and broken files fail with a message naming the fault.
#include "CMaterialLibrary.h"
#include "WriterTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
// Puts the text in a file of that name and gives back its path. A second call with the same name
// overwrites the file, because the stream opens with truncation.
std::string Write(const std::string& name, const std::string& text)
{
    // The process id in the folder name keeps two test runs on one machine from writing over each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-matlib-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // flushed and closed before the caller opens it by its path.
    std::ofstream(path) << text;
    return path;
}

TEST(MaterialLibrary, SampleReadsAsDocumented)
{
    CMaterialLibrary lib;
    ASSERT_TRUE(lib.Load(KVR_DOCS_DIR "/samples/material-library.xml")) << lib.GetLastError();
    ASSERT_EQ(lib.GetMaterials().GetCount(), 3);
    const CMaterial* acrylic = lib.GetMaterials().Find("Acrylic 3 mm");
    // An ASSERT rather than an EXPECT, since the next lines dereference the pointer and a null
    // would crash the run instead of failing the test.
    ASSERT_NE(acrylic, nullptr);
    EXPECT_EQ(lib.GetMaterials().Find("acrylic 3 mm"), nullptr); // exact names
    const CMatProcesses& p = acrylic->GetProcesses();
    EXPECT_EQ(p.GetByNumber(0)->GetName(), "Cut");
    EXPECT_EQ(p.GetByFlags(0x100004)->GetName(), "Engrave");
    EXPECT_EQ(p.GetByFlags(0x100)->GetName(), "Kiss cut");
    // A flag word that matches no process gives null, not the first or nearest process.
    EXPECT_EQ(p.GetByFlags(0x80), nullptr);
    EXPECT_EQ(p.Find("Cut")->m_Params.size(), 2u);
    EXPECT_EQ(lib.GetLinkedProcessText("Acrylic 3 mm:Kiss cut"), "Vinyl:Kiss cut");
    // A process without a link and a name that does not exist both give the empty text, so the
    // result alone cannot tell the two apart.
    EXPECT_EQ(lib.GetLinkedProcessText("Acrylic 3 mm:Cut"), "");
    EXPECT_EQ(lib.GetLinkedProcessText("Nothing"), "");
    // Numbers default to the position; this material has none numbered 0.
    const CMaterial* vinyl = lib.GetMaterials().Find("Vinyl");
    EXPECT_EQ(vinyl->GetProcesses().Find("Through cut")->m_nNumber, 1);
    EXPECT_EQ(lib.GetMaterials().Find("Plywood 6 mm")->GetProcesses().GetByNumber(0), nullptr);
}

TEST(MaterialLibrary, SaveWritesWhatLoadReads)
{
    CMaterialLibrary lib;
    ASSERT_TRUE(lib.Load(KVR_DOCS_DIR "/samples/material-library.xml"));
    // Creates an empty file first, so Save has to write over an existing file and not just make a
    // new one.
    const std::string path = Write("saved.xml", "");
    ASSERT_TRUE(lib.Save(path)) << lib.GetLastError();
    // A fresh object does the reading, so nothing left in the first library can make the checks
    // pass.
    CMaterialLibrary again;
    ASSERT_TRUE(again.Load(path)) << again.GetLastError();
    ASSERT_EQ(again.GetMaterials().GetCount(), 3);
    const CMatProcess* e = again.GetMaterials().Find("Acrylic 3 mm")->GetProcesses().Find("Engrave");
    EXPECT_EQ(e->m_nFlags, 0x100004u);
    EXPECT_EQ(e->m_nNumber, 1);
    ASSERT_EQ(e->m_Params.size(), 2u);
    // Checks by index, so the order of the parameters has to survive the save as well as their
    // values.
    EXPECT_EQ(e->m_Params[1], (std::pair<std::string, std::string>("Speed", "300")));
    EXPECT_EQ(again.GetLinkedProcessText("Acrylic 3 mm:Kiss cut"), "Vinyl:Kiss cut");
}

TEST(MaterialLibrary, BrokenFilesFailWithTheReason)
{
    // In each row the name serves as file name and trace label, and the reason is a fragment the
    // message must hold. The values sit just past a rule: 0x1FFFFFFFF takes 33 bits, one more than
    // the flags allow.
    const struct
    {
        const char* name;
        const char* text;
        const char* reason;
    } rows[] = {
        {"not-xml", "<KVRMaterialLibrary><Material", "is not XML"},
        {"other-root", "<Materials/>", "the root element is <Materials>"},
        {"version", "<KVRMaterialLibrary Version='2'/>", "version 2"},
        {"no-name", "<KVRMaterialLibrary><Material/></KVRMaterialLibrary>", "without a Name"},
        {"twice", "<KVRMaterialLibrary><Material Name='A'/><Material Name='A'/></KVRMaterialLibrary>",
         "\"A\" is there twice"},
        {"colon", "<KVRMaterialLibrary><Material Name='A:B'/></KVRMaterialLibrary>", "holds a ':'"},
        {"process-twice",
         "<KVRMaterialLibrary><Material Name='A'><Process Name='P'/><Process Name='P'/></Material>"
         "</KVRMaterialLibrary>",
         "the process \"P\" is there twice"},
        {"flags", "<KVRMaterialLibrary><Material Name='A'><Process Name='P' Flags='0x1FFFFFFFF'/></Material>"
                  "</KVRMaterialLibrary>",
         "not a 32-bit number"},
        {"number", "<KVRMaterialLibrary><Material Name='A'><Process Name='P' Number='one'/></Material>"
                   "</KVRMaterialLibrary>",
         "not a whole number"},
        {"link", "<KVRMaterialLibrary><Material Name='A'><Process Name='P' Link='B'/></Material>"
                 "</KVRMaterialLibrary>",
         "not \"material:process\""},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        const std::string path = Write(std::string(r.name) + ".xml", r.text);
        CMaterialLibrary lib;
        EXPECT_FALSE(lib.Load(path));
        // A failed load must leave no materials behind. The row "twice" shows why this matters:
        // its first material is valid and the fault comes only with the second.
        EXPECT_EQ(lib.GetMaterials().GetCount(), 0);
        EXPECT_NE(lib.GetLastError().find(path), std::string::npos) << lib.GetLastError();
        EXPECT_NE(lib.GetLastError().find(r.reason), std::string::npos) << lib.GetLastError();
    }
    // Stands outside the table because the loop writes a file for every row, and here there must
    // be none.
    CMaterialLibrary lib;
    EXPECT_FALSE(lib.Load("/nonexistent/library.xml"));
    EXPECT_NE(lib.GetLastError().find("cannot be read"), std::string::npos);
}
} // namespace

// The library's save in the write-safety table.
TEST(MaterialLibrary, SaveReplacesALinkAndANewLibraryTakesTheUmask)
{
    using namespace writer_table;
    // The callback reports through its text: empty means the save worked, anything else is the
    // library's own error message.
    WriterCase c = Writer("MaterialLibrary", "library.xml", [](const std::filesystem::path& folder) {
        CMaterialLibrary lib;
        if (!lib.Load(KVR_DOCS_DIR "/samples/material-library.xml"))
            return lib.GetLastError();
        return lib.Save((folder / "library.xml").string()) ? std::string() : lib.GetLastError();
    });
    c.Temporaries({HelperTemporary("library.xml"), "library.xml.tmp-" + std::to_string(::getpid())});
    CheckLinksAreNotFollowed(c);
    CheckModesFollowTheUmask(c);
}
