#include "CLogViewerWindow.h"

#include "KVRIpc.h"
#include "KVRText.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSplitter>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <strings.h>

namespace
{
// The log as text; a file that cannot be read says so in the window.
QString ReadLog(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return QStringLiteral("<p>The log file %1 cannot be read: %2.</p>")
            .arg(QString::fromUtf8(path.c_str()).toHtmlEscaped(), QString::fromUtf8(std::strerror(errno)));
    in.seekg(0, std::ios::end);
    std::int64_t size = in.tellg();
    if (size <= 0)
        return QString();
    std::int64_t start = size > CLogViewerWindow::MaxShownBytes ? size - CLogViewerWindow::MaxShownBytes : 0;
    in.seekg(start);
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::string shown;
    if (start > 0)
    {
        // Begin at a whole record, not inside a tag or a character.
        std::size_t record = bytes.find("\r\n<br>");
        bytes.erase(0, record == std::string::npos ? bytes.size() : record);
        shown = FormatString("<p><i>Only the last %lld MB of this log are shown.</i></p>",
                             static_cast<long long>(CLogViewerWindow::MaxShownBytes >> 20));
    }
    shown += CLogViewerWindow::CloseOpenFonts(bytes);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

bool TagAt(const std::string& html, std::size_t pos, const char* tag)
{
    std::size_t n = std::strlen(tag);
    if (html.size() - pos <= n || strncasecmp(html.c_str() + pos, tag, n) != 0)
        return false;
    char next = html[pos + n];
    return next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '/';
}
} // namespace

std::string CLogViewerWindow::CloseOpenFonts(const std::string& html)
{
    // Every record opens a font element and none is ever closed, so a log
    // nests thousands deep, and the HTML parser slows down with the square
    // of that depth (a few thousand records take seconds, a long temp log
    // minutes). The colour in force is always that of the latest font, so
    // closing the open ones before each new one shows exactly the same.
    std::string out;
    out.reserve(html.size() + html.size() / 8);
    int open = 0;
    std::size_t done = 0;
    for (std::size_t lt = html.find('<'); lt != std::string::npos; lt = html.find('<', lt + 1))
    {
        if (TagAt(html, lt, "<font"))
        {
            out.append(html, done, lt - done);
            done = lt;
            for (; open > 0; --open)
                out += "</font>";
            open = 1;
        }
        else if (TagAt(html, lt, "</font") && open > 0)
            --open;
    }
    out.append(html, done, std::string::npos);
    return out;
}

CLogViewerWindow::CLogViewerWindow(const std::string& logPath, const std::vector<std::string>& attachments,
                                   QWidget* parent)
    : QWidget(parent), m_strLogPath(logPath)
{
    setWindowTitle(QString::fromUtf8(logPath.c_str()));
    resize(900, 600);

    m_pBrowser = new QTextBrowser(this);
    // Records are the programs' own text; nothing in them navigates away.
    m_pBrowser->setOpenLinks(false);
    m_pBrowser->setOpenExternalLinks(false);

    m_pAttachments = new QListWidget(this);
    for (const std::string& path : attachments)
    {
        QString qpath = QString::fromUtf8(path.c_str());
        auto* item = new QListWidgetItem(
            QFileInfo(qpath).fileName().isEmpty() ? qpath : QFileInfo(qpath).fileName(), m_pAttachments);
        item->setData(Qt::UserRole, qpath);
        item->setToolTip(qpath);
    }
    connect(m_pAttachments, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { OpenAttachment(item); });

    auto* attachmentPane = new QWidget(this);
    auto* attachmentLayout = new QVBoxLayout(attachmentPane);
    attachmentLayout->setContentsMargins(0, 0, 0, 0);
    attachmentLayout->addWidget(
        new QLabel(QStringLiteral("Attachments (double-click to open):"), attachmentPane));
    attachmentLayout->addWidget(m_pAttachments);
    attachmentPane->setVisible(!attachments.empty());

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_pBrowser);
    splitter->addWidget(attachmentPane);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);

    m_nRefreshMessage = RegisterWindowMessage("KVR_LogViewerRefresh");
    m_pIpcWindow = std::make_unique<CKVRIpcWindow>(logPath);
    if (m_pIpcWindow->IsValid() && m_pIpcWindow->Fd() >= 0)
    {
        m_pNotifier = new QSocketNotifier(m_pIpcWindow->Fd(), QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnIpcReadable(); });
    }
    Reload();
}

CLogViewerWindow::~CLogViewerWindow() = default;

void CLogViewerWindow::Reload()
{
    m_pBrowser->setHtml(ReadLog(m_strLogPath));
    ScrollToNewest();
    // Once laid out the document may have grown; scroll again when shown.
    QTimer::singleShot(0, this, [this] { ScrollToNewest(); });
}

void CLogViewerWindow::ScrollToNewest()
{
    m_pBrowser->moveCursor(QTextCursor::End);
    m_pBrowser->ensureCursorVisible();
    QScrollBar* bar = m_pBrowser->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CLogViewerWindow::CloseAfter(int ms)
{
    QTimer::singleShot(ms, this, [this] { close(); });
}

void CLogViewerWindow::OnIpcReadable()
{
    KVRMessage msg;
    bool refresh = false;
    while (m_pIpcWindow->Receive(msg, 0))
        refresh = refresh || msg.message == m_nRefreshMessage;
    if (refresh)
        Reload();
}

void CLogViewerWindow::OpenAttachment(QListWidgetItem* item)
{
    if (item)
        QDesktopServices::openUrl(QUrl::fromLocalFile(item->data(Qt::UserRole).toString()));
}
