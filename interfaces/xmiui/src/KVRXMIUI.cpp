/*
 * Opens the XML settings file in a modal editor dialog for a C caller and reports whether a change
 * was saved. Null arguments return 6, a file that does not load or any exception returns 1, a
 * closed dialog returns 0.
 */
#include "KVRXMIUI.h"

#include "CDlgXMIEditor.h"
#include "CXMIEditor.h"
#include "ErrorReporter.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

extern "C" int EditXMISettingsFromFile(const char* path, long parent, bool* changed)
{
    (void)parent;
    if (!path || !changed)
        return 6;
    *changed = false;
    try
    {
        // Declared before the editor and dialog so that it outlives both; it stays empty when the
        // host already runs an application.
        std::unique_ptr<QApplication> app;
        if (!QCoreApplication::instance())
        {
            static int argc = 1;
            static char name[] = "KVRXMIUI";
            static char* argv[] = {name, nullptr};
            app = std::make_unique<QApplication>(argc, argv);
        }
        CXMIEditor editor;
        if (!editor.Load(path))
        {
            LogErrorF("%s", editor.Error().c_str());
            QMessageBox::warning(QApplication::activeWindow(), "Machine Settings",
                                 QString::fromStdString(editor.Error()));
            return 1;
        }
        CDlgXMIEditor dialog(editor, QApplication::activeWindow());
        dialog.exec();
        *changed = editor.SavedAChange();
        return 0;
    }
    catch (...)
    {
        LogError("Unknown exception");
        return 1;
    }
}
