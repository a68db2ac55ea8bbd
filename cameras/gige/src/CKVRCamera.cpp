#include "CKVRCamera.h"

#include "CCameraFrame.h"
#include "CErrorReporter.h"
#include "GigeText.h"
#include "KVRCameraGuard.h"
#include "KVRCameraKinds.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <new>
#include <thread>

namespace {

// Shared by Rules() and the catch block in Grab, so an unknown exception reads the same whichever
// of them handles it.
constexpr const char* kUnknownExceptionText = "Unknown Exception Occurred.";

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A null pstrError means the caller wants no text, as in the quiet grabs of DoCaptureFrame.
// Inserting at the front puts the newest message before older ones.
void Prepend(std::string* pstrError, const std::string& text)
{
    if (pstrError != nullptr)
        pstrError->insert(0, text);
}

// The camera frames must be 1280 x 1024 grey: anything else would reach the
// search as a wrong picture. Set it where the camera lets us, centre the
// region on the sensor where it allows, and read back what it now delivers.
std::int32_t SetGeometry(tPvHandle h)
{
    char format[64] = {};
    // ePvErrSuccess is 0, so a branch of this form is taken only on an error, with e holding the
    // code.
    if (tPvErr e = PvAttrEnumGet(h, "PixelFormat", format, sizeof format, nullptr))
        return e;
    if (std::strcmp(format, "Mono8") != 0)
        if (tPvErr e = PvAttrEnumSet(h, "PixelFormat", "Mono8"))
            return e;
    std::uint32_t w = 0, ht = 0;
    if (tPvErr e = PvAttrUint32Get(h, "Width", &w))
        return e;
    if (tPvErr e = PvAttrUint32Get(h, "Height", &ht))
        return e;
    if (w != std::uint32_t(kGigeWidth) || ht != std::uint32_t(kGigeHeight))
    {
        // A region offset can keep a larger size from fitting; start from the corner.
        PvAttrUint32Set(h, "RegionX", 0);
        PvAttrUint32Set(h, "RegionY", 0);
        if (tPvErr e = PvAttrUint32Set(h, "Width", kGigeWidth))
            return e;
        if (tPvErr e = PvAttrUint32Set(h, "Height", kGigeHeight))
            return e;
    }
    // Centring is optional, so a failure here does not end the set-up. Offsets are rounded down to
    // a multiple of 4: a sensor 1292 wide gives 12 / 2 = 6, hence RegionX 4.
    std::uint32_t sw = 0, sh = 0;
    if (PvAttrUint32Get(h, "SensorWidth", &sw) == ePvErrSuccess && sw > std::uint32_t(kGigeWidth))
        PvAttrUint32Set(h, "RegionX", ((sw - kGigeWidth) / 2) & ~3u); // not centred where the step forbids it
    if (PvAttrUint32Get(h, "SensorHeight", &sh) == ePvErrSuccess && sh > std::uint32_t(kGigeHeight))
        PvAttrUint32Set(h, "RegionY", ((sh - kGigeHeight) / 2) & ~3u);
    if (PvAttrEnumGet(h, "PixelFormat", format, sizeof format, nullptr) != ePvErrSuccess ||
        std::strcmp(format, "Mono8") != 0 || PvAttrUint32Get(h, "Width", &w) != ePvErrSuccess ||
        PvAttrUint32Get(h, "Height", &ht) != ePvErrSuccess || w != std::uint32_t(kGigeWidth) ||
        ht != std::uint32_t(kGigeHeight))
        return ePvErrInvalidSetup;
    return ePvErrSuccess;
}

} // namespace

void ReportGige(const std::string& strMessage, const char* szFile, int nLine)
{
    theErrorReporter.ReportToMasterLog(strMessage.c_str(), szFile, nLine);
}

// Static because the constructor passes the result to the base class before the members of this
// class exist.
CameraKitRules CKVRCamera::Rules()
{
    CameraKitRules r;
    r.nKind = KindGigE;
    r.bRequireIdentifier = true;
    r.openWhileOpen = OpenWhileOpen::KeepOpen;
    r.open = {GigeFailed, kUnknownExceptionText, ErrorTextPlacement::Prepend};
    r.setShutter = {GigeFailed, kUnknownExceptionText, ErrorTextPlacement::Prepend};
    r.captureFrame = {GigeFailed, kUnknownExceptionText, ErrorTextPlacement::Prepend};
    // Mirror first (1 = rows, FlipY), then rotate; this camera has no inversion.
    r.transform = FrameTransform{{'f', 'r', '\0', '\0'}, true};
    return r;
}

CKVRCamera::CKVRCamera() : CKVRCameraBase(Rules())
{
    m_nWidth = kGigeWidth;
    m_nHeight = kGigeHeight;
}

CKVRCamera::~CKVRCamera()
{
    // Done in this destructor because virtual calls still reach this class's overrides here; once
    // the base destructor runs they no longer do.
    CloseDevice();
}

// ReleaseDevice copes with whatever stage the set-up reached, even before m_pDevice was set. After
// an exception in another operation, such as bad_alloc from PrepareBuffer, this handler leaves the
// camera open.
void CKVRCamera::OnException(CameraOp op)
{
    // A set-up cut short by an exception leaves the camera closed.
    if (op == CameraOp::Open)
        ReleaseDevice();
}

std::int32_t CKVRCamera::DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError)
{
    std::string* pstrError = &strError;
    if (szCameraId == nullptr || *szCameraId == '\0')
        return GigeNoIdentifier;
    if (State() != nullptr)
        return GigeOk;
    // Kept beyond this call, and also when opening fails, because DoCaptureFrame reconnects by
    // this name.
    m_strName = szCameraId;
    const std::string key = AssociationKey(m_strName);

    // The camera list: up to 3 tries, 300 ms apart while nothing answers.
    std::unique_ptr<tPvCameraInfo[]> list(new tPvCameraInfo[255]);
    std::uint32_t nCount = 0;
    for (int attempt = 0; attempt < GigeTiming::kListTries && nCount == 0; ++attempt)
    {
        nCount = PvCameraListEx(list.get(), 255, nullptr);
        // No pause follows the last try, so three empty lists cost 2 x 300 = 600 ms of pauses.
        if (nCount == 0 && attempt + 1 < GigeTiming::kListTries)
            Pause(GigeTiming::kListPauseMs);
    }
    if (nCount == 0)
    {
        const std::string message = "No cameras detected in the network.\r\n";
        GIGE_REPORT(message);
        Prepend(pstrError, message);
        return GigeFailed;
    }
    const tPvCameraInfo* found = nullptr;
    // An empty key (a name of punctuation only) would take any unnamed camera.
    for (std::uint32_t k = 0; k < nCount && found == nullptr && !key.empty(); ++k)
        if (std::strcmp(list[k].DisplayName, key.c_str()) == 0)
            found = &list[k];
    // The first exact, case-sensitive match wins, so of two cameras with the same name the earlier
    // in the list is taken. A UniqueId of 0 counts as not found.
    if (found == nullptr || found->UniqueId == 0)
    {
        const std::string message = "Failed to find the associated camera.\r\n";
        GIGE_REPORT(message);
        Prepend(pstrError, message);
        return GigeFailed;
    }
    tPvHandle h = nullptr;
    if (tPvErr e = PvCameraOpen(found->UniqueId, ePvAccessMaster, &h))
    {
        const std::string message = "Could not open the camera.\r\n" + PvErrorText(e);
        GIGE_REPORT(message);
        Prepend(pstrError, message);
        return GigeFailed;
    }
    auto* state = new CCaptureState;
    state->hCamera = h;
    state->frame.Context[0] = state;
    // Stored before SetUp runs, so that ReleaseDevice can find the handle and the record both on
    // the failure path below and from OnException. From here on, m_pDevice owns the record.
    m_pDevice = state;

    std::string message;
    if (SetUp(*state, message) != GigeOk)
    {
        GIGE_REPORT(message);
        Prepend(pstrError, message);
        ReleaseDevice();
        return GigeFailed;
    }
    // SetUp starts acquisition as its last step, so its success is what justifies this flag; on
    // any earlier failure ReleaseDevice must not see it.
    state->nFlags |= CCaptureState::AcquisitionStarted;
    m_nMode = nMode;
    m_nWidth = kGigeWidth;
    m_nHeight = kGigeHeight;
    // Brings m_nShutter in line with the exposure the camera currently holds.
    DoReadShutter();
    return GigeOk;
}

// Does not clean up after a failed step: it returns the message, and DoOpen reports it and calls
// ReleaseDevice. The geometry comes first because the frame size read next depends on it.
std::int32_t CKVRCamera::SetUp(CCaptureState& state, std::string& strMessage)
{
    const tPvHandle h = state.hCamera;
    if (tPvErr e = static_cast<tPvErr>(SetGeometry(h)))
    {
        strMessage = "The camera cannot deliver 8-bit grey frames of 1280 x 1024 pixels.\r\n" + PvErrorText(e);
        return GigeFailed;
    }
    std::uint32_t nBytes = 0;
    if (tPvErr e = PvAttrUint32Get(h, "TotalBytesPerFrame", &nBytes))
    {
        strMessage = "Failed to get TotalBytesPerFrame.\r\n" + PvErrorText(e);
        return GigeFailed;
    }
    if (nBytes < kGigeFrameBytes || nBytes > kMaxFrameBytes)
    {
        // The camera's own claim: too small for the frame, or more than any
        // camera of ours delivers; never size a buffer by it.
        strMessage = "Failed to get TotalBytesPerFrame.\r\n" + PvErrorText(ePvErrInvalidSetup);
        return GigeFailed;
    }
    // PrepareBuffer later asks for a buffer of this size, which may exceed the 1280 x 1024 =
    // 1310720 bytes of the picture itself.
    state.frame.ImageBufferSize = nBytes;
    if (tPvErr e = PvCaptureStart(h))
    {
        strMessage = "Failed to initialize capture mode.\r\n" + PvErrorText(e);
        return GigeFailed;
    }
    // Set as soon as the stream runs, so that a failure in the two steps below still leads
    // ReleaseDevice to PvCaptureEnd.
    state.nFlags |= CCaptureState::StreamStarted;
    // Selected before acquisition starts, so that the camera waits for the
    // FrameStartTriggerSoftware command that Grab sends.
    if (tPvErr e = PvAttrEnumSet(h, "FrameStartTriggerMode", "Software"))
    {
        strMessage = "Failed to initialize software trigger mode.\r\n" + PvErrorText(e);
        return GigeFailed;
    }
    if (tPvErr e = PvCommandRun(h, "AcquisitionStart"))
    {
        strMessage = "Failed to start Acquisition.\r\n" + PvErrorText(e);
        return GigeFailed;
    }
    return GigeOk;
}

// Undoes the set-up in reverse: acquisition, stream, handle, record. The flags skip what was never
// started, and on a closed camera it only resets the members, so repeated calls do no harm.
void CKVRCamera::ReleaseDevice()
{
    if (CCaptureState* state = State())
    {
        if (state->nFlags & CCaptureState::AcquisitionStarted)
            PvCommandRun(state->hCamera, "AcquisitionStop");
        if (state->nFlags & CCaptureState::StreamStarted)
            PvCaptureEnd(state->hCamera);
        PvCameraClose(state->hCamera);
        delete state;
    }
    m_nMode = 0;
    m_pDevice = nullptr;
}

std::int32_t CKVRCamera::DoClose(std::string& strError)
{
    (void)strError;
    ReleaseDevice();
    return GigeOk;
}

std::int32_t CKVRCamera::DoIsConnected(std::string& strError)
{
    (void)strError;
    return State() != nullptr ? 1 : 0;
}

// The largest value that passes the range check is 4294967 ms, or 4294967000 microseconds; 4294968
// ms would exceed 4294967295. m_nShutter follows only when the camera has accepted the value,
// otherwise it keeps the previous one.
std::int32_t CKVRCamera::DoSetShutter(std::int32_t nShutter, std::string& strError)
{
    CCaptureState* state = State();
    if (state == nullptr)
        return GigeNotOpen;
    // Milliseconds here, microseconds in the camera; a value whose
    // microseconds do not fit 32 bits is refused, not wrapped.
    const tPvErr e = std::int64_t(nShutter) * 1000 > std::numeric_limits<std::uint32_t>::max()
                         ? ePvErrOutOfRange
                         : PvAttrUint32Set(state->hCamera, "ExposureValue", std::uint32_t(nShutter) * 1000u);
    if (e == ePvErrSuccess)
        m_nShutter = nShutter;
    else
        strError.insert(0, "Failed to set ExposureValue.\r\n" + PvErrorText(e));
    return GigeOk;
}

std::int32_t CKVRCamera::DoReadShutter()
{
    CCaptureState* state = State();
    if (state == nullptr)
        return GigeNotOpen;
    std::uint32_t us = 0;
    PvAttrUint32Get(state->hCamera, "ExposureValue", &us);
    // Whole milliseconds only, rounded down: 12500 microseconds read back as 12.
    m_nShutter = std::int32_t(us / 1000u);
    return m_nShutter;
}

std::int32_t CKVRCamera::Grab(std::int32_t* pnWidth, std::int32_t* pnHeight, std::string* pstrError)
{
    *pnWidth = kGigeWidth;
    *pnHeight = kGigeHeight;
    std::string message;
    std::int32_t result = GigeOk;
    CCaptureState* state = State();
    try
    {
        tPvFrame& frame = state->frame;
        // A failed step ends the grab: a frame never triggered would only
        // add an 8 s wait before the same failure.
        if (tPvErr e = PvCaptureQueueFrame(state->hCamera, &frame, nullptr))
            message = "CaptureQueueFrame error." + PvErrorText(e);
        else if (tPvErr t = PvCommandRun(state->hCamera, "FrameStartTriggerSoftware"))
            message = "Could not trigger the camera." + PvErrorText(t);
        else
        {
            // The slices of one capture share its bound: retries after a slow
            // failure do not add 8 s each.
            tPvErr w = ePvErrTimeout;
            for (int k = 0; k < GigeTiming::kWaitSlices && w == ePvErrTimeout &&
                            (k == 0 || std::chrono::steady_clock::now() < m_captureDeadline);
                 ++k)
                w = PvCaptureWaitForFrameDone(state->hCamera, &frame, GigeTiming::kWaitSliceMs);
            if (w == ePvErrTimeout)
            {
                result = GigeGrabTimeout;
                message = "Time out waiting for the frame.";
            }
            else if (w != ePvErrSuccess)
                message = "Frame Error." + PvErrorText(w);
            else if (frame.Status != ePvErrSuccess)
                message = "Frame Error." + PvErrorText(frame.Status);
            else if (frame.Width != std::uint32_t(kGigeWidth) || frame.Height != std::uint32_t(kGigeHeight))
                message = "Frame Error." + PvErrorText(ePvErrInvalidSetup);
        }
        if (!message.empty())
        {
            // The stream must not keep the caller's buffer once we give up on it.
            PvCaptureQueueClear(state->hCamera);
            if (result != GigeGrabTimeout)
                result = GigeGrabFailed;
        }
    }
    catch (...)
    {
        message = kUnknownExceptionText;
        result = GigeGrabFailed;
    }
    if (!message.empty())
    {
        GIGE_REPORT(message);
        Prepend(pstrError, message);
    }
    return result;
}

void CKVRCamera::PrepareBuffer(CCameraFrame& frame)
{
    CCaptureState* state = State();
    // Replaced only when the caller's width x height is smaller than the frame.
    const FrameResult r = frame.PrepareBuffer(state->frame.ImageBufferSize, FrameBufferRule::AtLeast);
    if (r == FrameNoMemory)
        throw std::bad_alloc();
    if (r != FrameOk)
        throw std::runtime_error(std::string("frame buffer: ") + FrameResultText(r));
    // The record only borrows the pixels, so the pointer must be renewed whenever the caller's
    // frame or the record itself changes.
    state->frame.ImageBuffer = frame.Pixels();
}

std::int32_t CKVRCamera::DoCaptureFrame(CCameraFrame& frame, std::string& strError)
{
    std::string* pstrError = &strError;
    if (State() == nullptr)
        return GigeNotOpen;
    PrepareBuffer(frame);
    m_captureDeadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(GigeTiming::kWaitSlices * GigeTiming::kWaitSliceMs);

    std::int32_t w = 0, h = 0;
    // Grabs without error text until one works; a time-out ends at once.
    auto quietGrabs = [&](int nTries)
    {
        std::int32_t r = GigeGrabFailed;
        for (int attempt = 0; attempt < nTries && r != GigeOk && r != GigeGrabTimeout; ++attempt)
        {
            r = Grab(&w, &h, nullptr);
            if (r != GigeOk && r != GigeGrabTimeout)
                Pause(GigeTiming::kRetryPauseMs);
        }
        if (r == GigeGrabTimeout)
            Prepend(pstrError, "Timeout waiting for frame.");
        return r;
    };
    std::int32_t result = quietGrabs(3);
    if (result == GigeGrabTimeout)
        return GigeFailed;
    if (result != GigeOk)
    {
        GIGE_REPORT("Reconnecting to the camera...");
        const std::string strName = m_strName;
        // A camera that was power-cycled starts with its own defaults: it
        // gets the exposure it had before the next frame is taken.
        const std::int32_t nShutter = m_nShutter;
        ReleaseDevice();
        Pause(GigeTiming::kRetryPauseMs);
        const std::int32_t opened = DoOpen(ModeFull, strName.c_str(), strError);
        Pause(GigeTiming::kRetryPauseMs);
        if (opened != GigeOk)
            return opened;
        if (nShutter > 0)
        {
            std::string strIgnored;
            DoSetShutter(nShutter, strIgnored);
        }
        PrepareBuffer(frame);
        result = quietGrabs(2);
        if (result == GigeGrabTimeout)
            return GigeFailed;
        if (result != GigeOk)
        {
            result = Grab(&w, &h, pstrError);
            if (result != GigeOk)
                return result;
        }
    }
    // The kit mirrors and rotates afterwards.
    if (frame.SetSize(w, h) != FrameOk)
        throw std::runtime_error("frame larger than its buffer");
    return GigeOk;
}
