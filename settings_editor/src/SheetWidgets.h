#pragma once
// Small pieces the pages share.
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <string>

inline QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A path field: read-only, changed only through its browse button.
inline QLineEdit* NewPathField(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setMinimumWidth(320);
    return field;
}

inline QPushButton* NewBrowseButton(QWidget* parent)
{
    auto* button = new QPushButton("...", parent);
    button->setFixedWidth(32);
    return button;
}

// "Machine Database (*.xmi)|*.xmi|All Files (*.*)|*.*||" as a Qt file-dialog filter.
QString ToQtFilter(const std::string& filter);
// An open-file dialog; "" when cancelled.
std::string ChooseFile(QWidget* parent, const std::string& title, const std::string& filter,
                       const std::string& defaultExtension, const std::string& start);
