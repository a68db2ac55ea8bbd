/*
 * Does the disk work of the settings document: it reads a file together with a stamp of what was
 * read, converts between text and XML tree, replaces the file and locks it between processes. The
 * functions keep no state; results and error texts go back through reference parameters. FileLock
 * is the exception, holding an open descriptor from Acquire until Release.
 */
#include "XMIFileIO.h"

#include "IXMIDocument.h"
#include "KVRFiles.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace xmi {

namespace {

std::string SystemReason(int code) { return std::strerror(code); }

// Leaves hash alone, since stat cannot supply it; ReadWholeFile adds it from the content.
void FillStat(const struct stat& st, FileStamp& stamp)
{
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    // For example, 2 s and 5 ns give 2000000005.
    stamp.mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
}

} // namespace

std::uint64_t ContentHash(const std::string& bytes)
{
    // FNV-1a: only to tell a rewrite from a touch, not against an adversary.
    std::uint64_t h = 1469598103934665603ull;
    // Unsigned, so that a byte such as 0xC3 enters as 195 and is not sign-extended into the upper
    // bits of h.
    for (unsigned char c : bytes)
    {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool StatFile(const std::string& path, FileStamp& stamp)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        stamp = FileStamp();
        return false;
    }
    FillStat(st, stamp);
    return true;
}

ReadResult ReadWholeFile(const std::string& path, std::string& content, FileStamp& stamp, std::string& error)
{
    content.clear();
    stamp = FileStamp();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        // Copied at once, because building the message may change errno.
        int code = errno;
        if (code == ENOENT)
        {
            error = "Settings document " + path + " does not exist.";
            return ReadResult::Missing;
        }
        error = "Settings document " + path + " cannot be opened: " + SystemReason(code) + ".";
        return ReadResult::Failed;
    }
    struct stat st;
    // Asks the open descriptor, not the path, so the answer concerns the file being read even if
    // another is renamed over it. A directory opens for reading without an error and is caught
    // here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        error = "Settings document " + path + " is not a regular file.";
        return ReadResult::Failed;
    }
    if (st.st_size > XMI_MAX_FILE_BYTES)
    {
        ::close(fd);
        error = "Settings document " + path + " is " + std::to_string((long long)st.st_size) +
                " bytes, more than the " + std::to_string(XMI_MAX_FILE_BYTES) + " a settings file may hold.";
        return ReadResult::Failed;
    }
    content.resize(std::size_t(st.st_size));
    // A file that shrank while we read holds what we have now.
    if (!ReadAllBytes(fd, content))
    {
        int code = errno;
        ::close(fd);
        error = "Settings document " + path + " cannot be read: " + SystemReason(code) + ".";
        return ReadResult::Failed;
    }
    ::close(fd);
    FillStat(st, stamp);
    // Uses the bytes obtained, in step with the hash: if a file of 100 bytes shrank to 60 during
    // the read, the size is 60.
    stamp.size = (long long)content.size();
    stamp.hash = ContentHash(content);
    return ReadResult::Ok;
}

bool ParseSettings(const std::string& content, pugi::xml_document& document, std::string& reason)
{
    document.reset();
    // A blank file counts as an empty document; pugixml would report it as an error.
    if (content.find_first_not_of(" \t\r\n") == std::string::npos)
    {
        document.append_child(XMI_ROOT_TAG);
        return true;
    }
    // parse_full keeps comments, declarations and processing instructions, so
    // that what other programs wrote into the file comes back out unchanged.
    // pugixml expands no external entities.
    pugi::xml_parse_result result = document.load_buffer(content.data(), content.size(), pugi::parse_full);
    if (!result)
    {
        reason = std::string(result.description()) + " at byte " + std::to_string((long long)result.offset);
        // Drops what was parsed before the error, so that half a file is not taken for the
        // settings.
        document.reset();
        return false;
    }
    if (!document.document_element())
    {
        reason = "no root element";
        document.reset();
        return false;
    }
    return true;
}

std::string SerializeSettings(const pugi::xml_document& document)
{
    std::ostringstream out;
    // pugixml adds a declaration when the tree has none, and parse_full kept the file's own, so
    // one is written either way.
    document.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool ReplaceFileAtomically(const std::string& path, const std::string& content, std::string& error)
{
    std::string reason;
    if (ReplaceFile(path, content, &reason))
        return true;
    error = "Settings document " + path + " cannot be written: " + reason + ".";
    return false;
}

bool FileLock::Acquire(const std::string& path, int timeoutMs, std::string& error)
{
    // Gives up a lock this object still holds, whose descriptor would otherwise be lost below.
    Release();
    // A separate file is locked because saving replaces the settings file: a lock on that would
    // stay with the old inode while the next program locks the new one.
    std::string lockPath = path + ".lock";
    std::error_code ec;
    // A first save may come before its folder exists, and the lock file needs it earlier than the
    // write does. If creation fails, opening the lock file reports the reason.
    std::filesystem::path folder = std::filesystem::path(lockPath).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);
    std::string reason;
    m_fd = OpenLockFile(lockPath, 0666, &reason);
    if (m_fd < 0)
    {
        error = "Settings document " + path + " cannot be locked: " + reason + ".";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Repeated non-blocking tries allow a timeout, which a blocking flock lacks. One try is made
    // even with a timeout of 0.
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            error = "Settings document " + path + " cannot be locked: " + SystemReason(errno) + ".";
            Release();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            error = "Settings document " + path + " is locked by another program (" + lockPath + ").";
            Release();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void FileLock::Release()
{
    if (m_fd >= 0)
    {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        // Makes a second Release do nothing. The lock file stays on disk, since removing it could
        // let two programs lock different files of the same name.
        m_fd = -1;
    }
}

} // namespace xmi
