/*
 * Puts the three settings pages into a tabbed dialog and announces the dialog to the other
 * programs of the connection through an IPC window. Each page is read and filled when its tab is
 * first shown, by way of OnPageShown. OK only ends the dialog as accepted; writing the values is
 * the work of CSheetModel::Accept, which this class does not call. The model must be opened
 * beforehand, because the caption and the registration use its connection name.
 */
#include "CMainSheet.h"

#include "CDlgConnection.h"
#include "CDlgGeneral.h"
#include "CDlgNQS.h"
#include "CSheetModel.h"
#include "ErrorReporter.h"
#include "KVRIpc.h"
#include "SheetWidgets.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QVBoxLayout>

CMainSheet::CMainSheet(CSheetModel& model, QWidget* parent) : QDialog(parent), m_Model(model)
{
    setWindowTitle(Q(m_Model.Caption()));
    auto* layout = new QVBoxLayout(this);
    m_pTabs = new QTabWidget(this);
    m_pConnection = new CDlgConnection(m_Model, m_pTabs);
    m_pGeneral = new CDlgGeneral(m_Model, m_pTabs);
    m_pJobFolders = new CDlgNQS(m_Model, m_pTabs);
    m_pTabs->addTab(m_pConnection, "Connection");
    m_pTabs->addTab(m_pGeneral, "General");
    m_pTabs->addTab(m_pJobFolders, "Job Folders");
    layout->addWidget(m_pTabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The signal is connected only after the tabs exist and General is selected. Connected
    // earlier, it would fire for the first tab added, and the Connection page would count as shown
    // and be written at OK.
    m_pTabs->setCurrentIndex(CSheetModel::PageGeneral);
    OnPageShown(CSheetModel::PageGeneral);
    connect(m_pTabs, &QTabWidget::currentChanged, this, [this](int index) { OnPageShown(index); });

    // Libraries loaded into the host (and this one's reporter) find the
    // connection's log through this registration.
    m_pIpcWindow = std::make_unique<CKVRIpcWindow>(m_Model.Caption());
    if (m_pIpcWindow->IsValid())
    {
        if (!m_Model.Register(m_pIpcWindow->Handle()))
            LogErrorF("The settings sheet of %s could not be registered under \"RunningApps\"",
                      m_Model.ConnectionName().c_str());
        // Takes the main window role only if nobody has it, and remembers that so the destructor
        // resets only its own claim.
        if (GetMainWindow() == 0)
        {
            SetMainWindow(m_pIpcWindow->Handle());
            m_bOwnsMainWindow = true;
        }
        // The sheet is a program of the connection too and receives its own
        // notifications; it has nothing to do with them.
        m_pNotifier = new QSocketNotifier(m_pIpcWindow->Fd(), QSocketNotifier::Read, this);
        connect(m_pNotifier, &QSocketNotifier::activated, this, [this] {
            KVRMessage msg;
            // Reads until nothing is left; a message left in the socket would make the notifier
            // fire again and again.
            while (m_pIpcWindow->Receive(msg, 0))
            {
            }
        });
    }
    resize(640, 460);
}

CMainSheet::~CMainSheet()
{
    if (m_bOwnsMainWindow)
        SetMainWindow(0);
}

// Gives 0 when the IPC window could not be created; the dialog itself works without it.
long long CMainSheet::Handle() const
{
    return m_pIpcWindow && m_pIpcWindow->IsValid() ? m_pIpcWindow->Handle() : 0;
}

void CMainSheet::OnPageShown(int index)
{
    // QTabWidget reports -1 when it has no current tab.
    if (index < 0 || index >= CSheetModel::PageCount)
        return;
    auto page = static_cast<CSheetModel::Page>(index);
    // Must be asked before ShowPage, which sets the flag. Later visits skip Fill, as the widgets
    // already hold the user's edits.
    bool first = !m_Model.IsPageShown(page);
    m_Model.ShowPage(page);
    QLineEdit* field = nullptr;
    switch (page)
    {
    case CSheetModel::PageConnection:
        if (first)
            m_pConnection->Fill();
        field = m_pConnection->FirstField();
        break;
    case CSheetModel::PageGeneral:
        if (first)
            m_pGeneral->Fill();
        field = m_pGeneral->FirstField();
        break;
    case CSheetModel::PageJobFolders:
        if (first)
            m_pJobFolders->Fill();
        field = m_pJobFolders->FirstField();
        break;
    default:
        break;
    }
    if (field)
        field->setFocus(Qt::OtherFocusReason);
}
