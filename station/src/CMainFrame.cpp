/*
 * Receives work for the station's main window from other threads and from the window itself, and
 * carries it out on the window thread. PostToMainFrame puts a message into m_queue, the queue's
 * wake hook posts a Qt event, and CQueueWaker answers it with DispatchPending, which hands each
 * message to WindowProc and, for window commands, on to OnCommand. A command that has to wait
 * calls PumpMessagesFor, which runs the same dispatch nested, so m_nBusy and m_nPumpDepth decide
 * what may run inside it. The rest starts and ends the station (controller link first, then camera
 * plug-in, then camera) and manages the fiducial templates and the selection of a new one. The
 * registered frame pointer tells the loops whether the window still exists.
 */
#include "CMainFrame.h"
#include "StationStamps.h"
#include "ControllerCallbacks.h"
#include "Preferences.h"
#include "SettingsValues.h"

#include "CErrorReporter.h"
#include "CVersionInfo.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "IXMIDocument.h"
#include "KVRFiles.h"
#include "KVRStringTable.h"
#include "KVRText.h"
#include "StationStrings.h"
#include "XMLFile.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <strings.h>
#include <thread>


bool g_bHiddenRequested = false;
// While true, StartStation does not open the log window on a failed start. Showing the window, by
// WM_SHOW_UI or ShowUserInterface, clears it.
bool g_bHiddenModeActive = false;

namespace
{
// Guards g_pMainFrame, which is read by threads that post and changed by the window's construction
// and destruction. It is not recursive, and PostToMainFrame holds it during the post, so neither
// PostMessage nor the queue's wake hook may call GetMainFrame: that would deadlock.
std::mutex g_frameMutex;
CMainFrame* g_pMainFrame = nullptr;

// Lies in Qt's range for user events: QEvent::User is 1000, so this is 33768, below the limit of
// 65535.
const QEvent::Type WakeEvent = QEvent::Type(QEvent::User + 0x8000);

// Lives on the window thread; a posted wake event makes it drain the queue.
class CQueueWaker : public QObject
{
public:
    explicit CQueueWaker(CMainFrame* frame) : m_pFrame(frame) {}
    bool event(QEvent* e) override
    {
        if (e->type() != WakeEvent)
            return QObject::event(e);
        // One event drains everything that may run now, so further wake events of the same burst
        // may find nothing left to do.
        m_pFrame->DispatchPending();
        return true;
    }

private:
    CMainFrame* m_pFrame;
};

std::string Spaces8() { return std::string(8, ' '); }


struct FiducialFile
{
    std::string title;
    std::string path;
};

// The fiducial folder's bitmaps in the order the folder lists them (by name).
std::vector<FiducialFile> EnumFiducialFiles(const std::string& folder)
{
    // The error_code overloads keep a missing or unreadable folder from throwing; the list is then
    // empty. An entry whose type cannot be read is skipped, and the increment sets ec afresh, so
    // it does not end the loop.
    std::vector<FiducialFile> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        if (!it->is_regular_file(ec))
            continue;
        const std::string name = it->path().filename().string();
        // The last dot counts and the extension is compared without case: "3_Top.v2.BMP" gets the
        // title "3_Top.v2".
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || strcasecmp(name.c_str() + dot, ".bmp") != 0)
            continue;
        files.push_back({name.substr(0, dot), it->path().string()});
    }
    // The directory iterator promises no order. This one is by characters, not by number, so
    // "10_A.bmp" comes before "2_B.bmp"; it also decides which of two files with the same number
    // LoadFiducialByNumber takes.
    std::sort(files.begin(), files.end(),
              [](const FiducialFile& a, const FiducialFile& b) { return a.path < b.path; });
    return files;
}
} // namespace

CMainFrame* GetMainFrame()
{
    std::lock_guard<std::mutex> lock(g_frameMutex);
    return g_pMainFrame;
}

// Callable from any thread. The lock is held until the message is queued, so the window cannot
// unregister and go away between the check and the post. False when there is no window or the
// queue refuses the message.
bool PostToMainFrame(std::uint32_t message, std::int64_t wParam, std::vector<char> buffer, std::uint64_t connection)
{
    std::lock_guard<std::mutex> lock(g_frameMutex);
    if (!g_pMainFrame)
        return false;
    return g_pMainFrame->PostMessage(message, wParam, std::move(buffer), connection);
}

int StationStringsAnchor();

// m_pUI starts at the null UI, and SetUI puts it back there for a null argument, so the code here
// calls through m_pUI without checking it.
CMainFrame::CMainFrame() : m_recorder([](const std::string& line) { LogInfo(line); }), m_pUI(&m_nullUI)
{
    StationStringsAnchor();
    m_picFrame.Initialize(CEntityPict::FlagGrey, 800, 600, 1000.0, 1000.0, nullptr, nullptr);
    m_picDigitized.Initialize(CEntityPict::FlagGrey, 800, 600, 1000.0, 1000.0, nullptr, nullptr);
    m_picEroded.Initialize(CEntityPict::FlagGrey, 800, 600, 1000.0, 1000.0, nullptr, nullptr);
    m_strFramePath = (std::filesystem::path(GetApplicationDataPath("DebugFrames", false)) / "TL_Frame.jpg").string();

    // A QObject belongs to the thread that creates it and gets its posted events there, so the
    // frame must be constructed on the window thread. That is what moves the dispatch from the
    // posting thread to this one.
    m_pWaker = std::make_unique<CQueueWaker>(this);
    QObject* waker = m_pWaker.get();
    // Runs on whichever thread posts; postEvent is thread-safe and takes ownership of the event.
    // Without a Qt application no event is sent, and PumpMessagesFor polls the queue itself.
    m_queue.SetWake([waker] {
        if (QCoreApplication::instance())
            QCoreApplication::postEvent(waker, new QEvent(WakeEvent));
    });
    // Registered last: from here on other threads can post, and the queue and its wake hook must
    // be ready by then.
    std::lock_guard<std::mutex> lock(g_frameMutex);
    g_pMainFrame = this;
}

// Unregisters before anything is torn down, so that PostToMainFrame returns false from then on.
// The comparison with this leaves the registration of another frame alone, and does nothing when
// OnDestroy has already cleared it.
CMainFrame::~CMainFrame()
{
    {
        std::lock_guard<std::mutex> lock(g_frameMutex);
        if (g_pMainFrame == this)
            g_pMainFrame = nullptr;
    }
    m_queue.SetWake(nullptr);
    delete m_pController;
    m_pController = nullptr;
    m_session.Unload();
}

void CMainFrame::SetUI(IMainFrameUI* ui) { m_pUI = ui ? ui : &m_nullUI; }

// --- the message queue ---------------------------------------------------------

bool CMainFrame::PostMessage(std::uint32_t message, std::int64_t wParam, std::vector<char> buffer,
                             std::uint64_t connection)
{
    StationMessage msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.buffer = std::move(buffer);
    msg.connection = connection;
    return m_queue.Post(std::move(msg));
}

// Makes link the current controller, or none for null. The old hold hook goes first because it
// captures a raw pointer to the previous link. That link is not deleted here; a caller who
// replaces it must keep the pointer and delete it, as DestroyController does.
void CMainFrame::AttachController(IControllerLink* link)
{
    m_queue.SetHold(nullptr);
    m_pController = link;
    if (link)
        m_queue.SetHold([link](bool hold) { link->HoldReading(hold); });
}

void CMainFrame::ReportQueuePressure()
{
    // Told by the window thread, once per burst: a flood must not become a
    // flood of log records as well.
    const CStationQueue::Pressure p = m_queue.TakePressure();
    if (p.dropped > 0)
        LogErrorF("%zu vision commands dropped: %zu commands or %zu bytes were already waiting.", p.dropped,
                  CStationQueue::MaxWaitingCommands, CStationQueue::MaxWaitingCommandBytes);
    if (p.holds > 0)
        LogInfoF("The controller sent vision commands faster than they were handled: reading from it was paused %zu "
                 "times (at %zu commands or %zu bytes waiting).",
                 p.holds, CStationQueue::MaxWaitingCommands / 2, CStationQueue::MaxWaitingCommandBytes / 2);
}

// Applied by DispatchPending to each queued message. Everything else, such as link status and
// WM_SHOW_UI, still passes while a command is busy, so the window keeps reacting during a wait.
bool CMainFrame::IsHeld(const StationMessage& msg) const
{
    // A second vision command (or a camera reset) must not run inside the one
    // that waits in PumpMessagesFor: it stays queued until that one replied.
    return m_nBusy > 0 && (msg.message == WM_VISION_COMMAND || msg.message == WM_CAMERA_RESET);
}

// Can run nested: a command handled here may wait in PumpMessagesFor, which dispatches again. The
// filter reads m_nBusy afresh at every Take, so a vision command held back in the inner call is
// picked up by the outer loop once the waiting command is done, without a new wake event.
void CMainFrame::DispatchPending()
{
    StationMessage msg;
    while (m_queue.Take(msg, [this](const StationMessage& m) { return !IsHeld(m); }))
    {
        if (msg.message == WM_COMMAND && m_nPumpDepth > 0)
        {
            // A window command given during a wait is discarded, not postponed; otherwise clicks
            // made meanwhile would all run afterwards, on a state the user did not see.
            LogDetailF("Command %lld dropped while waiting", static_cast<long long>(msg.wParam));
            continue;
        }
        WindowProc(msg);
        // The message may have ended the window. After that no member may be touched, not even the
        // queue for the next Take.
        if (GetMainFrame() != this)
            return;
    }
}

// Exceptions end here, because they must not travel through Qt's event delivery. The failed
// message is logged and the loop goes on with the next one.
void CMainFrame::WindowProc(const StationMessage& msg)
{
    try
    {
        switch (msg.message)
        {
        case WM_LINK_STATUS:
            UpdateTitle(true);
            // The link needs a moment after a loss before a new attempt makes sense.
            if (msg.wParam == LinkStatusLost)
                SetTimer(ReconnectTimer, ReconnectPauseMs);
            break;
        case WM_VISION_COMMAND:
            StationStamp("dispatched");
            ReportQueuePressure();
            if (msg.buffer.empty())
                break;
            // A command of a controller that is gone: its answer could only
            // reach the next controller, which would take it for its own.
            if (msg.connection != 0 && m_pController && msg.connection != m_pController->GetConnection())
            {
                // Connection 0 means the message is tied to no connection, and it is not checked.
                // A command from connection 3 is dropped once the controller reports connection 4.
                LogInfoF("Vision command \"V%s\" dropped: the connection it came on (%llu) is gone.",
                         OutsideText(msg.buffer.data()).c_str(), static_cast<unsigned long long>(msg.connection));
                break;
            }
            {
                CCommandScope scope(*this);
                // Saved and put back because commands can nest. While the command runs,
                // StartSelectionFor copies this number so that a much later cancel still answers
                // the connection that asked.
                const std::uint64_t outer = m_nCommandConnection;
                m_nCommandConnection = msg.connection;
                HandleVisionCommand(msg.buffer.data());
                m_nCommandConnection = outer;
            }
            break;
        case WM_CAMERA_RESET:
        {
            CCommandScope scope(*this);
            ReconnectCamera();
            break;
        }
        case WM_LINK_RECONNECT:
            theErrorReporter.ClearTempLog(__FILE__, __LINE__);
            if (m_pController)
                ReconnectToTavi(m_pController);
            break;
        case WM_SHOW_UI:
            g_bHiddenModeActive = false;
            m_pUI->ShowMainWindow(WindowShow::Restored);
            break;
        case WM_COMMAND:
            OnCommand(int(msg.wParam));
            break;
        default:
            break;
        }
    }
    catch (const std::exception& e)
    {
        LogErrorF("Message 0x%X failed: %s", msg.message, e.what());
    }
    catch (...)
    {
        LogErrorF("Message 0x%X failed: Unknown exception", msg.message);
    }
}

void CMainFrame::OnCommand(int id)
{
    switch (id)
    {
    case ID_SHOW_FIND_RESULT:
        ShowFindResult();
        break;
    case ID_FIND_FIDUCIAL:
        OnFindFiducialCommand();
        break;
    case ID_APP_ABOUT:
        OnAppAbout();
        break;
    case ID_CANCEL_SELECTION:
        CancelFiducialSelect();
        break;
    case ID_LIVE_CAMERA:
        OnLiveCamera(ModeFull);
        break;
    case ID_LIVE_CAMERA_PREVIEW:
        OnLiveCamera(ModePreview);
        break;
    case ID_SNAPSHOT:
        OnSnapShot();
        break;
    case ID_RECONNECT_CAMERA:
        ReconnectCamera();
        break;
    case ID_AUTO_FOCUS:
        m_session.Control(IKVRCamera::AutoFocus, 0, 0);
        break;
    case ID_LIGHT_ONOFF:
        m_session.Control(IKVRCamera::ToggleLight, 0, 0);
        break;
    case ID_OPEN_IMAGE_FILE:
        OnOpenImageFile();
        break;
    case ID_SAVE_FRAME:
        OnSaveFrame();
        break;
    case ID_PAN:
        m_nViewTool = ToolPan;
        m_pUI->ViewCommand(id);
        break;
    case ID_ZOOM_WINDOW:
        m_nViewTool = ToolZoomWindow;
        m_pUI->ViewCommand(id);
        break;
    // These change only the view and leave the current tool as it is, unlike pan and zoom window
    // above.
    case ID_NORMAL_SIZE:
    case ID_BEST_FIT:
    case ID_ZOOM_IN:
    case ID_ZOOM_OUT:
        m_pUI->ViewCommand(id);
        break;
    case ID_CREATE_FIDUCIAL:
        StartFiducialSelect();
        break;
    case ID_SELECT_OBJECT:
        m_nViewTool = ToolPickObject;
        m_pUI->SetViewTool(ToolPickObject);
        break;
    case ID_DIGITIZE:
        ToggleDigitizedView();
        break;
    case ID_SAVE_FIDUCIAL:
        // Clears the pane first, so that a message left from before is not taken for the result of
        // this save.
        SetStatusText("");
        SaveFiducial();
        break;
    case ID_EDIT_FIDUCIAL:
        EditFiducial();
        break;
    case ID_DELETE_FIDUCIAL:
        DeleteFiducial();
        break;
    case ID_FIDUCIAL_COMBO:
        // Works on the index that OnComboChosen stored, so that call must come before this command
        // is dispatched.
        OnFiducialSelected(m_panel.m_nSelected);
        break;
    case ID_SETTINGS:
        OpenSettings();
        break;
    case ID_EXPOSURE_CONTROL:
    case ID_HISTOGRAM_CONTROL:
    case ID_THRESHOLD_CONTROL:
        ToggleControlDialog(id);
        break;
    case ID_LOG_FILE:
        ViewLogFile();
        break;
    case ID_REPORT_PROBLEM:
        ReportProblem();
        break;
    case ID_RECORD_FINDS:
        ToggleFindRecorder();
        break;
    default:
        // Every command of the window is handled above; anything else is
        // not one of ours.
        LogDetailF("Command %d is not a command of the station", id);
        break;
    }
}

// Waits at least ms while the window stays alive. For 50 ms the event loop runs for about 48 and
// the rounds below cover the rest; for 2 ms or less only the rounds run. A negative time counts as
// 0.
void CMainFrame::PumpMessagesFor(int ms)
{
    using Clock = std::chrono::steady_clock;
    // A counter and not a flag, because a message handled during the wait can start a wait of its
    // own. While it is above 0, DispatchPending drops window commands.
    ++m_nPumpDepth;
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    DispatchPending();
    // The event loop sleeps in whole milliseconds, rounded up: its timer ends
    // short of the end, and the rest is waited out in short steps, the last
    // few tens of microseconds (about the system's timer slack) awake, so
    // that the wait ends just after the time and not up to a millisecond later.
    constexpr int EventLoopMarginMs = 2;
    constexpr auto FinalStep = std::chrono::microseconds(200);
    constexpr auto AwakeTail = std::chrono::microseconds(60);
    const bool qt = QCoreApplication::instance() != nullptr;
    if (qt && ms > EventLoopMarginMs)
    {
        // Repaints, timers and the wake events of the queue run in this loop;
        // the queue's own rules drop commands and hold vision commands back.
        QEventLoop loop;
        QTimer::singleShot(ms - EventLoopMarginMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // At least one round, so that even a wait of 0 lets the view repaint
    // (the threshold sweep shows its steps so).
    for (;;)
    {
        // Delivers the queue's wake events too, so DispatchPending is reached through CQueueWaker;
        // without Qt it has to be called directly.
        if (qt)
            QCoreApplication::processEvents();
        else
            DispatchPending();
        const auto now = Clock::now();
        // Strictly later than the end, so the wait is never short. A window that has gone ends it
        // early.
        if (now > end || !GetMainFrame())
            break;
        // Without Qt nothing wakes this thread, so it sleeps at most 5 ms before looking at the
        // queue again. The extra microsecond carries the last sleep past the end, which the strict
        // comparison above needs.
        if (!qt)
            std::this_thread::sleep_until(std::min(end + std::chrono::microseconds(1),
                                                   now + std::chrono::milliseconds(5)));
        else if (end - now > AwakeTail)
            std::this_thread::sleep_until(std::min(end - AwakeTail, now + FinalStep));
    }
    --m_nPumpDepth;
    // The window went away while we waited: nothing is left to return to.
    if (!GetMainFrame())
        std::exit(0);
}

// --- window life ---------------------------------------------------------------

int CMainFrame::OnCreate()
{
    m_hErrorIcon = true;
    m_pUI->ShowBand(REBAR_TOP, BAND_WAITING_STRIP, false);
    // Must be set before the list is read, since ListFiducialFiles and LoadFiducialByNumber both
    // search this folder.
    m_strFiducialFolder = GetApplicationDataPath("Fiducials", true);
    ListFiducialFiles();
    m_pUI->ShowMainWindow(WindowShow::Maximized);
    return 0;
}

// Only decides whether the window may close: false keeps it open, after Cancel or a failed save.
// Nothing is torn down here; that is OnDestroy's work.
bool CMainFrame::OnClose()
{
    if (m_fiducial.m_bModified)
    {
        switch (m_pUI->Ask("Do you want to save the current fiducial?", true))
        {
        case Answer::Cancel:
            return false;
        case Answer::Yes:
            // A template that could not be saved keeps the window open: nothing is lost.
            if (!SaveFiducial())
                return false;
            break;
        case Answer::No:
            break;
        }
    }
    return true;
}

void CMainFrame::OnDestroy()
{
    try
    {
        StopLive(true);
        m_bFinalSaveFailed = !SavePreferences(true);
        DestroyController();
        m_session.Unload();
        m_hErrorIcon = false;
    }
    catch (...)
    {
    }
    // Reached even when a step above throws. Clearing the registration is what makes
    // DispatchPending and PumpMessagesFor stop using this object.
    std::lock_guard<std::mutex> lock(g_frameMutex);
    if (g_pMainFrame == this)
        g_pMainFrame = nullptr;
}

void CMainFrame::OnActivate() { m_pUI->RefreshView(); }

void CMainFrame::DestroyController()
{
    // AttachController overwrites m_pController, so the pointer is kept here. Detaching comes
    // before the delete so that neither the member nor the hold hook refers to a deleted link.
    // With no link this does nothing harmful.
    IControllerLink* link = m_pController;
    AttachController(nullptr);
    delete link;
}

// Only remembers the choice; loading the template follows with the ID_FIDUCIAL_COMBO command.
void CMainFrame::OnComboChosen(int index)
{
    m_panel.m_nSelected = index;
}

void CMainFrame::OnComboTextEdited(const std::string& text)
{
    m_panel.m_strText = text;
}

// --- station -------------------------------------------------------------------

void CMainFrame::UpdateTitle(bool withStatus)
{
    std::string title = IDToString(IDS_APP_TITLE) + Spaces8();
    if (m_pController)
    {
        title += m_pController->GetDisplayName();
        if (withStatus)
        {
            std::string status;
            m_pController->GetStatusText(status);
            title += Spaces8() + status;
        }
    }
    m_pUI->SetTitle(title);
}

// Brings the station up in a fixed order: the link, whose settings name the camera type, then the
// plug-in for that type, then the camera. False leaves the reason in m_strStartFailure.
bool CMainFrame::StartStation(const std::string& configuration)
{
    theErrorReporter.ClearTempLog(__FILE__, __LINE__);
    IControllerLink* link = nullptr;
    const std::int32_t code =
        CreateControllerInterface(configuration.empty() ? nullptr : configuration.c_str(), 6, 0, OnControllerMessage,
                                  OnControllerAux, OnControllerText, &link, 0, 109, 8192, 0, 0, 0);
    // Attached before the checks, so that a link that was created but proves unusable still has an
    // owner that deletes it.
    AttachController(link);
    if (code != 0 || !m_pController || !m_pController->GetTextChannel() || !m_pController->GetSettingsDocument())
    {
        m_strStartFailure = FormatString("The controller link for \"%s\" could not be created (code %d).",
                                         configuration.c_str(), code);
        LogErrorF("%s", m_strStartFailure.c_str());
        if (!g_bHiddenModeActive)
            theErrorReporter.ShowLog(false, nullptr, false);
        // A hidden station waits too: whoever restarts it does not spin on a
        // profile that cannot work. Only a missing profile ends at once.
        if (code != LinkErrNoProfile)
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        return false;
    }
    UpdateTitle(false);

    if (IXMIDocument* doc = m_pController->GetSettingsDocument())
    {
        // Without a valid record the camera type already in m_prefs stays.
        XMLGetSetNode record(doc->GetRecord(kVisionRecord));
        if (record.Valid())
            record.GetValue("CameraType", m_prefs.m_nCameraType);
    }

    if (!LoadCameraPlugin(m_prefs.m_nCameraType))
    {
        // The preference itself is changed, so that it names the plug-in in use and not the one
        // that failed to load.
        m_prefs.m_nCameraType = kDefaultCameraKind;
        if (!LoadCameraPlugin(kDefaultCameraKind))
        {
            m_strStartFailure = "No camera plug-in could be loaded; the station ends.";
            LogError(m_strStartFailure);
            return false;
        }
    }

    SetFiducialBandForMethod();
    OpenCamera(ModeFull, false);
    return true;
}

// An empty text only clears the pane: it is not logged, and m_strLastError keeps the last error.
// Errors are always logged, other texts only with m_bLogComm. The outside flag marks text from
// elsewhere, which goes through OutsideText for the log; the pane shows it unchanged.
void CMainFrame::SetStatusText(const std::string& text, bool isError, bool outside)
{
    if (text.empty())
    {
        m_pUI->SetPaneText(PANE_STATUS, "", false);
        return;
    }
    m_pUI->SetPaneText(PANE_STATUS, text, isError);
    if (isError)
        m_strLastError = text;
    if (isError || m_bLogComm)
        LogInfo(outside ? OutsideText(text) : text);
}

void CMainFrame::ShowUserInterface()
{
    g_bHiddenModeActive = false;
    m_pUI->ShowMainWindow(WindowShow::Maximized);
    m_pUI->Activate();
}

std::string CMainFrame::AboutText() const
{
    std::vector<std::string> lines = {"Product Type", "Telvane4 Release Version", "\nVersion Numbers"};
    CVersionInfo version(GetModulePathName());
    lines.push_back(FormatString("Telvane4.exe %d.%d.%d.%d", version.m_nMajor, version.m_nMinor, version.m_nRelease,
                                 version.m_nBuild));
    // Lines are joined by a line break, so the one that starts with a break of its own gets an
    // empty line above it.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    text += m_session.AboutLines();
    return text;
}

void CMainFrame::OnAppAbout()
{
    StopLive(true);
    m_pUI->ShowAbout(AboutText());
}

// --- fiducials -----------------------------------------------------------------

void CMainFrame::ListFiducialFiles()
{
    std::vector<int> seen;
    std::string duplicates;
    std::vector<std::string> titles;
    m_pUI->ClearCombo();
    for (const FiducialFile& file : EnumFiducialFiles(m_strFiducialFolder))
    {
        // With "3_A", "3_B" and "7_C" read as 3, 3 and 7, seen becomes 3 and 7, and "3_B" is
        // reported. Duplicates are still listed and can be chosen by hand.
        const int number = LeadingInt(file.title);
        if (std::find(seen.begin(), seen.end(), number) != seen.end())
            duplicates += (duplicates.empty() ? "" : ",") + file.title;
        else
            seen.push_back(number);
        m_pUI->AddComboItem(file.title);
        titles.push_back(file.title);
    }
    // The combo and m_panel must hold the same titles in the same order, because a choice is
    // passed on as an index only.
    m_panel.SetItems(std::move(titles));
    m_strStartupStatus.clear();
    if (!duplicates.empty())
    {
        m_strStartupStatus = FormatString("Duplicate Fiducial Numbers : %s", duplicates.c_str());
        SetStatusText(m_strStartupStatus, true);
    }
}

// Reads the folder anew, so files added since the last listing are found. The first match in path
// order wins. When there is none, the combo text, the selection and m_nFidNumber stay as they
// were.
bool CMainFrame::LoadFiducialByNumber(int n)
{
    for (const FiducialFile& file : EnumFiducialFiles(m_strFiducialFolder))
    {
        if (LeadingInt(file.title) != n)
            continue;
        SetComboText(file.title);
        m_panel.m_nSelected = m_panel.IndexOf(file.title);
        m_prefs.m_nFidNumber = n;
        if (!LoadFiducialFile(file.path))
            return false;
        UpdateFiducialPanel();
        return true;
    }
    SetStatusText(FormatString("Fiducial %d not found in %s.", n, m_strFiducialFolder.c_str()), true);
    return false;
}

// Gathers what a template needs to be loaded or created. The status callback captures this, so the
// context must not outlive the frame; its users here keep it on the stack. TakeFiducialContext has
// to follow, to carry the result back.
FiducialContext CMainFrame::FiducialContextNow()
{
    FiducialContext context;
    context.resolutionX = m_prefs.m_dResolutionX;
    context.resolutionY = m_prefs.m_dResolutionY;
    context.referenceI = m_prefs.m_nIFidCenter;
    context.referenceJ = m_prefs.m_nJFidCenter;
    context.takeCentreAsReference = m_bSetReference;
    context.status = [this](const std::string& text, bool isError) { SetStatusText(text, isError); };
    return context;
}

void CMainFrame::TakeFiducialContext(const FiducialContext& context)
{
    if (!context.centreTaken)
        return;
    // The request to take the centre as reference holds for one template only; left set, the next
    // load would move the reference again.
    m_bSetReference = false;
    SetReferenceCentre(context.referenceI, context.referenceJ);
}

bool CMainFrame::LoadFiducialFile(const std::string& path)
{
    FiducialContext context = FiducialContextNow();
    const bool loaded = m_fiducial.Load(path, context);
    TakeFiducialContext(context);
    return loaded;
}

void CMainFrame::CreateFiducialFromPicture(const CEntityPict& source, int i0, int j0, int i1, int j1)
{
    FiducialContext context = FiducialContextNow();
    m_fiducial.CreateFromPicture(source, i0, j0, i1, j1, context);
    TakeFiducialContext(context);
}

void CMainFrame::ClearFiducialPanel()
{
    SetComboText("");
    m_pUI->SetFiducialInfo("");
    // The panel shows mid grey; a cleared panel has no template to search with.
    CEntityPict grey;
    // Takes its size from the old template, so this must come before Reset. The minimum of 1 keeps
    // the picture from being empty when there was no template.
    grey.Initialize(CEntityPict::FlagGrey, std::max(1, m_fiducial.m_picTemplate.m_nWidth),
                    std::max(1, m_fiducial.m_picTemplate.m_nHeight), m_prefs.m_dResolutionX,
                    m_prefs.m_dResolutionY, nullptr, nullptr);
    std::fill(grey.m_pPixels, grey.m_pPixels + std::size_t(grey.m_nWidth) * std::size_t(grey.m_nHeight), 172);
    m_fiducial.Reset();
    m_pUI->SetFiducialPreview(grey);
    m_pUI->RefreshView();
}

// Asks the user to mark a new template for number n, titled for example "5_Fid". It returns while
// the selection is still open; the combo stays disabled until EndSelection.
void CMainFrame::StartSelectionFor(int n)
{
    ClearFiducialPanel();
    m_prefs.m_nFidNumber = n;
    SetComboText(FormatString("%d_Fid", n));
    m_pUI->EnableCombo(false);
    StartFiducialSelect();
    m_bSelecting = true;
    m_pUI->ShowBand(REBAR_TOP, BAND_WAITING_STRIP, true);
    // The view is refreshed only with a new frame. If the camera cannot be opened or gives none,
    // the selection goes on over the picture already shown.
    if (OpenCamera(ModeFull, false) && CaptureFrame())
        RefreshImage(0);
    m_nViewTool = ToolSelectFiducial;
    m_pUI->SetViewTool(ToolSelectFiducial);
    m_nSelectionConnection = m_nCommandConnection;
}

void CMainFrame::CancelFiducialSelect()
{
    // Answers on the connection stored at the start of the selection, since m_nCommandConnection
    // has been put back by now.
    EndSelection();
    SendReplyOn(m_nSelectionConnection, "S-1\r");
}

// Undoes the window state set by StartSelectionFor and sends no reply; that is left to the caller.
// The number and the combo text stay.
void CMainFrame::EndSelection()
{
    m_pUI->ShowBand(REBAR_TOP, BAND_WAITING_STRIP, false);
    m_bSelecting = false;
    m_nViewTool = ToolPan;
    m_pUI->SetViewTool(ToolPan);
    m_pUI->EnableCombo(true);
}

void CMainFrame::SetFiducialBandForMethod()
{
    // The band is shown for find method 1 only, so this has to be called again whenever
    // m_nFindMethod changes.
    m_pUI->ShowBand(REBAR_LEFT, BAND_FIDUCIAL_PANEL, m_prefs.m_nFindMethod == 1);
}

// --- view ----------------------------------------------------------------------
// The camera is in MainFrameCamera.cpp, frames in MainFrameFrames.cpp, the
// search in MainFrameSearch.cpp.

void CMainFrame::RefreshImage(int how)
{
    m_nViewFlags = how;
    m_pUI->RefreshView();
}

