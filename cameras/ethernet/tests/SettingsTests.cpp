// Where the plug-in looks for its camera: keyed store, environment over it, defaults.
#include "CKVRXMLRegistry.h"
#include "EthernetSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// These six variables win over the store, so a value inherited from the shell would break the
// checks on defaults and stored values. The test clears them before the first Load and again at
// its end.
const char* const kVariables[] = {"KVR_ETHERNET_LOOKUP_ADDRESS",    "KVR_ETHERNET_LOOKUP_PORT",
                                  "KVR_ETHERNET_LOOKUP_LOCAL_PORT", "KVR_ETHERNET_CONTROL_PORT",
                                  "KVR_ETHERNET_IMAGE_PORT",        "KVR_ETHERNET_INSPECTION_PORT"};

// Three loads run in a fixed order, and each later one builds on the state before it: an empty
// store, then a filled store, then the same store with environment values on top. Moving a step
// changes what the later expectations mean.
TEST(Settings, StoreThenEnvironmentOverDefaults)
{
    char szRoot[] = "/tmp/kvr_eth_settings_XXXXXX";
    // mkdtemp writes the final name over the X characters, so szRoot has to be a writable array
    // and not a pointer to a literal.
    ASSERT_NE(::mkdtemp(szRoot), nullptr);
    ::setenv("KVR_CONFIG_ROOT", szRoot, 1);
    for (const char* v : kVariables)
        ::unsetenv(v);

    const CEthernetSettings defaults = CEthernetSettings::Load();
    EXPECT_EQ(defaults.strLookupAddress, "255.255.255.255");
    EXPECT_EQ(defaults.nLookupPort, 19990);
    EXPECT_EQ(defaults.nLookupLocalPort, 19990);
    EXPECT_EQ(defaults.nControlPort, 502);
    EXPECT_EQ(defaults.nImagePort, 20000);
    EXPECT_EQ(defaults.nInspectionPort, 0);

    {
        // The inner block ends the store object's life before Load reads the same key.
        CKVRXMLRegistry store;
        ASSERT_TRUE(store.OpenQuarnexSubKey(kEthernetSettingsKey,
                                            CKVRXMLRegistry::AccessWrite | CKVRXMLRegistry::AccessCreate));
        store.SetValue("LookupAddress", std::string("192.168.7.255"));
        store.SetValue("LookupPort", 1999);
        // A port stored as text counts as well as a number: "1502" loads as 1502, while "x" leaves
        // the default 0.
        store.SetValue("ControlPort", std::string("1502"));
        store.SetValue("ImagePort", 70000);                 // no port: default stands
        store.SetValue("InspectionPort", std::string("x")); // likewise
    }
    const CEthernetSettings stored = CEthernetSettings::Load();
    EXPECT_EQ(stored.strLookupAddress, "192.168.7.255");
    EXPECT_EQ(stored.nLookupPort, 1999);
    EXPECT_EQ(stored.nLookupLocalPort, 1999) << "follows the look-up port";
    EXPECT_EQ(stored.nControlPort, 1502);
    EXPECT_EQ(stored.nImagePort, 20000);
    EXPECT_EQ(stored.nInspectionPort, 0);

    ::setenv("KVR_ETHERNET_LOOKUP_ADDRESS", "127.0.0.1", 1);
    ::setenv("KVR_ETHERNET_LOOKUP_LOCAL_PORT", "0", 1);
    ::setenv("KVR_ETHERNET_CONTROL_PORT", "40502", 1);
    ::setenv("KVR_ETHERNET_IMAGE_PORT", "-1", 1);
    // The look-up port has no variable set, so the stored 1999 remains. A local port of 0 is
    // accepted, whereas -1 for the image port is dropped; the stored 70000 is no port either,
    // which leaves 20000.
    const CEthernetSettings env = CEthernetSettings::Load();
    EXPECT_EQ(env.strLookupAddress, "127.0.0.1");
    EXPECT_EQ(env.nLookupPort, 1999);
    EXPECT_EQ(env.nLookupLocalPort, 0);
    EXPECT_EQ(env.nControlPort, 40502);
    EXPECT_EQ(env.nImagePort, 20000);

    for (const char* v : kVariables)
        ::unsetenv(v);
    std::filesystem::remove_all(szRoot);
}
} // namespace
