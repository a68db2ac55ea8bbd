// The document's attribute mappings, and the files it refuses.
#include "CKVRDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
std::string Write(const std::string& name, const std::string& text)
{
    // The process id in the directory name keeps test runs going on at the same time from
    // overwriting each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-camdoc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the caller loads the path.
    std::ofstream(path) << text;
    return path;
}

TEST(Document, MappingsByTableAndKind)
{
    CKVRDocument doc;
    // The second mapping, kind 1, has no Map children; it must still exist after loading.
    ASSERT_TRUE(doc.Load(Write("d.xml", "<KVRDocument><AttributeMapping Table='102' Kind='5'>"
                                        "<Map Name='Red' Process='Cut'/><Map Name='Raster *' Process='Engrave'/>"
                                        "</AttributeMapping><AttributeMapping Table='102' Kind='1'/></KVRDocument>")))
        << doc.GetLastError();
    ASSERT_NE(doc.GetAttributeMappingProvider(), nullptr);
    const CAttributeMapping* colours = doc.GetAttributeMappingProvider()->GetMapping(102, 5);
    ASSERT_NE(colours, nullptr);
    // Stored as Red and asked for as red, so this passes only if case is ignored.
    EXPECT_EQ(colours->GetProcessName("red"), "Cut");
    // The star is an ordinary character here; names are compared whole, not as patterns.
    EXPECT_EQ(colours->GetProcessName("Raster *"), "Engrave");
    EXPECT_EQ(colours->GetProcessName("Blue"), "");
    EXPECT_NE(doc.GetAttributeMappingProvider()->GetMapping(102, 1), nullptr);
    // Kind 5 exists only under table 102, so both halves of the key must match.
    EXPECT_EQ(doc.GetAttributeMappingProvider()->GetMapping(101, 5), nullptr);

    CKVRDocument none;
    ASSERT_TRUE(none.Load(Write("empty.xml", "<KVRDocument/>")));
    EXPECT_EQ(none.GetAttributeMappingProvider(), nullptr);
}

TEST(Document, RefusesBrokenFiles)
{
    // Each row breaks one rule. In map.xml the mapping has already been added when its Map is
    // refused, so the null provider expected below shows that partial results are dropped.
    const struct
    {
        const char* name;
        const char* text;
        const char* reason;
    } rows[] = {
        {"notxml.xml", "<KVRDocument", "is not XML"},
        {"root.xml", "<Doc/>", "the root element is <Doc>"},
        {"table.xml", "<KVRDocument><AttributeMapping Table='x' Kind='5'/></KVRDocument>", "whole numbers"},
        {"map.xml", "<KVRDocument><AttributeMapping Table='102' Kind='5'><Map Process='Cut'/></AttributeMapping>"
                    "</KVRDocument>",
         "without a Name"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        CKVRDocument doc;
        const std::string path = Write(r.name, r.text);
        EXPECT_FALSE(doc.Load(path));
        EXPECT_EQ(doc.GetAttributeMappingProvider(), nullptr);
        // Only part of the message is matched, since the full text also holds the path and, for
        // some errors, a byte offset.
        EXPECT_NE(doc.GetLastError().find(r.reason), std::string::npos) << doc.GetLastError();
    }
}
} // namespace
