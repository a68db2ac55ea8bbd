#include "CKVRCamera.h"

#include "CLentPicture.h"
#include "CameraLookup.h"
#include "KVRCameraKinds.h"
#include "KVRRasterTranslator.h"

#include <algorithm>

namespace
{
CameraKitRules EthernetRules()
{
    CameraKitRules rules;
    rules.nKind = KindEthernet;
    rules.bRequireIdentifier = true;
    rules.openWhileOpen = OpenWhileOpen::KeepOpen;
    // This plug-in writes nothing to the log from its camera operations.
    rules.bLogExceptions = false;
    rules.szNoFrameVariables = "Failed to capture frame.";
    rules.noFrameVariablesWhere = ErrorTextPlacement::Prepend;
    // The raster translator rotates, mirrors and inverts while it decodes.
    rules.bKitTransforms = false;
    return rules;
}
} // namespace

CKVRCamera::CKVRCamera() : CKVRCameraBase(EthernetRules())
{
    m_pDevice = new CCameraSocket;
}

// Works on the socket directly and clears m_pDevice, so the base destructor does not find a
// pointer to a deleted object.
CKVRCamera::~CKVRCamera()
{
    if (CCameraSocket* pSocket = Socket())
    {
        pSocket->CloseConnections();
        delete pSocket;
        m_pDevice = nullptr;
    }
}

// Success is judged by the size the trial capture delivers, not by its return value. The steps add
// their own texts in front of what strError already holds.
std::int32_t CKVRCamera::DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError)
{
    // Ends any earlier connection before the settings and the address are replaced.
    Close(&strError);
    m_strName = szCameraId;
    CCameraSocket* pSocket = Socket();
    if (pSocket == nullptr)
    {
        strError.insert(0, "Camera not initialized.");
        return 1;
    }
    pSocket->m_settings = CEthernetSettings::Load();
    std::string strAddress;
    if (!FindCameraAddress(pSocket->m_settings, m_strName, strAddress, strError))
    {
        strError.insert(0, "Failed to find the camera.  ");
        return 1;
    }
    if (!pSocket->Connect(strAddress, strError))
    {
        strError.insert(0, "Failed to connect to camera.  ");
        return 1;
    }
    // Set before the trial capture, and taken back below if no size came of it.
    m_nMode = nMode;
    // Starting from null makes the capture allocate the pixels. They are not needed, so they are
    // deleted straight away.
    std::uint8_t* pPixels = nullptr;
    CaptureFrame(&m_nWidth, &m_nHeight, &pPixels, &strError);
    delete[] pPixels;
    ReadShutter();
    if (m_nWidth != 0 && m_nHeight != 0)
        return 0;
    m_nMode = 0;
    return 1;
}

std::int32_t CKVRCamera::DoClose(std::string&)
{
    if (CCameraSocket* pSocket = Socket())
        pSocket->CloseConnections();
    m_nMode = 0;
    return 0;
}

std::int32_t CKVRCamera::DoIsConnected(std::string&)
{
    const CCameraSocket* pSocket = Socket();
    return pSocket != nullptr && pSocket->m_bConnected ? 1 : 0;
}

// The value is split over registers 2 (low word) and 3 (high word): 100 ms is 100000 microseconds,
// sent as 34464 and 1. m_nShutter changes only after all three writes have been echoed.
std::int32_t CKVRCamera::DoSetShutter(std::int32_t nShutter, std::string& strError)
{
    // The wire carries 32 bits of microseconds.
    const auto nMicro = std::uint32_t(std::min<std::int64_t>(std::int64_t(nShutter) * 1000, 0xFFFFFFFF));
    CCameraSocket* pSocket = Socket();
    if (pSocket != nullptr && pSocket->m_controlSocket.WriteRegister(1, 2, std::uint16_t(nMicro & 0xFFFF)) &&
        pSocket->m_controlSocket.WriteRegister(2, 3, std::uint16_t(nMicro >> 16)) &&
        pSocket->m_controlSocket.WriteRegister(3, 4, 30))
    {
        m_nShutter = nShutter;
        return 0;
    }
    strError.insert(0, "Error setting shutter duration. ");
    return 1;
}

// Rounds down to whole milliseconds, so 1999 microseconds reads as 1. When the camera does not
// answer, the last known value is returned.
std::int32_t CKVRCamera::DoReadShutter()
{
    std::uint32_t nMicro = 0;
    if (CCameraSocket* pSocket = Socket(); pSocket != nullptr && pSocket->m_controlSocket.ReadExposure(nMicro))
        m_nShutter = std::int32_t(nMicro / 1000);
    return m_nShutter;
}

std::int32_t CKVRCamera::DoCaptureFrame(CCameraFrame& frame, std::string& strError)
{
    CCameraSocket* pSocket = Socket();
    if (pSocket == nullptr)
    {
        strError.insert(0, "Camera not initialized.");
        return 1;
    }
    // The camera may have closed its side since the last frame (restart,
    // cable): then this capture reconnects to the address it had.
    pSocket->CheckConnections();
    if (!pSocket->m_bConnected && !pSocket->m_strCameraAddress.empty() &&
        pSocket->Connect(pSocket->m_strCameraAddress, strError) && m_nShutter > 0)
    {
        // A restarted camera has its own exposure: it gets ours back first.
        std::string strIgnored;
        DoSetShutter(m_nShutter, strIgnored);
    }
    if (!pSocket->m_bConnected)
    {
        strError.insert(0, "Camera not connected.");
        return 1;
    }
    bool bCaptured = pSocket->m_controlSocket.Trigger();
    if (!bCaptured)
    {
        strError = "Camera trigger failed.";
        // Out of step with the camera; the next capture starts afresh.
        pSocket->CloseConnections();
    }
    else
        bCaptured = pSocket->ReadFrame(strError);
    if (!bCaptured)
    {
        strError.insert(0, "Failed to capture frame.");
        return 1;
    }
    return DecodeFrameBlock(pSocket->m_hFrameBlock, pSocket->m_nFrameLength, m_nRotation, m_nFlip, m_bInvert, frame,
                            strError);
}

std::int32_t DecodeFrameBlock(HKVRGLOBAL hBlock, std::uint32_t nLength, std::int32_t nRotation, std::int32_t nFlip,
                              bool bInvert, CCameraFrame& frame, std::string& strError)
{
    // The block is kept from a larger frame; the bytes behind this frame's
    // length are the earlier frame's, and a damaged frame would be read on
    // into them.
    const std::size_t nBlock = hBlock != nullptr ? KVRGlobalSize(hBlock) : 0;
    if (nLength == 0 || nLength > nBlock)
    {
        strError = "Failed to capture frame.Frame data could not be decoded.";
        return 1;
    }
    // The translator decodes a JPEG straight into the frame buffer (turned,
    // mirrored and colour ones too), and leaves it as it was when the frame
    // does not decode.
    RasterOptions options{};
    options.CropX = 0;
    options.CropY = 0;
    options.Rotation = nRotation;
    options.Flags = std::uint32_t(nFlip);
    // The translator writes ink values; inverting them gives plain grey.
    options.Invert = !bInvert;
    std::int32_t nResult = 0;
    {
        CLentPicture lent(frame);
        if (nLength == nBlock)
            nResult = TranslateRasterGMem2Pict(hBlock, &lent.Pict(), &options, false);
        else
        {
            const void* data = KVRGlobalLock(hBlock);
            nResult = data != nullptr
                          ? TranslateRasterMem2Pict(data, std::int32_t(nLength), &lent.Pict(), &options, false)
                          : 6;
            KVRGlobalUnlock(hBlock);
        }
    }
    if (nResult != RasterOk)
    {
        strError = "Failed to capture frame.Frame data could not be decoded.";
        return 1;
    }
    return 0;
}
