#pragma once
// The Ethernet smart camera (kind 2): a camera found by the name key of the
// machine connection, triggered over Modbus/TCP, frames as encoded images.
#include "CCameraSocket.h"
#include "IKVRCamera.h"

class CKVRCamera : public IKVRCamera
{
public:
    CKVRCamera();
    ~CKVRCamera() override;

    std::int32_t Open(std::int32_t nMode, const char* szCameraId, std::string* pstrError) override;
    std::int32_t Close(std::string* pstrError) override;
    std::int32_t IsConnected(std::string* pstrError) override;
    std::int32_t SetShutter(std::int32_t nShutter, std::string* pstrError) override;
    std::int32_t ReadShutter() override;
    std::int32_t CaptureFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels,
                              std::string* pstrError) override;

    CCameraSocket* Socket() const { return static_cast<CCameraSocket*>(m_pDevice); }

private:
    std::int32_t DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError);
    std::int32_t DoCaptureFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels,
                                std::string& strError);
};
