#pragma once
// The USB camera (kind 3): any video source GStreamer offers, found by a part
// of its display name, kept streaming into a sink that holds the newest
// sample; a capture translates that sample.
#include "CKVRCameraBase.h"
#include "KVRCapture.h"
#include "KVRVideoControls.h"

#include <memory>
#include <string>

// The system's division-by-zero result of the vendor's shutter registers.
inline constexpr std::int32_t DISP_E_DIVBYZERO = std::int32_t(0x80020012u);

class CKVRCamera : public CKVRCameraBase
{
public:
    CKVRCamera();
    ~CKVRCamera() override;

    // The vendor route's arithmetic: x = exposure / 500 of the frame's lines
    // and a quarter less, as a shutter line and the clocks left over.
    static std::int32_t SetShutterThroughRegisters(kvr_capture::CShutterRegisters& registers, double x);

    // For diagnostics and the benchmark: the running graph (null while
    // closed) and the serial number of the sample the last capture used.
    kvr_capture::CCaptureGraph* Graph() { return m_pGraph.get(); }
    std::uint64_t LastSampleSerial() const { return m_pSample ? m_pSample->Serial() : 0; }

private:
    static CameraKitRules Rules();
    std::int32_t DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError) override;
    std::int32_t DoClose(std::string& strError) override;
    std::int32_t DoIsConnected(std::string& strError) override;
    std::int32_t DoSetShutter(std::int32_t nShutter, std::string& strError) override;
    std::int32_t DoReadShutter() override { return 0; } // the device is not asked
    std::int32_t DoCaptureFrame(CCameraFrame& frame, std::string& strError) override;
    std::int32_t DoControl(std::int32_t nCode, std::intptr_t nParam, std::intptr_t nParam2) override;
    void OnException(CameraOp op) override;

    std::int32_t OpenDevice(std::int32_t nMode, const char* szCameraId, std::string& strError);
    std::int32_t SetExposure(std::int32_t nShutter, std::string& strError);
    bool FetchSample();
    void RunAutoFocus();
    // A device went away since the last call: the camera closes, the next capture re-opens it.
    void TakeDeviceChanges();
    void Release();

    std::unique_ptr<kvr_capture::CCaptureGraph> m_pGraph; // null while closed
    std::unique_ptr<kvr_capture::CCaptureSample> m_pSample;
    kvr_capture::CDeviceMonitor m_Monitor;
    std::string m_strDisplayName; // as enumerated, for the controls
    std::string m_strDevicePath;
};
