#pragma once
// The monitor's small window: shows "Checking log file...", waits, trims, closes.
#include <QDialog>
#include <QTimer>

#include <string>

class CDlgLogMon : public QDialog
{
public:
    CDlgLogMon(const std::string& masterLogPath, int waitMs, QWidget* parent = nullptr);

private:
    void OnTimer();

    std::string m_strMasterLogPath;
    QTimer m_timer;
};
