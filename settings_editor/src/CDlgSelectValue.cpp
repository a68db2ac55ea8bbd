/*
 * Lets the user pick one of the given lines and reports its position in that vector, since the
 * rows are added in the same order and not sorted. The OK button and a double click both end in
 * OnOK.
 */
#include "CDlgSelectValue.h"

#include "SheetWidgets.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

CDlgSelectValue::CDlgSelectValue(const std::vector<std::string>& lines, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Select Log File");
    auto* layout = new QVBoxLayout(this);
    m_pList = new QListWidget(this);
    for (const std::string& line : lines)
        m_pList->addItem(Q(line));
    if (m_pList->count() > 0)
        m_pList->setCurrentRow(0);
    layout->addWidget(m_pList);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pList, &QListWidget::itemDoubleClicked, this, [this] { OnOK(); });
    resize(520, 320);
}

void CDlgSelectValue::OnOK()
{
    // A row can be current without being selected, so both are tested. With an empty list OK does
    // nothing and Cancel is the way out.
    if (m_pList->currentRow() < 0 || m_pList->selectedItems().isEmpty())
        return;
    m_nChosen = m_pList->currentRow();
    accept();
}
