/*
 * Declares the window that stands behind the IMainFrameUI interface, so the frame can drive Qt
 * widgets without naming them. Calls from the frame arrive through the overrides, while the window
 * keeps the frame by reference to reach it in the other direction. Actions are kept by command id,
 * which ties a toolbar or menu entry to the number the frame knows. The accessors hand out the
 * live widgets themselves, not copies of their state.
 */
#pragma once
// The station's Qt main window: toolbar, waiting strip, fiducial panel,
// status bar with four panes, three modeless dialogs and the view. It only
// shows what CMainFrame tells it and hands every command back to it as a
// WM_COMMAND through the station's queue.
#include "CMainFrame.h"
#include "IMainFrameUI.h"

#include <QMainWindow>

#include <map>
#include <memory>

// Pointers are all this header needs, so the widget types stay incomplete here; a file that uses
// an accessor's result includes the widget's own header.
class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QToolBar;
class QWidget;
class CTelvaneViewWidget;
class CFidPreviewWidget;
class CDlgExposure;
class CDlgHistogram;
class CDlgThreshold;

class CMainWindow : public QMainWindow, public IMainFrameUI
{
public:
    explicit CMainWindow(CMainFrame& frame);
    // Must be defined where CViewHost is complete, because the unique_ptr member deletes one.
    ~CMainWindow() override;

    // IMainFrameUI
    void SetPaneText(int pane, const std::string& text, bool errorIcon) override;
    void SetTitle(const std::string& title) override;
    void RefreshView() override;
    void MessageBox(const std::string& text) override;
    Answer Ask(const std::string& question, bool yesNoCancel) override;
    void ShowBand(int rebar, int band, bool show) override;
    void ClearCombo() override;
    void AddComboItem(const std::string& text) override;
    void SetComboText(const std::string& text) override;
    void EnableCombo(bool enable) override;
    void ShowToolbarButton(int id, bool show) override;
    void SetViewTool(int tool) override;
    void ViewCommand(int id) override;
    void ShowMainWindow(WindowShow how) override;
    void Activate() override;
    void ShowAbout(const std::string& text) override;
    void SetPaneTextOnly(int pane, const std::string& text) override;
    bool AskFilePath(const FileDialogRequest& request, std::string& path) override;
    void ResetView() override;
    void SetFiducialInfo(const std::string& text) override;
    void SetFiducialPreview(const CEntityPict& picture) override;
    void SelectComboItem(int index) override;
    void RemoveComboItem(int index) override;
    void UpdateCommands() override { UpdateCommandStates(); }
    bool EditSettings(SettingsValues& values, const ConfigureFn& configure) override;
    void ShowControlDialog(int id, bool show) override;
    bool IsControlDialogVisible(int id) const override;
    bool EditColorParams(std::string& edgeFuzz, const CEntityPict& templatePicture,
                         const CEntityPict& digitizedTemplate, const CPictRgn& object, bool& changed) override;

    // For the window tests and the station picture.
    CTelvaneViewWidget* View() const { return m_pView; }
    QComboBox* Combo() const { return m_pCombo; }
    QToolBar* WaitingStrip() const { return m_pWaitingStrip; }
    QAction* Command(int id) const;
    QDialog* ControlDialog(int id) const;
    QPlainTextEdit* FiducialInfo() const { return m_pInfo; }
    QString PaneText(int pane) const;
    QString ZoomText() const;
    bool StatusErrorIconShown() const;
    QToolBar* ToolBar() const { return m_pToolBar; }
    QAction* LiveOverlayCommand() const { return m_pLiveOverlay; }

    // QWidget's show() and hide() both go through this virtual, so the override sees either route.
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class CViewHost;
    QAction* AddCommand(QWidget* owner, int id, const QString& text);
    void Post(int id);
    void UpdateCommandStates();

    // A reference cannot be reseated, so the frame has to outlive the window.
    CMainFrame& m_frame;
    QToolBar* m_pToolBar = nullptr;
    QToolBar* m_pWaitingStrip = nullptr;
    QToolBar* m_pFiducialPanel = nullptr;
    QComboBox* m_pCombo = nullptr;
    // Valid pane indexes are 0 to 3; the entries are null until labels are assigned.
    QLabel* m_panes[4] = {};
    QLabel* m_pStatusIcon = nullptr;
    QLabel* m_pZoom = nullptr;
    QAction* m_pLiveOverlay = nullptr;
    // Owned here, unlike the raw pointers around it. Members are destroyed before the QMainWindow
    // base deletes its remaining child widgets.
    std::unique_ptr<CViewHost> m_pViewHost;
    CTelvaneViewWidget* m_pView = nullptr;
    CFidPreviewWidget* m_pPreview = nullptr;
    QPlainTextEdit* m_pInfo = nullptr;
    CDlgExposure* m_pDlgExposure = nullptr;
    CDlgHistogram* m_pDlgHistogram = nullptr;
    CDlgThreshold* m_pDlgThreshold = nullptr;
    std::map<int, QAction*> m_toolbarActions;
    // One id can have several actions, so a state change must walk the whole equal_range; find()
    // would reach just one of them.
    std::multimap<int, QAction*> m_commandActions; // the camera commands, menu and toolbar
};
