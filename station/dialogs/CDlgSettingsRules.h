#pragma once
// The rules of the "XMI Settings" dialog without a window: which fields it
// shows, which controls are enabled, what OK accepts and what it writes back.
// CDlgSettings binds its controls to one of these.
#include "KVRCameraKinds.h"

#include <string>

// The station's and the camera's values the dialog edits.
struct SettingsValues
{
    std::string strSettingsPath;
    bool bHasCamera = false;
    // camera object
    int nCameraType = 0; // the camera's kind code
    int nRotation = 0, nFlip = 0;
    bool bInvert = false;
    // main window
    double dResolutionX = 1000.0, dResolutionY = 1000.0;
    int nShutter = 0;
    bool bStrobe = true;
    int nGain = 0;
    std::string strCameraId;
    int nMaxScanLines = -1;
    int nFindMethod = 0;
    double dDiameter = 0.25;
    bool bSwapXY = false, bAutoHistogram = false, bClipPixelVals = false;
    int nMinPixelVal = 0, nMaxPixelVal = 255;
    bool bManualThreshold = false;
    int nThresholdVal = 50;
    bool bSWFallBack = false, bShowDigitize = false, bLogComm = false;
};

class CDlgSettingsRules
{
public:
    // Lists of the dialog, in order.
    static const char* const kKindItems[8];
    static const char* const kRotationItems[4];
    static const char* const kFlipItems[3];

    // Loads the fields (camera values only with a camera) and the enabling.
    void Open(const SettingsValues& values);

    // The operator's actions.
    void ChooseFindMethod(int method);
    void ChooseCameraKind(int index);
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

    static constexpr const char* kRestartMessage = "Please restart Telvane before making further changes.";
    static constexpr const char* kNoConfigure = "ConfigureCamera API not found in the camera dll.";

    // --- fields, as the controls show them ---
    std::string m_strSettingsPath;
    int m_nKindIndex = -1, m_nRotationIndex = 0, m_nFlipIndex = 0;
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

    // Leading integer of a text (0 without one); a decimal number (0 when not one).
    static int LeadingInt(const std::string& text);
    static double Decimal(const std::string& text);

private:
    bool m_bHadCamera = false;
    SettingsValues m_camera; // the camera's values, kept for a dialog without one
};
