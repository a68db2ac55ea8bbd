#pragma once
// "Select the camera to be associated with <profile>": the GigE cameras in
// sight, associating one with the machine connection, its address and its
// power-up configuration. No camera stays open between actions.
#include "GigeDialogRules.h"

#include <QDialog>

#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;

class CDlgCameraList : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgCameraList(const std::string& strProfileName, QWidget* pParent = nullptr);

    void Refresh();
    void Associate();
    void ChangeIP();
    void ConfigFile();

    bool m_bChanged = false; // nothing sets it: the dialog ends only by Cancel
    QTreeWidget* List() const { return m_pList; }
    QPushButton* AssociateButton() const { return m_pAssociate; }
    QPushButton* ChangeIPButton() const { return m_pChangeIP; }
    QPushButton* ConfigFileButton() const { return m_pConfigFile; }

protected:
    // Seams for the tests: how a message is shown and a sub-dialog run.
    virtual void ShowMessage(const std::string& strText);
    virtual int RunDialog(QDialog& dialog);

private:
    std::uint32_t SelectedCamera() const; // 0 = none
    void SelectionChanged();

    std::string m_strProfileName;
    QTreeWidget* m_pList;
    QPushButton *m_pAssociate, *m_pChangeIP, *m_pConfigFile, *m_pRefresh;
};
