/*
 * Shows the state of m_rules in the dialog's controls and passes the operator's actions back to
 * it. A click on a list or on Set copies the fields into m_rules, lets it act and then redraws
 * everything from it with Refresh. The work runs on the GUI thread, so a wait cursor covers the
 * slow steps and progress texts are painted directly. The start-up work is put off until the
 * window has been shown, and it runs once.
 */
#include "CCameraDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
// The lists are for picking a whole row and cannot be edited. The parent widget owns and deletes
// them.
QTableWidget* MakeList(const QStringList& columns, QWidget* pParent)
{
    auto* t = new QTableWidget(0, int(columns.size()), pParent);
    t->setHorizontalHeaderLabels(columns);
    t->setShowGrid(true);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(false);
    // The last column may run past the view; its title stays in sight.
    t->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return t;
}

// Rebuilds the list from rows. An nSelected outside the list, such as -1, leaves no row selected.
void FillList(QTableWidget* t, const std::vector<CIPInfo>& rows, int nSelected)
{
    // Filling and selecting here are not operator actions, so the table must not signal them.
    const QSignalBlocker block(t);
    t->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
    {
        const CIPInfo& i = rows[std::size_t(r)];
        const std::string cells[] = {i.strAddress, i.strNetMask, i.strGateway, i.strName};
        // The table takes ownership of the item and deletes the one that was in the cell.
        for (int c = 0; c < 4; ++c)
            t->setItem(r, c, new QTableWidgetItem(QString::fromStdString(cells[c])));
    }
    t->clearSelection();
    if (nSelected >= 0 && nSelected < t->rowCount())
        t->selectRow(nSelected);
}

QString Shown(const std::string& s)
{
    // The system's texts carry "\r\n"; a label breaks at "\n" alone.
    QString q = QString::fromStdString(s);
    q.replace("\r\n", "\n");
    return q;
}

// Holds the wait cursor for the length of a scope. Qt stacks override cursors, so each set needs
// its restore; the destructor sees to that on early returns and exceptions too.
class CWaitCursor
{
public:
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
};
} // namespace

// m_rules is built in the initializer list because the header text below is already taken from it.
// The closing Refresh fills the controls before the window appears.
CCameraDlg::CCameraDlg(const std::string& strControllerName, const CEthernetSettings& settings,
                       QWidget* pParent)
    : QDialog(pParent), m_rules(strControllerName, settings)
{
    setWindowTitle("Configure Camera");
    auto* layout = new QVBoxLayout(this);
    m_pHeader = new QLabel(Shown(m_rules.Header()), this);
    layout->addWidget(m_pHeader);
    m_pCameras = MakeList({"IP", "Subnet Mask", "Gateway", "Controller"}, this);
    layout->addWidget(m_pCameras);
    auto* explanation =
        new QLabel("The following are some suggested settings for the selected camera, for each network "
                   "configured on this PC. Please contact your network administrator if you are not sure of "
                   "any of these values.",
                   this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    m_pSuggestions = MakeList({"IP", "Subnet Mask", "Gateway", "Adaptor"}, this);
    layout->addWidget(m_pSuggestions);

    auto* form = new QFormLayout;
    m_pIP = new QLineEdit(this);
    m_pNetMask = new QLineEdit(this);
    m_pGateway = new QLineEdit(this);
    m_pController = new QLineEdit(this);
    // Mask and gateway are for display: nothing in this class enables them again, and their text
    // comes from m_rules.
    m_pNetMask->setEnabled(false);
    m_pGateway->setEnabled(false);
    form->addRow("IP", m_pIP);
    form->addRow("Subnet Mask", m_pNetMask);
    form->addRow("Default Gateway", m_pGateway);
    form->addRow("Controller", m_pController);
    layout->addLayout(form);
    m_pUpload = new QCheckBox("Upload inspection", this);
    layout->addWidget(m_pUpload);

    m_pStatus = new QLabel(this);
    m_pStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_pStatus->setWordWrap(true);
    m_pStatus->setMinimumHeight(40);
    layout->addWidget(m_pStatus);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_pSet = new QPushButton("Set", this);
    m_pSet->setDefault(true);
    auto* close = new QPushButton("Close", this);
    buttons->addWidget(m_pSet);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(640, 560);

    // Called by m_rules in the middle of its work, when no event loop is running to paint the
    // label.
    m_rules.m_onProgress = [this] { ShowStatusNow(); };
    connect(m_pCameras, &QTableWidget::cellClicked, this,
            [this](int nRow, int)
            {
                // The fields are read before the rules act. Refresh writes all of them back from
                // m_rules, so text typed but not read would be lost.
                ReadFields();
                CWaitCursor wait;
                m_rules.ClickCamera(nRow);
                Refresh();
            });
    connect(m_pSuggestions, &QTableWidget::cellClicked, this,
            [this](int nRow, int)
            {
                ReadFields();
                m_rules.ClickSuggestion(nRow);
                Refresh();
            });
    // textEdited fires for typing but not for setText, so Refresh does not report its own changes
    // as edits.
    for (QLineEdit* e : {m_pIP, m_pNetMask, m_pGateway})
        connect(e, &QLineEdit::textEdited, this, [this] { m_rules.AddressEdited(); });
    connect(m_pSet, &QPushButton::clicked, this, &CCameraDlg::OnSet);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    Refresh();
}

void CCameraDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    SizeColumns();
    // A zero timer fires once control is back in the event loop, so the window does not wait for
    // the start-up work. If it is shown again before that, a second timer may be set; Start
    // ignores the second call.
    if (!m_bStarted)
        QTimer::singleShot(0, this, [this] { Start(); });
}

void CCameraDlg::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    SizeColumns();
}

// Gives each column a quarter of the view, less room for a scroll bar: a view of 620 with a 20
// pixel bar gives 150 per column. Below that, 40 is the least width.
void CCameraDlg::SizeColumns()
{
    const int nThumb = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (QTableWidget* t : {m_pCameras, m_pSuggestions})
    {
        const int nQuarter = std::max(40, (t->viewport()->width() - nThumb) / 4);
        for (int c = 0; c < 4; ++c)
            t->setColumnWidth(c, nQuarter);
    }
    // The adaptor's description may be long; its column runs on.
    m_pSuggestions->setColumnWidth(3, 4 * std::max(40, (m_pSuggestions->viewport()->width() - nThumb) / 4));
}

void CCameraDlg::Start()
{
    if (m_bStarted)
        return;
    // Set before the work, so a call that comes in while m_rules.Start is running returns at once.
    m_bStarted = true;
    CWaitCursor wait;
    m_rules.Start();
    Refresh();
}

// The counterpart of Refresh: carries what the operator typed and ticked into m_rules.
void CCameraDlg::ReadFields()
{
    m_rules.m_strIP = m_pIP->text().toStdString();
    m_rules.m_strNetMask = m_pNetMask->text().toStdString();
    m_rules.m_strGateway = m_pGateway->text().toStdString();
    m_rules.m_strControllerName = m_pController->text().toStdString();
    m_rules.m_bUpload = m_pUpload->isChecked();
}

void CCameraDlg::OnSet()
{
    ReadFields();
    CWaitCursor wait;
    m_rules.Set();
    Refresh();
}

void CCameraDlg::ShowStatusNow()
{
    m_pStatus->setText(Shown(m_rules.m_strStatus));
    // repaint draws at once, while update would wait for the event loop.
    m_pStatus->repaint();
}

// Overwrites the controls with the state of m_rules, so callers that act on the operator's input
// run ReadFields first.
void CCameraDlg::Refresh()
{
    FillList(m_pCameras, m_rules.m_cameraRows, m_rules.m_nCameraRow);
    FillList(m_pSuggestions, m_rules.m_suggestionRows, m_rules.m_nSuggestionRow);
    m_pIP->setText(QString::fromStdString(m_rules.m_strIP));
    m_pNetMask->setText(QString::fromStdString(m_rules.m_strNetMask));
    m_pGateway->setText(QString::fromStdString(m_rules.m_strGateway));
    m_pController->setText(QString::fromStdString(m_rules.m_strControllerName));
    m_pUpload->setChecked(m_rules.m_bUpload);
    m_pUpload->setEnabled(m_rules.m_bUploadEnabled);
    // The address field and the Set button share one flag: without an editable address there is
    // nothing to set.
    m_pIP->setEnabled(m_rules.m_bIPEnabled);
    m_pSet->setEnabled(m_rules.m_bIPEnabled);
    m_pStatus->setText(Shown(m_rules.m_strStatus));
    // New rows can bring up a scroll bar and narrow the view, so the widths are worked out after
    // filling.
    SizeColumns();
}
