#pragma once
// The one helper every plug-in's CaptureFrame goes through for the caller's
// frame buffer and for the frame transformation (rotation, mirror, inversion).
//
// It works on the caller's own width, height and pixel-pointer variables, so
// whatever it does is already handed back: there is nothing to detach. The
// plug-in calls the steps in its own order:
//
//     CCameraFrame frame(pnWidth, pnHeight, ppPixels);
//     if (frame.PrepareBuffer(nBytes, FrameBufferRule::AtLeast) != FrameOk) ...
//     ... fill frame.Pixels() ...
//     frame.SetSize(nWidth, nHeight);
//     ApplyFrameTransform(frame, m_nRotation, m_nFlip, m_bInvert, FrameTransform{});
//
// (A family deriving from CKVRCameraBase gets the buffer object and the
// transformation from the kit.)
//
// The operations match the picture library's (CEntityPict::RotateXY_CCW2 with
// the origin as centre, FlipX, FlipY, InvertPixelValues), so a plug-in may use
// either and the station's position conversions hold for both.
#include <cstddef>
#include <cstdint>

enum FrameResult : std::int32_t
{
    FrameOk = 0,
    FrameBadArgument = 1, // null variables, a size of 0, a size beyond the buffer, an angle not 0/90/180/270
    FrameTooLarge = 2,    // more than kMaxFrameBytes
    FrameNoMemory = 3,    // new[] failed; the caller's buffer is then null and the size 0 x 0
};

// When the caller's buffer must be replaced.
enum class FrameBufferRule
{
    AtLeast, // only when the caller's width x height is smaller than needed
    Exact,   // whenever the caller's width x height differs from what is needed
};

// No camera of this system delivers more; a device that claims more is wrong.
inline constexpr std::size_t kMaxFrameBytes = std::size_t(1) << 28;

// Bytes of a width x height frame; 0 when either is not positive.
std::size_t FrameBytes(std::int32_t nWidth, std::int32_t nHeight);

// Short English reason for a FrameResult, for logs.
const char* FrameResultText(FrameResult result);

class CCameraFrame
{
public:
    CCameraFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels);
    CCameraFrame(const CCameraFrame&) = delete;
    CCameraFrame& operator=(const CCameraFrame&) = delete;

    // Makes the caller's buffer hold at least nBytes: a null pointer gets a new
    // array; otherwise the caller's width x height decides by the rule whether
    // the old array is freed and replaced or reused. Width and height are left
    // alone (SetSize stores them once the frame is in).
    FrameResult PrepareBuffer(std::size_t nBytes, FrameBufferRule rule);

    std::uint8_t* Pixels() const { return m_ppPixels != nullptr ? *m_ppPixels : nullptr; }
    std::int32_t Width() const { return m_pnWidth != nullptr ? *m_pnWidth : 0; }
    std::int32_t Height() const { return m_pnHeight != nullptr ? *m_pnHeight : 0; }
    // The caller's own variables, for code that hands them on (CLentPicture).
    std::int32_t* WidthVariable() const { return m_pnWidth; }
    std::int32_t* HeightVariable() const { return m_pnHeight; }
    std::uint8_t** PixelsVariable() const { return m_ppPixels; }

    // Stores the delivered frame's size into the caller's variables.
    // FrameBadArgument (nothing stored) when it would not fit the buffer that
    // PrepareBuffer made or kept.
    FrameResult SetSize(std::int32_t nWidth, std::int32_t nHeight);

    // True unless rotation, flip and inversion are all off.
    static bool NeedsTransform(std::int32_t nRotation, std::int32_t nFlip, bool bInvert)
    {
        return nRotation != 0 || nFlip != 0 || bInvert;
    }

    // Counter-clockwise in the column (x) / row (y) plane, as the picture
    // library rotates: for 90 the new pixel (i, j) is the old (H - 1 - j, i),
    // which on a top-first display turns the image clockwise. 90 and 270 swap
    // width and height and replace the buffer (the old one is freed); 180
    // works in place. Any other angle: FrameBadArgument, frame unchanged.
    FrameResult RotateCCW(std::int32_t nDegrees);
    // Left to right (column order).
    void FlipX();
    // Top to bottom (row order).
    void FlipY();
    // value := 255 - value.
    void Invert();

    // False when the caller passed a null width, height or pixel-pointer variable.
    bool Valid() const;

private:

    std::int32_t* m_pnWidth;
    std::int32_t* m_pnHeight;
    std::uint8_t** m_ppPixels;
    std::size_t m_nCapacity = 0; // known bytes of the buffer; 0 = not known
};

// One family's frame transformation: the order of the steps ('r' rotate,
// 'f' mirror, 'i' invert) and which mirror m_nFlip 1 and 2 call for.
struct FrameTransform
{
    char szOrder[4] = {'r', 'f', 'i', '\0'};
    bool bFlip1IsFlipY = true; // 1 = FlipY (top to bottom), 2 = FlipX; false: the other way round
};

// The steps in the family's order, skipped when rotation, flip and inversion
// are all off. A rotation other than 0, 90, 180, 270 and a flip other than 1
// or 2 leave the frame as it is; the only failure is FrameNoMemory (the frame
// then stays unrotated).
FrameResult ApplyFrameTransform(CCameraFrame& frame, std::int32_t nRotation, std::int32_t nFlip, bool bInvert,
                                const FrameTransform& how);
