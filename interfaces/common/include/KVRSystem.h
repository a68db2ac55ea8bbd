#pragma once
#include "KVRCommonExport.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// On Linux the "newer version" routes of the callers apply: GetWinVersion
// reports a version above every PackWinVersion the callers compare with.
KVRCOMMON_API std::uint32_t GetWinVersion();
KVRCOMMON_API std::uint32_t PackWinVersion(int major, int minor);

struct KVRProcessInfo
{
    pid_t pid = 0;
};

// Starts path with the argument vector (argv[0] is path) by posix_spawn, never
// through a shell. A path without '/' is looked up beside the running program,
// then on PATH. wait: wait for the end; hidden: no window wanted (ignored here).
// Returns the exit code when waiting, 0 when started, -1 on failure.
KVRCOMMON_API int LaunchApp(const std::string& path, const std::vector<std::string>& arguments, bool wait = false,
                            bool hidden = false, KVRProcessInfo* info = nullptr);
// Runs path like LaunchApp and waits for it, with its standard output and
// error gathered into output and its input from /dev/null. Gives the exit
// code (128 + signal when killed); -1 when it could not be started or ran
// past timeoutMs (-1 = no limit), in which case it is killed.
KVRCOMMON_API int LaunchAppCaptured(const std::string& path, const std::vector<std::string>& arguments,
                                    std::string& output, int timeoutMs = -1);
// Whether the process exists and has not ended (a zombie counts as ended).
KVRCOMMON_API bool IsProcessRunning(pid_t pid);
// Waits up to timeoutMs (-1 = without limit) for a process to end. For a
// child of this process it is reaped and its exit code given (128 + signal
// when killed); for another process 0 once it is gone. -1 on time-out.
KVRCOMMON_API int WaitForProcess(pid_t pid, int timeoutMs);
// Splits a command line written as on Windows (quotes group,
// backslashes literal) into an argument vector; used where a command line is
// the documented form.
KVRCOMMON_API std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// Posts message to every live program registered under "RunningApps" whose
// "Connection" equals connection ignoring case (every one when connection is
// empty). Gives the number of programs reached; registrations whose window is
// gone are removed on the way.
KVRCOMMON_API int SendMsgToRunningApps(std::uint32_t message, std::int64_t w, std::int64_t l,
                                       const std::string& connection);
// A text listing the system's installed programs and libraries (those in the
// running program's folder that carry a version stamp) with their versions.
KVRCOMMON_API std::string GetSorvex4InfoString();
// The file name here of a module or program named as on Windows:
// "X.dll" -> "X.so", "X.exe" -> "X" (any case); other names unchanged.
KVRCOMMON_API std::string ToModuleFileName(const std::string& name);
