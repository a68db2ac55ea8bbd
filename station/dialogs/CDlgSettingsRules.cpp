/*
 * Holds the state of the camera settings dialog between Open, which copies the stored values into
 * fields and texts, and Apply, which converts them back. In between, the Choose and Check methods
 * record what the operator does and work out which controls are enabled. Numbers are kept as the
 * typed text, so Validate has to run before Apply, which does not call it.
 */
#include "CDlgSettingsRules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

const char* const CDlgSettingsRules::kRotationItems[4] = {"Rotate None", "Rotate 90 Deg CCW", "Rotate 180 Deg CCW",
                                                          "Rotate 270 Deg CCW"};
const char* const CDlgSettingsRules::kFlipItems[3] = {"Flip None", "Flip Vertical", "Flip Horizontal"};

namespace
{
// Six decimals are shown and later read back, so 0.1234567 becomes "0.123457" and is stored that
// way by Apply.
std::string Fixed6(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

int Clamp255(int v) { return std::clamp(v, 0, 255); }

// Choosing a kind in the list never offers "Configure..." for the kind that
// finds the fiducial itself, although opening the dialog with it does.
bool ConfigurableWhenChosen(const CameraKindInfo& kind) { return kind.bConfigurable && !kind.bInCameraFind; }
} // namespace

// Reads the number at the start of the text and ignores what follows: "12.5mm" gives 12.5. Text
// without a number gives 0, which Validate refuses for a resolution.
double CDlgSettingsRules::Decimal(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? 0.0 : v;
}

void CDlgSettingsRules::Open(const SettingsValues& v)
{
    const VisionPreferences& p = v.preferences;
    m_strSettingsPath = v.strSettingsPath;
    m_bHadCamera = v.bHasCamera;
    // Without a camera these four fields are not loaded, and Apply relies on the same condition
    // before writing them back.
    if (v.bHasCamera)
    {
        m_nKind = p.m_nCameraType;
        // Degrees become a list index: 270 gives 3, 45 gives 0, and 450 would give 5 and is held
        // at 3.
        m_nRotationIndex = std::clamp(v.picture.m_nRotation / 90, 0, 3);
        m_nFlipIndex = std::clamp(v.picture.m_nFlip, 0, 2);
        m_bWhiteFiducial = v.picture.m_bInvert;
    }
    m_strResolutionX = Fixed6(p.m_dResolutionX);
    m_strResolutionY = Fixed6(p.m_dResolutionY);
    m_nExposure = p.m_nShutter;
    m_bStrobe = p.m_bStrobe;
    m_strGain = std::to_string(p.m_nGain);
    m_strCameraId = p.m_strCameraId;
    m_strMaxScanLines = std::to_string(p.m_nMaxScanLines);
    m_nFindMethod = p.m_nFindMethod;
    m_strDiameter = Fixed6(p.m_dDiameter);
    m_bSwapXY = p.m_bSwapXY;
    m_bAdvanced = p.m_bAutoHistogram;
    m_bClip = p.m_bClipPixelVals;
    m_strClipMin = std::to_string(p.m_nMinPixelVal);
    m_strClipMax = std::to_string(p.m_nMaxPixelVal);
    m_bUse = p.m_bManualThreshold;
    m_strThresholdValue = std::to_string(p.m_nThresholdVal);
    m_bSWFallBack = p.m_bSWFallBack;
    m_bShowDigitize = p.m_bShowDigitize;
    m_bLogComm = v.bLogComm;
    m_bChanged = m_bKindChanged = false;

    // The flags start afresh, so those that depend on the camera kind keep their defaults when
    // there is no camera or its kind is unknown.
    m_enable = Enables{};
    if (v.bHasCamera)
    {
        if (const CameraKindInfo* kind = FindCameraKind(p.m_nCameraType))
        {
            m_enable.bConfigure = kind->bConfigurable;
            m_enable.bMaxScanLines = kind->bScanLineLimit;
            m_enable.bCameraId = kind->bEditsCameraId;
            m_enable.bGain = kind->bEditsGain;
            m_enable.bSWFallBack = kind->bInCameraFind;
        }
    }
    m_enable.bDiameter = m_nFindMethod != 1;
    m_enable.bCrossCorrelation = false;
    m_enable.bThresholdValue = m_bUse;
    m_enable.bClipFields = m_bClip;
}

void CDlgSettingsRules::ChooseFindMethod(int method)
{
    m_nFindMethod = method;
    m_enable.bDiameter = method == 0;
    m_bChanged = true;
}

void CDlgSettingsRules::ChooseCameraKind(int nKind)
{
    // Once set, the flag stays until the next Open. Going back to the first kind does not clear
    // it, and Configure keeps answering with the restart message.
    if (nKind != m_nKind)
        m_bKindChanged = true;
    m_nKind = nKind;
    m_bChanged = true;
    // An unknown kind gives a null pointer, which turns all five controls off.
    const CameraKindInfo* kind = FindCameraKind(nKind);
    m_enable.bConfigure = kind && ConfigurableWhenChosen(*kind);
    m_enable.bMaxScanLines = kind && kind->bScanLineLimit;
    m_enable.bCameraId = kind && kind->bEditsCameraId;
    m_enable.bGain = kind && kind->bEditsGain;
    m_enable.bSWFallBack = kind && kind->bInCameraFind;
}

// The three grey modes exclude each other.
void CDlgSettingsRules::CheckAdvanced(bool on)
{
    m_bAdvanced = on;
    // Only switching a mode on clears the other two. Switching it off leaves them alone, so it is
    // possible to have no mode on.
    if (on)
    {
        m_bClip = m_bUse = false;
        m_enable.bClipFields = m_enable.bThresholdValue = false;
    }
    m_bChanged = true;
}

void CDlgSettingsRules::CheckClip(bool on)
{
    m_bClip = on;
    m_enable.bClipFields = on;
    // With the manual threshold on, checking Clip clears that mode and disables its value field,
    // while the clip limits become editable.
    if (on)
    {
        m_bAdvanced = m_bUse = false;
        m_enable.bThresholdValue = false;
    }
    m_bChanged = true;
}

void CDlgSettingsRules::CheckUse(bool on)
{
    m_bUse = on;
    m_enable.bThresholdValue = on;
    if (on)
    {
        m_bAdvanced = m_bClip = false;
        m_enable.bClipFields = false;
    }
    m_bChanged = true;
}

CDlgSettingsRules::ConfigureAction CDlgSettingsRules::Configure(bool pluginHasConfigure) const
{
    ConfigureAction action;
    // A changed kind is tested first, so it leads to the restart message even when the plugin has
    // a configure function. Nothing is called here; bCall tells the caller to do it.
    if (m_bKindChanged)
        action.strMessage = kRestartMessage;
    else if (!pluginHasConfigure)
        action.strMessage = kNoConfigure;
    else
        action.bCall = true;
    return action;
}

std::string CDlgSettingsRules::Validate()
{
    // The diameter matters only for method 0, the one for which ChooseFindMethod enables its
    // field. "0.01" is accepted, while "0.009" and text without a number are refused.
    if (m_nFindMethod == 0 && Decimal(m_strDiameter) < 0.01)
        return "Invalid Diameter";
    if (Decimal(m_strResolutionX) < 0.01 || Decimal(m_strResolutionY) < 0.01)
        return "Invalid Resolution";
    return std::string();
}

void CDlgSettingsRules::Apply(SettingsValues& v) const
{
    VisionPreferences& p = v.preferences;
    // Open read the picture settings only with a camera. Writing them without one would replace
    // the stored values with fields that were never loaded.
    if (m_bHadCamera)
    {
        // Reverses the index made in Open: 3 becomes 270 degrees.
        v.picture.m_nRotation = m_nRotationIndex * 90;
        v.picture.m_nFlip = m_nFlipIndex;
        v.picture.m_bInvert = m_bWhiteFiducial;
    }
    // Without a camera the list starts with no kind chosen: the configured
    // kind stays unless the operator chose one.
    if (m_bHadCamera || m_nKind != 0)
        p.m_nCameraType = m_nKind;
    p.m_dResolutionX = Decimal(m_strResolutionX);
    p.m_dResolutionY = Decimal(m_strResolutionY);
    p.m_nShutter = m_nExposure;
    p.m_bStrobe = m_bStrobe;
    p.m_nGain = LeadingInt(m_strGain);
    p.m_strCameraId = m_strCameraId;
    p.m_nMaxScanLines = LeadingInt(m_strMaxScanLines);
    p.m_nFindMethod = m_nFindMethod;
    p.m_dDiameter = Decimal(m_strDiameter);
    p.m_bSwapXY = m_bSwapXY;
    p.m_bAutoHistogram = m_bAdvanced;
    p.m_bClipPixelVals = m_bClip;
    // Pixel limits are brought into range instead of being refused: "300" is stored as 255 and
    // "-5" as 0. The threshold below is treated the same way.
    p.m_nMinPixelVal = Clamp255(LeadingInt(m_strClipMin));
    p.m_nMaxPixelVal = Clamp255(LeadingInt(m_strClipMax));
    p.m_bManualThreshold = m_bUse;
    p.m_nThresholdVal = Clamp255(LeadingInt(m_strThresholdValue));
    p.m_bSWFallBack = m_bSWFallBack;
    p.m_bShowDigitize = m_bShowDigitize;
    v.bLogComm = m_bLogComm;
}
