/*
 * Holds path fields and their buttons over a CSheetModel; CMainSheet calls Fill once, on the
 * page's first show, after the model has read the page's values.
 */
#pragma once
#include <QWidget>

class CSheetModel;
class QLabel;
class QLineEdit;
class QPushButton;

// The General page.
class CDlgGeneral : public QWidget
{
public:
    CDlgGeneral(CSheetModel& model, QWidget* parent);
    void Fill();
    // CMainSheet moves the focus here each time the page comes up.
    QLineEdit* FirstField() const { return m_pMachineSettings; }

    QLineEdit* m_pMachineSettings;
    QLineEdit* m_pMaterialLibrary;
    QLineEdit* m_pJobHistory;
    QLineEdit* m_pSubroutines;
    QLabel* m_pMaterialLabel;
    QPushButton* m_pBrowseMachineSettings;
    QPushButton* m_pEditMachineSettings;
    QPushButton* m_pBrowseMaterialLibrary;
    QPushButton* m_pEditMaterialLibrary;
    QPushButton* m_pBrowseJobHistory;
    QPushButton* m_pViewJobHistory;
    QPushButton* m_pBrowseSubroutines;
    QPushButton* m_pViewErrorLogs;
    QPushButton* m_pReportProblem;
    QPushButton* m_pExploreData;

private:
    void Refresh();
    // Held by reference, so the model must outlive the page.
    CSheetModel& m_Model;
};
