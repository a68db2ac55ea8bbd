#pragma once
// "Specify the power-up config file ": which configuration the camera loads.
#include <QDialog>

class QComboBox;

class CDlgConnType : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgConnType(int nIndex, QWidget* pParent = nullptr);
    int m_nIndex; // after "Set": 0 factory, n user set n
    QComboBox* Combo() const { return m_pType; }

    void accept() override;

private:
    QComboBox* m_pType;
};
