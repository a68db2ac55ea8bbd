#include "ConfigureGige.h"

#include "CDlgCameraList.h"

#include <QApplication>

#include <memory>

std::int32_t ConfigureGige(bool* pbChanged, const char* szProfileName)
{
    if (szProfileName == nullptr || *szProfileName == '\0')
        return 6;
    // The station has its application object; a host without one gets a
    // temporary one for the dialog's time.
    std::unique_ptr<QApplication> app;
    if (QApplication::instance() == nullptr)
    {
        static int argc = 1;
        static char name[] = "KVRCamera_GigE";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    CDlgCameraList dialog(szProfileName);
    const int result = dialog.exec();
    if (result == QDialog::Accepted && dialog.m_bChanged && pbChanged != nullptr)
        *pbChanged = true;
    return 0;
}
