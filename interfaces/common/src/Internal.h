#pragma once
// Helpers shared by the sources of KVRCommon; not exported.
#include <filesystem>
#include <string>
#include <vector>

namespace kvr
{
bool EqualsNoCase(const std::string& a, const std::string& b);
std::string ToLowerAscii(std::string s);
std::string Errno(int err);

// An exclusive lock on a lock file (flock), given up by the destructor.
// Waits at most timeoutMs; Locked() says whether it was had.
class FileLock
{
public:
    FileLock(const std::filesystem::path& lockFile, int timeoutMs);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};

// Reads a whole file of at most maxBytes; false (with a message) otherwise.
bool ReadFile(const std::filesystem::path& path, std::string& data, std::size_t maxBytes, std::string* error);

// Start time of a process (clock ticks after boot, from /proc), 0 when the
// process does not exist or is a zombie.
unsigned long long ProcessStartTime(pid_t pid);

// Load base of the module that holds the address, null when none.
const void* ModuleBase(const void* address);
} // namespace kvr
