/*
 * Lends tests a CMainFrame's members and methods without adding an interface for them to the frame
 * itself. CMainFrameTestPeer does the access with static functions that take the frame, and its
 * State() binds the frame's members to a CMainFrameState of references. A write through that
 * record therefore changes the frame at once, and a later read sees what an operation has left
 * there. The free functions Prefs and State at the end are the short forms that tests call.
 * Nothing here copies or owns the frame, so it has to outlive the records taken from it.
 */
#pragma once
// The tests' way into the main frame's state: what a test sets up before it
// drives an operation, and what it reads afterwards. No part of the station
// uses it; they see the frame through the contexts of StationContexts.h.
#include "CMainFrame.h"

// The main frame's members under their own names.
struct CMainFrameState
{
    // The order of these fields is a contract with CMainFrameTestPeer::State, which fills them by
    // position. Neighbours such as m_nFoundI and m_nFoundJ share a type, so swapping them in one
    // place still compiles and crosses the values.
    std::string& m_strFiducialFolder;
    // A reference to the pointer itself, so a test can replace the link or set it to null, not
    // just use the object behind it.
    IControllerLink*& m_pController;
    IKVRCamera*& m_pCamera;
    void*& m_hCameraModule;
    CEntityPict& m_picFrame;
    std::string& m_strFramePath;
    std::string& m_strImageFile;
    CEntityPict& m_picDigitized;
    CEntityPict& m_picEroded;
    CEntityPict& m_picUndigitized;
    bool& m_bDigitizedView;
    std::int32_t& m_nDebugFrameNo;
    CFiducial& m_fiducial;
    std::int32_t& m_nLastAdvThreshold;
    std::uint8_t& m_nDigitizeThreshold;
    std::int32_t& m_nFoundI;
    std::int32_t& m_nFoundJ;
    double& m_dMatch;
    CPictRgn& m_rcFound;
    std::int32_t& m_nOffsetI;
    std::int32_t& m_nOffsetJ;
    std::int32_t& m_nFindTime;
    bool& m_bShowResult;
    bool& m_bLive;
    bool& m_bLogComm;
    bool& m_bControlDialogOpen;
    bool& m_bSelecting;
    bool& m_bSetReference;
    // A plain flag, in spite of the handle-like prefix.
    bool& m_hErrorIcon;
    int& m_nViewTool;
    CFiducialPanel& m_panel;
    std::string& m_strStartupStatus;
    std::string& m_strStartFailure;
};

class CMainFrameTestPeer
{
public:
    // A vision command running: further ones wait in the queue.
    using CommandScope = CMainFrame::CCommandScope;
    static VisionPreferences& Prefs(CMainFrame& f) { return f.m_prefs; }
    static CMainFrameState State(CMainFrame& f)
    {
        // Aggregate initialization in the declaration order of CMainFrameState; a new member goes
        // to the same position in both lists.
        return {f.m_strFiducialFolder,
                f.m_pController,
                f.m_pCamera,
                f.m_hCameraModule,
                f.m_picFrame,
                f.m_strFramePath,
                f.m_strImageFile,
                f.m_picDigitized,
                f.m_picEroded,
                f.m_picUndigitized,
                f.m_bDigitizedView,
                f.m_nDebugFrameNo,
                f.m_fiducial,
                f.m_nLastAdvThreshold,
                f.m_nDigitizeThreshold,
                f.m_nFoundI,
                f.m_nFoundJ,
                f.m_dMatch,
                f.m_rcFound,
                f.m_nOffsetI,
                f.m_nOffsetJ,
                f.m_nFindTime,
                f.m_bShowResult,
                f.m_bLive,
                f.m_bLogComm,
                f.m_bControlDialogOpen,
                f.m_bSelecting,
                f.m_bSetReference,
                f.m_hErrorIcon,
                f.m_nViewTool,
                f.m_panel,
                f.m_strStartupStatus,
                f.m_strStartFailure};
    }
    static int Preview(CMainFrame& f, int flags, bool digitize, bool crop, int width, int height)
    {
        return f.Preview(flags, digitize, crop, width, height);
    }
    static void SetComboText(CMainFrame& f, const std::string& text) { f.SetComboText(text); }
    static std::string AboutText(const CMainFrame& f) { return f.AboutText(); }
    static CStationQueue& Queue(CMainFrame& f) { return f.Queue(); }
    static void AttachController(CMainFrame& f, IControllerLink* link) { f.AttachController(link); }
    static void ListFiducialFiles(CMainFrame& f) { f.ListFiducialFiles(); }
    static void SetFiducialBandForMethod(CMainFrame& f) { f.SetFiducialBandForMethod(); }
    static bool LoadFiducialFile(CMainFrame& f, const std::string& path) { return f.LoadFiducialFile(path); }
    static void CreateFiducialFromPicture(CMainFrame& f, const CEntityPict& source, int i0, int j0, int i1,
                                          int j1)
    {
        f.CreateFiducialFromPicture(source, i0, j0, i1, j1);
    }
    static std::string FiducialPath(const CMainFrame& f, const std::string& title)
    {
        return f.FiducialPath(title);
    }
    static std::string DebugFrameFolder(const CMainFrame& f) { return f.DebugFrameFolder(); }
    // Hands out the frame's own recorder by reference, so a test sees its current state after
    // ToggleFindRecorder without asking again.
    static CFindRecorder& FindRecorder(CMainFrame& f) { return f.m_recorder; }
    static void ToggleFindRecorder(CMainFrame& f) { f.ToggleFindRecorder(); }
    static std::uint64_t FrameId(const CMainFrame& f) { return f.FrameId(); }
    static void SetFrameId(CMainFrame& f, std::uint64_t id) { f.SetFrameId(id); }
    static bool ResultIsOfFrame(const CMainFrame& f) { return f.ResultIsOfFrame(); }
    // Returned by value: a result kept from before an operation can be compared with the one after
    // it, which the references of State() don't allow.
    static SearchResult LastSearchResult(const CMainFrame& f) { return f.LastSearchResult(); }
    static CameraOrientation CameraOrientationNow(const CMainFrame& f) { return f.CameraOrientationNow(); }
    static SearchSettings SearchSettingsNow(const CMainFrame& f) { return f.SearchSettingsNow(); }
};

// The settings record, to change before an operation runs.
inline VisionPreferences& Prefs(CMainFrame& frame)
{
    return CMainFrameTestPeer::Prefs(frame);
}
// Chosen for a const frame; it goes through the frame's own read access and gives no way to change
// the settings.
inline const VisionPreferences& Prefs(const CMainFrame& frame)
{
    return frame.Preferences();
}
// The rest of the state.
inline CMainFrameState State(CMainFrame& frame)
{
    return CMainFrameTestPeer::State(frame);
}
// The record holds non-const references, which a const frame can't supply, hence the cast. Use the
// result for reading: writing through it is undefined if the frame object was itself defined
// const.
inline CMainFrameState State(const CMainFrame& frame)
{
    return State(const_cast<CMainFrame&>(frame));
}
