/*
 * Draws a grey picture with one mark and encodes it as a JPEG through libjpeg-turbo or as a BMP
 * built by hand. DrawMark produces the pixels, rows from the top with no padding, and both
 * encoders take that layout as given. MarkName and ParseMarkKind tie the kinds to the words used
 * on the command line and in the log. No state is shared between the functions.
 */
#include "FrameImage.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace smartcam
{

const char* MarkName(MarkKind k)
{
    switch (k)
    {
    case MarkKind::Circle:
        return "circle";
    case MarkKind::Cross:
        return "cross";
    case MarkKind::L:
        return "L";
    case MarkKind::Ring:
        return "ring";
    }
    return "?";
}

std::optional<MarkKind> ParseMarkKind(const std::string& s)
{
    // Compares against MarkName, so the two directions cannot disagree, and case matters. A new
    // kind has to be added to this list as well as to MarkName and the drawing switch.
    for (MarkKind k : {MarkKind::Circle, MarkKind::Cross, MarkKind::L, MarkKind::Ring})
        if (s == MarkName(k))
            return k;
    return std::nullopt;
}

Grey DrawMark(int nWidth, int nHeight, uint8_t nBackground, uint8_t nInk, MarkKind kind, int nRow, int nCol,
              int nSize)
{
    Grey g;
    g.nWidth = nWidth;
    g.nHeight = nHeight;
    g.pixels.assign(static_cast<size_t>(nWidth) * nHeight, nBackground);
    // With nSize 80, h is 40 and t is 16: the disc reaches 1600 in squared distance, the ring's
    // hole 24 * 24 = 576, and the L's left bar covers offsets -40 to -25. Squared distances avoid
    // a square root for every pixel.
    const int h = nSize / 2;
    const int t = std::max(2, nSize / 5);
    const long r2 = long{h} * h;
    const long rin2 = long{std::max(0, h - t)} * std::max(0, h - t);
    // The box is clipped to the picture, so a mark near the border is cut off there and one wholly
    // outside leaves the loops with nothing to do.
    const int r0 = std::max(0, nRow - h), r1 = std::min(nHeight - 1, nRow + h);
    const int c0 = std::max(0, nCol - h), c1 = std::min(nWidth - 1, nCol + h);
    for (int r = r0; r <= r1; ++r)
    {
        for (int c = c0; c <= c1; ++c)
        {
            const int dr = r - nRow, dc = c - nCol;
            const long d2 = long{dr} * dr + long{dc} * dc;
            bool bInk = false;
            switch (kind)
            {
            case MarkKind::Circle:
                bInk = d2 <= r2;
                break;
            case MarkKind::Ring:
                bInk = d2 <= r2 && d2 > rin2;
                break;
            case MarkKind::Cross:
                bInk = std::abs(dr) <= t / 2 || std::abs(dc) <= t / 2;
                break;
            case MarkKind::L:
                bInk = dc < -h + t || dr > h - t;
                break;
            }
            if (bInk)
                g.pixels[static_cast<size_t>(r) * nWidth + c] = nInk;
        }
    }
    return g;
}

std::vector<uint8_t> EncodeJpeg(const Grey& g, int nQuality, std::string& strError)
{
    tjhandle tj = tjInitCompress();
    if (tj == nullptr)
    {
        strError = "turbojpeg: cannot start a compressor";
        return {};
    }
    unsigned char* pJpeg = nullptr;
    unsigned long nJpeg = 0;
    std::vector<uint8_t> out;
    // With a null pJpeg the library allocates the buffer itself, which is why it must go back
    // through tjFree and is copied into the vector first. The width is passed twice because it is
    // also the row pitch.
    if (tjCompress2(tj, g.pixels.data(), g.nWidth, g.nWidth, g.nHeight, TJPF_GRAY, &pJpeg, &nJpeg,
                    TJSAMP_GRAY, nQuality, TJFLAG_FASTDCT) == 0)
    {
        out.assign(pJpeg, pJpeg + nJpeg);
    }
    else
    {
        strError = std::string("turbojpeg: ") + tjGetErrorStr2(tj);
    }
    tjFree(pJpeg);
    tjDestroy(tj);
    return out;
}

namespace
{
void Put16(uint8_t* p, uint32_t n)
{
    p[0] = static_cast<uint8_t>(n);
    p[1] = static_cast<uint8_t>(n >> 8);
}
void Put32(uint8_t* p, uint32_t n)
{
    Put16(p, n);
    Put16(p + 2, n >> 16);
}
} // namespace

std::vector<uint8_t> EncodeBmp(const Grey& g)
{
    // BMP rows are padded to a multiple of four bytes: a width of 5 takes 8. The padding stays
    // zero from the vector's initial fill. The pixels start after both headers and the palette, at
    // 14 + 40 + 1024 = 1078.
    const uint32_t nStride = (static_cast<uint32_t>(g.nWidth) + 3u) & ~3u;
    const uint32_t nOffset = 14 + 40 + 256 * 4;
    std::vector<uint8_t> out(nOffset + nStride * static_cast<uint32_t>(g.nHeight), 0);
    uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<uint32_t>(out.size()));
    Put32(p + 10, nOffset);
    Put32(p + 14, 40);
    Put32(p + 18, static_cast<uint32_t>(g.nWidth));
    // A positive height declares the rows bottom-up, so the copy loop below must write the top row
    // last in the file.
    Put32(p + 22, static_cast<uint32_t>(g.nHeight));
    Put16(p + 26, 1);
    Put16(p + 28, 8);
    Put32(p + 34, nStride * static_cast<uint32_t>(g.nHeight));
    Put32(p + 38, 2835);
    Put32(p + 42, 2835);
    Put32(p + 46, 256);
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint8_t* e = p + 54 + i * 4;
        e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
    }
    for (int r = 0; r < g.nHeight; ++r)
        std::memcpy(p + nOffset + static_cast<size_t>(g.nHeight - 1 - r) * nStride,
                    g.pixels.data() + static_cast<size_t>(r) * g.nWidth, static_cast<size_t>(g.nWidth));
    return out;
}

} // namespace smartcam
