// The GigE camera through a proxy that drops stream packets, holds control
// answers back, or loses the camera altogether.
#include "CKVRCamera.h"
#include "GigeTestNetwork.h"
#include "GvcpProxy.h"
#include "PvApi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// The association key drops the hyphen, space and brackets, which leaves "Cutter01main". Its 12
// bytes are below the limit of 14, so nothing is cut from the front.
constexpr const char* kProfile = "Cutter-01 (main)";

// Reads the whole log on each call; a log that does not exist yet gives an empty string.
std::string MasterLog()
{
    const char* root = std::getenv("KVR_DATA_ROOT");
    std::ifstream in(std::string(root != nullptr ? root : "") + "/Quarnex/Sorvex4/Logs/MasterLog.html");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search resumes one character after each hit, not after the whole match, so overlapping
    // matches count separately.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each test starts with a named, open camera that has already delivered one good frame through the
// proxy. A test then sets one fault, captures again and checks the result, the error text and what
// the log gained.
class GigeFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These tests read what they caused from the shared master log and
        // push many frames through one proxy thread: one at a time.
        const char* root = std::getenv("KVR_DATA_ROOT");
        std::filesystem::create_directories(root != nullptr ? root : ".");
        // The lock works across processes and is held until TearDown closes the descriptor.
        // O_CLOEXEC keeps it out of programs started later, which would otherwise hold the lock
        // beyond that close.
        m_nLock = ::open((std::string(root != nullptr ? root : ".") + "/fault-tests.lock").c_str(),
                         O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(m_nLock, 0);
        ASSERT_EQ(::flock(m_nLock, LOCK_EX), 0);
        GIGE_NEED_FAKE_CAMERA(m_fake);
        GIGE_NEED_PROXY(m_proxy);
        // Everything, discovery included, goes through the proxy.
        ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.2", 1);
        PvInitialize();
        // An ASSERT inside a helper only leaves the helper, so the wrapper is needed to stop the
        // set-up as well.
        ASSERT_NO_FATAL_FAILURE(Associate());
        std::string error;
        ASSERT_EQ(m_camera.Open(ModeFull, kProfile, &error), 0) << error;
        // The null buffer makes the camera allocate one, which the tests reuse and TearDown
        // deletes.
        ASSERT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 0) << error;
        // Taken after the first capture, so that NewLog leaves out what the opening and that
        // capture wrote.
        m_strLogBefore = MasterLog();
    }
    void TearDown() override
    {
        // The camera closes while the library is still initialised, and the lock goes last so that
        // no other test starts during the clean-up. TearDown also runs after a set-up that failed
        // or skipped, so the descriptor may still be -1.
        m_camera.Close(nullptr);
        delete[] m_pPixels;
        PvUnInitialize();
        if (m_nLock >= 0)
            ::close(m_nLock);
    }
    // Writes the connection's key into the camera, as the dialog does.
    static void Associate()
    {
        tPvCameraInfo list[4];
        ASSERT_EQ(PvCameraListEx(list, 4, nullptr), 1u);
        tPvHandle h = nullptr;
        ASSERT_EQ(PvCameraOpen(list[0].UniqueId, ePvAccessMaster, &h), ePvErrSuccess);
        ASSERT_EQ(PvAttrStringSet(h, "CameraName", "Cutter01main"), ePvErrSuccess);
        PvCameraClose(h);
    }
    // What the master log gained since the set-up.
    std::string NewLog() const { return MasterLog().substr(std::min(m_strLogBefore.size(), MasterLog().size())); }

    gigetest::CFakeGigeCamera m_fake;
    gigetest::CGvcpProxy m_proxy;
    CKVRCamera m_camera;
    std::int32_t m_nWidth = 0, m_nHeight = 0;
    std::uint8_t* m_pPixels = nullptr;
    std::string m_strLogBefore;
    int m_nLock = -1;
};

TEST_F(GigeFaults, FrameErrorsGiveThreeGrabsAReconnectionAndTheLastError)
{
    // Stays in force through the retries and the reconnection, so no grab can deliver a whole
    // frame.
    m_proxy.m_nDropEveryNthData = 5;
    std::string error = "older";
    EXPECT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 5);
    // The new text goes in front of what the caller already had. It appears once although six
    // grabs failed, as only the last error is reported.
    EXPECT_EQ(error, "Frame Error.Some data in the frame is missing.Error Code : 16\r\nolder");
    const std::string log = NewLog();
    EXPECT_EQ(Count(log, "Reconnecting to the camera..."), 1u);
    EXPECT_EQ(Count(log, "Frame Error."), 6u) << "three grabs, then three more after the reconnection";
    EXPECT_EQ(m_camera.m_nMode, ModeFull) << "reopened";

    // With the fault gone, the reopened camera must deliver without another Open.
    m_proxy.m_nDropEveryNthData = 0;
    error.clear();
    EXPECT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 0) << error;
}

TEST_F(GigeFaults, ACameraThatNeverDeliversTimesOutWithoutReconnecting)
{
    m_proxy.m_bDropAllStream = true;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 1);
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(error, "Timeout waiting for frame.");
    // 802 waits of 10 ms make about 8 s. The cast cuts off fractions, so the limit of 7 also
    // leaves some room.
    EXPECT_GE(s.count(), 7) << "802 waits of 10 ms";
    const std::string log = NewLog();
    EXPECT_EQ(Count(log, "Time out waiting for the frame."), 1u);
    EXPECT_EQ(Count(log, "Reconnecting to the camera..."), 0u);
    EXPECT_NE(m_camera.m_pDevice, nullptr) << "still open";
    // Shows that the timeout came from packets the proxy really dropped.
    EXPECT_GT(m_proxy.m_nDroppedStream.load(), 0);

    // The frame that never came was taken back: the next one arrives.
    m_proxy.m_bDropAllStream = false;
    error.clear();
    // Only for the failure message: it tells whether packets flowed at all when the capture fails.
    const int before = m_proxy.m_nForwardedStream;
    EXPECT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 0) << error << " forwarded " << (m_proxy.m_nForwardedStream - before);
}

// Seconds since start.
double Since(std::chrono::steady_clock::time_point start)
{
    // Keeps the fractions, so limits such as 8.5 s can be compared directly.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(GigeFaults, ControlAnswersTooLateEndInAFailedReconnection)
{
    // Delays the answers to control requests rather than the image data, so the grabs fail on
    // commands and discovery finds nobody in time.
    m_proxy.m_nDelayRepliesMs = 4000;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 1);
    EXPECT_LT(Since(start), 8.5) << "within the bound of one capture";
    EXPECT_EQ(error, "No cameras detected in the network.\r\n");
    const std::string log = NewLog();
    // A late answer can fail a grab at the trigger or at the queueing of the frame. Either text
    // counts as one grab, so the sum is checked and not the split.
    EXPECT_EQ(Count(log, "Could not trigger the camera.") + Count(log, "CaptureQueueFrame error."), 3u)
        << "three grabs";
    EXPECT_EQ(Count(log, "Reconnecting to the camera..."), 1u);
    EXPECT_EQ(m_camera.m_pDevice, nullptr) << "closed after the failed reconnection";
    EXPECT_EQ(m_camera.m_nMode, 0);
}

TEST_F(GigeFaults, ACameraThatIsGoneFailsCleanly)
{
    m_fake.Kill();
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 1);
    // Each exchange with a camera that is gone costs a fraction of a second,
    // not Aravis's 2.5 s: three grabs, the reconnection's three lists.
    EXPECT_LT(Since(start), 4.0);
    EXPECT_EQ(error, "No cameras detected in the network.\r\n");
    EXPECT_EQ(Count(NewLog(), "Reconnecting to the camera..."), 1u);
    // The failed reconnection left the camera closed, so the next capture reports "not open" (11)
    // and does not search the network again.
    EXPECT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 11);
}

TEST_F(GigeFaults, ACameraThatDiesInTheMiddleOfAFrameFailsTheCaptureWithinTheBound)
{
    // The frame's first packets arrive, then the camera is gone.
    m_proxy.m_nPassOfNextFrame = 20;
    // Waits for m_bDropAllStream, which this test never sets itself, and then kills the camera.
    // The limit of 5 s lets the thread end, and the join below return, even if the flag never goes
    // up.
    std::thread killer(
        [this]
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!m_proxy.m_bDropAllStream && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_fake.Kill();
        });
    std::fill(m_pPixels, m_pPixels + kGigeFrameBytes, std::uint8_t(0xEE));
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t result = m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error);
    // Joined before the checks, as a thread that is still joinable when destroyed ends the whole
    // program. The time measured below therefore includes this wait.
    killer.join();
    EXPECT_NE(result, 0) << "a frame that did not arrive whole is no frame";
    EXPECT_LT(Since(start), 4.0) << "the unfinished frame does not wait for Aravis's heartbeat";
    EXPECT_EQ(error, "No cameras detected in the network.\r\n");
    // Only the first grab had received part of a frame; later ones meet a dead camera and do not
    // log this error.
    EXPECT_EQ(Count(NewLog(), "Frame Error."), 1u) << "the unfinished frame";
    EXPECT_EQ(Count(NewLog(), "Reconnecting to the camera..."), 1u);
}

TEST_F(GigeFaults, AFrameCutShortIsAFrameError)
{
    m_proxy.m_bCutNextFrameShort = true;
    std::string error;
    // The capture succeeds as a whole: the short frame costs one grab and the retry within the
    // same call gets a complete one.
    EXPECT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 0) << error;
    EXPECT_EQ(Count(NewLog(), "Frame Error."), 1u) << "the short frame, then a whole one";
    EXPECT_GT(m_proxy.m_nDroppedStream.load(), 0);
}

TEST_F(GigeFaults, ARestartedCameraGetsItsExposureBackAtTheReconnection)
{
    // Sets a value other than the default of 10 ms, so that a restored exposure can be told from a
    // fresh one.
    ASSERT_EQ(m_camera.SetShutter(30, nullptr), 0);
    ASSERT_EQ(m_camera.ReadShutter(), 30);
    m_fake.Kill();
    // The new fake process has neither the name nor the exposure; the name must be back before the
    // capture, since the reconnection looks the camera up by it.
    ASSERT_TRUE(m_fake.Start());
    // A real camera keeps its name through a power cycle; the fake forgets it.
    ASSERT_NO_FATAL_FAILURE(Associate());
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_camera.CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &error), 0) << error;
    EXPECT_LT(Since(start), 8.5);
    EXPECT_EQ(Count(NewLog(), "Reconnecting to the camera..."), 1u);
    // Clears the stored value first, so that the 30 must come from ReadShutter and not from what
    // SetShutter left in the object.
    m_camera.m_nShutter = 0;
    EXPECT_EQ(m_camera.ReadShutter(), 30) << "read back from the camera, not its default of 10 ms";
}

} // namespace
