#include "FirewendPrograms.h"

#include "CKVRXMLRegistry.h"
#include "ErrorReporter.h"

#include <strings.h>

const std::vector<FirewendProgram>& FirewendProgramTable()
{
    // The station answers the smart camera's look-up on its own datagram
    // port. The controller link, the GigE cameras and the smart camera's
    // frames and Modbus are connections the station opens itself, which the
    // firewalls let back in without a rule. The other programs talk over
    // local sockets only.
    static const std::vector<FirewendProgram> table = {
        {"Telvane4", "19990/udp"},
        {"KVRLogMon", ""},
        {"KVRLogViewer", ""},
        {"Migrada", ""},
        {"xci-editor", ""},
    };
    return table;
}

std::vector<KVRFirewallPort> FirewendPortsFor(const std::string& ruleName)
{
    std::vector<KVRFirewallPort> ports;
    CKVRXMLRegistry store;
    std::string text;
    if (store.OpenQuarnexSubKey("Firewend\\Ports", CKVRXMLRegistry::AccessRead) && store.GetValue(ruleName, text))
    {
        if (ParseFirewallPorts(text, ports))
            return ports;
        LogPlainF("Firewend : the ports \"%s\" of %s are not understood (\"19990/udp 502/tcp\")", text.c_str(),
                  ruleName.c_str());
    }
    for (const auto& p : FirewendProgramTable())
        if (::strcasecmp(p.name, ruleName.c_str()) == 0)
        {
            ParseFirewallPorts(p.ports, ports);
            break;
        }
    return ports;
}
