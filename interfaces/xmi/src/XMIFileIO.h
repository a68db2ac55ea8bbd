#pragma once
// File access of the settings document: reading with a size cap and a stamp
// for change detection, atomic replacement, and the inter-process lock.
#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace xmi {

// What a file held when we read or wrote it.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    long long size = 0;
    long long mtimeNs = 0;
    std::uint64_t hash = 0;

    // Same file, size and time: nobody replaced or rewrote it.
    bool SameStat(const FileStamp& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && mtimeNs == other.mtimeNs;
    }
};

enum class ReadResult
{
    Ok,
    Missing,
    Failed,
};

std::uint64_t ContentHash(const std::string& bytes);

// Reads the whole file (at most XMI_MAX_FILE_BYTES); error names the file and the reason.
ReadResult ReadWholeFile(const std::string& path, std::string& content, FileStamp& stamp, std::string& error);
// Only the stat part of the stamp; false when the file does not exist.
bool StatFile(const std::string& path, FileStamp& stamp);

// Parses settings text. Empty (or blank) text is an empty document; the
// document always ends up with a root element on success.
bool ParseSettings(const std::string& content, pugi::xml_document& document, std::string& reason);
std::string SerializeSettings(const pugi::xml_document& document);

// Writes content through the replace helper: a link at path is replaced,
// never written through; the mode of a file it replaces is kept, a new one
// takes the umask. The folder is created.
bool ReplaceFileAtomically(const std::string& path, const std::string& content, std::string& error);

// Exclusive lock on "<path>.lock" between processes, given up after a time-out.
class FileLock
{
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { Release(); }
    bool Acquire(const std::string& path, int timeoutMs, std::string& error);
    void Release();

private:
    int m_fd = -1;
};


} // namespace xmi
