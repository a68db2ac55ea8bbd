/*
 * Holds one constant table of attributes and answers questions about it with linear scans. A
 * caller first gets an entry from FindPvAttribute, then hands it to PvCameraValue or PvOurValue to
 * translate enumeration values in either direction. The table is constant and lives as long as the
 * program, so entry pointers stay valid and lookups share no changing state.
 */
#include "PvAttributeTable.h"

#include <cstring>

namespace {

// "Factory" is the camera's own defaults; "1" to "5" its saved user sets.
constexpr PvEnumValue kPowerUp[] = {
    {"Factory", "Default"}, {"1", "UserSet1"}, {"2", "UserSet2"}, {"3", "UserSet3"},
    {"4", "UserSet4"},      {"5", "UserSet5"},
};

// An entry has four candidate slots, and unnamed ones become null; name at most three so that the
// closing null remains.
constexpr PvAttribute kAttributes[] = {
    {"CameraName", PvRoute::UserNameRegister, {}, {}},
    {"TotalBytesPerFrame", PvRoute::Feature, {"PayloadSize"}, {}},
    // Microseconds everywhere; SFNC 2 calls it ExposureTime, older cameras
    // (the Aravis fake among them) ExposureTimeAbs, some only a raw integer.
    {"ExposureValue", PvRoute::Feature, {"ExposureTime", "ExposureTimeAbs", "ExposureTimeRaw"}, {}},
    {"FrameStartTriggerMode", PvRoute::FrameStartTrigger, {"TriggerMode"}, {}},
    {"FrameStartTriggerSoftware", PvRoute::FrameStartFeature, {"TriggerSoftware"}, {}},
    {"AcquisitionStart", PvRoute::Feature, {"AcquisitionStart"}, {}},
    {"AcquisitionStop", PvRoute::Feature, {"AcquisitionStop"}, {}},
    {"AcquisitionMode", PvRoute::Feature, {"AcquisitionMode"}, {}},
    // SFNC 2 names the power-up set UserSetDefault; earlier cameras UserSetDefaultSelector.
    {"ConfigFilePowerUp", PvRoute::PowerUpUserSet, {"UserSetDefault", "UserSetDefaultSelector"}, kPowerUp},
    {"PixelFormat", PvRoute::Feature, {"PixelFormat"}, {}},
    {"Width", PvRoute::Feature, {"Width"}, {}},
    {"Height", PvRoute::Feature, {"Height"}, {}},
    {"RegionX", PvRoute::Feature, {"OffsetX"}, {}},
    {"RegionY", PvRoute::Feature, {"OffsetY"}, {}},
    {"SensorWidth", PvRoute::Feature, {"SensorWidth", "WidthMax"}, {}},
    {"SensorHeight", PvRoute::Feature, {"SensorHeight", "HeightMax"}, {}},
};

} // namespace

std::span<const PvAttribute> PvAttributes()
{
    return kAttributes;
}

const PvAttribute* FindPvAttribute(const char* szName)
{
    if (szName == nullptr)
        return nullptr;
    // By reference, since the address handed out must be the table's own element and not a loop
    // copy.
    for (const PvAttribute& a : kAttributes)
        if (std::strcmp(a.szName, szName) == 0)
            return &a;
    return nullptr;
}

const char* PvCameraValue(const PvAttribute& attr, const char* szOurs)
{
    // For ConfigFilePowerUp, "Factory" becomes "Default"; PixelFormat has no pairs, so "Mono8"
    // falls through.
    for (const PvEnumValue& v : attr.values)
        if (std::strcmp(v.szOurs, szOurs) == 0)
            return v.szCamera;
    // This is the caller's own pointer, valid only as long as the caller's string.
    return szOurs;
}

const char* PvOurValue(const PvAttribute& attr, const char* szCamera)
{
    // The reverse scan: "UserSet3" comes back as "3".
    for (const PvEnumValue& v : attr.values)
        if (std::strcmp(v.szCamera, szCamera) == 0)
            return v.szOurs;
    return szCamera;
}
