/*
 * Builds log records as HTML fragments and appends them to the temp log and to the master log
 * beside it. BuildPrefix and BuildBody make the parts and AppendTo writes them, under a recursive
 * mutex because the methods call each other while holding it. m_nState is 0 before initialization,
 * 1 while the default log is in use and BindToHostConnection still looks for a host's connection,
 * and 2 once a log file was set. m_nMarkedSize remembers how much of the temp log counts as seen,
 * which decides about starting the viewer. Destruction closes that viewer and may start the log
 * monitor.
 */
#include "CErrorReporter.h"

#include "CKVRXMLRegistry.h"
#include "CVersionInfo.h"
#include "KVRFiles.h"
#include "KVRIpc.h"
#include "KVRLogFile.h"
#include "KVRSystem.h"
#include "KVRText.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Indexed by ReportLevel, so the order must follow the enum. GetTempLogSeverity searches the
// written file for the red and blue font tags, so a change to those must be made there too.
const char* const kOpeners[4] = {
    "\r\n<br><font color=\"black\">        ",
    "\r\n<br><font color=\"blue\">        ",
    "\r\n<br><font color=\"gray\">        ",
    "\r\n<br><font color=\"red\">        ",
};

// These names appear with ".exe" in the command line texts; InstalledName takes the ending off
// before a start.
const char kViewerProgram[] = "KVRLogViewer.exe";
const char kMonitorProgram[] = "KVRLogMon.exe";

// Keeps the index into kOpeners within 0 to 3: a level of -1 or 7 becomes LevelPlain.
int NormalLevel(int level)
{
    return (level >= LevelInfo && level <= LevelError) ? level : LevelPlain;
}

std::string FourPartVersion(const std::string& path)
{
    CVersionInfo version(path);
    return FormatString("%d.%d.%d.%d", version.m_nMajor, version.m_nMinor, version.m_nRelease,
                        version.m_nBuild);
}

// "/logs/Station.html" gives "/logs/MasterLog.html", so programs that log into one folder share
// one master log.
std::string MasterLogBeside(const std::string& tempLogPath)
{
    std::string folder = ToFolderName(tempLogPath);
    // A bare file name keeps the master log in the same (current) folder
    // rather than at the file system's root.
    return folder.empty() ? std::string("MasterLog.html") : folder + "/MasterLog.html";
}

// The documented program names map to the programs installed beside the running one.
std::string InstalledName(const std::string& documented)
{
    // "KVRLogMon.exe" becomes "KVRLogMon". The comparison is case-sensitive, and a name that is
    // nothing but ".exe" stays as it is.
    const std::string suffix = ".exe";
    if (documented.size() > suffix.size() &&
        documented.compare(documented.size() - suffix.size(), suffix.size(), suffix) == 0)
        return documented.substr(0, documented.size() - suffix.size());
    return documented;
}

// argv[0] names the program and the rest become its arguments. *pid is written only on success,
// and pid may be null.
bool StartProgram(const std::vector<std::string>& argv, pid_t* pid)
{
    if (argv.empty())
        return false;
    KVRProcessInfo info;
    std::vector<std::string> arguments(argv.begin() + 1, argv.end());
    if (LaunchApp(InstalledName(argv[0]), arguments, false, false, &info) != 0)
        return false;
    if (pid)
        *pid = info.pid;
    return true;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Where the reporter's own code lives: the module that holds this function.
void ReporterCodeMarker() {}

// A log refused because it is a link is said once per file, not at every record.
bool FirstRefusalOf(const std::string& path)
{
    // Shared by the reporters of this module, which each have a mutex of their own, hence the
    // separate one here. The list gains one entry for each distinct refused path.
    static std::mutex mutex;
    static std::vector<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(told.begin(), told.end(), path) != told.end())
        return false;
    told.push_back(path);
    return true;
}
} // namespace

const char* ReportLevelOpener(int level)
{
    return kOpeners[NormalLevel(level)];
}

// Gives text for display, such as KVRLogViewer.exe /F "/t/a.html" /A  "/t/b.txt" /AutoClose, with
// two spaces after /A. Quotes inside a path are not escaped, so programs are started from
// BuildLogViewerArguments instead.
std::string BuildLogViewerCommandLine(const std::string& tempLogPath, bool autoClose,
                                      const std::vector<std::string>* attachments)
{
    std::string line = FormatString("%s /F \"%s\"", kViewerProgram, tempLogPath.c_str());
    if (attachments)
    {
        line += " /A ";
        for (const std::string& path : *attachments)
            line += " \"" + path + "\"";
    }
    if (autoClose)
        line += " /AutoClose";
    return line;
}

std::vector<std::string> BuildLogViewerArguments(const std::string& tempLogPath, bool autoClose,
                                                 const std::vector<std::string>* attachments)
{
    // The same words as the command line above, but built directly: a path
    // with a quote in it would otherwise break apart when split again.
    std::vector<std::string> argv{kViewerProgram, "/F", tempLogPath};
    if (attachments)
    {
        argv.push_back("/A");
        argv.insert(argv.end(), attachments->begin(), attachments->end());
    }
    if (autoClose)
        argv.push_back("/AutoClose");
    return argv;
}

std::string BuildLogMonitorCommandLine(const std::string& masterLogPath)
{
    return FormatString("%s /L=\"%s\"", kMonitorProgram, masterLogPath.c_str());
}

// The path carries no quotes here, unlike in the command line text: the monitor takes all that
// follows "L=" as the path, so quotes would become part of it.
std::vector<std::string> BuildLogMonitorArguments(const std::string& masterLogPath)
{
    return {kMonitorProgram, "/L=" + masterLogPath};
}

// The monitor's main builds the same text for its window. Both must stay equal, or
// StartLogMonitorIfNeeded would not find a monitor that is already running.
std::string LogMonitorTitle(const std::string& masterLogPath)
{
    return "KVRLogMon - " + masterLogPath;
}

CErrorReporter::CErrorReporter()
{
    // Static reporters are built before main: the log folder is found at the
    // first record instead, once the program has had its say about the data
    // root (tests and fuzz targets point it away from the user's home).
    m_bDeferPaths = true;
    // With m_bDeferPaths set, this fills in the program's name and version and raises the state to
    // 1, but only notes that the paths are pending.
    Initialize(true);
    m_bDeferPaths = false;
}

CErrorReporter::~CErrorReporter()
{
    try
    {
        // Either step may hold up the unload: CloseViewer sleeps 500 ms after ending a viewer,
        // StartLogMonitorIfNeeded 100 ms after starting a monitor.
        CloseViewer();
        StartLogMonitorIfNeeded();
    }
    catch (...)
    {
        // Runs at module unload: nothing may escape from here.
    }
}

// May run more than once: BindToHostConnection calls it again with false to add the module's name.
// A temp log already chosen stays, and the state is never lowered. False means that an exception
// occurred or the module's path was not found.
bool CErrorReporter::Initialize(bool programOnly)
{
    try
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        std::string programPath = GetModulePathName();
        m_strProgramVersion = FourPartVersion(programPath);
        m_strProgramName = ToFileName(programPath);

        if (m_strTempLogPath.empty())
            m_bPathsPending = true;
        if (!m_bDeferPaths)
            ResolvePaths();

        bool result = true;
        if (!programOnly)
        {
            // The address of a function compiled into this module leads to the file that holds
            // this copy of the reporter, which for a shared object differs from the program.
            std::string modulePath = GetModulePathOf(reinterpret_cast<const void*>(&ReporterCodeMarker));
            if (modulePath.empty())
                result = false;
            else
                m_strModuleName = ToFileName(modulePath);
            m_strModuleVersion = FourPartVersion(modulePath);
        }

        // Only lifts 0 to 1, so a reporter whose log file was set keeps its 2.
        if (m_nState < 1)
            m_nState = 1;
        // LaunchLogViewer posts this message to a viewer that is already open.
        m_nRefreshMessage = RegisterWindowMessage("KVR_LogViewerRefresh");
        return result;
    }
    catch (...)
    {
        return false;
    }
}

// Settles the log for good as far as BindToHostConnection is concerned, which acts only in state
// 1. True means the paths were taken, not that the files could be created; a failed open is met
// again at the next record.
bool CErrorReporter::SetLogFile(const char* path)
{
    // An empty path names no file; taking it would put the master log in
    // whatever folder the program happens to run in.
    if (!path || !*path)
        return false;
    try
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_strTempLogPath = path;
        // A chosen path cancels the search for the default one, which ResolvePaths would otherwise
        // still make.
        m_bPathsPending = false;
        m_nMarkedSize = 0;
        // What the file already holds counts as seen. A negative size means it could not be
        // measured; then an open in append mode creates it if missing, without truncating, and the
        // mark stays 0.
        std::int64_t size = GetFileSize(m_strTempLogPath);
        if (size >= 0)
            m_nMarkedSize = static_cast<std::uint64_t>(size);
        else
            KVRLog::OpenLogFile(m_strTempLogPath, "a", true);

        m_strMasterLogPath = MasterLogBeside(m_strTempLogPath);
        if (GetFileSize(m_strMasterLogPath) < 0)
            KVRLog::OpenLogFile(m_strMasterLogPath, "a", true);
        m_nState = 2;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// Works at most once per request: the pending flag is cleared before the attempt, so a failure is
// not repeated at each record. Unlike SetLogFile it opens no log; the first append creates the
// file.
void CErrorReporter::ResolvePaths()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!m_bPathsPending)
        return;
    m_bPathsPending = false;
    if (!m_strTempLogPath.empty())
        return;
    try
    {
        m_strTempLogPath = ToLogFileName(GetModulePathName());
        std::int64_t size = GetFileSize(m_strTempLogPath);
        if (size >= 0)
            m_nMarkedSize = static_cast<std::uint64_t>(size);
        m_strMasterLogPath = MasterLogBeside(m_strTempLogPath);
    }
    catch (...)
    {
    }
}

// Called at the start of the logging and query methods, so the switch to the connection's log
// happens at the first call after the host has registered it. Until then the state stays 1 and
// each call looks again; in state 2 it returns early.
void CErrorReporter::BindToHostConnection()
{
    try
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        ResolvePaths();
        if (m_nState != 1)
            return;
        KVRWindowHandle mainWindow = GetMainWindow();
        if (mainWindow == 0)
            return;
        CKVRXMLRegistry registry;
        // A main window with the handle 42 is looked up under RunningApps\42.
        std::string key = FormatString("RunningApps\\%lld", static_cast<long long>(mainWindow));
        if (registry.OpenQuarnexSubKey(key, CKVRXMLRegistry::AccessWrite))
        {
            std::string connection;
            if (registry.GetValue("Connection", connection) && !connection.empty())
            {
                // Adds the module's name and version to later prefixes. SetLogFile then moves the
                // state to 2, which ends the search; both take the mutex again, so it has to be
                // recursive.
                Initialize(false);
                SetLogFile(ToLogFileName(connection));
                // SetLogFile has just marked the existing contents as seen. Back at 0, whatever
                // the connection's log already holds counts as new.
                m_nMarkedSize = 0;
            }
        }
        registry.Close();
    }
    catch (...)
    {
    }
}

void CErrorReporter::AppendPrefixItem(const std::string& item, bool spaceAfter)
{
    // One byte is kept for the terminator. With 2040 bytes used, 2047 - 2040 = 7 remain. The
    // length never exceeds 2047, which keeps this unsigned subtraction from wrapping.
    std::size_t room = PrefixBufferSize - 1 - static_cast<std::size_t>(m_nPrefixLength);
    std::size_t n = std::min(item.size(), room);
    // Never cut a character in two.
    if (n < item.size())
        while (n > 0 && (static_cast<unsigned char>(item[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(m_szPrefix + m_nPrefixLength, item.data(), n);
    m_nPrefixLength += static_cast<std::int32_t>(n);
    // When the buffer is full the space is dropped, and the terminator lands at index 2047 at
    // most.
    if (spaceAfter && m_nPrefixLength < PrefixBufferSize - 1)
        m_szPrefix[m_nPrefixLength++] = ' ';
    m_szPrefix[m_nPrefixLength] = '\0';
}

// Fills m_szPrefix, which the next call overwrites, so callers copy it out under the mutex. Plain
// records get an empty prefix; the others start in gray whatever their own level.
void CErrorReporter::BuildPrefix(int level, const char* sourceFile, int line)
{
    try
    {
        m_nPrefixLength = 0;
        m_szPrefix[0] = '\0';
        if (NormalLevel(level) == LevelPlain)
            return;
        AppendPrefixItem(kOpeners[LevelDetail], false);
        AppendPrefixItem("[" + TimeToString() + "]", true);
        if (!m_strProgramName.empty())
        {
            AppendPrefixItem(m_strProgramName, true);
            if (!m_strProgramVersion.empty())
                AppendPrefixItem(m_strProgramVersion, true);
        }
        if (!m_strModuleName.empty())
        {
            AppendPrefixItem(m_strModuleName, true);
            if (!m_strModuleVersion.empty())
                AppendPrefixItem(m_strModuleVersion, true);
        }
        if (sourceFile && *sourceFile)
        {
            AppendPrefixItem(ToFileName(sourceFile), true);
            // The default line of -1 leaves the number out.
            if (line > 0)
                AppendPrefixItem(FormatString("%d", line), false);
        }
    }
    catch (...)
    {
        // A prefix that failed halfway is dropped entirely, so the record still goes out with its
        // body alone.
        m_nPrefixLength = 0;
        m_szPrefix[0] = '\0';
    }
}

std::string CErrorReporter::BuildBody(int level, const char* message, std::size_t length) const
{
    std::string body = kOpeners[NormalLevel(level)];
    // Only a first estimate: entities and line breaks may make the body longer, and the string
    // then grows.
    body.reserve(body.size() + length + 16);
    // Text marked as coming from outside (OutsideText) is written as text:
    // a peer's name or command must not be able to open a red record, a link
    // or a script in the log. The program's own text goes out as it stands.
    bool outside = false;
    // Each continue belongs to this loop, not to the switch, so a character handled there is not
    // appended a second time. For example, a marked "<b>" followed by an unmarked "<b>" gives
    // "&lt;b&gt;<b>".
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = message[i];
        switch (c)
        {
        // The marks themselves are dropped. An unclosed mark lasts to the end of the message and
        // no further, since the flag starts as false in each call.
        case kOutsideBegin: outside = true; continue;
        case kOutsideEnd: outside = false; continue;
        // Stands before the outside check, so a line break inside marked text becomes a tag as
        // well.
        case '\n': body += "<br>"; continue;
        default: break;
        }
        if (outside)
        {
            switch (c)
            {
            case '<': body += "&lt;"; continue;
            case '>': body += "&gt;"; continue;
            case '&': body += "&amp;"; continue;
            case '"': body += "&quot;"; continue;
            case '\'': body += "&#39;"; continue;
            default: break;
            }
        }
        body += c;
    }
    return body;
}

void CErrorReporter::AppendTo(const std::string& path, const std::string& record, bool master)
{
    std::string refusal;
    // The order matters: errno is read directly after the failed append, and FirstRefusalOf comes
    // last because it remembers the path. Failures other than refusals are dropped in silence.
    if (KVRLog::AppendRecord(path, record, master, &refusal) || !KVRLog::WasRefused(errno) || !FirstRefusalOf(path))
        return;
    // The master log cannot carry news about itself.
    if (master || path == m_strMasterLogPath)
        std::fprintf(stderr, "%s: master log not written: %s\n",
                     m_strProgramName.empty() ? "KVR" : m_strProgramName.c_str(), refusal.c_str());
    else
        ReportToMasterLog(FormatString("Log file not written: %s", OutsideText(refusal).c_str()).c_str());
}

// Writes one message to both logs, with nothing thrown to the caller. Null or empty messages and a
// reporter in state 0 are ignored.
void CErrorReporter::Report(int level, const char* message, int length, const char* sourceFile, int line)
{
    if (!message || length <= 0)
        return;
    try
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_nState == 0)
            return;
        // Must come before the prefix is built, since it may change the log paths and add the
        // module's name.
        BindToHostConnection();
        level = NormalLevel(level);
        BuildPrefix(level, sourceFile, line);
        std::string body = BuildBody(level, message, static_cast<std::size_t>(length));

        // Prefix and body leave in one write, so no other writer can come between.
        std::string record(m_szPrefix, static_cast<std::size_t>(m_nPrefixLength));
        record += body;
        // Only the append to the master log takes the file lock shared with the log monitor, which
        // does not trim temp logs.
        AppendTo(m_strTempLogPath, record, false);

        // The temp log shows plain text without a prefix. In the master log, where several
        // programs write, the same body gets the gray prefix so that its source can be told.
        if (level == LevelPlain)
        {
            BuildPrefix(LevelDetail, sourceFile, line);
            record.assign(m_szPrefix, static_cast<std::size_t>(m_nPrefixLength));
            record += body;
        }
        AppendTo(m_strMasterLogPath, record, true);
    }
    catch (...)
    {
    }
}

void CErrorReporter::Report(int level, const std::string& message, const char* sourceFile, int line)
{
    // The other overload takes an int, so a longer message is cut at 0x7FFFFFFF bytes rather than
    // turning negative.
    int length = message.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(message.size());
    Report(level, message.data(), length, sourceFile, line);
}

// Leaves the temp log alone. The gray prefix is joined to a black body, as for a plain record in
// Report.
void CErrorReporter::ReportToMasterLog(const char* message, const char* sourceFile, int line)
{
    if (!message)
        return;
    try
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_nState == 0)
            return;
        BindToHostConnection();
        BuildPrefix(LevelDetail, sourceFile, line);
        std::string record(m_szPrefix, static_cast<std::size_t>(m_nPrefixLength));
        record += BuildBody(LevelPlain, message, std::strlen(message));
        AppendTo(m_strMasterLogPath, record, true);
    }
    catch (...)
    {
    }
}

void CErrorReporter::ClearTempLog(const char* sourceFile, int line)
{
    try
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_nState == 0)
            return;
        BindToHostConnection();
        // Written before the log is emptied, while there is still something to tell of. Files of
        // up to 5 bytes are cleared without a note.
        if (GetFileSize(m_strTempLogPath) > 5)
            ReportToMasterLog(
                FormatString("Contents of temp log file ( %s ) cleared", OutsideText(m_strTempLogPath).c_str())
                    .c_str(),
                sourceFile, line);
        std::string refusal;
        if (KVRLog::OpenLogFile(m_strTempLogPath, "w+", true, &refusal) < 0 && KVRLog::WasRefused(errno))
        {
            // Clearing starts the log afresh anyway: an empty file of our own
            // takes the place of the link, whose target stays as it was.
            std::string error;
            if (ReplaceFile(m_strTempLogPath, "", &error))
                ReportToMasterLog(FormatString("Temp log file ( %s ) was a symbolic link; an empty log file took its place",
                                               OutsideText(m_strTempLogPath).c_str())
                                      .c_str(),
                                  sourceFile, line);
            else
                ReportToMasterLog(FormatString("Temp log file ( %s ) not cleared: %s", OutsideText(m_strTempLogPath).c_str(),
                                               OutsideText(error).c_str())
                                      .c_str(),
                                  sourceFile, line);
        }
        // After a successful clearing the mark is 0. If the log could not be cleared, its present
        // contents count as seen instead.
        MarkTempLogSize();
    }
    catch (...)
    {
    }
}

void CErrorReporter::MarkTempLogSize()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_nState == 0)
        return;
    BindToHostConnection();
    std::int64_t size = GetFileSize(m_strTempLogPath);
    // When the size cannot be read, the earlier mark stays.
    if (size >= 0)
        m_nMarkedSize = static_cast<std::uint64_t>(size);
}

bool CErrorReporter::HasNewEntries()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_nState == 0)
        return false;
    BindToHostConnection();
    std::int64_t size = GetFileSize(m_strTempLogPath);
    // With a mark of 100, a size of 100 means nothing new and 283 means new entries. A missing
    // file has none.
    return size >= 0 && static_cast<std::uint64_t>(size) > m_nMarkedSize;
}

// Answers 0 when there is no readable log or it is smaller than the mark, 3 when a red record
// occurs, 2 for a blue one without red, and 1 for neither. The whole file is searched, not only
// what follows the mark.
int CErrorReporter::GetTempLogSeverity()
{
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_nState == 0)
            return 0;
        BindToHostConnection();
        std::int64_t size = GetFileSize(m_strTempLogPath);
        if (size < 0 || static_cast<std::uint64_t>(size) < m_nMarkedSize)
            return 0;
        // The path is copied so that the file can be read without the mutex and other threads can
        // go on logging.
        path = m_strTempLogPath;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // Read in fixed blocks, keeping the tail of the previous one, so a tag
    // that spans two blocks is still seen and no line length matters.
    static const std::string red = "<font color=\"red\">";
    static const std::string blue = "<font color=\"blue\">";
    // 18 + 19 = 37 bytes, more than either tag. A red tag split into 10 bytes in one block and 8
    // in the next is joined again in window.
    const std::size_t keep = red.size() + blue.size();
    std::string window;
    char block[65536];
    bool sawBlue = false;
    int severity = 1;
    for (;;)
    {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the search like the end of the file; the answer rests on what was seen
        // so far.
        if (n <= 0)
            break;
        window.append(block, static_cast<std::size_t>(n));
        if (window.find(red) != std::string::npos)
        {
            // Nothing ranks above red, so the rest need not be read. Blue only sets a flag,
            // because red may still follow.
            severity = 3;
            break;
        }
        if (!sawBlue && window.find(blue) != std::string::npos)
            sawBlue = true;
        if (window.size() > keep)
            window.erase(0, window.size() - keep);
    }
    ::close(fd);
    if (severity == 3)
        return 3;
    return sawBlue ? 2 : 1;
}

// False only in state 0; true does not say that a viewer came up. With force a log without new
// entries is shown too, but not a missing one.
bool CErrorReporter::ShowLog(bool autoClose, const std::vector<std::string>* attachments, bool force)
{
    std::string tempLog;
    bool launch = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (m_nState == 0)
            return false;
        BindToHostConnection();
        tempLog = m_strTempLogPath;
        std::int64_t size = GetFileSize(tempLog);
        launch = size >= 0 && (static_cast<std::uint64_t>(size) > m_nMarkedSize || force);
    }
    // The viewer start waits; other threads keep logging meanwhile.
    if (launch)
        LaunchLogViewer(tempLog, autoClose, attachments);
    // Taken after the launch, so records written while the viewer was starting count as seen too.
    MarkTempLogSize();
    return true;
}

bool CErrorReporter::LaunchLogViewer(const std::string& tempLogPath, bool autoClose,
                                     const std::vector<std::string>* attachments)
{
    try
    {
        std::uint32_t refresh;
        {
            std::lock_guard<std::recursive_mutex> guard(m_mutex);
            refresh = m_nRefreshMessage;
        }
        // The viewer is looked for by the log's path as its window title. One that is already open
        // is told to refresh, so no second viewer is started for the same log.
        KVRWindowHandle viewer = FindWindowByTitle(tempLogPath);
        if (viewer != 0)
        {
            PostMessageTo(viewer, refresh, 0, 0);
            SleepMs(300);
            return true;
        }
        pid_t pid = 0;
        if (!StartProgram(BuildLogViewerArguments(tempLogPath, autoClose, attachments), &pid))
            return false;
        {
            std::lock_guard<std::recursive_mutex> guard(m_mutex);
            // A viewer started earlier that has ended is collected here.
            if (m_ViewerProcess.dwProcessId > 0)
                ::waitpid(m_ViewerProcess.dwProcessId, nullptr, WNOHANG);
            // Only the latest viewer is remembered, so CloseViewer does not end an earlier one
            // that is still open.
            m_ViewerProcess = KVRViewerProcessInfo{};
            m_ViewerProcess.dwProcessId = pid;
        }
        // The caller is held for 600 ms, but the mutex is already released.
        SleepMs(600);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// Called from the destructor alone, so the members are read without the mutex.
void CErrorReporter::CloseViewer()
{
    pid_t pid = m_ViewerProcess.dwProcessId;
    if (pid <= 0)
        return;
    // Only a viewer that still shows its window is ours to close; a bare id
    // could by now belong to some other program.
    for (KVRWindowHandle window : EnumTopLevelWindows())
    {
        if (GetWindowProcessId(window) == pid)
        {
            ::kill(pid, SIGTERM);
            // Gives the viewer time to end after SIGTERM, since the waitpid that follows does not
            // block and collects only a child that has already ended.
            SleepMs(500);
            break;
        }
    }
    ::waitpid(pid, nullptr, WNOHANG);
    m_ViewerProcess = KVRViewerProcessInfo{};
}

void CErrorReporter::StartLogMonitorIfNeeded()
{
    // A reporter that never wrote has no master log of its own to watch.
    if (m_strMasterLogPath.empty())
        return;
    std::int64_t size = GetFileSize(m_strMasterLogPath);
    // Exactly 524288 bytes start nothing, one more does. The monitor tests against the same limit,
    // so it is not started for a log it would leave alone.
    if (size < 0 || static_cast<std::uint64_t>(size) <= MasterLogLimit)
        return;
    if (FindWindowByTitle(LogMonitorTitle(m_strMasterLogPath)) != 0)
        return;
    if (StartProgram(BuildLogMonitorArguments(m_strMasterLogPath), nullptr))
        SleepMs(100);
}

std::string CErrorReporter::GetTempLogPath() const
{
    // Asking for the path counts as first use and settles it. The cast is needed because that
    // changes members from within a const method.
    const_cast<CErrorReporter*>(this)->ResolvePaths();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_strTempLogPath;
}

std::string CErrorReporter::GetMasterLogPath() const
{
    const_cast<CErrorReporter*>(this)->ResolvePaths();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_strMasterLogPath;
}

std::string CErrorReporter::GetProgramName() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_strProgramName;
}

std::string CErrorReporter::GetModuleName() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_strModuleName;
}

int CErrorReporter::GetState() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_nState;
}

std::uint64_t CErrorReporter::GetMarkedSize() const
{
    // The default log's initial mark is set together with its path, so the paths have to be
    // resolved first here too.
    const_cast<CErrorReporter*>(this)->ResolvePaths();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_nMarkedSize;
}

// 0 when no viewer was started. The id stays after the viewer has ended, until the next start or
// CloseViewer replaces it.
pid_t CErrorReporter::GetViewerProcessId() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_ViewerProcess.dwProcessId;
}
