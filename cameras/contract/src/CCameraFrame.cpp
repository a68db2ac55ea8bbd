/*
 * Fills and rearranges a caller-owned grey frame through three pointers to its width, height and
 * pixel block, so a change is at once visible to the caller. A capture first calls PrepareBuffer
 * for room, then writes pixels and calls SetSize. Turning, mirroring and inverting come
 * afterwards, singly or through ApplyFrameTransform, which runs them in the order a plug-in's
 * letter string gives. PrepareBuffer and quarter turns may replace the block, so a pixel pointer
 * taken before them must be read again. Allocation failures come back as results, not as
 * exceptions.
 */
#include "CCameraFrame.h"

#include <algorithm>
#include <new>

std::size_t FrameBytes(std::int32_t nWidth, std::int32_t nHeight)
{
    // Zero stands for "no room" or "no pixels" in the callers below. Widening both factors before
    // multiplying matters: 50000 by 50000 overflows 32 bits signed.
    if (nWidth <= 0 || nHeight <= 0)
        return 0;
    return static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight);
}

const char* FrameResultText(FrameResult result)
{
    switch (result)
    {
    case FrameOk:
        return "done";
    case FrameBadArgument:
        return "frame size, buffer or angle not usable";
    case FrameTooLarge:
        return "frame larger than a camera can deliver";
    case FrameNoMemory:
        return "out of memory for the frame buffer";
    }
    return "unknown frame result";
}

CCameraFrame::CCameraFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels)
    : m_pnWidth(pnWidth), m_pnHeight(pnHeight), m_ppPixels(ppPixels)
{
}

bool CCameraFrame::Valid() const
{
    return m_pnWidth != nullptr && m_pnHeight != nullptr && m_ppPixels != nullptr;
}

// Makes the caller's block hold nBytes without setting the frame size, which is left to SetSize.
// An oversized request is refused before the old block is touched.
FrameResult CCameraFrame::PrepareBuffer(std::size_t nBytes, FrameBufferRule rule)
{
    if (!Valid() || nBytes == 0)
        return FrameBadArgument;
    if (nBytes > kMaxFrameBytes)
        return FrameTooLarge;

    if (*m_ppPixels != nullptr)
    {
        // The caller's size is all we know of its buffer; a negative or zero
        // size counts as no room.
        std::size_t nHave = FrameBytes(*m_pnWidth, *m_pnHeight);
        // With 307200 bytes wanted for 640 by 480 and a caller size of 640 by 960, nHave is
        // 614400: Exact replaces the block, the other rule keeps it.
        bool bReplace = rule == FrameBufferRule::Exact ? nHave != nBytes : nHave < nBytes;
        if (!bReplace)
        {
            // The real room is recorded, not nBytes, so SetSize may later accept a frame larger
            // than the one asked for.
            m_nCapacity = nHave;
            return FrameOk;
        }
        // Freed before the new request, so two frames are not held at once; the old pixels are
        // lost.
        delete[] *m_ppPixels;
        *m_ppPixels = nullptr;
    }

    std::uint8_t* pNew = new (std::nothrow) std::uint8_t[nBytes];
    if (pNew == nullptr)
    {
        // Never leave the caller with a pointer to the freed block.
        *m_pnWidth = 0;
        *m_pnHeight = 0;
        m_nCapacity = 0;
        return FrameNoMemory;
    }
    *m_ppPixels = pNew;
    m_nCapacity = nBytes;
    return FrameOk;
}

FrameResult CCameraFrame::SetSize(std::int32_t nWidth, std::int32_t nHeight)
{
    if (!Valid() || nWidth < 0 || nHeight < 0)
        return FrameBadArgument;
    // A capacity of 0 means no room is known, and the size is then taken unchecked.
    if (m_nCapacity != 0 && FrameBytes(nWidth, nHeight) > m_nCapacity)
        return FrameBadArgument;
    *m_pnWidth = nWidth;
    *m_pnHeight = nHeight;
    return FrameOk;
}

// For the rows 0 1 2 / 3 4 5, 90 gives 3 0 / 4 1 / 5 2 and 270 gives 2 5 / 1 4 / 0 3. Quarter
// turns exchange width and height; 180 keeps them.
FrameResult CCameraFrame::RotateCCW(std::int32_t nDegrees)
{
    if (nDegrees == 0)
        return FrameOk;
    if (nDegrees != 90 && nDegrees != 180 && nDegrees != 270)
        return FrameBadArgument;
    if (!Valid() || *m_ppPixels == nullptr)
        return FrameBadArgument;
    const std::int32_t w = *m_pnWidth;
    const std::int32_t h = *m_pnHeight;
    const std::size_t n = FrameBytes(w, h);
    if (n == 0)
        return FrameOk;
    std::uint8_t* p = *m_ppPixels;

    if (nDegrees == 180)
    {
        // Pixel (i, j) sits at i * w + j; reversing the whole block moves it to (h - 1 - i, w - 1
        // - j), which is the half turn, with no second buffer.
        std::reverse(p, p + n);
        return FrameOk;
    }

    // A quarter turn cannot be done in place here, so it needs a second block. If that fails, the
    // old frame and its size are still intact.
    std::uint8_t* q = new (std::nothrow) std::uint8_t[n];
    if (q == nullptr)
        return FrameNoMemory;
    // New frame: width h, height w. Tiles keep both sides in cache.
    const std::size_t nw = static_cast<std::size_t>(h);
    constexpr std::int32_t kTile = 32;
    for (std::int32_t i0 = 0; i0 < w; i0 += kTile)
    {
        const std::int32_t i1 = std::min(w, i0 + kTile);
        for (std::int32_t j0 = 0; j0 < h; j0 += kTile)
        {
            const std::int32_t j1 = std::min(h, j0 + kTile);
            for (std::int32_t i = i0; i < i1; ++i)
            {
                std::uint8_t* row = q + static_cast<std::size_t>(i) * nw;
                for (std::int32_t j = j0; j < j1; ++j)
                {
                    // 90: new (i, j) = old (h - 1 - j, i); 270: new (i, j) = old (j, w - 1 - i).
                    const std::size_t src = nDegrees == 90
                                                ? static_cast<std::size_t>(h - 1 - j) * static_cast<std::size_t>(w) +
                                                      static_cast<std::size_t>(i)
                                                : static_cast<std::size_t>(j) * static_cast<std::size_t>(w) +
                                                      static_cast<std::size_t>(w - 1 - i);
                    row[j] = p[src];
                }
            }
        }
    }
    delete[] p;
    *m_ppPixels = q;
    *m_pnWidth = h;
    *m_pnHeight = w;
    // The new block holds exactly n bytes, even when the old one had spare room.
    m_nCapacity = n;
    return FrameOk;
}

// Mirrors left to right by reversing each row. A negative width counts as 0, so nothing moves.
void CCameraFrame::FlipX()
{
    if (!Valid() || *m_ppPixels == nullptr)
        return;
    const std::size_t w = static_cast<std::size_t>(std::max(*m_pnWidth, 0));
    const std::int32_t h = *m_pnHeight;
    for (std::int32_t i = 0; i < h; ++i)
    {
        std::uint8_t* row = *m_ppPixels + static_cast<std::size_t>(i) * w;
        std::reverse(row, row + w);
    }
}

void CCameraFrame::FlipY()
{
    if (!Valid() || *m_ppPixels == nullptr || *m_pnWidth <= 0)
        return;
    const std::size_t w = static_cast<std::size_t>(*m_pnWidth);
    std::uint8_t* top = *m_ppPixels;
    // Rows are exchanged from the outside inwards; the middle row of an odd height stays where it
    // is.
    for (std::int32_t a = 0, b = *m_pnHeight - 1; a < b; ++a, --b)
        std::swap_ranges(top + static_cast<std::size_t>(a) * w, top + static_cast<std::size_t>(a + 1) * w,
                         top + static_cast<std::size_t>(b) * w);
}

void CCameraFrame::Invert()
{
    if (!Valid() || *m_ppPixels == nullptr)
        return;
    std::uint8_t* p = *m_ppPixels;
    const std::size_t n = FrameBytes(*m_pnWidth, *m_pnHeight);
    for (std::size_t k = 0; k < n; ++k)
        p[k] = static_cast<std::uint8_t>(255 - p[k]);
}

// The letter order changes the picture: a mirror after a quarter turn works on the turned rows.
// Unknown letters are skipped.
FrameResult ApplyFrameTransform(CCameraFrame& frame, std::int32_t nRotation, std::int32_t nFlip, bool bInvert,
                                const FrameTransform& how)
{
    if (!CCameraFrame::NeedsTransform(nRotation, nFlip, bInvert))
        return FrameOk;
    for (const char* p = how.szOrder; *p != '\0'; ++p)
    {
        switch (*p)
        {
        case 'r':
            // Only lack of memory stops the sequence; an angle such as 45 leaves the frame
            // unturned and the next letters still run.
            if (frame.RotateCCW(nRotation) == FrameNoMemory)
                return FrameNoMemory;
            break;
        case 'f':
            if (nFlip == 1 || nFlip == 2)
            {
                // With bFlip1IsFlipY true, code 1 mirrors top to bottom and 2 left to right; with
                // false they are exchanged.
                if ((nFlip == 1) == how.bFlip1IsFlipY)
                    frame.FlipY();
                else
                    frame.FlipX();
            }
            break;
        case 'i':
            if (bInvert)
                frame.Invert();
            break;
        default:
            break;
        }
    }
    return FrameOk;
}
