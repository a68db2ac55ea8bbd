#pragma once
// The error reporter of one module. Every program and shared object that logs
// links the reporter statically and owns one theErrorReporter (ErrorReporter.h).
//
// A record is an optional gray prefix (time, program, module, source file and
// line) followed by the body (the level's opener and the message). Records go
// to the temp log (the program's or the connection's own log) and to
// "MasterLog.html" beside it, each with its own open, single write and close.
#include "ErrorReporter.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// What the reporter keeps of the last log viewer it started. On Linux a
// process is its id; the Windows record's two handles stay for its layout.
struct KVRViewerProcessInfo
{
    int hProcess = 0;
    int hThread = 0;
    pid_t dwProcessId = 0;
    pid_t dwThreadId = 0;
};

class CErrorReporter
{
public:
    enum
    {
        PrefixBufferSize = 2048,
    };
    // Master logs larger than this make the reporter start the log monitor.
    static constexpr std::uint64_t MasterLogLimit = 524288;

    CErrorReporter();
    virtual ~CErrorReporter();
    CErrorReporter(const CErrorReporter&) = delete;
    CErrorReporter& operator=(const CErrorReporter&) = delete;

    bool Initialize(bool programOnly);
    bool SetLogFile(const char* path);
    bool SetLogFile(const std::string& path) { return SetLogFile(path.c_str()); }
    void BindToHostConnection();

    void Report(int level, const char* message, int length, const char* sourceFile = nullptr, int line = -1);
    void Report(int level, const std::string& message, const char* sourceFile = nullptr, int line = -1);
    void ReportToMasterLog(const char* message, const char* sourceFile = nullptr, int line = -1);
    void ClearTempLog(const char* sourceFile = nullptr, int line = -1);
    void MarkTempLogSize();
    bool HasNewEntries();
    int GetTempLogSeverity();
    // attachments null: no " /A " on the viewer's command line; empty: " /A " alone.
    bool ShowLog(bool autoClose, const std::vector<std::string>* attachments, bool force);
    bool LaunchLogViewer(const std::string& tempLogPath, bool autoClose,
                         const std::vector<std::string>* attachments);

    std::string GetTempLogPath() const;
    std::string GetMasterLogPath() const;
    std::string GetProgramName() const;
    std::string GetModuleName() const;
    int GetState() const;
    std::uint64_t GetMarkedSize() const;
    pid_t GetViewerProcessId() const;

private:
    // Finds the default temp and master log the first time they are needed.
    void ResolvePaths();
    // Appends one record; a log refused because it is a link is told once,
    // in the master log or, for the master log itself, on standard error.
    void AppendTo(const std::string& path, const std::string& record, bool master);
    void BuildPrefix(int level, const char* sourceFile, int line);
    void AppendPrefixItem(const std::string& item, bool spaceAfter);
    std::string BuildBody(int level, const char* message, std::size_t length) const;
    void CloseViewer();
    void StartLogMonitorIfNeeded();

    std::string m_strProgramName;
    std::string m_strProgramVersion;
    std::string m_strModuleName;
    std::string m_strModuleVersion;
    std::string m_strTempLogPath;
    std::string m_strMasterLogPath;
    std::uint64_t m_nMarkedSize = 0;
    bool m_bDeferPaths = false;
    bool m_bPathsPending = false;
    std::int32_t m_nState = 0;
    std::int32_t m_nPrefixLength = 0;
    std::uint32_t m_nRefreshMessage = 0;
    KVRViewerProcessInfo m_ViewerProcess;
    // UTF-8 here; never filled past its end (the last byte stays for the terminator).
    char m_szPrefix[PrefixBufferSize] = {};

    // Threads of one process share the prefix buffer; a record is built and
    // written under this lock so records never interleave.
    mutable std::recursive_mutex m_mutex;
};

// The level's opener: CR, LF, "<br>", the font tag and eight spaces.
const char* ReportLevelOpener(int level);

// The log viewer's documented command line, and the argument vector that
// carries the same words to the program (each path one argument, whatever
// spaces or quotes it holds).
std::string BuildLogViewerCommandLine(const std::string& tempLogPath, bool autoClose,
                                      const std::vector<std::string>* attachments);
std::vector<std::string> BuildLogViewerArguments(const std::string& tempLogPath, bool autoClose,
                                                 const std::vector<std::string>* attachments);
std::string BuildLogMonitorCommandLine(const std::string& masterLogPath);
std::vector<std::string> BuildLogMonitorArguments(const std::string& masterLogPath);
// "KVRLogMon - " and the master log path: the monitor's window title.
std::string LogMonitorTitle(const std::string& masterLogPath);
