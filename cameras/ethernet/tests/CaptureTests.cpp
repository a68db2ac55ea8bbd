// Open, frames through the raster translator, frame headers and data that lie,
// reconnection by the remembered address.
#include "CameraFixture.h"
#include "CEntityPict.h"
#include "KVRGlobalMem.h"
#include "KVRRasterTranslator.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace
{
using CaptureOnFake = CameraOnFake;

// Makes each pixel tell its place: in the 8 x 6 frame the values run from 0 to Grey(5, 7) = 207,
// all different and within a byte, so a shifted row or column shows up as a wrong value.
std::uint8_t Grey(int row, int col)
{
    return std::uint8_t(row * 40 + col);
}

TEST_F(CaptureOnFake, OpenLearnsTheSizeAndExposure)
{
    // The fake holds the exposure in units a thousand times finer than the camera object's
    // shutter, so 33000 here must be read back as 33 below.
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
    // Still the mode of the first Open: the second call returns 0 without taking over ModeFull.
    EXPECT_EQ(m_camera.m_nMode, ModePreview);
    EXPECT_EQ(m_camera.Close(nullptr), 0);
    // Closing a closed camera succeeds as well, so callers need not keep track of it.
    EXPECT_EQ(m_camera.Close(nullptr), 0);
    EXPECT_EQ(m_camera.m_nMode, 0);
    EXPECT_EQ(m_camera.IsConnected(nullptr), 0);
}

// A null and an empty identifier are both refused with 6, before the inspection layer is asked
// anything and without an error text.
TEST_F(CaptureOnFake, OpenWithoutIdentifier)
{
    std::string strError;
    EXPECT_EQ(m_camera.Open(ModeFull, nullptr, &strError), 6);
    EXPECT_EQ(m_camera.Open(ModeFull, "", &strError), 6);
    EXPECT_EQ(strError, "");
    EXPECT_EQ(FakeInspection::nGetInfoCalls, 0);
}

// The blocks run in order on one camera and one fake, and inspection settings carry over from
// block to block. Each failed Open must leave the camera closed, because Open on an open camera
// returns 0 without trying anything.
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
        // The inspection fake is static state shared by the blocks, so it has to answer again
        // before the next failure can be reached.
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
        // The running slot is still 2 from the block before, so this Open has to switch too; the
        // only difference is that the start now succeeds.
        FakeInspection::bStartOk = true;
        std::string strError;
        EXPECT_EQ(m_camera.Open(ModeFull, "Line3", &strError), 0) << strError;
        // Without this Close the next block's Open would find the camera open and return 0 instead
        // of trying to connect.
        m_camera.Close(nullptr);
    }
    {
        SCOPED_TRACE("nothing listens on the image port");
        m_fake->Unplug();
        // The text left from before must be replaced, not added to: "lost" does not appear in the
        // expected message. 111 in that message is Linux's ECONNREFUSED.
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
    // Both settings are plain members changed between captures; the next frame must follow them
    // without a new Open.
    m_camera.m_nRotation = 90;
    ASSERT_EQ(Capture(strError), 0) << strError;
    EXPECT_EQ(m_nWidth, 6);
    EXPECT_EQ(m_nHeight, 8);
    // Sums do not depend on pixel order, so they can be compared across the turn. The grey values
    // add up to 4968, and 48 * 255 - 4968 leaves 7272 for the ink.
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
    // The last of the 2560 pixels, so the new buffer was filled to its end.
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
        // Upper limit for the failing capture. The two cases that have to wait get their time-out
        // plus a second; the others must fail within one second. That includes the dropped
        // connection, which reports the time-out text but must not sit the time out.
        int nMaxMs;
    };
    // Always sends the same good image, behind a length and magic chosen by the case, so that only
    // the header can be at fault.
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
        // The same camera object must recover by itself: no Close or Open comes between the bad
        // frame and this good one.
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
    // With 8-byte rows, the 20 bytes taken off are the last two and a half rows of pixel data.
    cut.resize(cut.size() - 20);
    struct Result
    {
        std::int32_t nResult, nWidth, nHeight;
        std::string strError;
        Bytes pixels;
        bool operator==(const Result&) const = default;
    };
    // Gathers all a capture leaves behind. Pixels are copied only on success, so two failed
    // captures compare equal with empty vectors.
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
    // The reference, taken before any larger frame has been through this camera. The test does not
    // say whether a cut image decodes or fails, only that the outcome must be the same later.
    const Result alone = capture();

    // Leaves the frame block full of nines, so bytes read past the end of the cut frame would show
    // up as different pixels or a different result.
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
    // Gives the 100 surplus bytes time to arrive, so they are already waiting when the next
    // capture starts. Left in the stream, they would be taken for the next frame's header.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Capture(strError), 0) << strError;
    // Index 9 in rows of 8 is row 1, column 1, which is 41.
    EXPECT_EQ(m_pPixels[9], Grey(1, 1));
}

TEST_F(CaptureOnFake, ReconnectsAfterTheCameraRestarts)
{
    OpenCamera();
    std::string strError;
    ASSERT_EQ(Capture(strError), 0) << strError;
    const int nConnections = m_fake->Connections();
    const int nInfo = FakeInspection::nGetInfoCalls;

    // Set before the restart, and the fake's registers are then wiped, so the 40000 found later
    // can only have been written again during the reconnection.
    ASSERT_EQ(m_camera.SetShutter(40, &strError), 0) << strError;
    m_fake->Restart();
    m_fake->ForgetRegisters();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Capture(strError), 0) << strError;
    EXPECT_EQ(m_fake->Connections(), nConnections + 1);
    // The exposure spans two 16-bit registers, low word first: 40000 fits in register 2 and leaves
    // register 3 at 0.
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
    // The failed capture before this must not leave the object stuck: the next one connects again
    // without an Open.
    ASSERT_EQ(Capture(strError), 0) << strError;
}

// The fixture's SetUp does not open the camera, so these calls meet an object without a
// connection. Capturing and setting the shutter fail with a text, while reading the shutter falls
// back to the stored member.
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

// --- frames decoded into the frame buffer ---

std::vector<std::uint8_t> Jpeg(int w, int h, bool colour, bool progressive)
{
    std::vector<std::uint8_t> px(std::size_t(w) * h * (colour ? 3 : 1));
    std::uint32_t seed = 5;
    // A ramp from 0 to 192 plus noise from 0 to 7 stays below 200, so no value wraps. The fixed
    // seed gives the same picture on every run.
    for (std::size_t k = 0; k < px.size(); ++k)
        px[k] = std::uint8_t((k % 97) * 2 + ((seed = seed * 1664525u + 1013904223u) >> 29));
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(c, px.data(), w, 0, h, colour ? TJPF_BGR : TJPF_GRAY, &out, &size, colour ? TJSAMP_420 : TJSAMP_GRAY,
                85, progressive ? TJFLAG_PROGRESSIVE : 0);
    // TurboJPEG allocated the output itself, as it was handed a null pointer, so the bytes are
    // copied before tjFree gives that memory back.
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(c);
    return jpeg;
}

// A frame that does not decode fails the capture and leaves the frame buffer
// as the last good frame left it, whatever kind of frame came before.
TEST(FrameBlock, AFrameThatDoesNotDecodeLeavesTheLastFrame)
{
    // Neither side is a multiple of 8, so the last blocks of the JPEG are only partly used, and
    // rows of 61 differ from rows padded to 4 bytes.
    const int w = 61, h = 37;
    const std::vector<std::uint8_t> grey = Jpeg(w, h, false, false), colour = Jpeg(w, h, true, false);
    std::int32_t width = 0, height = 0;
    std::uint8_t* pixels = nullptr;
    CCameraFrame frame(&width, &height, &pixels);
    // The block always holds all the bytes given, while length is what the decoder is told; the
    // two differ on purpose in the second damaged case.
    auto decode = [&](const std::vector<std::uint8_t>& bytes, std::size_t length, std::string& error)
    {
        HKVRGLOBAL block = KVRGlobalAlloc(bytes.size());
        std::memcpy(KVRGlobalLock(block), bytes.data(), bytes.size());
        KVRGlobalUnlock(block);
        const std::int32_t result = DecodeFrameBlock(block, std::uint32_t(length), 0, 0, false, frame, error);
        KVRGlobalFree(block);
        return result;
    };
    // DecodeGreyJpeg takes the grey frame and refuses the colour one, so the damaged frames follow
    // good frames of both kinds.
    for (const auto* good : {&grey, &colour})
    {
        std::string error;
        ASSERT_EQ(decode(*good, good->size(), error), 0) << error;
        ASSERT_EQ(width, w);
        ASSERT_EQ(height, h);
        const std::vector<std::uint8_t> kept(pixels, pixels + std::size_t(w) * h);
        // The grey frame's first half, and the same cut short in its length.
        std::vector<std::uint8_t> cut(grey.begin(), grey.begin() + std::ptrdiff_t(grey.size() / 2));
        // In the first pair the rest of the image is really absent. In the second it is still in
        // the block behind the stated length, so a decoder reading past that length would succeed
        // and fail the test.
        for (const auto& [bytes, length] : {std::pair{cut, cut.size()}, std::pair{grey, grey.size() / 2}})
        {
            EXPECT_EQ(decode(bytes, length, error), 1);
            EXPECT_EQ(error, "Failed to capture frame.Frame data could not be decoded.");
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), pixels)) << "the frame buffer was written";
        }
    }
    // The buffer handed out through the frame object belongs to the caller, as in the fixture's
    // destructor.
    delete[] pixels;
}

} // namespace
