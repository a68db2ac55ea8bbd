#pragma once
// Machine-wide settings of the USB camera plug-in: the keyed store, key
// "Cameras\USB" below the maker's key, each overridable by an environment
// variable (which wins):
//
//   value             variable                     default
//   SimulatedDevices  KVR_USB_SIMULATED_DEVICES    none: only real cameras are offered
//   FocusProgram      KVR_USB_FOCUS_PROGRAM        none: auto focus through the camera's own controls
//
// SimulatedDevices describes test-pattern devices offered beside the real
// ones (platform/capture/include/KVRSimulatedDevices.h has the form);
// FocusProgram is a program started (argument vector, no arguments) for
// auto focus on "IPEVO" cameras instead of the camera's focus controls.
#include <string>

struct CUsbSettings
{
    std::string strSimulatedDevices;
    std::string strFocusProgram;

    static CUsbSettings Load();
};

inline constexpr const char* kUsbSettingsKey = "Cameras\\USB";
