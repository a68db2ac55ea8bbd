// KVRCamera_FireWire.so for the station tests: the plug-in itself over the
// fake IIDC camera instead of the 1394 bus, the fake driven through files in
// the folder KVR_TEST_FAKE_1394 names (the station runs in a process of its
// own): "unplugged" there takes the camera off the bus (and its power: it
// forgets its shutter), "stalled" stops its frames; the shutter it was given
// is written to "shutter".
#include "CKVRCamera.h"
#include "FakeDc1394.h"
#include "KVRCameraGuard.h"
#include "KVRCameraKinds.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{
std::filesystem::path Folder()
{
    const char* dir = std::getenv("KVR_TEST_FAKE_1394");
    return dir != nullptr ? dir : "";
}

bool Marked(const char* szName)
{
    std::error_code ec;
    return std::filesystem::exists(Folder() / szName, ec);
}

class CFileDrivenBus : public FakeDc1394
{
public:
    explicit CFileDrivenBus(std::shared_ptr<FakeIidcCamera> p) : FakeDc1394(p), m(std::move(p)) {}
    std::int32_t Enumerate(int& n) override
    {
        m->nCameras = Marked("unplugged") ? 0 : 1;
        // Off the bus the camera loses power: it comes back at its own
        // shutter and sends nothing until it is set up again.
        if (m->nCameras == 0 && (m->nShutter != 0 || m->bTransmitting))
        {
            m->nShutter = 0;
            m->bCapturing = m->bTransmitting = false;
            std::error_code ec;
            std::filesystem::remove(Folder() / "shutter", ec);
        }
        return FakeDc1394::Enumerate(n);
    }
    std::int32_t SetFeatureValue(int nFeature, std::uint32_t nValue) override
    {
        const std::int32_t r = FakeDc1394::SetFeatureValue(nFeature, nValue);
        std::ofstream(Folder() / "shutter") << m->nShutter;
        return r;
    }
    std::int32_t Dequeue(Dc1394Frame& f) override
    {
        m->bRefill = !Marked("stalled");
        return FakeDc1394::Dequeue(f);
    }

private:
    std::shared_ptr<FakeIidcCamera> m;
};
} // namespace

KVR_CAMERA_PLUGIN(KindFireWire);

KVR_CAMERA_EXPORT IKVRCamera* CreateCamera()
{
    return CameraBoundaryQuiet<IKVRCamera*>(
        nullptr,
        []() -> IKVRCamera*
        {
            auto fake = std::make_shared<FakeIidcCamera>();
            return new CKVRCamera(std::make_unique<C1394Camera>(std::make_unique<CFileDrivenBus>(fake)));
        });
}

KVR_CAMERA_EXPORT std::int32_t ConfigureCamera(bool*, std::string*, const char*, std::int32_t)
{
    return 5;
}
