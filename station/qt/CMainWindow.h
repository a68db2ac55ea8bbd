#pragma once
// The station's Qt main window: toolbar, waiting strip, fiducial panel,
// status bar with four panes, three modeless dialogs and the view. It only
// shows what CMainFrame tells it and hands every command back to it as a
// WM_COMMAND through the station's queue.
#include "CMainFrame.h"
#include "IMainFrameUI.h"

#include <QMainWindow>

#include <map>

class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QToolBar;
class QWidget;
class CStationView;

class CMainWindow : public QMainWindow, public IMainFrameUI
{
public:
    explicit CMainWindow(CMainFrame& frame);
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

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QAction* AddCommand(QWidget* owner, int id, const QString& text);
    void Post(int id);
    void UpdateCommandStates();

    CMainFrame& m_frame;
    QToolBar* m_pToolBar = nullptr;
    QToolBar* m_pWaitingStrip = nullptr;
    QToolBar* m_pFiducialPanel = nullptr;
    QComboBox* m_pCombo = nullptr;
    QLabel* m_panes[4] = {};
    QLabel* m_pStatusIcon = nullptr;
    CStationView* m_pView = nullptr;
    QDialog* m_pDlgExposure = nullptr;
    QDialog* m_pDlgHistogram = nullptr;
    QDialog* m_pDlgThreshold = nullptr;
    std::map<int, QAction*> m_toolbarActions;
    std::multimap<int, QAction*> m_commandActions; // the camera commands, menu and toolbar
};
