// KVRGigEConfigure <profile>: the GigE plug-in's camera list for a machine
// connection, as the station's settings dialog shows it through
// ConfigureCamera; for commissioning a camera without the station.
#include "IKVRCamera.h"

#include <dlfcn.h>

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
void Usage(std::FILE* out)
{
    std::fputs("usage: KVRGigEConfigure PROFILE\n"
               "Shows the GigE cameras in sight and associates one with the connection PROFILE.\n"
               "  -h, --help  print this text (no dialog is opened, no camera is looked for)\n",
               out);
}
} // namespace

int main(int argc, char** argv)
{
    // Answered before anything opens a window or a socket: the dialog's
    // first act is to look for cameras on the network.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        Usage(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-')
    {
        Usage(stderr);
        return 2;
    }
    QApplication app(argc, argv);
    // Beside this program, as the station finds its plug-ins.
    const std::string self = QCoreApplication::applicationDirPath().toStdString();
    void* module = ::dlopen((self + "/KVRCamera_GigE.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto configure =
        module != nullptr ? reinterpret_cast<ConfigureCameraFunc>(::dlsym(module, kConfigureCameraExport)) : nullptr;
    if (configure == nullptr)
    {
        const std::string why = std::string("Could not load KVRCamera_GigE.so.\r\n") + ::dlerror();
        QMessageBox::critical(nullptr, "KVRGigEConfigure", QString::fromStdString(why));
        return 1;
    }
    bool bChanged = false;
    std::string strCameraId;
    const std::int32_t result = configure(&bChanged, &strCameraId, argv[1], 0);
    return result == 0 ? 0 : 1;
}
