// The kit's base class with a small in-process family on it: the contract
// suite over two families that differ in every rule, and the rules the suite
// cannot see from outside (what an exception gives where, DoClose calls).
#include "CKVRCameraBase.h"
#include "CameraContractSuite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

void LogError(const std::string& message); // CameraContractTests.cpp collects the records

namespace
{
// A device that serves one fixed gradient frame and throws or fails on demand.
struct Device
{
    // The test and the camera share this object, so a test can arm a failure or read a counter
    // while the camera is in use, and can still read it after the camera is gone.
    std::int32_t nWidth = 12;
    std::int32_t nHeight = 7;
    std::int32_t nExposure = 0;
    bool bOpen = false;
    // Counts closes that went through; one that throws is not counted, because the throw comes
    // before the increment.
    int nCloses = 0;
    CameraOp throwIn = CameraOp::Control; // Control: nothing throws (DoControl is checked apart)
    bool bThrow = false;
    bool bFailCapture = false;
    FrameBufferRule bufferRule = FrameBufferRule::AtLeast;
    std::vector<CameraOp> exceptionsSeen;
};

// Fills in the device hooks of the kit's base class. Tests call the public operations such as Open
// and Close, and the base class decides under its rules whether and when a hook runs and what
// becomes of an exception from it.
class CFamily : public CKVRCameraBase
{
public:
    CFamily(const CameraKitRules& rules, std::shared_ptr<Device> device)
        : CKVRCameraBase(rules), m_device(std::move(device))
    {
    }
    // Closing is started here because the overrides of this class can no longer be reached once
    // the base destructor runs, and m_device is still alive at this point.
    ~CFamily() override { CloseDevice(); }

private:
    // Each hook calls this before it changes anything, so an armed exception leaves the device and
    // the camera's fields as they were.
    void Enter(CameraOp op)
    {
        if (m_device->bThrow && m_device->throwIn == op)
        {
            // Cleared before the throw, so that one arming gives one exception and the next call
            // of the same operation works again.
            m_device->bThrow = false;
            throw std::runtime_error("device gone");
        }
    }
    std::int32_t DoOpen(std::int32_t nMode, const char*, std::string&) override
    {
        Enter(CameraOp::Open);
        m_device->bOpen = true;
        // The mode is stored only here, after a possible throw, so m_nMode tells a test whether
        // this hook ran for the latest Open.
        m_nMode = nMode;
        m_nWidth = m_device->nWidth;
        m_nHeight = m_device->nHeight;
        return 0;
    }
    std::int32_t DoClose(std::string&) override
    {
        Enter(CameraOp::Close);
        ++m_device->nCloses;
        m_device->bOpen = false;
        m_nMode = 0;
        return 0;
    }
    std::int32_t DoIsConnected(std::string&) override
    {
        Enter(CameraOp::IsConnected);
        return m_device->bOpen ? 1 : 0;
    }
    std::int32_t DoSetShutter(std::int32_t nShutter, std::string&) override
    {
        Enter(CameraOp::SetShutter);
        m_device->nExposure = nShutter;
        m_nShutter = nShutter;
        return 0;
    }
    std::int32_t DoReadShutter() override
    {
        Enter(CameraOp::ReadShutter);
        // Not reached when the hook throws, so m_nShutter keeps the last exposure that was set or
        // read.
        m_nShutter = m_device->nExposure;
        return m_nShutter;
    }
    std::int32_t DoCaptureFrame(CCameraFrame& frame, std::string& strError) override
    {
        Enter(CameraOp::CaptureFrame);
        if (m_device->bFailCapture)
        {
            m_device->bFailCapture = false;
            // The text is appended, so whatever the string already holds stays in front of it.
            strError += "No frame.";
            return 3;
        }
        // Buffer first, pixels next, size last, as the frame class requires; the rule for reusing
        // the caller's block comes from the device, so each family can choose its own.
        const std::size_t n = FrameBytes(m_device->nWidth, m_device->nHeight);
        if (frame.PrepareBuffer(n, m_device->bufferRule) != FrameOk)
            return 1;
        // The gradient differs between neighbouring rows and columns, so mirrors and turns can be
        // seen. Values wrap at 256: row 6, column 11 gives 186 + 77 = 263, stored as 7.
        for (std::int32_t i = 0; i < m_device->nHeight; ++i)
            for (std::int32_t j = 0; j < m_device->nWidth; ++j)
                frame.Pixels()[std::size_t(i) * m_device->nWidth + j] = std::uint8_t(i * 31 + j * 7);
        frame.SetSize(m_device->nWidth, m_device->nHeight);
        return 0;
    }
    // Records the operation, so a test can check that the base class reported each exception, and
    // in which order.
    void OnException(CameraOp op) override { m_device->exceptionsSeen.push_back(op); }

    std::shared_ptr<Device> m_device;
};

// Builds a case whose arrange step arms the device for one exception in the given operation. The
// result and text are what the caller should then see, and the result must match the rule set for
// that operation.
CameraContractCase ThrowCase(const std::shared_ptr<Device>& device, CameraOp op, std::string strText,
                             std::int32_t nResult = 1)
{
    CameraContractCase c;
    c.strName = "device throws";
    c.op = op;
    c.arrange = [device, op](IKVRCamera&) {
        device->throwIn = op;
        device->bThrow = true;
    };
    c.nResult = nResult;
    c.strText = std::move(strText);
    return c;
}

// Common rules: keep open, the kit's transform, exceptions appended.
CameraContractSetup PlainFamily()
{
    // One device serves the cameras that create makes and the failure cases below, so a case can
    // arm the very device its camera uses. The lambdas hold it by shared pointer.
    auto device = std::make_shared<Device>();
    CameraKitRules rules;
    rules.nKind = 4;
    CameraContractSetup s;
    s.keepAlive = device;
    s.create = [device, rules] { return new CFamily(rules, device); };
    s.strCameraId = "cam";
    s.nWidth = device->nWidth;
    s.nHeight = device->nHeight;
    CameraContractCase fail;
    fail.strName = "no frame";
    fail.arrange = [device](IKVRCamera&) { device->bFailCapture = true; };
    fail.nResult = 3;
    fail.strText = "No frame.";
    s.failures.push_back(fail);
    s.exceptions.push_back(ThrowCase(device, CameraOp::CaptureFrame, kUnknownException));
    s.exceptions.push_back(ThrowCase(device, CameraOp::Open, kUnknownException));
    return s;
}

// Every rule the other way: identifier required, reopen in another mode,
// mirror before rotation with the other mapping, exact buffers, texts in front.
CameraContractSetup OtherFamily()
{
    auto device = std::make_shared<Device>();
    device->nWidth = 9;
    device->nHeight = 5;
    device->bufferRule = FrameBufferRule::Exact;
    CameraKitRules rules;
    rules.nKind = 1;
    rules.bRequireIdentifier = true;
    rules.openWhileOpen = OpenWhileOpen::ReopenOnOtherMode;
    rules.transform = FrameTransform{{'i', 'f', 'r', '\0'}, false};
    // The fields are the result, the text and its placement. The exception cases at the end of
    // this function repeat result and text, so the two have to be changed together.
    rules.captureFrame = {1, "Capture blew up. ", ErrorTextPlacement::Prepend};
    rules.setShutter = {5, "Shutter blew up.", ErrorTextPlacement::Replace};
    CameraContractSetup s;
    s.keepAlive = device;
    s.create = [device, rules] { return new CFamily(rules, device); };
    s.strCameraId = "cam";
    s.nWidth = device->nWidth;
    s.nHeight = device->nHeight;
    // The suite learns from these features what to expect, while the camera follows the rules
    // above. Both have to say the same, or the suite tests for behaviour this family does not
    // have.
    s.features.bRequiresIdentifier = true;
    s.features.openWhileOpen = OpenWhileOpen::ReopenOnOtherMode;
    s.features.bufferRule = FrameBufferRule::Exact;
    s.features.transform = rules.transform;
    s.exceptions.push_back(ThrowCase(device, CameraOp::CaptureFrame, "Capture blew up. "));
    s.exceptions.push_back(ThrowCase(device, CameraOp::SetShutter, "Shutter blew up.", 5));
    return s;
}

KVR_CAMERA_CONTRACT(PlainFamily, PlainFamily);
KVR_CAMERA_CONTRACT(OtherFamily, OtherFamily);

TEST(CameraKit, OpenWhileOpenRulesAndDoCloseCalls)
{
    struct Row
    {
        const char* name;
        OpenWhileOpen rule;
        std::int32_t nModeAfterPreview;
        int nClosesSameMode;
        int nClosesOtherMode;
    };
    // Close counts add up over the three Opens. "always" closes once for the second ModeFull and
    // once more for ModePreview, hence 1 and 2. With "keep" the mode stays ModeFull because DoOpen
    // is not run again, and with DeviceDecides it runs without a DoClose before it.
    const Row rows[] = {
        {"keep", OpenWhileOpen::KeepOpen, ModeFull, 0, 0},
        {"other mode", OpenWhileOpen::ReopenOnOtherMode, ModePreview, 0, 1},
        {"always", OpenWhileOpen::AlwaysReopen, ModePreview, 1, 2},
        {"the device's own order", OpenWhileOpen::DeviceDecides, ModePreview, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto device = std::make_shared<Device>();
        CameraKitRules rules;
        rules.openWhileOpen = row.rule;
        CFamily cam(rules, device);
        ASSERT_EQ(cam.Open(ModeFull, "x", nullptr), 0);
        ASSERT_EQ(cam.Open(ModeFull, "x", nullptr), 0);
        EXPECT_EQ(device->nCloses, row.nClosesSameMode);
        ASSERT_EQ(cam.Open(ModePreview, "x", nullptr), 0);
        EXPECT_EQ(device->nCloses, row.nClosesOtherMode);
        EXPECT_EQ(cam.m_nMode, row.nModeAfterPreview);
    }
}

TEST(CameraKit, WhatAnExceptionGivesInEachOperation)
{
    auto device = std::make_shared<Device>();
    CameraKitRules rules;
    // Without this each armed exception would also add a record to the log list that the tests
    // share.
    rules.bLogExceptions = false;
    rules.open = {7, "Open blew up.", ErrorTextPlacement::Append};
    rules.close = {2, "Close blew up.", ErrorTextPlacement::Replace};
    rules.nIsConnectedOnException = 9;
    CFamily cam(rules, device);
    ASSERT_EQ(cam.Open(ModeFull, "x", nullptr), 0);
    // Gives ReadShutter a stored value to fall back on further down.
    ASSERT_EQ(cam.SetShutter(40, nullptr), 0);

    auto arm = [&](CameraOp op) {
        device->throwIn = op;
        device->bThrow = true;
    };
    std::string strError = "old ";
    arm(CameraOp::Close);
    EXPECT_EQ(cam.Close(&strError), 2);
    EXPECT_EQ(strError, "Close blew up.");
    // The failed close did not get as far as resetting the mode in DoClose, so it is reset by
    // hand; the next Open then finds a closed camera and reaches the armed DoOpen.
    cam.m_nMode = 0;
    strError = "old ";
    arm(CameraOp::Open);
    EXPECT_EQ(cam.Open(ModeFull, "x", &strError), 7);
    EXPECT_EQ(strError, "old Open blew up.");
    arm(CameraOp::Open);
    EXPECT_EQ(cam.Open(ModeFull, "x", nullptr), 7) << "no error text is needed";
    arm(CameraOp::IsConnected);
    EXPECT_EQ(cam.IsConnected(nullptr), 9);
    arm(CameraOp::ReadShutter);
    // This operation has no error text and no result rule of its own here; the 40 set at the start
    // comes back.
    EXPECT_EQ(cam.ReadShutter(), 40) << "the stored exposure stands";
    // Open appears twice because it was armed twice, the second time without an error text.
    EXPECT_EQ(device->exceptionsSeen,
              (std::vector<CameraOp>{CameraOp::Close, CameraOp::Open, CameraOp::Open, CameraOp::IsConnected,
                                     CameraOp::ReadShutter}));
}

TEST(CameraKit, NullFrameVariablesAndNoTransformWhenTheDeviceDoesIt)
{
    auto device = std::make_shared<Device>();
    CameraKitRules rules;
    rules.szNoFrameVariables = "Failed to capture frame.";
    rules.noFrameVariablesWhere = ErrorTextPlacement::Prepend;
    rules.bKitTransforms = false;
    CFamily cam(rules, device);
    ASSERT_EQ(cam.Open(ModeFull, "x", nullptr), 0);
    std::string strError = "Camera gone.";
    std::int32_t w = 0, h = 0;
    std::uint8_t* p = nullptr;
    // One null variable is enough to refuse the capture. The rule's text goes in front of what the
    // string already held.
    EXPECT_EQ(cam.CaptureFrame(&w, nullptr, &p, &strError), 1);
    EXPECT_EQ(strError, "Failed to capture frame.Camera gone.");

    // A quarter turn by the kit would make the 12 x 7 frame 7 wide, so an unchanged width shows
    // that the rotation was left to the device code.
    cam.m_nRotation = 90;
    ASSERT_EQ(cam.CaptureFrame(&w, &h, &p, nullptr), 0);
    EXPECT_EQ(w, device->nWidth) << "the device code transforms, not the kit";
    // The buffer belongs to the caller after a capture and was made with new[]; the camera does
    // not free it.
    delete[] p;
}
} // namespace
