/*
 * Fills each setting from a non-empty environment variable, else from the keyed store if its key
 * opened, else leaves the field empty.
 */
#include "UsbSettings.h"

#include "CKVRXMLRegistry.h"

#include <cstdlib>

CUsbSettings CUsbSettings::Load()
{
    CUsbSettings s;
    CKVRXMLRegistry store;
    const bool bStore = store.OpenQuarnexSubKey(kUsbSettingsKey, CKVRXMLRegistry::AccessRead);
    auto text = [&](const char* szValue, const char* szVariable, std::string& strOut)
    {
        // An empty variable counts as unset, so it cannot blank out a stored value.
        if (const char* env = std::getenv(szVariable); env != nullptr && *env != '\0')
            strOut = env;
        else if (bStore)
            store.GetValue(szValue, strOut);
    };
    text("SimulatedDevices", "KVR_USB_SIMULATED_DEVICES", s.strSimulatedDevices);
    text("FocusProgram", "KVR_USB_FOCUS_PROGRAM", s.strFocusProgram);
    return s;
}
