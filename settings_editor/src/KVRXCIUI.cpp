/*
 * Gives a C host the settings sheet and the log choosers, whether or not the host is a Qt program.
 * The calls that show a dialog first make sure an application object exists, then pass the work to
 * the sheet model or the log functions. Exceptions are caught and logged there, so they do not
 * cross the C boundary into the host.
 */
#include "KVRXCIUI.h"

#include "CDlgSelectValue.h"
#include "CLogSelection.h"
#include "CMainSheet.h"
#include "CSheetModel.h"
#include "ErrorReporter.h"

#include <QApplication>

#include <memory>

namespace {

// Hosts that are not Qt programs still get their sheet: the application
// lives for the call.
std::unique_ptr<QApplication> EnsureApplication()
{
    if (QCoreApplication::instance())
        return nullptr;
    // QApplication keeps references to argc and argv, so both are static and outlive it.
    static int argc = 1;
    static char name[] = "KVRXCIUI";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

extern "C" int EditXCISettingsFromFile(const char* path, bool* saved)
{
    if (!path || !saved)
        return 6;
    *saved = false;
    try
    {
        // Declared first so that it is destroyed last, after the sheet and the model.
        auto app = EnsureApplication();
        CSheetModel model;
        // An unreadable file also returns 0; the host sees only that saved stayed false.
        if (!model.Open(path))
            return 0;
        CMainSheet sheet(model, QApplication::activeWindow());
        if (sheet.exec() == QDialog::Accepted)
            model.Accept(*saved);
    }
    catch (...)
    {
        LogError("Unknown exception");
    }
    return 0;
}

extern "C" int SetXCIUILogFile(const char*)
{
    return 0;
}

namespace
{
int ChooseLog(const std::vector<std::string>& lines)
{
    CDlgSelectValue dialog(lines, QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : -1;
}
} // namespace

extern "C" void ShowLogs(const char* connectionName, const char* extraAttachment)
{
    try
    {
        auto app = EnsureApplication();
        ShowLogsWith(connectionName, extraAttachment, ChooseLog);
    }
    catch (...)
    {
        LogError("Unknown exception");
    }
}

extern "C" void ShowLogsUntilClosed(const char* connectionName, const char* extraAttachment)
{
    try
    {
        auto app = EnsureApplication();
        ShowLogsUntilClosedWith(connectionName, extraAttachment, ChooseLog);
    }
    catch (...)
    {
        LogError("Unknown exception");
    }
}
