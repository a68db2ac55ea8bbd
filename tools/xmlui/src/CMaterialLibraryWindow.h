#pragma once
// The material-library editor's window: materials on the left, the chosen
// material's processes and the chosen process's parameters on the right.
#include <QMainWindow>

class CMaterialLibraryModel;
class QAction;
class QListWidget;
class QTableWidget;

class CMaterialLibraryWindow : public QMainWindow
{
public:
    explicit CMaterialLibraryWindow(CMaterialLibraryModel& model, QWidget* parent = nullptr);
    QListWidget* Materials() const { return m_pMaterials; }
    QTableWidget* Processes() const { return m_pProcesses; }
    QTableWidget* Params() const { return m_pParams; }
    bool Save();
    // The text of the last refused edit ("" when none).
    const QString& LastRefusal() const { return m_strRefusal; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FillMaterials(int select);
    void FillProcesses(int select);
    void FillParams();
    void Done(const std::string& why);
    void UpdateTitle();
    int Material() const;
    int Process() const;

    CMaterialLibraryModel& m_Model;
    QListWidget* m_pMaterials;
    QTableWidget* m_pProcesses;
    QTableWidget* m_pParams;
    QAction* m_pSave;
    bool m_bFilling = false;
    QString m_strRefusal;
};
