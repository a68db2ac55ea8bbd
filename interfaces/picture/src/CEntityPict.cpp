/*
 * Manages the pixel buffer of the grey picture and runs its operations, and merges shape bounds.
 * An operation on a region first resolves it against the picture, then wraps it in a view
 * (pointer, size, stride) that the kvrpict kernels work on. Where a buffer has to be replaced, the
 * new one is obtained before the old one is released: Initialize, Crop, Stretch and the rotation
 * then leave the picture unchanged when memory runs out, while the copying operations empty it.
 * Exceptions from the kernels and work space are caught here and become a result and a log record.
 */
#include "CEntityPict.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <numbers>
#include <utility>

#include "PictKernels.h"
#include "PictLog.h"

namespace
{
// A region resolved against the picture, inclusive.
struct Region
{
    // The defaults describe an empty region, as the first row 0 lies beyond the last row -1.
    std::int32_t i0 = 0, j0 = 0, i1 = -1, j1 = -1;
    bool Empty() const { return i0 > i1 || j0 > j1; }
};

// Only the last values are pulled back into the picture; a first value beyond it stays. With 10
// rows, rows -1 to 20 become 0 to 9, but rows 12 to 20 become 12 to 9, which Empty() reports.
Region Resolve(const CEntityPict& pict, std::int32_t firstI, std::int32_t firstJ, std::int32_t lastI,
               std::int32_t lastJ)
{
    Region r;
    if (pict.IsEmpty())
        return r;
    r.i0 = std::max(0, firstI);
    r.j0 = std::max(0, firstJ);
    r.i1 = lastI < 0 || lastI >= pict.m_nHeight ? pict.m_nHeight - 1 : lastI;
    r.j1 = lastJ < 0 || lastJ >= pict.m_nWidth ? pict.m_nWidth - 1 : lastJ;
    return r;
}

// The region must not be empty. The view owns nothing and is stale once the picture's buffer is
// replaced. Its pointer stays writable even though the picture is const here, which is how the
// in-place operations use it.
kvrpict::View ViewOf(const CEntityPict& pict, const Region& r)
{
    kvrpict::View v;
    v.p = pict.m_pPixels + std::int64_t(r.i0) * pict.m_nWidth + r.j0;
    v.width = r.j1 - r.j0 + 1;
    v.height = r.i1 - r.i0 + 1;
    // The stride is the width of the whole picture, not of the region. In a picture 100 wide, a
    // region starting at row 2, column 5 begins at byte 205 and its next row at 305.
    v.stride = pict.m_nWidth;
    return v;
}

kvrpict::View ViewOf(const CEntityPict& pict)
{
    return ViewOf(pict, Region{0, 0, pict.m_nHeight - 1, pict.m_nWidth - 1});
}

// Null means either no memory or a count of 0, so callers must check the count to tell them apart.
// Without zeroed the bytes are undefined, which suits only callers that write every one of them.
std::uint8_t* NewPixels(std::int64_t count, bool zeroed)
{
    if (count <= 0)
        return nullptr;
    return zeroed ? new (std::nothrow) std::uint8_t[std::size_t(count)]() : new (std::nothrow) std::uint8_t[std::size_t(count)];
}

bool SizeOk(std::int32_t width, std::int32_t height)
{
    // The product is formed in 64 bits: 65536 x 65536 is 2^32, which does not fit in 32 bits and
    // could slip past the limit.
    return width >= 0 && height >= 0 && std::int64_t(width) * height <= CEntityPict::MaxPixels;
}

// Everything but the pixels: the copy and the move differ only in those.
void CopyDescription(CEntityPict& to, const CEntityPict& from)
{
    // The size is part of the description, so the caller has to see to it that the buffer holds
    // just as many pixels as the size copied here.
    to.m_nFlags = from.m_nFlags;
    to.m_nStatus = from.m_nStatus;
    to.m_pt1 = from.m_pt1;
    to.m_pt2 = from.m_pt2;
    to.m_nWidth = from.m_nWidth;
    to.m_nHeight = from.m_nHeight;
    to.m_dResolutionX = from.m_dResolutionX;
    to.m_dResolutionY = from.m_dResolutionY;
}
} // namespace

// Rows 2 to 5 with 3 pixels and rows 4 to 9 with 6 pixels give rows 2 to 9 with 9 pixels. The
// counts are simply added, so a pixel covered by both records counts twice.
void CPictRgn::Union(const CPictRgn& other)
{
    // Without the two checks for empty, the zeros of an empty record would pull the first row and
    // column to 0.
    if (other.IsEmpty())
        return;
    if (IsEmpty())
    {
        *this = other;
        return;
    }
    m_nFirstI = std::min(m_nFirstI, other.m_nFirstI);
    m_nLastI = std::max(m_nLastI, other.m_nLastI);
    m_nFirstJ = std::min(m_nFirstJ, other.m_nFirstJ);
    m_nLastJ = std::max(m_nLastJ, other.m_nLastJ);
    m_nCount += other.m_nCount;
}

// A constructor has no result to return, so a failed copy shows only in the new picture being
// empty.
CEntityPict::CEntityPict(const CEntityPict& other)
{
    Copy(other);
}

// Relies on the member initializers having set m_pPixels to null, because the move assignment
// deletes the old buffer first.
CEntityPict::CEntityPict(CEntityPict&& other) noexcept
{
    *this = std::move(other);
}

CEntityPict& CEntityPict::operator=(const CEntityPict& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

CEntityPict& CEntityPict::operator=(CEntityPict&& other) noexcept
{
    // Without this check a move onto itself would delete the very pixels it is about to take.
    if (this == &other)
        return *this;
    delete[] m_pPixels;
    CopyDescription(*this, other);
    m_pPixels = std::exchange(other.m_pPixels, nullptr);
    // The source ends as a valid 0 x 0 picture. Its flags, corner points and resolutions keep
    // their values.
    other.m_nWidth = other.m_nHeight = 0;
    return *this;
}

CEntityPict::~CEntityPict()
{
    delete[] m_pPixels;
}

// Everything that can fail comes before the first change, so on an error the old buffer stays and
// a buffer passed in still belongs to the caller. The status and the corner points are not
// touched.
int CEntityPict::Initialize(std::uint32_t nFlags, std::int32_t nWidth, std::int32_t nHeight, double dResolutionX,
                            double dResolutionY, std::uint8_t* pPixels, const std::uint8_t* pCopyFrom)
{
    if (!SizeOk(nWidth, nHeight))
        return PictBadArgument;
    const std::int64_t count = std::int64_t(nWidth) * nHeight;
    std::uint8_t* pixels = pPixels;
    if (!pixels && count > 0)
    {
        // Zeroing is skipped when pCopyFrom is given, since the copy below writes all of the
        // bytes.
        pixels = NewPixels(count, pCopyFrom == nullptr);
        if (!pixels)
            return PictNoMemory;
    }
    // The caller may pass the picture's own buffer to give it a new description; it must then not
    // be deleted here.
    if (m_pPixels != pixels)
        delete[] m_pPixels;
    m_pPixels = count > 0 ? pixels : nullptr;
    if (count == 0 && pixels && pixels != m_pPixels)
        delete[] pixels; // an adopted buffer for no pixels is still ours to release
    // memmove rather than memcpy, because the source may overlap a buffer that was just adopted.
    if (pCopyFrom && m_pPixels)
        std::memmove(m_pPixels, pCopyFrom, std::size_t(count));
    m_nFlags = nFlags;
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_dResolutionX = dResolutionX;
    m_dResolutionY = dResolutionY;
    return PictOk;
}

// A source without pixels still hands over its description, so this picture can end with a size
// but no buffer, which IsEmpty() counts as empty.
bool CEntityPict::Copy(const CEntityPict& other)
{
    if (this == &other)
        return true;
    std::uint8_t* pixels = nullptr;
    const std::int64_t count = other.m_pPixels ? std::int64_t(std::max(other.m_nWidth, 0)) * std::max(other.m_nHeight, 0) : 0;
    // The search copies whole frames into the same pictures pass after pass:
    // a buffer that already holds as many pixels takes the copy as it is.
    if (count > 0 && m_pPixels && std::int64_t(std::max(m_nWidth, 0)) * std::max(m_nHeight, 0) == count)
    {
        // Only the number of pixels has to agree, not the shape: a buffer of 200 x 100 takes a
        // picture of 100 x 200, and the description copied next sets the new row length.
        std::memcpy(m_pPixels, other.m_pPixels, std::size_t(count));
        CopyDescription(*this, other);
        return true;
    }
    if (count > 0)
    {
        pixels = NewPixels(count, false);
        if (!pixels)
        {
            // The old pixels are given up on failure, so that a caller who misses the result does
            // not go on with the previous picture's content.
            Clear();
            return false;
        }
        std::memcpy(pixels, other.m_pPixels, std::size_t(count));
    }
    delete[] m_pPixels;
    m_pPixels = pixels;
    CopyDescription(*this, other);
    return true;
}

std::uint8_t* CEntityPict::Detach()
{
    return std::exchange(m_pPixels, nullptr);
}

void CEntityPict::Clear()
{
    delete[] m_pPixels;
    m_pPixels = nullptr;
    m_nWidth = m_nHeight = 0;
}

void CEntityPict::FlipX()
{
    if (IsEmpty())
        return;
    for (std::int32_t i = 0; i < m_nHeight; ++i)
        std::reverse(Row(i), Row(i) + m_nWidth);
}

void CEntityPict::FlipY()
{
    if (IsEmpty())
        return;
    // The indexes meet in the middle. With 5 rows, 0 and 4 then 1 and 3 are swapped, and row 2
    // stays where it is.
    for (std::int32_t i = 0, k = m_nHeight - 1; i < k; ++i, --k)
        std::swap_ranges(Row(i), Row(i) + m_nWidth, Row(k));
}

void CEntityPict::InvertPixelValues()
{
    if (IsEmpty())
        return;
    std::uint8_t* p = m_pPixels;
    const std::size_t n = std::size_t(m_nWidth) * std::size_t(m_nHeight);
    for (std::size_t k = 0; k < n; ++k)
        p[k] = std::uint8_t(255 - p[k]);
}

// Only the pixels and the size change; resolutions and corner points stay as they were, so a
// caller who needs the place of the cropped part has to move the corners itself.
int CEntityPict::Crop(std::int32_t firstI, std::int32_t firstJ, std::int32_t lastI, std::int32_t lastJ)
{
    const Region r = Resolve(*this, firstI, firstJ, lastI, lastJ);
    // A picture without pixels also resolves to an empty region, so IsEmpty() decides which of the
    // two codes is right.
    if (r.Empty())
        return IsEmpty() ? PictEmpty : PictBadArgument;
    const std::int32_t w = r.j1 - r.j0 + 1, h = r.i1 - r.i0 + 1;
    std::uint8_t* pixels = NewPixels(std::int64_t(w) * h, false);
    if (!pixels)
        return PictNoMemory;
    // The new rows are packed at the region's width. This has to run before the old buffer is
    // deleted, as Row() reads from it.
    for (std::int32_t i = 0; i < h; ++i)
        std::memcpy(pixels + std::size_t(i) * std::size_t(w), Row(r.i0 + i) + r.j0, std::size_t(w));
    delete[] m_pPixels;
    m_pPixels = pixels;
    m_nWidth = w;
    m_nHeight = h;
    return PictOk;
}

namespace
{
// Source pixels and weights covering each destination pixel of a box filter.
struct Tap
{
    // The weights belong to neighbouring source pixels: weights[k] goes with source pixel first +
    // k.
    std::int32_t first = 0;
    std::vector<float> weights;
};

// Each destination pixel d covers the source span from d * scale to (d + 1) * scale, and a source
// pixel weighs as much as its share of that span, so the weights sum to 1 up to rounding. From 5
// to 2 pixels the scale is 2.5: the first takes pixels 0, 1, 2 with 0.4, 0.4, 0.2, the second
// pixels 2, 3, 4 with 0.2, 0.4, 0.4.
std::vector<Tap> BoxTaps(std::int32_t srcLen, std::int32_t dstLen)
{
    std::vector<Tap> taps(static_cast<std::size_t>(dstLen));
    const double scale = double(srcLen) / double(dstLen);
    for (std::int32_t d = 0; d < dstLen; ++d)
    {
        const double a = d * scale, b = (d + 1) * scale;
        Tap& t = taps[std::size_t(d)];
        t.first = std::min(srcLen - 1, std::int32_t(std::floor(a)));
        for (std::int32_t s = t.first; s < srcLen && s < b; ++s)
        {
            const double cover = std::min(b, double(s + 1)) - std::max(a, double(s));
            t.weights.push_back(float(cover / scale));
        }
        // Should rounding leave no source pixel inside the span, the first one is taken whole, so
        // a destination pixel never turns black for want of weights.
        if (t.weights.empty())
            t.weights.push_back(1.0f);
    }
    return taps;
}
} // namespace

// Turns an exception from the work space of StretchTo into a result. The picture is still intact
// then, because StretchTo changes members only after its last allocation.
int CEntityPict::Stretch(std::int32_t nWidth, std::int32_t nHeight, bool bSmooth)
{
    try
    {
        return StretchTo(nWidth, nHeight, bSmooth);
    }
    catch (const std::exception&)
    {
        PictLogNoMemory("Stretch", nWidth, nHeight);
        return PictNoMemory;
    }
}

int CEntityPict::StretchTo(std::int32_t nWidth, std::int32_t nHeight, bool bSmooth)
{
    if (nWidth <= 0 || nHeight <= 0 || !SizeOk(nWidth, nHeight))
        return PictBadArgument;
    if (IsEmpty())
        return PictEmpty;
    std::uint8_t* pixels = NewPixels(std::int64_t(nWidth) * nHeight, false);
    if (!pixels)
        return PictNoMemory;
    // Holds the new pixels while the vectors below are allocated; if one of them throws, the
    // buffer is released and not leaked.
    std::unique_ptr<std::uint8_t[]> guard(pixels);
    if (bSmooth)
    {
        // The box filter is done in two passes, first along the rows into a float picture of the
        // new width and old height, then down the columns. Keeping floats in between means the
        // values are rounded to bytes only once.
        const std::vector<Tap> tx = BoxTaps(m_nWidth, nWidth), ty = BoxTaps(m_nHeight, nHeight);
        std::vector<float> across(std::size_t(nWidth) * std::size_t(m_nHeight));
        for (std::int32_t i = 0; i < m_nHeight; ++i)
        {
            const std::uint8_t* src = Row(i);
            float* out = &across[std::size_t(i) * std::size_t(nWidth)];
            for (std::int32_t d = 0; d < nWidth; ++d)
            {
                const Tap& t = tx[std::size_t(d)];
                float sum = 0.0f;
                for (std::size_t k = 0; k < t.weights.size(); ++k)
                    sum += t.weights[k] * float(src[std::size_t(t.first) + k]);
                out[d] = sum;
            }
        }
        for (std::int32_t d = 0; d < nHeight; ++d)
        {
            const Tap& t = ty[std::size_t(d)];
            std::uint8_t* out = pixels + std::size_t(d) * std::size_t(nWidth);
            for (std::int32_t j = 0; j < nWidth; ++j)
            {
                float sum = 0.0f;
                for (std::size_t k = 0; k < t.weights.size(); ++k)
                    sum += t.weights[k] * across[(std::size_t(t.first) + k) * std::size_t(nWidth) + std::size_t(j)];
                // The cast truncates, so adding 0.5 rounds to the nearest value. The clamp keeps a
                // sum slightly above 255 from leaving the byte range.
                out[j] = std::uint8_t(std::clamp(sum + 0.5f, 0.0f, 255.0f));
            }
        }
    }
    else
    {
        for (std::int32_t d = 0; d < nHeight; ++d)
        {
            // Picks the source row under the centre of the new row. From 5 rows to 2 this gives 5
            // / 4 = 1 and 15 / 4 = 3. The result stays below m_nHeight, and 64 bits keep the
            // product from overflowing on large pictures.
            const std::uint8_t* src = Row(std::int32_t((std::int64_t(d) * 2 + 1) * m_nHeight / (std::int64_t(nHeight) * 2)));
            std::uint8_t* out = pixels + std::size_t(d) * std::size_t(nWidth);
            for (std::int32_t j = 0; j < nWidth; ++j)
                out[j] = src[(std::int64_t(j) * 2 + 1) * m_nWidth / (std::int64_t(nWidth) * 2)];
        }
    }
    // Has to come before the size members are replaced, as it needs the old size. A picture of 300
    // dots per inch shrunk from 1000 to 500 columns ends at 150.
    m_dResolutionX *= double(nWidth) / double(m_nWidth);
    m_dResolutionY *= double(nHeight) / double(m_nHeight);
    delete[] m_pPixels;
    m_pPixels = guard.release();
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    return PictOk;
}

// *ppBits and the header are written only on success, so after an error there is nothing to
// release.
int CEntityPict::GetRGBBitmap(BITMAPINFO* pInfo, std::uint8_t** ppBits, int nBitCount) const
{
    if (!pInfo || !ppBits || (nBitCount != 0 && nBitCount != 24 && nBitCount != 32))
        return PictBadArgument;
    if (IsEmpty())
        return PictEmpty;
    const int bits = nBitCount == 32 ? 32 : 24;
    const std::uint32_t rowBytes = DibRowBytes(m_nWidth, bits);
    const std::uint64_t size = std::uint64_t(rowBytes) * std::uint64_t(m_nHeight);
    // The header stores the image size in 32 bits, so a larger bitmap cannot be described.
    if (size > 0xFFFFFFFFu)
        return PictBadArgument;
    // Zeroed because the loop below writes only the pixels; the padding at the end of each row
    // would otherwise be undefined.
    std::uint8_t* out = NewPixels(std::int64_t(size), true);
    if (!out)
        return PictNoMemory;
    const int step = bits / 8;
    for (std::int32_t r = 0; r < m_nHeight; ++r)
    {
        const std::uint8_t* src = Row(m_nHeight - 1 - r);
        std::uint8_t* dst = out + std::size_t(r) * rowBytes;
        for (std::int32_t j = 0; j < m_nWidth; ++j, dst += step)
        {
            dst[0] = dst[1] = dst[2] = src[j];
            if (step == 4)
                dst[3] = 255;
        }
    }
    BITMAPINFOHEADER& h = pInfo->bmiHeader;
    h = BITMAPINFOHEADER{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = m_nWidth;
    h.biHeight = m_nHeight;
    h.biPlanes = 1;
    h.biBitCount = std::uint16_t(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = std::uint32_t(size);
    // Converts dots per inch to pixels per metre with the 39.37 inches of a metre, truncated: 96
    // becomes 3779.
    h.biXPelsPerMeter = std::int32_t(m_dResolutionX * 39.3700787);
    h.biYPelsPerMeter = std::int32_t(m_dResolutionY * 39.3700787);
    *ppBits = out;
    return PictOk;
}

// Works from the histogram, with the variance as the mean square less the squared mean. Half 0 and
// half 255 gives 32512.5 - 16256.25 = 16256.25, whose root is 127.5, so the contrast is 1.
double CEntityPict::GetContrast() const
{
    if (IsEmpty())
        return 0.0;
    std::uint64_t hist[256] = {};
    kvrpict::HistogramFast(ViewOf(*this), hist);
    double n = 0.0, s = 0.0, ss = 0.0;
    for (int k = 0; k < 256; ++k)
    {
        n += double(hist[k]);
        s += double(hist[k]) * k;
        ss += double(hist[k]) * k * k;
    }
    const double mean = s / n;
    // On a flat picture rounding can make the difference slightly negative, and the square root
    // would then give NaN.
    const double var = std::max(0.0, ss / n - mean * mean);
    return std::sqrt(var) / 127.5;
}

std::uint8_t CEntityPict::GetAvgPixelVal(std::int32_t firstI, std::int32_t firstJ, std::int32_t lastI,
                                         std::int32_t lastJ) const
{
    const Region r = Resolve(*this, firstI, firstJ, lastI, lastJ);
    if (r.Empty())
        return 0;
    const kvrpict::View v = ViewOf(*this, r);
    std::uint64_t sum = 0;
    for (std::int32_t i = 0; i < v.height; ++i)
    {
        const std::uint8_t* p = v.Row(i);
        std::uint32_t rowSum = 0;
        for (std::int32_t j = 0; j < v.width; ++j)
            rowSum += p[j];
        sum += rowSum;
    }
    return std::uint8_t(sum / (std::uint64_t(v.width) * std::uint64_t(v.height)));
}

std::uint8_t CEntityPict::GetOptimalThresholdValue(std::int32_t firstI, std::int32_t firstJ, std::int32_t lastI,
                                                   std::int32_t lastJ) const
{
    const Region r = Resolve(*this, firstI, firstJ, lastI, lastJ);
    // An empty region gives 0, the same as a region of a single grey level.
    if (r.Empty())
        return 0;
    std::uint64_t hist[256] = {};
    kvrpict::HistogramFast(ViewOf(*this, r), hist);
    return kvrpict::MinErrorThreshold(hist);
}

void CEntityPict::ApplyThreshold(std::uint8_t threshold, std::int32_t firstI, std::int32_t firstJ, std::int32_t lastI,
                                 std::int32_t lastJ)
{
    const Region r = Resolve(*this, firstI, firstJ, lastI, lastJ);
    if (!r.Empty())
        kvrpict::ThresholdFast(ViewOf(*this, r), threshold);
}

// ShapeLike leaves the pixels undefined, which is fine because the kernel then writes each of them
// from the other picture. A picture given as its own source is digitized in place instead.
bool CEntityPict::CopyThresholded(const CEntityPict& other, std::uint8_t threshold)
{
    if (this != &other)
    {
        if (!ShapeLike(*this, other))
            return false;
        if (!IsEmpty())
            kvrpict::ThresholdIntoFast(ViewOf(other), ViewOf(*this), threshold);
        return true;
    }
    ApplyThreshold(threshold);
    return true;
}

std::int64_t CEntityPict::CopyThresholded(const CEntityPict& other, std::uint8_t threshold,
                                          std::vector<std::uint64_t>& objects, CEntityPict* filled,
                                          std::uint8_t fillValue)
{
    // The fill rides along only where it is a third picture of the size.
    if (filled && (filled == this || filled == &other || other.IsEmpty() || !filled->m_pPixels ||
                   std::int64_t(std::max(filled->m_nWidth, 0)) * std::max(filled->m_nHeight, 0) !=
                       std::int64_t(other.m_nWidth) * other.m_nHeight))
    {
        // Digitizes first without a fill, then fills in a second pass. A fill that fails is only
        // logged and leaves that picture empty; the count and the object bits remain valid.
        const std::int64_t count = CopyThresholded(other, threshold, objects);
        if (count >= 0 && !filled->CopyFilled(*this, fillValue))
            PictLogNoMemory("CopyFilled", m_nWidth, m_nHeight);
        return count;
    }
    try
    {
        const std::int64_t count =
            other.m_pPixels ? std::int64_t(std::max(other.m_nWidth, 0)) * std::max(other.m_nHeight, 0) : 0;
        // Rows start on a word boundary: 100 columns take 2 words each. The bits are sized before
        // this picture is touched, and the vector may throw here.
        objects.resize(count > 0 ? std::size_t((other.m_nWidth + 63) / 64) * std::size_t(other.m_nHeight) : 0);
        if (!ShapeLike(*this, other))
            return -1;
        if (!filled)
            return count > 0 ? kvrpict::ThresholdMaskFast(ViewOf(other), ViewOf(*this), threshold, objects.data()) : 0;
        // The check above made sure that the buffer already holds the right number of pixels, so
        // only its description changes. It must be set before the view is taken, which reads width
        // and height from it.
        CopyDescription(*filled, *this);
        const kvrpict::View fill = ViewOf(*filled);
        return kvrpict::ThresholdMaskFast(ViewOf(other), ViewOf(*this), threshold, objects.data(), &fill, fillValue);
    }
    catch (const std::bad_alloc&)
    {
        PictLogNoMemory("CopyThresholded", other.m_nWidth, other.m_nHeight);
        // When the picture is its own source, clearing it would destroy the caller's input, so it
        // is kept.
        if (this != &other)
            Clear();
        return -1;
    }
}

bool CEntityPict::CopyFilled(const CEntityPict& other, std::uint8_t value)
{
    const std::int64_t count =
        other.m_pPixels ? std::int64_t(std::max(other.m_nWidth, 0)) * std::max(other.m_nHeight, 0) : 0;
    if (this == &other)
    {
        // Filling a picture after its own shape needs no new buffer; the old values are simply
        // overwritten.
        kvrpict::FillFast(m_pPixels, count, value);
        return true;
    }
    if (!ShapeLike(*this, other))
        return false;
    kvrpict::FillFast(m_pPixels, count, value);
    return true;
}

std::int64_t CEntityPict::GetPixelValCount(std::uint8_t value, std::uint8_t tolerance, std::int32_t firstI,
                                           std::int32_t firstJ, std::int32_t lastI, std::int32_t lastJ) const
{
    const Region r = Resolve(*this, firstI, firstJ, lastI, lastJ);
    if (r.Empty())
        return 0;
    // Computed as int and clamped before the cast: value 250 with tolerance 10 gives 240 to 255,
    // where an unclamped 260 would wrap to 4.
    const auto lo = std::uint8_t(std::max(0, value - tolerance)), hi = std::uint8_t(std::min(255, value + tolerance));
    try
    {
        return kvrpict::CountInRangeFast(ViewOf(*this, r), lo, hi);
    }
    catch (const std::exception&)
    {
        PictLogNoMemory("GetPixelValCount", m_nWidth, m_nHeight);
        // The caller sees the same 0 as for no match; only the log record tells the two apart.
        return 0;
    }
}

void CEntityPict::ErodeByCrossHair(std::int32_t nRunX, std::int32_t nRunY, std::uint8_t objectValue,
                                   std::uint8_t backValue)
{
    // With equal values an eroded pixel would get the value it already has, so there is nothing to
    // do.
    if (IsEmpty() || objectValue == backValue)
        return;
    try
    {
        // All work space is taken before the first pixel changes, so a
        // failure leaves the picture as it was.
        kvrpict::ErodeCrossFast(ViewOf(*this), nRunX, nRunY, objectValue, backValue);
    }
    catch (const std::exception&)
    {
        PictLogNoMemory("ErodeByCrossHair", m_nWidth, m_nHeight);
    }
}

bool CEntityPict::ErodeByCrossHair(const std::vector<std::uint64_t>& objects, std::int32_t nWidth,
                                   std::int32_t nHeight, std::int32_t nRunX, std::int32_t nRunY,
                                   std::vector<std::uint64_t>& kept)
{
    if (nWidth <= 0 || nHeight <= 0)
    {
        // A picture without pixels counts as success, with no bits kept.
        kept.clear();
        return true;
    }
    // A picture of 100 x 10 needs 2 words per row and so 20 in all. A longer vector is accepted, a
    // shorter one is refused before anything is read from it.
    const std::size_t words = std::size_t((nWidth + 63) / 64) * std::size_t(nHeight);
    if (objects.size() < words)
        return false;
    try
    {
        kept.resize(words);
        kvrpict::ErodeMaskFast(objects.data(), nWidth, nHeight, nRunX, nRunY, kept.data());
        return true;
    }
    catch (const std::exception&)
    {
        PictLogNoMemory("ErodeByCrossHair", nWidth, nHeight);
        return false;
    }
}

std::int32_t CEntityPict::GetShapeBounds(std::vector<CPictRgn>& list, std::uint8_t value, std::uint8_t tolerance) const
{
    list.clear();
    if (IsEmpty())
        return 0;
    try
    {
        kvrpict::ShapesFast(ViewOf(*this), value, tolerance, list);
    }
    catch (const std::exception&)
    {
        PictLogNoMemory("GetShapeBounds", m_nWidth, m_nHeight);
        // The kernel may have added some shapes before it failed; they are dropped so that -1
        // comes with an empty list.
        list.clear();
        return -1;
    }
    return std::int32_t(list.size());
}

bool CEntityPict::GetShapeBounds(std::int32_t i, std::int32_t j, CPictRgn& bounds, std::uint8_t tolerance,
                                 CEntityPict* pMark) const
{
    if (IsEmpty() || i < 0 || j < 0 || i >= m_nHeight || j >= m_nWidth)
        return false;
    // The kernel uses the same row and column in both pictures, so the mark has to match in width
    // and height, not just in pixel count.
    if (pMark && (pMark->IsEmpty() || pMark->m_nWidth != m_nWidth || pMark->m_nHeight != m_nHeight))
        return false;
    kvrpict::View mark;
    if (pMark)
        mark = ViewOf(*pMark);
    try
    {
        bounds = kvrpict::ShapeAtFast(ViewOf(*this), i, j, tolerance, pMark ? &mark : nullptr);
    }
    catch (const std::exception&)
    {
        PictLogNoMemory("GetShapeBounds", m_nWidth, m_nHeight);
        return false;
    }
    return true;
}

// Scans the square of side 2 * nMaxDistance + 1 around the start, clipped to the picture, so the
// cost grows with the square of the distance.
bool CEntityPict::FindNearByPixel(std::int32_t& i, std::int32_t& j, std::int32_t nMaxDistance, std::uint8_t value,
                                  std::uint8_t tolerance) const
{
    if (IsEmpty() || nMaxDistance < 0)
        return false;
    const std::int64_t lo = std::max(0, value - tolerance), hi = std::min(255, value + tolerance);
    const std::int64_t d = nMaxDistance;
    const std::int64_t i0 = std::max<std::int64_t>(0, i - d), i1 = std::min<std::int64_t>(m_nHeight - 1, i + d);
    const std::int64_t j0 = std::max<std::int64_t>(0, j - d), j1 = std::min<std::int64_t>(m_nWidth - 1, j + d);
    // Compares squared distances, starting one above the largest allowed. For a distance of 5 the
    // limit is 26: an offset of (3, 4) gives 25 and counts, the corner (5, 5) gives 50 and does
    // not.
    std::int64_t best = d * d + 1, bi = -1, bj = -1;
    for (std::int64_t ii = i0; ii <= i1; ++ii)
    {
        const std::uint8_t* row = Row(std::int32_t(ii));
        for (std::int64_t jj = j0; jj <= j1; ++jj)
        {
            if (row[jj] < lo || row[jj] > hi)
                continue;
            const std::int64_t dist = (ii - i) * (ii - i) + (jj - j) * (jj - j);
            // Strictly less, so of equally near pixels the one met first in row order stays.
            if (dist < best)
            {
                best = dist;
                bi = ii;
                bj = jj;
            }
        }
    }
    if (bi < 0)
        return false;
    // Written only after the scan, because the distances in the loop are measured from the
    // original i and j.
    i = std::int32_t(bi);
    j = std::int32_t(bj);
    return true;
}

double CEntityPict::CalcCrossCorrelationAt(std::int32_t i, std::int32_t j, const CEntityPict& templ,
                                           double templateMean, double frameMean) const
{
    // An empty template gives 0, the same value as an identical patch, so a caller that looks for
    // the smallest difference has to rule out an empty template first.
    if (templ.IsEmpty())
        return 0.0;
    kvrpict::View frame;
    if (!IsEmpty())
        frame = ViewOf(*this);
    return kvrpict::CorrelationFast(frame, i, j, ViewOf(templ), templateMean, frameMean);
}

int CEntityPict::RotateXY_CCW2(double dAngle, double x, double y)
{
    const double quarter = dAngle / (std::numbers::pi / 2.0);
    const double whole = std::round(quarter);
    // The checks for a finite and moderate value come before the conversion to an integer below,
    // which would be undefined for NaN or a number out of range.
    if (!std::isfinite(quarter) || std::abs(quarter - whole) > 1e-6 || std::abs(whole) > 1e9)
        return PictBadArgument;
    // The remainder of a negative number is negative in C++, so 4 is added and the remainder taken
    // again: -90 degrees gives -1 and then 3, 450 degrees gives 5 and then 1.
    const int q = int(((std::int64_t(whole) % 4) + 4) % 4);
    if (q == 0)
        return PictOk;
    if (!IsEmpty())
    {
        const kvrpict::View src = ViewOf(*this);
        // A half turn keeps width and height, so source and destination can be the same view and
        // no buffer is needed.
        if (q == 2)
            kvrpict::RotateFast(src, 2, src);
        else
        {
            std::uint8_t* pixels = NewPixels(std::int64_t(m_nWidth) * m_nHeight, false);
            if (!pixels)
                return PictNoMemory;
            kvrpict::View dst;
            dst.p = pixels;
            // The new rows are as long as the old picture was high: 200 x 100 becomes 100 wide and
            // 200 high, with a stride of 100.
            dst.width = m_nHeight;
            dst.height = m_nWidth;
            dst.stride = m_nHeight;
            kvrpict::RotateFast(src, q, dst);
            delete[] m_pPixels;
            m_pPixels = pixels;
        }
    }
    // Runs for a picture without pixels too, so its size fields, resolutions and corner points
    // still follow the rotation.
    if (q != 2)
    {
        std::swap(m_nWidth, m_nHeight);
        std::swap(m_dResolutionX, m_dResolutionY);
    }
    // Whole-number cosines and sines keep the corners exact, where std::cos of a rounded quarter
    // turn gives a tiny value instead of 0. With q = 1 about the origin, (3, 1) goes to (-1, 3).
    static constexpr int kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
    for (CKVRPoint* p : {&m_pt1, &m_pt2})
    {
        // Both offsets are read before Create overwrites the point. The third coordinate is passed
        // through unchanged.
        const double dx = (*p)[0] - x, dy = (*p)[1] - y;
        p->Create(x + dx * kCos[q] - dy * kSin[q], y + dx * kSin[q] + dy * kCos[q], (*p)[2]);
    }
    return PictOk;
}

void GetPictHistogram(const CEntityPict& picture, std::uint64_t hist[256])
{
    std::fill(hist, hist + 256, std::uint64_t(0));
    if (!picture.IsEmpty())
        kvrpict::HistogramFast(ViewOf(picture), hist);
}

std::uint8_t OptimalThresholdOfHistogram(const std::uint64_t hist[256])
{
    // The same kernel that GetOptimalThresholdValue calls, so an equal histogram gives an equal
    // threshold.
    return kvrpict::MinErrorThreshold(hist);
}

bool ShapeLike(CEntityPict& picture, const CEntityPict& other)
{
    if (&picture == &other)
        return true;
    const std::int64_t count =
        other.m_pPixels ? std::int64_t(std::max(other.m_nWidth, 0)) * std::max(other.m_nHeight, 0) : 0;
    // A count of 0 also takes this branch, so that a buffer left from before is released and
    // m_pPixels becomes null.
    if (count == 0 || !picture.m_pPixels ||
        std::int64_t(std::max(picture.m_nWidth, 0)) * std::max(picture.m_nHeight, 0) != count)
    {
        std::uint8_t* pixels = NewPixels(count, false);
        // NewPixels gives null for a count of 0 as well, which is no failure, hence the test of
        // the count.
        if (count > 0 && !pixels)
        {
            picture.Clear();
            return false;
        }
        delete[] picture.m_pPixels;
        picture.m_pPixels = pixels;
    }
    CopyDescription(picture, other);
    return true;
}
