/*
 * Builds the job table once, in the constructor: each record's texts are copied into table items,
 * so the dialog keeps no reference to the history afterwards. Rows go in by file order first and
 * are sorted at the end. The user can select and re-sort rows but not edit them.
 */
#include "CDlgJobHistory.h"

#include "KVRJobHistory.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

CDlgJobHistory::CDlgJobHistory(const CJobHistory& history, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Job History - " + QString::fromStdString(history.Path()));
    auto* layout = new QVBoxLayout(this);
    const char* headers[] = {"Job", "File", "Started", "Finished", "Status", "Material", "Sheets", "Operator"};
    m_pTable = new QTableWidget(int(history.Jobs().size()), 8, this);
    QStringList labels;
    for (const char* h : headers)
        labels << h;
    m_pTable->setHorizontalHeaderLabels(labels);
    m_pTable->verticalHeader()->hide();
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    int row = 0;
    // Sorting stays off while the rows are filled; with it on, setting the cell of the sort column
    // could move the row, and its remaining cells would land in another one.
    for (const KVRJobRecord& job : history.Jobs())
    {
        // Same order as headers above; a new column has to go into both and into the three counts
        // of 8.
        const std::string* cells[] = {&job.m_strName,   &job.m_strFile,     &job.m_strStarted, &job.m_strFinished,
                                      &job.m_strStatus, &job.m_strMaterial, &job.m_strSheets,  &job.m_strOperator};
        for (int column = 0; column < 8; ++column)
            m_pTable->setItem(row, column, new QTableWidgetItem(QString::fromStdString(*cells[column])));
        ++row;
    }
    // The times sort as text; the newest job is what one looks for first.
    m_pTable->setSortingEnabled(true);
    m_pTable->sortItems(2, Qt::DescendingOrder);
    m_pTable->resizeColumnsToContents();
    layout->addWidget(m_pTable);
    layout->addWidget(new QLabel(QString("%1 jobs").arg(history.Jobs().size()), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(900, 420);
}
