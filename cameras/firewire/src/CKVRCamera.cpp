#include "CKVRCamera.h"

#include "CCameraFrame.h"
#include "CEntityPict.h"
#include "KVRCameraGuard.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numbers>
#include <thread>

namespace
{
struct ModeSettings
{
    unsigned long nFormat, nMode, nRate;
    std::int32_t nWidth, nHeight;
};

ModeSettings SettingsOf(std::int32_t nMode)
{
    if (nMode == ModePreview)
        return {0, 5, 3, 640, 480};
    return {1, 5, 2, 1024, 768};
}

void SetText(std::string* pstrError, const char* szText)
{
    PutErrorText(pstrError, szText, ErrorTextPlacement::Replace);
}

// This plug-in writes no log: an exception becomes a failure and its text.
template <class Body>
std::int32_t Guarded(std::string* pstrError, Body&& body)
{
    return CameraBoundaryQuiet<std::int32_t>(1, pstrError, kUnknownException, ErrorTextPlacement::Replace,
                                             std::forward<Body>(body));
}
} // namespace

CKVRCamera::CKVRCamera(std::unique_ptr<C1394Camera> pCamera, int nSettleMs) : m_nSettleMs(nSettleMs)
{
    m_nCameraType = 1;
    m_pDevice = pCamera ? pCamera.release() : new C1394Camera;
}

CKVRCamera::~CKVRCamera()
{
    CameraBoundaryQuiet<int>(0,
                             [&]
                             {
                                 if (IsConnected(nullptr))
                                     Close(nullptr);
                                 return 0;
                             });
    delete static_cast<C1394Camera*>(m_pDevice);
    m_pDevice = nullptr;
}

std::int32_t CKVRCamera::IsConnected(std::string* pstrError)
{
    return CameraBoundaryQuiet<std::int32_t>(0, pstrError, kUnknownException, ErrorTextPlacement::Replace,
                                             [&]
                                             {
                                                 if (Camera().CheckLink() == 0)
                                                     return 1;
                                                 SetText(pstrError, "Bad Link");
                                                 return 0;
                                             });
}

std::int32_t CKVRCamera::Open(std::int32_t nMode, const char*, std::string* pstrError)
{
    return Guarded(pstrError, [&] { return DoOpen(nMode, pstrError); });
}

std::int32_t CKVRCamera::DoOpen(std::int32_t nMode, std::string* pstrError)
{
    if (!IsConnected(pstrError))
        return 1;
    if (nMode == m_nMode)
        return 0;
    Close(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(m_nSettleMs));
    C1394Camera& camera = Camera();
    if (camera.InitCamera() != 0)
    {
        SetText(pstrError, "Failed to initialize camera");
        return 4;
    }
    const ModeSettings mode = SettingsOf(nMode);
    camera.SetVideoFormat(mode.nFormat);
    camera.SetVideoMode(mode.nMode);
    camera.SetVideoFrameRate(mode.nRate);

    // The station's exposure reaches the camera here, within the camera's range.
    camera.m_controlShutter.TurnOn(true);
    if (camera.m_controlShutter.Inquire() == 0 && camera.m_controlShutter.m_min <= camera.m_controlShutter.m_max)
        m_nShutter = std::clamp<std::int32_t>(m_nShutter, camera.m_controlShutter.m_min, camera.m_controlShutter.m_max);
    camera.SetShutter(m_nShutter);

    if (camera.StartImageCapture() != 0)
    {
        SetText(pstrError, "Failed to start capture");
        return 5;
    }
    if (camera.CaptureImage() != 0)
    {
        SetText(pstrError, "Failed to capture frame");
        return 6;
    }
    m_nWidth = mode.nWidth;
    m_nHeight = mode.nHeight;
    m_nMode = nMode;
    return 0;
}

std::int32_t CKVRCamera::Close(std::string* pstrError)
{
    return Guarded(pstrError,
                   [&]
                   {
                       if (!IsConnected(pstrError))
                           return 1;
                       if (Camera().StopImageCapture() != 0)
                       {
                           SetText(pstrError, "Failed to stop capture");
                           return 2;
                       }
                       m_nMode = 0;
                       return 0;
                   });
}

std::int32_t CKVRCamera::SetShutter(std::int32_t nShutter, std::string* pstrError)
{
    return Guarded(pstrError,
                   [&]
                   {
                       if (!IsConnected(pstrError))
                           return 1;
                       if (nShutter <= 0)
                           nShutter = 100;
                       m_nShutter = nShutter;
                       Camera().SetShutter(nShutter);
                       return 0;
                   });
}

std::int32_t CKVRCamera::ReadShutter()
{
    return m_nShutter;
}

std::int32_t CKVRCamera::CaptureFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels,
                                      std::string* pstrError)
{
    return Guarded(pstrError, [&] { return DoCaptureFrame(pnWidth, pnHeight, ppPixels, pstrError); });
}

std::int32_t CKVRCamera::DoCaptureFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels,
                                        std::string* pstrError)
{
    if (m_nMode == 0)
    {
        SetText(pstrError, "Camera not initialized");
        return 1;
    }
    if (!IsConnected(pstrError))
        return 1;
    C1394Camera& camera = Camera();
    const std::size_t nBytes = FrameBytes(m_nWidth, m_nHeight);
    // A frame shorter than the mode's size is as good as none: nothing is read past it.
    if (camera.CaptureImage() != 0 || camera.FrameBytes() < nBytes || nBytes == 0)
    {
        SetText(pstrError, "Failed to capture frame");
        return 2;
    }
    CCameraFrame frame(pnWidth, pnHeight, ppPixels);
    if (frame.PrepareBuffer(nBytes, FrameBufferRule::Exact) != FrameOk)
    {
        SetText(pstrError, "Failed to capture frame");
        return 2;
    }
    std::memcpy(frame.Pixels(), camera.FrameBuffer(), nBytes);
    frame.SetSize(m_nWidth, m_nHeight);
    if (!CCameraFrame::NeedsTransform(m_nRotation, m_nFlip, m_bInvert))
        return 0;

    CEntityPict pict;
    pict.m_nFlags = CEntityPict::FlagGrey;
    pict.m_dResolutionX = 1000;
    pict.m_dResolutionY = 1000;
    pict.m_nWidth = *pnWidth;
    pict.m_nHeight = *pnHeight;
    pict.m_pPixels = *ppPixels;
    if (m_nRotation != 0)
        pict.RotateXY_CCW2(m_nRotation * std::numbers::pi / 180.0, 0, 0);
    if (m_nFlip == 1)
        pict.FlipX();
    else if (m_nFlip == 2)
        pict.FlipY();
    if (m_bInvert)
        pict.InvertPixelValues();
    *pnWidth = pict.m_nWidth;
    *pnHeight = pict.m_nHeight;
    *ppPixels = pict.Detach();
    return 0;
}
