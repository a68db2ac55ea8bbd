/*
 * Declares the page that displays the connection fields of a shared sheet model and lets the user
 * edit some of them.
 */
#pragma once
#include <QWidget>

class CSheetModel;
class QCheckBox;
class QLineEdit;

// The Connection page.
class CDlgConnection : public QWidget
{
public:
    CDlgConnection(CSheetModel& model, QWidget* parent);
    void Fill();
    QLineEdit* FirstField() const { return m_pConnectionFile; }

    QLineEdit* m_pConnectionFile;
    QLineEdit* m_pConnectionType;
    QLineEdit* m_pLastKnownAddress;
    QLineEdit* m_pMachineId;
    QLineEdit* m_pPreferTavi;
    QCheckBox* m_pMultiPort;
    QCheckBox* m_pDebugMode;

private:
    // Held by reference, so the model must outlive the page.
    CSheetModel& m_Model;
};
