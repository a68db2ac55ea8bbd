#pragma once
#include <QDialog>

class CJobHistory;
class QTableWidget;

// The jobs of one history file, newest first.
class CDlgJobHistory : public QDialog
{
public:
    CDlgJobHistory(const CJobHistory& history, QWidget* parent = nullptr);
    QTableWidget* Table() const { return m_pTable; }

private:
    QTableWidget* m_pTable;
};
