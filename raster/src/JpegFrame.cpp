#include "JpegFrame.h"

#include "CEntityPict.h"
#include "ErrorReporter.h"
#include "KVRJpegRows.h"
#include "KVRStringTable.h"
#include "RasterRows.h"
#include "RasterState.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Where a decoded pixel (x, y) lands: x' = ax x + bx y + cx, y' = ay x + by y + cy,
// in a picture of width x height. Built from the steps the general road
// takes one after another (quarter turns clockwise, then the flips).
struct Placement
{
    int ax = 1, bx = 0, cx = 0;
    int ay = 0, by = 1, cy = 0;
    int width = 0, height = 0;

    bool Transposed() const { return ax == 0; }
    void Turn(int quarters)
    {
        const Placement p = *this;
        if (quarters == 1) // x' = h - 1 - y, y' = x
        {
            ax = -p.ay, bx = -p.by, cx = p.height - 1 - p.cy;
            ay = p.ax, by = p.bx, cy = p.cx;
            std::swap(width, height);
        }
        else if (quarters == 2)
        {
            FlipX();
            FlipY();
        }
        else if (quarters == 3) // x' = y, y' = w - 1 - x
        {
            ax = p.ay, bx = p.by, cx = p.cy;
            ay = -p.ax, by = -p.bx, cy = p.width - 1 - p.cx;
            std::swap(width, height);
        }
    }
    void FlipX() { ax = -ax, bx = -bx, cx = width - 1 - cx; }
    void FlipY() { ay = -ay, by = -by, cy = height - 1 - cy; }
};

void InvertRow(std::uint8_t* row, int width)
{
    for (int x = 0; x < width; ++x)
        row[x] = std::uint8_t(255 - row[x]);
}

#if defined(__SSE2__)
__m128i Reversed(__m128i v)
{
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
#endif

void ReverseRow(std::uint8_t* row, int width)
{
    int i = 0, k = width;
#if defined(__SSE2__)
    // Sixteen bytes from each end, each block reversed, swapped.
    for (; k - i >= 32; i += 16, k -= 16)
    {
        auto* front = reinterpret_cast<__m128i*>(row + i);
        auto* back = reinterpret_cast<__m128i*>(row + k - 16);
        const __m128i a = _mm_loadu_si128(front), b = _mm_loadu_si128(back);
        _mm_storeu_si128(front, Reversed(b));
        _mm_storeu_si128(back, Reversed(a));
    }
#endif
    std::reverse(row + i, row + k);
}

class CJpegFrameRows final : public IKVRJpegRows
{
public:
    CJpegFrameRows(CEntityPict& picture, const RasterOptions& options, bool flipVertical)
        : m_pict(picture), m_options(options), m_bFlipVertical(flipVertical)
    {
    }

    bool Begin(int width, int height, double dpiX, double dpiY, bool grey) override
    {
        m_nSourceWidth = width;
        m_bGrey = grey;
        m_place.width = width;
        m_place.height = height;
        std::int32_t rotation = m_options.Rotation;
        if (rotation >= 360)
            rotation %= 360;
        rotation = rotation / 90 * 90;
        if (rotation == 90 || rotation == 180 || rotation == 270)
            m_place.Turn(rotation / 90);
        if (rotation == 90 || rotation == 270)
            std::swap(dpiX, dpiY);
        if (m_options.Flags & RasterFlipTopBottom)
            m_place.FlipY();
        if (m_options.Flags & RasterFlipLeftRight)
            m_place.FlipX();
        if (m_bFlipVertical)
            m_place.FlipY();
        m_bInk = !m_options.Invert;

        // Straight into the picture's rows when nothing is to be rearranged
        // across rows; else through a few rows of scratch.
        m_bDirect = grey && !m_place.Transposed();
        if (!m_bDirect)
        {
            m_pScratch.reset(new (std::nothrow) std::uint8_t[std::size_t(width) * (grey ? 1 : 4) * kRing]);
            if (m_place.Transposed() && !grey)
                m_pGreyStrip.reset(new (std::nothrow) std::uint8_t[std::size_t(width) * kRing]);
            if (!m_pScratch || (m_place.Transposed() && !grey && !m_pGreyStrip))
                return false;
        }

        // A failed decode gives the picture back as it came (Restore); its
        // old buffer goes only once the new one is filled (Commit).
        const std::int64_t pixels = std::int64_t(m_place.width) * m_place.height;
        if (pixels > CEntityPict::MaxPixels)
            return false;
        const bool keep = m_pict.m_pPixels && std::int64_t(m_pict.m_nWidth) * m_pict.m_nHeight == pixels;
        std::uint8_t* fresh = nullptr;
        if (!keep && !(fresh = new (std::nothrow) std::uint8_t[std::size_t(pixels)]))
            return false;
        m_before = {m_pict.m_nStatus,       m_pict.m_nWidth,       m_pict.m_nHeight,
                    m_pict.m_dResolutionX, m_pict.m_dResolutionY, m_pict.m_pPixels};
        m_bStarted = true;
        if (fresh)
            m_pict.m_pPixels = fresh;
        m_pict.m_nStatus = 1;
        m_pict.m_nWidth = m_place.width;
        m_pict.m_nHeight = m_place.height;
        m_pict.m_dResolutionX = dpiX;
        m_pict.m_dResolutionY = dpiY;
        return true;
    }

    std::uint8_t* Row(int y) override
    {
        if (m_bDirect)
            return m_pict.Row(m_place.by * y + m_place.cy);
        return m_pScratch.get() + std::size_t(y % kRing) * std::size_t(m_nSourceWidth) * (m_bGrey ? 1 : 4);
    }

    bool Rows(int first, int end) override
    {
        const int w = m_nSourceWidth;
        for (int y = first; y < end; ++y)
        {
            if (!m_place.Transposed())
            {
                std::uint8_t* out = m_pict.Row(m_place.by * y + m_place.cy);
                if (m_bDirect)
                {
                    if (m_bInk)
                        InvertRow(out, w);
                }
                else
                    ColourRowToGrey(Row(y), 4, w, m_bInk, out);
                if (m_place.ax < 0)
                    ReverseRow(out, w);
            }
            else if (m_bGrey)
            {
                if (m_bInk)
                    InvertRow(Row(y), w);
            }
            else
                ColourRowToGrey(Row(y), 4, w, m_bInk, GreyRow(y));
            if (y % 100 == 0 && QueryRasterProgress(10, y, SourceRows()) == 14)
            {
                m_nAbortedAt = y;
                return false;
            }
        }
        if (m_place.Transposed())
        {
            // Sixteen rows at a time become sixteen columns; the last few
            // once the image is complete.
            for (; m_nGroup + kGroup <= end; m_nGroup += kGroup)
                ScatterGroup(m_nGroup);
            if (end == SourceRows())
            {
                Scatter(m_nGroup, end);
                m_nGroup = end;
            }
        }
        return true;
    }

    void Commit()
    {
        if (m_bStarted && m_before.pixels != m_pict.m_pPixels)
            delete[] m_before.pixels;
        m_bStarted = false;
    }
    void Restore()
    {
        if (!m_bStarted)
            return;
        if (m_before.pixels != m_pict.m_pPixels)
            delete[] m_pict.m_pPixels;
        m_pict.m_nStatus = m_before.status;
        m_pict.m_nWidth = m_before.width;
        m_pict.m_nHeight = m_before.height;
        m_pict.m_dResolutionX = m_before.dpiX;
        m_pict.m_dResolutionY = m_before.dpiY;
        m_pict.m_pPixels = m_before.pixels;
        m_bStarted = false;
    }
    ~CJpegFrameRows() { Restore(); }

    int AbortedAt() const { return m_nAbortedAt; }
    int SourceRows() const { return m_place.Transposed() ? m_place.width : m_place.height; }

private:
    // Rows asked for run at most 16 ahead of the finished ones, and up to
    // 15 finished rows wait for their group: 32 rows of scratch in turn.
    static constexpr int kRing = 32;
    static constexpr int kGroup = 16;

    const std::uint8_t* GreyRowOf(int y) const
    {
        const std::uint8_t* ring = m_bGrey ? m_pScratch.get() : m_pGreyStrip.get();
        return ring + std::size_t(y % kRing) * std::size_t(m_nSourceWidth);
    }
    std::uint8_t* GreyRow(int y) { return const_cast<std::uint8_t*>(GreyRowOf(y)); }


    // Decoded rows first .. end - 1 become columns: each picture row gets
    // a run of end - first bytes.
    void Scatter(int first, int end, int firstColumn = 0)
    {
        for (int x = firstColumn; x < m_nSourceWidth; ++x)
        {
            std::uint8_t* out = m_pict.Row(m_place.ay * x + m_place.cy);
            for (int y = first; y < end; ++y)
                out[m_place.bx * y + m_place.cx] = GreyRowOf(y)[x];
        }
    }

    // Rows y0 .. y0 + 15, in blocks of 16 x 16 turned over in registers.
    void ScatterGroup(int y0)
    {
        int x0 = 0;
#if defined(__SSE2__)
        const bool reversed = m_place.bx < 0;
        // The run of 16 bytes that rows y0 .. y0 + 15 give each picture row.
        const int column = reversed ? m_place.cx - y0 - (kGroup - 1) : m_place.cx + y0;
        for (; x0 + 16 <= m_nSourceWidth; x0 += 16)
        {
            __m128i v[16], n[16];
            for (int k = 0; k < 16; ++k)
                v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(GreyRowOf(y0 + k) + x0));
            // Four rounds of interleaving rows i and i + 8 transpose the block.
            for (int round = 0; round < 4; ++round)
            {
                for (int i = 0; i < 8; ++i)
                {
                    n[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
                    n[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
                }
                for (int i = 0; i < 16; ++i)
                    v[i] = n[i];
            }
            for (int i = 0; i < 16; ++i)
            {
                std::uint8_t* out = m_pict.Row(m_place.ay * (x0 + i) + m_place.cy) + column;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), reversed ? Reversed(v[i]) : v[i]);
            }
        }
#endif
        Scatter(y0, y0 + kGroup, x0);
    }

    CEntityPict& m_pict;
    const RasterOptions m_options;
    const bool m_bFlipVertical;
    Placement m_place;
    int m_nSourceWidth = 0;
    bool m_bGrey = false;
    bool m_bInk = false;
    bool m_bDirect = false;
    int m_nAbortedAt = -1;
    int m_nGroup = 0; // first decoded row not yet scattered
    struct
    {
        std::int32_t status, width, height;
        double dpiX, dpiY;
        std::uint8_t* pixels;
    } m_before{};
    bool m_bStarted = false;
    std::unique_ptr<std::uint8_t[]> m_pScratch, m_pGreyStrip;
};
} // namespace

bool TranslateJpegToPict(const void* data, std::size_t size, CEntityPict* picture, const RasterOptions* options,
                         bool flipVertical, std::int32_t& result)
{
    const RasterOptions chosen = options ? *options : RasterOptions{};
    // A crop window is the general road's.
    if (!picture || chosen.CropX > 0 || chosen.CropY > 0)
        return false;
    try
    {
        CJpegFrameRows rows(*picture, chosen, flipVertical);
        const KVRImageStatus status = KVRDecodeJpegRows(data, size, rows);
        if (rows.AbortedAt() >= 0)
        {
            rows.Commit();
            LogError(LoadMessageString(15, rows.AbortedAt(), rows.SourceRows()));
            result = 14;
            return true;
        }
        if (status != Ok)
            return false;
        rows.Commit();
        picture->m_nFlags |= CEntityPict::FlagGrey;
        if (flipVertical)
            picture->m_nFlags |= CEntityPict::FlagMirrored;
        picture->m_pt1.Initialize(picture->m_pt2);
        result = 0;
        return true;
    }
    catch (...)
    {
        return false;
    }
}
