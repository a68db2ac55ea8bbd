// The module's reporter and the free functions that work on it.
#include "ErrorReporter.h"
#include "CErrorReporter.h"

#include "CKVRStringList.h"
#include "KVRStringTable.h"
#include "KVRText.h"

#include <cerrno>
#include <climits>
#include <cstring>

// Built before the module's other static objects, so that their constructors
// can already log.
__attribute__((init_priority(101))) CErrorReporter theErrorReporter;

namespace
{
// With the default null file and -1, BuildPrefix leaves out the source position.
void ReportString(int level, const std::string& message, const char* sourceFile = nullptr, int line = -1)
{
    theErrorReporter.Report(level, message, sourceFile, line);
}

// An address inside this module: the string table looked up is the one of
// the module the reporter is compiled into.
void StringTableMarker() {}

// The result of the lookup is not checked: text starts empty and is returned as the call leaves
// it.
std::string LoadModuleString(unsigned id)
{
    std::string text;
    KVRLoadModuleString(reinterpret_cast<const void*>(&StringTableMarker), id, text);
    return text;
}
} // namespace

void LogPlain(const std::string& message)
{
    ReportString(LevelPlain, message);
}

void LogInfo(const std::string& message)
{
    ReportString(LevelInfo, message);
}

void LogError(const std::string& message)
{
    ReportString(LevelError, message);
}

void LogDetailAt(const std::string& message, const char* sourceFile, int line)
{
    ReportString(LevelDetail, message, sourceFile, line);
}

// A macro and not a function, because va_start must run in the variadic function itself and name
// its last fixed parameter, which therefore has to be called format. It expands to several
// statements and needs the caller's semicolon.
#define KVR_LOG_FORMATTED(level)                                                                             \
    if (!format)                                                                                             \
        return;                                                                                              \
    va_list args;                                                                                            \
    va_start(args, format);                                                                                  \
    std::string message = FormatStringV(format, args);                                                       \
    va_end(args);                                                                                            \
    ReportString(level, message)

void LogPlainF(const char* format, ...)
{
    KVR_LOG_FORMATTED(LevelPlain);
}

void LogInfoF(const char* format, ...)
{
    KVR_LOG_FORMATTED(LevelInfo);
}

// No source position is passed, so unlike LogDetail these records show no file and line.
void LogDetailF(const char* format, ...)
{
    KVR_LOG_FORMATTED(LevelDetail);
}

void LogErrorF(const char* format, ...)
{
    KVR_LOG_FORMATTED(LevelError);
}

void LogMasterF(const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    std::string message = FormatStringV(format, args);
    va_end(args);
    // Passed as a C string, so the record ends at the first zero byte in the message.
    theErrorReporter.ReportToMasterLog(message.c_str());
}

void ReportSystemError(const char* text)
{
    // Saved first, as later calls may change errno. For ENOENT and the text "open", the record
    // reads "open.No such file or directory".
    int error = errno;
    char buffer[256];
    // This form of strerror_r returns the text, which need not be in buffer, so only the returned
    // pointer is used.
    const char* systemMessage = strerror_r(error, buffer, sizeof buffer);
    if (!systemMessage || !*systemMessage)
        return;
    LogDetailF("%s.%s", text ? text : "System error", systemMessage);
}

// Formats twice: id 42 with "Cannot open %s" first becomes "[42] - Cannot open %s", which is then
// the format for the caller's arguments. These must match the placeholders in the string table,
// and the compiler cannot check that.
std::string LoadMessageString(unsigned id, ...)
{
    std::string format = FormatString("[%d] - %s", static_cast<int>(id), LoadModuleString(id).c_str());
    va_list args;
    va_start(args, id);
    std::string text = FormatStringV(format.c_str(), args);
    va_end(args);
    return text;
}

std::string LoadFormattedString(unsigned id, ...)
{
    std::string format = LoadModuleString(id);
    va_list args;
    va_start(args, id);
    std::string text = FormatStringV(format.c_str(), args);
    va_end(args);
    return text;
}

std::string OutsideText(std::string_view text)
{
    std::string marked;
    marked.reserve(text.size() + 2);
    marked += kOutsideBegin;
    // Marks inside the text are dropped, or a kOutsideEnd in a peer's name would end the section
    // early and the rest would be written as markup.
    for (char c : text)
        if (c != kOutsideBegin && c != kOutsideEnd)
            marked += c;
    marked += kOutsideEnd;
    return marked;
}

std::string WithoutOutsideMarks(std::string_view text)
{
    std::string plain;
    plain.reserve(text.size());
    for (char c : text)
        if (c != kOutsideBegin && c != kOutsideEnd)
            plain += c;
    return plain;
}

bool ShowLogEx(bool force, const char* attachment1, const char* attachment2, const char* attachment3,
               bool autoClose)
{
    std::vector<std::string> attachments;
    // Null attachments are skipped. The list is passed even when empty, so the viewer still gets
    // /A.
    for (const char* path : {attachment1, attachment2, attachment3})
        if (path)
            attachments.emplace_back(path);
    return theErrorReporter.ShowLog(autoClose, &attachments, force);
}

bool ShowLog(CKVRStringList* attachments, bool autoClose, bool force)
{
    // A null list is handed on as null, which leaves /A out of the viewer's arguments; an empty
    // list does not.
    if (!attachments)
        return theErrorReporter.ShowLog(autoClose, nullptr, force);
    std::vector<std::string> paths;
    // GetNext gives the current entry and moves pos on, so pos becomes null after the last one and
    // ends the loop.
    for (POSITION pos = attachments->GetHeadPosition(); pos;)
        paths.push_back(attachments->GetNext(pos));
    return theErrorReporter.ShowLog(autoClose, &paths, force);
}
