#include "CameraContractSuite.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace
{
std::atomic<int> g_nArrayNews{0};
std::atomic<int> g_nArrayDeletes{0};
std::atomic<const void*> g_pWatched{nullptr};
std::atomic<bool> g_bWatchedDeleted{false};
} // namespace

void* operator new[](std::size_t n)
{
    ++g_nArrayNews;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    ++g_nArrayNews;
    return std::malloc(n ? n : 1);
}
void operator delete[](void* p) noexcept
{
    if (p != nullptr)
    {
        ++g_nArrayDeletes;
        if (p == g_pWatched.load())
            g_bWatchedDeleted = true;
    }
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    operator delete[](p);
}

int ArrayNews()
{
    return g_nArrayNews;
}
int ArrayDeletes()
{
    return g_nArrayDeletes;
}
void WatchArrayDelete(const void* p)
{
    g_bWatchedDeleted = false;
    g_pWatched = p;
}
bool WatchedArrayDeleted()
{
    return g_bWatchedDeleted;
}

namespace
{
// The suite's own picture operations, written from the contract and not from
// the kit, so that a fault in either shows.
struct Picture
{
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::vector<std::uint8_t> p;
    // i is the row and j the column, with no range check; callers keep both inside w and h.
    std::uint8_t At(std::int32_t i, std::int32_t j) const { return p[std::size_t(i) * std::size_t(w) + j]; }
};

// Counter-clockwise in the column/row plane: for 90, new (i, j) = old (h - 1 - j, i).
Picture Rotated(const Picture& a, std::int32_t nDegrees)
{
    if (nDegrees == 0)
        return a;
    Picture b;
    // A quarter turn exchanges the sides, while the pixel count stays the same: 640 by 480 becomes
    // 480 by 640.
    const bool bQuarter = nDegrees == 90 || nDegrees == 270;
    b.w = bQuarter ? a.h : a.w;
    b.h = bQuarter ? a.w : a.h;
    b.p.resize(a.p.size());
    for (std::int32_t i = 0; i < b.h; ++i)
        for (std::int32_t j = 0; j < b.w; ++j)
        {
            std::uint8_t v = 0;
            // In a picture 3 wide and 2 high, the new pixel (0, 0) comes from old (1, 0) for 90,
            // old (1, 2) for 180 and old (0, 2) for 270.
            if (nDegrees == 90)
                v = a.At(a.h - 1 - j, i);
            else if (nDegrees == 180)
                v = a.At(a.h - 1 - i, a.w - 1 - j);
            else
                v = a.At(j, a.w - 1 - i);
            b.p[std::size_t(i) * std::size_t(b.w) + j] = v;
        }
    return b;
}

Picture Mirrored(const Picture& a, bool bTopBottom)
{
    // The copy supplies the size; pixels are read from a, so values already written to b are never
    // mirrored back.
    Picture b = a;
    for (std::int32_t i = 0; i < a.h; ++i)
        for (std::int32_t j = 0; j < a.w; ++j)
            b.p[std::size_t(i) * std::size_t(a.w) + j] = bTopBottom ? a.At(a.h - 1 - i, j) : a.At(i, a.w - 1 - j);
    return b;
}

// Takes the picture by value and lets each letter work on the result of the one before, so the
// order string alone decides the sequence.
Picture Expected(Picture a, std::int32_t nRotation, std::int32_t nFlip, bool bInvert, const FrameTransform& how)
{
    for (const char* s = how.szOrder; *s != '\0'; ++s)
    {
        if (*s == 'r')
            a = Rotated(a, nRotation);
        else if (*s == 'f' && nFlip != 0)
            a = Mirrored(a, (nFlip == 1) == how.bFlip1IsFlipY);
        else if (*s == 'i' && bInvert)
            for (std::uint8_t& v : a.p)
                v = std::uint8_t(255 - v);
    }
    return a;
}

// Where two frames first differ, for the failure message.
std::string FirstDifference(const Picture& want, const Picture& got)
{
    // Walks want's size and reads got at the same places, so both must have equal sizes; the
    // caller asserts that first. The result is empty when they match.
    for (std::int32_t i = 0; i < want.h; ++i)
        for (std::int32_t j = 0; j < want.w; ++j)
            if (want.At(i, j) != got.At(i, j))
                return "first difference at row " + std::to_string(i) + ", column " + std::to_string(j) +
                       ": want " + std::to_string(want.At(i, j)) + ", got " + std::to_string(got.At(i, j));
    return "";
}

const char* OpName(CameraOp op)
{
    switch (op)
    {
    case CameraOp::Open:
        return "Open";
    case CameraOp::Close:
        return "Close";
    case CameraOp::IsConnected:
        return "IsConnected";
    case CameraOp::SetShutter:
        return "SetShutter";
    case CameraOp::ReadShutter:
        return "ReadShutter";
    case CameraOp::CaptureFrame:
        return "CaptureFrame";
    case CameraOp::Control:
        return "Control";
    }
    return "?";
}
} // namespace

std::string CameraContractTestName(const testing::TestParamInfo<CameraContractParam>& param)
{
    return param.param.szName;
}

void CameraContract::SetUp()
{
    m_setup = GetParam().factory();
    // The skip comes before the checks, so a setup that cannot run here needs no create function.
    // Skipping in SetUp also keeps the test body from running.
    if (!m_setup.strSkip.empty())
        GTEST_SKIP() << m_setup.strSkip;
    ASSERT_TRUE(m_setup.create) << "the setup names no way to create a camera";
    m_camera.reset(m_setup.create());
    ASSERT_NE(m_camera, nullptr);
}

void CameraContract::TearDown()
{
    // The last frame buffer belongs to the fixture, whether the test or the plug-in allocated it
    // with new[].
    delete[] m_pPixels;
    m_pPixels = nullptr;
    // The camera goes before its fake (and before its library, when the fake holds it).
    m_camera.reset();
    m_setup = CameraContractSetup();
}

// A failed ASSERT leaves just this function, so tests wrap the call in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void CameraContract::OpenFull()
{
    std::string strError;
    ASSERT_EQ(m_camera->Open(ModeFull, m_setup.strCameraId.c_str(), &strError), 0) << strError;
}

// Size and buffer are handed over as the previous capture left them, which is what lets the tests
// observe reuse. Only the error text is cleared.
std::int32_t CameraContract::Capture()
{
    m_strError.clear();
    return m_camera->CaptureFrame(&m_nWidth, &m_nHeight, &m_pPixels, &m_strError);
}

// Returns a copy, so it stays valid when a later capture overwrites or frees the buffer.
std::vector<std::uint8_t> CameraContract::FramePixels() const
{
    if (m_pPixels == nullptr || m_nWidth <= 0 || m_nHeight <= 0)
        return {};
    return std::vector<std::uint8_t>(m_pPixels, m_pPixels + std::size_t(m_nWidth) * std::size_t(m_nHeight));
}

TEST_P(CameraContract, OpenCloseAndOpenAgain)
{
    EXPECT_EQ(m_camera->m_nMode, 0) << "a new camera is closed";
    ASSERT_NO_FATAL_FAILURE(OpenFull());
    EXPECT_EQ(m_camera->m_nMode, ModeFull);
    EXPECT_EQ(m_camera->m_nWidth, m_setup.nWidth);
    EXPECT_EQ(m_camera->m_nHeight, m_setup.nHeight);
    std::string strError;
    EXPECT_NE(m_camera->IsConnected(&strError), 0);

    EXPECT_EQ(m_camera->Close(&strError), 0) << strError;
    EXPECT_EQ(m_camera->m_nMode, 0);
    // The second close also passes no error text, so both the closed state and the null pointer
    // are exercised.
    EXPECT_EQ(m_camera->Close(nullptr), 0) << "closing a closed camera is harmless";
    EXPECT_EQ(m_camera->m_nMode, 0);

    // Reopening the same object and capturing shows that closing left nothing behind that blocks
    // further use.
    ASSERT_NO_FATAL_FAILURE(OpenFull());
    EXPECT_EQ(m_camera->m_nWidth, m_setup.nWidth);
    ASSERT_EQ(Capture(), 0) << m_strError;
    EXPECT_EQ(m_nWidth, m_setup.nWidth);
    EXPECT_EQ(m_nHeight, m_setup.nHeight);
}

TEST_P(CameraContract, DestroyingNeverOpenedAndOpenCameras)
{
    // create runs before reset destroys the old camera, so two unopened cameras exist for a
    // moment.
    m_camera.reset(m_setup.create()); // never opened
    m_camera.reset(m_setup.create());
    ASSERT_NO_FATAL_FAILURE(OpenFull());
    // Emptied before the next create, so the device must be free by the time the new camera opens.
    // Combining the two steps would leave the old camera open while the new one is made.
    m_camera.reset(); // open: the destructor closes it
    m_camera.reset(m_setup.create());
    ASSERT_NO_FATAL_FAILURE(OpenFull()) << "the device was released by the destructor";
}

TEST_P(CameraContract, IdentifierRule)
{
    if (!m_setup.features.bRequiresIdentifier)
        GTEST_SKIP() << "this camera opens without an identifier";
    // The cast gives both list elements the same type; nullptr beside a string literal would not
    // deduce.
    for (const char* szId : {static_cast<const char*>(nullptr), ""})
    {
        std::string strError;
        EXPECT_EQ(m_camera->Open(ModeFull, szId, &strError), CameraNoIdentifier) << (szId ? "empty" : "null");
        EXPECT_EQ(m_camera->m_nMode, 0);
    }
    // Also when open: the identifier is checked first.
    ASSERT_NO_FATAL_FAILURE(OpenFull());
    EXPECT_EQ(m_camera->Open(ModeFull, "", nullptr), CameraNoIdentifier);
}

TEST_P(CameraContract, OpenWhileOpen)
{
    ASSERT_NO_FATAL_FAILURE(OpenFull());
    std::string strError;
    ASSERT_EQ(m_camera->Open(ModeFull, m_setup.strCameraId.c_str(), &strError), 0) << strError;
    EXPECT_EQ(m_camera->m_nMode, ModeFull);
    ASSERT_EQ(m_camera->Open(ModePreview, m_setup.strCameraId.c_str(), &strError), 0) << strError;
    switch (m_setup.features.openWhileOpen)
    {
    case OpenWhileOpen::KeepOpen:
        EXPECT_EQ(m_camera->m_nMode, ModeFull) << "the camera stays in the mode it was opened in";
        break;
    case OpenWhileOpen::ReopenOnOtherMode:
    case OpenWhileOpen::AlwaysReopen:
        EXPECT_EQ(m_camera->m_nMode, ModePreview);
        break;
    case OpenWhileOpen::DeviceDecides:
        break; // the family's own tests say what it does
    }
    EXPECT_EQ(Capture(), 0) << m_strError;
}

TEST_P(CameraContract, CaptureSizesAndBufferReuse)
{
    ASSERT_NO_FATAL_FAILURE(OpenFull());
    const std::size_t nBytes = std::size_t(m_setup.nWidth) * std::size_t(m_setup.nHeight);

    // Null: a new buffer of the frame's size.
    ASSERT_EQ(Capture(), 0) << m_strError;
    ASSERT_NE(m_pPixels, nullptr);
    EXPECT_EQ(m_nWidth, m_setup.nWidth);
    EXPECT_EQ(m_nHeight, m_setup.nHeight);
    const std::vector<std::uint8_t> first = FramePixels();

    // Just right: reused, the same frame again.
    const std::uint8_t* pBefore = m_pPixels;
    ASSERT_EQ(Capture(), 0) << m_strError;
    EXPECT_EQ(m_pPixels, pBefore) << "a buffer of the frame's size is reused";
    EXPECT_EQ(FramePixels(), first) << "the fake serves the same frame every time";

    // Larger than needed: reused (at least) or replaced (exact); the size
    // variables always describe the frame delivered.
    delete[] m_pPixels;
    m_pPixels = new std::uint8_t[nBytes * 2];
    m_nWidth = m_setup.nWidth;
    m_nHeight = m_setup.nHeight * 2;
    pBefore = m_pPixels;
    WatchArrayDelete(pBefore);
    ASSERT_EQ(Capture(), 0) << m_strError;
    EXPECT_EQ(m_nWidth, m_setup.nWidth);
    EXPECT_EQ(m_nHeight, m_setup.nHeight);
    if (m_setup.features.bufferRule == FrameBufferRule::AtLeast)
    {
        EXPECT_EQ(m_pPixels, pBefore) << "a larger buffer is reused";
        EXPECT_FALSE(WatchedArrayDeleted()) << "a larger buffer is reused";
    }
    else
    {
        // The address may come back from the allocator; the release cannot.
        EXPECT_TRUE(WatchedArrayDeleted()) << "the exact rule replaces a larger buffer";
    }
    WatchArrayDelete(nullptr);
    EXPECT_EQ(FramePixels(), first);

    // Too small: replaced (the old one freed by the plug-in).
    delete[] m_pPixels;
    m_pPixels = new std::uint8_t[1];
    m_nWidth = 1;
    m_nHeight = 1;
    ASSERT_EQ(Capture(), 0) << m_strError;
    EXPECT_EQ(m_nWidth, m_setup.nWidth);
    EXPECT_EQ(m_nHeight, m_setup.nHeight);
    EXPECT_EQ(FramePixels(), first);
}

TEST_P(CameraContract, ShutterRoundTrip)
{
    ASSERT_NO_FATAL_FAILURE(OpenFull());
    // Pairs of value set and value expected: 0 and -5 must both end as 100, the others unchanged.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{37, 37}, {0, 100}, {-5, 100}, {250, 250}};
    for (const auto& [nValue, nWant] : cases)
    {
        SCOPED_TRACE("SetShutter(" + std::to_string(nValue) + ")");
        std::string strError;
        ASSERT_EQ(m_camera->SetShutter(nValue, &strError), 0) << strError;
        EXPECT_EQ(m_camera->m_nShutter, nWant);
        EXPECT_EQ(m_camera->SetShutter(nValue, nullptr), 0) << "the station passes no error text";
        if (m_setup.features.bReportsShutter)
        {
            // Overwritten with a value no case expects, so ReadShutter has to fetch the exposure
            // and store it instead of returning what was there.
            m_camera->m_nShutter = -1;
            EXPECT_EQ(m_camera->ReadShutter(), nWant);
            EXPECT_EQ(m_camera->m_nShutter, nWant);
        }
    }
}

namespace
{
// Each case runs twice, with and without an error text, and must give the same result. Cases for
// Open start from a closed camera, the others from an open one.
void RunCases(const std::vector<CameraContractCase>& cases, IKVRCamera& camera,
              const std::string& strId, const std::function<void()>& openFull,
              const std::function<std::int32_t(std::string&)>& capture)
{
    for (const CameraContractCase& c : cases)
    {
        SCOPED_TRACE(std::string(OpName(c.op)) + ": " + c.strName);
        camera.Close(nullptr);
        if (c.op != CameraOp::Open)
        {
            openFull();
            // A fatal failure inside openFull returns from that callback alone, so it has to be
            // looked for here before going on with a closed camera.
            if (testing::Test::HasFatalFailure())
                return;
        }
        for (const bool bWithText : {true, false})
        {
            if (c.op != CameraOp::Open)
            {
                // The previous round may have closed it (a failing open, a family
                // that closes after a failure).
                if (camera.m_nMode == 0)
                    openFull();
            }
            else
                camera.Close(nullptr);
            // Arranged after opening, so the fault hits the operation under test and not the
            // preparation.
            c.arrange(camera);
            std::string strError;
            std::string* pstrError = bWithText ? &strError : nullptr;
            std::int32_t r = 0;
            switch (c.op)
            {
            case CameraOp::Open:
                r = camera.Open(ModeFull, strId.c_str(), pstrError);
                break;
            case CameraOp::Close:
                r = camera.Close(pstrError);
                break;
            case CameraOp::SetShutter:
                r = camera.SetShutter(50, pstrError);
                break;
            default:
            {
                std::int32_t w = 0, h = 0;
                // Starting from null makes the plug-in allocate. Deleting afterwards also fits a
                // capture that failed early, since delete[] accepts null.
                std::uint8_t* p = nullptr;
                r = camera.CaptureFrame(&w, &h, &p, pstrError);
                delete[] p;
                break;
            }
            }
            // The fault is removed before the checks and before the next round, which may have to
            // open the camera again.
            if (c.restore)
                c.restore(camera);
            EXPECT_EQ(r, c.nResult) << (bWithText ? "with an error text" : "without an error text");
            if (bWithText)
            {
                // Compared in full. The string starts empty in each round, so any extra text fails
                // the case.
                EXPECT_EQ(strError, c.strText);
            }
            if (c.op == CameraOp::Open)
            {
                EXPECT_EQ(camera.m_nMode, 0) << "a failed open leaves the camera closed";
            }
        }
        if (c.bUsableAfter)
        {
            // Closing first gives a fresh open whatever state the failure left, so this tests
            // recovery through a reopen and not a plain retry.
            camera.Close(nullptr);
            openFull();
            std::string strError;
            EXPECT_EQ(capture(strError), 0) << "usable again afterwards: " << strError;
        }
    }
}
} // namespace

TEST_P(CameraContract, FailuresAsResultsAndTexts)
{
    if (m_setup.failures.empty())
        GTEST_SKIP() << "the fake arranges no failure";
    // The callbacks give the free function access to the fixture's members. Capture reports into
    // m_strError, which is therefore copied out for the message.
    RunCases(m_setup.failures, *m_camera, m_setup.strCameraId, [this] { OpenFull(); },
             [this](std::string& strError)
             {
                 const std::int32_t r = Capture();
                 strError = m_strError;
                 return r;
             });
}

TEST_P(CameraContract, ExceptionInsideTheDeviceCode)
{
    // Skipped when the list is empty, since a run over no cases would pass without showing
    // anything.
    if (m_setup.exceptions.empty())
        GTEST_SKIP() << "the fake cannot raise an exception inside the device code";
    RunCases(m_setup.exceptions, *m_camera, m_setup.strCameraId, [this] { OpenFull(); },
             [this](std::string& strError)
             {
                 const std::int32_t r = Capture();
                 strError = m_strError;
                 return r;
             });
}

TEST_P(CameraContract, RotationAndMirrorOrder)
{
    ASSERT_NO_FATAL_FAILURE(OpenFull());
    ASSERT_EQ(Capture(), 0) << m_strError;
    // Taken before the loop changes rotation, flip or inversion, so it is the untransformed frame
    // from which every expected picture is computed.
    Picture reference{m_nWidth, m_nHeight, FramePixels()};
    ASSERT_EQ(reference.w, m_setup.nWidth);
    ASSERT_EQ(reference.h, m_setup.nHeight);

    // Four angles by three flip codes give 12 combinations, or 24 when the camera can invert.
    for (const std::int32_t nRotation : {0, 90, 180, 270})
        for (const std::int32_t nFlip : {0, 1, 2})
            for (const bool bInvert : {false, true})
            {
                if (bInvert && !m_setup.features.bInverts)
                    continue;
                SCOPED_TRACE("rotation " + std::to_string(nRotation) + ", flip " + std::to_string(nFlip) +
                             (bInvert ? ", inverted" : ""));
                // The members are written directly, as the station does, and take effect at the
                // next capture without reopening. Each capture must start from the device's frame
                // again, so transforms do not add up from one round to the next.
                m_camera->m_nRotation = nRotation;
                m_camera->m_nFlip = nFlip;
                m_camera->m_bInvert = bInvert;
                ASSERT_EQ(Capture(), 0) << m_strError;
                const Picture want = Expected(reference, nRotation, nFlip, bInvert, m_setup.features.transform);
                // A wrong size stops the test here, before FirstDifference could read got outside
                // its pixels.
                ASSERT_EQ(m_nWidth, want.w);
                ASSERT_EQ(m_nHeight, want.h);
                const Picture got{m_nWidth, m_nHeight, FramePixels()};
                // Comparing to a bool keeps a failure from printing two whole frames; the message
                // names the first differing pixel instead.
                EXPECT_TRUE(got.p == want.p) << FirstDifference(want, got);
            }
}
