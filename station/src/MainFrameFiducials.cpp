// The main window's fiducial management, its dialogs and the support
// commands (log file, problem report): CMainFrame's operations over the
// fiducial panel's rules and the dialogs' rules.
#include "CFiducialPanel.h"
#include "CMainFrame.h"
#include "SettingsValues.h"

#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "IXMIDocument.h"
#include "KVRFiles.h"
#include "KVRMail.h"
#include "KVRSystem.h"
#include "KVRText.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

namespace
{
// Manages taught fiducial templates, stored as one .bmp per title in a single folder, and keeps
// the panel's list and the combo box in step with them. A template is made from a selection on the
// view or loaded from its file, may be edited, and goes to disk through ValidateAndSaveFiducial.
// Choosing a list entry loads it, and deleting one goes back through that same path to load a
// neighbour. The rest opens the tuning and settings dialogs, collects files for support, and
// derives command states and view data from the main window's current state.
constexpr const char* kNoFiducialToSave =
    "There is no fiducial to save: select one from the view or choose one from the list.";

// A title without a leading number yields fiducial number 0.
int LeadingNumberOrZero(const std::string& title) { return CFiducialPanel::LeadingNumber(title).value_or(0); }
} // namespace

// What the tuning dialogs see of the main window.
class CMainFrame::CTuningHost : public IControlDialogHost
{
public:
    explicit CTuningHost(CMainFrame& frame) : m_frame(frame) {}
    CEntityPict& Frame() override { return m_frame.m_picFrame; }
    CEntityPict& Digitized() override { return m_frame.m_picDigitized; }
    bool HasCamera() const override { return m_frame.m_pCamera != nullptr; }
    // The session reports success as 0, the dialogs expect true.
    bool SetShutter(int shutter) override { return m_frame.m_session.SetShutter(shutter, nullptr) == 0; }
    bool CaptureFrame() override { return m_frame.CaptureFrame(); }
    void RefreshImage(int flags) override { m_frame.RefreshImage(flags); }
    void IdleUpdate() override { m_frame.m_pUI->UpdateCommands(); }
    void DispatchPending() override { m_frame.PumpMessagesFor(0); }
    bool FindOnFrame(bool sweep) override
    {
        // A search can return true and still leave a match value too large to count, so both
        // conditions must hold. Lower values are better matches.
        return m_frame.FindBestMatch(0, false, sweep) && m_frame.m_dMatch <= 1e10;
    }
    double LastMatch() const override { return m_frame.m_dMatch; }
    std::uint64_t FrameId() const override { return m_frame.FrameId(); }
    void SetFrameId(std::uint64_t id) override { m_frame.SetFrameId(id); }
    void ShowFindResult() override { m_frame.ShowFindResult(); }
    Prefs Preferences() override
    {
        VisionPreferences& p = m_frame.m_prefs;
        // The values are matched to the members of Prefs by position alone: a new or moved member
        // there needs the same change here, or flags and limits change places.
        return {p.m_nShutter,         p.m_bAutoHistogram,       p.m_bClipPixelVals,
                p.m_bManualThreshold, p.m_nMinPixelVal,         p.m_nMaxPixelVal,
                p.m_nThresholdVal,    m_frame.m_bDigitizedView, m_frame.m_bControlDialogOpen};
    }

private:
    CMainFrame& m_frame;
};

IControlDialogHost& CMainFrame::TuningHost()
{
    // Built on first use and then kept by the main window, so the reference the host holds back to
    // this frame stays valid as long as the host exists.
    if (!m_pTuningHost)
        m_pTuningHost = std::make_unique<CTuningHost>(*this);
    return *m_pTuningHost;
}

std::string CMainFrame::FiducialPath(const std::string& title) const
{
    // The title is joined as it stands, and an absolute one would replace the folder altogether.
    // The callers here therefore test IsSafeTitle first.
    return (std::filesystem::path(m_strFiducialFolder) / (title + ".bmp")).string();
}

void CMainFrame::SetComboText(const std::string& text)
{
    // Panel and box change together because saving takes the name from m_strText, not from the
    // box.
    m_panel.m_strText = text;
    m_pUI->SetComboText(text);
}

void CMainFrame::StartFiducialSelect()
{
    SetStatusText("");
    StopLive(false);
    if (m_bShowResult)
    {
        m_bShowResult = false;
        RefreshImage(0);
    }
    m_nViewTool = ToolSelectFiducial;
    m_pUI->SetViewTool(ToolSelectFiducial);
}

void CMainFrame::CreateFiducialFromSelection(int i0, int j0, int i1, int j1)
{
    SetStatusText("Creating Fiducial.Please wait...");
    // With the digitized view on, ToggleDigitizedView has put the digitized picture into
    // m_picFrame, so the template is cut from that one.
    CreateFiducialFromPicture(m_picFrame, i0, j0, i1, j1);
    UpdateFiducialPanel();
    SetStatusText("");
}

void CMainFrame::UpdateFiducialPanel()
{
    m_pUI->SetFiducialInfo(CFiducialPanel::InfoText(m_fiducial));
    m_pUI->SetFiducialPreview(m_fiducial.m_picTemplate);
    // A result still on display was found before the template changed, so it is hidden and the
    // view redrawn.
    if (m_bShowResult)
    {
        m_bShowResult = false;
        RefreshImage(0);
    }
}

// Checks run from the template to its name to the file, and each refusal puts its reason in the
// status pane. True is returned only once the file is written.
bool CMainFrame::ValidateAndSaveFiducial()
{
    // Only a template made from the view or loaded from its file is saved:
    // anything else would write a blank picture over a taught one.
    if (!m_fiducial.IsValid())
    {
        SetStatusText(kNoFiducialToSave, true);
        return false;
    }
    const std::string name = m_panel.m_strText;
    const std::string problem = m_panel.ValidateName(name, m_bSelecting, m_prefs.m_nFidNumber);
    if (!problem.empty())
    {
        SetStatusText(problem, true);
        return false;
    }
    // The title becomes a file name in the fiducial folder: nothing else.
    if (!CFiducialPanel::IsSafeTitle(name))
    {
        SetStatusText(FormatString("Fiducial name \"%s\" cannot name a file of the fiducial folder.", name.c_str()),
                      true);
        return false;
    }
    std::error_code ec;
    // The error code form does not throw. Its result is not examined here; whether the template
    // was stored is decided by Save below.
    std::filesystem::create_directories(m_strFiducialFolder, ec);
    // Titles differing only in case name one template: it keeps the listed
    // file, as it did where file names ignore case.
    const int same = m_panel.IndexOfNoCase(name);
    // With "3 Cross" listed and "3 cross" typed, the title becomes "3 Cross": that file is
    // overwritten and the list gains no second entry.
    const std::string title = same >= 0 ? m_panel.Items()[std::size_t(same)] : name;
    const std::string path = FiducialPath(title);
    if (!m_fiducial.Save(path))
    {
        SetStatusText(FormatString("Fiducial could not be saved to %s.", path.c_str()), true);
        return false;
    }
    // Listed once the file exists, so the list never names a template that is not there.
    if (same < 0)
    {
        m_panel.AddItem(name);
        m_pUI->AddComboItem(name);
    }
    SetStatusText(FormatString("Fiducial saved to %s.", path.c_str()));
    return true;
}

bool CMainFrame::SaveFiducial()
{
    const bool ok = ValidateAndSaveFiducial();
    // A refused save keeps the controller's selection running, so the
    // operator can correct the name; the controller hears of the saved one.
    if (m_bSelecting && ok)
    {
        EndSelection();
        // For fiducial number 7 the controller that asked for the selection receives "S7" and a
        // carriage return.
        SendReplyOn(m_nSelectionConnection, FormatString("S%d\r", m_prefs.m_nFidNumber));
    }
    return ok;
}

void CMainFrame::OnFiducialSelected(int index)
{
    // The edited template is saved under its own title (the panel's text),
    // never under the one just chosen; one that cannot be saved stays.
    if (m_fiducial.m_bModified && m_pUI->Ask("Do you want to save the current fiducial?", false) == Answer::Yes &&
        !SaveFiducial())
    {
        // The list had already moved to the new entry, so the selection goes back to the one the
        // panel's text names.
        m_panel.m_nSelected = m_panel.IndexOf(m_panel.m_strText);
        m_pUI->SetComboText(m_panel.m_strText);
        return;
    }
    if (index < 0 || index >= int(m_panel.Items().size()))
        return;
    const std::string title = m_panel.Items()[std::size_t(index)];
    // The operator's choice of a template that does not load leaves the
    // panel, the box and the template as they were (the load has said why).
    // (A controller's F that fails leaves no template: it asked for that one.)
    const CFiducial current = m_fiducial;
    // The title test comes first, so an unsafe title never reaches the file system.
    if (!CFiducialPanel::IsSafeTitle(title) || !LoadFiducialFile(FiducialPath(title)))
    {
        // A failed load may already have altered m_fiducial, hence the full copy taken before it.
        m_fiducial = current;
        m_panel.m_nSelected = m_panel.IndexOf(m_panel.m_strText);
        // The text may name no listed template, for example one just typed. Then there is no entry
        // to select and only the text is put back.
        if (m_panel.m_nSelected >= 0)
            m_pUI->SelectComboItem(m_panel.m_nSelected);
        m_pUI->SetComboText(m_panel.m_strText);
        return;
    }
    m_panel.m_nSelected = index;
    SetComboText(title);
    // The number follows the title because later saves check the name against it and report it to
    // the controller.
    m_prefs.m_nFidNumber = LeadingNumberOrZero(title);
    UpdateFiducialPanel();
}

void CMainFrame::DeleteFiducial()
{
    const int index = m_panel.m_nSelected;
    if (index < 0 || index >= int(m_panel.Items().size()) || m_panel.Items()[std::size_t(index)].empty())
        return;
    if (m_pUI->Ask("Are you sure you want to delete the current fiducial?", false) == Answer::No)
        return;
    // Title and count are copied now, since RemoveAt below changes the list both come from.
    const std::string title = m_panel.Items()[std::size_t(index)];
    const int countBefore = int(m_panel.Items().size());
    // An entry whose title is not a plain file name is dropped from the list only; nothing on disk
    // is touched.
    if (CFiducialPanel::IsSafeTitle(title))
    {
        std::error_code ec;
        std::filesystem::remove(FiducialPath(title), ec);
    }
    m_panel.RemoveAt(index);
    m_pUI->RemoveComboItem(index);
    // The index returned applies to the list after removal; a negative one means nothing is left
    // to select and the panel is cleared.
    const int next = CFiducialPanel::SelectionAfterDelete(index, countBefore);
    if (next >= 0)
    {
        m_panel.m_nSelected = next;
        m_pUI->SelectComboItem(next);
        // Going through the normal selection loads the neighbour's template too, so that list,
        // preview and fiducial number agree.
        OnFiducialSelected(next);
    }
    else
        ClearFiducialPanel();
}

void CMainFrame::EditFiducial()
{
    SetStatusText("");
    StopLive(false);
    std::string fuzz = std::to_string(m_fiducial.m_nEdgeFuzz);
    bool changed = false;
    // Cancelling, or confirming without a change, leaves the fuzz value and the modified flag
    // alone.
    if (!m_pUI->EditColorParams(fuzz, m_fiducial.m_picTemplate, m_fiducial.m_picTemplateDigitized,
                                m_fiducial.m_rcObject, changed) ||
        !changed)
        return;
    m_fiducial.m_nEdgeFuzz = LeadingInt(fuzz);
    // This flag is what makes OnFiducialSelected offer to save before another template replaces
    // this one.
    m_fiducial.m_bModified = true;
    // Cleared before the redraw, so UpdateFiducialPanel finds no result to hide and does not
    // redraw again.
    m_bShowResult = false;
    RefreshImage(0);
    UpdateFiducialPanel();
}

void CMainFrame::SetReferenceCentre(int i, int j)
{
    // Find method 0 has a reference centre of its own, the circle's; the other methods share the
    // fiducial centre.
    if (m_prefs.m_nFindMethod != 0)
    {
        m_prefs.m_nIFidCenter = i;
        m_prefs.m_nJFidCenter = j;
    }
    else
    {
        m_prefs.m_nIRefCircleCenter = i;
        m_prefs.m_nJRefCircleCenter = j;
    }
    SavePreferences(true);
}

// The view shows m_picFrame, so the toggle swaps that picture itself. The order matters: digitize
// from the plain frame, set the plain frame aside, then overwrite it. Switching back restores the
// picture set aside.
void CMainFrame::ToggleDigitizedView()
{
    m_bDigitizedView = !m_bDigitizedView;
    if (m_bDigitizedView)
    {
        DigitizeFrame();
        m_picUndigitized = m_picFrame;
        m_picFrame = m_picDigitized;
    }
    else
        m_picFrame = m_picUndigitized;
    m_pUI->ResetView();
}

void CMainFrame::OpenSettings()
{
    StopLive(true);
    SettingsValues v;
    if (m_pController)
        if (IXMIDocument* doc = m_pController->GetSettingsDocument())
            v.strSettingsPath = doc->GetFileName();
    v.bHasCamera = m_session.PictureOptions(v.picture);
    v.preferences = m_prefs;
    v.bLogComm = m_bLogComm;

    IMainFrameUI::ConfigureFn configure;
    if (m_hCameraModule)
        if (auto fn = reinterpret_cast<ConfigureCameraFunc>(dlsym(m_hCameraModule, kConfigureCameraExport)))
        {
            std::string profile = m_pController ? m_pController->GetProfileName() : std::string();
            // The profile name is captured by value, so the callback does not depend on the local
            // string of the enclosing block.
            configure = [fn, profile](bool& changed, std::string& cameraId) {
                fn(&changed, &cameraId, profile.c_str(), 0);
            };
        }
    if (!m_pUI->EditSettings(v, configure))
        return;

    // Must precede SavePreferences, which reads the picture options back from the session when it
    // writes the record.
    m_session.SetPictureOptions(v.picture);
    // If the configured kind is 3 and the dialog returns 0, 3 is put back below and the comparison
    // further down sees no change.
    const int kindBefore = m_prefs.m_nCameraType;
    // A dialog that chose no kind leaves the configured one.
    if (v.preferences.m_nCameraType < 1)
        v.preferences.m_nCameraType = kindBefore;
    m_prefs = v.preferences;
    m_bLogComm = v.bLogComm;
    SavePreferences(true);
    SetFiducialBandForMethod();
    // An open Exposure dialog shows the new exposure, so that its OK keeps it.
    if (m_pUI->IsControlDialogVisible(ID_EXPOSURE_CONTROL))
        m_pUI->ShowControlDialog(ID_EXPOSURE_CONTROL, true);
    // A new camera kind is saved but not opened here: the operator gets the restart message and
    // the camera stays closed by this method.
    if (m_prefs.m_nCameraType != kindBefore)
    {
        m_pUI->MessageBox(kRestartMessage);
        return;
    }
    // A command may have opened the camera while the dialog was up, with the
    // settings of before: it opens again with these.
    StopLive(true);
    OpenCamera(ModeFull, false);
    // The toggle only flips, so it is called just when the view differs from the preference.
    if (m_bDigitizedView != m_prefs.m_bShowDigitize)
        ToggleDigitizedView();
}

void CMainFrame::ToggleControlDialog(int id)
{
    if (m_pUI->IsControlDialogVisible(id))
    {
        m_pUI->ShowControlDialog(id, false);
        return;
    }
    SetStatusText("");
    if (id == ID_EXPOSURE_CONTROL)
    {
        if (!OpenCamera(ModeFull, false))
            return;
        // The result is not tested: the Exposure dialog opens even when no frame could be
        // captured, unlike the other dialogs below.
        CaptureFrame();
        RefreshImage(0);
        m_bControlDialogOpen = true;
        m_pUI->ShowControlDialog(id, true);
        return;
    }
    // The dialog works on the unclipped frame.
    const bool clip = m_prefs.m_bClipPixelVals;
    // CaptureFrame clips pixel values whenever this preference is set, so it is switched off for
    // the capture and restored before any return, so that a failure cannot leave it changed.
    m_prefs.m_bClipPixelVals = false;
    const bool opened = OpenCamera(ModeFull, false);
    const bool captured = opened && CaptureFrame();
    m_prefs.m_bClipPixelVals = clip;
    if (!captured)
        return;
    RefreshImage(0);
    m_bControlDialogOpen = true;
    m_pUI->ShowControlDialog(id, true);
}

void CMainFrame::ViewLogFile()
{
    // Saved first, so the settings file handed to the log viewer holds the current values.
    SavePreferences(true);
    std::string document;
    if (m_pController)
        if (IXMIDocument* doc = m_pController->GetSettingsDocument())
            document = doc->GetFileName();
    const std::string frame = IsValidFile(m_strFramePath) ? m_strFramePath : std::string();
    ShowLogEx(true, document.c_str(), frame.empty() ? nullptr : frame.c_str(), nullptr, false);
}

std::string CMainFrame::WriteVersionsFile() const
{
    const std::filesystem::path folder = std::filesystem::path(GetApplicationDataPath()).parent_path();
    const std::filesystem::path file = folder / "Versions.txt";
    // An empty string reports that the file could not be written, and ReportProblem then attaches
    // nothing for it.
    return ReplaceFile(file, GetSorvex4InfoString()) ? file.string() : std::string();
}

void CMainFrame::ReportProblem()
{
    SavePreferences(true);
    std::vector<std::string> attachments;
    if (m_pController)
        if (IXMIDocument* doc = m_pController->GetSettingsDocument())
            attachments.push_back(doc->GetFileName());
    if (IsValidFile(m_strFramePath))
        attachments.push_back(m_strFramePath);
    attachments.push_back(theErrorReporter.GetTempLogPath());
    attachments.push_back(theErrorReporter.GetMasterLogPath());
    const std::string versions = WriteVersionsFile();
    if (!versions.empty())
        attachments.push_back(versions);
    // The recorded finds let support replay the job: the newest 20 that fit one attachment.
    const std::string recordings = GetApplicationDataPath("Recordings", false);
    if (!ListFindRecords(recordings).empty())
    {
        // Flushed before packing, so that finds the recorder still holds can reach the archive.
        m_recorder.Flush();
        const std::string zip =
            (std::filesystem::path(GetApplicationDataPath("Reports", true)) / "Recordings.zip").string();
        std::string error;
        // A failed packing is only logged; the report is still sent with the other attachments.
        if (PackRecording(recordings, zip, 20, error, std::uint64_t(KVRMailMaxAttachmentBytes)))
            attachments.push_back(zip);
        else
            LogInfo("The recorded finds are not attached: " + error);
    }
    KVRMailRecord record;
    for (const std::string& path : attachments)
        record.m_strAttachments += (record.m_strAttachments.empty() ? "" : ",") + path;
    SendMail(1, &record, 0, 0);
}

CommandState CMainFrame::GetCommandState(int id) const
{
    CommandState state = GetCameraCommandState(id);
    // Camera commands are settled by the first call. A state still marked keepDefault was not
    // decided there, and an id unknown to the switch below goes back with that mark.
    if (!state.keepDefault)
        return state;
    auto rule = [](bool enabled, bool checked) {
        CommandState s;
        s.keepDefault = false;
        s.enabled = enabled;
        s.checked = checked;
        return s;
    };
    const bool exposure = m_pUI->IsControlDialogVisible(ID_EXPOSURE_CONTROL);
    const bool histogram = m_pUI->IsControlDialogVisible(ID_HISTOGRAM_CONTROL);
    const bool threshold = m_pUI->IsControlDialogVisible(ID_THRESHOLD_CONTROL);
    switch (id)
    {
    case ID_CREATE_FIDUCIAL:
        return rule(m_prefs.m_nFindMethod == 1, m_nViewTool == ToolSelectFiducial);
    case ID_SELECT_OBJECT: return rule(true, m_nViewTool == ToolPickObject);
    case ID_DIGITIZE: return rule(true, m_bDigitizedView);
    case ID_FIND_FIDUCIAL:
        return rule(IsFindFiducialEnabled(), m_bShowResult);
    // The three tuning dialogs exclude one another: each command is enabled only while the other
    // two are hidden, and stays enabled for the open one so that it can close it.
    case ID_EXPOSURE_CONTROL: return rule(!histogram && !threshold, exposure);
    case ID_HISTOGRAM_CONTROL: return rule(!exposure && !threshold, histogram);
    case ID_THRESHOLD_CONTROL: return rule(!histogram && !exposure, threshold);
    case ID_RECORD_FINDS: return rule(true, m_prefs.m_bRecordFinds);
    default: return state;
    }
}

ViewPictures CMainFrame::ViewSourceNow() const
{
    ViewPictures v;
    // The pictures are passed as pointers into this window, not copies: they show later changes
    // and must not outlive it. The numbers and flags are a snapshot of this moment.
    v.pFrame = &m_picFrame;
    v.pDigitized = &m_picDigitized;
    v.bDigitizedView = m_bDigitizedView;
    // A result is drawn only over the frame it was found in, so a newer frame does not carry old
    // marks.
    v.bShowResult = m_bShowResult && ResultIsOfFrame();
    v.nFindMethod = m_prefs.m_nFindMethod;
    v.pTemplate = &m_fiducial.m_picTemplate;
    v.nFoundI = m_nFoundI;
    v.nFoundJ = m_nFoundJ;
    v.dMatch = m_dMatch;
    v.dDiameter = m_prefs.m_dDiameter;
    v.dResolutionX = m_prefs.m_dResolutionX;
    v.dResolutionY = m_prefs.m_dResolutionY;
    v.rcFound = m_rcFound;
    v.bLive = m_bLive;
    // Unlike bShowResult, this holds for a result of an earlier frame as well. Frame id 0 stands
    // for no result yet, and a match of 1e10 or more for a search that found nothing.
    v.bLastResult = m_nResultFrameId != 0 && m_dMatch < 1e10;
    return v;
}
