#pragma once
// Finding smart cameras with the look-up datagrams.
#include "CameraDatagram.h"
#include "EthernetSettings.h"

#include <netinet/in.h>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kLookupPasses = 2;
inline constexpr int kLookupPassMs = 3000;

// A non-blocking UDP socket bound to the look-up's local port, broadcasts
// allowed, and where the look-up and set-up datagrams go. Failures set
// strError; fd is then closed by the caller (it may be -1).
bool OpenLookupSocket(const CEthernetSettings& settings, int& fd, sockaddr_in& dest, std::string& strError);

// Sends "DISC" up to twice and gathers the answers for 3 s after each. With a
// key, the first answer whose name equals it (exactly) ends the look-up with
// that one record; without one, every camera is returned once (by MAC). Our
// own datagrams coming back are ignored. Socket failures replace strError.
bool LookupCameras(const CEthernetSettings& settings, const std::string* pKey,
                   std::vector<CCameraRecord>& records, std::string& strError, int nPassMs = kLookupPassMs);

// The dotted address of the camera that carries the profile's name key.
// Messages are added behind strError.
bool FindCameraAddress(const CEthernetSettings& settings, std::string_view strProfileName,
                       std::string& strAddress, std::string& strError);

inline constexpr const char* kNoCamerasFound = "No cameras found on the network."; // string 3005
