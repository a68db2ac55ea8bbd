#pragma once
// KVRCamera_Ethernet.so loaded as the station loads it, and the smart-camera
// simulator with the plug-in pointed at it, for the tests over dlopen.
#include "IKVRCamera.h"
#include "SimHarness.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

class Plugin
{
public:
    Plugin()
    {
        m_h = ::dlopen("KVRCamera_Ethernet.so", RTLD_NOW | RTLD_LOCAL);
        // Under the address sanitizer dlopen searches with the sanitizer's run path, not ours.
        if (m_h == nullptr)
            m_h = ::dlopen(KVR_BIN_DIR "/KVRCamera_Ethernet.so", RTLD_NOW | RTLD_LOCAL);
        if (m_h != nullptr)
        {
            create = reinterpret_cast<CreateCameraFunc>(::dlsym(m_h, kCreateCameraExport));
            configure = reinterpret_cast<ConfigureCameraFunc>(::dlsym(m_h, kConfigureCameraExport));
        }
    }
    ~Plugin()
    {
        if (m_h != nullptr)
            ::dlclose(m_h);
    }
    CreateCameraFunc create = nullptr;
    ConfigureCameraFunc configure = nullptr;

private:
    void* m_h = nullptr;
};

// The simulator on free ports, with the plug-in's look-up and connections
// pointed at it.
class Simulator : public simtest::SimProcess
{
public:
    using SimProcess::SimProcess;
    void Export() const
    {
        ::setenv("KVR_ETHERNET_LOOKUP_ADDRESS", "127.0.0.1", 1);
        ::setenv("KVR_ETHERNET_LOOKUP_PORT", std::to_string(Port("discovery")).c_str(), 1);
        ::setenv("KVR_ETHERNET_LOOKUP_LOCAL_PORT", "0", 1);
        ::setenv("KVR_ETHERNET_CONTROL_PORT", std::to_string(Port("modbus")).c_str(), 1);
        ::setenv("KVR_ETHERNET_IMAGE_PORT", std::to_string(Port("frame")).c_str(), 1);
        ::setenv("KVR_ETHERNET_INSPECTION_PORT", std::to_string(Port("inspection")).c_str(), 1);
    }
};
