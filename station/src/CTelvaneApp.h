#pragma once
// The application object: command line, start-up and the main window's life.
#include "CMainFrame.h"
#include "CTLCommandLine.h"

#include <functional>
#include <memory>

class CTelvaneApp
{
public:
    // Makes the window that shows the main window (null: nothing is shown).
    using UIFactory = std::function<std::unique_ptr<IMainFrameUI>(CMainFrame&)>;

    explicit CTelvaneApp(UIFactory factory = nullptr);
    ~CTelvaneApp();

    // false: the program ends (also after a batch run).
    bool InitInstance(int argc, const char* const* argv);
    // Destroys the main window (its destroy handling saves the preferences).
    // 0, or ExitPreferencesNotSaved when the last save of the preferences failed.
    int ExitInstance();
    static constexpr int ExitPreferencesNotSaved = 3;

    // The process's exit status once InitInstance returned false: 0 after a
    // batch run, 1 when the station could not start.
    int ExitCode() const { return m_nExitCode; }

    // Shows why the station could not start to the operator at the screen
    // (a message box); called only for a station that is not hidden. Unset,
    // the reason goes to standard error and the log alone.
    using StartFailureBox = std::function<void(const std::string& text)>;
    void SetStartFailureBox(StartFailureBox box) { m_startFailureBox = std::move(box); }
    // The reason and what to do about it: the connection editor makes the
    // connection the station is started for.
    static std::string StartFailureText(const std::string& reason);

    CTLCommandLine m_cmdInfo;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::unique_ptr<IMainFrameUI> m_pUI;

private:
    UIFactory m_factory;
    StartFailureBox m_startFailureBox;
    int m_nExitCode = 0;
};
