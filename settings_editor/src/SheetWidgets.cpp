/*
 * Converts pipe-separated filter strings to Qt's form and runs the open-file dialog that uses
 * them, with its starting folder derived from a file path, a folder or a pattern.
 */
#include "SheetWidgets.h"

#include <QFileDialog>
#include <QStringList>

#include <filesystem>

QString ToQtFilter(const std::string& filter)
{
    QStringList parts = Q(filter).split('|');
    QStringList out;
    // Label and pattern come in pairs; the closing double bar leaves empty parts, which end the
    // loop. "All Files (*.*)|*.*||" becomes "All Files (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2)
    {
        if (parts[i].isEmpty())
            break;
        QString label = parts[i];
        // The label already names the pattern; Qt reads the last parenthesis.
        int open = label.lastIndexOf('(');
        // Above 0, so a label that is nothing but a parenthesis is not emptied.
        if (open > 0)
            label = label.left(open).trimmed();
        QString patterns = parts[i + 1].split(';').join(' ').replace("*.*", "*");
        out << label + " (" + patterns + ")";
    }
    return out.join(";;");
}

std::string ChooseFile(QWidget* parent, const std::string& title, const std::string& filter,
                       const std::string& defaultExtension, const std::string& start)
{
    QFileDialog dialog(parent, Q(title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A file that does not exist yet may be named (its editor creates it);
    // its folder must exist.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(ToQtFilter(filter));
    dialog.setDefaultSuffix(Q(defaultExtension));
    std::filesystem::path startPath(start);
    if (startPath.filename().string().find('*') != std::string::npos)
        dialog.setDirectory(Q(startPath.parent_path().string()));
    else if (std::filesystem::is_directory(startPath))
        dialog.setDirectory(Q(start));
    else if (!start.empty())
    {
        dialog.setDirectory(Q(startPath.parent_path().string()));
        dialog.selectFile(Q(startPath.filename().string()));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return "";
    return dialog.selectedFiles().first().toStdString();
}
