// The main frame's side of the search: the settings it hands the search, the
// results it keeps, the host the search reports through, and the operator's
// search commands.
#include "CMainFrame.h"
#include "CFiducialSearch.h"
#include "StationStamps.h"

#include "ErrorReporter.h"
#include "KVRCameraKinds.h"
#include "KVRFiles.h"
#include "KVRStringTable.h"
#include "KVRText.h"
#include "StationStrings.h"

#include <chrono>
#include <cmath>

// The search's view of the frame: status texts, the pump, the camera's own
// search and the frames a pass leaves behind.
class CMainFrame::CSearchHost : public ISearchHost
{
public:
    explicit CSearchHost(CMainFrame& frame) : m_frame(frame) {}
    void SearchStatus(const std::string& text, bool isError) override { m_frame.SetStatusText(text, isError); }
    void Pump(int ms) override
    {
        StationStamp("pump");
        m_frame.PumpMessagesFor(ms);
        StationStamp("pumped");
    }
    bool LocateInCamera(bool partial, CKVRPoint& found) override
    {
        // Full or partial fiducial is chosen by the control code alone. The camera writes the
        // place it finds into the caller's point through the wrapped pointer.
        const int code = partial ? IKVRCamera::FindPartialFiducial : IKVRCamera::FindFiducial;
        // 1 means found here, so no camera or an exception answers 0.
        return m_frame.m_session.Control(code, ControlParam(&found), 0, 0) == 1;
    }
    void FromCameraOrientation(int& i, int& j) override { m_frame.FromCameraOrientation(i, j); }
    void PassDone(const SearchResult& result) override
    {
        // The frame's result fields are replaced before the debug frame is saved, so they already
        // describe this pass. The kind goes along as an argument because TakeSearchResult does not
        // store it.
        m_frame.TakeSearchResult(result);
        m_frame.SaveDebugFrame(result.kind);
    }
    void KeepPoorFrame(const SearchResult&) override { m_frame.SaveFrame(); }

private:
    // Not owned. RunSearch builds the host on its own stack, so the host is gone before that call
    // on the frame returns.
    CMainFrame& m_frame;
};

// The preferences are copied, so a search works on its own set; RunSearch carries back the few
// values that are meant to last.
SearchSettings CMainFrame::SearchSettingsNow() const
{
    SearchSettings s;
    s.preferences = m_prefs;
    const CameraKindInfo* kind = m_session.Kind();
    // Kind() may be null, which means no search in the camera. Setting the software fallback turns
    // it off even for a camera kind that offers it.
    s.inCamera = kind && kind->bInCameraFind && !m_prefs.m_bSWFallBack;
    s.lastAdvThreshold = m_nLastAdvThreshold;
    return s;
}

// The counterpart of LastSearchResult: both must name the same fields. RunSearch loads with one
// and stores with the other, so a field missing from either would be lost even when no pass ran.
void CMainFrame::TakeSearchResult(const SearchResult& result)
{
    m_nFoundI = result.foundI;
    m_nFoundJ = result.foundJ;
    m_dMatch = result.match;
    m_rcFound = result.rcFound;
    m_nOffsetI = result.offsetI;
    m_nOffsetJ = result.offsetJ;
    m_nFindTime = result.findTime;
}

SearchResult CMainFrame::LastSearchResult() const
{
    SearchResult result;
    result.foundI = m_nFoundI;
    result.foundJ = m_nFoundJ;
    result.match = m_dMatch;
    result.rcFound = m_rcFound;
    result.offsetI = m_nOffsetI;
    result.offsetJ = m_nOffsetJ;
    result.findTime = m_nFindTime;
    return result;
}

// The frame's own search calls go through here: it builds the settings, host and search for one
// call, lets run use them, then stores what must outlast them. The return type is deduced from
// run, so this definition has to stand above its callers.
template <class Run> auto CMainFrame::RunSearch(Run&& run)
{
    SearchSettings settings = SearchSettingsNow();
    CSearchHost host(*this);
    CFiducialSearch search(
        SearchPictures{m_picFrame, m_picDigitized, m_picEroded, m_picUndigitized, m_nDigitizeThreshold}, m_fiducial,
        settings, host);
    // The frame's last result stands until a pass replaces it.
    SearchResult result = LastSearchResult();
    auto outcome = run(search, result);
    // PassDone may have stored results while run was going; this copy is the one that stands at
    // the end. For calls that ignore the result, such as DigitizeFrame, it puts back the same
    // values.
    TakeSearchResult(result);
    // Only the threshold, its manual flag and the last advanced threshold come back. Any other
    // change to the copied preferences ends with this call.
    m_prefs.m_nThresholdVal = settings.preferences.m_nThresholdVal;
    m_prefs.m_bManualThreshold = settings.preferences.m_bManualThreshold;
    m_nLastAdvThreshold = settings.lastAdvThreshold;
    return outcome;
}

bool CMainFrame::DigitizeFrame()
{
    return RunSearch([](CFiducialSearch& search, SearchResult&) { return search.Digitize(); });
}

bool CMainFrame::ErodeFrame(int a, int b)
{
    return RunSearch([a, b](CFiducialSearch& search, SearchResult&) { return search.Erode(a, b); });
}

void CMainFrame::NormalizeFrameToTemplate()
{
    // The lambda returns a 0 nobody reads, because RunSearch keeps the outcome in a variable and a
    // void call could not fill one.
    RunSearch(
        [](CFiducialSearch& search, SearchResult&)
        {
            search.NormalizeToTemplate();
            return 0;
        });
}

int CMainFrame::CandidateFilter(std::vector<CPictRgn>& list, int expectedWidth, int expectedHeight, int flags)
{
    return RunSearch([&](CFiducialSearch& search, SearchResult&)
                     { return search.CandidateFilter(list, expectedWidth, expectedHeight, flags); });
}

// Every pass starts its result afresh, so after a search the result is the frame's.
bool CMainFrame::FindBestMatch(int flags, bool partial, bool noRetry)
{
    const bool found = RunSearch([&](CFiducialSearch& search, SearchResult& result)
                                 { return search.FindBestMatch(flags, partial, noRetry, result); });
    ResultOfThisFrame();
    return found;
}

int CMainFrame::AdvThresholdScan(bool partial)
{
    const int threshold = RunSearch([&](CFiducialSearch& search, SearchResult& result)
                                    { return search.AdvThresholdScan(partial, result); });
    ResultOfThisFrame();
    return threshold;
}

bool CMainFrame::FindBestMatchWithAdvThresh(int flags)
{
    const bool found = RunSearch([&](CFiducialSearch& search, SearchResult& result)
                                 { return search.FindBestMatchWithAdvThresh(flags, result); });
    ResultOfThisFrame();
    return found;
}

// Returns 4 when the camera cannot be opened or gives no frame, otherwise the code from Locate.
// The error text is cleared first, so that a text found after a failed capture belongs to this
// attempt.
int CMainFrame::FindFiducial(int flags)
{
    m_strLastError.clear();
    StationStamp("capture");
    if (!OpenCamera(ModeFull, false) || !CaptureFrame())
    {
        // The last result was found in another frame: the failure is what is shown now.
        m_nResultFrameId = 0;
        if (m_strLastError.empty())
            m_strLastError = "No frame could be captured.";
        return 4;
    }
    StationStamp("captured");
    RefreshImage(0);
    // Must come before the search: it records the settings and last result the search starts from,
    // and RunSearch overwrites both.
    BeginRecordedFind(flags);
    // Started after the capture and the redraw, so the time handed to the recorder leaves them
    // out.
    const auto start = std::chrono::steady_clock::now();
    const int outcome =
        RunSearch([&](CFiducialSearch& search, SearchResult& result) { return search.Locate(flags, result); });
    StationStamp("searched");
    ResultOfThisFrame();
    m_recorder.End(outcome, LastSearchResult(),
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return outcome;
}

// --- the find recorder ------------------------------------------------------------

void CMainFrame::ApplyRecorderSettings()
{
    m_recorder.Configure(m_prefs.m_bRecordFinds, GetApplicationDataPath("Recordings", false),
                         m_prefs.m_nRecordFindsKeep);
}

void CMainFrame::ToggleFindRecorder()
{
    // Flipped first, since ApplyRecorderSettings, the saved preferences and the status text all
    // read the new value.
    m_prefs.m_bRecordFinds = !m_prefs.m_bRecordFinds;
    ApplyRecorderSettings();
    SavePreferences(true);
    SetStatusText(m_prefs.m_bRecordFinds ? "Recording finds into " + GetApplicationDataPath("Recordings", false)
                                         : std::string("Recording finds is off."),
                  false);
}

void CMainFrame::BeginRecordedFind(int flags)
{
    // With the recorder off none of the arguments below are built. The callers still call End
    // afterwards in either case.
    if (!m_recorder.IsOn())
        return;
    m_recorder.Begin(m_picFrame, SearchSettingsNow(), LastSearchResult(), &m_fiducial, m_panel.m_strText, flags,
                     m_pCamera ? m_pCamera->m_nCameraType : m_prefs.m_nCameraType, CameraOrientationNow());
}

// Digitizes the frame anew, then measures the shape of 0 pixels at or near the given place and
// makes it the frame's result, as if a search had found it.
void CMainFrame::PickObjectAt(int i, int j)
{
    DigitizeFrame();
    CPictRgn bounds;
    if (m_picDigitized.FindNearByPixel(i, j, 10, 0, 0) && m_picDigitized.GetShapeBounds(i, j, bounds, 0, nullptr))
    {
        m_rcFound = bounds;
        // The midpoint is summed in 64 bits so two large bounds cannot overflow, and it drops a
        // half: rows 10 to 15 give 12.
        m_nFoundI = int((std::int64_t(bounds.m_nFirstI) + bounds.m_nLastI) / 2);
        m_nFoundJ = int((std::int64_t(bounds.m_nFirstJ) + bounds.m_nLastJ) / 2);
        // ShowFindResult takes any value below 1e10 as a match, so a picked object is told as one.
        m_dMatch = 0.0;
        m_bShowResult = true;
        ResultOfThisFrame();
        const int width = bounds.Width(), height = bounds.Height();
        SetStatusText(IDToString(IDS_OBJECT_SIZE, width, height, width / m_prefs.m_dResolutionX,
                                 height / m_prefs.m_dResolutionY),
                      false);
    }
    else
    {
        m_rcFound.Reset();
        m_bShowResult = false;
        SetStatusText(IDToString(IDS_NO_OBJECT_AT, j, i), true);
    }
    RefreshImage(0);
}

void CMainFrame::ShowFindResult()
{
    if (!ResultIsOfFrame())
    {
        // Nothing was found in the frame on screen: no earlier frame's
        // result is drawn or told as if it were this one's.
        m_bShowResult = false;
        RefreshImage(0);
        SetStatusText(m_strLastError.empty() ? IDToString(IDS_NOT_FOUND) : m_strLastError, true);
        return;
    }
    m_bShowResult = true;
    RefreshImage(0);
    // A match value of 1e10 or more stands for no match, even though the result belongs to this
    // frame.
    if (m_dMatch < 1e10)
    {
        // Copies, because the conversion changes its arguments and the result must keep the
        // frame's own coordinates.
        int i = m_nFoundI, j = m_nFoundJ;
        ToCameraOrientation(i, j);
        const int width = m_rcFound.Width(), height = m_rcFound.Height();
        // The row is told counted from the bottom edge: row 100 of a picture 480 high shows as
        // 380.
        SetStatusText(IDToString(IDS_MATCH_LINE, m_dMatch, width, height, width / m_prefs.m_dResolutionX,
                                 height / m_prefs.m_dResolutionY, m_nFoundJ,
                                 m_picDigitized.m_nHeight - m_nFoundI, j, i, m_nFindTime),
                      false);
    }
    else
        SetStatusText(IDToString(IDS_NOT_FOUND), true);
}

// Method 0 needs a diameter above 0.0001, method 1 a valid fiducial; any other method leaves the
// command disabled.
bool CMainFrame::IsFindFiducialEnabled() const
{
    return (m_prefs.m_nFindMethod == 0 && m_prefs.m_dDiameter > 0.0001) ||
           (m_prefs.m_nFindMethod == 1 && m_fiducial.IsValid());
}

void CMainFrame::OnFindFiducialCommand()
{
    SetStatusText("", false);
    // The command is a toggle: with a result on screen it only hides it, and the next call
    // searches.
    const bool wasShown = m_bShowResult;
    m_bShowResult = !m_bShowResult;
    if (wasShown)
    {
        RefreshImage(0);
        return;
    }
    StopLive(false);
    // Unlike FindFiducial, this command takes no new picture; it records and searches the one the
    // frame already holds.
    BeginRecordedFind(0);
    const auto start = std::chrono::steady_clock::now();
    const bool found = m_prefs.m_bAutoHistogram ? FindBestMatchWithAdvThresh(0) : FindBestMatch(0, false, false);
    // The two find calls answer only yes or no, so the record gets 0 for found and 2 for not
    // found.
    m_recorder.End(found ? 0 : 2, LastSearchResult(),
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    ShowFindResult();
    m_recorder.Commit(FindKind::Menu, "Find Fiducial", "");
}
