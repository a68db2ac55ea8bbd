#pragma once
// The Ethernet smart camera (kind 2): a camera found by the name key of the
// machine connection, triggered over Modbus/TCP, frames as encoded images.
#include "CCameraSocket.h"
#include "CKVRCameraBase.h"

class CKVRCamera : public CKVRCameraBase
{
public:
    CKVRCamera();
    ~CKVRCamera() override;

    CCameraSocket* Socket() const { return static_cast<CCameraSocket*>(m_pDevice); }

private:
    std::int32_t DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError) override;
    std::int32_t DoClose(std::string& strError) override;
    std::int32_t DoIsConnected(std::string& strError) override;
    std::int32_t DoSetShutter(std::int32_t nShutter, std::string& strError) override;
    std::int32_t DoReadShutter() override;
    std::int32_t DoCaptureFrame(CCameraFrame& frame, std::string& strError) override;
};

// The encoded frame, the first nLength bytes of the block, as grey pixels in
// the caller's buffer, turned, mirrored and inverted as asked: 0, or 1 with
// the error text.
std::int32_t DecodeFrameBlock(HKVRGLOBAL hBlock, std::uint32_t nLength, std::int32_t nRotation, std::int32_t nFlip,
                              bool bInvert, CCameraFrame& frame, std::string& strError);
