#pragma once
// The settings sheet: three pages over one CSheetModel, OK and Cancel.
#include <QDialog>

#include <memory>

class CDlgConnection;
class CDlgGeneral;
class CDlgNQS;
class CKVRIpcWindow;
class CSheetModel;
class QSocketNotifier;
class QTabWidget;

class CMainSheet : public QDialog
{
public:
    explicit CMainSheet(CSheetModel& model, QWidget* parent = nullptr);
    ~CMainSheet() override;

    CSheetModel& Model() const { return m_Model; }
    QTabWidget* Tabs() const { return m_pTabs; }
    CDlgConnection* ConnectionPage() const { return m_pConnection; }
    CDlgGeneral* GeneralPage() const { return m_pGeneral; }
    CDlgNQS* JobFoldersPage() const { return m_pJobFolders; }
    // The window the other programs of the connection know the sheet by.
    long long Handle() const;

private:
    void OnPageShown(int index);

    CSheetModel& m_Model;
    QTabWidget* m_pTabs;
    CDlgConnection* m_pConnection;
    CDlgGeneral* m_pGeneral;
    CDlgNQS* m_pJobFolders;
    std::unique_ptr<CKVRIpcWindow> m_pIpcWindow;
    QSocketNotifier* m_pNotifier = nullptr;
    bool m_bOwnsMainWindow = false;
};
