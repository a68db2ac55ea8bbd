#pragma once
// The importer's window: one line of progress text. It starts the work as
// soon as it is shown and closes itself at the end.
#include "CMigradaImport.h"

#include <QDialog>

class QLabel;

class CMigradaDlg : public QDialog, public IMigradaUi
{
public:
    CMigradaDlg(char action, int taskholdLevel, bool notFirstRun, bool interactive);

    void SetProgressText(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    void ShowMessage(const std::string& text) override;

private:
    void OnOK();

    QLabel* m_pText = nullptr;
    char m_cAction;
    int m_nTaskholdLevel;
    bool m_bNotFirstRun;
    bool m_bInteractive;
};
