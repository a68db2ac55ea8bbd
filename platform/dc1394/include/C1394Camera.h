#pragma once
// The 1394 camera library's classes, C1394Camera and C1394CameraControl, in
// the shape their callers use, over libdc1394 (IIDC cameras). Results of 0
// mean success.
//
// Video format, mode and frame-rate index are the IIDC numbers (format 0
// mode 5 is 640 x 480 mono 8, format 1 mode 5 1024 x 768 mono 8; rate index
// 2 is 7.5 frames/s, 3 is 15).
#include "IDc1394.h"

#include <cstdint>
#include <memory>
#include <vector>

class C1394Camera;

// One feature of the camera (the shutter here).
class C1394CameraControl
{
public:
    // Switches the feature on (or off).
    int TurnOn(bool bOn);
    // Reads the feature's limits into m_min and m_max.
    int Inquire();

    std::uint16_t m_min = 0;
    std::uint16_t m_max = 0;

private:
    friend class C1394Camera;
    C1394CameraControl(C1394Camera& camera, int nFeature) : m_Camera(camera), m_nFeature(nFeature) {}
    C1394Camera& m_Camera;
    int m_nFeature;
};

class C1394Camera
{
public:
    // Null: libdc1394 itself.
    explicit C1394Camera(std::unique_ptr<IDc1394> pBus = nullptr);
    ~C1394Camera();
    C1394Camera(const C1394Camera&) = delete;
    C1394Camera& operator=(const C1394Camera&) = delete;

    // 0 when the bus answers and has a camera.
    int CheckLink();
    // Opens the first camera.
    int InitCamera();
    int SetVideoFormat(unsigned long nFormat);
    int SetVideoMode(unsigned long nMode);
    int SetVideoFrameRate(unsigned long nRate);
    void SetShutter(int nValue);
    int StartImageCapture();
    // Waits (bounded) for the next frame and keeps the newest in the frame buffer.
    int CaptureImage();
    int StopImageCapture();

    // The shutter feature.
    C1394CameraControl m_controlShutter;

    // The last captured frame: FrameBytes() bytes, FrameWidth() x FrameHeight().
    const std::uint8_t* FrameBuffer() const { return m_Frame.empty() ? nullptr : m_Frame.data(); }
    std::size_t FrameBytes() const { return m_Frame.size(); }
    std::uint32_t FrameWidth() const { return m_nFrameWidth; }
    std::uint32_t FrameHeight() const { return m_nFrameHeight; }

    // The dc1394video_mode_t of an IIDC format and mode; 0 for none.
    static int VideoModeOf(unsigned long nFormat, unsigned long nMode);
    // How long CaptureImage waits for a frame.
    static constexpr int kCaptureTimeoutMs = 2000;
    // A failure of the layer itself (no camera open, a frame that never came).
    static constexpr int kFailed = -1;

private:
    friend class C1394CameraControl;
    std::unique_ptr<IDc1394> m_pBus;
    bool m_bOpen = false;
    bool m_bCapturing = false;
    unsigned long m_nFormat = 0;
    unsigned long m_nMode = 0;
    std::vector<std::uint8_t> m_Frame;
    std::uint32_t m_nFrameWidth = 0;
    std::uint32_t m_nFrameHeight = 0;
};
