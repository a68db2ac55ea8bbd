#pragma once
// The camera kinds the station knows, in one table: what the settings list
// calls them, which plug-in library serves them, and the kind-specific paths
// of the station. Kinds 5 to 8 have no plug-in in this system; the station
// loads theirs by name when one is installed.
#include <cstdint>
#include <span>
#include <string>

enum CameraKind : std::int32_t
{
    KindFireWire = 1,
    KindEthernet = 2,
    KindUSB = 3,
    KindGigE = 4,
    KindUSB_ICB = 5,
    KindiVu = 6,
    KindGigE_ST = 7,
    KindCognex = 8,
};

// The kind the station prefers when nothing is configured, falls back to when
// the configured kind's plug-in does not load, and serves any kind outside 1
// to 8 with.
inline constexpr std::int32_t kDefaultCameraKind = KindEthernet;

struct CameraKindInfo
{
    std::int32_t nKind;
    const char* szLabel;        // item of the settings list "Type" at nKind - 1
    const char* szPlugin;       // base name of the plug-in library
    const char* szPluginNewer;  // base name on platforms newer than 6.0, or null
    bool bInThisSystem;         // the plug-in is built here
    bool bOpensWithCameraId;    // Open gets "CameraID"; otherwise the link's profile name
    bool bInCameraBlob;         // offers in-camera blob detection (command B asks any camera; others answer 0)
    bool bInCameraFind;         // can locate the fiducial itself (Control 5 and 6)
    bool bLightButton;          // the toolbar shows the light button
    bool bConfigurable;         // the settings dialog offers "Configure..."
    bool bScanLineLimit;        // "MaxScanLines" > 0 sets the camera's height before each capture
    bool bLegacyFlipSwapped;    // records without "Version" hold flip codes 1 and 2 exchanged
    bool bEditsCameraId;        // the settings dialog lets the operator edit "Camera ID"
    bool bEditsGain;            // the settings dialog lets the operator edit "Gain"
    const char* szAboutType;    // the about box's "CameraType : ..." line, or null for none
};

// A camera whose name holds this text offers auto focus (a device family
// rather than a kind: the USB plug-in serves it among others).
inline constexpr const char* kAutoFocusNameTag = "IPEVO";
// Whether a camera of that name offers auto focus.
bool CameraOffersAutoFocus(const std::string& strName);

// Kinds 1 to 8 in order.
std::span<const CameraKindInfo> CameraKinds();
// The entry of a kind; null for a kind outside 1 to 8.
const CameraKindInfo* FindCameraKind(std::int32_t nKind);

// File name the station loads for a kind: "<base name>.so". Kind 7 has a
// second library for platforms newer than 6.0; pass bNewerThan60 as
// GetWinVersion() > PackWinVersion(6, 0). Any other kind gets the Ethernet
// plug-in.
std::string CameraPluginFileName(std::int32_t nKind, bool bNewerThan60);

// "X.dll" -> "X.so"; any other name unchanged. Base names stay as they are.
std::string ToSharedObjectName(const std::string& strName);
