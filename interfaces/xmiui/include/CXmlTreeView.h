#pragma once
// The tree and the value table over a CXmlTreeModel.
#include "CXmlTreeModel.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

class CXmlTreeView : public QWidget
{
public:
    CXmlTreeView(CXmlTreeModel& model, QWidget* parent = nullptr);
    // Builds the tree again from the model's root.
    void Rebuild();
    // Called after every edit.
    void SetChangedCallback(std::function<void()> callback) { m_Changed = std::move(callback); }
    QTreeWidget* Tree() const { return m_pTree; }
    QTableWidget* Table() const { return m_pTable; }
    pugi::xml_node Current() const { return m_Current; }
    void Select(pugi::xml_node node);

private:
    void AddItems(QTreeWidgetItem* parent, pugi::xml_node node);
    void ShowNode(pugi::xml_node node);
    void AddValueRow();
    void RemoveValueRow();

    CXmlTreeModel& m_Model;
    QTreeWidget* m_pTree;
    QTableWidget* m_pTable;
    QPlainTextEdit* m_pText;
    QLabel* m_pTextLabel;
    pugi::xml_node m_Current;
    bool m_bFilling = false;
    std::function<void()> m_Changed;
};
