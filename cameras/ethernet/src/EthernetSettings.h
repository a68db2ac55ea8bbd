#pragma once
// Where the plug-in looks for its camera: the look-up destination and the
// ports. Machine-wide settings in the keyed store, key "Cameras\Ethernet"
// below the maker's key, each overridable by an environment variable (which
// wins) so that tests and demos can point the plug-in at a simulator on
// loopback:
//
//   value            variable                        default
//   LookupAddress    KVR_ETHERNET_LOOKUP_ADDRESS     255.255.255.255
//   LookupPort       KVR_ETHERNET_LOOKUP_PORT        19990  (where "DISC" goes)
//   LookupLocalPort  KVR_ETHERNET_LOOKUP_LOCAL_PORT  the look-up port (0 = any)
//   ControlPort      KVR_ETHERNET_CONTROL_PORT       502    (Modbus/TCP)
//   ImagePort        KVR_ETHERNET_IMAGE_PORT         20000  (frames)
//   InspectionPort   KVR_ETHERNET_INSPECTION_PORT    the inspection layer's default
//
// A value that is not a valid address or port is ignored and the default used.
#include <cstdint>
#include <string>

struct CEthernetSettings
{
    std::string strLookupAddress = "255.255.255.255";
    std::uint16_t nLookupPort = 19990;
    std::uint16_t nLookupLocalPort = 19990;
    std::uint16_t nControlPort = 502;
    std::uint16_t nImagePort = 20000;
    std::uint16_t nInspectionPort = 0; // 0: the inspection layer's default

    // The store, then the environment, over the defaults.
    static CEthernetSettings Load();
};

inline constexpr const char* kEthernetSettingsKey = "Cameras\\Ethernet";
