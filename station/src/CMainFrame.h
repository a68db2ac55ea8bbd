#pragma once
// The station's main window: its state and its operations. It runs on the Qt
// event loop of the window thread but never touches a widget: everything it
// shows or asks goes through IMainFrameUI.
#include "CCameraSession.h"
#include "CEntityPict.h"
#include "CFiducial.h"
#include "CFiducialPanel.h"
#include "CPictRgn.h"
#include "CStationQueue.h"
#include "IControlDialogHost.h"
#include "IKVRCamera.h"
#include "IMainFrameUI.h"
#include "StationContexts.h"
#include "StationMessages.h"
#include "ViewPictures.h"
#include "VisionPreferences.h"
#include "CFindRecorder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IControllerLink;
class QObject;

// The window's timers (id 1 is the live feed). The station's own run as
// QTimers on the window thread; a test puts its own in to see the intervals
// and to fire a timer when it chooses.
class IWindowTimers
{
public:
    virtual ~IWindowTimers() = default;
    virtual void SetTimer(int id, int ms) = 0;
    virtual void KillTimer(int id) = 0;
};

// Enabled and checked state of a menu or toolbar command; keepDefault: the
// station has no say, the framework's default (enabled, not checked) stays.
struct CommandState
{
    bool enabled = true;
    bool checked = false;
    bool keepDefault = true;
};

// Public: the operations the Parts name and what the window (CMainWindow,
// CTelvaneApp, the timers) needs; station/README.md lists them. The state is
// private; the parts see it through the contexts of StationContexts.h.
class CMainFrame : private IStatusLine,
                   private ILinkReply,
                   private IStationSettings,
                   private ICameraContext,
                   private IFrameContext,
                   private ISearchContext,
                   private IFiducialContext,
                   private IWindowContext
{
public:
    CMainFrame();
    ~CMainFrame() override;
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // --- window life ---
    // The UI is not owned; null: nothing is shown.
    void SetUI(IMainFrameUI* ui);
    IMainFrameUI& UI() { return *m_pUI; }
    int OnCreate();
    // false: the window stays open.
    bool OnClose();
    void OnDestroy();
    void OnActivate();
    // Private messages and WM_COMMAND of the window thread.
    void WindowProc(const StationMessage& msg);
    void OnCommand(int id);
    // Enabling and check mark of every command of the window.
    CommandState GetCommandState(int id) const;
    // What the view draws, and which picture (1 frame, 2 digitized, 0 as the view flag says).
    ViewPictures ViewSourceNow() const;
    int ViewFlags() const { return m_nViewFlags; }
    // The main window's side of the tuning dialogs.
    IControlDialogHost& TuningHost();
    // The fiducial combo box: the operator chose item index (its command
    // follows), or typed text.
    void OnComboChosen(int index);
    void OnComboTextEdited(const std::string& text);

    // --- station ---
    bool StartStation(const std::string& configuration);
    // Why StartStation failed.
    const std::string& StartFailure() const { return m_strStartFailure; }
    // Start-up's complaint about duplicate numbers, shown once start-up is over.
    const std::string& StartupStatus() const { return m_strStartupStatus; }
    // Destroys the controller link (after a failed start, and at shutdown).
    void DestroyController();
    void SetStatusText(const std::string& text, bool isError = false, bool outside = false) override;
    // Lets window messages through for ms milliseconds (repaints, timers, link
    // status); a WM_COMMAND taken meanwhile is dropped, vision commands and
    // camera resets wait until the running command is done.
    void PumpMessagesFor(int ms);
    void ShowUserInterface() override;

    // --- the message queue ---
    // Thread-safe post to this window.
    // false: a vision command the full queue dropped.
    bool PostMessage(std::uint32_t message, std::int64_t wParam = 0, std::vector<char> buffer = {},
                     std::uint64_t connection = 0);
    // Dispatches what is queued (window thread).
    void DispatchPending();

    // --- vision commands (VisionCommands.cpp over the contexts) ---
    void HandleVisionCommand(const char* buffer);

    // --- preferences ---
    // The persisted settings (VisionPreferences.h); the preference table,
    // the settings dialog and the search all derive from this one record.
    const VisionPreferences& Preferences() const override { return m_prefs; }
    void LoadPreferences();
    // false when flush was asked and the file could not be written (the
    // status pane says which file and why).
    bool SavePreferences(bool flush) override;
    // Whether the last save at shutdown failed (the program ends non-zero).
    bool FinalSaveFailed() const { return m_bFinalSaveFailed; }

    // --- fiducials ---
    bool LoadFiducialByNumber(int n) override;
    void StartSelectionFor(int n) override;
    void EndSelection() override;
    // The waiting strip's Cancel: the controller hears "S-1\r".
    void CancelFiducialSelect();
    void ClearFiducialPanel();

    // --- fiducial management and dialogs (MainFrameFiducials.cpp) ---
    // Command 32779: the view's select tool.
    void StartFiducialSelect();
    // The view's selection: rows i0..i1, columns j0..j1, ends not included.
    void CreateFiducialFromSelection(int i0, int j0, int i1, int j1);
    void UpdateFiducialPanel();
    bool ValidateAndSaveFiducial();
    // The panel's Save; a controller's selection hears "S%d\r".
    bool SaveFiducial();
    // The combo box chose item index.
    void OnFiducialSelected(int index);
    void DeleteFiducial();
    void EditFiducial();
    void OpenSettings();
    // Commands 32827, 32828, 32832.
    void ToggleControlDialog(int id);
    void ViewLogFile();
    void ReportProblem();
    // The template method's reference point or the circle method's reference circle.
    void SetReferenceCentre(int i, int j);
    void ToggleDigitizedView();

    // --- camera (MainFrameCamera.cpp, through CCameraSession) ---
    bool LoadCameraPlugin(int kind);
    bool CreateCameraObject();
    bool OpenCamera(int mode, bool live) override;
    void StopLive(bool closeCamera);
    void ReconnectCamera();
    // Timer 1 is the live feed; timer 2 asks the link to reconnect 2 s after
    // it reported the link lost.
    enum : int
    {
        ReconnectTimer = 2,
        ReconnectPauseMs = 2000,
    };
    void OnTimer(int id);
    // null: the station's own QTimers again. Not owned.
    void SetTimers(IWindowTimers* timers);

    // --- frames (MainFrameFrames.cpp) and the search (MainFrameSearch.cpp) ---
    bool CaptureFrame();
    void RefreshImage(int how = 0);
    void ClipPixelValues(int min, int max);
    void ToCameraOrientation(int& i, int& j) const;
    void FromCameraOrientation(int& i, int& j) const;
    bool OpenImageFile(const std::string& path);
    // No path: m_strFramePath.
    bool SaveFrame(const std::string& path = std::string());
    void SaveDebugFrame(int kind);
    // The batch run over the image named on the command line (none: the
    // one last opened); "ObjectLocs.txt" beside it is emptied first.
    void BatchLocate(const std::string& diameter, const std::string& imageFile = std::string());
    int FindFiducial(int flags) override;
    bool DigitizeFrame();
    // One search pass on the current frame.
    bool FindBestMatch(int flags, bool partial, bool noRetry);
    // The search with glare, shadow and exposure compensation.
    bool FindBestMatchWithAdvThresh(int flags);
    // Threshold 0..255 (0: none found).
    int AdvThresholdScan(bool partial);
    // The shapes of about W x H pixels; object kind 0 nothing, 1 blob, 2 circle.
    int CandidateFilter(std::vector<CPictRgn>& list, int expectedWidth, int expectedHeight, int flags);
    bool ErodeFrame(int a, int b);
    void NormalizeFrameToTemplate();
    void ShowFindResult();
    // The view's pick tool.
    void PickObjectAt(int i, int j);

private:
    // Tests set up and read the station's state through their own peer.
    friend class CMainFrameTestPeer;
    class CSearchHost;
    class CTuningHost;

    // --- the contexts (MainFrameCommands.cpp) ---
    bool SendReply(const std::string& reply) override;
    VisionPreferences& ChangePreferences() override;
    const IKVRCamera* Camera() const override;
    int CameraControl(int code, std::intptr_t param, std::intptr_t param2, int failure = 1) override;
    int CameraSetShutter(int shutter, std::string* error) override;
    CEntityPict& Frame() override;
    bool DigitizedView() const override;
    // The frame's size and the camera's flip and rotation, which the replies' coordinates follow.
    CameraOrientation CameraOrientationNow() const override;
    // Which picture the frame holds: a new one from the camera or a file gets
    // a new number; a copy put back (a tuning dialog's, a preview's) takes
    // the number of the picture it was copied from. A search result is shown
    // only over the frame it was found in.
    std::uint64_t FrameId() const override { return m_nFrameId; }
    void SetFrameId(std::uint64_t id) override { m_nFrameId = id; }
    bool ResultIsOfFrame() const { return m_nResultFrameId != 0 && m_nResultFrameId == m_nFrameId; }
    int Preview(int flags, bool digitize, bool crop, int width, int height) override;
    // Command B: the camera's own blob, else the union of the digitized frame's shapes.
    std::string BlobBoundsReply() override;
    void StartOverForLight() override;
    bool SearchReady() const override;
    // The result the frame holds now (the last pass's, or the one before it).
    SearchResult LastSearchResult() const override;
    void TakeNextAsReference() override;
    bool Selecting() const override;
    void HideWhenRequested() override;
    void PostCommand(int id) override;

    // --- helpers of the operations ---
    // The find recorder's switch (the menu's command): each find's frame and
    // answer into Recordings/.
    void ToggleFindRecorder();
    // The about box's lines.
    std::string AboutText() const;
    CStationQueue& Queue() { return m_queue; }
    // The link from now on (null: none); the queue holds it when the
    // controller sends faster than the station takes commands.
    void AttachController(IControllerLink* link);
    void ListFiducialFiles();
    void SetFiducialBandForMethod();
    // m_fiducial from a file or from the operator's selection, in this station's context.
    bool LoadFiducialFile(const std::string& path);
    void CreateFiducialFromPicture(const CEntityPict& source, int i0, int j0, int i1, int j1);
    std::string FiducialPath(const std::string& title) const;
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    std::string DebugFrameFolder() const;
    void OnAppAbout();
    // String 57344 + 8 spaces + display name [+ 8 spaces + status text].
    void UpdateTitle(bool withStatus);
    // The template's view of the station: resolution, reference point, a
    // pending reference request and the status pane.
    FiducialContext FiducialContextNow();
    // Takes a reference point the template took from its centre.
    void TakeFiducialContext(const FiducialContext& context);
    // The combo box's edit text, in the panel and on screen.
    void SetComboText(const std::string& text);
    std::string WriteVersionsFile() const;
    // Commands 32808, 32775, 32809 and the camera commands' rules.
    void OnLiveCamera(int mode);
    void OnSnapShot();
    CommandState GetCameraCommandState(int id) const;
    // Commands 32798 and 32817 (their file dialogs).
    void OnOpenImageFile();
    void OnSaveFrame();
    // Command 32782.
    void OnFindFiducialCommand();
    bool IsFindFiducialEnabled() const;
    // The search's settings as the preferences hold them now (CFiducialSearch.h).
    SearchSettings SearchSettingsNow() const;
    // A search on the frame's pictures with the settings now, its result
    // and changed thresholds kept.
    template <class Run> auto RunSearch(Run&& run);
    void TakeSearchResult(const SearchResult& result);
    // The recorder follows the preferences (after they are loaded or changed).
    void ApplyRecorderSettings();
    // A find about to search the frame as it is now, and its end.
    void BeginRecordedFind(int flags);
    bool SendReplyOn(std::uint64_t connection, const std::string& reply);
    void ReportQueuePressure();
    bool IsHeld(const StationMessage& msg) const;

    // Marks a running vision command or camera reset: further ones wait in
    // the queue until it is over.
    class CCommandScope
    {
    public:
        explicit CCommandScope(CMainFrame& frame) : m_frame(frame) { ++m_frame.m_nBusy; }
        ~CCommandScope() { --m_frame.m_nBusy; }
        CCommandScope(const CCommandScope&) = delete;
        CCommandScope& operator=(const CCommandScope&) = delete;

    private:
        CMainFrame& m_frame;
    };

    // --- state (members of the main window, with their initial values) ---
    VisionPreferences m_prefs;
    std::string m_strFiducialFolder;
    IControllerLink* m_pController = nullptr;
    IKVRCamera* m_pCamera = nullptr;
    void* m_hCameraModule = nullptr;
    CEntityPict m_picFrame;
    std::string m_strFramePath;
    std::string m_strImageFile; // the image file last opened, for the batch run's output folder
    CEntityPict m_picDigitized, m_picEroded;
    CEntityPict m_picUndigitized;
    bool m_bDigitizedView = false;
    std::int32_t m_nDebugFrameNo = 1;
    CFiducial m_fiducial;
    std::int32_t m_nLastAdvThreshold = 0;
    std::uint8_t m_nDigitizeThreshold = 0;
    std::int32_t m_nFoundI = 0, m_nFoundJ = 0;
    double m_dMatch = 0.0;
    CPictRgn m_rcFound;
    std::int32_t m_nOffsetI = 0, m_nOffsetJ = 0, m_nFindTime = 0;
    bool m_bShowResult = false;
    bool m_bLive = false;
    bool m_bLogComm = false;
    bool m_bControlDialogOpen = false;
    bool m_bSelecting = false;
    bool m_bSetReference = false;
    bool m_hErrorIcon = false; // the UI holds the icon; true while it is loaded
    int m_nViewTool = ToolPan;
    // The fiducial panel's list and edit text; the window keeps it told of
    // the operator's typing and choosing.
    CFiducialPanel m_panel;
    std::string m_strStartupStatus;
    std::string m_strStartFailure;

    std::unique_ptr<IControlDialogHost> m_pTuningHost;
    int m_nViewFlags = 0;
    int m_nLiveMode = 0; // the mode the live feed was asked for
    // The link connection of the vision command being handled, and of the one
    // that started the fiducial selection (its answer goes there).
    std::uint64_t m_nCommandConnection = 0;
    std::uint64_t m_nSelectionConnection = 0;
    bool m_bFinalSaveFailed = false;
    CFindRecorder m_recorder;
    std::uint64_t m_nFrameId = 1, m_nLastFrameId = 1;
    std::uint64_t m_nResultFrameId = 0; // 0: the result belongs to no frame
    void NewFrame() { m_nFrameId = ++m_nLastFrameId; }
    void ResultOfThisFrame() { m_nResultFrameId = m_nFrameId; }
    // The last error the status pane showed, for a failed find's result line.
    std::string m_strLastError;

    IMainFrameUI* m_pUI;
    CNullMainFrameUI m_nullUI;
    CStationQueue m_queue;
    std::unique_ptr<QObject> m_pWaker;
    int m_nPumpDepth = 0; // nested PumpMessagesFor calls
    int m_nBusy = 0;      // a vision command or camera reset is running
    CCameraSession m_session{m_pCamera, m_hCameraModule};
    IWindowTimers* m_pTimers = nullptr;          // a test's, else m_pOwnTimers
    std::unique_ptr<IWindowTimers> m_pOwnTimers; // made on first use, on the window thread
};

// The one main window; null before it is made and after its destroy handling.
CMainFrame* GetMainFrame();
// Posts to the main window under the lock that guards its pointer, so that a
// callback never posts into a window being destroyed. false: no main window.
bool PostToMainFrame(std::uint32_t message, std::int64_t wParam = 0, std::vector<char> buffer = {},
                     std::uint64_t connection = 0);

// Process-wide: hidden requested by "HD"; hidden mode keeps the window from showing.
extern bool g_bHiddenRequested;
extern bool g_bHiddenModeActive;
