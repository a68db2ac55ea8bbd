#include "ConfigureEthernet.h"

#include "CCameraDlg.h"
#include "CameraDatagram.h"

#include <QApplication>

#include <memory>

std::int32_t ConfigureEthernet(bool* pbChanged, const char* szProfileName)
{
    if (szProfileName == nullptr)
        return 6;
    const std::string key = MakeNameKey(szProfileName);
    if (key.empty())
        return 6;
    // The station has its application object; a host without one gets a
    // temporary one for the dialog's time.
    std::unique_ptr<QApplication> app;
    if (QApplication::instance() == nullptr)
    {
        static int argc = 1;
        static char name[] = "KVRCamera_Ethernet";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    CCameraDlg dialog(key, CEthernetSettings::Load());
    const int result = dialog.exec();
    if (result == QDialog::Accepted && dialog.m_bChanged && pbChanged != nullptr)
        *pbChanged = true;
    return 0;
}
