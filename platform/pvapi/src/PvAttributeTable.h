#pragma once
// The one table that maps the attribute names the plug-in and its dialogs
// use to what a GigE Vision camera offers. Camera quirks (another feature
// name for the same thing, another way to reach it) belong here, as new
// candidates or routes, never as string compares in the callers.
#include <cstddef>
#include <span>

enum class PvRoute
{
    Feature,           // the first of the candidate GenICam features the camera has
    UserNameRegister,  // the GigE Vision user-defined name, bootstrap register 0xE8 (16 bytes)
    FrameStartTrigger, // TriggerSelector := FrameStart, then mode and source from the value
    FrameStartFeature, // a feature of the frame start trigger: TriggerSelector := FrameStart first
    PowerUpUserSet,    // the user set loaded at power-up, values mapped below
};

struct PvEnumValue
{
    const char* szOurs;   // as the caller says it
    const char* szCamera; // as the camera's enumeration says it
};

struct PvAttribute
{
    const char* szName;
    PvRoute route;
    const char* features[4];           // candidates in order of preference; null ends the list
    std::span<const PvEnumValue> values; // enumeration values that differ; others pass unchanged
};

// Null when the name is not in the table.
const PvAttribute* FindPvAttribute(const char* szName);
std::span<const PvAttribute> PvAttributes();
// The camera's value for ours and back; unchanged when the table has no pair.
const char* PvCameraValue(const PvAttribute& attr, const char* szOurs);
const char* PvOurValue(const PvAttribute& attr, const char* szCamera);
