#include "CTelvaneApp.h"

#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "KVRFiles.h"

#include <csignal>
#include <cstdio>

CTelvaneApp::CTelvaneApp(UIFactory factory) : m_factory(std::move(factory)) {}

CTelvaneApp::~CTelvaneApp() { ExitInstance(); }

bool CTelvaneApp::InitInstance(int argc, const char* const* argv)
{
    // A controller that hangs up mid-reply must not end the station.
    std::signal(SIGPIPE, SIG_IGN);

    m_cmdInfo.ParseCommandLine(argc, argv);
    g_bHiddenRequested = m_cmdInfo.m_bHiddenRequested;
    // Set before the window exists, so that a hidden station never flashes up.
    g_bHiddenModeActive = g_bHiddenRequested;

    m_pMainFrame = std::make_unique<CMainFrame>();
    if (m_factory)
        m_pUI = m_factory(*m_pMainFrame);
    m_pMainFrame->SetUI(m_pUI.get());
    if (m_pMainFrame->OnCreate() != 0)
    {
        m_nExitCode = 1;
        return false;
    }

    g_bHiddenModeActive = g_bHiddenRequested;
    if (!m_cmdInfo.m_strLogFile.empty())
        theErrorReporter.SetLogFile(m_cmdInfo.m_strLogFile);

    if (!m_pMainFrame->StartStation(m_cmdInfo.m_strController))
    {
        // The log viewer may be gone before anyone reads it; whoever started
        // the station learns why from its status and standard error too.
        std::fprintf(stderr, "Telvane4: %s\n", m_pMainFrame->StartFailure().c_str());
        // Started from the desktop, nobody reads standard error: the
        // operator at the screen is told too.
        if (m_startFailureBox && !g_bHiddenModeActive)
            m_startFailureBox(StartFailureText(m_pMainFrame->StartFailure()));
        m_nExitCode = 1;
        m_pMainFrame->DestroyController();
        return false;
    }
    m_pMainFrame->UI().ShowMainWindow(WindowShow::Normal);
    m_pMainFrame->RefreshImage(0);
    // Start-up's own messages would hide it: shown again once start-up is over.
    if (!m_pMainFrame->StartupStatus().empty())
        m_pMainFrame->UI().SetPaneText(PANE_STATUS, m_pMainFrame->StartupStatus(), true);
    if (!m_cmdInfo.m_strImageFile.empty())
        m_pMainFrame->OpenImageFile(m_cmdInfo.m_strImageFile);
    if (m_cmdInfo.m_bBatchMode)
    {
        m_pMainFrame->BatchLocate(m_cmdInfo.m_strBatchDiameter, m_cmdInfo.m_strImageFile);
        return false;
    }
    return true;
}

std::string CTelvaneApp::StartFailureText(const std::string& reason)
{
    return reason + "\r\n\r\nThe station works for a machine connection. Make or repair the connection with the "
                    "Connection Settings Editor (xci-editor): its connection files are kept in " +
           GetApplicationDataPath("Connections", false) +
           ". Then start Telvane4 with /C= and the connection's name.";
}

int CTelvaneApp::ExitInstance()
{
    if (!m_pMainFrame)
        return 0;
    if (GetMainFrame() == m_pMainFrame.get())
        m_pMainFrame->OnDestroy();
    const bool saveFailed = m_pMainFrame->FinalSaveFailed();
    m_pMainFrame->SetUI(nullptr);
    m_pMainFrame.reset();
    m_pUI.reset();
    return saveFailed ? ExitPreferencesNotSaved : 0;
}
