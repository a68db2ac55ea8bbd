/*
 * Checks how a CCameraFrame works on the three variables of its caller, namely width, height and
 * buffer pointer. A capture prepares the buffer, fills it and only then sets the size; rotation,
 * mirroring and inversion follow on the stored frame. Single operations are compared with
 * written-out pixels, and their combinations with a formula that leads each output pixel back to
 * the sensor. The remaining checks count array allocations to show when a buffer is kept or
 * replaced, and cover refused arguments.
 */
#include "CCameraFrame.h"
#include "CameraContractSuite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
// A 3 x 2 camera frame whose pixels all differ, so that every mapping shows.
constexpr std::int32_t kW = 3;
// Width and height differ, so a quarter turn that does not swap them is noticed.
constexpr std::int32_t kH = 2;
const std::vector<std::uint8_t> kCamera = {10, 20, 30, //
                                           40, 50, 60};

// Stands for the caller's variables and owns the buffer in the end. The destructor uses delete[],
// so whatever block the frame code leaves in p must come from new[].
struct Frame
{
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::uint8_t* p = nullptr;
    ~Frame() { delete[] p; }
    std::vector<std::uint8_t> Pixels() const { return std::vector<std::uint8_t>(p, p + std::size_t(w) * h); }
};

// Follows the order the frame class needs: room first, then pixels, then size. A failed ASSERT in
// here leaves only this helper, not the test that called it.
void Capture(Frame& f, CCameraFrame& frame)
{
    ASSERT_EQ(frame.PrepareBuffer(kCamera.size(), FrameBufferRule::AtLeast), FrameOk);
    std::memcpy(frame.Pixels(), kCamera.data(), kCamera.size());
    ASSERT_EQ(frame.SetSize(kW, kH), FrameOk);
    (void)f;
}

TEST(CameraFrame, SingleOperations)
{
    struct Case
    {
        const char* name;
        void (*op)(CCameraFrame&);
        std::int32_t w, h;
        std::vector<std::uint8_t> want;
    };
    // In rotate90 the left column read from the bottom, 40 then 10, becomes the first row, and the
    // 3 x 2 frame becomes 2 x 3. Inversion is 255 minus the pixel, so 10 gives 245.
    const Case cases[] = {
        {"rotate90", [](CCameraFrame& f) { f.RotateCCW(90); }, 2, 3, {40, 10, 50, 20, 60, 30}},
        {"rotate180", [](CCameraFrame& f) { f.RotateCCW(180); }, 3, 2, {60, 50, 40, 30, 20, 10}},
        {"rotate270", [](CCameraFrame& f) { f.RotateCCW(270); }, 2, 3, {30, 60, 20, 50, 10, 40}},
        {"flipX", [](CCameraFrame& f) { f.FlipX(); }, 3, 2, {30, 20, 10, 60, 50, 40}},
        {"flipY", [](CCameraFrame& f) { f.FlipY(); }, 3, 2, {40, 50, 60, 10, 20, 30}},
        {"invert", [](CCameraFrame& f) { f.Invert(); }, 3, 2, {245, 235, 225, 215, 205, 195}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Frame f;
        CCameraFrame frame(&f.w, &f.h, &f.p);
        Capture(f, frame);
        c.op(frame);
        EXPECT_EQ(f.w, c.w);
        EXPECT_EQ(f.h, c.h);
        EXPECT_EQ(f.Pixels(), c.want);
    }
}

// Every rotation x mirror x inversion in the order rotate, mirror (1 top to
// bottom, 2 left to right), invert, checked against the station's conversion
// of a frame position back to the camera sensor (with the pixel-index -1 the
// conversion leaves out).
struct Combo
{
    std::int32_t rotation;
    std::int32_t flip;
    bool invert;
};

class CameraFrameCombo : public testing::TestWithParam<Combo>
{
};

TEST_P(CameraFrameCombo, MatchesCameraOrientation)
{
    const Combo c = GetParam();
    Frame f;
    CCameraFrame frame(&f.w, &f.h, &f.p);
    Capture(f, frame);
    // A combination that changes something must be reported as needing a transform; for 0, 0,
    // false either answer passes.
    ASSERT_TRUE(CCameraFrame::NeedsTransform(c.rotation, c.flip, c.invert) ||
                (c.rotation == 0 && c.flip == 0 && !c.invert));
    // Angle 0 is a valid argument too and has to return FrameOk, unlike the angles refused further
    // down.
    ASSERT_EQ(frame.RotateCCW(c.rotation), FrameOk);
    if (c.flip == 1)
        frame.FlipY();
    else if (c.flip == 2)
        frame.FlipX();
    if (c.invert)
        frame.Invert();

    const bool bSwap = c.rotation == 90 || c.rotation == 270;
    ASSERT_EQ(f.w, bSwap ? kH : kW);
    ASSERT_EQ(f.h, bSwap ? kW : kH);
    // These are the sizes after rotation, and the formulas below count in them.
    const std::int32_t W = f.w, H = f.h;
    for (std::int32_t i0 = 0; i0 < H; ++i0)
        for (std::int32_t j0 = 0; j0 < W; ++j0)
        {
            // Works backwards from the output, so the mirror, applied last, is undone first and
            // the rotation second. For 90 degrees with flip 1, position (0, 0) becomes i = 2, j =
            // 0, then ci = 1, cj = 2, which is sensor pixel 60.
            std::int32_t i = i0, j = j0;
            if (c.flip == 1)
                i = H - 1 - i;
            else if (c.flip == 2)
                j = W - 1 - j;
            std::int32_t ci = i, cj = j;
            if (c.rotation == 90)
                ci = W - 1 - j, cj = i;
            else if (c.rotation == 180)
                ci = H - 1 - i, cj = W - 1 - j;
            else if (c.rotation == 270)
                ci = j, cj = H - 1 - i;
            // The sensor row length is kW whatever the rotation; W would pick wrong pixels after a
            // quarter turn.
            std::uint8_t want = kCamera[std::size_t(ci) * kW + std::size_t(cj)];
            if (c.invert)
                want = std::uint8_t(255 - want);
            EXPECT_EQ(f.p[std::size_t(i0) * W + j0], want) << "frame (" << i0 << ", " << j0 << ")";
        }
}

// Four angles, three mirrors and two inversions give 24 cases.
std::vector<Combo> AllCombos()
{
    std::vector<Combo> v;
    for (std::int32_t r : {0, 90, 180, 270})
        for (std::int32_t fl : {0, 1, 2})
            for (bool inv : {false, true})
                v.push_back({r, fl, inv});
    return v;
}

INSTANTIATE_TEST_SUITE_P(All, CameraFrameCombo, testing::ValuesIn(AllCombos()),
                         [](const testing::TestParamInfo<Combo>& p) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores, so this builds names such as rot90_flip2_inv.
                             return "rot" + std::to_string(p.param.rotation) + "_flip" +
                                    std::to_string(p.param.flip) + (p.param.invert ? "_inv" : "");
                         });

TEST(CameraFrame, OtherAnglesLeaveTheFrame)
{
    // Angles are not reduced to one turn: 360 is not taken as 0, nor 450 as 90 or -90 as 270. The
    // call fails and leaves size and pixels alone.
    for (std::int32_t angle : {45, -90, 360, 450})
    {
        Frame f;
        CCameraFrame frame(&f.w, &f.h, &f.p);
        Capture(f, frame);
        EXPECT_EQ(frame.RotateCCW(angle), FrameBadArgument) << angle;
        EXPECT_EQ(f.w, kW);
        EXPECT_EQ(f.Pixels(), kCamera) << angle;
    }
}

TEST(CameraFrame, BufferRules)
{
    struct Case
    {
        const char* name;
        std::int32_t w, h; // the caller's previous frame
        std::size_t need;
        FrameBufferRule rule;
        bool reused;
    };
    // The room in the old block is judged as width times height: 4 x 4 = 16 covers 12, while 3 x 3
    // = 9 does not. Under the Exact rule 16 is refused as well, since only 12 equals 12. A
    // negative size counts as no room.
    const Case cases[] = {
        {"enough room", 4, 4, 12, FrameBufferRule::AtLeast, true},
        {"exact room", 3, 4, 12, FrameBufferRule::AtLeast, true},
        {"too small", 3, 3, 12, FrameBufferRule::AtLeast, false},
        {"negative size", -4, 4, 12, FrameBufferRule::AtLeast, false},
        {"exact rule, same", 4, 3, 12, FrameBufferRule::Exact, true},
        {"exact rule, larger", 4, 4, 12, FrameBufferRule::Exact, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Frame f;
        f.w = c.w;
        f.h = c.h;
        // The block is 16 bytes in each case, even where w and h claim less, so a replacement
        // follows from the stated size and not from the real one.
        f.p = new std::uint8_t[16];
        // The counters are read after the test's own allocation, so the differences cover only
        // what the frame class does.
        const int news = ArrayNews(), deletes = ArrayDeletes();
        CCameraFrame frame(&f.w, &f.h, &f.p);
        ASSERT_EQ(frame.PrepareBuffer(c.need, c.rule), FrameOk);
        EXPECT_EQ(ArrayNews() - news, c.reused ? 0 : 1);
        EXPECT_EQ(ArrayDeletes() - deletes, c.reused ? 0 : 1);
        // The size stays until the frame is in.
        EXPECT_EQ(f.w, c.w);
        EXPECT_EQ(frame.SetSize(4, 3), FrameOk);
        std::memset(f.p, 7, 12); // the new block holds the whole frame (ASan would see otherwise)
    }
}

TEST(CameraFrame, NullBufferIsAllocatedThenReused)
{
    Frame f;
    CCameraFrame frame(&f.w, &f.h, &f.p);
    ASSERT_EQ(frame.PrepareBuffer(6, FrameBufferRule::AtLeast), FrameOk);
    ASSERT_NE(f.p, nullptr);
    ASSERT_EQ(frame.SetSize(3, 2), FrameOk);
    std::uint8_t* first = f.p;

    const int news = ArrayNews();
    // A second object on the same variables knows the room only from the stored 3 x 2 size, which
    // is why SetSize had to come before it.
    CCameraFrame again(&f.w, &f.h, &f.p);
    ASSERT_EQ(again.PrepareBuffer(6, FrameBufferRule::AtLeast), FrameOk);
    EXPECT_EQ(f.p, first);
    EXPECT_EQ(ArrayNews(), news);
}

TEST(CameraFrame, RotationReplacesTheBufferAndTheSwappedSizeStillFits)
{
    Frame f;
    CCameraFrame frame(&f.w, &f.h, &f.p);
    Capture(f, frame);
    const int deletes = ArrayDeletes();
    ASSERT_EQ(frame.RotateCCW(90), FrameOk);
    EXPECT_EQ(ArrayDeletes() - deletes, 1); // the caller's block was replaced and freed
    std::uint8_t* rotated = f.p;
    // Next capture: 2 x 3 is as many bytes as the sensor's 3 x 2.
    const int news = ArrayNews();
    CCameraFrame next(&f.w, &f.h, &f.p);
    ASSERT_EQ(next.PrepareBuffer(kCamera.size(), FrameBufferRule::AtLeast), FrameOk);
    EXPECT_EQ(f.p, rotated);
    EXPECT_EQ(ArrayNews(), news);
}

TEST(CameraFrame, BadSizesAllocateNothing)
{
    Frame f;
    CCameraFrame frame(&f.w, &f.h, &f.p);
    EXPECT_EQ(frame.PrepareBuffer(0, FrameBufferRule::AtLeast), FrameBadArgument);
    // One byte over the limit has an error code of its own, and the pointer stays null after both
    // refusals.
    EXPECT_EQ(frame.PrepareBuffer(kMaxFrameBytes + 1, FrameBufferRule::AtLeast), FrameTooLarge);
    EXPECT_EQ(f.p, nullptr);

    // A missing variable is accepted at construction and reported by the first PrepareBuffer.
    CCameraFrame noVariables(nullptr, &f.h, &f.p);
    EXPECT_EQ(noVariables.PrepareBuffer(6, FrameBufferRule::AtLeast), FrameBadArgument);

    // A size the buffer cannot hold is refused, not stored.
    ASSERT_EQ(frame.PrepareBuffer(6, FrameBufferRule::AtLeast), FrameOk);
    // 3 x 3 needs 9 bytes and the buffer was prepared for 6. The width stays 0, and a size that
    // fits is still accepted afterwards.
    EXPECT_EQ(frame.SetSize(3, 3), FrameBadArgument);
    EXPECT_EQ(f.w, 0);
    EXPECT_EQ(frame.SetSize(3, 2), FrameOk);
}

TEST(CameraFrame, FlipsOfOddAndEmptyFrames)
{
    Frame f;
    f.w = 1;
    f.h = 3;
    // With three rows the middle one stays in place, and with a single column a left-right mirror
    // changes nothing.
    f.p = new std::uint8_t[3]{1, 2, 3};
    CCameraFrame frame(&f.w, &f.h, &f.p);
    frame.FlipY();
    EXPECT_EQ(f.Pixels(), (std::vector<std::uint8_t>{3, 2, 1}));
    frame.FlipX();
    EXPECT_EQ(f.Pixels(), (std::vector<std::uint8_t>{3, 2, 1}));

    // Null buffer and zero size: mirrors and inversion have to return without touching memory,
    // while rotation reports a bad argument.
    Frame empty;
    CCameraFrame none(&empty.w, &empty.h, &empty.p);
    none.FlipX();
    none.FlipY();
    none.Invert();
    EXPECT_EQ(none.RotateCCW(90), FrameBadArgument);
}
} // namespace
