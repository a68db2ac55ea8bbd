// The main frame's side of the camera: when the camera session is asked to
// load, open, capture and close, the window timers of the live feed, and the
// operator's camera commands.
#include "CMainFrame.h"

#include "CCameraFrame.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "KVRStringTable.h"
#include "KVRText.h"
#include "StationStrings.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <map>

namespace
{
class CQtWindowTimers : public IWindowTimers
{
public:
    explicit CQtWindowTimers(CMainFrame& frame) : m_frame(frame) {}
    void SetTimer(int id, int ms) override
    {
        std::unique_ptr<QTimer>& timer = m_timers[id];
        if (!timer)
        {
            timer = std::make_unique<QTimer>();
            QObject::connect(timer.get(), &QTimer::timeout, [this, id] { m_frame.OnTimer(id); });
        }
        timer->start(std::max(ms, 0));
    }
    void KillTimer(int id) override
    {
        if (auto it = m_timers.find(id); it != m_timers.end())
            it->second->stop();
    }

private:
    CMainFrame& m_frame;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};

} // namespace

// --- timers ---------------------------------------------------------------------

void CMainFrame::SetTimers(IWindowTimers* timers)
{
    m_pTimers = timers;
}

void CMainFrame::SetTimer(int id, int ms)
{
    if (!m_pTimers)
    {
        if (!m_pOwnTimers)
            m_pOwnTimers = std::make_unique<CQtWindowTimers>(*this);
        m_pTimers = m_pOwnTimers.get();
    }
    m_pTimers->SetTimer(id, ms);
}

void CMainFrame::KillTimer(int id)
{
    if (m_pTimers)
        m_pTimers->KillTimer(id);
}

void CMainFrame::OnTimer(int id)
{
    if (id == ReconnectTimer)
    {
        KillTimer(ReconnectTimer);
        PostMessage(WM_LINK_RECONNECT);
        return;
    }
    if (id != CCameraSession::LiveTimer)
        return;
    // A timer slot is an event-loop boundary.
    try
    {
        KillTimer(CCameraSession::LiveTimer);
        CaptureFrame();
        RefreshImage(0);
        // 80 ms after the frame was shown, whatever the mode: the capture
        // itself sets the pace of the feed.
        if (m_bLive)
            SetTimer(CCameraSession::LiveTimer, CCameraSession::LiveFrameDelay);
    }
    catch (const std::exception& e)
    {
        LogErrorF("Live feed frame failed: %s", e.what());
    }
    catch (...)
    {
        LogError("Live feed frame failed: Unknown exception");
    }
}

// --- plug-in ----------------------------------------------------------------------

bool CMainFrame::LoadCameraPlugin(int kind)
{
    StopLive(true);
    m_session.Unload();
    std::string failure;
    if (!m_session.LoadLibrary(kind, failure))
    {
        LogInfo(failure);
        if (!g_bHiddenModeActive)
            m_pUI->MessageBox(failure);
    }
    return CreateCameraObject();
}

bool CMainFrame::CreateCameraObject()
{
    // A plug-in that could not make its camera has nothing to open.
    if (!m_session.CreateCamera())
        return false;
    LoadPreferences();
    return true;
}

// --- opening and closing --------------------------------------------------------------

bool CMainFrame::OpenCamera(int mode, bool live)
{
    if (m_bLive)
    {
        KillTimer(CCameraSession::LiveTimer);
        m_bLive = false;
    }
    if (!m_pController || !m_pCamera)
        return false;
    IKVRCamera* camera = m_pCamera;

    if (camera->m_nMode != mode)
    {
        SetStatusText(IDToString(IDS_CONNECTING_CAMERA), false);
        const std::string id = m_session.CameraIdFor(m_pController->GetProfileName(), m_prefs.m_strCameraId);
        CameraOpenSettings settings{m_prefs.m_nShutter, m_prefs.m_nGain, m_prefs.m_bStrobe,
                                    m_prefs.m_bManualThreshold ? m_prefs.m_nThresholdVal : 0};
        std::string error;
        if (!m_session.Open(mode, id, settings, error))
        {
            SetStatusText(error, true);
            return false;
        }
        SetStatusText(IDToString(IDS_CAMERA_CONNECTED), false);
        // A camera that refuses the stored exposure keeps its own, which then
        // becomes the preference.
        m_prefs.m_nShutter = settings.shutter;

        // The camera's own size claim is not trusted with the allocation.
        const std::size_t bytes = FrameBytes(camera->m_nWidth, camera->m_nHeight);
        if (bytes > 0 && bytes <= kMaxFrameBytes &&
            m_picFrame.Initialize(CEntityPict::FlagGrey, camera->m_nWidth, camera->m_nHeight,
                                  m_prefs.m_dResolutionX, m_prefs.m_dResolutionY, nullptr,
                                  nullptr) == PictOk &&
            m_picFrame.m_pPixels)
            std::memset(m_picFrame.m_pPixels, 255, bytes);
        else
        {
            LogInfoF("The camera reports a frame of %d x %d pixels.", camera->m_nWidth, camera->m_nHeight);
            m_picFrame.Clear();
        }
        NewFrame();
        // A new picture size: the view starts over (refresh and best fit).
        m_nViewFlags = 0;
        m_pUI->ResetView();
    }
    if (m_nViewTool == ToolSelectFiducial)
    {
        m_nViewTool = ToolPan;
        m_pUI->SetViewTool(ToolPan);
    }
    m_bShowResult = false;
    if (live)
    {
        SetTimer(CCameraSession::LiveTimer, CCameraSession::FirstLiveFrameDelay(mode));
        m_bLive = true;
        // The mode asked for, not the camera's: a plug-in may serve the live
        // feed from its full mode, and the menu still shows which feed runs.
        m_nLiveMode = mode;
    }
    return true;
}

void CMainFrame::StopLive(bool closeCamera)
{
    KillTimer(CCameraSession::LiveTimer);
    m_bLive = false;
    if (closeCamera)
        m_session.Close();
}

void CMainFrame::ReconnectCamera()
{
    StopLive(true);
    OpenCamera(ModeFull, false);
}

// --- commands ---------------------------------------------------------------------------

void CMainFrame::OnLiveCamera(int mode)
{
    SetStatusText("");
    if (!m_pCamera)
        return;
    if (m_bLive && m_nLiveMode == mode)
        StopLive(false);
    else
        OpenCamera(mode, true);
}

void CMainFrame::OnSnapShot()
{
    SetStatusText("");
    if (OpenCamera(ModeFull, false) && CaptureFrame())
        RefreshImage(0);
}

CommandState CMainFrame::GetCameraCommandState(int id) const
{
    CommandState state;
    switch (id)
    {
    case ID_LIVE_CAMERA:
    case ID_LIVE_CAMERA_PREVIEW:
        if (m_pCamera)
        {
            const int mode = id == ID_LIVE_CAMERA ? ModeFull : ModePreview;
            state.keepDefault = false;
            state.enabled = !m_bControlDialogOpen;
            state.checked = m_bLive && m_nLiveMode == mode;
        }
        break;
    case ID_SNAPSHOT:
        state.keepDefault = false;
        state.enabled = !m_bControlDialogOpen;
        break;
    case ID_RECONNECT_CAMERA:
        state.keepDefault = false;
        break;
    case ID_AUTO_FOCUS:
        state.keepDefault = false;
        state.enabled = m_session.OffersAutoFocus();
        break;
    case ID_LIGHT_ONOFF:
        state.keepDefault = false;
        state.enabled = m_pCamera != nullptr;
        break;
    default:
        break;
    }
    return state;
}
