#pragma once
// Everything the main window's logic shows or asks goes through this
// interface. The Qt main window implements it; hidden runs and tests use
// implementations without widgets.
#include <functional>
#include <string>

class CEntityPict;
class CPictRgn;
struct SettingsValues;

enum class WindowShow
{
    Hide,
    Normal,
    Maximized,
    Restored,
};

enum class Answer
{
    Yes,
    No,
    Cancel,
};

struct FileDialogRequest
{
    bool save = false;
    std::string folder;       // where the dialog starts
    std::string file;         // initial file name
    std::string defaultExt;   // appended when the name has none
    std::string filter;       // "Text (*.x)|*.x|...||"
};

class IMainFrameUI
{
public:
    virtual ~IMainFrameUI() = default;

    // Status bar pane text; icon: the error icon beside it.
    virtual void SetPaneText(int pane, const std::string& text, bool errorIcon) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // Redraw the view from the station's pictures.
    virtual void RefreshView() = 0;
    virtual void MessageBox(const std::string& text) = 0;
    // yesNoCancel false: Yes / No only.
    virtual Answer Ask(const std::string& question, bool yesNoCancel) = 0;
    virtual void ShowBand(int rebar, int band, bool show) = 0;
    virtual void ClearCombo() = 0;
    virtual void AddComboItem(const std::string& text) = 0;
    virtual void SetComboText(const std::string& text) = 0;
    virtual void EnableCombo(bool enable) = 0;
    virtual void ShowToolbarButton(int id, bool show) = 0;
    virtual void SetViewTool(int tool) = 0;
    // A command of the view (Best Fit, zoom, ...).
    virtual void ViewCommand(int id) = 0;
    virtual void ShowMainWindow(WindowShow how) = 0;
    // Bring the window to the foreground and give it the focus.
    virtual void Activate() = 0;
    // The about box, modal, with its lines already joined.
    virtual void ShowAbout(const std::string& text) = 0;
    // Pane text without touching the error icon beside it.
    virtual void SetPaneTextOnly(int pane, const std::string& text) { SetPaneText(pane, text, false); }
    // A file dialog; false when cancelled (or when there is no window to ask in).
    virtual bool AskFilePath(const FileDialogRequest& request, std::string& path)
    {
        (void)request;
        (void)path;
        return false;
    }

    // --- the view ---
    // A new picture size: redraw, normal size, then best fit.
    virtual void ResetView() { RefreshView(); }

    // --- the fiducial panel ---
    virtual void SetFiducialInfo(const std::string& text) { (void)text; }
    virtual void SetFiducialPreview(const CEntityPict& picture) { (void)picture; }
    virtual void SelectComboItem(int index) { (void)index; }
    virtual void RemoveComboItem(int index) { (void)index; }
    // The framework's idle update: command states follow the station's flags.
    virtual void UpdateCommands() {}

    // --- dialogs ---
    // "XMI Settings", modal; true when it ended with OK (values then hold the
    // dialog's values). configure: the plug-in's configuration, or empty.
    using ConfigureFn = std::function<void(bool& changed, std::string& cameraId)>;
    virtual bool EditSettings(SettingsValues& values, const ConfigureFn& configure)
    {
        (void)values;
        (void)configure;
        return false;
    }
    // The tuning dialogs by their command id (32827, 32828, 32832): showing
    // one prepares it from the station's frame and preferences.
    virtual void ShowControlDialog(int id, bool show)
    {
        (void)id;
        (void)show;
    }
    virtual bool IsControlDialogVisible(int id) const
    {
        (void)id;
        return false;
    }
    // "Color Parameters", modal; true for OK, with the edge fuzz text and
    // whether it changed.
    virtual bool EditColorParams(std::string& edgeFuzz, const CEntityPict& templatePicture,
                                 const CEntityPict& digitizedTemplate, const CPictRgn& object, bool& changed)
    {
        (void)edgeFuzz;
        (void)templatePicture;
        (void)digitizedTemplate;
        (void)object;
        changed = false;
        return false;
    }
};

// Does nothing: the station before its window exists, and the fuzzer.
class CNullMainFrameUI : public IMainFrameUI
{
public:
    void SetPaneText(int, const std::string&, bool) override {}
    void SetTitle(const std::string&) override {}
    void RefreshView() override {}
    void MessageBox(const std::string&) override {}
    Answer Ask(const std::string&, bool) override { return Answer::No; }
    void ShowBand(int, int, bool) override {}
    void ClearCombo() override {}
    void AddComboItem(const std::string&) override {}
    void SetComboText(const std::string&) override {}
    void EnableCombo(bool) override {}
    void ShowToolbarButton(int, bool) override {}
    void SetViewTool(int) override {}
    void ViewCommand(int) override {}
    void ShowMainWindow(WindowShow) override {}
    void Activate() override {}
    void ShowAbout(const std::string&) override {}
};
