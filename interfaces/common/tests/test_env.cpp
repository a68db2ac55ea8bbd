// Every test runs with its own data, configuration and runtime roots.
#include "test_env.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
class TempRoots : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvr-common-test-XXXXXX";
        // mkdtemp writes the final name over the X's, so the template must be a writable array.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        TestRoot() = tmpl;
        for (const char* sub : {"data", "config", "runtime"})
            fs::create_directories(TestRoot() / sub);
        ::setenv("KVR_DATA_ROOT", (TestRoot() / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (TestRoot() / "config").c_str(), 1);
        ::setenv("KVR_RUNTIME_DIR", (TestRoot() / "runtime").c_str(), 1);
    }
    void TearDown() override
    {
        // With an error code, a failed clean-up does not throw.
        std::error_code ec;
        fs::remove_all(TestRoot(), ec);
    }
};

// Registering during static initialisation puts SetUp ahead of the first test; GoogleTest owns and
// deletes the object.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new TempRoots);
} // namespace

fs::path& TestRoot()
{
    // Built on first use, so it does not depend on the order in which files are initialised.
    static fs::path root;
    return root;
}

// A file that cannot be opened reads as empty.
std::string ReadAll(const fs::path& p)
{
    std::string data;
    if (FILE* f = std::fopen(p.c_str(), "rb"))
    {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

// Checks every 10 ms, so a timeout of 25 allows three checks and a timeout of 0 none.
bool WaitForFile(const fs::path& p, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10)
    {
        std::error_code ec;
        if (fs::exists(p, ec) && fs::file_size(p, ec) > 0)
            return true;
        ::usleep(10000);
    }
    return false;
}
