// The search's kernels: the pixel scaling of the template method and the
// candidate filter.
#include "SearchKernels.h"

#include "ErrorReporter.h"
#include "PictBits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace
{
bool HasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
// The scaling and the scorer's dot product take AVX2 when this is set.
bool g_bAvx2 = HasAvx2();

int TruncToInt(double v)
{
    if (!(v > double(std::numeric_limits<int>::min()) && v < double(std::numeric_limits<int>::max())))
        return v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    return int(v);
}
} // namespace

namespace
{
void GreyTable(double x, std::uint8_t table[256])
{
    for (int v = 0; v < 256; ++v)
        table[v] = std::uint8_t(std::clamp(TruncToInt(x * v), 0, 255));
}
} // namespace

void ScalePixelValuesByTable(std::uint8_t* p, std::size_t count, double x)
{
    std::uint8_t table[256];
    GreyTable(x, table);
    std::size_t k = 0;
    // Eight lookups per round keep the loads independent.
    for (; k + 8 <= count; k += 8)
    {
        std::uint64_t v;
        std::memcpy(&v, p + k, 8);
        std::uint64_t out = 0;
        for (int n = 0; n < 8; ++n)
            out |= std::uint64_t(table[(v >> (8 * n)) & 0xFF]) << (8 * n);
        std::memcpy(p + k, &out, 8);
    }
    for (; k < count; ++k)
        p[k] = table[p[k]];
}

namespace
{
// v * M / 65536 with M = high * 65536 + low, as v * high + mulhi(v, low):
// both fit 16 bits for v, high <= 255. Only an M that gives every entry of
// the table of the double products is taken.
bool FixedPointOf(double x, const std::uint8_t table[256], std::uint32_t& high, std::uint32_t& low)
{
    const double scaled = x * 65536.0;
    if (!(x >= 0.0 && scaled < 255.0 * 65536.0))
        return false;
    const std::int64_t base = std::int64_t(std::ceil(scaled));
    for (const std::int64_t M : {base, base - 1, base + 1, base - 2, base + 2})
    {
        if (M < 0 || M >= 255 * 65536)
            continue;
        high = std::uint32_t(M >> 16);
        low = std::uint32_t(M & 0xFFFF);
        bool exact = true;
        for (std::uint32_t v = 0; v < 256 && exact; ++v)
            exact = std::min<std::uint32_t>(v * high + ((v * low) >> 16), 255) == table[v];
        if (exact)
            return true;
    }
    return false;
}

// The parts of one scaling: the buffers it writes besides the pixels.
struct ScaleOut
{
    std::uint8_t* original = nullptr;
    std::uint8_t* digitized = nullptr;
    std::uint64_t* words = nullptr;
    std::uint8_t threshold = 0;
};

// The scalar form of one row (or its tail from column j): what the vector
// forms do, pixel by pixel; returns the row's object count.
template <bool Keep, bool Digitize>
std::int64_t ScaleTail(std::uint8_t* p, std::int64_t j, std::int64_t width, const std::uint8_t table[256],
                       const ScaleOut& out, std::int64_t at, std::uint64_t* words)
{
    std::int64_t count = 0;
    std::uint64_t word = 0;
    for (; j < width; ++j)
    {
        if constexpr (Keep)
            out.original[at + j] = p[j];
        p[j] = table[p[j]];
        if constexpr (Digitize)
        {
            const bool object = p[j] < out.threshold;
            out.digitized[at + j] = object ? 0 : 255;
            word |= std::uint64_t(object) << (j % 64);
            if (j % 64 == 63 || j + 1 == width)
            {
                words[j / 64] = word;
                count += __builtin_popcountll(word);
                word = 0;
            }
        }
    }
    return count;
}

template <bool Keep, bool Digitize>
std::int64_t ScaleRowsByTable(std::uint8_t* p, std::int64_t width, std::int64_t height, const std::uint8_t table[256],
                              const ScaleOut& out)
{
    const std::int64_t nw = (width + 63) / 64;
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < height; ++i)
        count += ScaleTail<Keep, Digitize>(p + i * width, 0, width, table, out, i * width,
                                           Digitize ? out.words + i * nw : nullptr);
    return count;
}

#ifdef __SSE2__
struct CFixedScale
{
    CFixedScale(std::uint32_t high, std::uint32_t low)
        : mh(_mm_set1_epi16(std::int16_t(high))), ml(_mm_set1_epi16(std::int16_t(std::uint16_t(low)))),
          top(_mm_set1_epi16(255))
    {
    }
    __m128i operator()(__m128i v) const
    {
        const __m128i zero = _mm_setzero_si128();
        return _mm_packus_epi16(Half(_mm_unpacklo_epi8(v, zero)), Half(_mm_unpackhi_epi8(v, zero)));
    }
    __m128i Half(__m128i v16) const
    {
        const __m128i r = _mm_add_epi16(_mm_mullo_epi16(v16, mh), _mm_mulhi_epu16(v16, ml));
        return _mm_sub_epi16(r, _mm_subs_epu16(r, top)); // min(r, 255)
    }
    __m128i mh, ml, top;
};

// One read of the pixels, up to three writes and the object bits; Keep and
// Digitize say which. Rows of 64 pixels a round, a bit word each.
template <bool Keep, bool Digitize>
std::int64_t ScaleRows(std::uint8_t* p, std::int64_t width, std::int64_t height, std::uint32_t high,
                       std::uint32_t low, const std::uint8_t table[256], const ScaleOut& out)
{
    const CFixedScale scale(high, low);
    const __m128i t = _mm_set1_epi8(char(out.threshold));
    const std::int64_t nw = (width + 63) / 64;
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < height; ++i)
    {
        std::uint8_t* row = p + i * width;
        const std::int64_t at = i * width;
        std::uint64_t* words = Digitize ? out.words + i * nw : nullptr;
        std::int64_t j = 0;
        for (; j + 64 <= width; j += 64)
        {
            std::uint64_t bits = 0;
            for (int n = 0; n < 4; ++n)
            {
                const std::int64_t k = j + 16 * n;
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
                if constexpr (Keep)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.original + at + k), v);
                const __m128i sv = scale(v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + k), sv);
                if constexpr (Digitize)
                {
                    const __m128i g = _mm_cmpeq_epi8(_mm_max_epu8(sv, t), sv); // sv >= t: 255
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.digitized + at + k), g);
                    bits |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(g))) << (16 * n);
                }
            }
            if constexpr (Digitize)
            {
                words[j / 64] = ~bits;
                count += __builtin_popcountll(~bits);
            }
        }
        count += ScaleTail<Keep, Digitize>(row, j, width, table, out, at, words);
    }
    return count;
}

#if defined(__x86_64__) || defined(__i386__)
template <bool Keep, bool Digitize>
__attribute__((target("avx2,popcnt"))) std::int64_t ScaleRowsAvx2(std::uint8_t* p, std::int64_t width,
                                                                  std::int64_t height, std::uint32_t high,
                                                                  std::uint32_t low, const std::uint8_t table[256],
                                                                  const ScaleOut& out)
{
    const __m256i mh = _mm256_set1_epi16(std::int16_t(high)), ml = _mm256_set1_epi16(std::int16_t(std::uint16_t(low)));
    const __m256i top = _mm256_set1_epi16(255), zero = _mm256_setzero_si256();
    const __m256i t = _mm256_set1_epi8(char(out.threshold));
    const std::int64_t nw = (width + 63) / 64;
    std::int64_t count = 0;
    for (std::int64_t i = 0; i < height; ++i)
    {
        std::uint8_t* row = p + i * width;
        const std::int64_t at = i * width;
        std::uint64_t* words = Digitize ? out.words + i * nw : nullptr;
        std::int64_t j = 0;
        for (; j + 64 <= width; j += 64)
        {
            std::uint64_t bits = 0;
            for (int n = 0; n < 2; ++n)
            {
                const std::int64_t k = j + 32 * n;
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k));
                if constexpr (Keep)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.original + at + k), v);
                // Unpacking and packing both stay within each 128-bit half: the order holds.
                const __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
                const __m256i slo =
                    _mm256_min_epu16(_mm256_add_epi16(_mm256_mullo_epi16(lo, mh), _mm256_mulhi_epu16(lo, ml)), top);
                const __m256i shi =
                    _mm256_min_epu16(_mm256_add_epi16(_mm256_mullo_epi16(hi, mh), _mm256_mulhi_epu16(hi, ml)), top);
                const __m256i sv = _mm256_packus_epi16(slo, shi);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + k), sv);
                if constexpr (Digitize)
                {
                    const __m256i g = _mm256_cmpeq_epi8(_mm256_max_epu8(sv, t), sv);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.digitized + at + k), g);
                    bits |= std::uint64_t(std::uint32_t(_mm256_movemask_epi8(g))) << (32 * n);
                }
            }
            if constexpr (Digitize)
            {
                words[j / 64] = ~bits;
                count += __builtin_popcountll(~bits);
            }
        }
        count += ScaleTail<Keep, Digitize>(row, j, width, table, out, at, words);
    }
    return count;
}
#endif
#endif

template <bool Keep, bool Digitize>
std::int64_t ScaleRowsOf(std::uint8_t* p, std::int64_t width, std::int64_t height, double x, const ScaleOut& out)
{
    std::uint8_t table[256];
    GreyTable(x, table);
#ifdef __SSE2__
    std::uint32_t high = 0, low = 0;
    if (FixedPointOf(x, table, high, low))
    {
#if defined(__x86_64__) || defined(__i386__)
        if (g_bAvx2)
            return ScaleRowsAvx2<Keep, Digitize>(p, width, height, high, low, table, out);
#endif
        return ScaleRows<Keep, Digitize>(p, width, height, high, low, table, out);
    }
#endif
    return ScaleRowsByTable<Keep, Digitize>(p, width, height, table, out);
}
} // namespace

void ScaleTable(double x, std::uint8_t table[256])
{
    GreyTable(x, table);
}

void ScalePixelValues(std::uint8_t* p, std::size_t count, double x)
{
    ScaleAndDigitize(p, std::int64_t(count), 1, x, nullptr, nullptr, 0, nullptr);
}

std::int64_t ScaleAndDigitize(std::uint8_t* p, std::int64_t width, std::int64_t height, double x,
                              std::uint8_t* original, std::uint8_t* digitized, std::uint8_t threshold,
                              std::uint64_t* objects)
{
    if (width <= 0 || height <= 0)
        return 0;
    ScaleOut out;
    out.original = original;
    out.digitized = digitized;
    out.words = objects;
    out.threshold = threshold;
    if (original && digitized)
        return ScaleRowsOf<true, true>(p, width, height, x, out);
    if (digitized)
        return ScaleRowsOf<false, true>(p, width, height, x, out);
    if (original)
        return ScaleRowsOf<true, false>(p, width, height, x, out);
    return ScaleRowsOf<false, false>(p, width, height, x, out);
}

namespace
{
// The size rules of one shape; the fallback is the largest shape near the size.
class CClassifier
{
public:
    CClassifier(int width, int height, int expectedWidth, int expectedHeight, int flags)
        : m_W(expectedWidth), m_H(expectedHeight), m_width(width), m_height(height), m_flags(flags)
    {
    }
    void Add(const CPictRgn& shape, std::vector<CPictRgn>& list)
    {
        const double w = shape.Width(), h = shape.Height();
        const bool sized = std::abs(m_W - w) <= 0.2 * m_W && std::abs(m_H - h) <= 0.2 * m_H;
        const bool inside = shape.m_nFirstJ > 1 && shape.m_nFirstI > 1 && m_width - shape.m_nLastJ > 2 &&
                            m_height - shape.m_nLastI > 2;
        if (sized && inside)
            list.push_back(shape);
        else if (w * h > double(m_fallback.Width()) * double(m_fallback.Height()))
        {
            if (((m_flags & 0x1) && std::abs(w - h) < 0.2 * std::max(w, h)) || (w < 1.2 * m_W && h < 1.2 * m_H))
                m_fallback = shape;
        }
    }
    // No shape that holds this part can be listed or become the fallback:
    // it is already too wide or too tall for both, and shapes only grow.
    // Without flags bit 0 only; that bit lets a shape of any size in when
    // it is about square.
    bool Hopeless(const CPictRgn& part) const
    {
        if (m_flags & 0x1)
            return false;
        auto tooLarge = [](double expected, double v) {
            return v > expected && !(std::abs(expected - v) <= 0.2 * expected) && !(v < 1.2 * expected);
        };
        return tooLarge(m_W, part.Width()) || tooLarge(m_H, part.Height());
    }
    int Finish(std::vector<CPictRgn>& list) const
    {
        if (!list.empty())
            return 2;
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
    return !a.IsEmpty() && !b.IsEmpty() && a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight;
}

// Bit k: pixel k of the 64 is 0.
std::uint64_t ZeroMask64(const std::uint8_t* p)
{
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    auto bits = [&](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        return std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))));
    };
    return bits(0) | bits(16) << 16 | bits(32) << 32 | bits(48) << 48;
#else
    std::uint64_t m = 0;
    for (int k = 0; k < 64; ++k)
        m |= std::uint64_t(p[k] == 0) << k;
    return m;
#endif
}

using pictbits::ClearBits;
using pictbits::RunFirst;
using pictbits::RunLast;

// Bit j % 64 of word j / 64 set where pixel j of the row is 0; bits past the
// width clear, as CEntityPict::CopyThresholded lays its object bits out.
void ZeroBits(const std::uint8_t* row, std::int32_t width, std::uint64_t* words)
{
    std::int32_t k = 0, w = 0;
    for (; k + 64 <= width; k += 64, ++w)
        words[w] = ZeroMask64(row + k);
    if (k < width)
    {
        std::uint64_t x = 0;
        for (std::int32_t n = 0; k + n < width; ++n)
            x |= std::uint64_t(row[k + n] == 0) << n;
        words[w] = x;
    }
}

// A run of a shape, found and cleared, not yet measured.
struct Segment
{
    std::int32_t i, first, last;
};

// Work space kept from call to call: the search filters one frame after another.
struct FilterScratch
{
    std::vector<std::uint64_t> objects, seeds;
    std::vector<Segment> stack, taken;
    // The pixels of shapes given up on (FillShape); all clear between calls
    // but where dirty says.
    std::vector<std::uint64_t> given;
    bool dirty = false;
};

FilterScratch& TheFilterScratch()
{
    thread_local FilterScratch scratch;
    return scratch;
}

// Calls at(j) for the first column of every run of set bits in row[0 ..
// width - 1].
template <class At> void ForEachRunStart(const std::uint64_t* row, std::int32_t width, At&& at)
{
    const std::int32_t words = pictbits::Words(width);
    bool open = false; // the last word's top run goes on into this word
    for (std::int32_t w = 0; w < words; ++w)
    {
        std::uint64_t x = row[w];
        const bool goesOn = (x >> 63) != 0;
        if (open)
            x &= x + 1; // drops the run that starts at bit 0
        while (x)
        {
            const std::uint64_t low = x & (~x + 1);
            at((w << 6) + __builtin_ctzll(x));
            x &= x + low; // drops the lowest run
        }
        open = goesOn;
    }
}

// Whether row[from .. to] holds a set bit.
bool AnyBit(const std::uint64_t* row, std::int32_t from, std::int32_t to)
{
    const std::int32_t w0 = from >> 6, w1 = to >> 6;
    const std::uint64_t head = ~std::uint64_t(0) << (from & 63), tail = ~std::uint64_t(0) >> (63 - (to & 63));
    if (w0 == w1)
        return (row[w0] & head & tail) != 0;
    if (row[w0] & head)
        return true;
    for (std::int32_t w = w0 + 1; w < w1; ++w)
        if (row[w])
            return true;
    return (row[w1] & tail) != 0;
}

// The 8-connected shape of set bits through (i0, j0), measured and cleared
// from objects; mark(i, first, last) sees each of its runs. Each run is
// cleared as it is found, so it is taken once, however many runs touch it.
//
// With a classifier (and the given-up bits, all clear at first), the fill
// gives up on a shape as soon as the classifier calls it hopeless, or it
// meets a shape given up on before (which it then is part of): its runs so
// far join the given-up bits and false is returned. A noisy frame's dark
// speckle joins into one shape across the frame at thresholds near the
// background; measuring it would cost every run of the frame for a shape no
// size rule takes.
template <class Mark>
bool FillShape(std::uint64_t* objects, std::int32_t width, std::int32_t height, std::int32_t i0, std::int32_t j0,
               FilterScratch& work, const CClassifier* hopeless, Mark& mark, CPictRgn& r)
{
    const std::int32_t words = pictbits::Words(width);
    auto rowOf = [&](std::uint64_t* bits, std::int32_t i) { return bits + std::size_t(words) * std::size_t(i); };
    std::vector<Segment>& stack = work.stack;
    std::vector<Segment>& taken = work.taken;
    std::uint64_t* given = hopeless ? work.given.data() : nullptr;
    r = CPictRgn(i0, i0, j0, j0, 0);
    stack.clear();
    taken.clear();
    auto take = [&](std::int32_t i, std::int32_t first, std::int32_t last) {
        ClearBits(rowOf(objects, i), first, last);
        stack.push_back({i, first, last});
        if (given)
            taken.push_back({i, first, last});
    };
    auto giveUp = [&] {
        work.dirty = true;
        for (const Segment& s : taken)
            pictbits::SetBits(rowOf(given, s.i), s.first, s.last);
        return false;
    };
    {
        std::uint64_t* row = rowOf(objects, i0);
        take(i0, RunFirst(row, j0), RunLast(row, words, j0));
    }
    while (!stack.empty())
    {
        const Segment at = stack.back();
        stack.pop_back();
        r.m_nCount += at.last - at.first + 1;
        r.m_nFirstI = std::min(r.m_nFirstI, at.i);
        r.m_nLastI = std::max(r.m_nLastI, at.i);
        r.m_nFirstJ = std::min(r.m_nFirstJ, at.first);
        r.m_nLastJ = std::max(r.m_nLastJ, at.last);
        mark(at.i, at.first, at.last);
        const std::int32_t from = std::max(0, at.first - 1), to = std::min(width - 1, at.last + 1);
        if (given)
        {
            if (hopeless->Hopeless(r))
                return giveUp();
            // Given-up pixels beside the run or in the rows above and below.
            if (AnyBit(rowOf(given, at.i), from, to) ||
                (at.i > 0 && AnyBit(rowOf(given, at.i - 1), from, to)) ||
                (at.i + 1 < height && AnyBit(rowOf(given, at.i + 1), from, to)))
                return giveUp();
        }
        const std::int32_t w0 = from >> 6, w1 = to >> 6;
        const std::uint64_t head = ~std::uint64_t(0) << (from & 63), tail = ~std::uint64_t(0) >> (63 - (to & 63));
        for (const std::int32_t ni : {at.i - 1, at.i + 1})
        {
            if (ni < 0 || ni >= height)
                continue;
            std::uint64_t* row = rowOf(objects, ni);
            for (std::int32_t w = w0; w <= w1;)
            {
                std::uint64_t x = row[w];
                if (w == w0)
                    x &= head;
                if (w == w1)
                    x &= tail;
                if (!x)
                {
                    ++w;
                    continue;
                }
                // The lowest set bit in range; a run reaching in from the
                // left starts before from.
                const std::int32_t j = (w << 6) + __builtin_ctzll(x);
                const std::int32_t last = RunLast(row, words, j);
                take(ni, j == from ? RunFirst(row, j) : j, last);
                w = last >> 6;
            }
        }
    }
    return true;
}

// The shapes of objects that hold a seed, each filled from the first pixel of
// the first seed run it holds, in row order: a shape is measured once, from
// where the scan meets it, and costs its own runs only, so a frame whose
// erosion left few seeds costs few shapes whatever its speckle.
template <class Mark>
int FilterOnBits(std::uint64_t* objects, const std::uint64_t* seeds, std::int32_t width, std::int32_t height,
                 CClassifier& classify, bool mayGiveUp, std::vector<CPictRgn>& list, FilterScratch& work, Mark& mark)
{
    const std::size_t words = std::size_t(pictbits::Words(width));
    if (mayGiveUp && (work.dirty || work.given.size() != words * std::size_t(height)))
    {
        work.given.assign(words * std::size_t(height), 0);
        work.dirty = false;
    }
    for (std::int32_t i = 0; i < height; ++i)
    {
        const std::uint64_t* s = seeds + words * std::size_t(i);
        const std::uint64_t* o = objects + words * std::size_t(i);
        // Four words a round: most rows hold no seed.
        std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        std::size_t k = 0;
        for (; k + 4 <= words; k += 4)
        {
            a0 |= s[k];
            a1 |= s[k + 1];
            a2 |= s[k + 2];
            a3 |= s[k + 3];
        }
        for (; k < words; ++k)
            a0 |= s[k];
        if (!(a0 | a1 | a2 | a3))
            continue;
        ForEachRunStart(s, width, [&](std::int32_t j) {
            CPictRgn shape;
            if (((o[j >> 6] >> (j & 63)) & 1) &&
                FillShape(objects, width, height, i, j, work, mayGiveUp ? &classify : nullptr, mark, shape))
                classify.Add(shape, list);
        });
    }
    return classify.Finish(list);
}
} // namespace

int FilterCandidatesByFill(const CEntityPict& digitized, CEntityPict& eroded, std::vector<CPictRgn>& list,
                           int expectedWidth, int expectedHeight, int flags)
{
    list.clear();
    if (!SameSize(digitized, eroded))
        return 0;
    CClassifier classify(digitized.m_nWidth, digitized.m_nHeight, expectedWidth, expectedHeight, flags);
    const int width = digitized.m_nWidth;
    for (int i = 0; i < digitized.m_nHeight; ++i)
    {
        // Covered pixels are marked 255 in the eroded picture, so every 0 left
        // there is the seed of a shape not measured yet.
        std::uint8_t* row = eroded.Row(i);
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

int FilterCandidates(const CEntityPict& digitized, CEntityPict& eroded, std::vector<CPictRgn>& list,
                     int expectedWidth, int expectedHeight, int flags)
{
    list.clear();
    if (!SameSize(digitized, eroded))
        return 0;
    const std::int32_t width = digitized.m_nWidth, height = digitized.m_nHeight;
    try
    {
        FilterScratch& work = TheFilterScratch();
        const std::size_t words = std::size_t(pictbits::Words(width));
        work.objects.resize(words * std::size_t(height));
        work.seeds.resize(words * std::size_t(height));
        for (std::int32_t i = 0; i < height; ++i)
        {
            ZeroBits(digitized.Row(i), width, &work.objects[words * std::size_t(i)]);
            ZeroBits(eroded.Row(i), width, &work.seeds[words * std::size_t(i)]);
        }
        CClassifier classify(width, height, expectedWidth, expectedHeight, flags);
        // The shapes found are marked covered, as measuring them from their seeds does.
        auto mark = [&](std::int32_t i, std::int32_t first, std::int32_t last) {
            std::memset(eroded.Row(i) + first, 255, std::size_t(last - first + 1));
        };
        return FilterOnBits(work.objects.data(), work.seeds.data(), width, height, classify, false, list, work, mark);
    }
    catch (const std::bad_alloc&)
    {
        LogInfoF("The candidate filter has no memory for the shapes of a %d x %d picture.", width, height);
        list.clear();
        return 0;
    }
}

int FilterCandidatesOfBits(std::vector<std::uint64_t>& objects, const std::vector<std::uint64_t>& seeds,
                           std::int32_t width, std::int32_t height, std::vector<CPictRgn>& list, int expectedWidth,
                           int expectedHeight, int flags)
{
    list.clear();
    if (width <= 0 || height <= 0)
        return 0;
    const std::size_t words = std::size_t(pictbits::Words(width)) * std::size_t(height);
    if (objects.size() < words || seeds.size() < words)
        return -1;
    try
    {
        CClassifier classify(width, height, expectedWidth, expectedHeight, flags);
        auto none = [](std::int32_t, std::int32_t, std::int32_t) {};
        return FilterOnBits(objects.data(), seeds.data(), width, height, classify, true, list, TheFilterScratch(), none);
    }
    catch (const std::bad_alloc&)
    {
        LogInfoF("The candidate filter has no memory for the shapes of a %d x %d picture.", width, height);
        list.clear();
        return -1;
    }
}


// --- the template score ----------------------------------------------------------------

TemplateSums SumsOfTemplate(const CEntityPict& templ)
{
    TemplateSums s;
    if (templ.IsEmpty())
        return s;
    std::int64_t sum = 0, squares = 0;
    for (std::int32_t i = 0; i < templ.m_nHeight; ++i)
    {
        const std::uint8_t* row = templ.Row(i);
        for (std::int32_t j = 0; j < templ.m_nWidth; ++j)
        {
            sum += row[j];
            squares += std::int64_t(row[j]) * row[j];
        }
    }
    const double n = double(templ.m_nWidth) * double(templ.m_nHeight);
    s.sum = sum;
    s.mean = double(sum) / n;
    s.spread = std::max(0.0, double(squares) - double(sum) * s.mean);
    return s;
}

namespace
{
// Sums over one row segment: patch pixels, their squares, template pixels and
// their products with the patch.
struct RowSums
{
    std::int64_t p = 0, pp = 0, t = 0, pt = 0;
};

void AddRow(const std::uint8_t* f, const std::uint8_t* t, std::int32_t n, RowSums& out)
{
    std::int32_t k = 0;
#ifdef __SSE2__
    // 16 pixels a round; a lane gathers at most 4 x 255^2 per round, so a
    // row of up to 100000 pixels stays inside 32 bits.
    const __m128i zero = _mm_setzero_si128();
    __m128i pp = zero, pt = zero, sp = zero, st = zero;
    for (; k + 16 <= n; k += 16)
    {
        const __m128i vf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + k));
        const __m128i vt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
        const __m128i fl = _mm_unpacklo_epi8(vf, zero), fh = _mm_unpackhi_epi8(vf, zero);
        const __m128i tl = _mm_unpacklo_epi8(vt, zero), th = _mm_unpackhi_epi8(vt, zero);
        pp = _mm_add_epi32(pp, _mm_add_epi32(_mm_madd_epi16(fl, fl), _mm_madd_epi16(fh, fh)));
        pt = _mm_add_epi32(pt, _mm_add_epi32(_mm_madd_epi16(fl, tl), _mm_madd_epi16(fh, th)));
        sp = _mm_add_epi64(sp, _mm_sad_epu8(vf, zero));
        st = _mm_add_epi64(st, _mm_sad_epu8(vt, zero));
    }
    alignas(16) std::int32_t a[4], b[4];
    alignas(16) std::int64_t c[2], d[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), pp);
    _mm_store_si128(reinterpret_cast<__m128i*>(b), pt);
    _mm_store_si128(reinterpret_cast<__m128i*>(c), sp);
    _mm_store_si128(reinterpret_cast<__m128i*>(d), st);
    out.pp += std::int64_t(std::uint32_t(a[0])) + std::uint32_t(a[1]) + std::uint32_t(a[2]) + std::uint32_t(a[3]);
    out.pt += std::int64_t(std::uint32_t(b[0])) + std::uint32_t(b[1]) + std::uint32_t(b[2]) + std::uint32_t(b[3]);
    out.p += c[0] + c[1];
    out.t += d[0] + d[1];
#endif
    for (; k < n; ++k)
    {
        out.p += f[k];
        out.pp += std::int64_t(f[k]) * f[k];
        out.t += t[k];
        out.pt += std::int64_t(f[k]) * t[k];
    }
}

double ScoreOf(double patchCount, const RowSums& s, const TemplateSums& templ)
{
    if (patchCount <= 0.0 || templ.spread <= 0.0)
        return 2.0;
    const double patchMean = double(s.p) / patchCount;
    const double spread = double(s.pp) - double(s.p) * patchMean;
    if (!(spread > 0.0))
        return 2.0; // a flat patch is like no patch
    // Over the patch: sum (p - pm)(t - tm) = sum pt - pm sum t (the tm part cancels).
    const double cross = double(s.pt) - patchMean * double(s.t);
    const double r = cross / std::sqrt(spread * templ.spread);
    return std::clamp(2.0 - 2.0 * r, 0.0, 4.0);
}
} // namespace

double PatchScore(const CEntityPict& frame, std::int32_t i, std::int32_t j, const CEntityPict& templ,
                  const TemplateSums& sums)
{
    if (frame.IsEmpty() || templ.IsEmpty())
        return 2.0;
    // The part of the template that lies inside the frame.
    const std::int64_t r0 = std::max<std::int64_t>(0, -std::int64_t(i));
    const std::int64_t r1 = std::min<std::int64_t>(templ.m_nHeight, std::int64_t(frame.m_nHeight) - i);
    const std::int64_t c0 = std::max<std::int64_t>(0, -std::int64_t(j));
    const std::int64_t c1 = std::min<std::int64_t>(templ.m_nWidth, std::int64_t(frame.m_nWidth) - j);
    if (r1 <= r0 || c1 <= c0)
        return 2.0;
    RowSums s;
    for (std::int64_t r = r0; r < r1; ++r)
        AddRow(frame.Row(std::int32_t(i + r)) + (j + c0), templ.Row(std::int32_t(r)) + c0, std::int32_t(c1 - c0), s);
    return ScoreOf(double(r1 - r0) * double(c1 - c0), s, sums);
}

double PatchScoreByPixels(const CEntityPict& frame, std::int32_t i, std::int32_t j, const CEntityPict& templ)
{
    if (frame.IsEmpty() || templ.IsEmpty())
        return 2.0;
    double tSum = 0.0, pSum = 0.0, n = 0.0;
    const double N = double(templ.m_nWidth) * templ.m_nHeight;
    auto inside = [&](std::int64_t r, std::int64_t c)
    { return i + r >= 0 && i + r < frame.m_nHeight && j + c >= 0 && j + c < frame.m_nWidth; };
    for (std::int64_t r = 0; r < templ.m_nHeight; ++r)
        for (std::int64_t c = 0; c < templ.m_nWidth; ++c)
        {
            tSum += templ.Row(std::int32_t(r))[c];
            if (inside(r, c))
            {
                pSum += frame.Row(std::int32_t(i + r))[j + c];
                n += 1.0;
            }
        }
    if (n == 0.0)
        return 2.0;
    const double tm = tSum / N, pm = pSum / n;
    double ft = 0.0, ff = 0.0, tt = 0.0;
    for (std::int64_t r = 0; r < templ.m_nHeight; ++r)
        for (std::int64_t c = 0; c < templ.m_nWidth; ++c)
        {
            const double t = templ.Row(std::int32_t(r))[c] - tm;
            const double f = inside(r, c) ? frame.Row(std::int32_t(i + r))[j + c] - pm : 0.0;
            ft += f * t;
            ff += f * f;
            tt += t * t;
        }
    if (!(ff > 0.0) || !(tt > 0.0))
        return 2.0;
    return std::clamp(2.0 - 2.0 * ft / std::sqrt(ff * tt), 0.0, 4.0);
}

namespace
{
// sum f * t over rows of lanes pixels (a multiple of 16), f stride bytes
// apart, t the template's widened rows. A lane gathers at most 2 x 255^2 per
// 8 pixels: a row of any frame width stays inside 31 bits before it goes to
// the 64-bit total.
std::int64_t DotPlain(const std::uint8_t* f, std::int64_t stride, const std::int16_t* t, std::int32_t lanes,
                      std::int32_t rows)
{
    std::int64_t total = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (std::int32_t r = 0; r < rows; ++r, f += stride, t += lanes)
    {
        __m128i acc = zero;
        for (std::int32_t k = 0; k < lanes; k += 16)
        {
            const __m128i F = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + k));
            const __m128i T0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
            const __m128i T1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k + 8));
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(F, zero), T0),
                                                   _mm_madd_epi16(_mm_unpackhi_epi8(F, zero), T1)));
        }
        sum = _mm_add_epi64(sum, _mm_add_epi64(_mm_unpacklo_epi32(acc, zero), _mm_unpackhi_epi32(acc, zero)));
    }
    alignas(16) std::int64_t lane[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), sum);
    total = lane[0] + lane[1];
#else
    for (std::int32_t r = 0; r < rows; ++r, f += stride, t += lanes)
        for (std::int32_t k = 0; k < lanes; ++k)
            total += std::int64_t(f[k]) * t[k];
#endif
    return total;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::int64_t DotAvx2(const std::uint8_t* f, std::int64_t stride,
                                                     const std::int16_t* t, std::int32_t lanes, std::int32_t rows)
{
    __m256i sum = _mm256_setzero_si256();
    for (std::int32_t r = 0; r < rows; ++r, f += stride, t += lanes)
    {
        __m256i acc = _mm256_setzero_si256();
        for (std::int32_t k = 0; k < lanes; k += 16)
        {
            const __m256i F = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + k)));
            const __m256i T = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + k));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(F, T));
        }
        sum = _mm256_add_epi64(sum, _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(acc)),
                                                     _mm256_cvtepu32_epi64(_mm256_extracti128_si256(acc, 1))));
    }
    alignas(32) std::int64_t lane[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), sum);
    return lane[0] + lane[1] + lane[2] + lane[3];
}
#endif

std::int64_t Dot(const std::uint8_t* f, std::int64_t stride, const std::int16_t* t, std::int32_t lanes,
                 std::int32_t rows)
{
#if defined(__x86_64__) || defined(__i386__)
    if (g_bAvx2)
        return DotAvx2(f, stride, t, lanes, rows);
#endif
    return DotPlain(f, stride, t, lanes, rows);
}
} // namespace

bool PatchScorerUseAvx2(bool use)
{
    g_bAvx2 = use && HasAvx2();
    return g_bAvx2 == use;
}

namespace
{
#if defined(__x86_64__) || defined(__i386__)
// sum f * t for N placements one row apart (the first with its top-left
// pixel at f), out[a] for the a-th: each frame row is widened once and meets
// the template row of every placement it lies under. t is the template's
// first row, with at least N - 1 zero rows above and below it, so that a row
// under no template row meets zeros. A lane gathers at most 2 x 255^2 per
// template row and vector: rows x lanes / 16 up to 16384 stays inside 32 bits.
template <int N>
__attribute__((target("avx2"))) void DotRowsAvx2(const std::uint8_t* f, std::int64_t stride, const std::int16_t* t,
                                                 std::int32_t lanes, std::int32_t rows, std::int64_t* out)
{
    __m256i acc[N];
    for (int a = 0; a < N; ++a)
        acc[a] = _mm256_setzero_si256();
    for (std::int32_t r = 0; r < rows + N - 1; ++r, f += stride)
    {
        const std::int16_t* tr = t + std::ptrdiff_t(r) * lanes;
        for (std::int32_t k = 0; k < lanes; k += 16)
        {
            const __m256i F = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + k)));
#pragma GCC unroll 8
            for (int a = 0; a < N; ++a)
                acc[a] = _mm256_add_epi32(
                    acc[a], _mm256_madd_epi16(F, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                     tr - std::ptrdiff_t(a) * lanes + k))));
        }
    }
    for (int a = 0; a < N; ++a)
    {
        const __m256i wide = _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(acc[a])),
                                              _mm256_cvtepu32_epi64(_mm256_extracti128_si256(acc[a], 1)));
        alignas(32) std::int64_t lane[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane), wide);
        out[a] = lane[0] + lane[1] + lane[2] + lane[3];
    }
}

void DotRows(int n, const std::uint8_t* f, std::int64_t stride, const std::int16_t* t, std::int32_t lanes,
             std::int32_t rows, std::int64_t* out)
{
    switch (n)
    {
    case 1: DotRowsAvx2<1>(f, stride, t, lanes, rows, out); break;
    case 2: DotRowsAvx2<2>(f, stride, t, lanes, rows, out); break;
    case 3: DotRowsAvx2<3>(f, stride, t, lanes, rows, out); break;
    case 4: DotRowsAvx2<4>(f, stride, t, lanes, rows, out); break;
    case 5: DotRowsAvx2<5>(f, stride, t, lanes, rows, out); break;
    case 6: DotRowsAvx2<6>(f, stride, t, lanes, rows, out); break;
    case 7: DotRowsAvx2<7>(f, stride, t, lanes, rows, out); break;
    default: DotRowsAvx2<8>(f, stride, t, lanes, rows, out); break;
    }
}
#endif
} // namespace

CPatchScorer::CPatchScorer(const CEntityPict& frame, const CEntityPict& templ, const TemplateSums& sums)
    : m_frame(frame), m_templ(templ), m_sums(sums)
{
    if (templ.IsEmpty())
        return;
    m_lanes = (templ.m_nWidth + 15) / 16 * 16;
    m_wide.assign(std::size_t(m_lanes) * (std::size_t(templ.m_nHeight) + 2 * kPadRows), 0);
    for (std::int32_t r = 0; r < templ.m_nHeight; ++r)
        std::copy(templ.Row(r), templ.Row(r) + templ.m_nWidth,
                  m_wide.begin() + (std::ptrdiff_t(r) + kPadRows) * m_lanes);
}

namespace
{
// cols[c] += sign * (f[c], f[c]^2) for the n pixels of a frame row.
template <class T> void AddColumns(const std::uint8_t* f, std::int64_t n, T* sums, T* squares, bool add)
{
    std::int64_t c = 0;
#ifdef __SSE2__
    if constexpr (sizeof(T) == 4)
    {
        const __m128i zero = _mm_setzero_si128();
        auto step = [&](T* at, __m128i v) {
            __m128i* q = reinterpret_cast<__m128i*>(at);
            const __m128i old = _mm_loadu_si128(q);
            _mm_storeu_si128(q, add ? _mm_add_epi32(old, v) : _mm_sub_epi32(old, v));
        };
        for (; c + 16 <= n; c += 16)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + c));
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            const __m128i lo2 = _mm_mullo_epi16(lo, lo), hi2 = _mm_mullo_epi16(hi, hi);
            step(sums + c, _mm_unpacklo_epi16(lo, zero));
            step(sums + c + 4, _mm_unpackhi_epi16(lo, zero));
            step(sums + c + 8, _mm_unpacklo_epi16(hi, zero));
            step(sums + c + 12, _mm_unpackhi_epi16(hi, zero));
            step(squares + c, _mm_unpacklo_epi16(lo2, zero));
            step(squares + c + 4, _mm_unpackhi_epi16(lo2, zero));
            step(squares + c + 8, _mm_unpacklo_epi16(hi2, zero));
            step(squares + c + 12, _mm_unpackhi_epi16(hi2, zero));
        }
    }
#endif
    for (; c < n; ++c)
    {
        const T v = f[c];
        if (add)
        {
            sums[c] += v;
            squares[c] += v * v;
        }
        else
        {
            sums[c] -= v;
            squares[c] -= v * v;
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// cols[c + k] += (in[k], in[k]^2) - (out[k], out[k]^2) for the 16 pixels k
// that keep holds (out may be null: nothing leaves).
__attribute__((target("avx2"))) inline void MoveColumns16(const std::uint8_t* in, const std::uint8_t* out, __m128i keep,
                                                          std::uint32_t* sums, std::uint32_t* squares)
{
    const __m256i w = _mm256_cvtepu8_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), keep));
    const __m256i wq = _mm256_mullo_epi16(w, w);
    __m256i s0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(w)), s1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(w, 1));
    __m256i q0 = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(wq)), q1 = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(wq, 1));
    if (out)
    {
        const __m256i o = _mm256_cvtepu8_epi16(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out)), keep));
        const __m256i oq = _mm256_mullo_epi16(o, o);
        s0 = _mm256_sub_epi32(s0, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(o)));
        s1 = _mm256_sub_epi32(s1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(o, 1)));
        q0 = _mm256_sub_epi32(q0, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(oq)));
        q1 = _mm256_sub_epi32(q1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(oq, 1)));
    }
    __m256i* s = reinterpret_cast<__m256i*>(sums);
    __m256i* q = reinterpret_cast<__m256i*>(squares);
    _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), s0));
    _mm256_storeu_si256(s + 1, _mm256_add_epi32(_mm256_loadu_si256(s + 1), s1));
    _mm256_storeu_si256(q, _mm256_add_epi32(_mm256_loadu_si256(q), q0));
    _mm256_storeu_si256(q + 1, _mm256_add_epi32(_mm256_loadu_si256(q + 1), q1));
}

// The same for n >= 16 pixels: the last 16 overlap the ones before, with
// the pixels done already masked to zero.
__attribute__((target("avx2"))) void MoveColumnsAvx2(const std::uint8_t* in, const std::uint8_t* out, std::int64_t n,
                                                     std::uint32_t* sums, std::uint32_t* squares)
{
    const __m128i all = _mm_set1_epi8(-1);
    std::int64_t c = 0;
    for (; c + 16 <= n; c += 16)
        MoveColumns16(in + c, out ? out + c : nullptr, all, sums + c, squares + c);
    if (c < n)
    {
        // Byte k of the last 16 stays when n - 16 + k >= c.
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i keep = _mm_cmpgt_epi8(index, _mm_set1_epi8(char(c - (n - 16) - 1)));
        c = n - 16;
        MoveColumns16(in + c, out ? out + c : nullptr, keep, sums + c, squares + c);
    }
}
#endif

// The pixel sums and squares of the th x tw boxes with top-left pixels
// [i0, i0 + rows) x [j0, j0 + cols): column sums over th rows, moved down
// one row at a time, summed tw at a time across.
template <class T>
void BoxSums(const CEntityPict& frame, std::int32_t th, std::int32_t tw, std::int32_t i0, std::int32_t j0,
             std::int32_t rows, std::int32_t cols, std::vector<std::int64_t>& boxSum,
             std::vector<std::int64_t>& boxSquares)
{
    const std::int64_t span = std::int64_t(cols) + tw - 1;
    std::vector<T> sums(std::size_t(span), 0), squares(std::size_t(span), 0);
#if defined(__x86_64__) || defined(__i386__)
    // The row entering and the one leaving in one go; the counts wrap alike.
    const bool wide = sizeof(T) == 4 && g_bAvx2 && span >= 16;
#else
    const bool wide = false;
#endif
    const auto move = [&](const std::uint8_t* in, const std::uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
        if constexpr (sizeof(T) == 4)
            if (wide)
            {
                MoveColumnsAvx2(in, out, span, sums.data(), squares.data());
                return;
            }
#endif
        AddColumns(in, span, sums.data(), squares.data(), true);
        if (out)
            AddColumns(out, span, sums.data(), squares.data(), false);
    };
    for (std::int32_t r = 0; r < th; ++r)
        move(frame.Row(i0 + r) + j0, nullptr);
    for (std::int32_t a = 0; a < rows; ++a)
    {
        if (a > 0)
            move(frame.Row(i0 + a + th - 1) + j0, frame.Row(i0 + a - 1) + j0);
        std::int64_t s = 0, q = 0;
        for (std::int32_t c = 0; c < tw; ++c)
        {
            s += std::int64_t(sums[std::size_t(c)]);
            q += std::int64_t(squares[std::size_t(c)]);
        }
        std::int64_t* outS = &boxSum[std::size_t(a) * std::size_t(cols)];
        std::int64_t* outQ = &boxSquares[std::size_t(a) * std::size_t(cols)];
        outS[0] = s;
        outQ[0] = q;
        for (std::int32_t b = 1; b < cols; ++b)
        {
            s += std::int64_t(sums[std::size_t(b + tw - 1)]) - std::int64_t(sums[std::size_t(b - 1)]);
            q += std::int64_t(squares[std::size_t(b + tw - 1)]) - std::int64_t(squares[std::size_t(b - 1)]);
            outS[b] = s;
            outQ[b] = q;
        }
    }
}
} // namespace

void CPatchScorer::Window(std::int64_t iFirst, std::int64_t iLast, std::int64_t jFirst, std::int64_t jLast)
{
    m_rows = m_cols = 0;
    if (m_frame.IsEmpty() || m_templ.IsEmpty() || iFirst > iLast || jFirst > jLast)
        return;
    // The placements of the window that lie wholly inside the frame.
    const std::int32_t th = m_templ.m_nHeight, tw = m_templ.m_nWidth;
    const std::int64_t i0 = std::max<std::int64_t>(iFirst, 0), j0 = std::max<std::int64_t>(jFirst, 0);
    const std::int64_t i1 = std::min<std::int64_t>(iLast, std::int64_t(m_frame.m_nHeight) - th);
    const std::int64_t j1 = std::min<std::int64_t>(jLast, std::int64_t(m_frame.m_nWidth) - tw);
    if (i1 < i0 || j1 < j0)
        return;
    m_pi0 = std::int32_t(i0);
    m_pj0 = std::int32_t(j0);
    m_rows = std::int32_t(i1 - i0 + 1);
    m_cols = std::int32_t(j1 - j0 + 1);
    const std::size_t n = std::size_t(m_rows) * std::size_t(m_cols);
    m_boxSum.resize(n);
    m_boxSquares.resize(n);
    // A column of squares stays inside 32 bits up to 66051 rows.
    if (std::int64_t(th) * 255 * 255 <= std::int64_t(0xFFFFFFFF))
        BoxSums<std::uint32_t>(m_frame, th, tw, m_pi0, m_pj0, m_rows, m_cols, m_boxSum, m_boxSquares);
    else
        BoxSums<std::uint64_t>(m_frame, th, tw, m_pi0, m_pj0, m_rows, m_cols, m_boxSum, m_boxSquares);

    // The dot products of every such placement whose vector reads stay inside
    // the frame's buffer (past a row's end they read the next row's pixels,
    // which meet the zeros of the padding): in each column a first run of
    // rows, the lower ones going to PatchScore.
    m_dots.resize(n);
    m_fitRows.assign(std::size_t(m_cols), 0);
    const std::int64_t W = m_frame.m_nWidth, size = W * m_frame.m_nHeight;
    const std::int16_t* t = m_wide.data() + std::ptrdiff_t(kPadRows) * m_lanes;
#if defined(__x86_64__) || defined(__i386__)
    const bool rows = g_bAvx2 && std::int64_t(th) * (m_lanes / 16) <= 16384;
#endif
    for (std::int32_t b = 0; b < m_cols; ++b)
    {
        const std::int64_t j = std::int64_t(m_pj0) + b, room = size - j - m_lanes;
        if (room < 0)
            continue;
        const std::int64_t fit = std::min<std::int64_t>(m_rows, room / W - th + 1 - m_pi0 + 1);
        if (fit <= 0)
            continue;
        m_fitRows[std::size_t(b)] = std::int32_t(fit);
        for (std::int32_t a = 0; a < fit;)
        {
            const std::uint8_t* f = m_frame.Row(m_pi0 + a) + j;
            std::int64_t* out = &m_dots[std::size_t(a) * std::size_t(m_cols) + std::size_t(b)];
#if defined(__x86_64__) || defined(__i386__)
            if (rows)
            {
                // Runs of up to kPadRows + 1 placements, as even as they come.
                const std::int32_t left = std::int32_t(fit) - a, runs = (left + kPadRows) / (kPadRows + 1);
                const std::int32_t run = (left + runs - 1) / runs;
                std::int64_t dots[kPadRows + 1];
                DotRows(run, f, W, t, m_lanes, th, dots);
                for (std::int32_t k = 0; k < run; ++k)
                    out[std::size_t(k) * std::size_t(m_cols)] = dots[k];
                a += run;
                continue;
            }
#endif
            *out = Dot(f, W, t, m_lanes, th);
            ++a;
        }
    }
}

double CPatchScorer::Score(std::int32_t i, std::int32_t j) const
{
    const std::int32_t th = m_templ.m_nHeight, tw = m_templ.m_nWidth;
    const std::int64_t a = std::int64_t(i) - m_pi0, b = std::int64_t(j) - m_pj0;
    if (!(a >= 0 && b >= 0 && b < m_cols && a < m_fitRows[std::size_t(b)]))
        return PatchScore(m_frame, i, j, m_templ, m_sums);
    RowSums s;
    const std::size_t k = std::size_t(a) * std::size_t(m_cols) + std::size_t(b);
    s.p = m_boxSum[k];
    s.pp = m_boxSquares[k];
    s.t = m_sums.sum;
    s.pt = m_dots[k];
    return ScoreOf(double(th) * double(tw), s, m_sums);
}

bool BoxMean(const CEntityPict& in, CEntityPict& out, std::int32_t size)
{
    if (&in == &out || !ShapeLike(out, in))
    {
        out.Clear();
        return false;
    }
    if (in.IsEmpty())
        return true;
    const std::int32_t w = in.m_nWidth, h = in.m_nHeight, r = std::max(size, 1) / 2;
    const std::uint32_t area = std::uint32_t(2 * r + 1) * std::uint32_t(2 * r + 1);
    // Column sums of the rows i - r .. i + r, moved down a row at a time.
    std::vector<std::uint32_t> columns(std::size_t(w), 0);
    auto rowAt = [&](std::int64_t i) { return in.Row(std::int32_t(std::clamp<std::int64_t>(i, 0, h - 1))); };
    for (std::int64_t i = -r; i <= r; ++i)
    {
        const std::uint8_t* p = rowAt(i);
        for (std::int32_t j = 0; j < w; ++j)
            columns[std::size_t(j)] += p[j];
    }
    for (std::int32_t i = 0; i < h; ++i)
    {
        std::uint8_t* o = out.Row(i);
        auto column = [&](std::int64_t j) { return columns[std::size_t(std::clamp<std::int64_t>(j, 0, w - 1))]; };
        std::uint32_t sum = 0;
        for (std::int64_t j = -r; j <= r; ++j)
            sum += column(j);
        for (std::int32_t j = 0; j < w; ++j)
        {
            o[j] = std::uint8_t((sum + area / 2) / area);
            sum += column(j + r + 1);
            sum -= column(j - r);
        }
        if (i + 1 < h)
        {
            const std::uint8_t *enter = rowAt(i + r + 1), *leave = rowAt(i - r);
            for (std::int32_t j = 0; j < w; ++j)
                columns[std::size_t(j)] += std::uint32_t(enter[j]) - leave[j];
        }
    }
    return true;
}

bool SplitsItsNoise(const CEntityPict& frame, std::uint8_t threshold)
{
    std::uint64_t hist[256];
    GetPictHistogram(frame, hist);
    double n[2] = {}, sum[2] = {}, squares[2] = {};
    for (int v = 0; v < 256; ++v)
    {
        const int c = v < threshold ? 0 : 1;
        n[c] += double(hist[v]);
        sum[c] += double(hist[v]) * v;
        squares[c] += double(hist[v]) * v * v;
    }
    if (!(n[0] > 0.0 && n[1] > 0.0))
        return false;
    const double mean = sum[1] / n[1];
    const double spread = std::sqrt(std::max(0.0, squares[1] / n[1] - mean * mean));
    return mean - threshold < 3.0 * spread;
}

int FaintSmoothing(int across, int step)
{
    const int first = across >= 15 ? 5 : 3, second = (across / 3) | 1;
    if (step == 0)
        return first;
    return step == 1 && second > first ? second : 0;
}

bool EvenLight(CEntityPict& picture, std::int32_t size, CEntityPict& light)
{
    if (!BoxMean(picture, light, size))
        return false;
    const std::size_t n = picture.IsEmpty() ? 0 : std::size_t(picture.m_nWidth) * std::size_t(picture.m_nHeight);
    for (std::size_t k = 0; k < n; ++k)
        picture.m_pPixels[k] = std::uint8_t(std::clamp(int(picture.m_pPixels[k]) - int(light.m_pPixels[k]) + 128, 0, 255));
    return true;
}
