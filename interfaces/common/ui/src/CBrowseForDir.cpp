/*
 * Runs Qt's folder dialog and takes the empty string it returns on cancel as the sign to leave the
 * caller's folder alone.
 */
#include "CBrowseForDir.h"

#include <QFileDialog>
#include <QString>

bool CBrowseForDir::GetDir(std::string* folder, const std::string& title, QWidget* parent)
{
    if (!folder)
        return false;
    QString chosen = QFileDialog::getExistingDirectory(
        parent, QString::fromStdString(title), QString::fromStdString(*folder), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return false;
    *folder = chosen.toStdString();
    return true;
}
