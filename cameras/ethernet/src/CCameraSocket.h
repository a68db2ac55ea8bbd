#pragma once
// The image connection and the socket object of the camera: both
// connections, the frame block and the address to reconnect to.
#include "CCameraControlSocket.h"
#include "EthernetSettings.h"
#include "KVRGlobalMem.h"
#include "KVRSmartCamDownload.h"

#include <cstdint>
#include <string>

inline constexpr int kFrameHeaderMs = 5000;
inline constexpr int kFrameDataMs = 5000;
inline constexpr int kConnectMs = 5000;
inline constexpr std::size_t kFrameHeaderSize = 32;
// A header that announces more is lying; no camera frame comes near it.
inline constexpr std::uint32_t kMaxFrameDataBytes = 64u << 20;
inline constexpr int kInspectionSlot = 5;

// The frame header's data length, or 0 for a header that is not one (no
// "PPVS" mark, no data, or more than any frame).
std::uint32_t FrameDataLength(const std::uint8_t (&header)[kFrameHeaderSize]);

class CCameraSocket
{
public:
    CCameraSocket() = default;
    ~CCameraSocket();
    CCameraSocket(const CCameraSocket&) = delete;
    CCameraSocket& operator=(const CCameraSocket&) = delete;

    // Makes sure the camera runs slot 5, then opens the image and the control
    // connection. Inspection messages are added behind strError, socket
    // messages replace it.
    bool Connect(const std::string& strAddress, std::string& strError);
    // Both connections closed; the frame block stays.
    void CloseConnections();
    // Closes both connections when the camera has closed either of them, and
    // throws away bytes left over from a frame or reply that came too late.
    void CheckConnections();
    // One header and its frame into the frame block; the texts replace strError.
    bool ReadFrame(std::string& strError);
    // Reads frames from a connection made elsewhere (one end of a socket
    // pair in the fuzz target); the socket object closes it.
    void AdoptImageConnection(int fd)
    {
        CloseConnections();
        m_fd = fd;
        m_bConnected = true;
    }

    CCameraControlSocket m_controlSocket;
    HKVRGLOBAL m_hFrameBlock = nullptr;
    std::uint32_t m_nFrameBlockSize = 0;
    // Bytes of the last frame read into the block (the block may be larger).
    std::uint32_t m_nFrameLength = 0;
    bool m_bConnected = false;
    std::string m_strCameraAddress;

    CEthernetSettings m_settings;
    // The inspection-download calls; tests put fakes here.
    int (*m_pfnGetInfo)(const char*, InspectionCameraInfo*) = &GetInfo;
    int (*m_pfnStartInspection)(const char*, int) = &StartInspection;

private:
    int m_fd = -1;
};
