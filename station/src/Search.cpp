// The fiducial search: digitize, erode, measure the dark shapes, keep those of
// about the expected size, then score them as circles or against the
// template. All on the window thread.
#include "CMainFrame.h"
#include "SearchKernels.h"

#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "KVRStringTable.h"
#include "KVRText.h"
#include "StationStrings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{
// A size in pixels from inches and a resolution, truncated, kept in range.
int PixelsOf(double inches, double resolution)
{
    // 0.25 inches at 1000 pixels per inch give 250, and 0.0339 give 33.
    const double v = std::trunc(inches * resolution);
    // Written as a negated test so that NaN, like zero and negative sizes, ends up as 0.
    if (!(v > 0.0))
        return 0;
    // Capped before the cast, since converting a double outside the range of int is undefined.
    return v >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(v);
}

int TruncToInt(double v)
{
    // Values outside the range go to the nearest limit. NaN fails both comparisons and gives the
    // smallest int. Inside the range the cast drops the fraction, so 2.9 becomes 2 and -2.9
    // becomes -2.
    if (!(v > double(std::numeric_limits<int>::min()) && v < double(std::numeric_limits<int>::max())))
        return v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    return int(v);
}

std::int32_t WrapSub(std::int32_t a, std::int64_t b)
{
    // The difference is taken in 64 bits and cut to its low 32, so it wraps instead of
    // overflowing: 5 - 7 gives -2, and the smallest value minus 1 gives the largest.
    return std::int32_t(std::uint32_t(std::uint64_t(std::int64_t(a) - b)));
}

// The compensated search ends with one of these messages as soon as a pass succeeds.
struct CFinished
{
    // Points at a string literal, so nothing needs to be freed.
    const char* message;
};
} // namespace

bool CMainFrame::DigitizeFrame()
{
    const std::uint8_t threshold =
        m_bManualThreshold ? std::uint8_t(m_nThresholdVal) : m_picFrame.GetOptimalThresholdValue();
    // Kept because NormalizeFrameToTemplate reads it to tell the bright part of a frame from the
    // dark.
    m_nDigitizeThreshold = threshold;
    // The threshold goes onto a copy; the grey values of m_picFrame are still needed for the
    // template correlation.
    if (!m_picDigitized.Copy(m_picFrame))
        return false;
    m_picDigitized.ApplyThreshold(threshold);
    return true;
}

bool CMainFrame::ErodeFrame(int a, int b)
{
    // The copy comes before the size test, so with a cross too small to erode the picture still
    // holds the digitized shapes and CandidateFilter has its seeds. FindBestMatch relies on this
    // and does not look at the return value.
    m_picEroded.Copy(m_picDigitized);
    if (a < 2 || b < 2)
        return false;
    m_picEroded.ErodeByCrossHair(a, b, 0, 255);
    return true;
}

namespace
{
void GreyTable(double x, std::uint8_t table[256])
{
    // With x = 1.5, value 100 becomes 150 and 200 becomes 255, as 300 is clamped. TruncToInt keeps
    // a very large x from overflowing before the clamp.
    for (int v = 0; v < 256; ++v)
        table[v] = std::uint8_t(std::clamp(TruncToInt(x * v), 0, 255));
}
} // namespace

// Gives the reference result: one lookup per pixel, for any factor. ScalePixelValues has to match
// it byte for byte.
void ScalePixelValuesByTable(std::uint8_t* p, std::size_t count, double x)
{
    std::uint8_t table[256];
    GreyTable(x, table);
    std::size_t k = 0;
    // Eight lookups per round keep the loads independent.
    for (; k + 8 <= count; k += 8)
    {
        std::uint64_t v;
        // memcpy reads the eight bytes without asking for an aligned pointer.
        std::memcpy(&v, p + k, 8);
        std::uint64_t out = 0;
        // Each byte goes back to the position it was taken from, so the result does not depend on
        // the machine's byte order.
        for (int n = 0; n < 8; ++n)
            out |= std::uint64_t(table[(v >> (8 * n)) & 0xFF]) << (8 * n);
        std::memcpy(p + k, &out, 8);
    }
    // Takes the remaining pixels, at most seven: 20 pixels are two rounds of eight and four here.
    for (; k < count; ++k)
        p[k] = table[p[k]];
}

void ScalePixelValues(std::uint8_t* p, std::size_t count, double x)
{
#ifdef __SSE2__
    // v * M / 65536 with M = high * 65536 + low, as v * high + mulhi(v, low):
    // both fit 16 bits for v, high <= 255. Only an M that gives every entry
    // of the table of the double products is used.
    std::uint8_t table[256];
    // The table serves twice: as the proof that a multiplier is exact, and for the last pixels
    // that do not fill a vector.
    GreyTable(x, table);
    const double scaled = x * 65536.0;
    // Keeps the high part at 254 or less, so that the 16-bit sums below cannot overflow. NaN fails
    // the test and goes to the table.
    if (x >= 0.0 && scaled < 255.0 * 65536.0)
    {
        // For x = 1.5 this is 98304, so high is 1 and low is 32768. Value 101 then gives 101 + 50
        // = 151, the same as truncating 151.5.
        const std::int64_t base = std::int64_t(std::ceil(scaled));
        // Rounding in the double products can make a neighbouring multiplier the one that fits, so
        // the two on each side are tried as well.
        for (const std::int64_t M : {base, base - 1, base + 1, base - 2, base + 2})
        {
            if (M < 0 || M >= 255 * 65536)
                continue;
            const std::uint32_t high = std::uint32_t(M >> 16), low = std::uint32_t(M & 0xFFFF);
            bool exact = true;
            // There are just 256 possible pixel values, so checking them all proves the multiplier
            // for the whole picture.
            for (std::uint32_t v = 0; v < 256 && exact; ++v)
                exact = std::min<std::uint32_t>(v * high + ((v * low) >> 16), 255) == table[v];
            if (!exact)
                continue;
            const __m128i mh = _mm_set1_epi16(std::int16_t(high)), ml = _mm_set1_epi16(std::int16_t(std::uint16_t(low)));
            const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
            auto scale = [&](__m128i v16) {
                const __m128i r = _mm_add_epi16(_mm_mullo_epi16(v16, mh), _mm_mulhi_epu16(v16, ml));
                // The saturating subtraction leaves the excess over 255, or 0. A sum of 300 has an
                // excess of 45 and comes out as 255.
                return _mm_sub_epi16(r, _mm_subs_epu16(r, top)); // min(r, 255)
            };
            std::size_t k = 0;
            for (; k + 16 <= count; k += 16)
            {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
                const __m128i lo = scale(_mm_unpacklo_epi8(v, zero)), hi = scale(_mm_unpackhi_epi8(v, zero));
                // The pack instruction reads its words as signed, so a sum above 32767 would turn
                // into 0. That is why scale limits each word to 255 first.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), _mm_packus_epi16(lo, hi));
            }
            for (; k < count; ++k)
                p[k] = table[p[k]];
            return;
        }
    }
#endif
    // Reached without SSE2, for a factor outside the range above, and when none of the five
    // multipliers reproduces the table.
    ScalePixelValuesByTable(p, count, x);
}

void CMainFrame::NormalizeFrameToTemplate()
{
    if (m_picFrame.IsEmpty())
        return;
    // The mean of the frame's bright part, measured against the threshold of the latest
    // DigitizeFrame.
    const double b = MeanAboveThreshold(m_picFrame, m_nDigitizeThreshold);
    // A frame whose bright part averages 0 gives no scale to work with.
    if (b <= 0.0)
        return;
    // This equals the template's object mean divided by b: a mean of 200 against a measured 160
    // gives 0.25 + 1 = 1.25.
    const double x = (double(m_fiducial.m_nObjectMean) - b) / b + 1.0;
    // The frame is changed in place. AdvThresholdScan therefore copies the kept frame back before
    // each pass, or the scalings would add up.
    ScalePixelValues(m_picFrame.m_pPixels, std::size_t(m_picFrame.m_nWidth) * std::size_t(m_picFrame.m_nHeight), x);
}

namespace
{
// The size rules of one shape; the fallback is the largest shape near the size.
class CClassifier
{
public:
    CClassifier(const CEntityPict& digitized, int expectedWidth, int expectedHeight, int flags)
        : m_W(expectedWidth), m_H(expectedHeight), m_width(digitized.m_nWidth), m_height(digitized.m_nHeight),
          m_flags(flags)
    {
    }
    void Add(const CPictRgn& shape, std::vector<CPictRgn>& list)
    {
        const double w = shape.Width(), h = shape.Height();
        // Each side may differ by 20 percent: an expected 250 accepts 200 to 300.
        const bool sized = std::abs(m_W - w) <= 0.2 * m_W && std::abs(m_H - h) <= 0.2 * m_H;
        // The shape must stay clear of the two outermost rows and columns on every side, since one
        // at the border may be cut off. In a picture 640 wide, columns 2 to 637 are allowed.
        const bool inside = shape.m_nFirstJ > 1 && shape.m_nFirstI > 1 && m_width - shape.m_nLastJ > 2 &&
                            m_height - shape.m_nLastI > 2;
        if (sized && inside)
            list.push_back(shape);
        else if (w * h > double(m_fallback.Width()) * double(m_fallback.Height()))
        {
            // A shape that is well sized but too near the border can still end up here. With flag
            // 0x1 a roughly square shape of any size will do; otherwise both sides must be under
            // 1.2 times the expected ones. The largest bounding box wins, and the first one on a
            // tie.
            if (((m_flags & 0x1) && std::abs(w - h) < 0.2 * std::max(w, h)) || (w < 1.2 * m_W && h < 1.2 * m_H))
                m_fallback = shape;
        }
    }
    // The return value becomes the kind of the match in FindBestMatch: 2 for shapes of the right
    // size, 1 when just the fallback is left, 0 for nothing. The list is empty exactly when it is
    // 0.
    int Finish(std::vector<CPictRgn>& list) const
    {
        if (!list.empty())
            return 2;
        // A fallback one pixel wide or high is not taken for a mark.
        if (m_fallback.Width() > 1 && m_fallback.Height() > 1)
        {
            list.push_back(m_fallback);
            return 1;
        }
        return 0;
    }

private:
    double m_W, m_H;
    int m_width, m_height, m_flags;
    CPictRgn m_fallback;
};

bool SameSize(const CEntityPict& a, const CEntityPict& b)
{
    // The filters walk both pictures with the width and height of the first, so a mismatch would
    // read outside the second.
    return !a.IsEmpty() && !b.IsEmpty() && a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight;
}

struct Run
{
    std::int32_t first, last; // columns, inclusive
    // First an index into the parent table, later the root that stands for the whole shape.
    std::uint32_t label;
};

// The runs of 0 pixels of one row, appended in column order.
void ZeroRuns(const std::uint8_t* row, std::int32_t width, std::vector<Run>& runs)
{
    // A row of 5 0 0 7 0 gives the runs 1 to 2 and 4 to 4. The vector loops just move j forward
    // faster; the plain loops after them handle the end of the row and decide where a run starts
    // and stops.
    std::int32_t j = 0;
    while (j < width)
    {
#ifdef __SSE2__
        // Skip non-zero pixels 16 at a time.
        while (j + 16 <= width)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
            const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
            if (zeros)
            {
                // Bit n of the mask stands for pixel n, so the lowest set bit is the first 0. The
                // mask is tested beforehand because the builtin is undefined for 0.
                j += __builtin_ctz(unsigned(zeros));
                break;
            }
            j += 16;
        }
#endif
        while (j < width && row[j] != 0)
            ++j;
        if (j >= width)
            break;
        const std::int32_t first = j;
#ifdef __SSE2__
        while (j + 16 <= width)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
            // Inverting the mask also sets its upper 16 bits. Without the 0xFFFF an all-zero block
            // would look as if it ended the run.
            const int others = ~_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) & 0xFFFF;
            if (others)
            {
                j += __builtin_ctz(unsigned(others));
                break;
            }
            j += 16;
        }
#endif
        while (j < width && row[j] == 0)
            ++j;
        runs.push_back({first, j - 1, 0});
    }
}

std::uint32_t Root(std::vector<std::uint32_t>& parent, std::uint32_t x)
{
    while (parent[x] != x)
    {
        // Each step links x to its grandparent, which shortens the chain for later lookups without
        // changing the root.
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}
} // namespace

int FilterCandidatesByFill(const CEntityPict& digitized, CEntityPict& eroded, std::vector<CPictRgn>& list,
                           int expectedWidth, int expectedHeight, int flags)
{
    // Cleared before any test, so a caller does not see candidates of an earlier pass even when
    // the sizes differ.
    list.clear();
    if (!SameSize(digitized, eroded))
        return 0;
    CClassifier classify(digitized, expectedWidth, expectedHeight, flags);
    const int width = digitized.m_nWidth;
    for (int i = 0; i < digitized.m_nHeight; ++i)
    {
        // Covered pixels are marked 255 in the eroded picture, so every 0 left
        // there is the seed of a shape not measured yet.
        std::uint8_t* row = eroded.Row(i);
        // The search goes on from p itself. By then p has been set to 255, either by the measuring
        // or by the line below, so the loop moves on.
        for (std::uint8_t* p = static_cast<std::uint8_t*>(std::memchr(row, 0, std::size_t(width))); p;
             p = static_cast<std::uint8_t*>(std::memchr(p, 0, std::size_t(row + width - p))))
        {
            CPictRgn shape;
            if (!digitized.GetShapeBounds(i, int(p - row), shape, 0, &eroded))
                return 0;
            if (*p == 0)
                *p = 255; // a seed the digitized picture does not hold as 0 (never after DigitizeFrame)
            classify.Add(shape, list);
        }
    }
    return classify.Finish(list);
}

// Works in four steps: join the runs of the digitized picture into shapes, measure each shape,
// pick those that still have a 0 in the eroded picture, and mark the picked ones there. The eroded
// picture is used up, so it has to be made again before another call.
int FilterCandidates(const CEntityPict& digitized, CEntityPict& eroded, std::vector<CPictRgn>& list,
                     int expectedWidth, int expectedHeight, int flags)
{
    list.clear();
    if (!SameSize(digitized, eroded))
        return 0;
    const std::int32_t width = digitized.m_nWidth, height = digitized.m_nHeight;
    try
    {
        // Label the digitized picture's 0-runs; runs of neighbouring rows that
        // touch (diagonals included) join one shape.
        std::vector<Run> runs;
        // One entry more than there are rows, so that the runs of row i lie between entries i and
        // i + 1, for the last row too.
        std::vector<std::size_t> rowStart(std::size_t(height) + 1, 0);
        std::vector<std::uint32_t> parent;
        for (std::int32_t i = 0; i < height; ++i)
        {
            rowStart[std::size_t(i)] = runs.size();
            ZeroRuns(digitized.Row(i), width, runs);
            // Row 0 has no row above it. Here prev starts at the end of the range, so neither loop
            // below runs.
            std::size_t prev = i > 0 ? rowStart[std::size_t(i) - 1] : runs.size();
            const std::size_t prevEnd = rowStart[std::size_t(i)];
            for (std::size_t r = rowStart[std::size_t(i)]; r < runs.size(); ++r)
            {
                runs[r].label = std::uint32_t(parent.size());
                parent.push_back(runs[r].label);
                // A run above that ends before the column left of this one cannot touch it, nor
                // any later run in the row. With 3 to 5 above, a run from 6 touches at the corner
                // while a run from 7 does not.
                while (prev < prevEnd && runs[prev].last < runs[r].first - 1)
                    ++prev;
                // A separate index is used because a long run above may touch the next run in this
                // row as well, so prev must not move past it.
                for (std::size_t q = prev; q < prevEnd && runs[q].first <= runs[r].last + 1; ++q)
                {
                    const std::uint32_t a = Root(parent, runs[q].label), b = Root(parent, runs[r].label);
                    // The smaller label becomes the parent, so a shape's root is the label of its
                    // first run in scan order.
                    if (a != b)
                        parent[std::max(a, b)] = std::min(a, b);
                }
            }
        }
        rowStart[std::size_t(height)] = runs.size();

        // Bounds and counts per shape.
        std::vector<CPictRgn> shapes(parent.size());
        std::vector<bool> started(parent.size(), false), visited(parent.size(), false);
        for (std::int32_t i = 0; i < height; ++i)
            for (std::size_t r = rowStart[std::size_t(i)]; r < rowStart[std::size_t(i) + 1]; ++r)
            {
                const std::uint32_t root = Root(parent, runs[r].label);
                // With the root stored in the run itself, the later passes need no more lookups in
                // the parent table.
                runs[r].label = root;
                CPictRgn& s = shapes[root];
                if (!started[root])
                {
                    // Rows are visited from the top, so the first run met fixes the shape's first
                    // row. The count starts at 0 because the lines below add this run as well.
                    s = CPictRgn(i, i, runs[r].first, runs[r].last, 0);
                    started[root] = true;
                }
                s.m_nLastI = i;
                s.m_nFirstJ = std::min(s.m_nFirstJ, runs[r].first);
                s.m_nLastJ = std::max(s.m_nLastJ, runs[r].last);
                s.m_nCount += runs[r].last - runs[r].first + 1;
            }

        // Shapes in the row order of their first eroded 0 pixel. An eroded 0
        // is a digitized 0, so each eroded run lies in one digitized run.
        CClassifier classify(digitized, expectedWidth, expectedHeight, flags);
        std::vector<Run> seeds;
        for (std::int32_t i = 0; i < height; ++i)
        {
            seeds.clear();
            ZeroRuns(eroded.Row(i), width, seeds);
            std::size_t r = rowStart[std::size_t(i)];
            const std::size_t end = rowStart[std::size_t(i) + 1];
            for (const Run& seed : seeds)
            {
                // Runs and seeds are both in column order, so r only moves forward and a row is
                // walked once.
                while (r < end && runs[r].last < seed.first)
                    ++r;
                if (r == end || runs[r].first > seed.first)
                    continue; // not an object pixel of the digitized picture
                const std::uint32_t root = runs[r].label;
                // Erosion can split a shape into several seeds; it is measured and listed once.
                if (visited[root])
                    continue;
                visited[root] = true;
                classify.Add(shapes[root], list);
            }
        }
        // Mark the shapes covered, as measuring them from their seeds does.
        for (std::int32_t i = 0; i < height; ++i)
            for (std::size_t r = rowStart[std::size_t(i)]; r < rowStart[std::size_t(i) + 1]; ++r)
                if (visited[runs[r].label])
                    std::memset(eroded.Row(i) + runs[r].first, 255, std::size_t(runs[r].last - runs[r].first + 1));
        return classify.Finish(list);
    }
    catch (const std::bad_alloc&)
    {
        LogInfoF("The candidate filter has no memory for the shapes of a %d x %d picture.", width, height);
        // A partly filled list must not pass for a result, so running out of memory looks like
        // finding nothing.
        list.clear();
        return 0;
    }
}

int CMainFrame::CandidateFilter(std::vector<CPictRgn>& list, int expectedWidth, int expectedHeight, int flags)
{
    // DigitizeFrame and ErodeFrame must have run on the current frame. The filter marks shapes in
    // m_picEroded, so a second call needs a new erosion.
    return FilterCandidates(m_picDigitized, m_picEroded, list, expectedWidth, expectedHeight, flags);
}

bool CMainFrame::FindBestMatch(int flags, bool partial, bool noRetry)
{
    m_nFoundI = 0;
    m_nFoundJ = 0;
    // Lower is better, so the first scored candidate beats this start value. If it is still there
    // at the end, ShowFindResult reports that nothing was found.
    m_dMatch = 1e20;
    m_rcFound.Reset();
    const auto start = std::chrono::steady_clock::now();
    SetStatusText(partial ? "Finding Partial Fiducial..." : "Finding Fiducial...", false);

    const bool circle = m_nFindMethod == 0 && m_dDiameter > 0.0001;
    const bool templ = m_nFindMethod == 1 && m_fiducial.IsValid();
    const CEntityPict& tpl = m_fiducial.m_picTemplate;
    // A template larger than the frame has no placement to score; every
    // candidate would cost the whole template per placement for nothing.
    if ((!circle && !templ) || (templ && (tpl.IsEmpty() || m_picFrame.IsEmpty() ||
                                          tpl.m_nWidth > m_picFrame.m_nWidth || tpl.m_nHeight > m_picFrame.m_nHeight)))
    {
        SetStatusText("Invalid settings...", true);
        return false;
    }
    int W = 0, H = 0;
    double frameMean = 0.0;
    if (circle)
    {
        // The two axes can have different resolutions, so a round mark may be an ellipse in
        // pixels.
        W = PixelsOf(m_dDiameter, m_dResolutionX);
        H = PixelsOf(m_dDiameter, m_dResolutionY);
    }
    else
    {
        W = m_fiducial.ObjectWidth();
        H = m_fiducial.ObjectHeight();
        NormalizeFrameToTemplate();
        // Taken after the scaling, because the correlation below compares the scaled frame with
        // the template.
        frameMean = m_picFrame.GetAvgPixelVal();
    }
    // The area of the ellipse that fills the expected box: 250 by 250 gives about 49087 pixels.
    const double A = double(W) * double(H) * std::numbers::pi * 0.25;

    int kind = 0;
    if (m_nCameraType == 8 && !m_bSWFallBack)
    {
        CKVRPoint found;
        const int code = partial ? IKVRCamera::FindPartialFiducial : IKVRCamera::FindFiducial;
        // 1 means found here, so no camera or an exception answers 0.
        if (CameraControl(code, ControlParam(&found), 0, 0) == 1)
        {
            kind = partial ? 1 : 2;
            // The camera gives the column first and the row second. Adding 0.5 before truncating
            // rounds to the nearest pixel, so 99.6 becomes 100.
            int i = TruncToInt(found[1] + 0.5), j = TruncToInt(found[0] + 0.5);
            FromCameraOrientation(i, j);
            m_nFoundI = i;
            m_nFoundJ = j;
            // The third value is used as an area for a partial mark and as a radius for a full
            // one.
            const double area = partial ? found[2] : std::numbers::pi * found[2] * found[2];
            const double r = std::sqrt(std::max(area, 0.0) / std::numbers::pi);
            // The relative error of the area: radius 100 where 125 was expected gives about 0.36.
            m_dMatch = std::abs(A - area) / A;
            m_rcFound = CPictRgn(TruncToInt(i - r), TruncToInt(i + r), TruncToInt(j - r), TruncToInt(j + r),
                                 TruncToInt(area));
            m_nOffsetI = WrapSub(m_nIRefCircleCenter, i);
            m_nOffsetJ = WrapSub(m_nJRefCircleCenter, j);
        }
    }
    else
    {
        DigitizeFrame();
        // The cross is 70 percent of the expected size for a full mark, which removes clearly
        // smaller shapes, and 10 percent for a partial one. For W = 250 that is 175 or 25 pixels.
        const double f = partial ? 0.1 : 0.7;
        ErodeFrame(TruncToInt(W * f), TruncToInt(H * f));
        std::vector<CPictRgn> list;
        kind = CandidateFilter(list, W, H, flags);
        const int frameW = m_picFrame.m_nWidth, frameH = m_picFrame.m_nHeight;
        for (const CPictRgn& entry : list)
        {
            if (circle)
            {
                // The area is the shape's own pixel count and not its bounding box, so a square of
                // the right size scores worse than a circle.
                const double m = std::abs(A - entry.m_nCount) / A;
                if (m < m_dMatch)
                {
                    // The centre of the bounding box, with halves rounded up: rows 10 and 13 give
                    // 12.
                    m_nFoundI = TruncToInt((double(entry.m_nFirstI) + entry.m_nLastI) / 2.0 + 0.5);
                    m_nFoundJ = TruncToInt((double(entry.m_nFirstJ) + entry.m_nLastJ) / 2.0 + 0.5);
                    m_dMatch = m;
                    m_rcFound = entry;
                    m_nOffsetI = WrapSub(m_nIRefCircleCenter, m_nFoundI);
                    m_nOffsetJ = WrapSub(m_nJRefCircleCenter, m_nFoundJ);
                }
            }
            else
            {
                const std::int64_t e = m_fiducial.m_nEdgeFuzz;
                // The row where the template's top must lie for its object to cover the shape: a
                // shape starting at row 120 and an object starting at row 20 of the template give
                // 100. The 64-bit arithmetic keeps a large edge fuzz from overflowing.
                const std::int64_t i0 = std::int64_t(entry.m_nFirstI) - m_fiducial.m_rcObject.m_nFirstI;
                const std::int64_t j0 = std::int64_t(entry.m_nFirstJ) - m_fiducial.m_rcObject.m_nFirstJ;
                if (i0 - e >= frameH || i0 + e < 0 || j0 - e >= frameW || j0 + e < 0)
                    continue;
                // Placements where the template misses the frame altogether
                // cannot be the mark; leaving them out bounds the work a large
                // edge fuzz from a file could ask for.
                const std::int64_t iFirst = std::max<std::int64_t>(i0 - e, 1 - std::int64_t(tpl.m_nHeight));
                const std::int64_t iLast = std::min<std::int64_t>(i0 + e, frameH - 1);
                const std::int64_t jFirst = std::max<std::int64_t>(j0 - e, 1 - std::int64_t(tpl.m_nWidth));
                const std::int64_t jLast = std::min<std::int64_t>(j0 + e, frameW - 1);
                for (std::int64_t i = iFirst; i <= iLast; ++i)
                    for (std::int64_t j = jFirst; j <= jLast; ++j)
                    {
                        const double c = m_picFrame.CalcCrossCorrelationAt(std::int32_t(i), std::int32_t(j), tpl,
                                                                           m_fiducial.m_nAvgPixelVal, frameMean);
                        if (c < m_dMatch)
                        {
                            // For a template this is the position of its top left corner in the
                            // frame, and it may be negative. For a circle it is the centre.
                            m_nFoundI = std::int32_t(i);
                            m_nFoundJ = std::int32_t(j);
                            m_dMatch = c;
                            m_rcFound = entry;
                            m_nOffsetJ = WrapSub(m_fiducial.m_nFidOffsetJ, j);
                            m_nOffsetI = WrapSub(m_fiducial.m_nFidOffsetI, i);
                        }
                    }
            }
            // The match is as good as exact, so the remaining candidates are not scored.
            if (m_dMatch < 1e-6)
                break;
        }
    }

    if (m_bSwapXY)
        std::swap(m_nOffsetI, m_nOffsetJ);
    m_nFindTime = std::int32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Compared before the penalty below is added, so the limit applies to the bare match. A pass
    // that found nothing still has 1e20 and is saved too.
    if ((flags & 0x80) && m_dDifferenceMax < m_dMatch)
        SaveFrame();
    // The penalty ranks a partial or fallback match behind a full one: 0.05 becomes 100.05. It
    // stays far below the 1e10 that means not found.
    if (kind == 1)
        m_dMatch += 100.0;
    // The second pass asks for a partial mark and resets the result itself. It cannot recurse
    // again, because partial is then true.
    if (kind == 0 && !noRetry && !partial)
        return FindBestMatch(flags, true, false);
    SetStatusText("Done finding fiducial.", false);
    SaveDebugFrame(kind);
    return kind != 0;
}

int CMainFrame::AdvThresholdScan(bool partial)
{
    // A dark frame is scanned upwards from 5 to 245, a bright one downwards from 250 to 10, in
    // steps of 5.
    const bool rising = !(m_picUndigitized.GetAvgPixelVal() > 128);
    double best = 1e10;
    int chosen = 0;
    bool any = false;
    for (int t = rising ? 5 : 250; rising ? t < 250 : t > 5; t += rising ? 5 : -5)
    {
        // A template pass scales m_picFrame in place, so each threshold starts again from the kept
        // frame.
        m_picFrame.Copy(m_picUndigitized);
        // Takes effect only while m_bManualThreshold is set, which FindBestMatchWithAdvThresh does
        // before it calls here.
        m_nThresholdVal = t;
        const bool ok = partial ? FindBestMatch(0, true, false) : FindBestMatch(0, false, true);
        if (ok)
        {
            any = true;
            // On a tie the threshold tried first stays. If no pass scores below 1e10, the result
            // is 0, which the caller reads as no threshold.
            if (m_dMatch < best)
            {
                best = m_dMatch;
                chosen = t;
            }
            continue;
        }
        // Past the best threshold, or nothing of the tested polarity is left to find.
        if (any || m_picDigitized.GetPixelValCount(rising ? 255 : 0, 0) < 100)
            break;
    }
    m_picFrame.Copy(m_picUndigitized);
    return chosen;
}

bool CMainFrame::FindBestMatchWithAdvThresh(int flags)
{
    // The ordinary search comes first, and when it succeeds the threshold settings are not
    // touched. Retrying is off, since partial marks are left for after the scan.
    if (FindBestMatch(flags, false, true))
        return true;
    const bool keptManual = m_bManualThreshold;
    const std::int32_t keptThreshold = m_nThresholdVal;
    // AdvThresholdScan restores the frame from this copy before each pass, so it must be made
    // before the first scan.
    m_picUndigitized.Copy(m_picFrame);
    // Makes DigitizeFrame use m_nThresholdVal instead of working out its own threshold.
    m_bManualThreshold = true;

    bool result = false;
    try
    {
        // The threshold of the last scan is tried before a new one, which can save up to 49
        // passes. 0 means none is known.
        if (m_nLastAdvThreshold > 0)
        {
            m_nThresholdVal = m_nLastAdvThreshold;
            if (FindBestMatch(flags, false, true))
                throw CFinished{"Fiducial Found using Last Adv Thresh"};
        }
        // A scan that finds nothing stores 0 here, so the next search does not try an old value
        // again.
        m_nLastAdvThreshold = AdvThresholdScan(false);
        if (m_nLastAdvThreshold > 0)
        {
            // The scan ends with a later threshold than the one it chose, so the pass is run again
            // to bring the result members back to the best one.
            m_nThresholdVal = m_nLastAdvThreshold;
            if (FindBestMatch(flags, false, true))
                throw CFinished{"Fiducial Found using New Adv Thresh"};
        }
        if (FindBestMatch(0, true, false))
            throw CFinished{"Partial Fiducial Found using Normal Thresh"};
        const int t = AdvThresholdScan(true);
        if (t > 0)
        {
            m_nThresholdVal = t;
            if (FindBestMatch(flags, true, false))
                throw CFinished{"Partial Fiducial Found using Adv Thresh"};
        }
    }
    catch (const CFinished& finished)
    {
        // Every success leaves by the exception, so the restoring below is written once and runs
        // for success, failure and unknown exceptions alike.
        theErrorReporter.ReportToMasterLog(finished.message, __FILE__, __LINE__);
        result = true;
    }
    catch (...)
    {
        LogPlain("Unknown exception. FindBestMatchWithAdvThresh.");
    }
    // The operator's own threshold settings and the frame come back whatever the outcome; the
    // found position and match stay.
    m_bManualThreshold = keptManual;
    m_nThresholdVal = keptThreshold;
    m_picFrame.Copy(m_picUndigitized);
    return result;
}

// Returns 0 for a scored match, 1 for a candidate without a score, 2 for nothing found and 4 for
// no picture.
int CMainFrame::FindFiducial(int flags)
{
    if (!OpenCamera(ModeFull, false) || !CaptureFrame())
        return 4;
    RefreshImage(0);
    // The search runs on the window thread and blocks it, so pending messages are handled first.
    PumpMessagesFor(100);
    bool ok;
    // The threshold scan is passed over when flag 0x1 is set or when the camera does the finding,
    // because that path does not digitize the frame.
    if (m_bAutoHistogram && !(flags & 0x1) && !(m_nCameraType == 8 && !m_bSWFallBack))
        ok = FindBestMatchWithAdvThresh(flags);
    else
        ok = FindBestMatch(flags, false, false);
    if (!ok)
        return 2;
    // A template candidate can exist while none of its placements lies on the frame; the match
    // then keeps its start value of 1e20.
    return m_dMatch > 1e10 ? 1 : 0;
}

void CMainFrame::PickObjectAt(int i, int j)
{
    DigitizeFrame();
    CPictRgn bounds;
    // The bounds are measured only when a dark pixel was found near the point, and a failure of
    // either step reports that no object is there.
    if (m_picDigitized.FindNearByPixel(i, j, 10, 0, 0) && m_picDigitized.GetShapeBounds(i, j, bounds, 0, nullptr))
    {
        m_rcFound = bounds;
        m_nFoundI = int((std::int64_t(bounds.m_nFirstI) + bounds.m_nLastI) / 2);
        m_nFoundJ = int((std::int64_t(bounds.m_nFirstJ) + bounds.m_nLastJ) / 2);
        m_dMatch = 0.0;
        m_bShowResult = true;
        const int width = bounds.Width(), height = bounds.Height();
        // Dividing pixels by the resolution gives inches: 250 pixels at 1000 per inch read 0.25.
        SetStatusText(IDToString(IDS_OBJECT_SIZE, width, height, width / m_dResolutionX, height / m_dResolutionY),
                      false);
    }
    else
    {
        m_rcFound.Reset();
        m_bShowResult = false;
        SetStatusText(IDToString(IDS_NO_OBJECT_AT, j, i), true);
    }
    RefreshImage(0);
}

void CMainFrame::ShowFindResult()
{
    m_bShowResult = true;
    RefreshImage(0);
    // A partial match, with its penalty of 100, still passes this test and is shown like a full
    // one.
    if (m_dMatch < 1e10)
    {
        int i = m_nFoundI, j = m_nFoundJ;
        ToCameraOrientation(i, j);
        const int width = m_rcFound.Width(), height = m_rcFound.Height();
        SetStatusText(IDToString(IDS_MATCH_LINE, m_dMatch, width, height, width / m_dResolutionX,
                                 height / m_dResolutionY, m_nFoundJ, m_picDigitized.m_nHeight - m_nFoundI, j, i,
                                 m_nFindTime),
                      false);
    }
    else
        SetStatusText(IDToString(IDS_NOT_FOUND), true);
}

bool CMainFrame::IsFindFiducialEnabled() const
{
    // The same conditions as at the start of FindBestMatch, which in addition requires the
    // template to fit the frame.
    return (m_nFindMethod == 0 && m_dDiameter > 0.0001) || (m_nFindMethod == 1 && m_fiducial.IsValid());
}

void CMainFrame::OnFindFiducialCommand()
{
    SetStatusText("", false);
    const bool wasShown = m_bShowResult;
    // Set before the search, so the next use of the command hides the result, whether or not a
    // mark was found.
    m_bShowResult = !m_bShowResult;
    if (wasShown)
    {
        RefreshImage(0);
        return;
    }
    StopLive(false);
    if (m_bAutoHistogram)
        FindBestMatchWithAdvThresh(0);
    else
        FindBestMatch(0, false, false);
    ShowFindResult();
}

// TODO: the fiducial management of the main window owns this; the search and
// the template analysis need it now.
void CMainFrame::SetReferenceCentre(int i, int j)
{
    // FindBestMatch measures the offsets of a circle from the reference circle centre, so setting
    // it moves the zero point of later circle searches.
    if (m_nFindMethod != 0)
    {
        m_nIFidCenter = i;
        m_nJFidCenter = j;
    }
    else
    {
        m_nIRefCircleCenter = i;
        m_nJRefCircleCenter = j;
    }
    SavePreferences(true);
}

