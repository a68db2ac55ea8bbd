// An export from an old machine, as Migrada --import-reg reads it, and the
// migration that follows: every Settings.xml written must be XML 1.0 that a
// strict reader takes, and nothing may be written outside the data root.
#include "FuzzRoots.h"

#include "CKVRWinRegistry.h"
#include "CMigradaImport.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
// What XML 1.0 cannot hold in any form: control characters, raw or as a
// character reference.
bool HoldsOnlyXmlCharacters(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
        if (c == '&' && text.compare(i, 2, "&#") == 0)
        {
            std::size_t end = text.find(';', i);
            std::string number = text.substr(i + 2, end - i - 2);
            long v = number.size() > 1 && number[0] == 'x' ? std::strtol(number.c_str() + 1, nullptr, 16)
                                                           : std::strtol(number.c_str(), nullptr, 10);
            if (v < 0x20 && v != 9 && v != 10 && v != 13)
                return false;
        }
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kvrfuzz::Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (!CKVRWinRegistry::ImportRegText(bytes, "fuzz.reg", &error))
    {
        if (error.empty())
            __builtin_trap(); // a refused export must say why
        kvrfuzz::CleanScratch();
        return 0;
    }
    const fs::path scratch = kvrfuzz::Scratch();
    const fs::path common = fs::path(scratch) / "migrada";
    MigradaFolders folders = MigradaFolders::Below(common, "Sorvex4");
    folders.aclTool = "/nonexistent/setfacl"; // the permissions are not what is fuzzed
    // A connection file whose paths the import rewrites.
    fs::create_directories(folders.programFolder / "Connections");
    std::ofstream(folders.programFolder / "Connections" / "Cutter.xci")
        << "<KVR_Connection><KVR_Document Name=\"XCI\"><Paths><Path Name=\"XMIFile\" "
           "Value=\"C:\\ProgramData\\VelmarkSorvex4\\XMI Files\\Cutter.xmi\"/></Paths></KVR_Document>"
           "</KVR_Connection>";

    CMigradaImport work(folders, nullptr);
    work.Run('M', 1, false);

    std::error_code ec;
    for (fs::recursive_directory_iterator it(common, ec), end; !ec && it != end; it.increment(ec))
    {
        if (it->path().filename() != "Settings.xml")
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        pugi::xml_document doc;
        if (!doc.load_string(text.str().c_str()) || !HoldsOnlyXmlCharacters(text.str()))
            __builtin_trap();
        // Every Settings.xml lies below the settings folder.
        fs::path below = fs::relative(it->path(), folders.appDataPath / "Settings", ec);
        if (ec || below.empty() || *below.begin() == "..")
            __builtin_trap();
    }
    if (kvrfuzz::AnyStoreSetAside())
        __builtin_trap();
    kvrfuzz::CleanScratch();
    return 0;
}
