// The camera session: loading the camera plug-in, opening and closing the
// camera, the live feed timer and the operator's camera commands.
#include "CMainFrame.h"

#include "CCameraFrame.h"
#include "CVersionInfo.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "KVRCameraKinds.h"
#include "KVRStringTable.h"
#include "KVRSystem.h"
#include "KVRText.h"
#include "StationStrings.h"

#include <QObject>
#include <QTimer>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace
{
const int LiveTimer = 1;

// For the test suite only: the bare file name of a plug-in that stands in for
// the kinds whose plug-ins are not part of this system (5 to 8). The kinds a
// real station is configured with (1 to 4, and the fallback 2) never read it.
const char* const TestPluginVariable = "KVR_STATION_TEST_PLUGIN";

// The system version takes part in choosing the file name. A kind that FindCameraKind does not
// know keeps the name chosen first.
std::string PluginFileFor(int kind)
{
    std::string file = CameraPluginFileName(kind, GetWinVersion() > PackWinVersion(6, 0));
    const CameraKindInfo* info = FindCameraKind(kind);
    if (info && !info->bInThisSystem)
    {
        const char* stand = std::getenv(TestPluginVariable);
        // A bare name only: the plug-in is looked up beside the station like any other.
        if (stand && *stand && !std::strchr(stand, '/'))
            file = stand;
    }
    return file;
}

// A plug-in must not let an exception out; one that does is broken, and the
// station turns it into the failure of that call instead of losing the command.
template <class R, class Call> R Guarded(R failure, std::string* error, const char* what, Call&& call)
{
    // The failure value must be one the caller reads as failure, such as 1 for Open. Details of
    // the exception go to the log only; the error text, if asked for, is overwritten with a fixed
    // one.
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        LogErrorF("The camera plug-in's %s failed: Unknown exception (%s)", what, e.what());
    }
    catch (...)
    {
        LogErrorF("The camera plug-in's %s failed: Unknown exception", what);
    }
    if (error)
        *error = "Unknown exception";
    return failure;
}

// Window timers on top of QTimer, one for each id, made at first use and then kept. They fire
// through the event loop of the thread that made them.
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
        // Starting a running timer restarts it with the new interval. It repeats until it is
        // stopped.
        timer->start(std::max(ms, 0));
    }
    void KillTimer(int id) override
    {
        // Stopped but not erased: OnTimer calls this from within the timer's own timeout signal,
        // and destroying the QTimer there would delete the sender while it is still emitting.
        if (auto it = m_timers.find(id); it != m_timers.end())
            it->second->stop();
    }

private:
    CMainFrame& m_frame;
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};

// Path of a loaded library, for its version stamp.
std::string LibraryPath(void* handle)
{
    // The loader owns the name, so it is copied out. An empty string means that the path could not
    // be found.
    link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return std::string();
    return map->l_name;
}
} // namespace

// --- timers ---------------------------------------------------------------------

void CMainFrame::SetTimers(IWindowTimers* timers)
{
    // The pointer is only borrowed and must outlive its use here. After null, the next SetTimer
    // goes back to the window's own Qt timers.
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
    if (id != LiveTimer)
        return;
    // A timer slot is an event-loop boundary.
    try
    {
        // The Qt timer repeats by itself, so it is stopped first and armed again only after the
        // work. The live flag is read after the capture, so a stop that came in the meantime
        // holds.
        KillTimer(LiveTimer);
        CaptureFrame();
        RefreshImage(0);
        // 80 ms after the frame was shown, whatever the mode: the capture
        // itself sets the pace of the feed.
        if (m_bLive)
            SetTimer(LiveTimer, 80);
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

void CMainFrame::UnloadCameraPlugin()
{
    if (m_pCamera)
    {
        // The member is cleared first, so that nothing reached from the destructor finds a
        // half-destroyed camera. The object must go before dlclose, because its destructor's code
        // lives in the library.
        IKVRCamera* camera = m_pCamera;
        m_pCamera = nullptr;
        Guarded(0, nullptr, "destructor",
                [camera]
                {
                    delete camera;
                    return 0;
                });
    }
    if (m_hCameraModule)
    {
        try
        {
            dlclose(m_hCameraModule);
        }
        catch (...)
        {
        }
        m_hCameraModule = nullptr;
    }
}

bool CMainFrame::LoadCameraPlugin(int kind)
{
    // The order is fixed: the camera is closed while its object still exists, then the object is
    // deleted and the library released, and only then is the next one loaded.
    StopLive(true);
    UnloadCameraPlugin();

    const std::string file = PluginFileFor(kind);
    // Clears any older error, so that the reason read below belongs to this dlopen. RTLD_NOW makes
    // missing functions fail here instead of at a later call, and RTLD_LOCAL keeps the plug-in's
    // symbols from resolving those of libraries loaded later.
    dlerror();
    m_hCameraModule = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hCameraModule)
    {
        const char* reason = dlerror();
        const std::string text = "Could not load " + file + ".\r\n" + (reason ? reason : "");
        LogInfo(text);
        if (!g_bHiddenModeActive)
            m_pUI->MessageBox(text);
    }
    // Also reached after a failed load; the null handle then makes it return false.
    return CreateCameraObject();
}

// Makes the camera from the loaded library and then loads the preferences. On false the library
// may stay loaded without a camera, until UnloadCameraPlugin releases it.
bool CMainFrame::CreateCameraObject()
{
    if (!m_hCameraModule)
        return false;
    auto create = reinterpret_cast<CreateCameraFunc>(dlsym(m_hCameraModule, kCreateCameraExport));
    if (!create)
    {
        LogDetailF("%s has no %s export.", LibraryPath(m_hCameraModule).c_str(), kCreateCameraExport);
        return false;
    }
    m_pCamera = Guarded<IKVRCamera*>(nullptr, nullptr, "CreateCamera", [create] { return create(); });
    // A plug-in that could not make its camera has nothing to open.
    if (!m_pCamera)
        return false;
    LoadPreferences();
    return true;
}

// --- camera calls -------------------------------------------------------------------

int CMainFrame::CameraControl(int code, std::intptr_t param, std::intptr_t param2, int failure)
{
    // The caller's failure value answers both for a missing camera and for a call that threw, so
    // it should differ from the results the caller expects.
    if (!m_pCamera)
        return failure;
    IKVRCamera* camera = m_pCamera;
    return Guarded(failure, nullptr, "Control", [&] { return camera->Control(code, param, param2); });
}

int CMainFrame::CameraSetShutter(int shutter, std::string* error)
{
    // Without a camera the result is 1 and the error text is left untouched.
    if (!m_pCamera)
        return 1;
    IKVRCamera* camera = m_pCamera;
    return Guarded(1, error, "SetShutter", [&] { return camera->SetShutter(shutter, error); });
}

// --- opening and closing --------------------------------------------------------------

bool CMainFrame::OpenCamera(int mode, bool live)
{
    // Any running feed ends here, even if the opening then fails; only a successful call with live
    // set starts it again.
    if (m_bLive)
    {
        KillTimer(LiveTimer);
        m_bLive = false;
    }
    if (!m_pController || !m_pCamera)
        return false;
    IKVRCamera* camera = m_pCamera;

    // A camera already in the wanted mode is not connected again. A snapshot during a ModeFull
    // feed, for example, skips this whole block and keeps the connection and the picture.
    if (camera->m_nMode != mode)
    {
        // Handed over before Open, so that the plug-in can already find the stored exposure while
        // it connects.
        camera->m_nShutter = m_nShutter;
        SetStatusText(IDToString(IDS_CONNECTING_CAMERA), false);
        // The controller's profile name identifies the camera, except for kinds marked as opening
        // with their own camera id.
        std::string id = m_pController->GetProfileName();
        if (const CameraKindInfo* info = FindCameraKind(camera->m_nCameraType);
            info && info->bOpensWithCameraId)
            id = m_strCameraId;
        std::string error;
        // A plug-in that throws counts as result 1, with the error text filled in by Guarded, so
        // both kinds of failure reach the status bar the same way.
        if (Guarded(1, &error, "Open", [&] { return camera->Open(mode, id.c_str(), &error); }) != 0)
        {
            SetStatusText(error, true);
            return false;
        }
        SetStatusText(IDToString(IDS_CAMERA_CONNECTED), false);
        // A camera that refuses the stored exposure keeps its own, which then
        // becomes the preference.
        if (m_nShutter != 0)
            Guarded(1, nullptr, "SetShutter", [&] { return camera->SetShutter(m_nShutter, nullptr); });
        // Read back after the attempt above. With a stored exposure of 0 nothing was sent, and the
        // camera's own value is taken over here.
        m_nShutter = camera->m_nShutter;
        CameraControl(IKVRCamera::SetGain, m_nGain, 0);
        CameraControl(IKVRCamera::SetStrobe, m_bStrobe ? 1 : 0, 0);
        // Without the manual threshold a 0 is sent, not the stored value.
        CameraControl(IKVRCamera::SetThreshold, m_bManualThreshold ? m_nThresholdVal : 0, 0);

        // The camera's own size claim is not trusted with the allocation.
        const std::size_t bytes = FrameBytes(camera->m_nWidth, camera->m_nHeight);
        // The size is checked before Initialize sees it, and the pixels are filled only after it
        // succeeded. The picture is white until the first capture. A refused size clears the
        // picture but does not fail the opening.
        if (bytes > 0 && bytes <= kMaxFrameBytes &&
            m_picFrame.Initialize(CEntityPict::FlagGrey, camera->m_nWidth, camera->m_nHeight, m_dResolutionX,
                                  m_dResolutionY, nullptr, nullptr) == PictOk &&
            m_picFrame.m_pPixels)
            std::memset(m_picFrame.m_pPixels, 255, bytes);
        else
        {
            LogInfoF("The camera reports a frame of %d x %d pixels.", camera->m_nWidth, camera->m_nHeight);
            m_picFrame.Clear();
        }
        // A new picture size: the view starts over (refresh and best fit).
        RefreshImage(0);
        m_pUI->ViewCommand(ID_BEST_FIT);
    }
    if (m_nViewTool == ToolSelectFiducial)
    {
        m_nViewTool = ToolPan;
        m_pUI->SetViewTool(ToolPan);
    }
    m_bShowResult = false;
    if (live)
    {
        // This is only the wait before the first frame, 80 ms for preview and 450 ms otherwise;
        // from then on OnTimer sets 80 ms in either mode.
        SetTimer(LiveTimer, mode == ModePreview ? 80 : 450);
        m_bLive = true;
    }
    return true;
}

// Ends the feed, and with closeCamera the connection too. Without it the camera stays open in its
// mode, so that a later OpenCamera for the same mode need not connect again. Mode 0 stands for a
// closed camera and skips the Close call.
void CMainFrame::StopLive(bool closeCamera)
{
    KillTimer(LiveTimer);
    m_bLive = false;
    if (closeCamera && m_pCamera && m_pCamera->m_nMode != 0)
    {
        IKVRCamera* camera = m_pCamera;
        Guarded(1, nullptr, "Close", [camera] { return camera->Close(nullptr); });
    }
}

void CMainFrame::ReconnectCamera()
{
    // Closing comes first because OpenCamera does not connect while the camera's mode is still
    // ModeFull. A feed that was running is not resumed.
    StopLive(true);
    OpenCamera(ModeFull, false);
}

// --- commands ---------------------------------------------------------------------------

void CMainFrame::OnLiveCamera(int mode)
{
    SetStatusText("");
    if (!m_pCamera)
        return;
    // The command toggles: given again for the running mode, it stops the feed and leaves the
    // camera open. Given for the other mode, it switches over: with a preview running, ModeFull
    // reopens the camera and goes on live.
    if (m_bLive && m_pCamera->m_nMode == mode)
        StopLive(false);
    else
        OpenCamera(mode, true);
}

void CMainFrame::OnSnapShot()
{
    SetStatusText("");
    // OpenCamera ends a running feed, so a snapshot leaves a still picture. The view is redrawn
    // only if the capture succeeded.
    if (OpenCamera(ModeFull, false) && CaptureFrame())
        RefreshImage(0);
}

void CMainFrame::OnAutoFocus()
{
    CameraControl(IKVRCamera::AutoFocus, 0, 0);
}

void CMainFrame::OnToggleLight()
{
    CameraControl(IKVRCamera::ToggleLight, 0, 0);
}

// Commands not handled here, and the live commands while there is no camera, return the default
// state untouched. For the others keepDefault is cleared, so that the values set here apply.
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
            // Checked only for the mode that is running, so the two live commands are never
            // checked together.
            state.checked = m_bLive && m_pCamera->m_nMode == mode;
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
        // The camera's reported name decides, by a case-sensitive search, not its kind.
        state.enabled = m_pCamera && m_pCamera->m_strName.find("IPEVO") != std::string::npos;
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

std::string CMainFrame::CameraAboutLines() const
{
    std::string lines;
    if (m_pCamera)
    {
        switch (m_pCamera->m_nCameraType)
        {
        case KindFireWire:
            lines += "\nCameraType : FireWire";
            break;
        case KindEthernet:
            lines += "\nCameraType : Ethernet";
            break;
        case KindUSB:
            lines += "\nCameraType : USB";
            break;
        default:
            break;
        }
    }
    // Tested apart from the camera, because a library can be loaded without having made one; its
    // version is then still listed.
    if (m_hCameraModule)
    {
        CVersionInfo version(LibraryPath(m_hCameraModule));
        lines += FormatString("\nCamera dll %d.%d.%d.%d\n", version.m_nMajor, version.m_nMinor,
                              version.m_nRelease, version.m_nBuild);
    }
    return lines;
}
