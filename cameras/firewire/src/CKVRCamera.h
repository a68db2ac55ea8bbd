#pragma once
// The FireWire camera (kind 1): an IIDC camera through C1394Camera, in two
// fixed mono 8 modes, 640 x 480 at 15 frames/s for the preview and
// 1024 x 768 at 7.5 frames/s for everything else.
#include "C1394Camera.h"
#include "CKVRCameraBase.h"

#include <memory>

class CKVRCamera : public CKVRCameraBase
{
public:
    // pCamera null: the camera on the 1394 bus. nSettleMs: the pause before
    // a camera is initialised again (the camera needs it after a stop).
    explicit CKVRCamera(std::unique_ptr<C1394Camera> pCamera = nullptr, int nSettleMs = 500);
    ~CKVRCamera() override;

private:
    static CameraKitRules Rules();
    std::int32_t DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError) override;
    std::int32_t DoClose(std::string& strError) override;
    std::int32_t DoIsConnected(std::string& strError) override;
    std::int32_t DoSetShutter(std::int32_t nShutter, std::string& strError) override;
    std::int32_t DoCaptureFrame(CCameraFrame& frame, std::string& strError) override;

    C1394Camera& Camera() { return *static_cast<C1394Camera*>(m_pDevice); }
    int m_nSettleMs;
};
