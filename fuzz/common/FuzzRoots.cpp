/*
 * Gives a process one private temporary folder and the helpers that write, search and empty it.
 * The first call of Scratch creates the folder and points three environment variables at its
 * subfolders, so it has to come before code that reads them. The other functions reach the folder
 * through Scratch and keep no state of their own.
 */
#include "FuzzRoots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace kvrfuzz
{
const std::string& Scratch()
{
    static const std::string folder = []
    {
        std::string pattern = (fs::temp_directory_path() / "kvr-fuzz-common-XXXXXX").string();
        // mkdtemp replaces the X's in place, so from here on pattern holds the real folder name.
        if (!::mkdtemp(pattern.data()))
        {
            std::perror("mkdtemp");
            std::abort();
        }
        for (const char* sub : {"data", "config", "run"})
            fs::create_directories(fs::path(pattern) / sub);
        ::setenv("KVR_DATA_ROOT", (fs::path(pattern) / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (fs::path(pattern) / "config").c_str(), 1);
        ::setenv("KVR_RUNTIME_DIR", (fs::path(pattern) / "run").c_str(), 1);
        // A run that ends normally leaves nothing behind; after a crash the
        // folder stays for a look.
        // (The folder's name is kept apart: the static string is gone by then.)
        static const char* const kept = ::strdup(pattern.c_str());
        std::atexit(
            []
            {
                std::error_code ec;
                fs::remove_all(kept, ec);
            });
        return pattern;
    }();
    return folder;
}

// The name may contain subfolders. Truncating keeps the tail of a longer earlier input from
// surviving behind a shorter one.
std::string WriteScratchFile(const std::string& name, const unsigned char* data, std::size_t size)
{
    fs::path path = fs::path(Scratch()) / name;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path.string();
}

void CleanScratch()
{
    std::error_code ec;
    for (const char* sub : {"data", "config", "run"})
    {
        // Files written directly into the scratch folder are not below a root and stay until exit.
        fs::path root = fs::path(Scratch()) / sub;
        for (const auto& entry : fs::directory_iterator(root, ec))
            fs::remove_all(entry.path(), ec);
    }
}

bool AnyStoreSetAside()
{
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(Scratch()) / "config", ec))
        if (entry.path().filename().string().find(".damaged-") != std::string::npos)
            return true;
    return false;
}

void CleanStoreAsides()
{
    std::error_code ec;
    // Paths are collected first, because deleting during the walk leaves open what the iterator
    // still visits.
    std::vector<fs::path> asides;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(Scratch()) / "config", ec))
        if (entry.path().filename().string().find(".damaged-") != std::string::npos)
            asides.push_back(entry.path());
    for (const auto& path : asides)
        fs::remove(path, ec);
}
} // namespace kvrfuzz
