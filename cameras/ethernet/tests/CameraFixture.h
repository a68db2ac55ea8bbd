#pragma once
// A camera object opened on a fake smart camera, with fake inspection calls.
#include "CKVRCamera.h"
#include "FakeCamera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

class CameraOnFake : public ::testing::Test
{
protected:
    explicit CameraOnFake(bool bLibmodbus = false)
        : m_fake(std::make_unique<FakeSmartCamera>("Line3", bLibmodbus))
    {
    }

    void SetUp() override
    {
        FakeInspection::Reset();
        m_fake->Export();
        m_camera.Socket()->m_pfnGetInfo = &FakeInspection::GetInfo;
        m_camera.Socket()->m_pfnStartInspection = &FakeInspection::StartInspection;
    }

    void OpenCamera()
    {
        std::string strError;
        ASSERT_EQ(m_camera.Open(ModeFull, "Line-3", &strError), 0) << strError;
        m_fake->ClearRequests();
    }

    // One capture into the test's own buffer; the error text it left.
    std::int32_t Capture(std::string& strError)
    {
        strError.clear();
        return m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &strError);
    }

    ~CameraOnFake() override { delete[] m_pPixels; }

    std::unique_ptr<FakeSmartCamera> m_fake;
    CKVRCamera m_camera;
    std::int32_t m_nWidth = 0, m_nHeight = 0;
    std::uint8_t* m_pPixels = nullptr;
};

// Milliseconds the body took.
template <class Body> long long MillisecondsOf(Body&& body)
{
    const auto t0 = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}
