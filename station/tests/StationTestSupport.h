/*
 * Lets a test drive a real CMainFrame with no window, controller or camera behind it.
 * CStationFixture ties the parts together: it sets up temporary folders, attaches the recorder,
 * creates the frame and then puts a fake link into the frame's state. Commands enter through
 * Command, answers are read back from the link's text channel, and posted messages from the
 * frame's queue. The fakes keep what they receive in public members, and some have result members
 * that a test sets beforehand to choose what a call returns. CTempRoots changes the environment of
 * the whole process, so two of them must not be in use at once.
 */
#pragma once
// Fakes for the station's tests: a recorder behind the UI interface, a link
// whose channels record what the station sends, and a camera object.
#include "CMainFrame.h"
#include "CMainFrameTestPeer.h"
#include "ControllerCallbacks.h"
#include "IControllerLink.h"
#include "IKVRCamera.h"
#include "IXMIDocument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace stationtest {

// Every call as one line of text, in order.
class CRecorderUI : public IMainFrameUI
{
public:
    void SetPaneText(int pane, const std::string& text, bool errorIcon) override
    {
        // Only the status pane is kept in members of its own; text for other panes can be found in
        // the log alone.
        if (pane == PANE_STATUS)
        {
            m_status = text;
            m_statusError = errorIcon;
        }
        Log("pane " + std::to_string(pane) + (errorIcon ? " error: " : ": ") + text);
    }
    void SetTitle(const std::string& title) override
    {
        m_title = title;
        Log("title: " + title);
    }
    void RefreshView() override { Log("refresh"); }
    void MessageBox(const std::string& text) override { Log("message box: " + text); }
    // The answer is No unless the test sets m_answer before the question comes up.
    Answer Ask(const std::string& question, bool) override
    {
        Log("ask: " + question);
        return m_answer;
    }
    void ShowBand(int rebar, int band, bool show) override
    {
        Log("band " + std::to_string(rebar) + "." + std::to_string(band) + (show ? " shown" : " hidden"));
    }
    void ClearCombo() override
    {
        m_combo.clear();
        Log("combo cleared");
    }
    // Items are not logged, so a test has to look in m_combo for them.
    void AddComboItem(const std::string& text) override { m_combo.push_back(text); }
    void SetComboText(const std::string& text) override
    {
        m_comboText = text;
        Log("combo text: " + text);
    }
    void EnableCombo(bool enable) override
    {
        m_comboEnabled = enable;
        Log(enable ? "combo enabled" : "combo disabled");
    }
    void ShowToolbarButton(int id, bool show) override
    {
        Log("button " + std::to_string(id) + (show ? " shown" : " hidden"));
    }
    void SetViewTool(int tool) override { Log("tool " + std::to_string(tool)); }
    void ViewCommand(int id) override { Log("view command " + std::to_string(id)); }
    void ShowMainWindow(WindowShow how) override
    {
        // The order must match the values of WindowShow, because the value is used as the index.
        static const char* names[] = {"hide", "normal", "maximized", "restored"};
        Log(std::string("window ") + names[int(how)]);
    }
    void Activate() override { Log("activate"); }
    void ShowAbout(const std::string& text) override { Log("about: " + text); }

    // Compares whole lines: "band 1.0 shown" is found, "band 1.0" is not. It says nothing about
    // how often or in which order lines came; use m_log for that.
    bool Saw(const std::string& line) const
    {
        for (const std::string& l : m_log)
            if (l == line)
                return true;
        return false;
    }
    void Log(const std::string& line) { m_log.push_back(line); }

    std::vector<std::string> m_log;
    std::string m_status, m_title, m_comboText;
    bool m_statusError = false, m_comboEnabled = true;
    std::vector<std::string> m_combo;
    Answer m_answer = Answer::No;
};

// The lock lets the station send from one thread while the test reads from another. Sent returns a
// copy, so the caller can go through it without holding the lock.
class CFakeTextChannel : public ITextChannel
{
public:
    std::int32_t Send(const char* text, std::int32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copies up to the first zero byte, so the text must be terminated. The length is kept as
        // given: "OK" sent with length 3 is stored as "OK" and 3.
        m_sent.emplace_back(text);
        m_lengths.push_back(length);
        return 0;
    }
    std::vector<std::string> Sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_sent;
    std::vector<std::int32_t> m_lengths;
};

class CFakeDataChannel : public IDataChannel
{
public:
    std::uint32_t GetCapabilities(std::int32_t) override { return m_caps; }
    std::int32_t SendData(const void* bytes, std::int32_t length) override
    {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        // Copies exactly length bytes, zeros included. The block is recorded even when
        // m_sendResult makes the call report something other than 0.
        m_data.emplace_back(p, p + length);
        return m_sendResult;
    }
    std::uint32_t m_caps = LinkCapText;
    std::int32_t m_sendResult = 0;
    std::vector<std::vector<std::uint8_t>> m_data;
};

class CFakeNotifier : public ILinkNotifier
{
public:
    std::int32_t Notify(std::int32_t code, std::intptr_t, IXMIDocument*) override
    {
        m_codes.push_back(code);
        return 0;
    }
    std::vector<std::int32_t> m_codes;
};

// A link without transport; its settings document is a real one.
class CFakeLink : public IControllerLink
{
public:
    explicit CFakeLink(const std::string& settingsPath, const std::string& profile = "Cutter")
        : m_strProfile(profile), m_strPath(settingsPath)
    {
        m_pDoc = CreateXMI();
        // The result of Load is not checked; CStationFixture passes a path without a file when it
        // gets no settings text.
        m_pDoc->Load(settingsPath);
    }
    // Destroys the document held at that moment, which may be one passed to SetSettingsDocument.
    ~CFakeLink() override { DestroyXMI(m_pDoc); }
    std::string GetDisplayName() const override { return "Cutter 1"; }
    std::string GetProfileName() const override { return m_strProfile; }
    ITextChannel* GetTextChannel() override { return &m_text; }
    IDataChannel* GetDataChannel() override { return &m_data; }
    ILinkNotifier* GetNotifier() override { return &m_notifier; }
    std::string GetSettingsFilePath() const override { return m_strPath; }
    IXMIDocument* GetSettingsDocument() const override { return m_pDoc; }
    // The link takes over the new document but does not destroy the one it replaces; that is left
    // to the caller.
    void SetSettingsDocument(IXMIDocument* document) override { m_pDoc = document; }
    void GetStatusText(std::string& text) const override { text = "Connected to 127.0.0.1:1"; }
    std::int32_t GetStatus() const override { return LinkStatusConnected; }

    std::string m_strProfile, m_strPath;
    IXMIDocument* m_pDoc = nullptr;
    CFakeTextChannel m_text;
    CFakeDataChannel m_data;
    CFakeNotifier m_notifier;
};

class CFakeCamera : public IKVRCamera
{
public:
    explicit CFakeCamera(int kind = 2)
    {
        m_nCameraType = kind;
        m_nWidth = 1280;
        m_nHeight = 1024;
    }
    std::int32_t Open(std::int32_t, const char*, std::string*) override { return 1; }
    std::int32_t Close(std::string*) override { return 0; }
    std::int32_t IsConnected(std::string*) override { return 0; }
    // Each call is counted, but the shutter changes only when the chosen result is 0. With
    // m_nSetShutterResult at 1, SetShutter(20) raises the count and ReadShutter still gives the
    // old value.
    std::int32_t SetShutter(std::int32_t shutter, std::string*) override
    {
        ++m_nSetShutterCalls;
        if (m_nSetShutterResult == 0)
            m_nShutter = shutter;
        return m_nSetShutterResult;
    }
    std::int32_t ReadShutter() override { return m_nShutter; }
    // Returns 1 and leaves the output arguments untouched.
    std::int32_t CaptureFrame(std::int32_t*, std::int32_t*, std::uint8_t**, std::string*) override { return 1; }
    std::int32_t Control(std::int32_t code, std::intptr_t param, std::intptr_t) override
    {
        // The third argument is dropped and the second is narrowed to int.
        m_controls.emplace_back(code, int(param));
        return m_nControlResult;
    }
    int m_nSetShutterCalls = 0, m_nSetShutterResult = 0, m_nControlResult = 0;
    std::vector<std::pair<int, int>> m_controls;
};

// KVR_DATA_ROOT, KVR_CONFIG_ROOT and KVR_RUNTIME_DIR in a fresh folder.
class CTempRoots
{
public:
    CTempRoots()
    {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kvr-station-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("KVR_DATA_ROOT", (m_root / "data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (m_root / "config").c_str(), 1);
        ::setenv("KVR_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        // Only "run" is created here; WriteFile makes other folders as it needs them.
        std::filesystem::create_directories(m_root / "run");
    }
    ~CTempRoots()
    {
        // The overload with an error code does not report a failed removal by throwing, which in a
        // destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    std::filesystem::path Path(const std::string& name) const { return m_root / name; }
    std::filesystem::path m_root;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text can be read back as
    // soon as the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// Records the window timers; a test fires them itself.
class CFakeTimers : public IWindowTimers
{
public:
    void SetTimer(int id, int ms) override
    {
        m_log.push_back("set " + std::to_string(id) + " " + std::to_string(ms));
        // One flag serves all timers: after setting 1 and 2, killing 1 makes it false. Use m_log
        // to tell them apart.
        m_running = true;
    }
    void KillTimer(int id) override
    {
        m_log.push_back("kill " + std::to_string(id));
        m_running = false;
    }
    std::vector<std::string> m_log;
    bool m_running = false;
};

// A frame with the recorder and a fake link, its settings in settings.xmi.
struct CStationFixture
{
    // The settings file has to be written before the link is built, since the link loads it in its
    // constructor. The recorder is attached before OnCreate so that it catches the calls made
    // there.
    explicit CStationFixture(const std::string& settingsText = "")
    {
        m_settingsPath = m_roots.Path("settings.xmi");
        if (!settingsText.empty())
            WriteFile(m_settingsPath, settingsText);
        m_frame.SetUI(&m_ui);
        m_frame.OnCreate();
        m_pLink = new CFakeLink(m_settingsPath.string());
        State(m_frame).m_pController = m_pLink;
    }
    // Detaches the recorder first, so the frame is destroyed without a UI.
    ~CStationFixture() { m_frame.SetUI(nullptr); }

    // The command as the callback would hand it over ("VT" -> buffer "T\0...").
    void Command(const std::string& text)
    {
        // The buffer belongs to this function, so it lives only until HandleVisionCommand returns.
        std::vector<char> buffer = CopyVisionCommand(std::intptr_t(text.size()), text.c_str());
        m_frame.HandleVisionCommand(buffer.data());
    }
    std::vector<std::string> Replies() { return m_pLink->m_text.Sent(); }
    std::vector<std::uint32_t> Posted()
    {
        std::vector<std::uint32_t> out;
        // A WM_COMMAND is listed by its wParam and other messages by their own number, so one flat
        // list can be compared.
        for (const StationMessage& m : CMainFrameTestPeer::Queue(m_frame).Snapshot())
            out.push_back(m.message == WM_COMMAND ? std::uint32_t(m.wParam) : m.message);
        return out;
    }

    // Declared first, so the environment is set before the frame is constructed and the folder is
    // removed only after the frame is gone.
    CTempRoots m_roots;
    std::filesystem::path m_settingsPath;
    CRecorderUI m_ui;
    CMainFrame m_frame;
    // A second pointer to the link in the frame's state; the fixture does not delete it.
    CFakeLink* m_pLink = nullptr;
};

} // namespace stationtest
