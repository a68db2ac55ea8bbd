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

void MakeYuvTables(double kr, double kb, bool full, YuvTables& t)
{
    const double kg = 1.0 - kr - kb;
    const double yScale = full ? 1.0 : 255.0 / 219.0, cScale = full ? 1.0 : 255.0 / 224.0;
    t.yOffset = full ? 0 : 16;
    t.yFactor = std::int32_t(std::lround(yScale * 1024.0));
    t.rvFactor = std::int32_t(std::lround(2.0 * (1.0 - kr) * cScale * 1024.0));
    t.buFactor = std::int32_t(std::lround(2.0 * (1.0 - kb) * cScale * 1024.0));
    t.guFactor = std::int32_t(std::lround(-2.0 * kb * (1.0 - kb) / kg * cScale * 1024.0));
    t.gvFactor = std::int32_t(std::lround(-2.0 * kr * (1.0 - kr) / kg * cScale * 1024.0));
    for (int v = 0; v < 256; ++v)
    {
        t.y[v] = (v - t.yOffset) * t.yFactor;
        t.rv[v] = (v - 128) * t.rvFactor;
        t.bu[v] = (v - 128) * t.buFactor;
        t.gu[v] = (v - 128) * t.guFactor;
        t.gv[v] = (v - 128) * t.gvFactor;
    }
}

namespace
{
// A channel in 1/1024, rounded and clamped.
inline std::uint32_t Channel(std::int32_t v)
{
    return std::uint32_t(std::clamp((v + 512) >> 10, 0, 255));
}

// sum / 3 for sums up to 765, without a division.
inline std::uint8_t Third(std::uint32_t sum)
{
    return std::uint8_t((sum * 43691u) >> 17);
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
    const int x1 = X1 >= 0 ? X1 : s.comp[1].xSub, x2 = X2 >= 0 ? X2 : s.comp[2].xSub;
    const YuvTables& t = *s.tables;
    for (std::int32_t x = 0; x < s.width; ++x)
    {
        const std::int32_t Y = t.y[py[x * s0]];
        const std::uint8_t U = pu[(x >> x1) * s1], V = pv[(x >> x2) * s2];
        const std::uint32_t sum = Channel(Y + t.rv[V]) + Channel(Y + t.gu[U] + t.gv[V]) + Channel(Y + t.bu[U]);
        out[x] = std::uint8_t(Third(sum) ^ flip);
    }
}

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
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool g_avx2 = HasAvx2();

// Channel of 8 pixels: rounded, clamped.
__attribute__((target("avx2"))) inline __m256i Channel8(const __m256i* k, __m256i c)
{
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(c, k[7]), 10), _mm256_setzero_si256()),
                            k[8]);
}

// 16 pixels of full-resolution Y, U and V bytes into grey.
__attribute__((target("avx2"))) inline __m128i Grey16(const __m256i* k, const std::uint8_t* y, const std::uint8_t* u,
                                                       const std::uint8_t* v)
{
    __m256i g[2];
    for (int h = 0; h < 2; ++h)
    {
        const __m256i Y = _mm256_mullo_epi32(
            _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(y + 8 * h))), k[0]), k[1]);
        const __m256i U = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(u + 8 * h))), k[2]);
        const __m256i V = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(v + 8 * h))), k[2]);
        const __m256i r = Channel8(k, _mm256_add_epi32(Y, _mm256_mullo_epi32(V, k[3])));
        const __m256i gg = Channel8(
            k, _mm256_add_epi32(Y, _mm256_add_epi32(_mm256_mullo_epi32(U, k[4]), _mm256_mullo_epi32(V, k[5]))));
        const __m256i b = Channel8(k, _mm256_add_epi32(Y, _mm256_mullo_epi32(U, k[6])));
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(r, gg), b);
        g[h] = _mm256_srli_epi32(_mm256_mullo_epi32(sum, k[9]), 17);
    }
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(g[0], g[1]), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

// A row of Y, U and V at full resolution (gathered there from any layout),
// 16 pixels at a time; the tail by the tables.
__attribute__((target("avx2"))) void YuvRowAvx2(const YuvTables& t, const std::uint8_t* y, const std::uint8_t* u,
                                                const std::uint8_t* v, std::int32_t width, std::uint8_t* out,
                                                std::uint8_t flip)
{
    const __m256i k[10] = {_mm256_set1_epi32(t.yOffset), _mm256_set1_epi32(t.yFactor), _mm256_set1_epi32(128),
                           _mm256_set1_epi32(t.rvFactor), _mm256_set1_epi32(t.guFactor), _mm256_set1_epi32(t.gvFactor),
                           _mm256_set1_epi32(t.buFactor), _mm256_set1_epi32(512),  _mm256_set1_epi32(255),
                           _mm256_set1_epi32(43691)};
    const __m128i f = _mm_set1_epi8(char(flip));
    std::int32_t x = 0;
    for (; x + 16 <= width; x += 16)
        _mm_storeu_si128((__m128i*)(out + x), _mm_xor_si128(Grey16(k, y + x, u + x, v + x), f));
    for (; x < width; ++x)
    {
        const std::int32_t Y = t.y[y[x]];
        const std::uint32_t sum = Channel(Y + t.rv[v[x]]) + Channel(Y + t.gu[u[x]] + t.gv[v[x]]) + Channel(Y + t.bu[u[x]]);
        out[x] = std::uint8_t(Third(sum) ^ flip);
    }
}

// Any YUV layout: its row gathered into full-resolution Y, U and V first.
void YuvRowGathered(const GreySource& s, std::int32_t y, std::uint8_t* out, std::uint8_t flip)
{
    thread_local std::vector<std::uint8_t> work;
    const std::size_t w = std::size_t(s.width);
    if (work.size() < 3 * w)
        work.resize(3 * w);
    std::uint8_t *Y = work.data(), *U = Y + w, *V = U + w;
    const std::uint8_t *py = RowOf(s.comp[0], y), *pu = RowOf(s.comp[1], y), *pv = RowOf(s.comp[2], y);
    const GreyComponent *c = s.comp;
    if (c[0].step == 1)
        std::memcpy(Y, py, w);
    else
        for (std::size_t x = 0; x < w; ++x)
            Y[x] = py[std::ptrdiff_t(x) * c[0].step];
    for (std::size_t x = 0; x < w; ++x)
    {
        U[x] = pu[std::ptrdiff_t(x >> c[1].xSub) * c[1].step];
        V[x] = pv[std::ptrdiff_t(x >> c[2].xSub) * c[2].step];
    }
    YuvRowAvx2(*s.tables, Y, U, V, s.width, out, flip);
}

// Planar rows with full-resolution chroma (Y444) need no gathering.
void YuvRowPlanar444(const GreySource& s, std::int32_t y, std::uint8_t* out, std::uint8_t flip)
{
    YuvRowAvx2(*s.tables, RowOf(s.comp[0], y), RowOf(s.comp[1], y), RowOf(s.comp[2], y), s.width, out, flip);
}
#endif

using Row = void (*)(const GreySource&, std::int32_t, std::uint8_t*, std::uint8_t);

Row RowFor(const GreySource& s)
{
    const GreyComponent *c = s.comp;
    if (s.kind == GreyKind::Grey)
        return &GreyRow;
    if (s.kind == GreyKind::Rgb)
    {
        const bool same = c[1].step == c[0].step && c[2].step == c[0].step;
        if (same && c[0].step == 3)
            return &RgbRow<3>;
        if (same && c[0].step == 4)
            return &RgbRow<4>;
        return &RgbRow<0>;
    }
#if defined(__x86_64__)
    if (g_avx2)
    {
        const bool full = c[0].step == 1 && c[1].step == 1 && c[2].step == 1 && c[1].xSub == 0 && c[2].xSub == 0;
        return full ? &YuvRowPlanar444 : &YuvRowGathered;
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

void ConvertToGrey(const GreySource& source, std::int32_t lines, bool ink, std::uint8_t* out)
{
    if (source.width <= 0 || lines <= 0 || (source.kind == GreyKind::Yuv && source.tables == nullptr))
        return;
    const Row row = RowFor(source);
    const std::uint8_t flip = ink ? 0xFF : 0x00; // 255 - g == g ^ 255
    for (std::int32_t y = 0; y < lines; ++y)
        row(source, y, out + std::size_t(y) * std::size_t(source.width), flip);
}

} // namespace kvr_capture
