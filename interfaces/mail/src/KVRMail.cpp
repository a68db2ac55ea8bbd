/*
 * Turns a problem report into a MIME message, writes it to a new file in the reports folder and
 * then offers it to the user. SendMail checks its arguments and calls KVRSendMail, which has
 * KVRComposeMail build and write the message and then, unless the record asks for composing only,
 * passes the result to Offer. The KVRMailReport carries the outcome along this path: composing
 * fills in the attached and missing files and the path of the written file, and Offer depends on
 * them. Everything shown to the user or started goes through the presenter behind g_presenter,
 * which is shared by the whole process and changed without a lock.
 */
#include "KVRMail.h"

#include <cctype>

#include "CKVRStringList.h"
#include "CVersionInfo.h"
#include "ErrorReporter.h"
#include "KVRFiles.h"
#include "KVRSystem.h"
#include "KVRText.h"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reports go by mail; a larger file would not, and reading it whole would
// only hold the user up.
constexpr std::int64_t MaxAttachmentBytes = KVRMailMaxAttachmentBytes;

// The mail programs whose xdg-email route passes "--attach" on; with the
// others xdg-email falls back to a mailto: link, which drops attachments.
constexpr const char* AttachCapableClients[] = {"thunderbird", "icedove", "evolution", "kmail"};

// One row of the table below. Extensions are written in lower case and without the dot, because
// ContentTypeOf compares them exactly after lowering the file's own.
struct ContentType
{
    const char* extension;
    const char* type;
};
constexpr ContentType ContentTypes[] = {
    {"html", "text/html; charset=UTF-8"}, {"htm", "text/html; charset=UTF-8"},
    {"txt", "text/plain; charset=UTF-8"}, {"log", "text/plain; charset=UTF-8"},
    {"csv", "text/csv; charset=UTF-8"},   {"xml", "application/xml"},
    {"xci", "application/xml"},           {"xmi", "application/xml"},
    {"xmd", "application/xml"},           {"xjh", "application/xml"},
    {"png", "image/png"},                 {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},               {"bmp", "image/bmp"},
    {"tif", "image/tiff"},                {"tiff", "image/tiff"},
    {"gif", "image/gif"},                 {"zip", "application/zip"},
    {"pdf", "application/pdf"},
};

// Changes A to Z only, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string LowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string ContentTypeOf(const std::string& path)
{
    // Only the last extension counts: "a.tar.gz" is looked up as "gz", finds no row and goes out
    // as application/octet-stream. A name such as ".log" has no extension for the filesystem
    // library and ends up there too.
    std::string ext = LowerAscii(fs::path(path).extension().string());
    if (!ext.empty())
        ext.erase(0, 1);
    for (const ContentType& t : ContentTypes)
        if (ext == t.extension)
            return t.type;
    return "application/octet-stream";
}

// Control characters fail the test as well as non-ASCII bytes. A header text with a line break in
// it is therefore sent encoded by HeaderText and cannot begin a header line of its own. An empty
// text passes.
bool IsPlainAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

// A lineLength of 0 gives one unbroken line, as an encoded word in a header needs; the message
// parts use 76.
std::string Base64(const std::string& bytes, std::size_t lineLength)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
    std::size_t column = 0;
    auto put = [&](char c) {
        // The break is put in when the next character arrives, not when a line fills up, so the
        // result does not end in CRLF and the callers add their own.
        if (lineLength && column == lineLength)
        {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3)
    {
        // The casts matter: a char of 0x80 or above may be negative, and its sign bits would spill
        // over the other bytes of the group.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        put(digits[v >> 18]);
        put(digits[(v >> 12) & 63]);
        put(digits[(v >> 6) & 63]);
        put(digits[v & 63]);
    }
    // One or two bytes are left over and get padded to four characters. The single byte "M" (0x4D)
    // gives the indexes 19 and 16 and so "TQ=="; two bytes give three characters and one "=".
    if (i < bytes.size())
    {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size())
            v |= (unsigned char)bytes[i + 1] << 8;
        put(digits[v >> 18]);
        put(digits[(v >> 12) & 63]);
        put(i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

// A header text that mail readers show as written: plain ASCII as it is,
// anything else as an RFC 2047 encoded word.
std::string HeaderText(const std::string& text)
{
    if (IsPlainAscii(text))
        return text;
    return "=?UTF-8?B?" + Base64(text, 0) + "?=";
}

// Quoted for a MIME parameter; a name with other characters also gets the
// RFC 2231 form, which readers prefer when present.
std::string FileNameParameters(const char* key, const std::string& name)
{
    std::string quoted;
    for (char c : name)
    {
        // A quote or backslash would end or distort the quoted value, so each gets a backslash in
        // front: a"b.txt is written as a\"b.txt.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += (c == '\r' || c == '\n') ? ' ' : c;
    }
    if (IsPlainAscii(name))
        return std::string(key) + "=\"" + quoted + "\"";
    std::string encoded;
    // Works on the UTF-8 bytes, not on characters: "ü.txt" becomes "%C3%BC.txt". The loop variable
    // is unsigned so that %02X prints two digits for bytes above 0x7F.
    for (unsigned char c : name)
    {
        if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c))
            encoded += char(c);
        else
            encoded += FormatString("%%%02X", c);
    }
    return std::string(key) + "*=UTF-8''" + encoded;
}

// Lines of the text part end in CRLF, as in every message on the wire.
std::string ToCrlf(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        // A CRLF pair is taken as one line end, and a lone CR or LF becomes a full one. "a\r\nb\n"
        // gives "a\r\nb\r\n", so text that already has CRLF is not doubled.
        if (c == '\r')
        {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        }
        else if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

// Expects the output of ToCrlf, since it looks for CRLF alone. Mail lines may hold at most 998
// characters before the CRLF; Compose switches the text part to base64 once a line passes 900,
// which leaves some room.
bool HasLongLine(const std::string& crlfText)
{
    std::size_t start = 0;
    while (start <= crlfText.size())
    {
        std::size_t end = crlfText.find("\r\n", start);
        if (end == std::string::npos)
            end = crlfText.size();
        if (end - start > 900)
            return true;
        // After the last line end is the text size, so start lands beyond it and the loop stops.
        start = end + 2;
    }
    return false;
}

std::string RfcDate(std::time_t t)
{
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[64];
    // Day and month names in English whatever the locale: the header's grammar wants them.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The sign is taken before the absolute value, since a zone less than an hour behind UTC has
    // an hour part of 0 that could not carry it. An offset of -12600 seconds gives -210 minutes
    // and prints as "-0330".
    long offset = tm.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    offset = std::labs(offset);
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60,
                  offset % 60);
    return buf;
}

std::string HostName()
{
    // The buffer starts as zeros and gethostname gets one byte less than its size, so the name
    // stays terminated even when it is cut short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        return "localhost";
    return host;
}

// On false, why holds a short reason that Compose puts in brackets after the path in the message
// body. The size is checked before the file is opened, so an oversized file costs no reading.
bool ReadFile(const std::string& path, std::string& bytes, std::string& why)
{
    std::error_code ec;
    // The error_code forms report trouble through ec instead of throwing, so one bad path is
    // listed as missing and does not stop the whole report.
    if (!fs::is_regular_file(path, ec))
    {
        why = fs::exists(path, ec) ? "not a file" : "not found";
        return false;
    }
    std::int64_t size = GetFileSize(path);
    if (size > MaxAttachmentBytes)
    {
        why = FormatString("%lld bytes, larger than the %lld a report carries", (long long)size,
                           (long long)MaxAttachmentBytes);
        return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        why = std::strerror(errno);
        return false;
    }
    bytes.assign(size > 0 ? std::size_t(size) : 0, '\0');
    bool ok = ReadAllBytes(fd, bytes);
    // Saved before close, which may change errno and so hide the reason for the failed read.
    int err = errno;
    ::close(fd);
    if (!ok)
    {
        why = std::strerror(err);
        return false;
    }
    return true;
}

// Writes the message under a name no other report has: two reports in the
// same second (or from two programs) must not replace each other.
bool WriteNewReport(const std::string& folder, const std::string& stem, const std::string& bytes, std::string& path,
                    std::string& why)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // The first try uses the bare stem and later ones count from 2: stem.eml, stem-2.eml and
        // so on up to stem-100.eml, after which the function gives up.
        std::string name = attempt == 0 ? stem + ".eml" : FormatString("%s-%d.eml", stem.c_str(), attempt + 1);
        path = (fs::path(folder) / name).string();
        // Exclusive: a name already taken, a planted link included, is passed over.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            // Only a taken name is worth another try. Other errors, such as a folder without write
            // permission, would come back for every name.
            if (errno == EEXIST)
                continue;
            why = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        bool ok = WriteAllBytes(fd, bytes);
        int err = errno;
        // Some file systems report a full disk or a lost connection only on close, so its failure
        // counts as a failed write. An earlier write error keeps its own errno.
        if (::close(fd) != 0 && ok)
        {
            ok = false;
            err = errno;
        }
        if (!ok)
        {
            // The half-written file is removed after the reason is recorded, so that no broken
            // report stays behind for the user to send.
            why = "cannot write " + path + ": " + std::strerror(err);
            ::unlink(path.c_str());
            return false;
        }
        return true;
    }
    why = "no free report name in " + folder;
    return false;
}

// xdg-email takes each recipient as an argument of its own, while the record holds them in one
// text with commas.
std::vector<std::string> SplitRecipients(const std::string& text)
{
    CKVRStringList list;
    list.AddTailTokens(text, ',', true);
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        out.push_back(list.GetNext(pos));
    return out;
}

// The desktop's default mailto: handler from the mimeapps.list files, in the
// order the XDG base-directory rules search them.
std::string FindMailtoHandler()
{
    std::vector<fs::path> files;
    const char* home = std::getenv("HOME");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome && *configHome)
        files.push_back(fs::path(configHome) / "mimeapps.list");
    else if (home && *home)
        files.push_back(fs::path(home) / ".config/mimeapps.list");
    const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
    std::string dirs = configDirs && *configDirs ? configDirs : "/etc/xdg";
    std::stringstream ss(dirs);
    for (std::string dir; std::getline(ss, dir, ':');)
        if (!dir.empty())
            files.push_back(fs::path(dir) / "mimeapps.list");
    if (home && *home)
        files.push_back(fs::path(home) / ".local/share/applications/mimeapps.list");
    files.push_back("/usr/local/share/applications/mimeapps.list");
    files.push_back("/usr/share/applications/mimeapps.list");
    // The first file that names a handler wins, so the user's own choice comes before the
    // system's. A file that does not exist opens as a failed stream, yields no lines and is passed
    // over.
    for (const fs::path& file : files)
    {
        std::ifstream in(file);
        bool inDefaults = false;
        for (std::string line; std::getline(in, line);)
        {
            if (!line.empty() && line[0] == '[')
            {
                // Each section header switches the flag on or off, so the same key in another
                // section, such as one listing added associations, is ignored.
                inDefaults = line.rfind("[Default Applications]", 0) == 0;
                continue;
            }
            const std::string key = "x-scheme-handler/mailto=";
            // The value may list several desktop files with ";" between them in order of
            // preference; the first one is taken.
            if (inDefaults && line.rfind(key, 0) == 0)
                return GetStrToken(line.substr(key.size()), 0, ';');
        }
    }
    return "";
}

class CDefaultPresenter : public IKVRMailPresenter
{
public:
    bool Start(const std::string& program, const std::vector<std::string>& arguments) override
    {
        KVRProcessInfo info;
        if (LaunchApp(program, arguments, false, false, &info) != 0)
            return false;
        // xdg-open and xdg-email end at once with a failure when nothing on
        // this desktop can take what they were given; a handler that started
        // keeps them running or lets them end well.
        int rc = WaitForProcess(info.pid, 3000);
        // The result -1 is read as still running. A detached thread takes over the wait, so the
        // caller can go on while the handler runs. It copies the pid because info is gone once
        // Start returns.
        if (rc == -1)
            std::thread([pid = info.pid] { WaitForProcess(pid, -1); }).detach();
        return rc == -1 || rc == 0;
    }
    bool Exists(const std::string& program) override
    {
        // Searches PATH in order, or the two usual folders when PATH is not set. Empty entries are
        // skipped, so the current folder is not searched through them.
        const char* path = std::getenv("PATH");
        std::stringstream ss(path ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(ss, dir, ':');)
            if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0)
                return true;
        return false;
    }
    std::string MailtoHandler() override { return FindMailtoHandler(); }
    void Tell(const std::string& text) override
    {
        // A message box only where a widget application runs its loop; a
        // program without one (or a hidden station) still says it on stderr.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
            QGuiApplication::platformName() != "offscreen")
            QMessageBox::information(nullptr, "Problem report", QString::fromStdString(text));
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    }
};

CDefaultPresenter g_defaultPresenter;
// Points to the default or to an installed presenter, which is not owned: it has to stay alive
// until KVRSetMailPresenter replaces it.
IKVRMailPresenter* g_presenter = &g_defaultPresenter;

// Gives the name as the result and the version through the second parameter. The version is read
// from the running module even when the record names the program, and is "" when the module
// carries no version information.
std::string ProgramName(const KVRMailRecord& record, std::string& version)
{
    std::string self = GetModulePathName();
    CVersionInfo info(self);
    version = info.IsValid() ? info.ToString() : "";
    if (!record.m_strProgram.empty())
        return record.m_strProgram;
    return ToFileName(self);
}

std::string ProgramAndVersion(const KVRMailRecord& record)
{
    std::string version;
    std::string program = ProgramName(record, version);
    return version.empty() ? program : program + " " + version;
}

// Used for the message header and again for xdg-email's --subject, so that both ways of sending
// carry the same subject.
std::string SubjectOf(const KVRMailRecord& record)
{
    return record.m_strSubject.empty() ? "Problem report: " + ProgramAndVersion(record) : record.m_strSubject;
}

// Attachments are read before the body is put together, because the body lists which of them made
// it in and which did not. Their bytes stay in memory until the message is complete.
std::string Compose(const KVRMailRecord& record, const std::vector<std::string>& paths, KVRMailReport& report,
                    std::time_t now)
{
    std::string programAndVersion = ProgramAndVersion(record);
    std::string subject = SubjectOf(record);

    std::vector<std::pair<std::string, std::string>> parts; // path, bytes
    for (const std::string& path : paths)
    {
        std::string bytes, why;
        if (ReadFile(path, bytes, why))
        {
            report.m_Attached.push_back(path);
            // The bytes are moved, as an attachment may be as large as 64 MiB.
            parts.emplace_back(path, std::move(bytes));
        }
        else
        {
            report.m_Missing.push_back(path + " (" + why + ")");
            LogInfoF("Problem report: %s is not attached: %s", path.c_str(), why.c_str());
        }
    }

    std::string body = record.m_strBody;
    if (body.empty())
        body = "Problem report from " + programAndVersion + " on " + HostName() + ", " + TimeToString(now) +
               ".\n\nPlease describe what happened and what you expected:\n\n\n";
    // Mail programs know a line of two dashes and a blank as the start of a signature, so the
    // trailing blank has to stay. This block is added to the caller's own text as well as to the
    // default one.
    body += "\n-- \nProgram: " + programAndVersion + "\n";
    if (!report.m_Attached.empty())
    {
        body += "Attached:\n";
        for (const std::string& path : report.m_Attached)
            body += "  " + path + "\n";
    }
    if (!report.m_Missing.empty())
    {
        body += "Could not be attached:\n";
        for (const std::string& missing : report.m_Missing)
            body += "  " + missing + "\n";
    }
    std::string bodyCrlf = ToCrlf(body);

    std::random_device rd;
    // The boundary must not turn up inside a part. Base64 has no "_", so encoded parts cannot
    // contain it, and the random digits make a match in the plain text part very unlikely.
    std::string boundary = FormatString("=_KVRMail_%08x%08x_%ld", rd(), rd(), (long)now);
    std::string m;
    m += "MIME-Version: 1.0\r\n";
    m += "Date: " + RfcDate(now) + "\r\n";
    m += "From: " + HeaderText(programAndVersion) + " <" + "sorvex4@" + HostName() + ">\r\n";
    if (!record.m_strTo.empty())
        m += "To: " + HeaderText(record.m_strTo) + "\r\n";
    if (!record.m_strCc.empty())
        m += "Cc: " + HeaderText(record.m_strCc) + "\r\n";
    m += "Subject: " + HeaderText(subject) + "\r\n";
    // Mail programs open a message marked so as a draft to complete and send.
    m += "X-Unsent: 1\r\n";
    m += "X-Mailer: KVRMail\r\n";
    // An empty line ends the headers, so further header lines have to be added before this point.
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    m += "\r\nThis is a multi-part message in MIME format.\r\n";
    m += "\r\n--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    // The 8-bit branch adds no line end because the body already ends with one; Base64 leaves
    // none, so that branch adds its own. The CRLF in front of the next boundary belongs to the
    // boundary and not to the part.
    if (HasLongLine(bodyCrlf))
        m += "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(bodyCrlf, 76) + "\r\n";
    else
        m += "Content-Transfer-Encoding: 8bit\r\n\r\n" + bodyCrlf;
    for (const auto& [path, bytes] : parts)
    {
        // Only the file name goes into the headers, without its folders. It is given twice, as
        // name and as filename, for mail readers that look at just one of them.
        std::string name = fs::path(path).filename().string();
        m += "\r\n--" + boundary + "\r\n";
        m += "Content-Type: " + ContentTypeOf(path) + "; " + FileNameParameters("name", name) + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        m += "Content-Disposition: attachment; " + FileNameParameters("filename", name) + "\r\n\r\n";
        m += Base64(bytes, 76) + "\r\n";
    }
    // The closing boundary has two more dashes at its end; without them a reader may take the
    // message as cut off.
    m += "\r\n--" + boundary + "--\r\n";
    return m;
}

// The stamp is in local time and exact to the second. WriteNewReport adds a number when two
// reports get the same stem.
std::string ReportStem(std::time_t now)
{
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "ProblemReport-%Y%m%d-%H%M%S", &tm);
    return buf;
}

// The handler is a desktop-file name that may carry a prefix and capitals, so a client's name is
// looked for anywhere in its lowered form. An empty handler matches nothing, and the report is
// then offered through its folder.
bool IsAttachCapable(const std::string& handler)
{
    std::string h = LowerAscii(handler);
    for (const char* client : AttachCapableClients)
        if (h.find(client) != std::string::npos)
            return true;
    return false;
}

// Needs the report of a successful KVRComposeMail. It tries xdg-email first and falls back to
// opening the folder; an empty m_strOfferedWith is what tells the second step that the first did
// not work. The user is told the path in each case, even when no program could be started.
void Offer(const KVRMailRecord& record, KVRMailReport& report)
{
    IKVRMailPresenter& presenter = *g_presenter;
    std::string folder = ToFolderName(report.m_strEmlPath);
    std::string text = "The problem report was saved as\n" + report.m_strEmlPath + "\n\n";
    if (presenter.Exists("xdg-email") && IsAttachCapable(presenter.MailtoHandler()))
    {
        std::vector<std::string> args = {"--utf8"};
        if (!record.m_strCc.empty())
            args.insert(args.end(), {"--cc", record.m_strCc});
        args.insert(args.end(), {"--subject", SubjectOf(record)});
        // Passes the files that were read into the report, so a path that could not be read is not
        // handed to the mail program either.
        for (const std::string& path : report.m_Attached)
            args.insert(args.end(), {"--attach", path});
        // xdg-email takes recipients last; with none the user fills them in.
        for (const std::string& to : SplitRecipients(record.m_strTo))
            args.push_back(to);
        if (presenter.Start("xdg-email", args))
        {
            report.m_strOfferedWith = "xdg-email";
            text += "A new mail with the attachments was opened in your mail program.";
        }
    }
    if (report.m_strOfferedWith.empty())
    {
        if (presenter.Exists("xdg-open") && presenter.Start("xdg-open", {folder}))
        {
            report.m_strOfferedWith = "xdg-open";
            text += "Its folder was opened: attach the file to a mail to your supplier, or open it in your mail "
                    "program and send it.";
        }
        else
            text += "Attach the file to a mail to your supplier, or open it in your mail program and send it.";
    }
    LogInfoF("Problem report %s offered with %s", report.m_strEmlPath.c_str(),
             report.m_strOfferedWith.empty() ? "nothing" : report.m_strOfferedWith.c_str());
    presenter.Tell(text);
}

} // namespace

void KVRSetMailPresenter(IKVRMailPresenter* presenter)
{
    g_presenter = presenter ? presenter : &g_defaultPresenter;
}

int KVRComposeMail(const KVRMailRecord& record, KVRMailReport& report)
{
    try
    {
        // Clears what an earlier call left, so that a record used twice does not collect the
        // attachments and errors of both runs.
        report = KVRMailReport{};
        // Taken once and passed on, so that the Date header, the default text, the boundary and
        // the file name agree on the time.
        std::time_t now = std::time(nullptr);
        std::string message = Compose(record, KVRSplitAttachments(record.m_strAttachments), report, now);
        std::string folder = GetApplicationDataPath("Reports", true);
        if (!IsValidFolder(folder, true))
        {
            report.m_strError = "cannot create the reports folder " + folder;
            LogErrorF("Problem report not written: %s", report.m_strError.c_str());
            return MailCannotWrite;
        }
        if (!WriteNewReport(folder, ReportStem(now), message, report.m_strEmlPath, report.m_strError))
        {
            // WriteNewReport leaves the last name it tried in the path. It is cleared so that a
            // filled path means a written report.
            report.m_strEmlPath.clear();
            LogErrorF("Problem report not written: %s", report.m_strError.c_str());
            return MailCannotWrite;
        }
        LogInfoF("Problem report written: %s", report.m_strEmlPath.c_str());
        return MailOK;
    }
    catch (...)
    {
        // Exceptions end here as a result code, since callers of the C function SendMail cannot be
        // expected to catch them.
        LogError("Unknown exception");
        return MailUnknownError;
    }
}

int KVRSendMail(const KVRMailRecord& record, KVRMailReport& report)
{
    // Stands outside the try because KVRComposeMail catches its own exceptions. The try below is
    // for the presenter, which may belong to the host and may throw.
    int rc = KVRComposeMail(record, report);
    try
    {
        if (rc != MailOK)
        {
            if (!(record.m_nFlags & MailFlagComposeOnly))
                g_presenter->Tell("The problem report could not be written: " + report.m_strError);
            return rc;
        }
        // If Offer throws, the report is already on disk: the result is then MailUnknownError,
        // although m_strEmlPath is set.
        if (!(record.m_nFlags & MailFlagComposeOnly))
            Offer(record, report);
        return MailOK;
    }
    catch (...)
    {
        LogError("Unknown exception");
        return MailUnknownError;
    }
}

extern "C" int SendMail(int mode, const KVRMailRecord* record, long parent, long reserved)
{
    (void)parent;
    (void)reserved;
    if (mode != 1 || !record)
        return MailBadArguments;
    // The details are dropped at the end of this call; callers who want them use KVRSendMail.
    KVRMailReport report;
    return KVRSendMail(*record, report);
}

std::string KVRJoinAttachments(const std::vector<std::string>& paths)
{
    std::string list;
    for (const std::string& path : paths)
    {
        if (!list.empty())
            list += ',';
        // KVRSplitAttachments trims blanks and tabs around a plain entry, so a path that begins or
        // ends with one needs the quotes to keep it. The casts are there because isspace is
        // undefined for negative values, which bytes of UTF-8 text may have.
        bool quote = path.find_first_of(",\"") != std::string::npos ||
                     (!path.empty() && (std::isspace(static_cast<unsigned char>(path.front())) ||
                                        std::isspace(static_cast<unsigned char>(path.back()))));
        if (!quote)
        {
            list += path;
            continue;
        }
        list += '"';
        // The path a,"b".txt is written as "a,""b"".txt" and comes back whole from
        // KVRSplitAttachments.
        for (char c : path)
            list += c == '"' ? std::string("\"\"") : std::string(1, c);
        list += '"';
    }
    return list;
}

// Moves i through the list one entry per turn; at the end of a turn it stands on a comma or at the
// end. From the list: a.log, "b,c.txt" it gives a.log and b,c.txt. Quotes count only at the start
// of an entry, so one in the middle of a plain path is kept as it is.
std::vector<std::string> KVRSplitAttachments(const std::string& list)
{
    std::vector<std::string> paths;
    std::size_t i = 0;
    const std::size_t n = list.size();
    while (i <= n)
    {
        while (i < n && (list[i] == ' ' || list[i] == '\t'))
            ++i;
        std::string path;
        if (i < n && list[i] == '"')
        {
            // Quoted: up to the lone '"'; "" is one '"'.
            for (++i; i < n; ++i)
            {
                // A doubled quote is looked for before a single one is taken as the end. Without a
                // closing quote the entry runs to the end of the list.
                if (list[i] != '"')
                    path += list[i];
                else if (i + 1 < n && list[i + 1] == '"')
                    path += list[++i];
                else
                {
                    ++i;
                    break;
                }
            }
            // Text between the closing quote and the next comma is skipped.
            while (i < n && list[i] != ',')
                ++i;
        }
        else
        {
            std::size_t comma = list.find(',', i);
            // Here i may equal n, after a trailing comma; substr then gives an empty text and does
            // not throw.
            path = list.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
            while (!path.empty() && (path.back() == ' ' || path.back() == '\t'))
                path.pop_back();
            i = comma == std::string::npos ? n : comma;
        }
        // Empty entries are dropped, so "a,,b" gives two paths and an empty list gives none.
        if (!path.empty())
            paths.push_back(path);
        if (i >= n)
            break;
        ++i; // the ','
    }
    return paths;
}
