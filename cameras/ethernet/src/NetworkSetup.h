#pragma once
// This computer's networks and the two set-up exchanges with a camera:
// "FDIP"/"GTIP" (a free address in a network) and "SETY"/"RPLY" (new name and
// address). Each exchange opens its own UDP socket, bound and aimed as the
// look-up is (the plug-in's settings), and closes it at the end.
#include "EthernetSettings.h"
#include "SetupReplies.h"

#include <string>
#include <vector>

inline constexpr int kSetupReplyMs = 10000;

// The IPv4 adapters of this computer in the system's order, loopback
// included (a simulator on this machine is configured through it). The
// gateway is that of the default route when it leaves through the adapter.
// On failure strError becomes "GetAdaptersInfo failed.".
bool ListAdapters(std::vector<CIPInfo>& adapters, std::string& strError);

// Asks the camera for a free address in the adapter's network. On success
// suggestion is the adapter's identity with the camera's address in it.
// After the time: "Timeout finding a valid IP for the subnet <adapter address>.".
bool SuggestAddress(const CEthernetSettings& settings, const CIPInfo& camera, const CIPInfo& adapter,
                    CIPInfo& suggestion, std::string& strMessage, int nTimeoutMs = kSetupReplyMs);

// Sends the settings to the camera of their MAC. Success when a reply shows
// everything taken; otherwise the last reply's differences, or string 3006
// when none came.
bool SetCameraSettings(const CEthernetSettings& settings, const CIPInfo& wanted, std::string& strMessage,
                       int nTimeoutMs = kSetupReplyMs);
