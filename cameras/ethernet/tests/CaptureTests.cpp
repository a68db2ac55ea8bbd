// Open, frames through the raster translator, frame headers and data that lie,
// reconnection by the remembered address.
#include "CameraFixture.h"
#include "CEntityPict.h"
#include "GreyJpeg.h"
#include "KVRRasterTranslator.h"

#include <turbojpeg.h>

#include <algorithm>

namespace
{
using CaptureOnFake = CameraOnFake;

std::uint8_t Grey(int row, int col)
{
    return std::uint8_t(row * 40 + col);
}

TEST_F(CaptureOnFake, OpenLearnsTheSizeAndExposure)
{
    m_fake->SetExposure(33000);
    std::string strError;
    ASSERT_EQ(m_camera.Open(ModePreview, "Line-3", &strError), 0) << strError;
    EXPECT_EQ(strError, "");
    EXPECT_EQ(m_camera.m_nMode, ModePreview);
    EXPECT_EQ(m_camera.m_nWidth, 8);
    EXPECT_EQ(m_camera.m_nHeight, 6);
    EXPECT_EQ(m_camera.m_nShutter, 33);
    EXPECT_EQ(m_camera.m_strName, "Line-3");
    EXPECT_EQ(m_camera.m_nCameraType, 2);
    EXPECT_NE(m_camera.IsConnected(nullptr), 0);
    EXPECT_EQ(FakeInspection::nStartCalls, 0) << "slot 5 already runs";
    // Already open: nothing happens.
    EXPECT_EQ(m_camera.Open(ModeFull, "Line-3", &strError), 0);
    EXPECT_EQ(m_camera.m_nMode, ModePreview);
    EXPECT_EQ(m_camera.Close(nullptr), 0);
    EXPECT_EQ(m_camera.Close(nullptr), 0);
    EXPECT_EQ(m_camera.m_nMode, 0);
    EXPECT_EQ(m_camera.IsConnected(nullptr), 0);
}

TEST_F(CaptureOnFake, OpenWithoutIdentifier)
{
    std::string strError;
    EXPECT_EQ(m_camera.Open(ModeFull, nullptr, &strError), 6);
    EXPECT_EQ(m_camera.Open(ModeFull, "", &strError), 6);
    EXPECT_EQ(strError, "");
    EXPECT_EQ(FakeInspection::nGetInfoCalls, 0);
}

TEST_F(CaptureOnFake, OpenFailures)
{
    {
        SCOPED_TRACE("punctuation only");
        std::string strError;
        EXPECT_EQ(m_camera.Open(ModeFull, "!!", &strError), 1);
        EXPECT_EQ(strError, "Failed to find the camera.   Invalid OEMName.");
    }
    {
        SCOPED_TRACE("no answer from the inspection layer");
        FakeInspection::bAnswer = false;
        std::string strError;
        EXPECT_EQ(m_camera.Open(ModeFull, "Line3", &strError), 1);
        EXPECT_EQ(strError, "Failed to connect to camera.  Failed to get Info from camera.[127.0.0.1]");
        EXPECT_EQ(m_camera.m_nMode, 0);
        FakeInspection::bAnswer = true;
    }
    {
        SCOPED_TRACE("another slot runs and will not change");
        FakeInspection::nSlot = 2;
        FakeInspection::bStartOk = false;
        std::string strError;
        EXPECT_EQ(m_camera.Open(ModeFull, "Line3", &strError), 1);
        EXPECT_EQ(strError, "Failed to connect to camera.  Could not start Inspection(5) in the camera.");
        EXPECT_EQ(FakeInspection::nStartedSlot, 5);
    }
    {
        SCOPED_TRACE("another slot runs and is switched to 5");
        FakeInspection::bStartOk = true;
        std::string strError;
        EXPECT_EQ(m_camera.Open(ModeFull, "Line3", &strError), 0) << strError;
        m_camera.Close(nullptr);
    }
    {
        SCOPED_TRACE("nothing listens on the image port");
        m_fake->Unplug();
        std::string strError = "lost";
        EXPECT_EQ(m_camera.Open(ModeFull, "Line3", &strError), 1);
        EXPECT_EQ(strError, "Failed to connect to camera.  Main socket Connect error 111. ");
    }
}

TEST_F(CaptureOnFake, FramesThroughTheTranslator)
{
    OpenCamera();
    std::string strError;
    ASSERT_EQ(Capture(strError), 0) << strError;
    ASSERT_EQ(m_nWidth, 8);
    ASSERT_EQ(m_nHeight, 6);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(m_pPixels[r * 8 + c], Grey(r, c)) << r << "," << c;

    // A buffer of the frame's size is reused.
    std::uint8_t* const pBefore = m_pPixels;
    ASSERT_EQ(Capture(strError), 0) << strError;
    EXPECT_EQ(m_pPixels, pBefore);

    // Invert gives ink values; a quarter turn swaps the sides.
    m_camera.m_bInvert = true;
    m_camera.m_nRotation = 90;
    ASSERT_EQ(Capture(strError), 0) << strError;
    EXPECT_EQ(m_nWidth, 6);
    EXPECT_EQ(m_nHeight, 8);
    int nInk = 0;
    for (int i = 0; i < 48; ++i)
        nInk += m_pPixels[i];
    int nGrey = 0;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c)
            nGrey += Grey(r, c);
    EXPECT_EQ(nInk, 48 * 255 - nGrey);

    // A larger frame: the caller's buffer is replaced.
    m_camera.m_bInvert = false;
    m_camera.m_nRotation = 0;
    m_fake->SetFrameSource(
        [] { return MakeFrame(MakeGreyBmp(64, 40, [](int, int) { return std::uint8_t(9); })); });
    ASSERT_EQ(Capture(strError), 0) << strError;
    EXPECT_EQ(m_nWidth, 64);
    EXPECT_EQ(m_nHeight, 40);
    EXPECT_EQ(m_pPixels[64 * 40 - 1], 9);
    // And a smaller one after it goes into the larger frame block.
    m_fake->SetFrameSource(
        [] { return MakeFrame(MakeGreyBmp(4, 4, [](int, int) { return std::uint8_t(200); })); });
    ASSERT_EQ(Capture(strError), 0) << strError;
    EXPECT_EQ(m_nWidth, 4);
    EXPECT_EQ(m_pPixels[15], 200);
}

// Frames that lie; each fails with its text, and the next capture works again.
TEST_F(CaptureOnFake, LyingFrames)
{
    OpenCamera();
    const Bytes good = MakeGreyBmp(8, 6, Grey);
    struct Case
    {
        const char* szName;
        std::function<Bytes()> source;
        std::size_t nDropAfter;
        const char* szError;
        int nMaxMs;
    };
    auto header = [&](std::uint32_t n, const char* szMagic)
    {
        Bytes f = MakeFrameHeader(n, szMagic);
        f.insert(f.end(), good.begin(), good.end());
        return f;
    };
    const Case cases[] = {
        {"magic is not PPVS", [&] { return header(std::uint32_t(good.size()), "PPVT"); }, 0,
         "Failed to capture frame.Bad frame header.", 1000},
        {"more than 64 MiB announced", [&] { return header(0xFFFFFFF0u, "PPVS"); }, 0,
         "Failed to capture frame.Bad frame header.", 1000},
        {"nothing announced", [&] { return header(0, "PPVS"); }, 0,
         "Failed to capture frame.Bad frame header.", 1000},
        {"header cut short", [&] { return Bytes(20, 0); }, 0,
         "Failed to capture frame.Timeout waiting for frame header.", kFrameHeaderMs + 1000},
        {"more announced than sent", [&] { return header(std::uint32_t(good.size()) + 100, "PPVS"); }, 0,
         "Failed to capture frame.Timeout waiting for frame data.", kFrameDataMs + 1000},
        {"connection dropped mid-frame", [&] { return MakeFrame(good); }, 32 + 50,
         "Failed to capture frame.Timeout waiting for frame data.", 1000},
        {"data that is no image", [&] { return MakeFrame(Bytes(300, 0x5A)); }, 0,
         "Failed to capture frame.Frame data could not be decoded.", 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        m_fake->SetFrameSource(c.source);
        m_fake->DropImageAfter(c.nDropAfter);
        std::string strError;
        const long long ms = MillisecondsOf([&] { EXPECT_EQ(Capture(strError), 1); });
        EXPECT_EQ(strError, c.szError);
        EXPECT_LT(ms, c.nMaxMs);
        m_fake->SetFrameSource([&] { return MakeFrame(good); });
        ASSERT_EQ(Capture(strError), 0) << strError;
        EXPECT_EQ(m_pPixels[5], Grey(0, 5));
    }
}

// The frame block is kept from a larger frame; a damaged smaller frame after
// it must not be read on into the larger one's bytes.
TEST_F(CaptureOnFake, ASmallerFrameIsReadToItsOwnLengthOnly)
{
    OpenCamera();
    Bytes cut = MakeGreyBmp(8, 6, Grey);
    cut.resize(cut.size() - 20);
    struct Result
    {
        std::int32_t nResult, nWidth, nHeight;
        std::string strError;
        Bytes pixels;
        bool operator==(const Result&) const = default;
    };
    auto capture = [&]
    {
        Result r;
        r.nResult = Capture(r.strError);
        r.nWidth = m_nWidth;
        r.nHeight = m_nHeight;
        if (r.nResult == 0)
            r.pixels.assign(m_pPixels, m_pPixels + m_nWidth * m_nHeight);
        return r;
    };
    m_fake->SetFrameSource([&] { return MakeFrame(cut); });
    const Result alone = capture();

    m_fake->SetFrameSource(
        [] { return MakeFrame(MakeGreyBmp(64, 40, [](int, int) { return std::uint8_t(9); })); });
    std::string strError;
    ASSERT_EQ(Capture(strError), 0) << strError;
    m_fake->SetFrameSource([&] { return MakeFrame(cut); });
    const Result after = capture();
    EXPECT_EQ(after.nResult, alone.nResult) << after.strError;
    EXPECT_EQ(after.strError, alone.strError);
    EXPECT_TRUE(after.pixels == alone.pixels);
}

TEST_F(CaptureOnFake, MoreDataThanAnnouncedIsThrownAway)
{
    OpenCamera();
    const Bytes good = MakeGreyBmp(8, 6, Grey);
    m_fake->SetFrameSource(
        [&]
        {
            Bytes f = MakeFrame(good);
            f.insert(f.end(), 100, 0x77);
            return f;
        });
    std::string strError;
    ASSERT_EQ(Capture(strError), 0) << strError;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Capture(strError), 0) << strError;
    EXPECT_EQ(m_pPixels[9], Grey(1, 1));
}

TEST_F(CaptureOnFake, ReconnectsAfterTheCameraRestarts)
{
    OpenCamera();
    std::string strError;
    ASSERT_EQ(Capture(strError), 0) << strError;
    const int nConnections = m_fake->Connections();
    const int nInfo = FakeInspection::nGetInfoCalls;

    ASSERT_EQ(m_camera.SetShutter(40, &strError), 0) << strError;
    m_fake->Restart();
    m_fake->ForgetRegisters();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Capture(strError), 0) << strError;
    EXPECT_EQ(m_fake->Connections(), nConnections + 1);
    EXPECT_EQ(m_fake->HoldingRegister(2) | (std::uint32_t(m_fake->HoldingRegister(3)) << 16), 40000u)
        << "the restarted camera got the exposure back";
    EXPECT_EQ(FakeInspection::nGetInfoCalls, nInfo + 1) << "the reconnection checks the slot again";
    EXPECT_EQ(m_camera.Socket()->m_strCameraAddress, "127.0.0.1");

    // Unplugged: the capture says so, with the connect error behind it.
    m_fake->Unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Capture(strError), 1);
    EXPECT_EQ(strError, "Camera not connected.Main socket Connect error 111. ");
    // Plugged in again.
    m_fake->Restart();
    ASSERT_EQ(Capture(strError), 0) << strError;
}

TEST_F(CaptureOnFake, NeverOpened)
{
    std::string strError = "x";
    EXPECT_EQ(Capture(strError), 1);
    EXPECT_EQ(strError, "Camera not connected.");
    EXPECT_EQ(m_camera.SetShutter(10, &strError), 1);
    EXPECT_EQ(strError, "Error setting shutter duration. Camera not connected.");
    m_camera.m_nShutter = 12;
    EXPECT_EQ(m_camera.ReadShutter(), 12);
}

// --- the grey JPEG decoded straight into the frame ---

std::vector<std::uint8_t> Jpeg(int w, int h, bool colour, bool progressive)
{
    std::vector<std::uint8_t> px(std::size_t(w) * h * (colour ? 3 : 1));
    std::uint32_t seed = 5;
    for (std::size_t k = 0; k < px.size(); ++k)
        px[k] = std::uint8_t((k % 97) * 2 + ((seed = seed * 1664525u + 1013904223u) >> 29));
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(c, px.data(), w, 0, h, colour ? TJPF_BGR : TJPF_GRAY, &out, &size, colour ? TJSAMP_420 : TJSAMP_GRAY,
                85, progressive ? TJFLAG_PROGRESSIVE : 0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(c);
    return jpeg;
}

// The bytes the translator makes of the same grey JPEG, ink or not; colour
// and progressive JPEGs and other data are left to the translator.
TEST(GreyJpeg, DecodesWhatTheTranslatorDecodes)
{
    const int w = 61, h = 37;
    const std::vector<std::uint8_t> jpeg = Jpeg(w, h, false, false);
    ASSERT_TRUE(IsSequentialJpeg(jpeg.data(), jpeg.size()));
    for (const bool ink : {false, true})
    {
        std::vector<std::uint8_t> frame;
        ASSERT_TRUE(DecodeGreyJpeg(jpeg.data(), jpeg.size(), ink,
                                   [&](std::int32_t fw, std::int32_t fh)
                                   {
                                       frame.resize(std::size_t(fw) * fh);
                                       return frame.data();
                                   }));
        CEntityPict pict;
        RasterOptions options{};
        options.Invert = !ink;
        ASSERT_EQ(TranslateRasterMem2Pict(jpeg.data(), std::int32_t(jpeg.size()), &pict, &options, false), RasterOk);
        ASSERT_EQ(frame.size(), std::size_t(pict.m_nWidth) * pict.m_nHeight);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), pict.m_pPixels)) << "ink " << ink;
    }
    auto none = [](std::int32_t, std::int32_t) -> std::uint8_t* { return nullptr; };
    int asked = 0;
    auto count = [&](std::int32_t, std::int32_t) -> std::uint8_t*
    {
        ++asked;
        return nullptr;
    };
    EXPECT_FALSE(DecodeGreyJpeg(jpeg.data(), jpeg.size(), false, none)) << "no buffer";
    const std::vector<std::uint8_t> colour = Jpeg(w, h, true, false), progressive = Jpeg(w, h, false, true);
    EXPECT_FALSE(DecodeGreyJpeg(colour.data(), colour.size(), false, count));
    EXPECT_FALSE(IsSequentialJpeg(progressive.data(), progressive.size()));
    EXPECT_FALSE(DecodeGreyJpeg(progressive.data(), progressive.size(), false, count));
    const std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + 20), junk(200, 0xFF);
    EXPECT_FALSE(DecodeGreyJpeg(cut.data(), cut.size(), false, count));
    EXPECT_FALSE(DecodeGreyJpeg(junk.data(), junk.size(), false, count));
    EXPECT_EQ(asked, 0) << "nothing but a grey sequential JPEG asks for the frame";
}

} // namespace
