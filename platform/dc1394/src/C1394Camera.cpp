/*
 * Drives a single IIDC camera through the IDc1394 bus interface, with m_bOpen and m_bCapturing
 * recording how far it has got. InitCamera opens the camera, SetVideoFormat followed by
 * SetVideoMode selects the picture, StartImageCapture sets up the ring and starts transmission,
 * and CaptureImage copies frames into m_Frame. Results are 0 for success, kFailed for a step
 * refused here, or the bus's own code passed on unchanged.
 */
#include "C1394Camera.h"

#include <dc1394/dc1394.h>

#include <chrono>
#include <cstring>
#include <thread>

int C1394CameraControl::TurnOn(bool bOn)
{
    if (!m_Camera.m_bOpen)
        return C1394Camera::kFailed;
    return m_Camera.m_pBus->SetFeaturePower(m_nFeature, bOn);
}

int C1394CameraControl::Inquire()
{
    if (!m_Camera.m_bOpen)
        return C1394Camera::kFailed;
    std::uint32_t nMin = 0, nMax = 0;
    if (int r = m_Camera.m_pBus->GetFeatureBoundaries(m_nFeature, nMin, nMax); r != 0)
        return r;
    // The control's limits are 16 bits wide, so only the low 16 bits of the reported values are
    // kept.
    m_min = std::uint16_t(nMin);
    m_max = std::uint16_t(nMax);
    return 0;
}

// A null pBus selects the bus built on libdc1394; a caller can pass its own to replace it.
C1394Camera::C1394Camera(std::unique_ptr<IDc1394> pBus)
    : m_controlShutter(*this, DC1394_FEATURE_SHUTTER), m_pBus(pBus ? std::move(pBus) : MakeDc1394())
{
}

C1394Camera::~C1394Camera()
{
    if (m_bCapturing)
        StopImageCapture();
    if (m_bOpen)
        m_pBus->CloseCamera();
}

int C1394Camera::CheckLink()
{
    int nCameras = 0;
    if (int r = m_pBus->Enumerate(nCameras); r != 0)
        return r;
    return nCameras > 0 ? 0 : kFailed;
}

int C1394Camera::InitCamera()
{
    if (m_bCapturing)
        StopImageCapture();
    if (m_bOpen)
    {
        m_pBus->CloseCamera();
        // Cleared before the reopening, so that a failed OpenCamera leaves the object closed and
        // later calls are refused.
        m_bOpen = false;
    }
    if (int r = m_pBus->OpenCamera(0); r != 0)
        return r;
    m_bOpen = true;
    return 0;
}

int C1394Camera::VideoModeOf(unsigned long nFormat, unsigned long nMode)
{
    // The IIDC formats 0 to 2 in libdc1394's order.
    static constexpr unsigned long kModes[] = {7, 8, 8};
    // The modes of one format are consecutive in libdc1394's enumeration, so the first one plus
    // nMode is enough: format 1, mode 5 is 800x600_YUV422 + 5, which is 1024x768_MONO8.
    static constexpr int kFirst[] = {DC1394_VIDEO_MODE_160x120_YUV444, DC1394_VIDEO_MODE_800x600_YUV422,
                                     DC1394_VIDEO_MODE_1280x960_YUV422};
    if (nFormat > 2 || nMode >= kModes[nFormat])
        return 0;
    return kFirst[nFormat] + int(nMode);
}

int C1394Camera::SetVideoFormat(unsigned long nFormat)
{
    // Nothing is sent here. SetVideoMode combines this format with its mode, so a new format takes
    // effect only with the next SetVideoMode.
    m_nFormat = nFormat;
    return VideoModeOf(nFormat, 0) != 0 ? 0 : kFailed;
}

int C1394Camera::SetVideoMode(unsigned long nMode)
{
    m_nMode = nMode;
    const int nDcMode = VideoModeOf(m_nFormat, nMode);
    if (nDcMode == 0 || !m_bOpen)
        return kFailed;
    return m_pBus->SetVideoMode(nDcMode);
}

int C1394Camera::SetVideoFrameRate(unsigned long nRate)
{
    if (nRate > 7 || !m_bOpen)
        return kFailed;
    return m_pBus->SetFramerate(DC1394_FRAMERATE_1_875 + int(nRate));
}

void C1394Camera::SetShutter(int nValue)
{
    if (m_bOpen)
        m_pBus->SetFeatureValue(DC1394_FEATURE_SHUTTER, std::uint32_t(nValue));
}

int C1394Camera::StartImageCapture()
{
    if (!m_bOpen)
        return kFailed;
    if (m_bCapturing)
        StopImageCapture();
    if (int r = m_pBus->CaptureSetup(4); r != 0)
        return r;
    if (int r = m_pBus->SetTransmission(true); r != 0)
    {
        // m_bCapturing is still false here, so StopImageCapture would not release the ring; it has
        // to be undone on the spot.
        m_pBus->CaptureStop();
        return r;
    }
    m_bCapturing = true;
    return 0;
}

int C1394Camera::CaptureImage()
{
    if (!m_bCapturing)
        return kFailed;
    // The ring holds frames in arrival order; the newest one is wanted, so
    // older ones are handed back as they come. Without one, wait for the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCaptureTimeoutMs);
    bool bGot = false;
    for (;;)
    {
        Dc1394Frame frame;
        if (int r = m_pBus->Dequeue(frame); r != 0)
            return r;
        if (frame.pImage == nullptr)
        {
            if (bGot)
                return 0;
            if (std::chrono::steady_clock::now() >= deadline)
                return kFailed;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // The copy must come before Enqueue, which gives the buffer back to the ring for
        // refilling.
        m_Frame.assign(frame.pImage, frame.pImage + frame.nBytes);
        m_nFrameWidth = frame.nWidth;
        m_nFrameHeight = frame.nHeight;
        bGot = true;
        if (int r = m_pBus->Enqueue(); r != 0)
            return r;
    }
}

int C1394Camera::StopImageCapture()
{
    // Stopping what is not running is not a failure: closing twice is harmless.
    if (!m_bCapturing)
        return 0;
    // Both steps run even if the first one fails; the transmission error is then the one reported.
    const int rTransmission = m_pBus->SetTransmission(false);
    const int rStop = m_pBus->CaptureStop();
    // A capture that would not stop counts as running, so a later stop tries again.
    if (rStop == 0)
        m_bCapturing = false;
    return rTransmission != 0 ? rTransmission : rStop;
}
