// The installed module as the station loads it: in a process of its own, as
// the layer inside it registers its own GStreamer types.
#include "IKVRCamera.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

TEST(UsbPlugin, ExportsCreateCameraOnlyAndOffersTheSimulatedDevicesOfItsSetting)
{
    setenv("KVR_USB_SIMULATED_DEVICES", "Setting Cam,YUY2:64x32,pattern=white", 1);
    void* pModule = dlopen(KVR_BIN_DIR "/KVRCamera_USB.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pModule, nullptr) << dlerror();
    EXPECT_EQ(dlsym(pModule, kConfigureCameraExport), nullptr);
    auto create = reinterpret_cast<CreateCameraFunc>(dlsym(pModule, kCreateCameraExport));
    ASSERT_NE(create, nullptr);
    IKVRCamera* pCamera = create();
    ASSERT_NE(pCamera, nullptr);
    EXPECT_EQ(pCamera->m_nCameraType, 3);
    std::string strError;
    ASSERT_EQ(pCamera->Open(ModeFull, "setting", &strError), 0) << strError;
    EXPECT_EQ(pCamera->m_strName, "SETTING CAM");
    std::int32_t w = 0, h = 0;
    std::uint8_t* p = nullptr;
    ASSERT_EQ(pCamera->CaptureFrame(&w, &h, &p, &strError), 0) << strError;
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(p[w * h - 1], 255) << "white, its video levels taken to the full range";
    delete[] p;
    delete pCamera;
    dlclose(pModule);
}
