#pragma once
// The contract tests every camera plug-in runs against its own fake: open,
// open while open, close, capture sizes, buffer reuse, shutter round trip,
// failures as result codes and texts, exceptions inside the device code,
// rotation and mirror order.
//
// A plug-in joins with a factory that starts its fake and says what to
// expect, and one line that instantiates the suite (link the object library
// kvr_camera_contract_suite into the plug-in's test):
//
//     CameraContractSetup MakeMyCamera()
//     {
//         CameraContractSetup s;
//         auto fake = std::make_shared<MyFake>();        // kept alive for the test
//         s.keepAlive = fake;
//         s.create = [fake] { return new CKVRCamera(fake->Address()); };
//         s.strCameraId = "Line3";
//         s.nWidth = 160;
//         s.nHeight = 120;
//         s.features.openWhileOpen = OpenWhileOpen::KeepOpen;
//         s.failures.push_back({"no frame", CameraOp::CaptureFrame, [fake](IKVRCamera&) { fake->DropNext(); },
//                               {1, "Failed to capture frame."}});
//         return s;
//     }
//     KVR_CAMERA_CONTRACT(MyCamera, MakeMyCamera);
//
// The fake must serve the same frame on every capture (no noise per frame),
// and a frame whose every pixel transformation shows (a gradient in both
// directions, say), or the rotation and mirror test proves nothing.
#include "CKVRCameraBase.h"
#include "IKVRCamera.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The test program's array allocations, counted: the suite replaces the
// global array new and delete, so a plug-in's buffer handling is seen even
// where a freed block's address comes straight back from the allocator.
int ArrayNews();
int ArrayDeletes();
// Whether the block p has been passed to delete[] since WatchArrayDelete(p).
void WatchArrayDelete(const void* p);
bool WatchedArrayDeleted();

// What a family's camera does where plug-ins differ.
struct CameraContractFeatures
{
    bool bRequiresIdentifier = false;  // Open with a null or empty identifier gives 6
    OpenWhileOpen openWhileOpen = OpenWhileOpen::KeepOpen;
    bool bReportsShutter = true;       // ReadShutter gives back what SetShutter set
    bool bInverts = true;              // honours m_bInvert
    FrameBufferRule bufferRule = FrameBufferRule::AtLeast;
    FrameTransform transform;          // order of the steps and the mirror mapping
};

// A failure the fake can arrange, and what the call must give.
struct CameraContractCase
{
    std::string strName;
    // Open, Close, SetShutter or CaptureFrame. For all but Open the camera
    // is open when arrange runs.
    CameraOp op = CameraOp::CaptureFrame;
    // Makes the next call of op fail (or meet an exception); may be run twice.
    std::function<void(IKVRCamera&)> arrange;
    std::int32_t nResult = CameraFailed;
    std::string strText;  // the whole error text after the call, from an empty one
    // After it, a Close, Open and capture work again.
    bool bUsableAfter = true;
    // Run after each call when set: undoes what arrange did to the fake.
    std::function<void(IKVRCamera&)> restore = {};
};

struct CameraContractSetup
{
    // Non-empty: the suite is skipped with this reason (a fake not built here).
    std::string strSkip;
    // Whatever the fake needs kept alive until the camera is gone.
    std::shared_ptr<void> keepAlive;
    // A new camera object; the suite destroys it through its virtual destructor.
    std::function<IKVRCamera*()> create;
    std::string strCameraId;
    // The frames of ModeFull without any transformation.
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    CameraContractFeatures features;
    std::vector<CameraContractCase> failures;
    std::vector<CameraContractCase> exceptions;
};

using CameraContractFactory = CameraContractSetup (*)();

struct CameraContractParam
{
    const char* szName;
    CameraContractFactory factory;
};

inline void PrintTo(const CameraContractParam& param, std::ostream* os)
{
    *os << param.szName;
}

class CameraContract : public testing::TestWithParam<CameraContractParam>
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens in ModeFull with the setup's identifier; fails the test otherwise.
    void OpenFull();
    // One capture into the fixture's frame; the result, error text in m_strError.
    std::int32_t Capture();
    std::vector<std::uint8_t> FramePixels() const;

    CameraContractSetup m_setup;
    std::unique_ptr<IKVRCamera> m_camera;
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
    std::uint8_t* m_pPixels = nullptr;
    std::string m_strError;
};

// The test names carry the plug-in's name: CameraContract/<Name>.<test>/<Name>.
std::string CameraContractTestName(const testing::TestParamInfo<CameraContractParam>& param);

#define KVR_CAMERA_CONTRACT(Name, Factory)                                                                       \
    INSTANTIATE_TEST_SUITE_P(Name, CameraContract, ::testing::Values(CameraContractParam{#Name, &Factory}),      \
                             &CameraContractTestName)
