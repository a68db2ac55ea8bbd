#pragma once
// "Configure Camera": binds the controls to CCameraDlgRules, which decides.
#include "CameraDlgRules.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class CCameraDlg : public QDialog
{
    Q_OBJECT
public:
    CCameraDlg(const std::string& strControllerName, const CEthernetSettings& settings,
               QWidget* pParent = nullptr);

    CCameraDlgRules& Rules() { return m_rules; }
    // The start-up steps; run once the window is up (exec does it by itself).
    void Start();
    bool m_bChanged = false;

    // For tests: the controls by the names the operator knows them by.
    QTableWidget* m_pCameras = nullptr;
    QTableWidget* m_pSuggestions = nullptr;
    QLineEdit* m_pIP = nullptr;
    QLineEdit* m_pNetMask = nullptr;
    QLineEdit* m_pGateway = nullptr;
    QLineEdit* m_pController = nullptr;
    QCheckBox* m_pUpload = nullptr;
    QPushButton* m_pSet = nullptr;
    QLabel* m_pStatus = nullptr;

    void OnSet();

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Refresh();
    void ReadFields();
    void SizeColumns();
    void ShowStatusNow();

    CCameraDlgRules m_rules;
    QLabel* m_pHeader = nullptr;
    bool m_bStarted = false;
};
