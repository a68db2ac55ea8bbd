#pragma once
// What the "XMI Settings" dialog edits: a copy of the settings record, the
// camera's picture options and the station's flags that are not persisted.
// The main frame fills one, the dialog's rules edit it, and the frame takes
// it back after OK.
#include "VisionPreferences.h"

#include <string>

struct SettingsValues
{
    std::string strSettingsPath; // the settings document's file
    bool bHasCamera = false;     // camera values (kind, picture options) are shown only then
    CameraPictureOptions picture;
    VisionPreferences preferences;
    bool bLogComm = false;
};

// The message box after a change of the camera kind.
constexpr const char* kRestartMessage = "Please restart Telvane before making further changes.";

// Leading decimal integer of a text as strtol reads it, held to 32 bits (0
// without one): the dialogs' integer fields and the fiducial titles.
int LeadingInt(const std::string& text);
