#pragma once
// The log viewer's window: the HTML log, newest record at the bottom, and the
// attachments the caller passed. Its title, and the title of its IPC window,
// is exactly the log's path, which is how the error reporter finds it again;
// the reporter's "KVR_LogViewerRefresh" makes it reload.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CKVRIpcWindow;
class QListWidget;
class QListWidgetItem;
class QSocketNotifier;
class QTextBrowser;

class CLogViewerWindow : public QWidget
{
public:
    // Logs larger than this show their last part only: the window takes
    // about a second per megabyte to lay a log out.
    static constexpr std::int64_t MaxShownBytes = 4 * 1024 * 1024;

    CLogViewerWindow(const std::string& logPath, const std::vector<std::string>& attachments,
                     QWidget* parent = nullptr);
    ~CLogViewerWindow() override;

    // The log as the window shows it: font elements closed before the next
    // one opens, which renders the same as the log's open-ended ones.
    static std::string CloseOpenFonts(const std::string& html);

    void Reload();
    // Closes the window after ms milliseconds.
    void CloseAfter(int ms);

    QTextBrowser* Browser() const { return m_pBrowser; }
    QListWidget* AttachmentList() const { return m_pAttachments; }

private:
    void OnIpcReadable();
    void OpenAttachment(QListWidgetItem* item);
    void ScrollToNewest();

    std::string m_strLogPath;
    QTextBrowser* m_pBrowser = nullptr;
    QListWidget* m_pAttachments = nullptr;
    std::unique_ptr<CKVRIpcWindow> m_pIpcWindow;
    QSocketNotifier* m_pNotifier = nullptr;
    std::uint32_t m_nRefreshMessage = 0;
};
