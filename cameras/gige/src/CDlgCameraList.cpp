/*
 * Shows the cameras on the network in a list and lets the operator associate one with the current
 * profile, change its IP settings or choose its power-up configuration. Each row carries the
 * camera's unique id, and the actions start from the id of the selected row, with 0 meaning that
 * none is selected. The camera work itself is done by helper functions that return an empty text
 * for success and otherwise a message to show. After a change the list is built anew and the
 * selection is carried over by id.
 */
#include "CDlgCameraList.h"

#include "CDlgConnType.h"
#include "CDlgSetIP.h"

#include <arpa/inet.h>

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Widgets are created with the dialog as parent, so Qt deletes them with it. The list and the
// three action buttons must exist before SelectionChanged and Refresh run at the end, because both
// use them.
CDlgCameraList::CDlgCameraList(const std::string& strProfileName, QWidget* pParent)
    : QDialog(pParent), m_strProfileName(strProfileName)
{
    setWindowTitle(QString::fromStdString(CameraListTitle(strProfileName)));
    auto* layout = new QVBoxLayout(this);

    m_pList = new QTreeWidget(this);
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    QStringList headers;
    for (const std::string& c : CameraListColumns())
        headers << QString::fromStdString(c);
    m_pList->setHeaderLabels(headers);
    const QFontMetrics metrics(m_pList->font());
    const int nPad = 16;
    const int nModeWidth = metrics.horizontalAdvance("Configuration Mode") + nPad;
    // A sample id sets the width, with a quarter added: 100 pixels of text give a column of 125.
    m_pList->setColumnWidth(0, metrics.horizontalAdvance("02-XXXXA-XXXXX") * 5 / 4);
    for (int c = 1; c < 6; ++c)
        m_pList->setColumnWidth(c, nModeWidth);
    m_pList->setColumnWidth(6, metrics.horizontalAdvance("Status") + nPad);
    // Room for the id column, the five middle columns and one more of the same width for the
    // status.
    m_pList->setMinimumWidth(metrics.horizontalAdvance("02-XXXXA-XXXXX") * 5 / 4 + 6 * nModeWidth);
    layout->addWidget(m_pList);

    auto* note1 = new QLabel(
        "If the camera is not listed above, set the IP/Subnet of your network card to "
        "169.254.xxx.xxx/255.255.0.0, disable all protocols except TCP/IPv4 and GigE Filter,  and connect the "
        "camera directly to the network card. ",
        this);
    note1->setWordWrap(true);
    layout->addWidget(note1);
    auto* note2 = new QLabel("Make sure that Telvane4 is allowed through the firewall, power-cycle the camera and "
                             "press Refresh. The camera is then listed and can be configured with the buttons "
                             "below.",
                             this);
    note2->setWordWrap(true);
    layout->addWidget(note2);

    auto* row = new QHBoxLayout;
    m_pAssociate = new QPushButton("Associate", this);
    m_pRefresh = new QPushButton("Refresh", this);
    row->addWidget(m_pAssociate);
    row->addWidget(m_pRefresh);
    row->addStretch();
    row->addWidget(new QLabel("Advanced Options : ", this));
    m_pChangeIP = new QPushButton("Change IP ...", this);
    m_pConfigFile = new QPushButton("Config File ...", this);
    row->addWidget(m_pChangeIP);
    row->addWidget(m_pConfigFile);
    auto* cancel = new QPushButton("Cancel", this);
    row->addWidget(cancel);
    layout->addLayout(row);

    connect(m_pList, &QTreeWidget::itemSelectionChanged, this, &CDlgCameraList::SelectionChanged);
    connect(m_pAssociate, &QPushButton::clicked, this, &CDlgCameraList::Associate);
    connect(m_pChangeIP, &QPushButton::clicked, this, &CDlgCameraList::ChangeIP);
    connect(m_pConfigFile, &QPushButton::clicked, this, &CDlgCameraList::ConfigFile);
    connect(m_pRefresh, &QPushButton::clicked, this, &CDlgCameraList::Refresh);
    connect(cancel, &QPushButton::clicked, this, &CDlgCameraList::reject);
    SelectionChanged();
    Refresh();
}

void CDlgCameraList::ShowMessage(const std::string& strText)
{
    QMessageBox::warning(this, windowTitle(), QString::fromStdString(strText));
}

// ChangeIP and ConfigFile both open their dialogs through here. The call blocks until the dialog
// is closed and returns its result code.
int CDlgCameraList::RunDialog(QDialog& dialog)
{
    return dialog.exec();
}

// The id is stored as user data in column 0, apart from the visible text. With no selection the
// result is 0, which the callers treat as "do nothing".
std::uint32_t CDlgCameraList::SelectedCamera() const
{
    const auto items = m_pList->selectedItems();
    return items.isEmpty() ? 0 : items.first()->data(0, Qt::UserRole).toUInt();
}

void CDlgCameraList::SelectionChanged()
{
    const bool bSelected = SelectedCamera() != 0;
    m_pAssociate->setEnabled(bSelected);
    m_pChangeIP->setEnabled(bSelected);
    m_pConfigFile->setEnabled(bSelected);
}

void CDlgCameraList::Refresh()
{
    // Read before the list is cleared, because clear deletes the items that hold the ids.
    std::optional<std::uint32_t> remembered;
    if (std::uint32_t id = SelectedCamera())
        remembered = id;
    m_pList->clear();
    const std::vector<CameraRow> rows = ListCameras();
    for (const CameraRow& r : rows)
    {
        // Constructing the item with the list as parent also appends it. The rows therefore stand
        // in the same order as the vector, and the index from RowOfCamera can be used on the list
        // below.
        auto* item = new QTreeWidgetItem(m_pList);
        // The order here must follow CameraListColumns, or values end up under the wrong headings.
        const std::string* columns[] = {&r.strCameraId, &r.strMachineId, &r.strMode,  &r.strAddress,
                                        &r.strSubnet,   &r.strGateway,   &r.strStatus};
        for (int c = 0; c < 7; ++c)
            item->setText(c, QString::fromStdString(*columns[c]));
        item->setData(0, Qt::UserRole, r.nUniqueId);
    }
    // A negative index means there is no row to select, for instance when the camera has
    // disappeared from the network.
    if (const int n = RowOfCamera(rows, remembered); n >= 0)
        m_pList->topLevelItem(n)->setSelected(true);
    // Called directly because a list that was empty before and stays empty sends no selection
    // signal, yet the buttons must still match it.
    SelectionChanged();
}

void CDlgCameraList::Associate()
{
    const std::uint32_t id = SelectedCamera();
    if (id == 0)
        return;
    bool bOpened = false;
    const std::string message = AssociateCamera(id, m_strProfileName, bOpened);
    if (!message.empty())
        ShowMessage(message);
    // The refresh depends on whether the camera was opened, not on the message, so the list is
    // also renewed when the association failed after opening.
    if (bOpened)
        Refresh();
}

// Reads the present settings, lets the operator edit them and writes the whole structure back.
// Fields the dialog does not offer thus keep the values that were read.
void CDlgCameraList::ChangeIP()
{
    const std::uint32_t id = SelectedCamera();
    if (id == 0)
        return;
    tPvIpSettings settings{};
    if (std::string message = ReadIpSettings(id, settings); !message.empty())
    {
        ShowMessage(message);
        return;
    }
    CDlgSetIP dialog(settings.ConfigMode, ntohl(settings.PersistentIpAddr), ntohl(settings.PersistentIpSubnet),
                     ntohl(settings.PersistentIpGateway), this);
    if (RunDialog(dialog) != QDialog::Accepted)
        return;
    settings.ConfigMode = dialog.m_nMode;
    settings.PersistentIpAddr = htonl(dialog.m_nAddress);
    settings.PersistentIpSubnet = htonl(dialog.m_nSubnet);
    settings.PersistentIpGateway = htonl(dialog.m_nGateway);
    // After a failed write the list stays as it was, and only the message appears.
    if (std::string message = WriteIpSettings(id, settings); !message.empty())
        ShowMessage(message);
    else
        Refresh();
}

void CDlgCameraList::ConfigFile()
{
    const std::uint32_t id = SelectedCamera();
    if (id == 0)
        return;
    bool bSet = false;
    {
        // The session stays open while the dialog is shown, since the index is read before it and
        // written after it through the same handle.
        CCameraSession session;
        if (std::string message = session.Open(id); !message.empty())
        {
            ShowMessage(message);
            return;
        }
        CDlgConnType dialog(ReadPowerUpIndex(session.Handle()), this);
        if (RunDialog(dialog) == QDialog::Accepted)
        {
            // Set before the write, so the list is also refreshed when writing fails.
            bSet = true;
            if (std::string message = WritePowerUpIndex(session.Handle(), dialog.m_nIndex); !message.empty())
                ShowMessage(message);
        }
    } // the camera is closed here, whatever happened
    // Stands outside the block so that the session has been closed before the cameras are listed
    // again.
    if (bSet)
        Refresh();
}
