/*
 * Holds the two connections to one camera, the image stream and the control socket, and reads
 * frames from the stream into a memory block that is reused from frame to frame. Connect opens
 * both connections or leaves neither open. ReadFrame needs an open image connection and closes
 * both connections on failure, so the caller has to connect again before the next frame.
 * CheckConnections is meant to run between frames, because it throws away waiting bytes.
 */
#include "CCameraSocket.h"

#include <cerrno>
#include <cstring>

namespace
{
// The format must hold exactly one %d; text beyond 95 characters is cut.
std::string Numbered(const char* szFormat, int n)
{
    char sz[96];
    std::snprintf(sz, sizeof sz, szFormat, n);
    return sz;
}
} // namespace

CCameraSocket::~CCameraSocket()
{
    CloseConnections();
    // CloseConnections keeps the block across reconnects, so it is freed here.
    KVRGlobalFree(m_hFrameBlock);
}

bool CCameraSocket::Connect(const std::string& strAddress, std::string& strError)
{
    CloseConnections();
    // Stored before the first step that can fail, so a later capture can retry the address. On
    // such a retry strAddress refers to this very member, so it must not be cleared here.
    m_strCameraAddress = strAddress;

    SetInspectionPort(m_settings.nInspectionPort);
    char szName[128] = {}, szProduct[128] = {}, szVersion[128] = {};
    InspectionCameraInfo info;
    info.pszName = szName;
    info.nNameSize = sizeof szName;
    info.pszProductID = szProduct;
    info.nProductIDSize = sizeof szProduct;
    info.pszVersion = szVersion;
    info.nVersionSize = sizeof szVersion;
    if (m_pfnGetInfo(strAddress.c_str(), &info) == 0)
    {
        strError += "Failed to get Info from camera.[" + strAddress + "]";
        return false;
    }
    // The start call is made only when another slot is running; 0 from it means failure.
    if (info.nSlot != kInspectionSlot && m_pfnStartInspection(strAddress.c_str(), kInspectionSlot) == 0)
    {
        strError += "Could not start Inspection(5) in the camera.";
        return false;
    }

    m_fd = CreateStreamSocket();
    if (m_fd < 0)
    {
        strError = Numbered("Main socket Create error %d. ", errno);
        return false;
    }
    if (const int err = ConnectStream(m_fd, strAddress, m_settings.nImagePort, kConnectMs); err != 0)
    {
        strError = Numbered("Main socket Connect error %d. ", err);
        CloseConnections();
        return false;
    }
    // From here on each failure also closes the image connection opened above.
    if (!m_controlSocket.Create())
    {
        strError = Numbered("Control socket Create error %d. ", errno);
        CloseConnections();
        return false;
    }
    if (const int err = m_controlSocket.Connect(strAddress, m_settings.nControlPort, kConnectMs); err != 0)
    {
        strError = Numbered("Control socket Connect error %d. ", err);
        CloseConnections();
        return false;
    }
    m_bConnected = true;
    return true;
}

void CCameraSocket::CloseConnections()
{
    CloseSocket(m_fd);
    m_controlSocket.Close();
    m_bConnected = false;
}

void CCameraSocket::CheckConnections()
{
    if (!m_bConnected)
        return;
    // Drained first, before Dropped is asked below.
    m_controlSocket.DiscardPending();
    if (DiscardPending(m_fd) == IoResult::Closed || m_controlSocket.Dropped())
        CloseConnections();
}

// The mark sits in bytes 8 to 11 and the length in bytes 0 to 3, highest byte first: 00 01 E2 40
// gives 123456. Exactly 64 MiB is still accepted.
std::uint32_t FrameDataLength(const std::uint8_t (&header)[kFrameHeaderSize])
{
    if (std::memcmp(header + 8, "PPVS", 4) != 0)
        return 0;
    const std::uint32_t nLength = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
                                  std::uint32_t(header[2]) << 8 | header[3];
    // An empty frame would hand the previous frame's bytes to the translator.
    return nLength > kMaxFrameDataBytes ? 0 : nLength;
}

bool CCameraSocket::ReadFrame(std::string& strError)
{
    // A failed read leaves the stream somewhere inside a frame; only a fresh
    // connection brings it back in step.
    auto fail = [&](const char* szText)
    {
        strError = szText;
        CloseConnections();
        return false;
    };
    std::uint8_t header[kFrameHeaderSize];
    // The deadline is fixed once for the whole header.
    if (ReceiveExact(m_fd, header, sizeof header,
                     SteadyClock::now() + std::chrono::milliseconds(kFrameHeaderMs)) != IoResult::Ok)
        return fail("Timeout waiting for frame header.");
    const std::uint32_t nLength = FrameDataLength(header);
    if (nLength == 0)
        return fail("Bad frame header.");

    // The block only grows: one of 200000 bytes serves a frame of 150000 but is replaced for
    // 250000. Handle and size are reset so that a failed allocation leaves no stale handle behind.
    if (m_hFrameBlock != nullptr && m_nFrameBlockSize < nLength)
    {
        KVRGlobalFree(m_hFrameBlock);
        m_hFrameBlock = nullptr;
        m_nFrameBlockSize = 0;
    }
    if (m_hFrameBlock == nullptr)
    {
        m_hFrameBlock = KVRGlobalAlloc(nLength);
        if (m_hFrameBlock == nullptr)
            return fail("Not enough memory for the frame.");
        m_nFrameBlockSize = nLength;
    }
    // A read that breaks off leaves the length at 0, which DecodeFrameBlock refuses; the block may
    // then mix old and new bytes.
    m_nFrameLength = 0;
    void* p = KVRGlobalLock(m_hFrameBlock);
    const IoResult r =
        ReceiveExact(m_fd, p, nLength, SteadyClock::now() + std::chrono::milliseconds(kFrameDataMs));
    // Unlocked before the result is tested, so the failure path leaves no lock either.
    KVRGlobalUnlock(m_hFrameBlock);
    if (r != IoResult::Ok)
        return fail("Timeout waiting for frame data.");
    m_nFrameLength = nLength;
    return true;
}
