// The "Vision" record of the link's settings document: the table of its keys
// over the settings record, and the reading and writing that walk it.
#include "Preferences.h"

#include "CKVRXMLRegistry.h"
#include "KVRCameraKinds.h"
#include "XMLFile.h"

#include <array>
#include <type_traits>

namespace
{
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
template <class Prefs, class Picture, class Visit>
void WithField(Prefs& prefs, Picture* picture, const PreferenceKey& entry, Visit&& visit)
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
    // The span points at a constant table that lasts as long as the program, so callers may keep
    // it.
    return kKeys;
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

void ReadPreferences(const XMLGetSetNode& record, VisionPreferences& prefs, CameraPictureOptions* picture)
{
    ReadKeys(prefs, picture, record, false);
}

void ReadLegacyPreferences(const CKVRXMLRegistry& store, VisionPreferences& prefs,
                           CameraPictureOptions* picture)
{
    ReadKeys(prefs, picture, store, true);
}

void WritePreferences(XMLGetSetNode& record, const VisionPreferences& prefs,
                      const CameraPictureOptions* picture)
{
    record.SetValue("Version", 1);
    for (const PreferenceKey& entry : PreferenceKeys())
        WithField(prefs, picture, entry, [&](const auto& value) { record.SetValue(entry.key, value); });
}
