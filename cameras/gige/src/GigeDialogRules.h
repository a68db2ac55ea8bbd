#pragma once
// What the camera list, address and power-up dialogs decide, without a
// window: the rows of the list, the actions on the selected camera and the
// messages they end with, the mapping of the radio buttons and the combo
// box. The Qt dialogs only show and ask.
#include "PvApi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CameraRow
{
    std::uint32_t nUniqueId = 0;
    std::string strCameraId;  // serial text
    std::string strMachineId; // the camera's name: its association
    std::string strMode;      // "Fixed", "DHCP", "AutoIP", or empty
    std::string strAddress, strSubnet, strGateway;
    std::string strStatus;
};

// The column headers, in order.
std::vector<std::string> CameraListColumns();
std::string CameraListTitle(const std::string& strProfileName);

// Cameras as the list shows them: reachable ones, then those on another
// network, each row inserted at the top (so the last found comes first).
std::vector<CameraRow> ListCameras();
// The row to select again after a refresh; -1 when the camera is gone or none was selected.
int RowOfCamera(const std::vector<CameraRow>& rows, std::optional<std::uint32_t> nUniqueId);

// Each action returns the message to show, or "" when it went through.
// bOpened tells whether the camera could be opened (the list is refreshed then).
std::string AssociateCamera(std::uint32_t nUniqueId, const std::string& strProfileName, bool& bOpened);
std::string ReadIpSettings(std::uint32_t nUniqueId, tPvIpSettings& settings);
std::string WriteIpSettings(std::uint32_t nUniqueId, const tPvIpSettings& settings);

// The camera opened for one action and closed again when this goes.
class CCameraSession
{
public:
    // The open message when it fails, else "".
    std::string Open(std::uint32_t nUniqueId);
    ~CCameraSession();
    tPvHandle Handle() const { return m_hCamera; }

private:
    tPvHandle m_hCamera = nullptr;
};

// The power-up configuration: the combo's index for the camera's value, and
// the value for an index. "Factory" is 0; user set n is n.
int PowerUpIndex(const std::string& strValue);
std::string PowerUpValue(int nIndex);
std::vector<std::string> PowerUpItems();
// The index the camera powers up with (0 when it cannot tell).
int ReadPowerUpIndex(tPvHandle hCamera);
std::string WritePowerUpIndex(tPvHandle hCamera, int nIndex);

// The address dialog's radio buttons: 0 DHCP, 1 Auto-IP, 2 static.
int RadioForMode(std::uint32_t nMode);
std::uint32_t ModeForRadio(int nRadio);
inline bool AddressesEnabled(int nRadio)
{
    return nRadio == 2;
}

// Host-order addresses as dotted text and back; nullopt for text that is not one.
std::string DottedHostOrder(std::uint32_t n);
std::optional<std::uint32_t> ParseDotted(const std::string& strText);
