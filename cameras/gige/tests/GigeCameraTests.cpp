// The GigE camera against the Aravis fake camera, in a private network.
#include "CKVRCamera.h"
#include "GigeTestNetwork.h"
#include "PvApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

class PvLibrary : public ::testing::Environment
{
public:
    void SetUp() override { PvInitialize(); }
    void TearDown() override { PvUnInitialize(); }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new PvLibrary);

constexpr const char* kProfile = "North-Line cutter 7B";

// Writes the association key into the fake camera, as the dialog's
// "Associate" does.
void NameTheCamera(const char* szName)
{
    tPvCameraInfo list[4];
    ASSERT_EQ(PvCameraListEx(list, 4, nullptr), 1u);
    tPvHandle h = nullptr;
    ASSERT_EQ(PvCameraOpen(list[0].UniqueId, ePvAccessMaster, &h), ePvErrSuccess);
    ASSERT_EQ(PvAttrStringSet(h, "CameraName", szName), ePvErrSuccess);
    PvCameraClose(h);
}

// The fake camera draws a ramp that grows by one to the right and down
// (modulo its wrap): the step along a row and along a column.
void RampSteps(const std::uint8_t* p, int w, int& nAlongRow, int& nAlongColumn)
{
    nAlongRow = std::uint8_t(p[1] - p[0]);
    nAlongColumn = std::uint8_t(p[w] - p[0]);
}

TEST(GigeCamera, WithoutACameraObjectOpenItReportsNotOpen)
{
    CKVRCamera camera;
    EXPECT_EQ(camera.m_nCameraType, 4);
    EXPECT_EQ(camera.m_nWidth, 1280);
    EXPECT_EQ(camera.m_nHeight, 1024);
    std::string error;
    std::int32_t w = 0, h = 0;
    std::uint8_t* pixels = nullptr;
    EXPECT_EQ(camera.SetShutter(5, &error), 11);
    EXPECT_EQ(camera.ReadShutter(), 11);
    EXPECT_EQ(camera.CaptureFrame(&w, &h, &pixels, &error), 11);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(camera.Open(ModeFull, nullptr, &error), 6);
    EXPECT_EQ(camera.Open(ModeFull, "", &error), 6);
    EXPECT_EQ(camera.IsConnected(nullptr), 0);
    EXPECT_EQ(camera.Close(nullptr), 0);
    EXPECT_EQ(camera.Close(nullptr), 0);
    EXPECT_EQ(camera.Control(2, 0, 0), 0);
    EXPECT_TRUE(error.empty());
}

TEST(GigeCamera, NoCameraOnTheNetworkAfterThreeLists)
{
    if (!gigetest::PrivateNetworkProblem().empty())
        GTEST_SKIP() << gigetest::PrivateNetworkProblem();
    CKVRCamera camera;
    std::string error = "older";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(camera.Open(ModeFull, kProfile, &error), 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(error, "No cameras detected in the network.\r\nolder");
    EXPECT_GE(ms.count(), 2 * 300) << "two pauses between the three lists";
    EXPECT_EQ(camera.m_nMode, 0);
    EXPECT_EQ(camera.m_pDevice, nullptr);
}

class GigeFake : public ::testing::Test
{
protected:
    void SetUp() override { GIGE_NEED_FAKE_CAMERA(m_fake); }
    gigetest::CFakeGigeCamera m_fake;
};

TEST_F(GigeFake, OnlyTheAssociatedCameraIsOpened)
{
    CKVRCamera camera;
    std::string error;
    EXPECT_EQ(camera.Open(ModeFull, kProfile, &error), 1);
    EXPECT_EQ(error, "Failed to find the associated camera.\r\n");
    // An unnamed camera does not belong to a connection whose key is empty.
    error.clear();
    EXPECT_EQ(camera.Open(ModeFull, "-- () --", &error), 1);
    EXPECT_EQ(error, "Failed to find the associated camera.\r\n");

    NameTheCamera("thLinecutter7B");
    error.clear();
    ASSERT_EQ(camera.Open(ModeFull, kProfile, &error), 0) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(camera.m_strName, kProfile);
    EXPECT_EQ(camera.m_nMode, ModeFull);
    EXPECT_NE(camera.IsConnected(nullptr), 0);
    ASSERT_NE(camera.State(), nullptr);
    EXPECT_EQ(camera.State()->nFlags, 3u);
    EXPECT_EQ(camera.State()->frame.Context[0], camera.State());
    EXPECT_EQ(camera.State()->frame.ImageBufferSize, 1280u * 1024u);

    // Open while open changes nothing.
    void* device = camera.m_pDevice;
    EXPECT_EQ(camera.Open(ModePreview, "another connection", &error), 0);
    EXPECT_EQ(camera.m_nMode, ModeFull);
    EXPECT_EQ(camera.m_pDevice, device);
    EXPECT_EQ(camera.m_strName, kProfile);

    // A second camera object cannot be master of the same camera.
    CKVRCamera second;
    error.clear();
    EXPECT_EQ(second.Open(ModeFull, kProfile, &error), 1);
    EXPECT_EQ(error, "Could not open the camera.\r\nCamera cannot be opened in the specified mode.Error Code : 7\r\n");

    EXPECT_EQ(camera.Close(&error), 0);
    EXPECT_EQ(camera.m_nMode, 0);
    EXPECT_EQ(camera.m_pDevice, nullptr);
    error.clear();
    EXPECT_EQ(camera.Open(ModePreview, kProfile, &error), 0) << error;
    EXPECT_EQ(camera.m_nMode, ModePreview);
}

TEST_F(GigeFake, ShutterInMillisecondsCameraInMicroseconds)
{
    NameTheCamera("thLinecutter7B");
    CKVRCamera camera;
    std::string error;
    ASSERT_EQ(camera.Open(ModeFull, kProfile, &error), 0) << error;
    EXPECT_EQ(camera.SetShutter(0, &error), 0);
    EXPECT_EQ(camera.m_nShutter, 100);
    std::uint32_t us = 0;
    ASSERT_EQ(PvAttrUint32Get(camera.State()->hCamera, "ExposureValue", &us), ePvErrSuccess);
    EXPECT_EQ(us, 100000u);
    EXPECT_EQ(camera.SetShutter(7, &error), 0);
    camera.m_nShutter = 0;
    EXPECT_EQ(camera.ReadShutter(), 7);
    EXPECT_EQ(camera.m_nShutter, 7);
    // Refused values keep the old one and say why, in front of the text.
    error = "older";
    EXPECT_EQ(camera.SetShutter(5000000, &error), 0);
    EXPECT_EQ(camera.m_nShutter, 7);
    EXPECT_EQ(error, "Failed to set ExposureValue.\r\nAttribute value is out of the expected range.Error Code : "
                     "18\r\nolder");
}

TEST_F(GigeFake, FramesLandInTheCallersBufferWhichIsReused)
{
    NameTheCamera("thLinecutter7B");
    CKVRCamera camera;
    std::string error;
    ASSERT_EQ(camera.Open(ModeFull, kProfile, &error), 0) << error;
    std::int32_t w = 0, h = 0;
    std::uint8_t* pixels = nullptr;
    ASSERT_EQ(camera.CaptureFrame(&w, &h, &pixels, &error), 0) << error;
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    int row = 0, column = 0;
    RampSteps(pixels, w, row, column);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 1);
    std::uint8_t* first = pixels;
    ASSERT_EQ(camera.CaptureFrame(&w, &h, &pixels, &error), 0) << error;
    EXPECT_EQ(pixels, first) << "a buffer that is large enough is reused";

    // A buffer too small for the frame is replaced.
    delete[] pixels;
    pixels = new std::uint8_t[100];
    w = h = 10;
    ASSERT_EQ(camera.CaptureFrame(&w, &h, &pixels, &error), 0) << error;
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
    delete[] pixels;
    EXPECT_TRUE(error.empty());
}

TEST_F(GigeFake, MirrorThenRotate)
{
    NameTheCamera("thLinecutter7B");
    CKVRCamera camera;
    std::string error;
    ASSERT_EQ(camera.Open(ModeFull, kProfile, &error), 0) << error;
    struct Case
    {
        const char* szName;
        std::int32_t nFlip, nRotation;
        std::int32_t nWidth, nHeight;
        int nAlongRow, nAlongColumn; // ramp steps after the transformation
    };
    // Rotating the ramp by 90 degrees counter-clockwise (new (i, j) = old
    // (H - 1 - j, i)) makes it fall along a row; mirroring first (rows top to
    // bottom) makes it rise again, which rotating first would not.
    const Case cases[] = {
        {"none", 0, 0, 1280, 1024, 1, 1},
        {"flip vertical", 1, 0, 1280, 1024, 1, 255},
        {"flip horizontal", 2, 0, 1280, 1024, 255, 1},
        {"rotate 90", 0, 90, 1024, 1280, 255, 1},
        {"flip vertical then rotate 90", 1, 90, 1024, 1280, 1, 1},
        {"rotate 180", 0, 180, 1280, 1024, 255, 255},
    };
    for (const Case& c : cases)
    {
        camera.m_nFlip = c.nFlip;
        camera.m_nRotation = c.nRotation;
        std::int32_t w = 0, h = 0;
        std::uint8_t* pixels = nullptr;
        ASSERT_EQ(camera.CaptureFrame(&w, &h, &pixels, &error), 0) << c.szName << ": " << error;
        EXPECT_EQ(w, c.nWidth) << c.szName;
        EXPECT_EQ(h, c.nHeight) << c.szName;
        // Away from the ramp's wrap, near the middle.
        const std::uint8_t* p = pixels + std::size_t(h / 2) * std::size_t(w) + w / 2;
        int row = 0, column = 0;
        // Step to a pixel whose neighbours do not wrap.
        for (int k = 0; k < 8 && (p[0] == 0 || p[0] == 255 || p[1] == 0 || p[w] == 0); ++k)
            p += 3;
        RampSteps(p, w, row, column);
        EXPECT_EQ(row, c.nAlongRow) << c.szName;
        EXPECT_EQ(column, c.nAlongColumn) << c.szName;
        delete[] pixels;
    }
}

} // namespace
