#pragma once
// The rules of the "XMI Settings" dialog without a window: which fields it
// shows, which controls are enabled, what OK accepts and what it writes back.
// CDlgSettings binds its controls to one of these.
#include "KVRCameraKinds.h"
#include "SettingsValues.h"

#include <string>

class CDlgSettingsRules
{
public:
    // Lists of the dialog, in order (the kind list is the kind table's labels).
    static const char* const kRotationItems[4];
    static const char* const kFlipItems[3];

    // Loads the fields (camera values only with a camera) and the enabling.
    void Open(const SettingsValues& values);

    // The operator's actions.
    void ChooseFindMethod(int method);
    void ChooseCameraKind(int nKind);
    void CheckAdvanced(bool on);
    void CheckClip(bool on);
    void CheckUse(bool on);
    void CheckManualThreshold(bool on) { CheckUse(on); }
    // Any edit of a field.
    void Touch() { m_bChanged = true; }

    // What "Configure..." does: show a message, or call the plug-in.
    struct ConfigureAction
    {
        bool bCall = false;
        std::string strMessage;
    };
    ConfigureAction Configure(bool pluginHasConfigure) const;

    // OK: the message that keeps the dialog open, or empty to close with OK.
    std::string Validate();
    // Writes the fields back (thresholds and clip limits clamped to 0..255).
    void Apply(SettingsValues& values) const;

    static constexpr const char* kNoConfigure = "ConfigureCamera API not found in the camera dll.";

    // --- fields, as the controls show them ---
    std::string m_strSettingsPath;
    int m_nKind = 0; // the kind chosen in the list, 0 for none
    int m_nRotationIndex = 0, m_nFlipIndex = 0;
    std::string m_strResolutionX, m_strResolutionY;
    int m_nExposure = 100;
    bool m_bStrobe = true;
    std::string m_strGain, m_strCameraId, m_strMaxScanLines;
    int m_nFindMethod = 0;
    std::string m_strDiameter;
    bool m_bWhiteFiducial = false, m_bSwapXY = false, m_bAdvanced = false, m_bClip = false;
    std::string m_strClipMin, m_strClipMax;
    bool m_bUse = false;
    std::string m_strThresholdValue = "50";
    bool m_bSWFallBack = false, m_bShowDigitize = false, m_bLogComm = false;
    bool m_bChanged = false, m_bKindChanged = false;

    // --- enabling ---
    struct Enables
    {
        bool bConfigure = false, bMaxScanLines = false, bCameraId = false, bGain = false, bSWFallBack = false;
        bool bDiameter = true, bCrossCorrelation = false, bThresholdValue = false, bClipFields = false;
    } m_enable;

    // A decimal number (0 when not one).
    static double Decimal(const std::string& text);

private:
    bool m_bHadCamera = false;
};
