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
const char* const VisionRecord = "Vision";

using P = VisionPreferences;
using C = CameraPictureOptions;

// clang-format off
const std::array<PreferenceKey, 31> kKeys = {{
    // key                 field                      legacy name
    {"SwapXY",             &P::m_bSwapXY,             "SwapXY"},
    {"ImgInvert",          &C::m_bInvert,             "ImgInvert"},
    {"ImgFlip",            &C::m_nFlip,               "ImgFlip"},
    {"ImgRotate",          &C::m_nRotation,           "ImgRotate"},
    {"Shutter",            &P::m_nShutter,            "Shutter"},
    {"Gain",               &P::m_nGain,               nullptr},
    {"CameraID",           &P::m_strCameraId,         "CameraID"},
    {"CameraType",         &P::m_nCameraType,         "CameraType"},
    {"FidFindmethod",      &P::m_nFindMethod,         "FidFindmethod"},
    {"Diameter",           &P::m_dDiameter,           "Diameter"},
    {"ManualThreshold",    &P::m_bManualThreshold,    nullptr},
    {"ThresholdVal",       &P::m_nThresholdVal,       nullptr},
    {"Strobe",             &P::m_bStrobe,             nullptr},
    {"SWFallBack",         &P::m_bSWFallBack,         nullptr},
    {"ClipPixelVals",      &P::m_bClipPixelVals,      nullptr},
    {"MinPixelVal",        &P::m_nMinPixelVal,        nullptr},
    {"MaxPixelVal",        &P::m_nMaxPixelVal,        nullptr},
    {"MaxScanLines",       &P::m_nMaxScanLines,       nullptr},
    {"AutoHistogram",      &P::m_bAutoHistogram,      nullptr},
    {"ShowDigitize",       &P::m_bShowDigitize,       nullptr},
    {"FidNumber",          &P::m_nFidNumber,          "FidNumber"},
    {"ResolutionX",        &P::m_dResolutionX,        "ResolutionX"},
    {"ResolutionY",        &P::m_dResolutionY,        "ResolutionY"},
    {"DifferenceMax",      &P::m_dDifferenceMax,      "DifferenceMax"},
    {"IRefCircleCenter",   &P::m_nIRefCircleCenter,   "IRefCircleCenter"},
    {"JRefCircleCenter",   &P::m_nJRefCircleCenter,   "JRefCircleCenter"},
    {"IFidCenter",         &P::m_nIFidCenter,         nullptr},
    {"JFidCenter",         &P::m_nJFidCenter,         nullptr},
    // This system's own, after the record's usual keys.
    {"FaintEvenLight",     &P::m_bFaintEvenLight,     nullptr},
    {"RecordFinds",        &P::m_bRecordFinds,        nullptr},
    {"RecordFindsKeep",    &P::m_nRecordFindsKeep,    nullptr},
}};
// clang-format on

// What a key's field lives in: the settings record, or the camera's picture
// options (null without a camera object: the key is left out).
template <class Visit>
void WithField(VisionPreferences& prefs, CameraPictureOptions* picture, const PreferenceKey& entry,
               Visit&& visit)
{
    std::visit(
        [&](auto field)
        {
            if constexpr (std::is_member_object_pointer_v<decltype(field)> &&
                          std::is_invocable_v<decltype(field), CameraPictureOptions&>)
            {
                if (picture)
                    visit(picture->*field);
            }
            else
                visit(prefs.*field);
        },
        entry.field);
}

// Both stores read the same way: present and well formed, or left alone.
template <class Store>
void ReadKeys(VisionPreferences& prefs, CameraPictureOptions* picture, const Store& store, bool legacy)
{
    for (const PreferenceKey& entry : PreferenceKeys())
    {
        const char* name = legacy ? entry.legacyName : entry.key;
        if (name)
            WithField(prefs, picture, entry, [&](auto& value) { store.GetValue(name, value); });
    }
}
} // namespace

std::span<const PreferenceKey> PreferenceKeys()
{
    return kKeys;
}

int FlipFromRecord(int flip, int version, int cameraKind)
{
    // Records without "Version" were written while the two flip codes were
    // swapped for these kinds.
    const CameraKindInfo* kind = FindCameraKind(cameraKind);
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
    IXMIDocument* doc = m_pController ? m_pController->GetSettingsDocument() : nullptr;
    if (!doc)
        return;
    CameraPictureOptions picture;
    const bool hasCamera = m_session.PictureOptions(picture);
    XMLGetSetNode record(doc->GetRecord(VisionRecord));
    if (record.Valid())
    {
        int version = 0;
        record.GetValue("Version", version);
        ReadKeys(m_prefs, hasCamera ? &picture : nullptr, record, false);
        if (hasCamera)
        {
            picture.m_nFlip = FlipFromRecord(picture.m_nFlip, version, m_pCamera->m_nCameraType);
            m_session.SetPictureOptions(picture);
        }
    }
    else
    {
        // Versions before the record kept these in the keyed store.
        CKVRXMLRegistry reg;
        if (reg.OpenQuarnexKey(CKVRXMLRegistry::AccessRead) &&
            reg.OpenQuarnexSubKey("Telvane\\" + m_pController->GetProfileName(), CKVRXMLRegistry::AccessRead))
        {
            ReadKeys(m_prefs, hasCamera ? &picture : nullptr, reg, true);
            if (hasCamera)
                m_session.SetPictureOptions(picture);
        }
        SavePreferences(true);
    }

    // The tuning dialogs read the values each time they are shown.
    const CameraKindInfo* kind = m_session.Kind();
    if (!kind || !kind->bLightButton)
        m_pUI->ShowToolbarButton(ID_LIGHT_ONOFF, false);
    if (m_bDigitizedView != m_prefs.m_bShowDigitize)
        ToggleDigitizedView();
    ApplyRecorderSettings();
}

namespace
{
// A lost settings change is told where the operator looks and where a
// service that started the station looks: the status pane and stderr.
bool PreferencesNotSaved(CMainFrame& frame, const std::string& message)
{
    frame.SetStatusText(message, true);
    std::fprintf(stderr, "Telvane4: %s\n", message.c_str());
    return false;
}
} // namespace

bool CMainFrame::SavePreferences(bool flush)
{
    IXMIDocument* doc = m_pController ? m_pController->GetSettingsDocument() : nullptr;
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
            const std::string message = FormatString(
                "The settings file %s changed and could not be read again (%s); the preferences were not saved.",
                doc->GetFileName().c_str(), fresh->GetLastError().c_str());
            DestroyXMI(fresh);
            return PreferencesNotSaved(*this, message);
        }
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
    record.SetValue("Version", 1);
    CameraPictureOptions picture;
    const bool hasCamera = m_session.PictureOptions(picture);
    for (const PreferenceKey& entry : PreferenceKeys())
        WithField(m_prefs, hasCamera ? &picture : nullptr, entry,
                  [&](const auto& value) { record.SetValue(entry.key, value); });
    if (flush && !doc->Save())
        return PreferencesNotSaved(*this, FormatString("The preferences could not be written to %s: %s",
                                                       doc->GetFileName().c_str(), doc->GetLastError().c_str()));
    return true;
}
