// Fast paths of the picture kernels. Binary work (erosion, shapes) runs on
// one bit per pixel, built with SSE2 or, where the processor has it, AVX2
// compares; threshold, correlation and rotation use the same vector units
// directly, and the histogram counts pixel pairs. The references in
// KernelsRef.cpp define what each must compute.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "PictBits.h"
#include "PictKernels.h"

namespace kvrpict
{
namespace
{
bool DetectAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool g_bHaveAvx2 = DetectAvx2();
bool g_bAvx2 = g_bHaveAvx2;

// ---- one bit per pixel --------------------------------------------------

// Bit j of words is set where lo <= row[j] <= hi; bits beyond width are 0.
void MaskRowSse2(const std::uint8_t* row, std::int32_t width, std::uint8_t lo, std::uint8_t hi,
                 std::uint64_t* words)
{
    const __m128i vlo = _mm_set1_epi8(char(lo)), vhi = _mm_set1_epi8(char(hi));
    auto bits16 = [&](const std::uint8_t* p) -> std::uint64_t {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i in = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, vlo), x), _mm_cmpeq_epi8(_mm_min_epu8(x, vhi), x));
        return std::uint32_t(_mm_movemask_epi8(in)) & 0xFFFFu;
    };
    std::int32_t j = 0, w = 0;
    for (; j + 64 <= width; j += 64, ++w)
        words[w] = bits16(row + j) | bits16(row + j + 16) << 16 | bits16(row + j + 32) << 32 | bits16(row + j + 48) << 48;
    if (j < width)
    {
        std::uint64_t word = 0;
        for (std::int32_t k = 0; j + k < width; ++k)
            if (row[j + k] >= lo && row[j + k] <= hi)
                word |= std::uint64_t(1) << k;
        words[w] = word;
    }
}

__attribute__((target("avx2"))) inline std::uint64_t Bits32Avx2(const std::uint8_t* p, __m256i vlo, __m256i vhi)
{
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i in =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(x, vlo), x), _mm256_cmpeq_epi8(_mm256_min_epu8(x, vhi), x));
    return std::uint32_t(_mm256_movemask_epi8(in));
}

__attribute__((target("avx2"))) void MaskRowAvx2(const std::uint8_t* row, std::int32_t width, std::uint8_t lo,
                                                 std::uint8_t hi, std::uint64_t* words)
{
    const __m256i vlo = _mm256_set1_epi8(char(lo)), vhi = _mm256_set1_epi8(char(hi));
    std::int32_t j = 0, w = 0;
    for (; j + 64 <= width; j += 64, ++w)
        words[w] = Bits32Avx2(row + j, vlo, vhi) | Bits32Avx2(row + j + 32, vlo, vhi) << 32;
    if (j < width)
    {
        std::uint64_t word = 0;
        for (std::int32_t k = 0; j + k < width; ++k)
            if (row[j + k] >= lo && row[j + k] <= hi)
                word |= std::uint64_t(1) << k;
        words[w] = word;
    }
}

void MaskRow(const std::uint8_t* row, std::int32_t width, std::uint8_t lo, std::uint8_t hi, std::uint64_t* words)
{
    if (g_bAvx2)
        MaskRowAvx2(row, width, lo, hi, words);
    else
        MaskRowSse2(row, width, lo, hi, words);
}

using pictbits::Words;
using pictbits::SetBits;

// First j >= from with the bit set (want true) or clear (want false); width when none.
std::int32_t NextBit(const std::uint64_t* words, std::int32_t width, std::int32_t from, bool want)
{
    if (from >= width)
        return width;
    std::int32_t w = from >> 6;
    const std::int32_t nw = Words(width);
    std::uint64_t x = want ? words[w] : ~words[w];
    x &= ~std::uint64_t(0) << (from & 63);
    while (x == 0)
    {
        if (++w >= nw)
            return width;
        x = want ? words[w] : ~words[w];
    }
    return std::min(width, (w << 6) + __builtin_ctzll(x));
}

void ClampRange(std::uint8_t value, std::uint8_t tolerance, std::uint8_t& lo, std::uint8_t& hi)
{
    lo = std::uint8_t(std::max(0, int(value) - int(tolerance)));
    hi = std::uint8_t(std::min(255, int(value) + int(tolerance)));
}

// ---- threshold --------------------------------------------------------

// dst may be src: the digitizing in place and into another picture share these.
void ThresholdRowSse2(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::uint8_t t)
{
    const __m128i vt = _mm_set1_epi8(char(t));
    std::int32_t j = 0;
    for (; j + 16 <= width; j += 16)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_cmpeq_epi8(_mm_max_epu8(x, vt), x));
    }
    for (; j < width; ++j)
        dst[j] = src[j] < t ? 0 : 255;
}

__attribute__((target("avx2"))) void ThresholdRowAvx2(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width,
                                                      std::uint8_t t)
{
    const __m256i vt = _mm256_set1_epi8(char(t));
    std::int32_t j = 0;
    for (; j + 64 <= width; j += 64)
    {
        const __m256i* p = reinterpret_cast<const __m256i*>(src + j);
        __m256i* q = reinterpret_cast<__m256i*>(dst + j);
        const __m256i x0 = _mm256_loadu_si256(p), x1 = _mm256_loadu_si256(p + 1);
        _mm256_storeu_si256(q, _mm256_cmpeq_epi8(_mm256_max_epu8(x0, vt), x0));
        _mm256_storeu_si256(q + 1, _mm256_cmpeq_epi8(_mm256_max_epu8(x1, vt), x1));
    }
    for (; j < width; ++j)
        dst[j] = src[j] < t ? 0 : 255;
}

// The last part word of a row for the two forms below: pixels j.. of the row
// into dst, their bits into *word and the fill; their object count.
std::int64_t ThresholdMaskTail(const std::uint8_t* src, std::uint8_t* dst, std::int32_t j, std::int32_t width,
                               std::uint8_t t, std::uint64_t* word, std::uint8_t* fill, std::uint8_t fillValue)
{
    if (j >= width)
        return 0;
    std::uint64_t bits = 0;
    for (std::int32_t k = 0; j + k < width; ++k)
    {
        const bool object = src[j + k] < t;
        dst[j + k] = object ? 0 : 255;
        bits |= std::uint64_t(object) << k;
    }
    *word = bits;
    if (fill)
        std::memset(fill + j, fillValue, std::size_t(width - j));
    return __builtin_popcountll(bits);
}

// The same, and bit k of words set where src[k] < t (the objects the
// digitizing makes); the object count.
std::int64_t ThresholdMaskRowSse2(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, std::uint8_t t,
                                  std::uint64_t* words, std::uint8_t* fill, std::uint8_t fillValue)
{
    const __m128i vt = _mm_set1_epi8(char(t)), vf = _mm_set1_epi8(char(fillValue));
    auto light16 = [&](std::int32_t j) -> std::uint64_t {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
        const __m128i g = _mm_cmpeq_epi8(_mm_max_epu8(x, vt), x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), g);
        return std::uint32_t(_mm_movemask_epi8(g));
    };
    std::int64_t count = 0;
    std::int32_t j = 0, w = 0;
    for (; j + 64 <= width; j += 64, ++w)
    {
        const std::uint64_t light = light16(j) | light16(j + 16) << 16 | light16(j + 32) << 32 | light16(j + 48) << 48;
        words[w] = ~light;
        count += __builtin_popcountll(~light);
        if (fill)
        {
            __m128i* q = reinterpret_cast<__m128i*>(fill + j);
            const __m128i e = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q), vf),
                                                          _mm_cmpeq_epi8(_mm_loadu_si128(q + 1), vf)),
                                            _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q + 2), vf),
                                                          _mm_cmpeq_epi8(_mm_loadu_si128(q + 3), vf)));
            if (_mm_movemask_epi8(e) != 0xFFFF)
                for (int n = 0; n < 4; ++n)
                    _mm_storeu_si128(q + n, vf);
        }
    }
    return count + ThresholdMaskTail(src, dst, j, width, t, words + w, fill, fillValue);
}

__attribute__((target("avx2,popcnt"))) std::int64_t ThresholdMaskRowAvx2(const std::uint8_t* src, std::uint8_t* dst,
                                                                         std::int32_t width, std::uint8_t t,
                                                                         std::uint64_t* words, std::uint8_t* fill,
                                                                         std::uint8_t fillValue)
{
    const __m256i vt = _mm256_set1_epi8(char(t)), vf = _mm256_set1_epi8(char(fillValue));
    std::int64_t count = 0;
    std::int32_t j = 0, w = 0;
    for (; j + 64 <= width; j += 64, ++w)
    {
        const __m256i* p = reinterpret_cast<const __m256i*>(src + j);
        __m256i* q = reinterpret_cast<__m256i*>(dst + j);
        const __m256i x0 = _mm256_loadu_si256(p), x1 = _mm256_loadu_si256(p + 1);
        const __m256i g0 = _mm256_cmpeq_epi8(_mm256_max_epu8(x0, vt), x0);
        const __m256i g1 = _mm256_cmpeq_epi8(_mm256_max_epu8(x1, vt), x1);
        _mm256_storeu_si256(q, g0);
        _mm256_storeu_si256(q + 1, g1);
        const std::uint64_t objects =
            ~(std::uint64_t(std::uint32_t(_mm256_movemask_epi8(g0))) |
              std::uint64_t(std::uint32_t(_mm256_movemask_epi8(g1))) << 32);
        words[w] = objects;
        count += __builtin_popcountll(objects);
        // The picture to fill is read in the same pass and written only
        // where it holds another value.
        if (fill)
        {
            __m256i* r = reinterpret_cast<__m256i*>(fill + j);
            const __m256i a = _mm256_loadu_si256(r), b = _mm256_loadu_si256(r + 1);
            if (std::uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, vf), _mm256_cmpeq_epi8(b, vf)))) !=
                0xFFFFFFFFu)
            {
                _mm256_storeu_si256(r, vf);
                _mm256_storeu_si256(r + 1, vf);
            }
        }
    }
    return count + ThresholdMaskTail(src, dst, j, width, t, words + w, fill, fillValue);
}

// Work space kept per thread between calls (the search runs these once per
// frame or per shape). Reached through a call so that the loops hold a plain
// pointer: the compiler would otherwise redo the TLS lookup inside them.
struct ErodeScratch
{
    std::vector<std::uint64_t> mask, keep, pre, suf, ones, none, kept;
};
struct Run
{
    std::int32_t s, e, label;
};
struct ShapeScratch
{
    std::vector<Run> runs;
    std::vector<std::int32_t> parent, rowStart, slot;
    std::vector<std::uint64_t> words, seen;
    std::vector<std::pair<std::int32_t, std::int32_t>> stack;
};
__attribute__((noinline)) ErodeScratch* TheErodeScratch()
{
    thread_local ErodeScratch scratch;
    return &scratch;
}
__attribute__((noinline)) ShapeScratch* TheShapeScratch()
{
    thread_local ShapeScratch scratch;
    return &scratch;
}
} // namespace

bool HasAvx2() { return g_bHaveAvx2; }

void UseAvx2(bool use) { g_bAvx2 = use && g_bHaveAvx2; }

namespace
{
void HistogramDirect(const View& v, std::uint64_t hist[256])
{
    // Sixteen partial histograms keep neighbouring equal pixels (a flat or
    // slightly noisy background) from queueing on one counter in memory.
    constexpr int kParts = 16;
    std::uint32_t h[kParts][256];
    std::memset(h, 0, sizeof h);
    std::int64_t sinceFlush = 0;
    auto flush = [&] {
        for (int k = 0; k < 256; ++k)
        {
            std::uint64_t sum = 0;
            for (int s = 0; s < kParts; ++s)
                sum += h[s][k];
            hist[k] += sum;
        }
        std::memset(h, 0, sizeof h);
        sinceFlush = 0;
    };
    for (std::int32_t i = 0; i < v.height; ++i)
    {
        const std::uint8_t* p = v.Row(i);
        std::int32_t j = 0;
        for (; j + kParts <= v.width; j += kParts)
            for (int k = 0; k < kParts; ++k)
                ++h[k][p[j + k]];
        for (; j < v.width; ++j)
            ++h[0][p[j]];
        // Flushing after 2^30 pixels keeps every 32-bit counter exact.
        sinceFlush += v.width;
        if (sinceFlush > (std::int64_t(1) << 30))
            flush();
    }
    flush();
}

// Row and column sums of the pair table, clearing the rows that held counts.
void FoldPairs(std::uint32_t* pairs, std::uint32_t rows[256], std::uint32_t columns[256])
{
    std::memset(columns, 0, 256 * sizeof(std::uint32_t));
    for (int a = 0; a < 256; ++a)
    {
        std::uint32_t* row = pairs + a * 256;
        std::uint32_t sum = 0;
        for (int b = 0; b < 256; ++b)
        {
            sum += row[b];
            columns[b] += row[b];
        }
        rows[a] = sum;
        if (sum)
            std::memset(row, 0, 256 * sizeof(std::uint32_t));
    }
}

__attribute__((target("avx2"))) void FoldPairsAvx2(std::uint32_t* pairs, std::uint32_t rows[256],
                                                   std::uint32_t columns[256])
{
    // A quarter of the columns at a time: their eight sums stay in
    // registers, and a row's part goes to a vector of its own, summed once
    // at the end.
    alignas(32) std::uint32_t rowParts[256][8];
    std::memset(rowParts, 0, sizeof rowParts);
    const __m256i zero = _mm256_setzero_si256();
    for (int quarter = 0; quarter < 4; ++quarter)
    {
        __m256i c0 = zero, c1 = zero, c2 = zero, c3 = zero, c4 = zero, c5 = zero, c6 = zero, c7 = zero;
        for (int a = 0; a < 256; ++a)
        {
            __m256i* p = reinterpret_cast<__m256i*>(pairs + a * 256 + quarter * 64);
            const __m256i x0 = _mm256_loadu_si256(p), x1 = _mm256_loadu_si256(p + 1), x2 = _mm256_loadu_si256(p + 2),
                          x3 = _mm256_loadu_si256(p + 3), x4 = _mm256_loadu_si256(p + 4), x5 = _mm256_loadu_si256(p + 5),
                          x6 = _mm256_loadu_si256(p + 6), x7 = _mm256_loadu_si256(p + 7);
            c0 = _mm256_add_epi32(c0, x0);
            c1 = _mm256_add_epi32(c1, x1);
            c2 = _mm256_add_epi32(c2, x2);
            c3 = _mm256_add_epi32(c3, x3);
            c4 = _mm256_add_epi32(c4, x4);
            c5 = _mm256_add_epi32(c5, x5);
            c6 = _mm256_add_epi32(c6, x6);
            c7 = _mm256_add_epi32(c7, x7);
            const __m256i part = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(x0, x1), _mm256_add_epi32(x2, x3)),
                                                  _mm256_add_epi32(_mm256_add_epi32(x4, x5), _mm256_add_epi32(x6, x7)));
            // The counts are unsigned and their sum fits: a zero sum is an empty stretch.
            if (_mm256_testz_si256(part, part))
                continue;
            __m256i* r = reinterpret_cast<__m256i*>(rowParts[a]);
            _mm256_store_si256(r, _mm256_add_epi32(_mm256_load_si256(r), part));
            for (int k = 0; k < 8; ++k)
                _mm256_storeu_si256(p + k, zero);
        }
        __m256i* out = reinterpret_cast<__m256i*>(columns + quarter * 64);
        _mm256_storeu_si256(out, c0);
        _mm256_storeu_si256(out + 1, c1);
        _mm256_storeu_si256(out + 2, c2);
        _mm256_storeu_si256(out + 3, c3);
        _mm256_storeu_si256(out + 4, c4);
        _mm256_storeu_si256(out + 5, c5);
        _mm256_storeu_si256(out + 6, c6);
        _mm256_storeu_si256(out + 7, c7);
    }
    for (int a = 0; a < 256; ++a)
    {
        std::uint32_t total = 0;
        for (std::uint32_t l : rowParts[a])
            total += l;
        rows[a] = total;
    }
}

// Counting pairs of neighbouring pixels in a 65536-bin table halves the
// data-dependent increments, which are what a histogram waits on (the
// processor cannot tell in advance whether two of them hit one counter).
// Folding the table costs about as much as 30000 pixels, so only large
// regions (camera frames) go this way. The table is all zero between calls:
// the fold clears what it has read.
void HistogramPairs(const View& v, std::uint64_t hist[256], std::uint32_t* pairs)
{
    std::uint32_t single[256] = {};
    for (std::int32_t i = 0; i < v.height; ++i)
    {
        const std::uint8_t* p = v.Row(i);
        std::int32_t j = 0;
        for (; j + 16 <= v.width; j += 16)
        {
            // Flat stretches (a digitized picture, a saturated area) would
            // queue eight increments on one counter: count them at once.
            std::uint64_t a, b;
            std::memcpy(&a, p + j, 8);
            std::memcpy(&b, p + j + 8, 8);
            const std::uint64_t flat = (a & 0xFF) * 0x0101010101010101ull;
            if (a == flat && b == flat)
            {
                pairs[(a & 0xFF) * 257u] += 8;
                continue;
            }
            ++pairs[a & 0xFFFF];
            ++pairs[(a >> 16) & 0xFFFF];
            ++pairs[(a >> 32) & 0xFFFF];
            ++pairs[a >> 48];
            ++pairs[b & 0xFFFF];
            ++pairs[(b >> 16) & 0xFFFF];
            ++pairs[(b >> 32) & 0xFFFF];
            ++pairs[b >> 48];
        }
        for (; j < v.width; ++j)
            ++single[p[j]];
    }
    // Bin (second << 8 | first) on a little-endian load: row sums count the
    // second pixel of each pair, column sums the first. No sum can pass 2^31
    // (a picture has at most 2^30 pixels).
    std::uint32_t rows[256], columns[256];
    if (g_bAvx2)
        FoldPairsAvx2(pairs, rows, columns);
    else
        FoldPairs(pairs, rows, columns);
    for (int b = 0; b < 256; ++b)
        hist[b] += std::uint64_t(rows[b]) + columns[b] + single[b];
}

__attribute__((noinline)) std::uint32_t* ThePairTable()
{
    thread_local std::vector<std::uint32_t> table(65536);
    return table.data();
}
} // namespace

void HistogramFast(const View& v, std::uint64_t hist[256])
{
    // A pair counter holds at most half the region, so 32 bits suffice up to
    // 2^33 pixels (more than a picture may have).
    if (std::int64_t(v.width) * v.height >= (std::int64_t(1) << 17) && v.width >= 16)
        HistogramPairs(v, hist, ThePairTable());
    else
        HistogramDirect(v, hist);
}

namespace
{
// ln x for a normal x > 0, within 1e-11: x = m 2^e with m in [1, 2), m
// taken to 1 + r near 1 by the 1/c of its 1/64 step (|r| <= 1/128), ln(1 + r)
// by its series to r^4 (the rest is below |r|^5 / 5 / (1 - |r|)).
struct LogSteps
{
    double inverse[64], logOf[64]; // 1/c rounded, and ln of the c that rounding gives
    LogSteps()
    {
        for (int i = 0; i < 64; ++i)
        {
            inverse[i] = 1.0 / (1.0 + (i + 0.5) / 64.0);
            logOf[i] = -std::log(inverse[i]);
        }
    }
};
const LogSteps g_logSteps;

double RoughLog(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int e = int(bits >> 52) - 1023, step = int((bits >> 46) & 63);
    bits = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1023) << 52);
    double m;
    std::memcpy(&m, &bits, sizeof m);
    const double r = m * g_logSteps.inverse[step] - 1.0;
    return double(e) * 0.6931471805599453 + g_logSteps.logOf[step] +
           r * (1.0 - r * (0.5 - r * (1.0 / 3.0 - r * 0.25)));
}

// MinErrorCriterion with RoughLog and products by reciprocals: each of its
// four logarithms weighs at most 2 and the variances stay far closer than
// 1e-9 to the exact integers', so it stays within 1e-8 of the exact one.
double RoughCriterion(const ClassSums& dark, const ClassSums& light, double perPixel)
{
    double j = 0.0;
    for (const ClassSums* c : {&dark, &light})
    {
        const double cn = double(c->n), inv = 1.0 / cn, mean = double(c->sum) * inv;
        const double var = double(c->sumSq) * inv - mean * mean + 1.0 / 12.0;
        const double p = cn * perPixel;
        j += p * RoughLog(std::max(var, 1.0 / 12.0)) - 2.0 * p * RoughLog(p);
    }
    return j;
}

// RoughLog of four values.
__attribute__((target("avx2"))) inline __m256d RoughLogAvx2(__m256d x)
{
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256d e = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000ll))),
        _mm256_set1_pd(4503599627370496.0 + 1023.0));
    const __m256i step = _mm256_and_si256(_mm256_srli_epi64(bits, 46), _mm256_set1_epi64x(63));
    const __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x((1ll << 52) - 1)),
                                                          _mm256_set1_epi64x(1023ll << 52)));
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(m, _mm256_i64gather_pd(g_logSteps.inverse, step, 8)),
                                    _mm256_set1_pd(1.0));
    __m256d poly = _mm256_sub_pd(_mm256_set1_pd(1.0 / 3.0), _mm256_mul_pd(r, _mm256_set1_pd(0.25)));
    poly = _mm256_sub_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(r, poly));
    poly = _mm256_mul_pd(r, _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(r, poly)));
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(0.6931471805599453)),
                                       _mm256_i64gather_pd(g_logSteps.logOf, step, 8)),
                         poly);
}

// p ln v - 2 p ln p of four classes (n >= 1), as in RoughCriterion.
__attribute__((target("avx2"))) inline __m256d RoughClassAvx2(__m256d n, __m256d sum, __m256d sumSq, __m256d perPixel)
{
    const __m256d twelfth = _mm256_set1_pd(1.0 / 12.0);
    const __m256d inv = _mm256_div_pd(_mm256_set1_pd(1.0), n), mean = _mm256_mul_pd(sum, inv);
    const __m256d var = _mm256_max_pd(
        _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(sumSq, inv), _mm256_mul_pd(mean, mean)), twelfth), twelfth);
    const __m256d p = _mm256_mul_pd(n, perPixel);
    return _mm256_sub_pd(_mm256_mul_pd(p, RoughLogAvx2(var)),
                         _mm256_mul_pd(_mm256_add_pd(p, p), RoughLogAvx2(p)));
}

// RoughCriterion of the splits t = 1..255 into rough[t]; a split with an
// empty class gets a value of no meaning.
__attribute__((target("avx2"))) void RoughCriteriaAvx2(const ClassSums below[257], double perPixel, double rough[256])
{
    const ClassSums& all = below[256];
    alignas(32) double dn[256], ds[256], dq[256], ln[256], ls[256], lq[256];
    for (int t = 0; t < 256; ++t)
    {
        const bool split = below[t].n != 0 && below[t].n != all.n;
        dn[t] = split ? double(below[t].n) : 1.0;
        ds[t] = double(below[t].sum);
        dq[t] = double(below[t].sumSq);
        ln[t] = split ? double(all.n - below[t].n) : 1.0;
        ls[t] = double(all.sum - below[t].sum);
        lq[t] = double(all.sumSq - below[t].sumSq);
    }
    const __m256d pp = _mm256_set1_pd(perPixel);
    for (int t = 0; t < 256; t += 4)
    {
        const __m256d dark = RoughClassAvx2(_mm256_load_pd(dn + t), _mm256_load_pd(ds + t), _mm256_load_pd(dq + t), pp);
        const __m256d light = RoughClassAvx2(_mm256_load_pd(ln + t), _mm256_load_pd(ls + t), _mm256_load_pd(lq + t), pp);
        _mm256_storeu_pd(rough + t, _mm256_add_pd(dark, light));
    }
}
} // namespace

std::uint8_t MinErrorThreshold(const std::uint64_t hist[256])
{
    // The reference's two steps on running sums: below[t] is the dark class
    // of the split at t.
    ClassSums below[257];
    for (std::int64_t k = 0; k < 256; ++k)
    {
        const std::int64_t h = std::int64_t(hist[k]);
        below[k + 1] = {below[k].n + h, below[k].sum + h * k, below[k].sumSq + h * k * k};
    }
    const ClassSums& all = below[256];
    const auto lightOf = [&](int t) {
        return ClassSums{all.n - below[t].n, all.sum - below[t].sum, all.sumSq - below[t].sumSq};
    };
    // Every split first with the rough criterion (R within kSlack of J).
    // A split with R > min R + 2 kSlack has J > min R + kSlack >= min J, so
    // only the others can be the best or tie with it: the exact criterion
    // (and its logarithms) runs on those alone. An empty bin leaves the split
    // as it was, so its exact value is the last one.
    constexpr double kSlack = 1e-6;
    const double perPixel = 1.0 / double(all.n);
    double rough[256];
    if (g_bAvx2)
        RoughCriteriaAvx2(below, perPixel, rough);
    else
        for (int t = 1; t < 256; ++t)
            if (below[t].n != 0 && below[t].n != all.n)
                rough[t] = RoughCriterion(below[t], lightOf(t), perPixel);
    double roughBest = 0.0;
    bool any = false;
    for (int t = 1; t < 256; ++t)
        if (below[t].n != 0 && below[t].n != all.n && (!any || rough[t] < roughBest))
        {
            roughBest = rough[t];
            any = true;
        }
    if (!any)
        return 0;
    const double cut = roughBest + 2.0 * kSlack;
    double best = 0.0, jt = 0.0;
    int first = 0, last = 0, measured = -1;
    for (int t = 1; t < 256; ++t)
    {
        if (below[t].n == 0 || below[t].n == all.n || !(rough[t] <= cut))
            continue;
        if (measured != t - 1 || hist[t - 1] != 0)
            jt = MinErrorCriterion(below[t], lightOf(t));
        measured = t;
        if (first == 0 || jt < best)
        {
            best = jt;
            first = last = t;
        }
        else if (jt == best && last == t - 1)
            last = t;
    }
    for (int t = (first + last) / 2;;)
    {
        const int next = MidpointOfMeans(below[t], lightOf(t));
        if (next == t)
            return std::uint8_t(t);
        t = next;
    }
}

std::int64_t CountInRangeFast(const View& v, std::uint8_t lo, std::uint8_t hi)
{
    // The bit masks of the shapes code, counted: no histogram (whose counters
    // would queue on a digitized picture's two values).
    const std::int32_t nw = Words(v.width);
    std::vector<std::uint64_t> words(std::size_t(nw) + 1);
    std::int64_t count = 0;
    for (std::int32_t i = 0; i < v.height; ++i)
    {
        MaskRow(v.Row(i), v.width, lo, hi, words.data());
        for (std::int32_t k = 0; k < nw; ++k)
            count += __builtin_popcountll(words[std::size_t(k)]);
    }
    return count;
}

std::int64_t ThresholdMaskFast(const View& src, const View& dst, std::uint8_t t, std::uint64_t* words,
                               const View* fill, std::uint8_t fillValue)
{
    const std::size_t nw = std::size_t(Words(src.width));
    std::int64_t count = 0;
    for (std::int32_t i = 0; i < src.height; ++i)
    {
        std::uint8_t* f = fill ? fill->Row(i) : nullptr;
        count += g_bAvx2 ? ThresholdMaskRowAvx2(src.Row(i), dst.Row(i), src.width, t, words + nw * std::size_t(i), f,
                                                fillValue)
                         : ThresholdMaskRowSse2(src.Row(i), dst.Row(i), src.width, t, words + nw * std::size_t(i), f,
                                                fillValue);
    }
    return count;
}

namespace
{
__attribute__((target("avx2"))) void FillAvx2(std::uint8_t* p, std::int64_t count, std::uint8_t value)
{
    const __m256i v = _mm256_set1_epi8(char(value));
    std::int64_t k = 0;
    for (; k + 64 <= count; k += 64)
    {
        __m256i* q = reinterpret_cast<__m256i*>(p + k);
        const __m256i a = _mm256_loadu_si256(q), b = _mm256_loadu_si256(q + 1);
        if (std::uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, v), _mm256_cmpeq_epi8(b, v)))) !=
            0xFFFFFFFFu)
        {
            _mm256_storeu_si256(q, v);
            _mm256_storeu_si256(q + 1, v);
        }
    }
    std::memset(p + k, value, std::size_t(count - k));
}

void FillSse2(std::uint8_t* p, std::int64_t count, std::uint8_t value)
{
    const __m128i v = _mm_set1_epi8(char(value));
    std::int64_t k = 0;
    for (; k + 64 <= count; k += 64)
    {
        __m128i* q = reinterpret_cast<__m128i*>(p + k);
        const __m128i e = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q), v),
                                                      _mm_cmpeq_epi8(_mm_loadu_si128(q + 1), v)),
                                        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q + 2), v),
                                                      _mm_cmpeq_epi8(_mm_loadu_si128(q + 3), v)));
        if (_mm_movemask_epi8(e) != 0xFFFF)
            for (int n = 0; n < 4; ++n)
                _mm_storeu_si128(q + n, v);
    }
    std::memset(p + k, value, std::size_t(count - k));
}
} // namespace

void FillFast(std::uint8_t* p, std::int64_t count, std::uint8_t value)
{
    if (count <= 0)
        return;
    if (g_bAvx2)
        FillAvx2(p, count, value);
    else
        FillSse2(p, count, value);
}

void ThresholdFast(const View& v, std::uint8_t t)
{
    ThresholdIntoFast(v, v, t);
}

void ThresholdIntoFast(const View& src, const View& dst, std::uint8_t t)
{
    for (std::int32_t i = 0; i < src.height; ++i)
        if (g_bAvx2)
            ThresholdRowAvx2(src.Row(i), dst.Row(i), src.width, t);
        else
            ThresholdRowSse2(src.Row(i), dst.Row(i), src.width, t);
}

namespace
{
// Byte masks for the eight bits of a byte: 0xFF where the bit is set.
struct ExpandTable
{
    std::uint64_t mask[256];
    ExpandTable()
    {
        for (int b = 0; b < 256; ++b)
        {
            mask[b] = 0;
            for (int k = 0; k < 8; ++k)
                if (b & (1 << k))
                    mask[b] |= std::uint64_t(0xFF) << (8 * k);
        }
    }
};
const ExpandTable g_expand;

// Sets the pixels of p (count of them, at most 64) whose bit is set in lost
// to value, eight at a time.
void SetLost(std::uint8_t* p, std::int32_t count, std::uint64_t lost, std::uint8_t value)
{
    if (count == 64 && lost == ~std::uint64_t(0))
    {
        std::memset(p, value, 64);
        return;
    }
    const std::uint64_t fill = 0x0101010101010101ull * value;
    std::int32_t k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const std::uint64_t m = g_expand.mask[(lost >> k) & 0xFF];
        if (!m)
            continue;
        std::uint64_t x;
        std::memcpy(&x, p + k, 8);
        x = (x & ~m) | (fill & m);
        std::memcpy(p + k, &x, 8);
    }
    for (; k < count; ++k)
        if ((lost >> k) & 1)
            p[k] = value;
}
} // namespace

namespace
{
// The object bits of mask (rows of nw words, bits past w clear) that the
// cross-hair erosion keeps, into kept (as many words).
void ErodeBits(const std::uint64_t* mask, std::int32_t w, std::int32_t h, std::int32_t runX, std::int32_t runY,
               std::uint64_t* kept, ErodeScratch& scratch)
{
    // Longer runs than twice the picture cover it from every pixel anyway.
    runX = std::clamp(runX, 1, 2 * w + 1);
    runY = std::clamp(runY, 1, 2 * h + 1);
    const std::int32_t nw = Words(w);
    const std::size_t rowWords = std::size_t(nw);
    std::vector<std::uint64_t>&keep = scratch.keep, &pre = scratch.pre, &suf = scratch.suf, &ones = scratch.ones;
    keep.resize(rowWords);
    ones.assign(rowWords, ~std::uint64_t(0));
    std::vector<std::uint64_t>& none = scratch.none;
    none.assign(rowWords, 0);
    auto rowOf = [&](std::int32_t i) { return mask + rowWords * std::size_t(i); };
    auto empty = [&](std::int32_t i) {
        // Four words a round: the rows of a sparse frame are mostly empty.
        const std::uint64_t* m = rowOf(i);
        std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        std::int32_t k = 0;
        for (; k + 4 <= nw; k += 4)
        {
            a0 |= m[k];
            a1 |= m[k + 1];
            a2 |= m[k + 2];
            a3 |= m[k + 3];
        }
        for (; k < nw; ++k)
            a0 |= m[k];
        return (a0 | a1 | a2 | a3) == 0;
    };
    const std::int32_t anchorY = runY / 2, anchorX = runX / 2;

    // An empty row keeps nothing and cuts every vertical run through it, so
    // each stretch of rows between empty ones is eroded alone: a frame whose
    // objects are a few marks costs their rows only. Rows beyond the picture
    // are all ones, empty rows all zeros.
    for (std::int32_t top = 0; top < h;)
    {
        if (empty(top))
        {
            std::fill(kept + rowWords * std::size_t(top), kept + rowWords * std::size_t(top + 1), 0);
            ++top;
            continue;
        }
        std::int32_t bottom = top;
        while (bottom + 1 < h && !empty(bottom + 1))
            ++bottom;
        const std::int32_t n = bottom - top + 1;

        // Vertical runs: AND over a sliding window of runY rows, van Herk /
        // Gil-Werman style (a prefix and a suffix AND per block of runY
        // rows), so three word operations per 64 pixels whatever the run.
        if (runY > 1)
        {
            const std::int32_t ext = n + runY - 1;
            auto src = [&](std::int32_t r) -> const std::uint64_t* {
                const std::int32_t i = top + r - anchorY;
                if (i >= top && i <= bottom)
                    return rowOf(i);
                return i < 0 || i >= h ? ones.data() : none.data();
            };
            pre.resize(rowWords * std::size_t(ext));
            suf.resize(rowWords * std::size_t(ext));
            for (std::int32_t r = 0; r < ext; ++r)
            {
                std::uint64_t* g = &pre[rowWords * std::size_t(r)];
                const std::uint64_t* s = src(r);
                if (r % runY == 0)
                    std::memcpy(g, s, rowWords * 8);
                else
                {
                    const std::uint64_t* gp = g - rowWords;
                    for (std::int32_t k = 0; k < nw; ++k)
                        g[k] = gp[k] & s[k];
                }
            }
            for (std::int32_t r = ext - 1; r >= 0; --r)
            {
                std::uint64_t* g = &suf[rowWords * std::size_t(r)];
                const std::uint64_t* s = src(r);
                if (r % runY == runY - 1 || r == ext - 1)
                    std::memcpy(g, s, rowWords * 8);
                else
                {
                    const std::uint64_t* gn = g + rowWords;
                    for (std::int32_t k = 0; k < nw; ++k)
                        g[k] = gn[k] & s[k];
                }
            }
        }

        // Horizontal runs: an object run [s, e] keeps the pixels whose window
        // lies inside it. Only the runs that hold a pixel the vertical runs
        // kept are looked at, found from those pixels: on a noisy frame the
        // vertical runs keep next to nothing, and the speckle's runs cost no
        // walk.
        for (std::int32_t i = top; i <= bottom; ++i)
        {
            const std::uint64_t* m = rowOf(i);
            std::uint64_t* out = kept + rowWords * std::size_t(i);
            const std::uint64_t* vk = m;
            std::uint64_t any = 0;
            if (runY > 1)
            {
                const std::uint64_t* a = &suf[rowWords * std::size_t(i - top)];
                const std::uint64_t* b = &pre[rowWords * std::size_t(i - top + runY - 1)];
                for (std::int32_t k = 0; k < nw; ++k)
                {
                    keep[std::size_t(k)] = a[k] & b[k];
                    any |= keep[std::size_t(k)];
                }
                vk = keep.data();
            }
            else
                any = 1;
            std::fill(out, out + nw, 0);
            if (!any)
                continue;
            for (std::int32_t from = 0; from < w;)
            {
                std::int32_t k = from >> 6;
                std::uint64_t c = vk[k] & (~std::uint64_t(0) << (from & 63));
                while (!c && ++k < nw)
                    c = vk[k];
                if (!c)
                    break;
                const std::int32_t j = (k << 6) + __builtin_ctzll(c);
                const std::int32_t first = pictbits::RunFirst(m, j), last = pictbits::RunLast(m, nw, j);
                const std::int32_t keepFrom = first == 0 ? 0 : first + anchorX;
                const std::int32_t keepTo = last == w - 1 ? w - 1 : last - (runX - 1 - anchorX);
                if (keepFrom <= keepTo)
                    SetBits(out, keepFrom, keepTo);
                from = last + 1;
            }
            for (std::int32_t k = 0; k < nw; ++k)
                out[k] &= vk[k];
        }
        top = bottom + 1;
    }
}
} // namespace

void ErodeMaskFast(const std::uint64_t* objects, std::int32_t width, std::int32_t height, std::int32_t runX,
                   std::int32_t runY, std::uint64_t* kept)
{
    if (width <= 0 || height <= 0)
        return;
    ErodeBits(objects, width, height, runX, runY, kept, *TheErodeScratch());
}

void ErodeCrossFast(const View& v, std::int32_t runX, std::int32_t runY, std::uint8_t objectValue,
                    std::uint8_t backValue)
{
    const std::int32_t w = v.width, h = v.height;
    if (w <= 0 || h <= 0)
        return;
    const std::size_t rowWords = std::size_t(Words(w));
    // Scratch kept between calls: the search erodes one frame after another.
    ErodeScratch& scratch = *TheErodeScratch();
    std::vector<std::uint64_t>&mask = scratch.mask, &kept = scratch.kept;
    mask.resize(rowWords * std::size_t(h));
    kept.resize(rowWords * std::size_t(h));
    for (std::int32_t i = 0; i < h; ++i)
        MaskRow(v.Row(i), w, objectValue, objectValue, &mask[rowWords * std::size_t(i)]);
    ErodeBits(mask.data(), w, h, runX, runY, kept.data(), scratch);
    // Object pixels the erosion does not keep go to back.
    for (std::int32_t i = 0; i < h; ++i)
    {
        const std::uint64_t* m = &mask[rowWords * std::size_t(i)];
        const std::uint64_t* k = &kept[rowWords * std::size_t(i)];
        std::uint8_t* row = v.Row(i);
        for (std::size_t n = 0; n < rowWords; ++n)
        {
            const std::uint64_t lost = m[n] & ~k[n];
            if (lost)
                SetLost(row + (n << 6), std::min<std::int32_t>(64, w - std::int32_t(n << 6)), lost, backValue);
        }
    }
}

void ShapesFast(const View& v, std::uint8_t value, std::uint8_t tolerance, std::vector<CPictRgn>& out)
{
    out.clear();
    const std::int32_t w = v.width, h = v.height;
    if (w <= 0 || h <= 0)
        return;
    std::uint8_t lo, hi;
    ClampRange(value, tolerance, lo, hi);

    // Run-based labelling: runs of matching pixels per row, 8-connected to the
    // runs of the row above that touch them or their diagonal ends; a union-
    // find over run labels keeps the smaller (earlier) label as root, so the
    // roots come out in the order of each shape's first pixel.
    ShapeScratch& scratch = *TheShapeScratch();
    std::vector<Run>& runs = scratch.runs;
    std::vector<std::int32_t>&parent = scratch.parent, &rowStart = scratch.rowStart, &slot = scratch.slot;
    std::vector<std::uint64_t>& words = scratch.words;
    runs.clear();
    parent.clear();
    rowStart.assign(std::size_t(h) + 1, 0);
    words.resize(std::size_t(Words(w)));

    auto find = [&](std::int32_t x) {
        std::int32_t r = x;
        while (parent[std::size_t(r)] != r)
            r = parent[std::size_t(r)];
        while (parent[std::size_t(x)] != r)
        {
            const std::int32_t next = parent[std::size_t(x)];
            parent[std::size_t(x)] = r;
            x = next;
        }
        return r;
    };

    std::size_t prevBegin = 0, prevEnd = 0;
    for (std::int32_t i = 0; i < h; ++i)
    {
        rowStart[std::size_t(i)] = std::int32_t(runs.size());
        MaskRow(v.Row(i), w, lo, hi, words.data());
        std::size_t p = prevBegin;
        for (std::int32_t s = NextBit(words.data(), w, 0, true); s < w;)
        {
            const std::int32_t end = NextBit(words.data(), w, s + 1, false);
            const std::int32_t e = end - 1;
            while (p < prevEnd && runs[p].e < s - 1)
                ++p;
            std::int32_t label = -1;
            for (std::size_t q = p; q < prevEnd && runs[q].s <= e + 1; ++q)
            {
                const std::int32_t r = find(runs[q].label);
                if (label < 0)
                    label = r;
                else if (r != label)
                {
                    if (r < label)
                    {
                        parent[std::size_t(label)] = r;
                        label = r;
                    }
                    else
                        parent[std::size_t(r)] = label;
                }
            }
            if (label < 0)
            {
                label = std::int32_t(parent.size());
                parent.push_back(label);
            }
            runs.push_back({s, e, label});
            s = NextBit(words.data(), w, end, true);
        }
        prevBegin = std::size_t(rowStart[std::size_t(i)]);
        prevEnd = runs.size();
    }
    rowStart[std::size_t(h)] = std::int32_t(runs.size());

    // Gather the runs' bounds and counts into their roots, then list the
    // roots in label order.
    slot.assign(parent.size(), -1);
    for (std::size_t l = 0; l < parent.size(); ++l)
        if (parent[l] == std::int32_t(l))
        {
            slot[l] = std::int32_t(out.size());
            out.emplace_back(h, -1, w, -1, 0);
        }
    for (std::int32_t i = 0; i < h; ++i)
        for (std::int32_t k = rowStart[std::size_t(i)]; k < rowStart[std::size_t(i) + 1]; ++k)
        {
            const Run& run = runs[std::size_t(k)];
            CPictRgn& r = out[std::size_t(slot[std::size_t(find(run.label))])];
            r.m_nFirstI = std::min(r.m_nFirstI, i);
            r.m_nLastI = i;
            r.m_nFirstJ = std::min(r.m_nFirstJ, run.s);
            r.m_nLastJ = std::max(r.m_nLastJ, run.e);
            r.m_nCount += run.e - run.s + 1;
        }
}

CPictRgn ShapeAtFast(const View& v, std::int32_t i0, std::int32_t j0, std::uint8_t tolerance, const View* mark)
{
    const std::int32_t w = v.width, h = v.height;
    const std::uint8_t value = v.Row(i0)[j0];
    std::uint8_t lo, hi;
    ClampRange(value, tolerance, lo, hi);
    auto match = [&](const std::uint8_t* row, std::int32_t j) { return row[j] >= lo && row[j] <= hi; };

    // One bit per pixel for the spans already taken; it stays allocated and
    // only the shape's bounding box is cleared afterwards, so repeated calls
    // (the search seeds one per shape) cost the shape, not the picture.
    ShapeScratch& scratch = *TheShapeScratch();
    std::vector<std::uint64_t>& seen = scratch.seen;
    const std::size_t nw = std::size_t(Words(w));
    if (seen.size() < nw * std::size_t(h))
        seen.assign(nw * std::size_t(h), 0);
    auto seenRow = [&](std::int32_t i) { return &seen[nw * std::size_t(i)]; };
    auto isSeen = [&](std::int32_t i, std::int32_t j) { return (seenRow(i)[j >> 6] >> (j & 63)) & 1; };

    CPictRgn r(i0, i0, j0, j0, 0);
    std::vector<std::pair<std::int32_t, std::int32_t>>& stack = scratch.stack;
    stack.clear();
    try
    {
        stack.emplace_back(i0, j0);
        while (!stack.empty())
        {
            const auto [i, j] = stack.back();
            stack.pop_back();
            if (isSeen(i, j))
                continue;
            const std::uint8_t* row = v.Row(i);
            std::int32_t l = j, rr = j;
            while (l > 0 && match(row, l - 1))
                --l;
            while (rr + 1 < w && match(row, rr + 1))
                ++rr;
            SetBits(seenRow(i), l, rr);
            r.m_nCount += rr - l + 1;
            r.m_nFirstI = std::min(r.m_nFirstI, i);
            r.m_nLastI = std::max(r.m_nLastI, i);
            r.m_nFirstJ = std::min(r.m_nFirstJ, l);
            r.m_nLastJ = std::max(r.m_nLastJ, rr);
            if (mark)
                std::memset(mark->Row(i) + l, 255 - value, std::size_t(rr - l + 1));
            for (const std::int32_t ni : {i - 1, i + 1})
            {
                if (ni < 0 || ni >= h)
                    continue;
                const std::uint8_t* nrow = v.Row(ni);
                const std::int32_t last = std::min(w - 1, rr + 1);
                for (std::int32_t k = std::max(0, l - 1); k <= last; ++k)
                {
                    if (!match(nrow, k))
                        continue;
                    if (!isSeen(ni, k))
                        stack.emplace_back(ni, k);
                    while (k + 1 <= last && match(nrow, k + 1))
                        ++k;
                }
            }
        }
    }
    catch (...)
    {
        // The marks must not outlive this call, whatever stopped it.
        std::fill(seen.begin(), seen.end(), 0);
        throw;
    }
    for (std::int32_t i = r.m_nFirstI; i <= r.m_nLastI; ++i)
        std::fill(seenRow(i) + (r.m_nFirstJ >> 6), seenRow(i) + (r.m_nLastJ >> 6) + 1, 0);
    return r;
}

namespace
{
// Sums over a block of frame rows f and template rows t: F, T, F*F, T*T and
// F*T. The 32-bit lanes take at most 2 * 255^2 per 16 pixels, so they are
// emptied into the totals every 16000 steps.
struct RowSums
{
    std::int64_t f = 0, t = 0, ff = 0, tt = 0, ft = 0;
};

struct Block
{
    const std::uint8_t* f;
    std::int64_t fStride;
    const std::uint8_t* t;
    std::int64_t tStride;
    std::int32_t rows, cols;
};

constexpr std::int32_t kStepsPerFlush = 16000;

void TailSums(const std::uint8_t* f, const std::uint8_t* t, std::int32_t n, RowSums& s)
{
    for (std::int32_t k = 0; k < n; ++k)
    {
        const std::int32_t F = f[k], T = t[k];
        s.f += F;
        s.t += T;
        s.ff += F * F;
        s.tt += T * T;
        s.ft += F * T;
    }
}

std::int64_t Lanes32(__m128i v)
{
    alignas(16) std::int32_t x[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(x), v);
    return std::int64_t(x[0]) + x[1] + x[2] + x[3];
}

std::int64_t Lanes64(__m128i v)
{
    alignas(16) std::int64_t x[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(x), v);
    return x[0] + x[1];
}

void BlockSumsSse2(const Block& b, RowSums& s)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sf = zero, st = zero, sff = zero, stt = zero, sft = zero;
    std::int32_t steps = 0;
    auto flush = [&] {
        s.ff += Lanes32(sff);
        s.tt += Lanes32(stt);
        s.ft += Lanes32(sft);
        sff = stt = sft = zero;
        steps = 0;
    };
    for (std::int32_t r = 0; r < b.rows; ++r)
    {
        const std::uint8_t* f = b.f + r * b.fStride;
        const std::uint8_t* t = b.t + r * b.tStride;
        std::int32_t k = 0;
        for (; k + 16 <= b.cols; k += 16)
        {
            const __m128i F = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + k));
            const __m128i T = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
            sf = _mm_add_epi64(sf, _mm_sad_epu8(F, zero));
            st = _mm_add_epi64(st, _mm_sad_epu8(T, zero));
            const __m128i f0 = _mm_unpacklo_epi8(F, zero), f1 = _mm_unpackhi_epi8(F, zero);
            const __m128i t0 = _mm_unpacklo_epi8(T, zero), t1 = _mm_unpackhi_epi8(T, zero);
            sff = _mm_add_epi32(sff, _mm_add_epi32(_mm_madd_epi16(f0, f0), _mm_madd_epi16(f1, f1)));
            stt = _mm_add_epi32(stt, _mm_add_epi32(_mm_madd_epi16(t0, t0), _mm_madd_epi16(t1, t1)));
            sft = _mm_add_epi32(sft, _mm_add_epi32(_mm_madd_epi16(f0, t0), _mm_madd_epi16(f1, t1)));
            if (++steps == kStepsPerFlush / 2)
                flush();
        }
        TailSums(f + k, t + k, b.cols - k, s);
    }
    flush();
    s.f += Lanes64(sf);
    s.t += Lanes64(st);
}

__attribute__((target("avx2"))) std::int64_t Lanes32Avx2(__m256i v)
{
    return Lanes32(_mm256_castsi256_si128(v)) + Lanes32(_mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) void BlockSumsAvx2(const Block& b, RowSums& s)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sf = zero, st = zero;
    __m256i sff = _mm256_setzero_si256(), stt = sff, sft = sff;
    std::int32_t steps = 0;
    for (std::int32_t r = 0; r < b.rows; ++r)
    {
        const std::uint8_t* f = b.f + r * b.fStride;
        const std::uint8_t* t = b.t + r * b.tStride;
        std::int32_t k = 0;
        for (; k + 16 <= b.cols; k += 16)
        {
            const __m128i F = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + k));
            const __m128i T = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
            sf = _mm_add_epi64(sf, _mm_sad_epu8(F, zero));
            st = _mm_add_epi64(st, _mm_sad_epu8(T, zero));
            const __m256i f16 = _mm256_cvtepu8_epi16(F), t16 = _mm256_cvtepu8_epi16(T);
            sff = _mm256_add_epi32(sff, _mm256_madd_epi16(f16, f16));
            stt = _mm256_add_epi32(stt, _mm256_madd_epi16(t16, t16));
            sft = _mm256_add_epi32(sft, _mm256_madd_epi16(f16, t16));
            if (++steps == kStepsPerFlush)
            {
                s.ff += Lanes32Avx2(sff);
                s.tt += Lanes32Avx2(stt);
                s.ft += Lanes32Avx2(sft);
                sff = stt = sft = _mm256_setzero_si256();
                steps = 0;
            }
        }
        TailSums(f + k, t + k, b.cols - k, s);
    }
    s.ff += Lanes32Avx2(sff);
    s.tt += Lanes32Avx2(stt);
    s.ft += Lanes32Avx2(sft);
    s.f += Lanes64(sf);
    s.t += Lanes64(st);
}

void AddBlockSums(const Block& b, RowSums& s)
{
    if (g_bAvx2)
        BlockSumsAvx2(b, s);
    else
        BlockSumsSse2(b, s);
}
} // namespace

double CorrelationFast(const View& frame, std::int32_t i, std::int32_t j, const View& templ, double templateMean,
                       double frameMean)
{
    // Integer sums over the overlap, then the mean corrections in closed
    // form: sum((F - T) - d)^2 = SDD - 2 d SD + n d^2 with d = fm - tm and
    // SDD = SFF + STT - 2 SFT, which is exactly 0 for an identical patch.
    const std::int64_t ti0 = std::max<std::int64_t>(0, -std::int64_t(i));
    const std::int64_t tj0 = std::max<std::int64_t>(0, -std::int64_t(j));
    const std::int64_t ti1 = std::min<std::int64_t>(templ.height, std::int64_t(frame.height) - i);
    const std::int64_t tj1 = std::min<std::int64_t>(templ.width, std::int64_t(frame.width) - j);
    RowSums sums;
    std::int64_t n = 0;
    if (ti1 > ti0 && tj1 > tj0)
    {
        const std::int32_t cols = std::int32_t(tj1 - tj0);
        AddBlockSums({frame.Row(std::int32_t(i + ti0)) + (j + tj0), frame.stride, templ.Row(std::int32_t(ti0)) + tj0,
                      templ.stride, std::int32_t(ti1 - ti0), cols},
                     sums);
        n = (ti1 - ti0) * cols;
    }
    const std::int64_t sdd = sums.ff + sums.tt - 2 * sums.ft;
    const double fm = frameMean, tm = templateMean, d = fm - tm, dn = double(n);
    double diff = double(sdd) - 2.0 * d * double(sums.f - sums.t) + dn * d * d;
    double energy = (double(sums.ff) - 2.0 * fm * double(sums.f) + dn * fm * fm) +
                    (double(sums.tt) - 2.0 * tm * double(sums.t) + dn * tm * tm);
    const std::int64_t total = std::int64_t(templ.width) * templ.height;
    if (n < total)
    {
        // Template pixels off the frame meet f = 0: each adds t^2 to both sums.
        RowSums all;
        AddBlockSums({templ.p, templ.stride, templ.p, templ.stride, templ.height, templ.width}, all);
        const double outside =
            double(all.tt - sums.tt) - 2.0 * tm * double(all.t - sums.t) + double(total - n) * tm * tm;
        diff += outside;
        energy += outside;
    }
    if (diff < 0.0)
        diff = 0.0;
    return energy > 0.0 ? 2.0 * diff / energy : 0.0;
}

namespace
{
// Rows of 16 bytes in, columns out.
void Transpose16(const __m128i a[16], __m128i out[16])
{
    __m128i t[16], u[16], v[16];
    for (int p = 0; p < 8; ++p)
    {
        t[2 * p] = _mm_unpacklo_epi8(a[2 * p], a[2 * p + 1]);
        t[2 * p + 1] = _mm_unpackhi_epi8(a[2 * p], a[2 * p + 1]);
    }
    for (int g = 0; g < 4; ++g) // rows 4g .. 4g + 3
    {
        const __m128i* x = t + 4 * g;
        u[4 * g + 0] = _mm_unpacklo_epi16(x[0], x[2]);
        u[4 * g + 1] = _mm_unpackhi_epi16(x[0], x[2]);
        u[4 * g + 2] = _mm_unpacklo_epi16(x[1], x[3]);
        u[4 * g + 3] = _mm_unpackhi_epi16(x[1], x[3]);
    }
    for (int g = 0; g < 2; ++g) // rows 8g .. 8g + 7
    {
        const __m128i* x = u + 8 * g;
        for (int c = 0; c < 4; ++c)
        {
            v[8 * g + 2 * c] = _mm_unpacklo_epi32(x[c], x[c + 4]);
            v[8 * g + 2 * c + 1] = _mm_unpackhi_epi32(x[c], x[c + 4]);
        }
    }
    for (int c = 0; c < 8; ++c)
    {
        out[2 * c] = _mm_unpacklo_epi64(v[c], v[c + 8]);
        out[2 * c + 1] = _mm_unpackhi_epi64(v[c], v[c + 8]);
    }
}
} // namespace

void RotateFast(const View& src, int quarters, const View& dst)
{
    quarters &= 3;
    const std::int32_t w = src.width, h = src.height;
    if (quarters == 0)
        return;
    if (quarters == 2)
    {
        if (src.p == dst.p)
        {
            for (std::int32_t i = 0; i < (h + 1) / 2; ++i)
            {
                std::uint8_t* a = src.Row(i);
                std::uint8_t* b = src.Row(h - 1 - i);
                if (a == b)
                    std::reverse(a, a + w);
                else
                    for (std::int32_t k = 0; k < w; ++k)
                        std::swap(a[k], b[w - 1 - k]);
            }
        }
        else
            for (std::int32_t i = 0; i < h; ++i)
                std::reverse_copy(src.Row(h - 1 - i), src.Row(h - 1 - i) + w, dst.Row(i));
        return;
    }
    // 16 x 16 blocks turned in registers; the strips the blocks leave at the
    // right and bottom go pixel by pixel.
    auto pixel = [&](std::int32_t ni, std::int32_t nj) {
        dst.Row(ni)[nj] = quarters == 1 ? src.Row(h - 1 - nj)[ni] : src.Row(nj)[w - 1 - ni];
    };
    const std::int32_t bi = dst.height / 16 * 16, bj = dst.width / 16 * 16;
    __m128i in[16], out[16];
    for (std::int32_t ni0 = 0; ni0 < bi; ni0 += 16)
        for (std::int32_t nj0 = 0; nj0 < bj; nj0 += 16)
        {
            // Loaded row k becomes new column nj0 + k.
            for (int k = 0; k < 16; ++k)
            {
                const std::uint8_t* p = quarters == 1 ? src.Row(h - 1 - (nj0 + k)) + ni0
                                                      : src.Row(nj0 + k) + (w - 16 - ni0);
                in[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            }
            Transpose16(in, out);
            // Out row m holds old column (start + m): new row ni0 + m for a
            // quarter turn, ni0 + 15 - m for three.
            for (int m = 0; m < 16; ++m)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst.Row(ni0 + (quarters == 1 ? m : 15 - m)) + nj0), out[m]);
        }
    for (std::int32_t ni = 0; ni < dst.height; ++ni)
        for (std::int32_t nj = ni < bi ? bj : 0; nj < dst.width; ++nj)
            pixel(ni, nj);
}
} // namespace kvrpict
