#pragma once
// The GigE Vision camera (kind 4): found by the association key of the
// machine connection in the cameras' user-defined names, software-triggered,
// one 1280 x 1024 grey frame at a time straight into the caller's buffer.
#include "CKVRCameraBase.h"
#include "PvApi.h"

#include <chrono>
#include <cstdint>
#include <string>

// What an open camera holds; m_pDevice points to it while the camera is open.
struct CCaptureState
{
    enum : std::uint32_t
    {
        StreamStarted = 1,      // capture stream running: end it on close
        AcquisitionStarted = 2, // acquisition running: stop it on close
    };
    std::uint32_t nFlags = 0;
    tPvHandle hCamera = nullptr;
    tPvFrame frame{}; // Context[0] points back to this record
    std::uint32_t nReserved = 0;
};

inline constexpr std::int32_t kGigeWidth = 1280;
inline constexpr std::int32_t kGigeHeight = 1024;
inline constexpr std::uint32_t kGigeFrameBytes = 1280u * 1024u;

enum GigeResult : std::int32_t
{
    GigeOk = 0,
    GigeFailed = 1,
    GigeGrabFailed = 5,
    GigeNoIdentifier = 6,
    GigeNotOpen = 11,
    GigeGrabTimeout = 48,
};

// The waits of the plug-in, in one place; tests shorten none of them.
struct GigeTiming
{
    static constexpr int kListTries = 3;
    static constexpr int kListPauseMs = 300;
    static constexpr int kWaitSliceMs = 10;
    static constexpr int kWaitSlices = 802;
    static constexpr int kRetryPauseMs = 200;
};

class CKVRCamera : public CKVRCameraBase
{
public:
    CKVRCamera();
    ~CKVRCamera() override;

    CCaptureState* State() const { return static_cast<CCaptureState*>(m_pDevice); }

private:
    static CameraKitRules Rules();
    std::int32_t DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError) override;
    std::int32_t DoClose(std::string& strError) override;
    std::int32_t DoIsConnected(std::string& strError) override;
    std::int32_t DoSetShutter(std::int32_t nShutter, std::string& strError) override;
    std::int32_t DoReadShutter() override;
    std::int32_t DoCaptureFrame(CCameraFrame& frame, std::string& strError) override;
    void OnException(CameraOp op) override;

    std::int32_t SetUp(CCaptureState& state, std::string& strMessage);
    // One queued, triggered and awaited frame; messages go to the master log
    // and, when pstrError is given, in front of it.
    std::int32_t Grab(std::int32_t* pnWidth, std::int32_t* pnHeight, std::string* pstrError);
    // The caller's buffer, large enough for the camera's frame, in the frame record.
    void PrepareBuffer(CCameraFrame& frame);
    void ReleaseDevice();

    // Where the frame waits of the capture in progress end.
    std::chrono::steady_clock::time_point m_captureDeadline;
};

// Writes a message to the master log with its source location.
void ReportGige(const std::string& strMessage, const char* szFile, int nLine);
#define GIGE_REPORT(message) ReportGige((message), __FILE__, __LINE__)
