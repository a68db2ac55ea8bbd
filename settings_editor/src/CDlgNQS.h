/*
 * Shows the job folder settings as edit fields and check boxes; Fill copies them from the
 * CSheetModel, which is held by reference and must therefore outlive the page.
 */
#pragma once
#include <QWidget>

class CSheetModel;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The Job Folders page.
class CDlgNQS : public QWidget
{
public:
    CDlgNQS(CSheetModel& model, QWidget* parent);
    void Fill();
    QLineEdit* FirstField() const { return m_pDncRoot; }

    QLineEdit* m_pDncRoot;
    QLineEdit* m_pInbox;
    QLineEdit* m_pOutbox;
    QLineEdit* m_pRefreshRate;
    QLineEdit* m_pDigitize;
    QCheckBox* m_pAutoStart;
    QCheckBox* m_pEmptyOnExit;
    QCheckBox* m_pEmptyOnStart;
    QCheckBox* m_pConvertCnc;
    QCheckBox* m_pAutoLaunch;

private:
    CSheetModel& m_Model;
};
