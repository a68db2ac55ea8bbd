#pragma once
// The folder picker.
#include "KVRCommonExport.h"

#include <string>

class QWidget;

class KVRCOMMON_API CBrowseForDir
{
public:
    // Shows a folder chooser starting at folder; true with folder set to the
    // choice, false (folder unchanged) when the user cancels.
    static bool GetDir(std::string* folder, const std::string& title, QWidget* parent = nullptr);
};
