#pragma once
// What the "Configure Camera" dialog does, without a window: the two lists,
// the selections, the enabled controls, the status text and the "Set"
// sequence. The Qt dialog shows this state and passes the operator's clicks
// and edits on; tests drive it directly.
#include "EthernetSettings.h"
#include "NetworkSetup.h"

#include <functional>
#include <string>
#include <vector>

class CCameraDlgRules
{
public:
    // Exchanges and waits, each replaceable so that tests need not wait the
    // camera's full times.
    struct Timing
    {
        int nSuggestMs = kSetupReplyMs;
        int nSetMs = kSetupReplyMs;
        int nLookupPassMs = 3000;
        int nAfterSetMs = 5000;
    };
    using AdapterLister = std::function<bool(std::vector<CIPInfo>&, std::string&)>;
    using Uploader = std::function<int(const char* address, int slot, const char* file)>;

    // strControllerName is the name key of the connection's profile.
    CCameraDlgRules(std::string strControllerName, CEthernetSettings settings);

    // Look-up, adapters, found-cameras list (which selects a camera).
    void Start();
    // The operator's clicks (row -1 or past the end: outside the list).
    void ClickCamera(int nRow);
    void ClickSuggestion(int nRow);
    // One of the three address controls changed.
    void AddressEdited() { m_bChanged = true; }
    // The "Set" button: the edits are read from the members below.
    void Set();

    // Header text (string 3004 with the controller name).
    std::string Header() const;

    // What the window shows and edits.
    std::vector<CIPInfo> m_cameraRows; // names as shown ("Not Configured")
    std::vector<CIPInfo> m_suggestionRows;
    int m_nCameraRow = -1;
    int m_nSuggestionRow = -1;
    std::string m_strIP, m_strNetMask, m_strGateway, m_strControllerName;
    bool m_bUpload = true;
    bool m_bUploadEnabled = false;
    bool m_bIPEnabled = false; // the IP control and "Set"
    std::string m_strStatus;
    bool m_bChanged = false;

    // Settings for tests and hosts.
    Timing m_timing;
    AdapterLister m_listAdapters; // ListAdapters unless replaced
    Uploader m_upload;            // SaveInspection unless replaced
    std::string m_strInspectionFile; // empty: no upload offered
    // Called whenever the status changed in the middle of a long step, so
    // that a window can show it before the next wait.
    std::function<void()> m_onProgress;

    const std::vector<CIPInfo>& Cameras() const { return m_cameras; }
    const std::vector<CIPInfo>& Adapters() const { return m_adapters; }
    const CIPInfo& SelectedCamera() const { return m_selected; }

private:
    void LookUp();
    void FillCameraList();
    void SelectCamera(int nRow);
    void SelectSuggestion(int nRow);
    void AddStatus(const std::string& s);
    void ShowStatus(const std::string& s);
    // The reason the edits cannot be sent, or "".
    std::string CheckSettings(const CIPInfo& wanted) const;

    std::string m_strKey;
    CEthernetSettings m_settings;
    std::vector<CIPInfo> m_cameras;
    std::vector<CIPInfo> m_adapters;
    std::vector<int> m_suggestionAdapter; // adapter index of each suggestion row
    CIPInfo m_selected;
};

// "\Inspection5.inp" in the application data folder, or "" when it cannot be
// read.
std::string DefaultInspectionFile();

inline constexpr int kInspectionSlot = 5;
