#pragma once
// Paths and files. Every folder the system uses hangs below two roots:
//   data root   = $KVR_DATA_ROOT, else $XDG_DATA_HOME, else ~/.local/share
//   config root = $KVR_CONFIG_ROOT, else $XDG_CONFIG_HOME, else ~/.config
// The application data folder is <data root>/Quarnex/Sorvex4.
#include "KVRCommonExport.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

class CKVRStringList;

// Path of the running program (from /proc/self/exe).
KVRCOMMON_API std::string GetModulePathName();
// Path of the module (program or shared object) that holds the address.
KVRCOMMON_API std::string GetModulePathOf(const void* addressInModule);

KVRCOMMON_API std::filesystem::path GetDataRoot();
KVRCOMMON_API std::filesystem::path GetConfigRoot();
// Folder of the IPC windows and the message-name table: $KVR_RUNTIME_DIR,
// else $XDG_RUNTIME_DIR/kvr, else /tmp/kvr-<uid>; created (mode 0700) when missing.
// Wherever the name came from, a folder that is not this user's, is a link or
// can be written by others is refused (empty path, reason on stderr); one
// only readable by others is closed to 0700.
KVRCOMMON_API std::filesystem::path GetRuntimeDir();
// Folder below the application data folder ("" = the folder itself),
// created (with its parents) when create is true.
KVRCOMMON_API std::string GetApplicationDataPath(const std::string& name = "", bool create = true);

// "a/b/c.txt" -> "c.txt"
KVRCOMMON_API std::string ToFileName(const std::string& path);
// "a/b/c.txt" -> "a/b" (no trailing separator)
KVRCOMMON_API std::string ToFolderName(const std::string& path);
// Log path of a program (a path or a bare name) or a connection name:
// <application data>/Logs/<title>.html; the folder is created.
KVRCOMMON_API std::string ToLogFileName(const std::string& programOrConnection);
// folder without trailing separator, title without extension, extension without dot.
KVRCOMMON_API void SplitFileName(const std::string& path, std::string* folder, std::string* title,
                                 std::string* extension);
KVRCOMMON_API bool IsValidFile(const std::string& path);
KVRCOMMON_API bool IsValidFolder(const std::string& path, bool create = false);
KVRCOMMON_API bool IsFileReadOnly(const std::string& path);
KVRCOMMON_API bool RemoveReadOnly(const std::string& path);
// Removes the folder with everything below it (symbolic links are removed,
// not followed); false when it is not a folder or cannot be removed.
KVRCOMMON_API bool DeleteFolder(const std::string& path);
// Names (not paths) of the sub-folders, sorted.
KVRCOMMON_API int EnumSubFolders(const std::string& folder, CKVRStringList& names);
// File names with the extension (without dot, case-insensitive; "" = all), sorted;
// the second list receives, for each, its modification time as TimeToString gives it.
KVRCOMMON_API int EnumFilesInTheFolder(const std::string& folder, const std::string& extension,
                                       CKVRStringList& names, CKVRStringList* second);
// false when the file does not exist.
KVRCOMMON_API bool GetFileModifiedTime(const std::string& path, std::time_t& modified);
// Size in bytes, or -1 when the file does not exist.
KVRCOMMON_API std::int64_t GetFileSize(const std::string& path);
// Writes all bytes to the descriptor, again after a short write or a signal;
// false (errno tells why) when a write fails or writes nothing.
KVRCOMMON_API bool WriteAllBytes(int fd, const std::string& bytes);
// Fills bytes, sized by the caller to what it expects, from the descriptor,
// again after a short read or a signal; bytes is cut to what was read when the
// file ends sooner. false (errno tells why) when a read fails; bytes then
// holds what was read before.
KVRCOMMON_API bool ReadAllBytes(int fd, std::string& bytes);

// Writing files. Other local accounts may be able to write the system's data
// folders (a shared group, umask 002, an ACL), so nothing the system writes
// follows a symbolic link planted at the name it writes.
//
// ReplaceFile writes a whole file so that a reader sees the old content or
// the new, never half: an exclusive temporary in the same folder (first
// tempName when given, else ".<name>.<pid>.tmp"; a name that is taken, by a
// link or anything else, is passed over for a random one), the content,
// fsync, rename over path, fsync of the folder. A link at path is replaced by
// the file, its target left alone. The file keeps the permission bits and,
// where the process may set them, the owner and group of the regular file it
// replaces; a new file gets newMode less the umask (or the folder's default
// ACL). The folder must exist: a path that names none is an error, not a
// folder to make. false with the reason in *error; the temporary is then
// gone and path untouched.
KVRCOMMON_API bool ReplaceFile(const std::filesystem::path& path, const std::string& data,
                               std::string* error = nullptr, unsigned newMode = 0666,
                               const std::string& tempName = "");
// The same, with the content written by write() to the temporary's
// descriptor (false from write: errno, or 0 for "no reason", tells why).
KVRCOMMON_API bool ReplaceFileWith(const std::filesystem::path& path, const std::function<bool(int fd)>& write,
                                   std::string* error = nullptr, unsigned newMode = 0666,
                                   const std::string& tempName = "");
// Opens path for writing without following a link at its last component:
// flags as for open(2), O_NOFOLLOW and O_CLOEXEC added. A link, or anything
// but a regular file (a planted FIFO would block), is refused with the reason
// "<path>: is a symbolic link; not followed" or "<path>: is not a regular
// file" in *error and errno ELOOP or EINVAL. Returns the descriptor or -1.
KVRCOMMON_API int OpenFileForWriting(const std::filesystem::path& path, int flags, std::string* error = nullptr,
                                     unsigned mode = 0666);
// Opens (creating it with mode less the umask) a lock file for flock. A link
// planted at its name is removed, not followed: nothing of ours is a link
// there, and a kept link would let anybody stop every write. -1 with the
// reason in *error.
KVRCOMMON_API int OpenLockFile(const std::filesystem::path& path, unsigned mode, std::string* error = nullptr);
// The same as a stream: mode "a" (append, created when missing), "w"
// (truncated or created), either with "+" and "b". Null when refused.
KVRCOMMON_API std::FILE* OpenStreamForWriting(const std::filesystem::path& path, const char* mode,
                                              std::string* error = nullptr);
