/*
 * Turns a picture in a Grey, RGB or YUV layout into one grey byte per pixel, the plain mean of its
 * red, green and blue rather than its luma. ConvertToGrey picks one row function for the whole
 * picture through RowFor, then runs it on each line. YUV rows first rebuild the three channels in
 * sixteenths of a level, from tables that MakeYuvTables must have filled beforehand. The AVX2 rows
 * do the same integer arithmetic as the table rows, so the choice between them, held in the shared
 * g_avx2, changes speed and not the result.
 */
#include "GreyConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kvr_capture
{

// kr and kb are the red and blue weights of the luma sum, and green gets the rest. Their sum must
// stay below 1, because the green factors divide by that rest. The factors are stored beside the
// tables so that the vector rows can multiply directly instead of looking values up.
void MakeYuvTables(double kr, double kb, bool full, YuvTables& t)
{
    const double kg = 1.0 - kr - kb;
    // Limited range spreads 219 luma steps and 224 chroma steps over 255 levels; full range needs
    // no stretching.
    const double yScale = full ? 1.0 : 255.0 / 219.0, cScale = full ? 1.0 : 255.0 / 224.0;
    // In 1/16 of a level, by the 16-bit products the vector rows take:
    // Y' = (Y * 256 * yFactor >> 16) - yOffset, C' = ((C - 128) * 128 * f) >> 16.
    t.yFactor = std::int32_t(std::lround(yScale * 16.0 * 256.0));
    t.yOffset = std::int32_t(std::lround((full ? 0.0 : 16.0) * yScale * 16.0));
    // The product's shift by 16 undoes the 128 of the centred chroma and the 512 here, which
    // leaves the result in sixteenths. The factor must fit a signed 16-bit lane, so c * cScale has
    // to stay below 4 in size.
    auto factor = [&](double c) { return std::int32_t(std::lround(c * cScale * 16.0 * 512.0)); };
    t.rvFactor = factor(2.0 * (1.0 - kr));
    t.buFactor = factor(2.0 * (1.0 - kb));
    // Green is what remains of luma once red and blue are taken out, hence the negative signs and
    // the division by its weight.
    t.guFactor = factor(-2.0 * kb * (1.0 - kb) / kg);
    t.gvFactor = factor(-2.0 * kr * (1.0 - kr) / kg);
    for (int v = 0; v < 256; ++v)
    {
        // In limited range yFactor is 4769 and yOffset 298: black, v = 16, gives 298 - 298 = 0,
        // and white, v = 235, gives 4377 - 298 = 4079, which Channel rounds to 255. Values below
        // 16 come out negative and are left for Channel to clamp.
        t.y[v] = ((v << 8) * t.yFactor >> 16) - t.yOffset;
        // Centred chroma runs from -16384 to 16256, so it fits a signed 16-bit lane. The shifts
        // below round negative products downwards, just as the high half of a vector product does.
        const std::int32_t c = (v - 128) * 128;
        t.rv[v] = (c * t.rvFactor) >> 16;
        t.bu[v] = (c * t.buFactor) >> 16;
        t.gu[v] = (c * t.guFactor) >> 16;
        t.gv[v] = (c * t.gvFactor) >> 16;
    }
}

namespace
{
// A channel in 1/16, rounded and clamped.
inline std::uint32_t Channel(std::int32_t v)
{
    // Adding 8, half a level, before the shift rounds to nearest: 4079 becomes 4087 >> 4 = 255. A
    // negative sum such as -20 shifts to -1 and is clamped to 0.
    return std::uint32_t(std::clamp((v + 8) >> 4, 0, 255));
}

// sum / 3 for sums up to 765, without a division (as the vector rows take it).
inline std::uint8_t Third(std::uint32_t sum)
{
    // 21846 is 65538 / 3, a little over a third of 65536, so the result is the quotient rounded
    // down: 764 gives 254 and 765 gives 255. The excess is too small to reach the next integer in
    // this range.
    return std::uint8_t((sum * 21846u) >> 16);
}

inline const std::uint8_t* RowOf(const GreyComponent& c, std::int32_t y)
{
    return c.data + std::ptrdiff_t(y >> c.ySub) * c.stride;
}

// One row with the steps known at compile time where the common layouts
// have them (0: as the component says).
template <int S0, int S1, int S2, int X1, int X2>
void YuvRow(const GreySource& s, std::int32_t y, std::uint8_t* out, std::uint8_t flip)
{
    const std::uint8_t *py = RowOf(s.comp[0], y), *pu = RowOf(s.comp[1], y), *pv = RowOf(s.comp[2], y);
    const std::ptrdiff_t s0 = S0 ? S0 : s.comp[0].step, s1 = S1 ? S1 : s.comp[1].step, s2 = S2 ? S2 : s.comp[2].step;
    // Here -1 means "as the component says", since 0 is a real shift: chroma at full width.
    const int x1 = X1 >= 0 ? X1 : s.comp[1].xSub, x2 = X2 >= 0 ? X2 : s.comp[2].xSub;
    const YuvTables& t = *s.tables;
    for (std::int32_t x = 0; x < s.width; ++x)
    {
        const std::int32_t Y = t.y[py[x * s0]];
        const std::uint8_t U = pu[(x >> x1) * s1], V = pv[(x >> x2) * s2];
        // Each channel is clamped before the addition. Summing first would let an out-of-range
        // channel of a saturated colour pull the mean away from what the clamped colour gives.
        const std::uint32_t sum = Channel(Y + t.rv[V]) + Channel(Y + t.gu[U] + t.gv[V]) + Channel(Y + t.bu[U]);
        out[x] = std::uint8_t(Third(sum) ^ flip);
    }
}

// S is the pixel step in bytes, or 0 to take it from the first component; the sum is the same for
// RGB and BGR orders.
template <int S> void RgbRow(const GreySource& s, std::int32_t y, std::uint8_t* out, std::uint8_t flip)
{
    const std::uint8_t *pr = RowOf(s.comp[0], y), *pg = RowOf(s.comp[1], y), *pb = RowOf(s.comp[2], y);
    const std::ptrdiff_t step = S ? S : s.comp[0].step;
    for (std::int32_t x = 0; x < s.width; ++x)
    {
        const std::ptrdiff_t k = x * step;
        out[x] = std::uint8_t(Third(std::uint32_t(pr[k]) + pg[k] + pb[k]) ^ flip);
    }
}

void GreyRow(const GreySource& s, std::int32_t y, std::uint8_t* out, std::uint8_t flip)
{
    const std::uint8_t* p = RowOf(s.comp[0], y);
    const std::ptrdiff_t step = s.comp[0].step;
    // Tightly packed grey that is not inverted is already the output, so the row is copied whole.
    if (step == 1 && flip == 0)
        std::memcpy(out, p, std::size_t(s.width));
    else if (step == 1)
        for (std::int32_t x = 0; x < s.width; ++x)
            out[x] = std::uint8_t(p[x] ^ flip);
    else
        for (std::int32_t x = 0; x < s.width; ++x)
            out[x] = std::uint8_t(p[x * step] ^ flip);
}

#if defined(__x86_64__)
bool HasAvx2()
{
    // The feature test reads data that this call fills. g_avx2 is set during static
    // initialization, so the data is filled here instead of relying on other start-up code having
    // run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
// RowFor reads this once per picture, so a change through GreyConversionUseAvx2 takes effect with
// the next conversion.
bool g_avx2 = HasAvx2();

// The constants of the vector rows.
struct Vec
{
    __m256i yFactor, yOffset, rv, gu, gv, bu, grey, round, top, third;
};

// The table factors narrowed to 16-bit lanes. The last four are the chroma midpoint, the rounding
// half, the channel maximum and the multiplier of Third.
__attribute__((target("avx2"))) Vec VecOf(const YuvTables& t)
{
    return {_mm256_set1_epi16(short(t.yFactor)), _mm256_set1_epi16(short(t.yOffset)), _mm256_set1_epi16(short(t.rvFactor)),
            _mm256_set1_epi16(short(t.guFactor)), _mm256_set1_epi16(short(t.gvFactor)), _mm256_set1_epi16(short(t.buFactor)),
            _mm256_set1_epi16(128),               _mm256_set1_epi16(8),                 _mm256_set1_epi16(255),
            _mm256_set1_epi16(21846)};
}

// The counterpart of Channel on 16 lanes. The shift is arithmetic, so negative values stay
// negative until the maximum with zero lifts them.
__attribute__((target("avx2"))) inline __m256i Channel16(const Vec& k, __m256i c)
{
    return _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(_mm256_add_epi16(c, k.round), 4), _mm256_setzero_si256()),
                            k.top);
}

// 16 pixels: Y, U and V bytes, one each per pixel, into 16 grey bytes; the
// same integers as the tables (16-bit products, their high halves).
__attribute__((target("avx2"))) inline __m128i Grey16(const Vec& k, __m128i y8, __m128i u8, __m128i v8)
{
    // Luma moved to the high byte reaches 65280, beyond a signed lane, so this product must be the
    // unsigned one. The chroma products below are signed.
    const __m256i Y = _mm256_sub_epi16(
        _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_cvtepu8_epi16(y8), 8), k.yFactor), k.yOffset);
    // Subtracting 128 and shifting by 7 forms the same (C - 128) * 128 as the tables.
    const __m256i U = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(u8), k.grey), 7);
    const __m256i V = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(v8), k.grey), 7);
    const __m256i r = Channel16(k, _mm256_add_epi16(Y, _mm256_mulhi_epi16(V, k.rv)));
    const __m256i g = Channel16(
        k, _mm256_add_epi16(Y, _mm256_add_epi16(_mm256_mulhi_epi16(U, k.gu), _mm256_mulhi_epi16(V, k.gv))));
    const __m256i b = Channel16(k, _mm256_add_epi16(Y, _mm256_mulhi_epi16(U, k.bu)));
    // The three channels add up to at most 765, so the lanes cannot overflow, and the high half of
    // the product is the >> 16 of Third.
    const __m256i grey = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(r, g), b), k.third);
    // Packing the lower and upper halves as two separate registers keeps the pixels in order; a
    // 256-bit pack would interleave its lanes.
    return _mm_packus_epi16(_mm256_castsi256_si128(grey), _mm256_extracti128_si256(grey, 1));
}

// Finishes the pixels from "from" on that do not fill a block of 16, through the tables, so no
// seam shows where the vector part ends.
inline void TailRow(const YuvTables& t, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                    std::int32_t from, std::int32_t width, std::uint8_t* out, std::uint8_t flip)
{
    for (std::int32_t x = from; x < width; ++x)
    {
        const std::int32_t Y = t.y[y[x]];
        const std::uint32_t sum = Channel(Y + t.rv[v[x]]) + Channel(Y + t.gu[u[x]] + t.gv[v[x]]) + Channel(Y + t.bu[u[x]]);
        out[x] = std::uint8_t(Third(sum) ^ flip);
    }
}

// Y, U and V at full resolution (Y444, or gathered there from any layout).
__attribute__((target("avx2"))) void YuvRowAvx2(const YuvTables& t, const std::uint8_t* y, const std::uint8_t* u,
                                                const std::uint8_t* v, std::int32_t width, std::uint8_t* out,
                                                std::uint8_t flip)
{
    const Vec k = VecOf(t);
    const __m128i f = _mm_set1_epi8(char(flip));
    std::int32_t x = 0;
    // A block is taken only when 16 whole pixels remain, so loads and stores stay within the row.
    // A width of 40 gives two blocks and a tail of 8; a width below 16 is all tail.
    for (; x + 16 <= width; x += 16)
        _mm_storeu_si128((__m128i*)(out + x),
                         _mm_xor_si128(Grey16(k, _mm_loadu_si128((const __m128i*)(y + x)),
                                              _mm_loadu_si128((const __m128i*)(u + x)),
                                              _mm_loadu_si128((const __m128i*)(v + x))),
                                       f));
    TailRow(t, y, u, v, x, width, out, flip);
}

// Any YUV layout: its row gathered into full-resolution Y, U and V first.
void YuvRowGathered(const GreySource& s, std::int32_t y, std::uint8_t* out, std::uint8_t flip)
{
    // One buffer per thread, so conversions on different threads do not share it. It grows to
    // three times the widest row seen and is overwritten for each row.
    thread_local std::vector<std::uint8_t> work;
    const std::size_t w = std::size_t(s.width);
    if (work.size() < 3 * w)
        work.resize(3 * w);
    std::uint8_t *Y = work.data(), *U = Y + w, *V = U + w;
    const std::uint8_t *py = RowOf(s.comp[0], y), *pu = RowOf(s.comp[1], y), *pv = RowOf(s.comp[2], y);
    const GreyComponent* c = s.comp;
    for (std::size_t x = 0; x < w; ++x)
    {
        Y[x] = py[std::ptrdiff_t(x) * c[0].step];
        // The shift repeats a chroma sample for all pixels that share it: with xSub = 2, pixels 4
        // to 7 all take sample 1.
        U[x] = pu[std::ptrdiff_t(x >> c[1].xSub) * c[1].step];
        V[x] = pv[std::ptrdiff_t(x >> c[2].xSub) * c[2].step];
    }
    YuvRowAvx2(*s.tables, Y, U, V, s.width, out, flip);
}

// Only the horizontal resolution has to be full here; chroma shared between lines is handled by
// RowOf.
void YuvRowPlanar444(const GreySource& s, std::int32_t y, std::uint8_t* out, std::uint8_t flip)
{
    YuvRowAvx2(*s.tables, RowOf(s.comp[0], y), RowOf(s.comp[1], y), RowOf(s.comp[2], y), s.width, out, flip);
}

// Planar chroma shared by two pixels (I420, YV12, Y42B): each chroma byte
// doubled in the register.
__attribute__((target("avx2"))) void YuvRowPlanar422(const GreySource& s, std::int32_t row, std::uint8_t* out,
                                                     std::uint8_t flip)
{
    const YuvTables& t = *s.tables;
    const Vec k = VecOf(t);
    const std::uint8_t *py = RowOf(s.comp[0], row), *pu = RowOf(s.comp[1], row), *pv = RowOf(s.comp[2], row);
    const __m128i f = _mm_set1_epi8(char(flip));
    std::int32_t x = 0;
    for (; x + 16 <= s.width; x += 16)
    {
        // Sixteen pixels need exactly 8 bytes of each chroma plane, so the 8-byte loads read
        // nothing past them. Unpacking a register with itself turns a, b into a, a, b, b.
        const __m128i u = _mm_loadl_epi64((const __m128i*)(pu + x / 2)), v = _mm_loadl_epi64((const __m128i*)(pv + x / 2));
        _mm_storeu_si128((__m128i*)(out + x), _mm_xor_si128(Grey16(k, _mm_loadu_si128((const __m128i*)(py + x)),
                                                                   _mm_unpacklo_epi8(u, u), _mm_unpacklo_epi8(v, v)),
                                                            f));
    }
    for (; x < s.width; ++x)
    {
        const std::int32_t Y = t.y[py[x]];
        const std::uint8_t U = pu[x / 2], V = pv[x / 2];
        out[x] = std::uint8_t(Third(Channel(Y + t.rv[V]) + Channel(Y + t.gu[U] + t.gv[V]) + Channel(Y + t.bu[U])) ^ flip);
    }
}

// RGB of 3 or 4 bytes a pixel, 16 pixels at a time: each pixel's three
// channels (the lowest-addressed one first, whatever their order: the sum is
// the same) summed by a multiply-add with weights 1, 1, 1, 0.
__attribute__((target("avx2"))) void RgbRowAvx2(const GreySource& s, std::int32_t row, std::uint8_t* out,
                                                std::uint8_t flip)
{
    const GreyComponent* c = s.comp;
    const std::uint8_t *pr = RowOf(c[0], row), *pg = RowOf(c[1], row), *pb = RowOf(c[2], row);
    // Reading from the lowest channel lets RGB, BGR and four-byte layouts with a leading spare
    // byte share the same weights.
    const std::uint8_t* base = std::min({pr, pg, pb});
    const int step = int(c[0].step);
    const __m256i weights = _mm256_set1_epi32(0x00010101), ones = _mm256_set1_epi16(1);
    const __m256i third = _mm256_set1_epi32(21846);
    // The 12 bytes of 4 three-byte pixels spread to 4 bytes each.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                            -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i f = _mm_set1_epi8(char(flip));
    // With three-byte pixels and a width of 34, blocks start at 0 and 16, as 16 + 18 just fits,
    // and the last two pixels go to the loop below.
    std::int32_t x = 0;
    // The loads of 16 pixels read a few bytes past them (4 of three-byte
    // pixels, 1 where the lowest channel is not the pixel's first byte): only
    // where the row still has pixels after them.
    for (; x + (step == 3 ? 18 : 17) <= s.width; x += 16)
    {
        __m256i sums[2];
        for (int h = 0; h < 2; ++h)
        {
            // Each half takes 8 pixels, which is what one register holds at 4 bytes a pixel.
            const std::uint8_t* p = base + std::ptrdiff_t(x + 8 * h) * step;
            __m256i px;
            if (step == 4)
                px = _mm256_loadu_si256((const __m256i*)p);
            else
                px = _mm256_shuffle_epi8(
                    _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)p)),
                                            _mm_loadu_si128((const __m128i*)(p + 12)), 1),
                    spread);
            // The first step adds neighbouring bytes into 16-bit pairs, c0 + c1 and c2 + 0, and
            // the second joins them into one 32-bit sum. The zero weight drops the fourth byte, be
            // it alpha, padding or the gap left by spread.
            sums[h] = _mm256_madd_epi16(_mm256_maddubs_epi16(px, weights), ones); // 8 sums
            sums[h] = _mm256_srli_epi32(_mm256_mullo_epi32(sums[h], third), 16);
        }
        // The pack works within each 128-bit lane and leaves the quarters in the order 0, 2, 1, 3;
        // 0xD8 swaps the middle two back so that pixels 0 to 15 run in sequence.
        const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(sums[0], sums[1]), 0xD8);
        _mm_storeu_si128((__m128i*)(out + x),
                         _mm_xor_si128(_mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)), f));
    }
    for (; x < s.width; ++x)
    {
        const std::ptrdiff_t k = std::ptrdiff_t(x) * step;
        out[x] = std::uint8_t(Third(std::uint32_t(pr[k]) + pg[k] + pb[k]) ^ flip);
    }
}

// Bytes picked out of 16 by a shuffle of byte positions (-1: none).
struct Picks
{
    // For interleaved chroma y is all -1 and stays unused, because luma is loaded straight from
    // its own plane.
    __m128i y, u, v;
};

// Packed 4:2:2 (YUY2, UYVY, YVYU, VYUY) and interleaved chroma (NV12, NV21,
// NV16, NV61): the bytes of 8 pixels (or their 8 chroma pairs) in one
// register, each component shuffled out of it.
__attribute__((target("avx2"))) void YuvRowShuffled(const GreySource& s, std::int32_t row, std::uint8_t* out,
                                                    std::uint8_t flip)
{
    const YuvTables& t = *s.tables;
    const Vec k = VecOf(t);
    const GreyComponent* c = s.comp;
    // RowFor sends only two shapes here, so the luma step alone tells them apart: 2 for packed, 1
    // for interleaved chroma.
    const bool packed = c[0].step == 2;
    const std::uint8_t *py = RowOf(c[0], row), *pu = RowOf(c[1], row), *pv = RowOf(c[2], row);
    // Where each component starts in the register's bytes.
    const std::uint8_t* base = packed ? std::min({py, pu, pv}) : std::min(pu, pv);
    // YUY2, for example, gives oy = 0, ou = 1 and ov = 3, while UYVY gives oy = 1, ou = 0 and ov =
    // 2.
    const int oy = int(py - base), ou = int(pu - base), ov = int(pv - base);
    alignas(16) std::int8_t my[16], mu[16], mv[16];
    for (int i = 0; i < 16; ++i)
    {
        // packed: pixel i of 8 in the low half; interleaved: pixel i of 16.
        my[i] = packed ? std::int8_t(i < 8 ? oy + 2 * i : -1) : std::int8_t(-1);
        // Dividing i by 2 before scaling gives both pixels of a pair the same chroma byte. YUY2
        // yields 1, 1, 5, 5, 9, 9, 13, 13 and NV12 yields 0, 0, 2, 2 up to 14, 14.
        mu[i] = std::int8_t(packed ? (i < 8 ? ou + 4 * (i / 2) : -1) : ou + 2 * (i / 2));
        mv[i] = std::int8_t(packed ? (i < 8 ? ov + 4 * (i / 2) : -1) : ov + 2 * (i / 2));
    }
    const Picks p{_mm_load_si128((const __m128i*)my), _mm_load_si128((const __m128i*)mu),
                  _mm_load_si128((const __m128i*)mv)};
    const __m128i f = _mm_set1_epi8(char(flip));
    std::int32_t x = 0;
    for (; x + 16 <= s.width; x += 16)
    {
        __m128i y8, u8, v8;
        if (packed)
        {
            const __m128i a = _mm_loadu_si128((const __m128i*)(base + 2 * x)),
                          b = _mm_loadu_si128((const __m128i*)(base + 2 * x + 16));
            // Each shuffle puts its 8 bytes in the low half and zeros above, so joining the two
            // low halves gives 16 pixels in order.
            y8 = _mm_unpacklo_epi64(_mm_shuffle_epi8(a, p.y), _mm_shuffle_epi8(b, p.y));
            u8 = _mm_unpacklo_epi64(_mm_shuffle_epi8(a, p.u), _mm_shuffle_epi8(b, p.u));
            v8 = _mm_unpacklo_epi64(_mm_shuffle_epi8(a, p.v), _mm_shuffle_epi8(b, p.v));
        }
        else
        {
            // Sixteen pixels share 8 chroma pairs of 2 bytes, so the chroma offset in bytes equals
            // x.
            const __m128i uv = _mm_loadu_si128((const __m128i*)(base + x));
            y8 = _mm_loadu_si128((const __m128i*)(py + x));
            u8 = _mm_shuffle_epi8(uv, p.u);
            v8 = _mm_shuffle_epi8(uv, p.v);
        }
        _mm_storeu_si128((__m128i*)(out + x), _mm_xor_si128(Grey16(k, y8, u8, v8), f));
    }
    for (; x < s.width; ++x)
    {
        const std::int32_t Y = t.y[py[x * c[0].step]];
        const std::uint8_t U = pu[(x >> 1) * c[1].step], V = pv[(x >> 1) * c[2].step];
        out[x] = std::uint8_t(Third(Channel(Y + t.rv[V]) + Channel(Y + t.gu[U] + t.gv[V]) + Channel(Y + t.bu[U])) ^ flip);
    }
}
#endif

using Row = void (*)(const GreySource&, std::int32_t, std::uint8_t*, std::uint8_t);

// Tests run from the most specific layout to the most general, and the last return of each kind
// takes what the earlier ones refused. The conditions are what the chosen rows rely on without
// checking again, so a change to a row's assumptions must be matched here.
Row RowFor(const GreySource& s)
{
    const GreyComponent *c = s.comp;
    if (s.kind == GreyKind::Grey)
        return &GreyRow;
    if (s.kind == GreyKind::Rgb)
    {
        const bool same = c[1].step == c[0].step && c[2].step == c[0].step;
#if defined(__x86_64__)
        // The three channels within one pixel's bytes.
        const std::ptrdiff_t dg = c[1].data - c[0].data, db = c[2].data - c[0].data;
        // RgbRowAvx2 reads a pixel's channels with one load, so they must lie close together, and
        // equal strides keep their distances the same on every line.
        if (g_avx2 && same && (c[0].step == 3 || c[0].step == 4) && dg >= -2 && dg <= 2 && db >= -2 && db <= 2 &&
            c[1].stride == c[0].stride && c[2].stride == c[0].stride)
            return &RgbRowAvx2;
#endif
        if (same && c[0].step == 3)
            return &RgbRow<3>;
        if (same && c[0].step == 4)
            return &RgbRow<4>;
        return &RgbRow<0>;
    }
#if defined(__x86_64__)
    if (g_avx2)
    {
        const bool halves = c[1].xSub == 1 && c[2].xSub == 1;
        if (c[0].step == 1 && c[1].step == 1 && c[2].step == 1 && c[1].xSub == 0 && c[2].xSub == 0)
            return &YuvRowPlanar444;
        if (c[0].step == 1 && c[1].step == 1 && c[2].step == 1 && halves)
            return &YuvRowPlanar422;
        // Packed 4:2:2, its components within one 4-byte group; chroma pairs
        // side by side.
        const std::ptrdiff_t du = c[1].data - c[0].data, dv = c[2].data - c[0].data, uv = c[2].data - c[1].data;
        if (halves && c[0].step == 2 && c[1].step == 4 && c[2].step == 4 && c[0].stride == c[1].stride &&
            c[1].stride == c[2].stride && du >= -3 && du <= 3 && dv >= -3 && dv <= 3)
            return &YuvRowShuffled;
        // The chroma samples must be direct neighbours, in either order, for one load to hold
        // both; luma may have a stride of its own, as it is read separately.
        if (halves && c[0].step == 1 && c[1].step == 2 && c[2].step == 2 && (uv == 1 || uv == -1) &&
            c[1].stride == c[2].stride)
            return &YuvRowShuffled;
        // Gathering costs an extra pass over the row but accepts any step and subsampling, for
        // example chroma shared by four pixels.
        return &YuvRowGathered;
    }
#endif
    // Planar 4:2:0 and 4:2:2 (I420, YV12, Y42B), interleaved chroma (NV12,
    // NV21), packed 4:2:2 (YUY2, UYVY, YVYU).
    if (c[0].step == 1 && c[1].step == 1 && c[2].step == 1 && c[1].xSub == 1 && c[2].xSub == 1)
        return &YuvRow<1, 1, 1, 1, 1>;
    if (c[0].step == 1 && c[1].step == 2 && c[2].step == 2 && c[1].xSub == 1 && c[2].xSub == 1)
        return &YuvRow<1, 2, 2, 1, 1>;
    if (c[0].step == 2 && c[1].step == 4 && c[2].step == 4 && c[1].xSub == 1 && c[2].xSub == 1)
        return &YuvRow<2, 4, 4, 1, 1>;
    return &YuvRow<0, 0, 0, -1, -1>;
}
} // namespace

// Returns the setting now in force, which can differ from the request: true is refused on a
// processor without AVX2, and other architectures always report false.
bool GreyConversionUseAvx2(bool use)
{
#if defined(__x86_64__)
    g_avx2 = use && HasAvx2();
    return g_avx2;
#else
    (void)use;
    return false;
#endif
}

// Writes lines * width bytes to out with no padding between rows, whatever the strides of the
// source; the caller provides that room. With ink set the result is inverted, so dark marks get
// high values.
void ConvertToGrey(const GreySource& source, std::int32_t lines, bool ink, std::uint8_t* out)
{
    // An empty picture, or YUV without its tables, leaves out untouched, and the caller is not
    // told.
    if (source.width <= 0 || lines <= 0 || (source.kind == GreyKind::Yuv && source.tables == nullptr))
        return;
    const Row row = RowFor(source);
    const std::uint8_t flip = ink ? 0xFF : 0x00; // 255 - g == g ^ 255
    for (std::int32_t y = 0; y < lines; ++y)
        row(source, y, out + std::size_t(y) * std::size_t(source.width), flip);
}

} // namespace kvr_capture
