#pragma once
// The mail library (KVRMail.so): hands a problem report to the user's mail
// program.
//
// SendMail composes a MIME message (multipart/mixed: a text part, then every
// attachment base64-encoded with its file name and content type) and writes
// it as an ".eml" file in the reports folder below the application data
// folder (<application data>/Reports). It then offers the report: through
// xdg-email with the attachments when the desktop's mail program takes
// attachments that way, else by opening the reports folder; in every case the
// user is told where the report is. Programs are started with an argument
// vector, never through a shell. An attachment that cannot be read is named
// in the body and left out; the report is still written.
#include <cstdint>
#include <string>
#include <vector>

#define KVRMAIL_API __attribute__((visibility("default")))

// Six texts and three numbers. Empty texts take their defaults.
// The largest file a report attaches; a larger one is named in the body instead.
constexpr std::int64_t KVRMailMaxAttachmentBytes = 64ll * 1024 * 1024;

struct KVRMailRecord
{
    std::string m_strTo;          // recipients, "," between them; "" = none (the user fills it in)
    std::string m_strCc;          // copies, as m_strTo
    std::string m_strSubject;     // "" = "Problem report: <program> <version>"
    std::string m_strBody;        // "" = a short text naming the program, its version, host and time
    std::string m_strProgram;     // program the report is about; "" = the running program
    std::string m_strAttachments; // file paths, "," between them (KVRJoinAttachments: a path with "," or '"' is quoted)
    int m_nFlags = 0;             // MailFlag... bits
    int m_nReserved1 = 0;
    int m_nReserved2 = 0;
};

enum KVRMailFlags
{
    // Write the report only: start no program and show nothing.
    MailFlagComposeOnly = 1,
};

enum KVRMailResult
{
    MailOK = 0,
    MailBadArguments = 1,   // null record or unknown mode
    MailCannotWrite = 2,    // the reports folder or the file could not be written
    MailUnknownError = 3,   // an exception was caught
};

// What composing produced; filled by KVRComposeMail and, when given, by SendMail.
struct KVRMailReport
{
    std::string m_strEmlPath;                 // the written report
    std::vector<std::string> m_Attached;      // paths attached, in order
    std::vector<std::string> m_Missing;       // paths that could not be read
    std::string m_strError;                   // why MailCannotWrite
    std::string m_strOfferedWith;             // "xdg-email", "xdg-open" or "" when nothing was started
};

// Where the report is shown to the user and how programs are started; the
// default shows a message box when the process runs a Qt widget application
// (stderr otherwise) and starts programs with LaunchApp. Tests and hosts with
// their own user interface install theirs; null restores the default.
class IKVRMailPresenter
{
public:
    virtual ~IKVRMailPresenter() = default;
    // Starts program with the arguments (not waiting); true when it started.
    virtual bool Start(const std::string& program, const std::vector<std::string>& arguments) = 0;
    // Whether the program can be started here (found beside us or on PATH).
    virtual bool Exists(const std::string& program) = 0;
    // The desktop-file name of the default handler of mailto: links, "" when unknown.
    virtual std::string MailtoHandler() = 0;
    virtual void Tell(const std::string& text) = 0;
};
KVRMAIL_API void KVRSetMailPresenter(IKVRMailPresenter* presenter);

// The record's attachment list: paths with "," between them, as callers have
// always written it. A path that holds a ',' or a '"', or begins or ends with a
// blank, is written in double quotes with each '"' doubled (as a CSV field
// is), so that every path comes back whole; a plain list reads as before.
KVRMAIL_API std::string KVRJoinAttachments(const std::vector<std::string>& paths);
KVRMAIL_API std::vector<std::string> KVRSplitAttachments(const std::string& list);

extern "C" {
// mode 1: compose and offer the report to the user. parent and reserved: 0.
// Returns a KVRMailResult.
KVRMAIL_API int SendMail(int mode, const KVRMailRecord* record, long parent, long reserved);
}

// Composes and writes the report without offering it; report receives what
// was written. Returns a KVRMailResult.
KVRMAIL_API int KVRComposeMail(const KVRMailRecord& record, KVRMailReport& report);
// SendMail that also gives what was written and how it was offered.
KVRMAIL_API int KVRSendMail(const KVRMailRecord& record, KVRMailReport& report);
