#include "KVRCameraKinds.h"

#include <array>
#include <cctype>

namespace
{
// clang-format off
constexpr std::array<CameraKindInfo, 8> kKinds = {{
    //  kind          label         plug-in                  newer platforms       here   CameraID blob   find   light  config scan   flip   id-ed  gain   about
    {KindFireWire, "FireWire",   "KVRCamera_FireWire", nullptr,               true,  false, false, false, false, false, false, false, false, false, "FireWire"},
    {KindEthernet, "TCP/IP",     "KVRCamera_Ethernet", nullptr,               true,  false, false, false, false, true,  false, true,  false, false, "Ethernet"},
    {KindUSB,      "USB_ST",     "KVRCamera_USB",      nullptr,               true,  true,  false, false, false, false, true,  false, true,  false, "USB"},
    {KindGigE,     "GigE_PS",    "KVRCamera_GigE",     nullptr,               true,  false, false, false, false, true,  false, false, false, false, nullptr},
    {KindUSB_ICB,  "USB_ICB",    "KVRCamera_USB_ICB",  nullptr,               false, false, false, false, false, false, false, false, false, false, nullptr},
    {KindiVu,      "TCP_iVu",    "KVRCamera_iVu",      nullptr,               false, true,  true,  false, false, true,  false, true,  true,  true,  nullptr},
    {KindGigE_ST,  "GigE_ST",    "KVRCamera_GigE_ST",  "KVRCamera_GigE_ST2",  false, true,  false, false, false, true,  false, false, false, true,  nullptr},
    {KindCognex,   "CognexA100", "KVRCamera_Cognex",   nullptr,               false, true,  true,  true,  true,  true,  false, false, false, false, nullptr},
}};
// clang-format on
} // namespace

std::span<const CameraKindInfo> CameraKinds()
{
    return kKinds;
}

const CameraKindInfo* FindCameraKind(std::int32_t nKind)
{
    if (nKind < 1 || nKind > static_cast<std::int32_t>(kKinds.size()))
        return nullptr;
    // Kind 4 reads index 3, so a row moved or inserted out of order would describe the wrong kind.
    return &kKinds[static_cast<std::size_t>(nKind - 1)];
}

std::string CameraPluginFileName(std::int32_t nKind, bool bNewerThan60)
{
    const CameraKindInfo* pInfo = FindCameraKind(nKind);
    if (pInfo == nullptr)
        pInfo = FindCameraKind(kDefaultCameraKind);
    const char* szBase = (bNewerThan60 && pInfo->szPluginNewer != nullptr) ? pInfo->szPluginNewer : pInfo->szPlugin;
    return std::string(szBase) + ".so";
}

std::string ToSharedObjectName(const std::string& strName)
{
    static constexpr std::string_view kDll = ".dll";
    // Strictly longer, so a bare ".dll" with no base name is returned unchanged.
    if (strName.size() > kDll.size())
    {
        std::string_view tail = std::string_view(strName).substr(strName.size() - kDll.size());
        bool bDll = true;
        // Case is ignored: "KVRCamera_USB.DLL" becomes "KVRCamera_USB.so". The cast is needed
        // because tolower is undefined for negative char values, which UTF-8 bytes can give.
        for (std::size_t k = 0; k < kDll.size(); ++k)
            bDll = bDll && std::tolower(static_cast<unsigned char>(tail[k])) == kDll[k];
        if (bDll)
            return strName.substr(0, strName.size() - kDll.size()) + ".so";
    }
    return strName;
}

bool CameraOffersAutoFocus(const std::string& strName)
{
    // The tag may stand anywhere in the name, but its case must match.
    return strName.find(kAutoFocusNameTag) != std::string::npos;
}
