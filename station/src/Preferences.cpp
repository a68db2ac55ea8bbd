// The "Vision" record of the link's settings document.
#include "CMainFrame.h"
#include "Preferences.h"

#include "CKVRXMLRegistry.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "IXMIDocument.h"
#include "KVRCameraKinds.h"
#include "KVRText.h"
#include "XMLFile.h"

#include <array>
#include <cstdio>
#include <type_traits>

namespace
{
// Loading and saving must use the same name, or each start would find no record and fall back to
// the keyed store.
const char* const VisionRecord = "Vision";

using F = CMainFrame;
using C = IKVRCamera;
// Reading and saving take the value's type from the member pointer and not from this column, so a
// new row has to keep the two in agreement.
constexpr auto Bool = PreferenceType::Boolean;
constexpr auto Int = PreferenceType::Integer;
constexpr auto Real = PreferenceType::Real;
constexpr auto Text = PreferenceType::Text;
// Stands in the default column for the camera's members. ApplyPreferenceDefaults has no branch for
// those, so the camera object keeps the values it has.
constexpr std::monostate Own{};

// clang-format off
const std::array<PreferenceKey, 28> kKeys = {{
    // key                 type  member                     default         legacy name
    {"SwapXY",             Bool, &F::m_bSwapXY,             false,          "SwapXY"},
    {"ImgInvert",          Bool, &C::m_bInvert,             Own,            "ImgInvert"},
    {"ImgFlip",            Int,  &C::m_nFlip,               Own,            "ImgFlip"},
    {"ImgRotate",          Int,  &C::m_nRotation,           Own,            "ImgRotate"},
    {"Shutter",            Int,  &F::m_nShutter,            0,              "Shutter"},
    {"Gain",               Int,  &F::m_nGain,               0,              nullptr},
    {"CameraID",           Text, &F::m_strCameraId,         "",             "CameraID"},
    {"CameraType",         Int,  &F::m_nCameraType,         2,              "CameraType"},
    {"FidFindmethod",      Int,  &F::m_nFindMethod,         0,              "FidFindmethod"},
    {"Diameter",           Real, &F::m_dDiameter,           0.25,           "Diameter"},
    {"ManualThreshold",    Bool, &F::m_bManualThreshold,    false,          nullptr},
    {"ThresholdVal",       Int,  &F::m_nThresholdVal,       50,             nullptr},
    {"Strobe",             Bool, &F::m_bStrobe,             true,           nullptr},
    {"SWFallBack",         Bool, &F::m_bSWFallBack,         false,          nullptr},
    {"ClipPixelVals",      Bool, &F::m_bClipPixelVals,      false,          nullptr},
    {"MinPixelVal",        Int,  &F::m_nMinPixelVal,        0,              nullptr},
    {"MaxPixelVal",        Int,  &F::m_nMaxPixelVal,        255,            nullptr},
    {"MaxScanLines",       Int,  &F::m_nMaxScanLines,       -1,             nullptr},
    {"AutoHistogram",      Bool, &F::m_bAutoHistogram,      false,          nullptr},
    {"ShowDigitize",       Bool, &F::m_bShowDigitize,       false,          nullptr},
    {"FidNumber",          Int,  &F::m_nFidNumber,          0,              "FidNumber"},
    {"ResolutionX",        Real, &F::m_dResolutionX,        1000.0,         "ResolutionX"},
    {"ResolutionY",        Real, &F::m_dResolutionY,        1000.0,         "ResolutionY"},
    {"DifferenceMax",      Real, &F::m_dDifferenceMax,      1.0,            "DifferenceMax"},
    {"IRefCircleCenter",   Int,  &F::m_nIRefCircleCenter,   0,              "IRefCircleCenter"},
    {"JRefCircleCenter",   Int,  &F::m_nJRefCircleCenter,   0,              "JRefCircleCenter"},
    {"IFidCenter",         Int,  &F::m_nIFidCenter,         0,              nullptr},
    {"JFidCenter",         Int,  &F::m_nJFidCenter,         0,              nullptr},
}};
// clang-format on

// The value a key's member lives in: the frame's own, or the camera's (null
// without a camera object).
template <class Visit> void WithMember(CMainFrame& frame, const PreferenceKey& entry, Visit&& visit)
{
    // The visitor is called with the real type of the member, so one generic lambda serves bool,
    // integer, real and text keys. The owner is worked out from the pointer's type, at compile
    // time.
    std::visit(
        [&](auto member)
        {
            using Owner = std::conditional_t<std::is_same_v<decltype(member), bool IKVRCamera::*> ||
                                                 std::is_same_v<decltype(member), std::int32_t IKVRCamera::*>,
                                             IKVRCamera, CMainFrame>;
            if constexpr (std::is_same_v<Owner, IKVRCamera>)
            {
                // Without a camera object the visitor is not called: loading skips the key, and
                // saving leaves whatever the record already holds for it.
                if (frame.m_pCamera)
                    visit(frame.m_pCamera->*member);
            }
            else
                visit(frame.*member);
        },
        entry.member);
}

// Both stores read the same way: present and well formed, or left alone.
template <class Store> void ReadKeys(CMainFrame& frame, const Store& store, bool legacy)
{
    for (const PreferenceKey& entry : PreferenceKeys())
    {
        // A null legacy name means the old store never had the key, so the member keeps its
        // current value when that store is read.
        const char* name = legacy ? entry.legacyName : entry.key;
        if (name)
            WithMember(frame, entry, [&](auto& value) { store.GetValue(name, value); });
    }
}
} // namespace

std::span<const PreferenceKey> PreferenceKeys()
{
    // The span points at a constant table that lasts as long as the program, so callers may keep
    // it.
    return kKeys;
}

void ApplyPreferenceDefaults(CMainFrame& frame)
{
    for (const PreferenceKey& entry : PreferenceKeys())
        std::visit(
            [&](auto member)
            {
                // The default must hold exactly the member's type, because std::get throws on a
                // mismatch. A real member therefore needs 1000.0 in the table: a plain 1000 would
                // be stored as an integer.
                if constexpr (std::is_same_v<decltype(member), bool CMainFrame::*>)
                    frame.*member = std::get<bool>(entry.defaultValue);
                else if constexpr (std::is_same_v<decltype(member), std::int32_t CMainFrame::*>)
                    frame.*member = std::get<std::int32_t>(entry.defaultValue);
                else if constexpr (std::is_same_v<decltype(member), double CMainFrame::*>)
                    frame.*member = std::get<double>(entry.defaultValue);
                else if constexpr (std::is_same_v<decltype(member), std::string CMainFrame::*>)
                    frame.*member = std::get<const char*>(entry.defaultValue);
            },
            entry.member);
}

int FlipFromRecord(int flip, int version, int cameraKind)
{
    // Records without "Version" were written while the two flip codes were
    // swapped for these kinds.
    const CameraKindInfo* kind = FindCameraKind(cameraKind);
    // With version 0 and such a kind, code 1 becomes 2 and 2 becomes 1, while any other code
    // passes through. From version 1 on, and for an unknown kind, the code is returned as it is.
    if (version == 0 && kind && kind->bLegacyFlipSwapped)
    {
        if (flip == 1)
            return 2;
        if (flip == 2)
            return 1;
    }
    return flip;
}

void CMainFrame::LoadPreferences()
{
    // Without a controller or a document nothing is touched, neither the members nor the toolbar
    // and the view.
    IXMIDocument* doc = m_pController ? m_pController->GetSettingsDocument() : nullptr;
    if (!doc)
        return;
    XMLGetSetNode record(doc->GetRecord(VisionRecord));
    if (record.Valid())
    {
        // Stays 0 when the record has no "Version", which is how FlipFromRecord knows an early
        // record.
        int version = 0;
        record.GetValue("Version", version);
        ReadKeys(*this, record, false);
        // This has to follow ReadKeys, which puts the raw code into the camera. SavePreferences
        // writes the corrected code together with "Version" 1, so a saved record is not exchanged
        // a second time.
        if (m_pCamera)
            m_pCamera->m_nFlip = FlipFromRecord(m_pCamera->m_nFlip, version, m_pCamera->m_nCameraType);
    }
    else
    {
        // Versions before the record kept these in the keyed store.
        CKVRXMLRegistry reg;
        if (reg.OpenQuarnexKey(CKVRXMLRegistry::AccessRead) &&
            reg.OpenQuarnexSubKey("Telvane\\" + m_pController->GetProfileName(), CKVRXMLRegistry::AccessRead))
            ReadKeys(*this, reg, true);
        // Saved even when the old store could not be opened. The record then exists, so the next
        // load takes the branch above and does not go back to the old store.
        SavePreferences(true);
    }

    // TODO: refresh the exposure and histogram dialogs when they exist.
    const CameraKindInfo* kind = FindCameraKind(m_nCameraType);
    // An unknown camera kind hides the light button too.
    if (!kind || !kind->bLightButton)
        m_pUI->ShowToolbarButton(ID_LIGHT_ONOFF, false);
    // The view can only be toggled, so it is compared first; an unconditional call would switch
    // off a view that already agrees with the preference.
    if (m_bDigitizedView != m_bShowDigitize)
        ToggleDigitizedView();
}

namespace
{
// A lost settings change is told where the operator looks and where a
// service that started the station looks: the status pane and stderr.
bool PreferencesNotSaved(CMainFrame& frame, const std::string& message)
{
    // The result is false on every path, so that SavePreferences can report and fail in one return
    // statement.
    frame.SetStatusText(message, true);
    std::fprintf(stderr, "Telvane4: %s\n", message.c_str());
    return false;
}
} // namespace

// With flush the record goes to the file and failures are reported. Without it the values are just
// placed in the document in memory, and a record that cannot be had is passed over with true.
bool CMainFrame::SavePreferences(bool flush)
{
    IXMIDocument* doc = m_pController ? m_pController->GetSettingsDocument() : nullptr;
    // With no document there is nothing to save to, and that counts as success.
    if (!doc)
        return true;
    if (flush && doc->IsFileChanged())
    {
        // Another program rewrote the file: start from what it holds now, so
        // that only our own record is written over.
        IXMIDocument* fresh = CreateXMI();
        if (!fresh)
            return PreferencesNotSaved(*this, "The preferences were not saved: the settings document library is "
                                              "missing.");
        if (!fresh->Load(doc->GetFileName()))
        {
            // The text is built before the document is destroyed, because it holds the reason for
            // the failure. The controller still has its old document at this point.
            const std::string message = FormatString(
                "The settings file %s changed and could not be read again (%s); the preferences were not saved.",
                doc->GetFileName().c_str(), fresh->GetLastError().c_str());
            DestroyXMI(fresh);
            return PreferencesNotSaved(*this, message);
        }
        // The order matters: the controller and the listeners get the new document while the old
        // one still exists, and only then is the old one destroyed. Destroying it earlier would
        // leave them with a dangling pointer.
        m_pController->SetSettingsDocument(fresh);
        if (ILinkNotifier* notifier = m_pController->GetNotifier())
            notifier->Notify(LinkNotifySettingsReplaced, 0, fresh);
        DestroyXMI(doc);
        doc = fresh;
    }
    XMLGetSetNode record(doc->GetRecord(VisionRecord, true));
    if (!record.Valid())
        return !flush || PreferencesNotSaved(*this, "The preferences were not saved: the settings document " +
                                                        doc->GetFileName() + " has no room for the Vision record.");
    // Marks the flip code as being in the present order, so FlipFromRecord leaves it alone on the
    // next load.
    record.SetValue("Version", 1);
    for (const PreferenceKey& entry : PreferenceKeys())
        WithMember(*this, entry, [&](const auto& value) { record.SetValue(entry.key, value); });
    // Without flush the change waits in memory for a later save of the document.
    if (flush && !doc->Save())
        return PreferencesNotSaved(*this, FormatString("The preferences could not be written to %s: %s",
                                                       doc->GetFileName().c_str(), doc->GetLastError().c_str()));
    return true;
}
