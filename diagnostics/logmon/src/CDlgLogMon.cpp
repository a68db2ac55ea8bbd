/*
 * Shows a small notice while a one-shot timer runs inside exec(), trims the master log once when
 * the timer fires, and then closes, which lets the program end.
 */
#include "CDlgLogMon.h"

#include "LogTrim.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

CDlgLogMon::CDlgLogMon(const std::string& masterLogPath, int waitMs, QWidget* parent)
    : QDialog(parent), m_strMasterLogPath(masterLogPath)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Checking log file..."), this));
    setWindowTitle(QString::fromUtf8(("KVRLogMon - " + masterLogPath).c_str()));
    setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer.start(waitMs);
}

void CDlgLogMon::OnTimer()
{
    m_timer.stop();
    try
    {
        KVRLogMon::TrimMasterLog(m_strMasterLogPath);
    }
    catch (...)
    {
        // Nothing is shown or logged; the log stays as it was.
    }
    // Reached after a failed trim too; otherwise exec() would never return and the process would
    // stay.
    reject();
}
