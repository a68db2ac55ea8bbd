/*
 * Builds the editor window over a CMaterialLibraryModel: a material list, a process table for the
 * selected material and a parameter table for the selected process. User actions go to the model,
 * and its answer goes through Done; except after a parameter value edit, the affected views are
 * then refilled from the model. Filling runs downward from materials to processes to parameters.
 * m_bFilling is set while the code itself changes these views, so that their signals are not taken
 * for user input.
 */
#include "CMaterialLibraryWindow.h"

#include "CMaterialLibraryModel.h"

#include <QAction>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Selection is one whole row at a time, matching the handlers, which work on the table's current
// row.
QTableWidget* NewTable(QWidget* parent, const QStringList& headers)
{
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    return table;
}

// Makes a row of push buttons from pairs of caption and action; the stretch at the end keeps them
// to the left.
QHBoxLayout* Buttons(QWidget* parent, std::initializer_list<std::pair<const char*, std::function<void()>>> list)
{
    auto* row = new QHBoxLayout;
    for (const auto& [text, action] : list)
    {
        auto* b = new QPushButton(text, parent);
        // parent is the context object, so the connection ends when it is destroyed. The
        // connection keeps its own copy of action, which lets the list be a temporary.
        QObject::connect(b, &QPushButton::clicked, parent, action);
        row->addWidget(b);
    }
    row->addStretch();
    return row;
}

// ok turns false when the user cancels. Empty text can come back with ok true; the model then
// refuses it as a name.
std::string Ask(QWidget* parent, const char* title, const char* label, bool& ok)
{
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, "", &ok).toStdString();
}

} // namespace

CMaterialLibraryWindow::CMaterialLibraryWindow(CMaterialLibraryModel& model, QWidget* parent)
    : QMainWindow(parent), m_Model(model)
{
    auto* splitter = new QSplitter(this);
    setCentralWidget(splitter);

    auto* left = new QGroupBox("Materials", splitter);
    auto* leftLayout = new QVBoxLayout(left);
    m_pMaterials = new QListWidget(left);
    leftLayout->addWidget(m_pMaterials);
    leftLayout->addLayout(Buttons(left, {{"Add...", [this] {
                                              bool ok = false;
                                              std::string name = Ask(this, "Add Material", "Name", ok);
                                              if (ok)
                                              {
                                                  Done(m_Model.AddMaterial(name));
                                                  // A new material is appended, so the last index
                                                  // selects it.
                                                  FillMaterials(int(m_Model.Materials().size()) - 1);
                                              }
                                          }},
                                         {"Rename...", [this] {
                                              if (Material() < 0)
                                                  return;
                                              bool ok = false;
                                              std::string name = Ask(this, "Rename Material", "Name", ok);
                                              if (ok)
                                              {
                                                  Done(m_Model.RenameMaterial(Material(), name));
                                                  // Material() is evaluated before FillMaterials
                                                  // clears the list, so the renamed row is selected
                                                  // again.
                                                  FillMaterials(Material());
                                              }
                                          }},
                                         {"Remove", [this] {
                                              if (Material() < 0)
                                                  return;
                                              // The row is kept in a variable because it is needed
                                              // again after the removal, to choose the neighbour.
                                              int at = Material();
                                              Done(m_Model.RemoveMaterial(at));
                                              // Selects the material above the removed one:
                                              // removing row 2 selects row 1, and removing row 0
                                              // selects the new row 0.
                                              FillMaterials(at > 0 ? at - 1 : 0);
                                          }}}));

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* processBox = new QGroupBox("Processes", right);
    auto* processLayout = new QVBoxLayout(processBox);
    m_pProcesses = NewTable(processBox, {"Name", "Number", "Flags", "Link"});
    processLayout->addWidget(m_pProcesses);
    processLayout->addLayout(Buttons(processBox, {{"Add...", [this] {
                                                       if (Material() < 0)
                                                           return;
                                                       bool ok = false;
                                                       std::string name = Ask(this, "Add Process", "Name", ok);
                                                       if (ok)
                                                       {
                                                           Done(m_Model.AddProcess(Material(), name));
                                                           // The table still has its old row count here, which
                                                           // is the index of the appended process: with two
                                                           // rows, the new one is row 2. After a refusal
                                                           // FillProcesses limits this to the last row.
                                                           FillProcesses(m_pProcesses->rowCount());
                                                       }
                                                   }},
                                                  {"Remove", [this] {
                                                       if (Process() < 0)
                                                           return;
                                                       Done(m_Model.RemoveProcess(Material(), Process()));
                                                       FillProcesses(0);
                                                   }}}));
    auto* paramBox = new QGroupBox("Parameters", right);
    auto* paramLayout = new QVBoxLayout(paramBox);
    m_pParams = NewTable(paramBox, {"Name", "Value"});
    paramLayout->addWidget(m_pParams);
    paramLayout->addLayout(Buttons(paramBox, {{"Add...", [this] {
                                                   if (Process() < 0)
                                                       return;
                                                   bool ok = false;
                                                   std::string name = Ask(this, "Add Parameter", "Name", ok);
                                                   if (ok)
                                                   {
                                                       Done(m_Model.AddParam(Material(), Process(), name, ""));
                                                       FillParams();
                                                   }
                                               }},
                                              {"Remove", [this] {
                                                   int row = m_pParams->currentRow();
                                                   // currentRow() is -1 when the table has no current
                                                   // cell, so an empty parameter table ends here.
                                                   if (Process() < 0 || row < 0)
                                                       return;
                                                   Done(m_Model.RemoveParam(Material(), Process(), row));
                                                   FillParams();
                                               }}}));
    rightLayout->addWidget(processBox, 3);
    rightLayout->addWidget(paramBox, 2);
    splitter->setStretchFactor(1, 3);

    QMenu* file = menuBar()->addMenu("&File");
    m_pSave = file->addAction("&Save", QKeySequence::Save, this, [this] { Save(); });
    file->addSeparator();
    file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });

    // Another material starts with its first process selected. During a refill this is skipped,
    // since FillMaterials calls FillProcesses itself.
    connect(m_pMaterials, &QListWidget::currentRowChanged, this, [this] {
        if (!m_bFilling)
            FillProcesses(0);
    });
    // Moving between columns of one row keeps the same process, so the parameters are refilled
    // only when the row changes.
    connect(m_pProcesses, &QTableWidget::currentCellChanged, this, [this](int row, int, int oldRow) {
        if (!m_bFilling && row != oldRow)
            FillParams();
    });
    // Runs when a cell is edited, but also when setItem fills one. Without the m_bFilling test,
    // the refill at the end would trigger this handler again.
    connect(m_pProcesses, &QTableWidget::cellChanged, this, [this](int row, int column) {
        if (m_bFilling)
            return;
        // FillProcesses puts an item into all four columns of each row, so item() is not null
        // here.
        std::string text = m_pProcesses->item(row, column)->text().toStdString();
        std::string why;
        switch (column)
        {
        case 0:
            why = m_Model.SetProcessName(Material(), row, text);
            break;
        case 1:
            why = m_Model.SetProcessNumber(Material(), row, text);
            break;
        case 2:
            why = m_Model.SetProcessFlags(Material(), row, text);
            break;
        // Column 3, the link, is the only one left. The case numbers follow the header order given
        // to NewTable, so a new column must be added in both places and in FillProcesses.
        default:
            why = m_Model.SetProcessLink(Material(), row, text);
            break;
        }
        Done(why);
        // Shows the value as it stands now: the accepted one, or the old one.
        FillProcesses(row);
    });
    // Only the value column can be edited; FillParams makes the names read-only. The cell already
    // shows the new text, so no refill follows.
    connect(m_pParams, &QTableWidget::cellChanged, this, [this](int row, int column) {
        if (m_bFilling || column != 1)
            return;
        Done(m_Model.SetParamValue(Material(), Process(), row, m_pParams->item(row, 1)->text().toStdString()));
    });

    // Filling comes last because it uses all three views, and UpdateTitle needs m_pSave from the
    // menu.
    FillMaterials(0);
    UpdateTitle();
    resize(900, 560);
}

// The list is filled in model order, so its row is the model's index. It is -1 when nothing is
// selected.
int CMaterialLibraryWindow::Material() const
{
    return m_pMaterials->currentRow();
}

// Gives -1 without a material, so a handler that tests only Process() also knows that a material
// is selected.
int CMaterialLibraryWindow::Process() const
{
    return Material() < 0 ? -1 : m_pProcesses->currentRow();
}

// Takes the model's answer after each edit. A refusal shows in the status bar for eight seconds;
// the title is refreshed either way, since a successful edit may have set the modified flag.
void CMaterialLibraryWindow::Done(const std::string& why)
{
    m_strRefusal = Q(why);
    if (!why.empty())
        statusBar()->showMessage(m_strRefusal, 8000);
    UpdateTitle();
}

// Rebuilds the list and then both tables. Any select value is allowed: it is limited to the
// existing rows, so -1 picks the first and a too large one the last.
void CMaterialLibraryWindow::FillMaterials(int select)
{
    m_bFilling = true;
    m_pMaterials->clear();
    for (const CEditedMaterial& m : m_Model.Materials())
        m_pMaterials->addItem(Q(m.name));
    if (m_pMaterials->count() > 0)
        m_pMaterials->setCurrentRow(std::min(std::max(select, 0), m_pMaterials->count() - 1));
    // m_bFilling is a plain flag, not a counter, and FillProcesses clears it at its end. The
    // nested fill therefore has to come after this function's own widget changes.
    m_bFilling = false;
    FillProcesses(0);
}

void CMaterialLibraryWindow::FillProcesses(int select)
{
    m_bFilling = true;
    int material = Material();
    // Stands in when no material is selected. Being a const vector like the model's, it lets list
    // bind by reference without a copy.
    const std::vector<CEditedProcess> none;
    const auto& list = material >= 0 ? m_Model.Materials()[std::size_t(material)].processes : none;
    // Surplus rows go away here; in the rows that stay, setItem deletes the item it replaces.
    m_pProcesses->setRowCount(int(list.size()));
    for (int row = 0; row < int(list.size()); ++row)
    {
        const CEditedProcess& p = list[std::size_t(row)];
        m_pProcesses->setItem(row, 0, new QTableWidgetItem(Q(p.name)));
        m_pProcesses->setItem(row, 1, new QTableWidgetItem(QString::number(p.number)));
        // Flags appear in fixed form whatever the user typed: an accepted "16" comes back as
        // 0x00000010.
        m_pProcesses->setItem(row, 2, new QTableWidgetItem(Q(CMaterialLibraryModel::FlagsText(p.flags))));
        m_pProcesses->setItem(row, 3, new QTableWidgetItem(Q(p.link)));
    }
    // With no processes there is no cell to select, and the upper limit would be -1.
    if (!list.empty())
        m_pProcesses->setCurrentCell(std::min(std::max(select, 0), int(list.size()) - 1), 0);
    m_bFilling = false;
    // Called directly, because the currentCellChanged handler ignored the selection made above.
    FillParams();
}

void CMaterialLibraryWindow::FillParams()
{
    m_bFilling = true;
    int material = Material(), process = Process();
    // The rows are dropped first, so the table stays empty when no process is selected.
    m_pParams->setRowCount(0);
    // The row comes from the table and the index goes into the model, so it is checked against the
    // model's own list before use.
    if (material >= 0 && process >= 0 &&
        process < int(m_Model.Materials()[std::size_t(material)].processes.size()))
    {
        const auto& params = m_Model.Materials()[std::size_t(material)].processes[std::size_t(process)].params;
        m_pParams->setRowCount(int(params.size()));
        for (int row = 0; row < int(params.size()); ++row)
        {
            auto* name = new QTableWidgetItem(Q(params[std::size_t(row)].first));
            // The model can add, remove and revalue parameters but not rename them, so the name
            // cell is not editable.
            name->setFlags(name->flags() & ~Qt::ItemIsEditable);
            m_pParams->setItem(row, 0, name);
            m_pParams->setItem(row, 1, new QTableWidgetItem(Q(params[std::size_t(row)].second)));
        }
    }
    m_bFilling = false;
}

// Must run after anything that may change the modified flag: the star in the title and the Save
// action both follow it.
void CMaterialLibraryWindow::UpdateTitle()
{
    setWindowTitle("KVRXMLUI - " + Q(m_Model.Path()) + (m_Model.IsModified() ? " *" : ""));
    m_pSave->setEnabled(m_Model.IsModified());
}

// Returns whether the file was written; closeEvent relies on this to decide whether the window may
// close. After a failure the model still counts as modified, so Save stays enabled.
bool CMaterialLibraryWindow::Save()
{
    if (!m_Model.Save())
    {
        QMessageBox::warning(this, "KVRXMLUI", Q(m_Model.Error()));
        return false;
    }
    statusBar()->showMessage("Saved.", 3000);
    UpdateTitle();
    return true;
}

void CMaterialLibraryWindow::closeEvent(QCloseEvent* event)
{
    if (m_Model.IsModified())
    {
        auto answer = QMessageBox::question(this, "KVRXMLUI", "Save the changes to the material library?",
                                            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        // Cancel keeps the window open, and so does choosing Save when the save fails, so the
        // edits are not lost. Discard falls through and closes without writing.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !Save()))
        {
            event->ignore();
            return;
        }
    }
    event->accept();
}
