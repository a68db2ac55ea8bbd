// The replace helper, the no-follow open, and the writers of this library
// (keyed store, system registry, XML file) in the write-safety table.
#include "CKVRWinRegistry.h"
#include "CKVRXMLRegistry.h"
#include "KVRFiles.h"
#include "WriterTable.h"
#include "XMLFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace writer_table;

namespace
{
std::vector<WriterCase> CommonWriters()
{
    return {
        Writer("ReplaceFile", "out.bin",
               [](const fs::path& folder) {
                   std::string error;
                   return ReplaceFile(folder / "out.bin", "new bytes", &error) ? std::string() : error;
               })
            .Temporaries({HelperTemporary("out.bin")}),
        Writer("KeyedStore", "Quarnex/KVRRegistry.xml",
               [](const fs::path& folder) {
                   ScopedEnv root("KVR_CONFIG_ROOT", folder);
                   CKVRXMLRegistry reg;
                   if (!reg.OpenQuarnexSubKey("Writers", CKVRXMLRegistry::AccessWrite | CKVRXMLRegistry::AccessCreate) || !reg.SetValue("Value", 7))
                       return std::string("the keyed store was not written");
                   return std::string();
               })
            .Temporaries({HelperTemporary("Quarnex/KVRRegistry.xml"), "Quarnex/KVRRegistry.xml.lock"})
            .Folders({"Quarnex"}),
        Writer("SystemRegistry", "Quarnex/SystemRegistry.xml",
               [](const fs::path& folder) {
                   ScopedEnv root("KVR_CONFIG_ROOT", folder);
                   CKVRWinRegistry reg;
                   if (!reg.OpenQuarnexSubKey("Writers", CKVRWinRegistry::AccessWrite | CKVRWinRegistry::AccessCreate) || !reg.SetValue("Value", std::string("x")))
                       return std::string("the system registry was not written");
                   return std::string();
               })
            .Temporaries({HelperTemporary("Quarnex/SystemRegistry.xml")})
            .Folders({"Quarnex"}),
        Writer("XMLFile", "doc.xml",
               [](const fs::path& folder) {
                   XMLFile xml;
                   xml.LoadFromString("<Root><A>1</A></Root>");
                   return xml.Save((folder / "doc.xml").string()) ? std::string() : xml.LastError();
               })
            .Temporaries({HelperTemporary("doc.xml")}),
    };
}
} // namespace

TEST(Writers, ALinkAtTheFileOrATemporaryIsNotFollowed)
{
    for (const WriterCase& c : CommonWriters())
        CheckLinksAreNotFollowed(c);
}

TEST(Writers, NewFilesAndFoldersTakeTheUmask)
{
    for (const WriterCase& c : CommonWriters())
        CheckModesFollowTheUmask(c);
}

TEST(ReplaceFile, KeepsTheModeOfTheFileItReplacesAndWritesTheBytes)
{
    Scratch scratch("keep");
    const fs::path file = scratch.Work() / "kept";
    ASSERT_TRUE(ReplaceFile(file, "one"));
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ScopedUmask umask(077);
    ASSERT_TRUE(ReplaceFile(file, "two", nullptr, 0600));
    EXPECT_EQ(Slurp(file), "two");
    EXPECT_EQ(ModeOf(file), 0640u);
    // Nothing left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Work()), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, ANameAsLongAsAFolderTakesIsReplacedToo)
{
    Scratch scratch("long");
    const fs::path file = scratch.Work() / std::string(255, 'n');
    std::string error;
    ASSERT_TRUE(ReplaceFile(file, "one", &error)) << error;
    ASSERT_TRUE(ReplaceFile(file, "two", &error)) << error;
    EXPECT_EQ(Slurp(file), "two");
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    Scratch scratch("fail");
    const fs::path file = scratch.Work() / "kept";
    ASSERT_TRUE(ReplaceFile(file, "old"));
    std::string error;
    EXPECT_FALSE(ReplaceFileWith(
        file,
        [](int) {
            errno = ENOSPC;
            return false;
        },
        &error));
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    EXPECT_EQ(Slurp(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Work()), fs::directory_iterator()), 1);
}

TEST(ReplaceFile, AGivenTemporaryNameIsTriedFirstAndPassedOverWhenTaken)
{
    Scratch scratch("given");
    const fs::path file = scratch.Work() / "log.html";
    const fs::path victim = scratch.Elsewhere() / "victim";
    {
        std::ofstream(victim) << "victim";
    }
    fs::create_symlink(victim, scratch.Work() / "log_Temp.html");
    bool sawGivenName = false;
    ASSERT_TRUE(ReplaceFileWith(
        file,
        [&](int fd) {
            sawGivenName = fs::exists(fs::symlink_status(scratch.Work() / "log_Temp.html")) &&
                           !fs::is_symlink(fs::symlink_status(scratch.Work() / "log_Temp.html"));
            return ::write(fd, "x", 1) == 1;
        },
        nullptr, 0666, "log_Temp.html"));
    EXPECT_FALSE(sawGivenName);
    EXPECT_EQ(Slurp(victim), "victim");
    EXPECT_EQ(Slurp(file), "x");
    // The link is not ours to remove.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(scratch.Work() / "log_Temp.html")));
}

TEST(OpenFileForWriting, RefusesALinkAndAFifoWithAReason)
{
    Scratch scratch("open");
    const fs::path victim = scratch.Elsewhere() / "victim";
    {
        std::ofstream(victim) << "victim";
    }
    const fs::path link = scratch.Work() / "log.html";
    fs::create_symlink(victim, link);
    std::string error;
    EXPECT_EQ(OpenFileForWriting(link, O_WRONLY | O_APPEND | O_CREAT, &error), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(error, link.string() + ": is a symbolic link; not followed");
    EXPECT_EQ(OpenStreamForWriting(link, "w+", &error), nullptr);
    EXPECT_EQ(Slurp(victim), "victim");

    // A FIFO without a reader would block an ordinary open for ever.
    const fs::path fifo = scratch.Work() / "fifo.html";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(OpenFileForWriting(fifo, O_WRONLY | O_APPEND | O_CREAT, &error), -1);
    EXPECT_EQ(error, fifo.string() + ": is not a regular file");

    std::FILE* f = OpenStreamForWriting(scratch.Work() / "plain.html", "a", &error);
    ASSERT_NE(f, nullptr) << error;
    std::fputs("record", f);
    std::fclose(f);
    EXPECT_EQ(Slurp(scratch.Work() / "plain.html"), "record");
}
