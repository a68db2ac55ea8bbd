#pragma once
// The base a camera family derives its CKVRCamera from, so that the family
// writes only its device code. It implements the seven operations of
// IKVRCamera around protected Do... hooks and takes over what every plug-in
// otherwise repeats:
//
//   - the exception boundary: no exception leaves an operation; each one
//     gives the family's result and text for that operation (CameraKitRules);
//   - a null error pointer: the hooks always get a text to write into;
//   - Open: the empty-identifier check and the family's open-while-open rule;
//   - SetShutter: a value of 0 or less becomes 100;
//   - CaptureFrame: null frame variables, the caller's buffer (CCameraFrame),
//     and the frame transformation in the family's order and mirror mapping.
//
//     class CKVRCamera : public CKVRCameraBase
//     {
//     public:
//         CKVRCamera() : CKVRCameraBase(Rules()) {}
//         ~CKVRCamera() override { CloseDevice(); }
//     private:
//         static CameraKitRules Rules() { CameraKitRules r; r.nKind = 1; ...; return r; }
//         std::int32_t DoOpen(std::int32_t nMode, const char* szId, std::string& strError) override;
//         std::int32_t DoClose(std::string& strError) override;
//         std::int32_t DoIsConnected(std::string& strError) override;
//         std::int32_t DoSetShutter(std::int32_t nShutter, std::string& strError) override;
//         std::int32_t DoCaptureFrame(CCameraFrame& frame, std::string& strError) override;
//     };
//
// The destructor of IKVRCamera cannot reach the family's device, so the
// family's own destructor releases it.
//
// The members of IKVRCamera stay where the station expects them; this class
// adds its rules behind them.
#include "CCameraFrame.h"
#include "IKVRCamera.h"
#include "KVRCameraGuard.h"

#include <cstdint>
#include <string>

// What Open does when the camera is already open (m_nMode not 0).
enum class OpenWhileOpen
{
    KeepOpen,          // result 0 at once, m_nMode as it was (Ethernet, GigE)
    ReopenOnOtherMode, // 0 at once in the same mode, else DoClose and open again (FireWire)
    AlwaysReopen,      // DoClose and open again (USB)
    DeviceDecides,     // straight to DoOpen, which orders its own checks (FireWire: the link first)
};

// The operations, for the per-operation rules and OnException.
enum class CameraOp
{
    Open,
    Close,
    IsConnected,
    SetShutter,
    ReadShutter,
    CaptureFrame,
    Control,
};

// What an exception inside an operation gives: the result, and the text put
// into the caller's error text where the family puts its messages.
struct CameraExceptionRule
{
    std::int32_t nResult = CameraFailed;
    const char* szText = kUnknownException;
    ErrorTextPlacement where = ErrorTextPlacement::Append;
};

// One family's choices. Everything has the common default, so a family sets
// only where it differs.
struct CameraKitRules
{
    std::int32_t nKind = 0;                // m_nCameraType
    bool bRequireIdentifier = false;       // Open with a null or empty identifier: 6, device untouched
    OpenWhileOpen openWhileOpen = OpenWhileOpen::KeepOpen;
    bool bDefaultShutter = true;           // SetShutter: 0 or less becomes 100 before DoSetShutter
    bool bLogExceptions = true;            // a caught exception is also logged (the module's reporter)
    CameraExceptionRule open;
    CameraExceptionRule close;
    CameraExceptionRule setShutter;
    CameraExceptionRule captureFrame;
    // IsConnected gives 0, ReadShutter m_nShutter as it was, Control 0.
    std::int32_t nIsConnectedOnException = 0;
    std::int32_t nControlOnException = 0;

    // CaptureFrame with a null width, height or pixel-pointer variable.
    const char* szNoFrameVariables = "No frame variables.";
    ErrorTextPlacement noFrameVariablesWhere = ErrorTextPlacement::Append;

    // The transformation the kit applies after a successful DoCaptureFrame;
    // bKitTransforms false when the device code does it itself (for example
    // through the raster translator), calling TransformFrame or not.
    bool bKitTransforms = true;
    FrameTransform transform;
    // The text a failed transformation (out of memory) puts where captureFrame's goes.
    const char* szTransformFailed = "Out of memory for the frame.";
};

class CKVRCameraBase : public IKVRCamera
{
public:
    std::int32_t Open(std::int32_t nMode, const char* szCameraId, std::string* pstrError) override;
    std::int32_t Close(std::string* pstrError) override;
    std::int32_t IsConnected(std::string* pstrError) override;
    std::int32_t SetShutter(std::int32_t nShutter, std::string* pstrError) override;
    std::int32_t ReadShutter() override;
    std::int32_t CaptureFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels,
                              std::string* pstrError) override;
    std::int32_t Control(std::int32_t nCode, std::intptr_t nParam, std::intptr_t nParam2) override;

    const CameraKitRules& Rules() const { return m_rules; }

protected:
    explicit CKVRCameraBase(const CameraKitRules& rules);

    // Device code. Each runs inside the boundary; strError is the caller's
    // text (or a scratch one when the caller passed none).

    // After the identifier check and the open-while-open rule. On 0 the hook
    // has set m_nMode, m_nWidth, m_nHeight (and m_nShutter where the device
    // reports it).
    virtual std::int32_t DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError) = 0;
    // Releases the device and sets m_nMode to 0; called on a closed camera too.
    virtual std::int32_t DoClose(std::string& strError) = 0;
    virtual std::int32_t DoIsConnected(std::string& strError) = 0;
    // nShutter is already 100 for 0 or less (unless bDefaultShutter is off).
    virtual std::int32_t DoSetShutter(std::int32_t nShutter, std::string& strError) = 0;
    // Where the device cannot report its exposure: the stored value.
    virtual std::int32_t DoReadShutter() { return m_nShutter; }
    // Makes the caller's buffer hold the frame (frame.PrepareBuffer), fills
    // it and stores its size (frame.SetSize), in the camera's orientation;
    // the kit transforms it afterwards when bKitTransforms is on.
    virtual std::int32_t DoCaptureFrame(CCameraFrame& frame, std::string& strError) = 0;
    // The codes the family serves; the others return 0.
    virtual std::int32_t DoControl(std::int32_t nCode, std::intptr_t nParam, std::intptr_t nParam2);
    // After the boundary caught an exception of op (its result and text are
    // already set), still inside a boundary: a family that must clean up
    // after a failed open does it here.
    virtual void OnException(CameraOp op) { (void)op; }

    // Rotation, mirror and inversion of m_nRotation, m_nFlip and m_bInvert in
    // the family's order; nothing when all are off.
    FrameResult TransformFrame(CCameraFrame& frame) const;

    // For the family's destructor: DoClose inside a quiet boundary.
    void CloseDevice() noexcept;

private:
    template <class Body>
    std::int32_t Guarded(CameraOp op, const CameraExceptionRule& rule, std::string* pstrError, Body&& body) noexcept;

    CameraKitRules m_rules;
};
