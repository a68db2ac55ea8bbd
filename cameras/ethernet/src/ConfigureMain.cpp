// KVREthernetConfigure <profile>: the smart-camera plug-in's "Configure Camera" dialog for a machine
// connection, as the station's settings dialog shows it through
// ConfigureCamera; for commissioning a camera without the station.
#include "IKVRCamera.h"

#include <dlfcn.h>

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2 || argv[1][0] == '\0')
    {
        std::fprintf(stderr, "usage: KVREthernetConfigure PROFILE\n"
                             "Finds the smart cameras and gives one the name and address for the connection PROFILE.\n");
        return 2;
    }
    // Beside this program, as the station finds its plug-ins.
    const std::string self = QCoreApplication::applicationDirPath().toStdString();
    void* module = ::dlopen((self + "/KVRCamera_Ethernet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto configure =
        module != nullptr ? reinterpret_cast<ConfigureCameraFunc>(::dlsym(module, kConfigureCameraExport)) : nullptr;
    if (configure == nullptr)
    {
        const std::string why = std::string("Could not load KVRCamera_Ethernet.so.\r\n") + ::dlerror();
        QMessageBox::critical(nullptr, "KVREthernetConfigure", QString::fromStdString(why));
        return 1;
    }
    bool bChanged = false;
    std::string strCameraId;
    const std::int32_t result = configure(&bChanged, &strCameraId, argv[1], 0);
    return result == 0 ? 0 : 1;
}
