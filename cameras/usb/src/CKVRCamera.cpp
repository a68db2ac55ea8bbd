/*
 * Runs a USB camera through a capture graph and delivers its pictures as 8-bit grey frames.
 * Opening takes the first device that fits the name and has a usable format, then builds and
 * starts a graph that goes on streaming. A capture fetches the latest sample, converts it into the
 * caller's frame, and then rotates and flips it there. Graph, sample and mode are cleared together
 * by Release, and a mode of 0 means closed. A removed device is noticed only when a capture, a
 * connection query or an exposure change asks, and the next capture tries to open again.
 */
#include "CKVRCamera.h"
#include "KVRText.h"

#include "CLentPicture.h"
#include "CErrorReporter.h"
#include "KVRCameraKinds.h"
#include "KVRSimulatedDevices.h"
#include "KVRSystem.h"
#include "UsbSettings.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

using namespace kvr_capture;

namespace
{
constexpr int kRunTimeoutMs = 3000;

// The file and line expand here, so the log shows this place for each note and only the text tells
// the callers apart.
void Note(const char* szText)
{
    theErrorReporter.ReportToMasterLog(szText, __FILE__, __LINE__);
}

// Null becomes an empty string. The wanted identifier and the device names both pass through here,
// which makes their comparison ignore case and outer spaces.
std::string UpperTrimmed(const char* sz)
{
    std::string s = TrimText(sz != nullptr ? sz : "", " ");
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// MediaType and None leave the switch and share the last text, which also serves a value outside
// the enumeration.
const char* StepMessage(GraphStep step)
{
    switch (step)
    {
    case GraphStep::CreateGrabber:
        return "Failed to create frame grabber.";
    case GraphStep::CreateGraph:
        return "Failed to create graph.";
    case GraphStep::AddSource:
        return "Failed to add Source filter.";
    case GraphStep::AddGrabber:
        return "Failed to add Grabber filter.";
    case GraphStep::SourcePin:
        return "Failed to get Src output pin.";
    case GraphStep::GrabberInput:
        return "Failed to get grab input pin.";
    case GraphStep::GrabberOutput:
        return "Failed to get grab output pin.";
    case GraphStep::Connect:
    case GraphStep::ConnectRenderer:
        return "Failed to connect I/O pins.";
    case GraphStep::RendererInput:
        return "Failed to get renderer input pin.";
    case GraphStep::MediaType:
    case GraphStep::None:
        break;
    }
    return "Failed to get media type.";
}

// Simulated devices named by the setting join the real ones once per process.
void OfferSimulatedDevices()
{
    static bool bDone = false;
    if (bDone)
        return;
    // Set before the work, so a refused or empty setting is not tried again by the next camera
    // object.
    bDone = true;
    const CUsbSettings settings = CUsbSettings::Load();
    if (settings.strSimulatedDevices.empty())
        return;
    std::string strError;
    if (!AddSimulatedDevices(settings.strSimulatedDevices, &strError))
        LogMasterF("Simulated USB devices refused: %s", strError.c_str());
}
} // namespace

// Static because the constructor passes the result to the base class, before this object's own
// members exist.
CameraKitRules CKVRCamera::Rules()
{
    CameraKitRules r;
    r.nKind = KindUSB;
    r.openWhileOpen = OpenWhileOpen::AlwaysReopen;
    r.open = {1, "Unknown exception while connecting.", ErrorTextPlacement::Append};
    r.setShutter = {1, "Unknown exception while setting exposure.", ErrorTextPlacement::Append};
    r.captureFrame = {1, "Failed to get frame.", ErrorTextPlacement::Replace};
    r.szNoFrameVariables = "Failed to get frame.";
    r.noFrameVariablesWhere = ErrorTextPlacement::Replace;
    // The translator inverts; rotation and mirror are done on its picture here.
    r.bKitTransforms = false;
    r.transform = FrameTransform{{'i', 'r', 'f', '\0'}, true};
    return r;
}

CKVRCamera::CKVRCamera() : CKVRCameraBase(Rules())
{
    // Done at construction, so the simulated devices are already on offer when the first open
    // enumerates.
    OfferSimulatedDevices();
}

// Closes while this class's overrides and members still exist; virtual calls made from the base
// destructor would no longer reach them.
CKVRCamera::~CKVRCamera()
{
    CloseDevice();
}

// Also runs on a camera that is already closed. Exposure, height and names are left alone on
// purpose: DoCaptureFrame reads the old exposure and height after a removal to restore them.
void CKVRCamera::Release()
{
    m_pSample.reset();
    if (m_pGraph)
        m_pGraph->Stop();
    m_pGraph.reset();
    m_nMode = 0;
}

// An exception in any other operation leaves the graph as it is.
void CKVRCamera::OnException(CameraOp op)
{
    // A graph half built when the exception came is let go, as a failed open leaves none.
    if (op == CameraOp::Open)
        Release();
}

void CKVRCamera::TakeDeviceChanges()
{
    // TakeRemoval stands first so that it is called even without a graph; the other way round, a
    // removal seen while closed would stay pending. The monitor is not told which device is in
    // use, so any removal it reports closes the camera.
    if (m_Monitor.TakeRemoval() && m_pGraph)
        Release();
}

std::int32_t CKVRCamera::DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError)
{
    std::string strOwn;
    const std::int32_t nResult = OpenDevice(nMode, szCameraId, strOwn);
    if (nResult != 0)
        strError += strOwn;
    return nResult;
}

std::int32_t CKVRCamera::OpenDevice(std::int32_t nMode, const char* szCameraId, std::string& strError)
{
    Release();
    // Drops a removal from before this open, which would otherwise close the new graph at the
    // first capture.
    m_Monitor.TakeRemoval();
    // The first device whose name holds the identifier (any device for none)
    // and that offers a format we can read.
    const std::string strWanted = UpperTrimmed(szCameraId);
    std::string strInitError;
    // A failure is only logged. If the search then turns up no device, the caller gets the
    // ordinary "No camera found."
    if (!InitCapture(&strInitError))
        LogMasterF("GStreamer did not start: %s", strInitError.c_str());
    CCaptureDevice device;
    int nFormat = -1;
    for (const CCaptureDevice& d : EnumerateVideoDevices())
    {
        const std::string strName = UpperTrimmed(d.DisplayName().c_str());
        // A part of the name is enough: " cam " becomes "CAM" and is found in "USB CAMERA".
        if (!strWanted.empty() && strName.find(strWanted) == std::string::npos)
            continue;
        // A device with the right name but no readable format is passed over. The loop ends at the
        // first usable index, so a negative value after it means that no device qualified.
        nFormat = ChooseFormat(d.Formats());
        if (nFormat < 0)
            continue;
        // This upper-case copy serves the later tests on the name; the spelling as enumerated is
        // kept separately for opening the controls.
        m_strName = strName;
        device = d;
        break;
    }
    if (nFormat < 0)
    {
        strError = "No camera found.";
        return 1;
    }

    // Held locally until it is built, so a failed build destroys it and leaves the camera closed.
    auto pGraph = std::make_unique<CCaptureGraph>();
    const GraphResult built = pGraph->Build(device, nFormat);
    if (!built.Ok())
    {
        strError = StepMessage(built.failedStep);
        // Only negative codes are shown, for example "Failed to create graph.[-5]".
        if (built.nCode < 0)
            strError += "[" + std::to_string(built.nCode) + "]";
        if (!built.strDetail.empty())
            LogMasterF("%s (%s: %s)", strError.c_str(), device.DisplayName().c_str(), built.strDetail.c_str());
        return 1;
    }
    m_nWidth = pGraph->Header().biWidth;
    // Bitmap headers use a negative height to mark rows stored top first, whereas here only the
    // count of lines is wanted.
    m_nHeight = std::abs(pGraph->Header().biHeight);
    m_strDisplayName = device.DisplayName();
    m_strDevicePath = device.DevicePath();
    m_pGraph = std::move(pGraph);
    // Set before the graph is started, so the camera counts as open even if the start fails.
    m_nMode = nMode;

    // Whatever happens from here on shows at the first capture, not here.
    if (const std::int32_t nRun = m_pGraph->Run(kRunTimeoutMs); nRun != 0)
    {
        LogMasterF("Run failed. %d", nRun);
        if (std::string strWhy = m_pGraph->Error(); !strWhy.empty())
            LogMasterF("%s", strWhy.c_str());
    }
    else
        for (int nTry = 0; nTry < 10 && m_pGraph->SampleCount() == 0; ++nTry)
            m_pGraph->WaitForSampleAfter(0, 50);
    // After a good start, up to ten short waits have given the first sample time to arrive. The
    // open succeeds even if none came.
    return 0;
}

std::int32_t CKVRCamera::DoClose(std::string&)
{
    Release();
    return 0;
}

std::int32_t CKVRCamera::DoIsConnected(std::string&)
{
    TakeDeviceChanges();
    // OpenDevice stores the mode it was given, so opening with mode 0 would read as closed here.
    return m_nMode != 0 ? 1 : 0;
}

// Replaces m_pSample only when a new one is in hand; after a failure the previous sample and its
// serial number remain.
bool CKVRCamera::FetchSample()
{
    if (!m_pGraph)
    {
        Note("CameraControl not initialized.");
        return false;
    }
    std::int32_t nCode = 0;
    std::string strReason;
    auto pSample = m_pGraph->LatestSample(&nCode, &strReason);
    if (!pSample)
    {
        LogMasterF("GetCurrentBuffer failed. %d", nCode);
        if (!strReason.empty())
            LogMasterF("%s", strReason.c_str());
        return false;
    }
    m_pSample = std::move(pSample);
    return true;
}

std::int32_t CKVRCamera::DoCaptureFrame(CCameraFrame& frame, std::string& strError)
{
    TakeDeviceChanges();
    if (m_nMode == 0)
    {
        // A camera plugged in again starts with its own settings: it gets
        // the exposure and the scan lines it had before the next frame.
        const std::int32_t nShutter = m_nShutter, nLines = m_nHeight;
        // Both values were copied first because opening overwrites m_nHeight with the full height
        // of the new graph.
        Close(nullptr);
        Open(ModeFull, nullptr, nullptr);
        // Success is judged by the mode, not by the result of Open.
        if (m_nMode == 0)
        {
            strError = "Camera not initialized";
            return 1;
        }
        // The result is ignored, so a camera that refuses its old exposure still delivers a frame.
        if (nShutter > 0)
            SetShutter(nShutter, nullptr);
        // Only a smaller count is restored: 480 lines come back on a 960-line camera, while one
        // with 400 lines keeps its 400.
        if (nLines > 0 && nLines < m_nHeight)
            m_nHeight = nLines;
    }
    // A fetch that came back at once may have had an older sample in hand
    // than the one on its way; one more takes the newest.
    const auto t0 = std::chrono::steady_clock::now();
    if (!FetchSample())
    {
        strError = "Failed to get frame.";
        return 1;
    }
    // A first fetch of 2 ms is followed by a second, one of 5 ms or more is not. The second sample
    // replaces the first in m_pSample.
    if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(5) && !FetchSample())
    {
        strError = "Failed to get frame.";
        return 1;
    }

    CCaptureSample& sample = *m_pSample;
    const std::int32_t nFrameWidth = sample.Width();
    std::int32_t nLines = sample.Height();
    // The sample's own size rules, and m_nHeight can only shorten it; a height of 0 means no
    // limit.
    if (m_nHeight > 0 && m_nHeight < nLines)
        nLines = m_nHeight;

    if (FrameResult r = frame.PrepareBuffer(FrameBytes(nFrameWidth, nLines), FrameBufferRule::AtLeast); r != FrameOk)
    {
        LogMasterF("No frame buffer for %d x %d: %s", nFrameWidth, nLines, FrameResultText(r));
        strError = "Failed to get frame.";
        return 1;
    }

    frame.SetSize(nFrameWidth, nLines);
    CLentPicture lent(frame);
    CEntityPict& pict = lent.Pict();
    // Rows are top first, so fewer lines keep the top of the picture; the
    // grey is the raster translator's of the same colours, in one read of
    // the sample straight into the frame.
    sample.ToGrey(pict.m_pPixels, nLines, m_bInvert);
    // Degrees become radians, 90 giving about 1.571. Rotation comes before the flip, and swapping
    // the two would change the picture for most angles.
    if (m_nRotation != 0)
        pict.RotateXY_CCW2(m_nRotation * std::numbers::pi / 180.0, 0, 0);
    if (m_nFlip == 1)
        pict.FlipY();
    else if (m_nFlip == 2)
        pict.FlipX();
    return 0;
}

// The reason follows the general text directly, as in "Failed to set Exposure.Camera not
// initialized."
std::int32_t CKVRCamera::DoSetShutter(std::int32_t nShutter, std::string& strError)
{
    std::string strOwn;
    const std::int32_t nResult = SetExposure(nShutter, strOwn);
    if (nResult != 0)
        strError += "Failed to set Exposure." + strOwn;
    return nResult;
}

std::int32_t CKVRCamera::SetShutterThroughRegisters(CShutterRegisters& registers, double x)
{
    std::uint32_t nFrequency = 0;
    std::uint16_t nLines = 0, nClocksPerLine = 0, nLine = 0, nClock = 0;
    Note("Getting Clock Freq.");
    if (std::int32_t r = registers.GetClockFrequency(nFrequency); r < 0)
        return r;
    Note("VLine.");
    if (std::int32_t r = registers.GetLines(nLines); r < 0)
        return r;
    Note("Clock.");
    if (std::int32_t r = registers.GetClocksPerLine(nClocksPerLine); r < 0)
        return r;
    // Guards the division and the remainder below. The code is negative, so it reads as a failure
    // like the register errors.
    if (nClocksPerLine == 0)
        return DISP_E_DIVBYZERO;
    // The product is formed in double, so it cannot overflow as an integer would, and the fraction
    // is cut off. Going through 64 bits keeps totals above the signed 32-bit range intact.
    const std::uint32_t nTotal = std::uint32_t(std::int64_t(x * 0.75 * nLines * nClocksPerLine));
    Note("Get Shutter Line.");
    if (std::int32_t r = registers.GetShutterLine(nLine); r < 0)
        return r;
    if (std::int32_t r = registers.GetShutterClock(nClock); r < 0)
        return r;
    // An exposure of up to 500 makes x at most 1, so the line stays within three quarters of the
    // frame and fits 16 bits.
    const std::uint16_t nNewLine = std::uint16_t(nTotal / nClocksPerLine);
    LogMasterF("Put Shutter Line %d (%d).", nNewLine, nLine);
    if (std::int32_t r = registers.PutShutterLine(nNewLine); r < 0)
        return r;
    const std::uint16_t nNewClock = std::uint16_t(nTotal % nClocksPerLine);
    LogMasterF("Put Shuter Clock %d (%d).", nNewClock, nClock);
    if (std::int32_t r = registers.PutShutterClock(nNewClock); r < 0)
        return r;
    Note("Shutter Set.");
    return 0;
}

// Tries up to three routes and stops at the first that works: vendor registers, camera exposure,
// then picture brightness. m_nShutter changes only on success, because DoCaptureFrame sets that
// value again after a re-open.
std::int32_t CKVRCamera::SetExposure(std::int32_t nShutter, std::string& strError)
{
    TakeDeviceChanges();
    if (!m_pGraph)
    {
        strError = "Camera not initialized.";
        return 1;
    }
    // Opened afresh for each call and closed on return. It may be null; each route checks for
    // that, and the call then ends in an error.
    std::unique_ptr<IVideoControls> pControls = OpenVideoControls(m_strDisplayName, m_strDevicePath);

    if (m_strName.find("STUSBCAM") != std::string::npos)
    {
        Note("Setting the Shutter using STC Interface.");
        // A failure on this route is only logged, and the standard controls below get their turn.
        auto pRegisters = pControls ? CShutterRegisters::Find(*pControls) : nullptr;
        if (!pRegisters)
            Note("STC Interface not found.");
        else if (std::int32_t r = SetShutterThroughRegisters(*pRegisters, nShutter / 500.0); r != 0)
            LogMasterF("Failed to set exposure through STC Interface.[%d]", r);
        else
        {
            m_nShutter = nShutter;
            return 0;
        }
    }

    Note("Setting Shutter using IAMCameraControl Interface.");
    // The value sent is the natural logarithm of a thousandth of the exposure, cut towards zero:
    // 100 gives -2.3 and sends -2, and 1000 sends 0. The exposure has to be above 0 for the
    // logarithm to exist.
    auto pCameraControl = pControls ? CCameraControl::Find(*pControls) : nullptr;
    if (!pCameraControl)
        Note("IAMCameraControl Interface not found.");
    else if (std::int32_t r = pCameraControl->SetExposure(std::int32_t(std::log(nShutter / 1000.0))); r != 0)
        LogMasterF("Failed to set exposure through IAMCameraControl Interface.[%d]", r);
    else
    {
        m_nShutter = nShutter;
        return 0;
    }

    Note("Setting Gain using IAMVideoProcAmp Interface.");
    auto pProcAmp = pControls ? CVideoProcAmp::Find(*pControls) : nullptr;
    bool bSet = false;
    if (!pProcAmp)
        Note("IAMVideoProcAmp Interface not found.");
    else
    {
        VideoControlRange range;
        // A maximum of 0 counts as no range, since scaling by it could only give 0.
        if (std::int32_t r = pProcAmp->GetRange(CVideoProcAmp::Brightness, range); r != 0 || range.nMax == 0)
            LogMasterF("Failed to get brightness range.[%d]", r);
        else
        {
            // An exposure of 500 stands for full brightness: with a maximum of 255, 250 gives 127,
            // and anything above 500 is clamped. The 64-bit product avoids overflow for large
            // ranges.
            const std::int32_t nBrightness =
                std::clamp(std::int32_t(std::int64_t(range.nMax) * nShutter / 500), range.nMin, range.nMax);
            if (std::int32_t rs = pProcAmp->Set(CVideoProcAmp::Brightness, nBrightness); rs != 0)
                LogMasterF("Failed to set brightness %d.[%d]", nBrightness, rs);
            else
                bSet = true;
        }
        // Contrast goes to its maximum and the others to their minimum, whether or not the
        // brightness was set. Their results do not count, and a property without a readable range
        // is left alone.
        for (CVideoProcAmp::Property p :
             {CVideoProcAmp::Contrast, CVideoProcAmp::Hue, CVideoProcAmp::Saturation, CVideoProcAmp::Sharpness})
        {
            VideoControlRange other;
            if (pProcAmp->GetRange(p, other) == 0)
                pProcAmp->Set(p, p == CVideoProcAmp::Contrast ? other.nMax : other.nMin);
        }
    }
    if (!bSet)
    {
        strError = "Failed to set exposure.";
        return 1;
    }
    m_nShutter = nShutter;
    return 0;
}

// A configured focus program replaces the camera's own controls altogether, even when it fails to
// start. The settings are loaded on each call, so a change applies without re-opening the camera.
void CKVRCamera::RunAutoFocus()
{
    const CUsbSettings settings = CUsbSettings::Load();
    if (!settings.strFocusProgram.empty())
    {
        if (LaunchApp(settings.strFocusProgram, {}, true, false) < 0)
            LogMasterF("The focus program %s could not be started.", settings.strFocusProgram.c_str());
        return;
    }
    std::unique_ptr<IVideoControls> pControls = OpenVideoControls(m_strDisplayName, m_strDevicePath);
    // Filled only as a probe: a query that returns 0 shows that the control exists. The single
    // focus run is preferred, and continuous focus is switched on only where that is absent.
    VideoControlRange range;
    if (!pControls)
        Note("The camera has no focus controls.");
    else if (pControls->QueryRange(V4L2_CID_AUTO_FOCUS_START, range) == 0)
        pControls->Set(V4L2_CID_AUTO_FOCUS_START, 1);
    else if (pControls->QueryRange(V4L2_CID_FOCUS_AUTO, range) == 0)
        pControls->Set(V4L2_CID_FOCUS_AUTO, 1);
    else
        Note("The camera has no auto focus.");
}

// Other codes are ignored. The result is 0 even when focusing fails, and such a failure shows only
// in the log.
std::int32_t CKVRCamera::DoControl(std::int32_t nCode, std::intptr_t, std::intptr_t)
{
    if (nCode == AutoFocus && CameraOffersAutoFocus(m_strName))
        RunAutoFocus();
    return 0;
}
