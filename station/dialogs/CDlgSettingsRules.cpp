/*
 * Turns station and camera values into the texts, list positions and flags that a settings dialog
 * shows, and back again. Open fills the fields and works out which controls are enabled; the
 * Choose and Check methods then change both together. Validate inspects the texts without writing
 * anything, and Apply parses them into the caller's values. Apply doesn't call Validate, so the
 * caller has to do that first.
 */
#include "CDlgSettingsRules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

// The position in this list plus one is the camera's kind code, used that way in Open,
// ChooseCameraKind and Apply. Reordering the entries would change which camera is stored.
const char* const CDlgSettingsRules::kKindItems[8] = {"FireWire", "TCP/IP",  "USB_ST",  "GigE_PS",
                                                      "USB_ICB",  "TCP_iVu", "GigE_ST", "CognexA100"};
const char* const CDlgSettingsRules::kRotationItems[4] = {"Rotate None", "Rotate 90 Deg CCW", "Rotate 180 Deg CCW",
                                                          "Rotate 270 Deg CCW"};
const char* const CDlgSettingsRules::kFlipItems[3] = {"Flip None", "Flip Vertical", "Flip Horizontal"};

namespace
{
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

int CDlgSettingsRules::LeadingInt(const std::string& text)
{
    errno = 0;
    // strtol skips leading blanks and stops at the first character that isn't a digit: "12abc"
    // gives 12, while "abc" and an empty text give 0.
    const long v = std::strtol(text.c_str(), nullptr, 10);
    // A number too long for the field saturates rather than wrapping.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

double CDlgSettingsRules::Decimal(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // If strtod consumed nothing, end still points at the start and the text counts as 0, which
    // Validate then rejects for a resolution. Trailing characters are ignored, so "1.5x" gives
    // 1.5.
    return end == text.c_str() ? 0.0 : v;
}

void CDlgSettingsRules::Open(const SettingsValues& v)
{
    m_strSettingsPath = v.strSettingsPath;
    m_bHadCamera = v.bHasCamera;
    m_camera = v;
    if (v.bHasCamera)
    {
        // Kind codes start at 1 and list positions at 0, so code 0 becomes -1, which is no
        // selection.
        m_nKindIndex = v.nCameraType - 1;
        // Whole quarter turns map to the list: 270 / 90 is position 3. An angle in between is cut
        // down, so 100 gives position 1 and Apply would write back 90.
        m_nRotationIndex = std::clamp(v.nRotation / 90, 0, 3);
        m_nFlipIndex = std::clamp(v.nFlip, 0, 2);
        m_bWhiteFiducial = v.bInvert;
    }
    m_strResolutionX = Fixed6(v.dResolutionX);
    m_strResolutionY = Fixed6(v.dResolutionY);
    m_nExposure = v.nShutter;
    m_bStrobe = v.bStrobe;
    m_strGain = std::to_string(v.nGain);
    m_strCameraId = v.strCameraId;
    m_strMaxScanLines = std::to_string(v.nMaxScanLines);
    m_nFindMethod = v.nFindMethod;
    m_strDiameter = Fixed6(v.dDiameter);
    m_bSwapXY = v.bSwapXY;
    m_bAdvanced = v.bAutoHistogram;
    m_bClip = v.bClipPixelVals;
    m_strClipMin = std::to_string(v.nMinPixelVal);
    m_strClipMax = std::to_string(v.nMaxPixelVal);
    m_bUse = v.bManualThreshold;
    m_strThresholdValue = std::to_string(v.nThresholdVal);
    m_bSWFallBack = v.bSWFallBack;
    m_bShowDigitize = v.bShowDigitize;
    m_bLogComm = v.bLogComm;
    m_bChanged = m_bKindChanged = false;

    // Starts from the defaults so that nothing stays enabled from an earlier Open. Without a
    // camera, or with a kind that FindCameraKind doesn't know, the camera controls remain
    // disabled.
    m_enable = Enables{};
    if (v.bHasCamera)
    {
        if (const CameraKindInfo* kind = FindCameraKind(v.nCameraType))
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

void CDlgSettingsRules::ChooseCameraKind(int index)
{
    // The flag isn't cleared when the operator returns to the first kind: going from 2 to 3 and
    // back to 2 differs from the current position both times. Only Open resets it.
    if (index != m_nKindIndex)
        m_bKindChanged = true;
    m_nKindIndex = index;
    m_bChanged = true;
    // An unknown position gives a null kind, and each test below then disables its control instead
    // of following the pointer.
    const CameraKindInfo* kind = FindCameraKind(index + 1);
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
    if (on)
    {
        // Switching a mode on clears the other two and disables their fields. Switching it off
        // leaves the others alone, so all three can be off.
        m_bClip = m_bUse = false;
        m_enable.bClipFields = m_enable.bThresholdValue = false;
    }
    m_bChanged = true;
}

void CDlgSettingsRules::CheckClip(bool on)
{
    m_bClip = on;
    m_enable.bClipFields = on;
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
    // A changed kind is tested first, so the restart message wins even when the plug-in has no
    // configure call.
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
    // The diameter counts only for find method 0; with another method even an empty diameter
    // passes.
    if (m_nFindMethod == 0 && Decimal(m_strDiameter) < 0.01)
        return "Invalid Diameter";
    if (Decimal(m_strResolutionX) < 0.01 || Decimal(m_strResolutionY) < 0.01)
        return "Invalid Resolution";
    return std::string();
}

void CDlgSettingsRules::Apply(SettingsValues& v) const
{
    // Rotation, flip and inversion are written only if Open was given a camera. Without one their
    // fields were never loaded, and writing them would replace the caller's values with defaults.
    // The kind is still written if the operator chose one.
    if (m_bHadCamera)
    {
        v.nCameraType = m_nKindIndex + 1;
        v.nRotation = m_nRotationIndex * 90;
        v.nFlip = m_nFlipIndex;
        v.bInvert = m_bWhiteFiducial;
    }
    else if (m_nKindIndex >= 0)
        v.nCameraType = m_nKindIndex + 1;
    v.dResolutionX = Decimal(m_strResolutionX);
    v.dResolutionY = Decimal(m_strResolutionY);
    v.nShutter = m_nExposure;
    v.bStrobe = m_bStrobe;
    v.nGain = LeadingInt(m_strGain);
    v.strCameraId = m_strCameraId;
    v.nMaxScanLines = LeadingInt(m_strMaxScanLines);
    v.nFindMethod = m_nFindMethod;
    v.dDiameter = Decimal(m_strDiameter);
    v.bSwapXY = m_bSwapXY;
    v.bAutoHistogram = m_bAdvanced;
    v.bClipPixelVals = m_bClip;
    // Grey values are limited here and not while typing: "300" is stored as 255, "-5" and an empty
    // text as 0.
    v.nMinPixelVal = Clamp255(LeadingInt(m_strClipMin));
    v.nMaxPixelVal = Clamp255(LeadingInt(m_strClipMax));
    v.bManualThreshold = m_bUse;
    v.nThresholdVal = Clamp255(LeadingInt(m_strThresholdValue));
    v.bSWFallBack = m_bSWFallBack;
    v.bShowDigitize = m_bShowDigitize;
    v.bLogComm = m_bLogComm;
}
