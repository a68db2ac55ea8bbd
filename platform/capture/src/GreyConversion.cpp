#include "GreyConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kvr_capture
{

void MakeYuvTables(double kr, double kb, bool full, YuvTables& t)
{
    const double kg = 1.0 - kr - kb;
    const double yOffset = full ? 0.0 : 16.0, yScale = full ? 1.0 : 255.0 / 219.0;
    const double cScale = full ? 1.0 : 255.0 / 224.0;
    for (int v = 0; v < 256; ++v)
    {
        const double y = (v - yOffset) * yScale, c = (v - 128.0) * cScale;
        t.y[v] = std::int32_t(std::lround(y * 1024.0));
        t.rv[v] = std::int32_t(std::lround(2.0 * (1.0 - kr) * c * 1024.0));
        t.bu[v] = std::int32_t(std::lround(2.0 * (1.0 - kb) * c * 1024.0));
        t.gu[v] = std::int32_t(std::lround(-2.0 * kb * (1.0 - kb) / kg * c * 1024.0));
        t.gv[v] = std::int32_t(std::lround(-2.0 * kr * (1.0 - kr) / kg * c * 1024.0));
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
