/*
 * Shows the model's elements as a tree and the chosen element's attributes and text beside it.
 * Choosing an item leads through currentItemChanged to ShowNode, which sets m_Current and fills
 * the table and the text box. Typing there goes back through the cell and text handlers to the
 * model, always against m_Current, and then to the changed callback. Since items store bare node
 * pointers, Rebuild must run whenever the model gets another root.
 */
#include "CXmlTreeView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>


namespace {
// Items carry their node: the editors add and remove no elements, so a node
// lives as long as the tree that shows it.
constexpr int NodeRole = Qt::UserRole + 1;

// The pointer travels as a plain integer, which QVariant holds without a registered type. It owns
// nothing; NodeOf turns it back into a handle.
QVariant ToData(pugi::xml_node node)
{
    return QVariant::fromValue(reinterpret_cast<quintptr>(node.internal_object()));
}

pugi::xml_node NodeOf(QTreeWidgetItem* item)
{
    return pugi::xml_node(reinterpret_cast<pugi::xml_node_struct*>(item->data(0, NodeRole).value<quintptr>()));
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}
} // namespace

CXmlTreeView::CXmlTreeView(CXmlTreeModel& model, QWidget* parent) : QWidget(parent), m_Model(model)
{
    auto* layout = new QHBoxLayout(this);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter);
    m_pTree = new QTreeWidget(splitter);
    m_pTree->setHeaderLabel("Records");
    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    m_pTable = new QTableWidget(0, 2, right);
    m_pTable->setHorizontalHeaderLabels({"Name", "Value"});
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->verticalHeader()->hide();
    rightLayout->addWidget(m_pTable);
    auto* rowButtons = new QHBoxLayout;
    auto* add = new QPushButton("Add Value...", right);
    auto* remove = new QPushButton("Remove Value", right);
    rowButtons->addWidget(add);
    rowButtons->addWidget(remove);
    rowButtons->addStretch();
    rightLayout->addLayout(rowButtons);
    m_pTextLabel = new QLabel("Text", right);
    m_pText = new QPlainTextEdit(right);
    m_pText->setMaximumHeight(90);
    rightLayout->addWidget(m_pTextLabel);
    rightLayout->addWidget(m_pText);
    splitter->setStretchFactor(1, 2);

    connect(m_pTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // Clearing the tree can report a null item; Rebuild sets the shown node itself in that
        // case.
        if (!item)
            return;
        ShowNode(NodeOf(item));
    });
    connect(m_pTable, &QTableWidget::cellChanged, this, [this](int row, int column) {
        // Column 0 holds the attribute's name, which serves as the key for the lookup below, so
        // only column 1 counts as an edit.
        if (m_bFilling || column != 1)
            return;
        std::string name = m_pTable->item(row, 0)->text().toStdString();
        std::string value = m_pTable->item(row, 1)->text().toStdString();
        if (m_Model.SetValue(m_Current, name, value) && m_Changed)
            m_Changed();
        // The label includes the Name attribute, so the tree item must follow: changing Name from
        // "A" to "B" turns "Tag  A" into "Tag  B".
        if (name == "Name")
            if (QTreeWidgetItem* item = m_pTree->currentItem())
                item->setText(0, Q(CXmlTreeModel::Label(m_Current)));
    });
    connect(m_pText, &QPlainTextEdit::textChanged, this, [this] {
        if (m_bFilling)
            return;
        if (m_Model.SetText(m_Current, m_pText->toPlainText().toStdString()) && m_Changed)
            m_Changed();
    });
    connect(add, &QPushButton::clicked, this, [this] { AddValueRow(); });
    connect(remove, &QPushButton::clicked, this, [this] { RemoveValueRow(); });
    // Comes after the connects, because the first selection fills the table through
    // currentItemChanged.
    Rebuild();
}

// Recurses through the child elements in document order. A null parent puts the items at the top
// level.
void CXmlTreeView::AddItems(QTreeWidgetItem* parent, pugi::xml_node node)
{
    for (pugi::xml_node child : CXmlTreeModel::Children(node))
    {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_pTree);
        item->setText(0, Q(CXmlTreeModel::Label(child)));
        item->setData(0, NodeRole, ToData(child));
        AddItems(item, child);
    }
}

// The earlier selection is not kept: afterwards the root's first record is current, or the root
// itself when it has no child elements.
void CXmlTreeView::Rebuild()
{
    m_pTree->clear();
    m_Current = {};
    pugi::xml_node root = m_Model.Root();
    if (!root)
    {
        // With no item to select, no signal would empty the table, so it is done directly.
        ShowNode({});
        return;
    }
    auto* top = new QTreeWidgetItem(m_pTree);
    top->setText(0, Q(CXmlTreeModel::Label(root)));
    top->setData(0, NodeRole, ToData(root));
    AddItems(top, root);
    // Opens the root item only, so its records show while their own children stay folded.
    m_pTree->expandToDepth(0);
    // The root seldom has values of its own; its first record is what one edits.
    m_pTree->setCurrentItem(top->childCount() > 0 ? top->child(0) : top);
}

// Searches every item, folded ones included, by node identity. The display follows through
// currentItemChanged; a node that is not in the tree leaves the selection alone.
void CXmlTreeView::Select(pugi::xml_node node)
{
    for (QTreeWidgetItemIterator it(m_pTree); *it; ++it)
        if (NodeOf(*it) == node)
        {
            m_pTree->setCurrentItem(*it);
            return;
        }
}

// A null node gives zero rows and hides the text box, as does the text box for an element with
// child elements.
void CXmlTreeView::ShowNode(pugi::xml_node node)
{
    // Filling the widgets emits the same signals as typing. The flag makes both handlers ignore
    // them; otherwise showing a node would write its values back and run the changed callback.
    m_bFilling = true;
    m_Current = node;
    auto attributes = CXmlTreeModel::Attributes(node);
    m_pTable->setRowCount(int(attributes.size()));
    for (int row = 0; row < int(attributes.size()); ++row)
    {
        auto* name = new QTableWidgetItem(Q(attributes[std::size_t(row)].first));
        // A renamed cell would no longer match an attribute, so the name is read-only.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        m_pTable->setItem(row, 0, name);
        m_pTable->setItem(row, 1, new QTableWidgetItem(Q(attributes[std::size_t(row)].second)));
    }
    bool text = CXmlTreeModel::HasOwnText(node);
    m_pText->setVisible(text);
    m_pTextLabel->setVisible(text);
    m_pText->setPlainText(Q(CXmlTreeModel::Text(node)));
    m_bFilling = false;
}

// Cancel ends quietly, while an empty name that was confirmed fails in AddValue and gets the
// warning. The new attribute starts with an empty value, to be filled in through the table.
void CXmlTreeView::AddValueRow()
{
    if (!m_Current)
        return;
    bool ok = false;
    QString name = QInputDialog::getText(this, "Add Value", "Name", QLineEdit::Normal, "", &ok);
    if (!ok)
        return;
    if (!m_Model.AddValue(m_Current, name.toStdString(), ""))
    {
        QMessageBox::warning(this, "Add Value",
                             "\"" + name + "\" is not a valid value name, or the element has it already.");
        return;
    }
    // Refills the table from the model, so the rows again match the element's attributes one for
    // one.
    ShowNode(m_Current);
    if (m_Changed)
        m_Changed();
}

void CXmlTreeView::RemoveValueRow()
{
    // currentRow() is -1 when no cell is current, as in an empty table.
    int row = m_pTable->currentRow();
    if (!m_Current || row < 0)
        return;
    if (m_Model.RemoveValue(m_Current, m_pTable->item(row, 0)->text().toStdString()))
    {
        ShowNode(m_Current);
        if (m_Changed)
            m_Changed();
    }
}
