/*
 * Shows the connection settings of the sheet model and passes the user's changes straight back to
 * it. The constructor builds the widgets and connects three of them, the preferred Tavi address
 * and the two check boxes, to the model's setters; the other fields are display only. Fill goes
 * the other way and copies the model's values into the widgets, so it has to be called before the
 * page shows anything useful.
 */
#include "CDlgConnection.h"

#include "CSheetModel.h"
#include "SheetWidgets.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QVBoxLayout>

CDlgConnection::CDlgConnection(CSheetModel& model, QWidget* parent) : QWidget(parent), m_Model(model)
{
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pConnectionFile = NewPathField(this);
    m_pConnectionType = NewPathField(this);
    m_pLastKnownAddress = NewPathField(this);
    m_pMachineId = NewPathField(this);
    m_pPreferTavi = new QLineEdit(this);
    form->addRow("Connection File", m_pConnectionFile);
    form->addRow("Connection Type", m_pConnectionType);
    form->addRow("Last Known Machine Address", m_pLastKnownAddress);
    form->addRow("Machine ID", m_pMachineId);
    form->addRow("Preferred Tavi Address", m_pPreferTavi);
    layout->addLayout(form);
    m_pMultiPort = new QCheckBox("Enable Multi-Port (Advanced Setting.  Leave unchecked if not sure.)", this);
    m_pDebugMode = new QCheckBox("Enable Debug Mode (Advanced Setting.  Leave unchecked if not sure.)", this);
    layout->addWidget(m_pMultiPort);
    layout->addWidget(m_pDebugMode);
    layout->addStretch();

    // textEdited and clicked are sent for user input, not for setText or setChecked. Fill can
    // therefore load the widgets without writing the values back into the model, which textChanged
    // or toggled would do.
    connect(m_pPreferTavi, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_Model.SetPreferTavi(text.toStdString()); });
    connect(m_pMultiPort, &QCheckBox::clicked, this,
            [this](bool checked) { m_Model.SetCheck(CSheetModel::CheckMultiPort, checked); });
    connect(m_pDebugMode, &QCheckBox::clicked, this,
            [this](bool checked) { m_Model.SetCheck(CSheetModel::CheckDebugMode, checked); });
}

void CDlgConnection::Fill()
{
    const CConnectionFields& f = m_Model.Connection();
    m_pConnectionFile->setText(Q(f.connectionFile));
    m_pConnectionType->setText(Q(f.connectionType));
    m_pLastKnownAddress->setText(Q(f.lastKnownAddress));
    m_pMachineId->setText(Q(f.machineId));
    m_pPreferTavi->setText(Q(f.preferTavi));
    m_pMultiPort->setChecked(f.multiPort);
    m_pDebugMode->setChecked(f.debugMode);
}
