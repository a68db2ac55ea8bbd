/*
 * Lets the user pick a power-up configuration from a list and hands the choice back as an index.
 * The constructor builds the form and ties the Set button to the selection; accept stores the
 * selected index in m_nIndex, where the caller reads it.
 */
#include "CDlgConnType.h"

#include "GigeDialogRules.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CDlgConnType::CDlgConnType(int nIndex, QWidget* pParent) : QDialog(pParent), m_nIndex(nIndex)
{
    setWindowTitle("Specify the power-up config file ");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_pType = new QComboBox(this);
    for (const std::string& item : PowerUpItems())
        m_pType->addItem(QString::fromStdString(item));
    // A value the items do not hold selects none, and Set waits for a choice.
    m_pType->setCurrentIndex(nIndex >= 0 && nIndex < m_pType->count() ? nIndex : -1);
    form->addRow("Type", m_pType);
    layout->addLayout(form);
    auto* note = new QLabel(
        "For a camera connected straight to a GigE network card, set the card to jumbo frames of 9014 bytes or "
        "more, 512 receive descriptors and the interrupt moderation rate to extreme; an Intel Pro/1000 GT or PT "
        "card is recommended.",
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* set = buttons->addButton("Set", QDialogButtonBox::AcceptRole);
    set->setDefault(true);
    // Set by hand, because the selection above was made before the signal below is connected.
    set->setEnabled(m_pType->currentIndex() >= 0);
    connect(m_pType, &QComboBox::currentIndexChanged, set, [set](int n) { set->setEnabled(n >= 0); });
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgConnType::accept);
    // Cancel leaves m_nIndex as the caller passed it, even when no item matches it.
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgConnType::reject);
    layout->addWidget(buttons);
}

void CDlgConnType::accept()
{
    // Stored before the base class ends the dialog, so the caller finds the new value once exec
    // returns.
    m_nIndex = m_pType->currentIndex();
    QDialog::accept();
}
