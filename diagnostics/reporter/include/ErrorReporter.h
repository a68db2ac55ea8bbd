#pragma once
// The error reporter compiled into every deliverable. Each module (program or
// shared object) has its own theErrorReporter: the reporter is built with
// hidden visibility, so copies in different modules never merge.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CKVRStringList;

enum ReportLevel
{
    LevelPlain = 0,  // black
    LevelInfo = 1,   // blue
    LevelDetail = 2, // gray, with source file and line
    LevelError = 3,  // red
};

class CErrorReporter; // declared in CErrorReporter.h
extern CErrorReporter theErrorReporter;

// Level wrappers: Report with the message's length; LogDetail passes the
// caller's source file and line.
void LogPlain(const std::string& message);
void LogInfo(const std::string& message);
void LogError(const std::string& message);
void LogDetailAt(const std::string& message, const char* sourceFile, int line);
#define LogDetail(message) LogDetailAt((message), __FILE__, __LINE__)

void LogPlainF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfoF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDetailF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogErrorF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogMasterF(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs "<text>.<system message>" for errno through LogDetailF.
void ReportSystemError(const char* text);
// "[%d] - %s" of the id and the module's own string, formatted with the arguments.
std::string LoadMessageString(unsigned id, ...);
std::string LoadFormattedString(unsigned id, ...);
// Text that did not come from the program itself (a peer's name, a command
// text, a camera name, a file name), marked so that the record shows it as
// text: "<", ">", "&" and quotes are written as entities. Pass the result to
// any logging function, e.g. LogInfoF("greeting from %s", OutsideText(name).c_str()).
// The marks are two control characters that the outside text cannot carry.
constexpr char kOutsideBegin = '\x0E';
constexpr char kOutsideEnd = '\x0F';
std::string OutsideText(std::string_view text);
// The text with the marks of OutsideText taken out: what a terminal or a
// test sees of a record.
std::string WithoutOutsideMarks(std::string_view text);

bool ShowLogEx(bool force, const char* attachment1, const char* attachment2, const char* attachment3,
               bool autoClose);
// The station's plain global form: ShowLog(attachments, auto-close, force).
bool ShowLog(CKVRStringList* attachments, bool autoClose, bool force);
