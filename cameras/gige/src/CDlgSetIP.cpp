/*
 * Offers DHCP, Auto-IP or a static address together with three address fields, and keeps the
 * result in public members for the caller to read. The constructor turns the camera's mode into a
 * radio id with RadioForMode, and accept() turns the id back with ModeForRadio. Clicking a radio
 * updates m_nRadio at once, whereas the mode and the addresses change only when accept() has
 * parsed all three fields.
 */
#include "CDlgSetIP.h"

#include "GigeDialogRules.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

CDlgSetIP::CDlgSetIP(std::uint32_t nMode, std::uint32_t nAddress, std::uint32_t nSubnet, std::uint32_t nGateway,
                     QWidget* pParent)
    : QDialog(pParent), m_nMode(nMode), m_nAddress(nAddress), m_nSubnet(nSubnet), m_nGateway(nGateway),
      m_nRadio(RadioForMode(nMode))
{
    setWindowTitle("Configure IP address of the camera");
    auto* layout = new QVBoxLayout(this);
    m_pRadios = new QButtonGroup(this);
    const char* labels[] = {"Obtain an IP address automatically using DHCP",
                            "Obtain an IP address automatically using Auto-IP (169.254.xxx.xxx)", "Use static IP"};
    for (int k = 0; k < 3; ++k)
    {
        auto* radio = new QRadioButton(labels[k], this);
        // The explicit id k ties each radio to the numbers RadioForMode and ModeForRadio work
        // with; ids assigned by QButtonGroup itself would be negative.
        m_pRadios->addButton(radio, k);
        layout->addWidget(radio);
    }
    m_pRadios->button(m_nRadio)->setChecked(true);

    auto* form = new QFormLayout;
    const char* names[] = {"IP", "Subnet", "Gateway"};
    const std::uint32_t values[] = {nAddress, nSubnet, nGateway};
    const QRegularExpression dotted("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$");
    for (int k = 0; k < 3; ++k)
    {
        m_pEdits[k] = new QLineEdit(QString::fromStdString(DottedHostOrder(values[k])), this);
        m_pEdits[k]->setValidator(new QRegularExpressionValidator(dotted, m_pEdits[k]));
        form->addRow(names[k], m_pEdits[k]);
    }
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton("Set", QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgSetIP::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgSetIP::reject);
    layout->addWidget(buttons);

    connect(m_pRadios, &QButtonGroup::idClicked, this, [this](int id)
            {
                m_nRadio = id;
                EnableAddresses();
            });
    // setChecked() above emits no idClicked, so the initial enabled state has to be set here.
    EnableAddresses();
}

void CDlgSetIP::EnableAddresses()
{
    for (QLineEdit* edit : m_pEdits)
        edit->setEnabled(AddressesEnabled(m_nRadio));
}

void CDlgSetIP::accept()
{
    m_nRadio = m_pRadios->checkedId();
    // Parsed into locals first: if the third field fails, the first two have not reached the
    // members. Disabled fields are checked as well.
    std::uint32_t parsed[3] = {m_nAddress, m_nSubnet, m_nGateway};
    for (int k = 0; k < 3; ++k)
    {
        const auto value = ParseDotted(m_pEdits[k]->text().toStdString());
        if (!value)
        {
            QMessageBox::warning(this, windowTitle(),
                                 "Enter each address as four numbers from 0 to 255, for example 192.168.1.20.");
            m_pEdits[k]->setFocus();
            return;
        }
        parsed[k] = *value;
    }
    m_nAddress = parsed[0];
    m_nSubnet = parsed[1];
    m_nGateway = parsed[2];
    m_nMode = ModeForRadio(m_nRadio);
    QDialog::accept();
}
