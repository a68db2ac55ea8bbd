#pragma once
// "Select Log File": one list, OK and Cancel.
#include <QDialog>

#include <string>
#include <vector>

class QListWidget;

class CDlgSelectValue : public QDialog
{
public:
    CDlgSelectValue(const std::vector<std::string>& lines, QWidget* parent = nullptr);
    // The chosen line's index after OK; -1 after Cancel.
    int Chosen() const { return m_nChosen; }
    QListWidget* List() const { return m_pList; }
    // OK: closes with the selected line; does nothing without a selection.
    void OnOK();

private:
    QListWidget* m_pList;
    int m_nChosen = -1;
};
