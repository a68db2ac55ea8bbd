/*
 * Builds the page for the files and folders a connection uses, with buttons to browse for, edit or
 * view them and to reach logs and data. The page keeps no settings of its own: each button calls
 * the sheet model, and after an accepted choice Refresh reads the paths back from it. Fill does
 * the same for the whole page and also decides whether the material row is visible.
 */
#include "CDlgGeneral.h"

#include "CBrowseForDir.h"
#include "CLogSelection.h"
#include "CSheetModel.h"
#include "KVRStringTable.h"
#include "KVRXCIUI.h"
#include "SheetWidgets.h"
#include "XCIUIStrings.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The wait cursor goes again whatever the editor does.
struct CWaitCursor
{
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore. Tying the
    // pair to a local object keeps them balanced even when a handler leaves by an exception.
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

CDlgGeneral::CDlgGeneral(CSheetModel& model, QWidget* parent) : QWidget(parent), m_Model(model)
{
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int row = 0;
    // Adds one grid row and stores the new widgets in the members passed by reference. A null
    // action leaves the fourth column empty, as for the subroutines folder. The label is returned
    // for callers that need it later.
    auto addRow = [&](const char* label, QLineEdit*& field, QPushButton*& browse, QPushButton** action,
                      const char* actionText) {
        auto* l = new QLabel(label, this);
        field = NewPathField(this);
        browse = NewBrowseButton(this);
        grid->addWidget(l, row, 0);
        grid->addWidget(field, row, 1);
        grid->addWidget(browse, row, 2);
        if (action)
        {
            *action = new QPushButton(actionText, this);
            grid->addWidget(*action, row, 3);
        }
        ++row;
        return l;
    };
    addRow("Machine Settings", m_pMachineSettings, m_pBrowseMachineSettings, &m_pEditMachineSettings, "Edit");
    // This is the one label that is kept, because Fill has to hide the whole material row and not
    // just its field and buttons.
    m_pMaterialLabel =
        addRow("Material Library", m_pMaterialLibrary, m_pBrowseMaterialLibrary, &m_pEditMaterialLibrary, "Edit");
    addRow("Job History", m_pJobHistory, m_pBrowseJobHistory, &m_pViewJobHistory, "View");
    addRow("Subroutines Folder", m_pSubroutines, m_pBrowseSubroutines, nullptr, nullptr);
    layout->addLayout(grid);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    m_pViewErrorLogs = new QPushButton("View Error Logs", this);
    m_pReportProblem = new QPushButton("Report a Problem", this);
    m_pExploreData = new QPushButton("Explore data folder", this);
    buttons->addWidget(m_pViewErrorLogs);
    buttons->addWidget(m_pReportProblem);
    buttons->addStretch();
    buttons->addWidget(m_pExploreData);
    layout->addLayout(buttons);

    connect(m_pBrowseMachineSettings, &QPushButton::clicked, this, [this] {
        // window() is evaluated at the click, when the page sits inside the sheet, so the dialog
        // gets the sheet as its parent.
        std::string path = ChooseFile(window(), "Machine Settings", IDToString(IDS_FILTER_XMI), "xmi",
                                      m_Model.MachineSettingsStart());
        // An empty path means that nothing was chosen. The model may also turn a path down, and
        // then the fields stay as they are.
        if (!path.empty() && m_Model.ChooseMachineSettings(path))
            Refresh();
    });
    connect(m_pEditMachineSettings, &QPushButton::clicked, this, [this] {
        CWaitCursor wait;
        m_Model.EditMachineSettings();
    });
    connect(m_pBrowseMaterialLibrary, &QPushButton::clicked, this, [this] {
        std::string path = ChooseFile(window(), "Material Library", IDToString(IDS_FILTER_XMD), "xmd",
                                      m_Model.MaterialLibraryStart());
        if (!path.empty() && m_Model.ChooseMaterialLibrary(path))
            Refresh();
    });
    connect(m_pEditMaterialLibrary, &QPushButton::clicked, this, [this] {
        CWaitCursor wait;
        m_Model.EditMaterialLibrary();
    });
    connect(m_pBrowseJobHistory, &QPushButton::clicked, this, [this] {
        std::string path = ChooseFile(window(), "Job History", IDToString(IDS_FILTER_XJH), "xjh",
                                      m_Model.JobHistoryStart());
        if (!path.empty() && m_Model.ChooseJobHistory(path))
            Refresh();
    });
    connect(m_pViewJobHistory, &QPushButton::clicked, this, [this] { m_Model.ViewJobHistory(); });
    connect(m_pBrowseSubroutines, &QPushButton::clicked, this, [this] {
        // The dialog works on a copy: it starts from the current folder and overwrites the string,
        // and the model is told only after GetDir reports success. Cancelling therefore changes
        // nothing.
        std::string folder = m_Model.General().subroutines;
        if (CBrowseForDir::GetDir(&folder, "Subroutines Folder", window()))
        {
            m_Model.ChooseFolder(CSheetModel::FolderSubroutines, folder);
            Refresh();
        }
    });
    connect(m_pViewErrorLogs, &QPushButton::clicked, this,
            [this] { ShowLogs(m_Model.ConnectionName().c_str(), nullptr); });
    connect(m_pReportProblem, &QPushButton::clicked, this, [this] {
        CWaitCursor wait;
        m_Model.ReportProblem();
    });
    connect(m_pExploreData, &QPushButton::clicked, this, [this] { m_Model.ExploreDataFolder(); });
}

void CDlgGeneral::Fill()
{
    Refresh();
    // Visibility is set here and not in Refresh, so choosing a file never changes which controls
    // are shown. The model has to know the flag before Fill is called.
    bool shown = m_Model.General().materialControlsShown;
    for (QWidget* w : std::initializer_list<QWidget*>{m_pMaterialLabel, m_pMaterialLibrary, m_pBrowseMaterialLibrary,
                                                      m_pEditMaterialLibrary})
        w->setVisible(shown);
}

// Reads the four paths from the model again instead of showing the string just picked, so the
// fields display what the model really holds.
void CDlgGeneral::Refresh()
{
    const CGeneralFields& f = m_Model.General();
    m_pMachineSettings->setText(Q(f.machineSettings));
    m_pMaterialLibrary->setText(Q(f.materialLibrary));
    m_pJobHistory->setText(Q(f.jobHistory));
    m_pSubroutines->setText(Q(f.subroutines));
}
