#include "CKVRCamera.h"

#include "KVRCameraKinds.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{
struct ModeSettings
{
    unsigned long nFormat, nMode, nRate;
    std::int32_t nWidth, nHeight;
};

// Any number other than ModePreview gets the full mode, so an unknown mode is not an error. The
// width and height must match the format and mode beside them, because the capture derives its
// byte count from them.
ModeSettings SettingsOf(std::int32_t nMode)
{
    if (nMode == ModePreview)
        return {0, 5, 3, 640, 480};
    return {1, 5, 2, 1024, 768};
}
} // namespace

CameraKitRules CKVRCamera::Rules()
{
    CameraKitRules r;
    r.nKind = KindFireWire;
    // The link is checked before the mode already open; a mode change
    // closes without the caller's text, and its outcome is the open's.
    r.openWhileOpen = OpenWhileOpen::DeviceDecides;
    // This plug-in writes no log; its messages replace the caller's text.
    r.bLogExceptions = false;
    const CameraExceptionRule replace{1, kUnknownException, ErrorTextPlacement::Replace};
    r.open = r.close = r.setShutter = r.captureFrame = replace;
    r.noFrameVariablesWhere = ErrorTextPlacement::Replace;
    // Rotation, then mirror (1 left to right, 2 top to bottom), then inversion.
    r.transform = FrameTransform{{'r', 'f', 'i', '\0'}, false};
    return r;
}

// Takes over the camera it is given; the destructor deletes it.
CKVRCamera::CKVRCamera(std::unique_ptr<C1394Camera> pCamera, int nSettleMs)
    : CKVRCameraBase(Rules()), m_nSettleMs(nSettleMs)
{
    m_pDevice = pCamera ? pCamera.release() : new C1394Camera;
}

CKVRCamera::~CKVRCamera()
{
    // Closing works through m_pDevice, so it must come before the delete.
    CloseDevice();
    delete static_cast<C1394Camera*>(m_pDevice);
    m_pDevice = nullptr;
}

std::int32_t CKVRCamera::DoIsConnected(std::string& strError)
{
    if (Camera().CheckLink() == 0)
        return 1;
    strError = "Bad Link";
    return 0;
}

std::int32_t CKVRCamera::DoOpen(std::int32_t nMode, const char*, std::string& strError)
{
    if (!DoIsConnected(strError))
        return 1;
    if (nMode == m_nMode)
        return 0;
    std::string strIgnored;
    DoClose(strIgnored);
    std::this_thread::sleep_for(std::chrono::milliseconds(m_nSettleMs));
    C1394Camera& camera = Camera();
    if (camera.InitCamera() != 0)
    {
        strError = "Failed to initialize camera";
        return 4;
    }
    const ModeSettings mode = SettingsOf(nMode);
    camera.SetVideoFormat(mode.nFormat);
    camera.SetVideoMode(mode.nMode);
    camera.SetVideoFrameRate(mode.nRate);

    // The station's exposure reaches the camera here, within the camera's
    // range (left as it is when the range cannot be read).
    camera.m_controlShutter.TurnOn(true);
    if (camera.m_controlShutter.Inquire() == 0 && camera.m_controlShutter.m_min <= camera.m_controlShutter.m_max)
        m_nShutter = std::clamp<std::int32_t>(m_nShutter, camera.m_controlShutter.m_min, camera.m_controlShutter.m_max);
    camera.SetShutter(m_nShutter);

    if (camera.StartImageCapture() != 0)
    {
        strError = "Failed to start capture";
        return 5;
    }
    if (camera.CaptureImage() != 0)
    {
        strError = "Failed to capture frame";
        return 6;
    }
    m_nWidth = mode.nWidth;
    m_nHeight = mode.nHeight;
    m_nMode = nMode;
    return 0;
}

std::int32_t CKVRCamera::DoClose(std::string& strError)
{
    if (!DoIsConnected(strError))
        return 1;
    if (Camera().StopImageCapture() != 0)
    {
        strError = "Failed to stop capture";
        return 2;
    }
    // Reached only after a successful stop; otherwise the old mode stays, because the camera may
    // still be running.
    m_nMode = 0;
    return 0;
}

std::int32_t CKVRCamera::DoSetShutter(std::int32_t nShutter, std::string& strError)
{
    if (!DoIsConnected(strError))
        return 1;
    // Stored after the link check, so a bad link keeps the old value. No limits are applied here.
    m_nShutter = nShutter;
    Camera().SetShutter(nShutter);
    return 0;
}

std::int32_t CKVRCamera::DoCaptureFrame(CCameraFrame& frame, std::string& strError)
{
    if (m_nMode == 0)
    {
        strError = "Camera not initialized";
        return 1;
    }
    if (!DoIsConnected(strError))
        return 1;
    C1394Camera& camera = Camera();
    // One byte per pixel, so the preview needs 640 * 480 = 307200 bytes. The tests below run left
    // to right: the frame must be captured before its length is asked, and the caller's buffer is
    // prepared last, so a failed capture leaves it untouched.
    const std::size_t nBytes = FrameBytes(m_nWidth, m_nHeight);
    // A frame shorter than the mode's size is as good as none: nothing is read past it.
    if (camera.CaptureImage() != 0 || camera.FrameBytes() < nBytes || nBytes == 0 ||
        frame.PrepareBuffer(nBytes, FrameBufferRule::Exact) != FrameOk)
    {
        strError = "Failed to capture frame";
        return 2;
    }
    std::memcpy(frame.Pixels(), camera.FrameBuffer(), nBytes);
    frame.SetSize(m_nWidth, m_nHeight);
    return 0;
}
