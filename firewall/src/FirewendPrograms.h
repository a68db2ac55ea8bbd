#pragma once
// The system's programs that Firewend registers, and the ports each receives on.
#include "CKVRFirewallTool.h"

#include <string>
#include <vector>

struct FirewendProgram
{
    const char* name;
    const char* ports; // as ParseFirewallPorts reads them; "" = receives nothing
};

// The built-in program list, in order.
const std::vector<FirewendProgram>& FirewendProgramTable();
// The ports of a rule name: the "Ports" sub-key of the settings first, then
// the table; compared ignoring case. Empty when the program receives nothing.
std::vector<KVRFirewallPort> FirewendPortsFor(const std::string& ruleName);
