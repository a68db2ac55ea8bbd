#pragma once
// The smart-camera simulator on free loopback ports and the dialog's rules
// aimed at it, with this computer's loopback as the only adapter and short
// waits.
#include "CameraDlgRules.h"
#include "SimHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

inline bool SimulatorBuilt()
{
    return std::filesystem::exists(KVR_BIN_DIR "/smartcam-sim");
}

inline CEthernetSettings SettingsFor(const simtest::SimProcess& sim)
{
    CEthernetSettings s;
    s.strLookupAddress = "127.0.0.1";
    s.nLookupPort = sim.Port("discovery");
    s.nLookupLocalPort = 0;
    s.nInspectionPort = sim.Port("inspection");
    return s;
}

inline CIPInfo Loopback()
{
    CIPInfo lo;
    lo.strName = "lo";
    lo.strAddress = "127.0.0.1";
    lo.strNetMask = "255.0.0.0";
    lo.strGateway = "0.0.0.0";
    return lo;
}

inline void Prepare(CCameraDlgRules& rules, std::vector<CIPInfo> adapters = {Loopback()})
{
    rules.m_timing.nLookupPassMs = 300;
    rules.m_timing.nSuggestMs = 1000;
    rules.m_timing.nSetMs = 1000;
    rules.m_timing.nAfterSetMs = 0;
    rules.m_listAdapters = [adapters](std::vector<CIPInfo>& out, std::string&)
    {
        out = adapters;
        return true;
    };
}

// "key=value" of the simulator's status line.
inline std::string StatusOf(simtest::SimProcess& sim, const std::string& key)
{
    auto words = simtest::Words(sim.Control("status"));
    return words[key];
}
