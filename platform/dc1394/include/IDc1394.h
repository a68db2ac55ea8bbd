#pragma once
// The libdc1394 calls the 1394 camera classes make, behind one seam so that
// a fake camera can stand in for the bus. Results are dc1394error_t values:
// 0 success, negative failure.
#include <cstddef>
#include <cstdint>
#include <memory>

struct Dc1394Frame
{
    const std::uint8_t* pImage = nullptr;
    std::size_t nBytes = 0;
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
};

class IDc1394
{
public:
    virtual ~IDc1394() = default;
    virtual std::int32_t Enumerate(int& nCameras) = 0;                          // dc1394_camera_enumerate
    virtual std::int32_t OpenCamera(int nIndex) = 0;                            // dc1394_camera_new
    virtual void CloseCamera() = 0;                                             // dc1394_camera_free
    virtual std::int32_t SetVideoMode(int nMode) = 0;                           // dc1394_video_set_mode
    virtual std::int32_t SetFramerate(int nRate) = 0;                           // dc1394_video_set_framerate
    virtual std::int32_t SetFeaturePower(int nFeature, bool bOn) = 0;           // dc1394_feature_set_power
    virtual std::int32_t GetFeatureBoundaries(int nFeature, std::uint32_t& nMin, std::uint32_t& nMax) = 0;
    virtual std::int32_t SetFeatureValue(int nFeature, std::uint32_t nValue) = 0;
    virtual std::int32_t CaptureSetup(std::uint32_t nBuffers) = 0;              // dc1394_capture_setup
    virtual std::int32_t SetTransmission(bool bOn) = 0;                         // dc1394_video_set_transmission
    virtual std::int32_t CaptureStop() = 0;                                     // dc1394_capture_stop
    // dc1394_capture_dequeue with polling: 0 and a frame, or no frame yet
    // (frame.pImage null), or a failure. The frame stays valid until Enqueue.
    virtual std::int32_t Dequeue(Dc1394Frame& frame) = 0;
    virtual std::int32_t Enqueue() = 0;                                         // dc1394_capture_enqueue
};

// Over libdc1394 (the first camera on the bus).
std::unique_ptr<IDc1394> MakeDc1394();
