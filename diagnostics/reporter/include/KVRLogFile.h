#pragma once
// File access shared by the reporter and the log monitor.
//
// Several processes append to one master log while the log monitor may cut it
// down. Appenders take a shared flock on the master log itself around their
// single write (appends of whole records do not disturb each other), the
// monitor an exclusive one around its copy and swap. After locking, the
// holder checks that the path still names the file it opened (the monitor
// replaces the file by rename), and opens again if not. So a record is either
// in the tail the monitor copies or in the new file, never lost in between.
#include <cerrno>
#include <string>

namespace KVRLog
{
// Modes as the log code uses them: "a" append (created when missing), "w+"
// truncate or create, "rb" read. A failed open that may pass (too many open
// files, no memory) is tried up to 6 more times, each after a random pause
// below 100 ms; a missing, unwritable or read-only folder fails at once. closeAfterOpen: only make sure the
// file exists (or is truncated) and give no descriptor. A log that is a
// symbolic link (or not a regular file) is never opened: -1 with errno ELOOP
// (EINVAL) and the reason in *error. Returns the descriptor, or -1.
int OpenLogFile(const std::string& path, const char* mode, bool closeAfterOpen = false,
                std::string* error = nullptr);

enum class LockKind
{
    Shared,    // appending a record
    Exclusive, // replacing the file
};

// Opens path with mode and takes the lock, waiting at most
// timeoutMs for it. *locked tells whether the lock was taken (after a time-out
// the open descriptor is still given, unlocked). Returns -1 when the file
// cannot be opened.
int OpenLockedLogFile(const std::string& path, const char* mode, LockKind kind, int timeoutMs, bool* locked,
                      std::string* error = nullptr);

// Writes all bytes (one write() unless the kernel writes less).
bool WriteAll(int fd, const std::string& bytes);

// One record, one open, one write, one close; lock: take the shared
// master-log lock around the write.
bool AppendRecord(const std::string& path, const std::string& bytes, bool lock, std::string* error = nullptr);

// Whether a failed open was a refusal (a link, not a regular file) rather
// than a passing failure.
inline bool WasRefused(int error) { return error == ELOOP || error == EINVAL; }

// How long an appender waits for the master-log lock before writing without it.
constexpr int AppendLockTimeoutMs = 2000;
} // namespace KVRLog
