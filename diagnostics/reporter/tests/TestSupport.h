#pragma once
// Small helpers shared by the reporter's tests: a private set of roots for
// each test, whole-file reads, and bounded waits.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace kvrtest
{
// Points the data, configuration and runtime roots at a fresh temporary
// folder, so that nothing a test does touches the user's folders or another test's.
class TempRoots
{
public:
    TempRoots()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvr-test-XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(m_root / "data");
        std::filesystem::create_directories(m_root / "config");
        std::filesystem::create_directories(m_root / "run");
        ::setenv("KVR_DATA_ROOT", (m_root / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (m_root / "config").c_str(), 1);
        ::setenv("KVR_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    }
    ~TempRoots()
    {
        std::error_code ec;
        std::filesystem::permissions(m_root, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_root, ec);
    }
    const std::filesystem::path& Root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

inline std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Records carry the local time; golden comparisons see it as "[T]".
inline std::string MaskTime(const std::string& text)
{
    static const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])");
    return std::regex_replace(text, stamp, "[T]");
}
} // namespace kvrtest
