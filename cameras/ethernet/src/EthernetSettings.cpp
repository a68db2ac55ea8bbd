/*
 * Builds the plug-in's settings by laying outside values over the struct's defaults. For each
 * setting, Source::Text picks one raw text, and PortFrom or ParseDottedAddress then decides
 * whether it may replace the default. Text that is refused leaves the field as it was.
 */
#include "EthernetSettings.h"

#include "CKVRXMLRegistry.h"
#include "CameraDatagram.h"

#include <cstdlib>
#include <optional>

namespace
{
std::optional<std::uint16_t> PortFrom(const std::string& text, bool bAllowZero)
{
    // Five characters at most keep v at or below 99999, so the sum cannot overflow before the
    // range test.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned v = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 65535 || (v == 0 && !bAllowZero))
        return std::nullopt;
    return std::uint16_t(v);
}

struct Source
{
    CKVRXMLRegistry store;
    bool bStore = false;

    std::optional<std::string> Text(const char* szValue, const char* szVariable)
    {
        if (const char* env = std::getenv(szVariable); env != nullptr && *env != '\0')
            return std::string(env);
        std::string s;
        if (bStore && store.GetValue(szValue, s))
            return s;
        // The value may be stored as a number instead of text. A negative one becomes text with a
        // minus sign, which PortFrom refuses.
        int n = 0;
        if (bStore && store.GetValue(szValue, n))
            return std::to_string(n);
        return std::nullopt;
    }
    void Port(const char* szValue, const char* szVariable, std::uint16_t& nPort, bool bAllowZero = false)
    {
        if (auto t = Text(szValue, szVariable))
            if (auto p = PortFrom(*t, bAllowZero))
                nPort = *p;
    }
};
} // namespace

CEthernetSettings CEthernetSettings::Load()
{
    CEthernetSettings s;
    Source src;
    src.bStore = src.store.OpenQuarnexSubKey(kEthernetSettingsKey, CKVRXMLRegistry::AccessRead);
    if (auto t = src.Text("LookupAddress", "KVR_ETHERNET_LOOKUP_ADDRESS"))
    {
        std::uint32_t n = 0;
        if (ParseDottedAddress(*t, n))
            s.strLookupAddress = DottedAddress(n);
    }
    src.Port("LookupPort", "KVR_ETHERNET_LOOKUP_PORT", s.nLookupPort);
    // Must stand between the two reads: with LookupPort 20100 and no local port given, both become
    // 20100.
    s.nLookupLocalPort = s.nLookupPort;
    src.Port("LookupLocalPort", "KVR_ETHERNET_LOOKUP_LOCAL_PORT", s.nLookupLocalPort, true);
    src.Port("ControlPort", "KVR_ETHERNET_CONTROL_PORT", s.nControlPort);
    src.Port("ImagePort", "KVR_ETHERNET_IMAGE_PORT", s.nImagePort);
    src.Port("InspectionPort", "KVR_ETHERNET_INSPECTION_PORT", s.nInspectionPort);
    return s;
}
