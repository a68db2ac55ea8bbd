#pragma once
// "Configure IP address of the camera": DHCP, Auto-IP or a static address.
#include <QDialog>

#include <cstdint>

class QButtonGroup;
class QLineEdit;

class CDlgSetIP : public QDialog
{
    Q_OBJECT
public:
    // nMode as the camera reports it; addresses in host order.
    CDlgSetIP(std::uint32_t nMode, std::uint32_t nAddress, std::uint32_t nSubnet, std::uint32_t nGateway,
              QWidget* pParent = nullptr);

    // After "Set": the camera's mode value and the addresses (host order).
    std::uint32_t m_nMode;
    std::uint32_t m_nAddress, m_nSubnet, m_nGateway;
    int m_nRadio;

    QButtonGroup* Radios() const { return m_pRadios; }
    QLineEdit* AddressEdit(int n) const { return m_pEdits[n]; }

    void accept() override;

private:
    void EnableAddresses();

    QButtonGroup* m_pRadios;
    QLineEdit* m_pEdits[3];
};
