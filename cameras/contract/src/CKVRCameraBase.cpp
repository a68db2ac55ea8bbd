#include "CKVRCameraBase.h"

#include <utility>

CKVRCameraBase::CKVRCameraBase(const CameraKitRules& rules) : m_rules(rules)
{
    m_nCameraType = rules.nKind;
}

// Runs body with an error text that is never null and returns its result, or rule.nResult after an
// exception. op is used just to tell OnException which operation failed.
template <class Body>
std::int32_t CKVRCameraBase::Guarded(CameraOp op, const CameraExceptionRule& rule, std::string* pstrError,
                                     Body&& body) noexcept
{
    std::string strScratch;
    std::string* pstrText = pstrError;
    // Cleared only once body has returned. The result cannot tell the two cases apart, because a
    // body may itself return the same value as rule.nResult.
    bool bThrew = true;
    auto inside = [&]() -> std::int32_t
    {
        // A caller without an error text gets the scratch string, so bodies can write without
        // checking. The boundary still receives the original null pointer and writes nothing.
        if (pstrText == nullptr)
            pstrText = &strScratch;
        const std::int32_t r = body(*pstrText);
        bThrew = false;
        return r;
    };
    const std::int32_t r =
        m_rules.bLogExceptions ? CameraBoundary(rule.nResult, pstrError, rule.szText, rule.where, inside)
                               : CameraBoundaryQuiet(rule.nResult, pstrError, rule.szText, rule.where, inside);
    // The hook runs after the failure has been reported and inside a boundary of its own, since an
    // exception from it would otherwise end the program in this noexcept function.
    if (bThrew)
        CameraBoundaryQuiet(0,
                            [&]
                            {
                                OnException(op);
                                return 0;
                            });
    return r;
}

std::int32_t CKVRCameraBase::Open(std::int32_t nMode, const char* szCameraId, std::string* pstrError)
{
    return Guarded(CameraOp::Open, m_rules.open, pstrError,
                   [&](std::string& strError) -> std::int32_t
                   {
                       if (m_rules.bRequireIdentifier && (szCameraId == nullptr || *szCameraId == '\0'))
                           return CameraNoIdentifier;
                       if (m_nMode != 0 && m_rules.openWhileOpen != OpenWhileOpen::DeviceDecides)
                       {
                           switch (m_rules.openWhileOpen)
                           {
                           case OpenWhileOpen::KeepOpen:
                               return CameraOk;
                           case OpenWhileOpen::ReopenOnOtherMode:
                               if (m_nMode == nMode)
                                   return CameraOk;
                               DoClose(strError);
                               break;
                           case OpenWhileOpen::AlwaysReopen:
                               DoClose(strError);
                               break;
                           case OpenWhileOpen::DeviceDecides:
                               break;
                           }
                       }
                       return DoOpen(nMode, szCameraId, strError);
                   });
}

std::int32_t CKVRCameraBase::Close(std::string* pstrError)
{
    return Guarded(CameraOp::Close, m_rules.close, pstrError,
                   [&](std::string& strError) { return DoClose(strError); });
}

std::int32_t CKVRCameraBase::IsConnected(std::string* pstrError)
{
    const CameraExceptionRule rule{m_rules.nIsConnectedOnException, kUnknownException, ErrorTextPlacement::Append};
    return Guarded(CameraOp::IsConnected, rule, pstrError,
                   [&](std::string& strError) { return DoIsConnected(strError); });
}

std::int32_t CKVRCameraBase::SetShutter(std::int32_t nShutter, std::string* pstrError)
{
    return Guarded(CameraOp::SetShutter, m_rules.setShutter, pstrError,
                   [&](std::string& strError)
                   {
                       // Under this rule 0 and -5 both become 100; without it the value reaches
                       // DoSetShutter unchanged.
                       if (m_rules.bDefaultShutter && nShutter <= 0)
                           nShutter = 100;
                       return DoSetShutter(nShutter, strError);
                   });
}

std::int32_t CKVRCameraBase::ReadShutter()
{
    // No error text: an exception leaves the stored value standing.
    const CameraExceptionRule rule{m_nShutter, kUnknownException, ErrorTextPlacement::Append};
    // The rule copied m_nShutter before DoReadShutter runs, so after an exception the caller gets
    // the value from before the call.
    return Guarded(CameraOp::ReadShutter, rule, nullptr, [&](std::string&) { return DoReadShutter(); });
}

std::int32_t CKVRCameraBase::CaptureFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels,
                                          std::string* pstrError)
{
    return Guarded(CameraOp::CaptureFrame, m_rules.captureFrame, pstrError,
                   [&](std::string& strError) -> std::int32_t
                   {
                       // Wraps the caller's own variables, so whatever DoCaptureFrame and the
                       // transform do to size or block reaches the caller directly.
                       CCameraFrame frame(pnWidth, pnHeight, ppPixels);
                       if (!frame.Valid())
                       {
                           PutErrorText(&strError, m_rules.szNoFrameVariables, m_rules.noFrameVariablesWhere);
                           return CameraFailed;
                       }
                       const std::int32_t r = DoCaptureFrame(frame, strError);
                       // A failed capture is returned with the plug-in's own result and is not
                       // transformed. Plug-ins without bKitTransforms deliver the frame as they
                       // left it.
                       if (r != CameraOk || !m_rules.bKitTransforms)
                           return r;
                       if (TransformFrame(frame) != FrameOk)
                       {
                           PutErrorText(&strError, m_rules.szTransformFailed, m_rules.captureFrame.where);
                           return CameraFailed;
                       }
                       return CameraOk;
                   });
}

std::int32_t CKVRCameraBase::Control(std::int32_t nCode, std::intptr_t nParam, std::intptr_t nParam2)
{
    const CameraExceptionRule rule{m_rules.nControlOnException, kUnknownException, ErrorTextPlacement::Append};
    return Guarded(CameraOp::Control, rule, nullptr,
                   [&](std::string&) { return DoControl(nCode, nParam, nParam2); });
}

std::int32_t CKVRCameraBase::DoControl(std::int32_t nCode, std::intptr_t nParam, std::intptr_t nParam2)
{
    // The qualified name bypasses virtual dispatch. A plain Control call would come back through
    // Guarded to DoControl and recurse without end.
    return IKVRCamera::Control(nCode, nParam, nParam2);
}

FrameResult CKVRCameraBase::TransformFrame(CCameraFrame& frame) const
{
    return ApplyFrameTransform(frame, m_nRotation, m_nFlip, m_bInvert, m_rules.transform);
}

void CKVRCameraBase::CloseDevice() noexcept
{
    // Calls DoClose without Guarded, so an exception is swallowed with no log record and no
    // OnException call.
    CameraBoundaryQuiet(0,
                        [&]
                        {
                            std::string strIgnored;
                            return DoClose(strIgnored);
                        });
}
