/*
 * Turns calls to the camera library into plain values for the dialogs: list rows, combo and radio
 * indices, and message strings in which empty means success. A row's nUniqueId from ListCameras is
 * what the later actions take, and RowOfCamera finds the same camera again in a fresh list.
 * Associating needs the camera open, which CCameraSession handles, while the address functions
 * work from the id alone. Addresses leave the library in network byte order and are turned to host
 * order before they become text.
 */
#include "GigeDialogRules.h"

#include <algorithm>

#include "GigeText.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <memory>

namespace {

// Capacity of the one array that both listings in ListCameras share.
constexpr std::uint32_t kListSize = 255;

} // namespace

std::vector<std::string> CameraListColumns()
{
    return {"CameraID", "MachineID", "Configuration Mode", "Address", "Subnet Mask", "Gateway", "Status"};
}

std::string CameraListTitle(const std::string& strProfileName)
{
    return "Select the camera to be associated with " + strProfileName;
}

std::vector<CameraRow> ListCameras()
{
    std::unique_ptr<tPvCameraInfo[]> list(new tPvCameraInfo[kListSize]);
    // Reachable cameras fill the front of the array and unreachable ones follow in what is left:
    // with 3 reachable, the second call starts at element 3 and may write 252. A full array skips
    // the second call.
    std::uint32_t n = PvCameraListEx(list.get(), kListSize, nullptr);
    if (n < kListSize)
        n += PvCameraListUnreachableEx(list.get() + n, kListSize - n, nullptr);
    std::vector<CameraRow> rows;
    for (std::uint32_t k = 0; k < n; ++k)
    {
        CameraRow row;
        row.nUniqueId = list[k].UniqueId;
        row.strCameraId = list[k].SerialString;
        row.strMachineId = list[k].DisplayName;
        tPvIpSettings s{};
        // The row is kept even when its settings cannot be read; the mode and addresses then stay
        // empty and only the status tells why.
        if (tPvErr e = PvCameraIpSettingsGet(row.nUniqueId, &s))
            row.strStatus = e == ePvErrUnavailable ? "Feature not available on this camera." : "Camera unavailable.";
        else
        {
            // The mode is tested bit by bit, with the persistent bit winning over DHCP, unlike
            // RadioForMode, which compares the whole value.
            row.strMode = (s.ConfigMode & ePvIpConfigPersistent) ? "Fixed"
                          : (s.ConfigMode & ePvIpConfigDhcp)     ? "DHCP"
                                                                 : "AutoIP";
            row.strAddress = DottedHostOrder(ntohl(s.CurrentIpAddress));
            row.strSubnet = DottedHostOrder(ntohl(s.CurrentIpSubnet));
            row.strGateway = DottedHostOrder(ntohl(s.CurrentIpGateway));
        }
        rows.insert(rows.begin(), std::move(row));
    }
    return rows;
}

int RowOfCamera(const std::vector<CameraRow>& rows, std::optional<std::uint32_t> nUniqueId)
{
    if (!nUniqueId)
        return -1;
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k].nUniqueId == *nUniqueId)
            return int(k);
    return -1;
}

std::string CCameraSession::Open(std::uint32_t nUniqueId)
{
    if (tPvErr e = PvCameraOpen(nUniqueId, ePvAccessMaster, &m_hCamera))
    {
        // Null marks the session as not open, so the destructor closes nothing after a failed
        // open.
        m_hCamera = nullptr;
        return "Could not open the camera.\r\n" + PvErrorText(e);
    }
    return {};
}

CCameraSession::~CCameraSession()
{
    if (m_hCamera != nullptr)
        PvCameraClose(m_hCamera);
}

std::string AssociateCamera(std::uint32_t nUniqueId, const std::string& strProfileName, bool& bOpened)
{
    // Closes the camera on each return path below, so the next action can open it as master again.
    CCameraSession session;
    std::string message = session.Open(nUniqueId);
    // Stays true when the name cannot be written afterwards: it reports on the opening alone.
    bOpened = message.empty();
    if (!bOpened)
        return message;
    if (tPvErr e = PvAttrStringSet(session.Handle(), "CameraName", AssociationKey(strProfileName).c_str()))
        return "Failed to write value.\r\n" + PvErrorText(e);
    return {};
}

std::string ReadIpSettings(std::uint32_t nUniqueId, tPvIpSettings& settings)
{
    if (tPvErr e = PvCameraIpSettingsGet(nUniqueId, &settings))
        return "Could not communicate with the camera.\r\n" + PvErrorText(e);
    return {};
}

std::string WriteIpSettings(std::uint32_t nUniqueId, const tPvIpSettings& settings)
{
    if (tPvErr e = PvCameraIpSettingsChange(nUniqueId, &settings))
        return "Could not change the IP address.\r\n" + PvErrorText(e);
    return {};
}

std::vector<std::string> PowerUpItems()
{
    return {"Direct GigE", "10/100 LAN", "2", "3", "4", "5"};
}

int PowerUpIndex(const std::string& strValue)
{
    // Read as a number, as the camera's value text was: "Factory" is 0.
    const long n = std::strtol(strValue.c_str(), nullptr, 10);
    // strtol yields 0 for text without leading digits. The clamp keeps the long within int:
    // "99999999999" becomes 1000, "7" stays 7.
    return int(std::clamp<long>(n, -1, 1000)); // past the items: none is selected
}

std::string PowerUpValue(int nIndex)
{
    // A combo without a selection (-1) also gives "Factory", so a caller must not write before an
    // item is chosen.
    return nIndex <= 0 ? "Factory" : std::to_string(nIndex);
}

int ReadPowerUpIndex(tPvHandle hCamera)
{
    char value[2048] = {};
    std::size_t n = 0;
    if (PvAttrEnumGet(hCamera, "ConfigFilePowerUp", value, sizeof value, &n) != ePvErrSuccess)
        return 0;
    return PowerUpIndex(value);
}

std::string WritePowerUpIndex(tPvHandle hCamera, int nIndex)
{
    if (tPvErr e = PvAttrEnumSet(hCamera, "ConfigFilePowerUp", PowerUpValue(nIndex).c_str()))
        return "Failed to write value.\r\n" + PvErrorText(e);
    return {};
}

int RadioForMode(std::uint32_t nMode)
{
    // The camera library gives the one method in force.
    switch (nMode)
    {
    case ePvIpConfigPersistent:
        return 2;
    case ePvIpConfigAutoIp:
        return 1;
    default:
        return 0;
    }
}

std::uint32_t ModeForRadio(int nRadio)
{
    switch (nRadio)
    {
    case 1:
        return ePvIpConfigAutoIp;
    case 2:
        return ePvIpConfigPersistent;
    default:
        return ePvIpConfigDhcp;
    }
}

std::string DottedHostOrder(std::uint32_t n)
{
    // Highest byte first: 0xC0A80114 splits into 192, 168, 1 and 20.
    return std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) +
           "." + std::to_string(n & 255);
}

std::optional<std::uint32_t> ParseDotted(const std::string& strText)
{
    in_addr a{};
    if (::inet_pton(AF_INET, strText.c_str(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}
