/*
 * Draws synthetic 8-bit grey pictures from a scene description, and loads and saves grey image
 * files. Rendering fills a float buffer with background, gradient, glare and shadow bands, blends
 * the shapes over it in list order, and last adds noise and rounds to bytes. Pixel (i, j) is row
 * i, column j with its centre at whole coordinates, a convention that the sampling and the box
 * areas share. Loading reads the whole file, then picks the decoder from the raw dimensions given
 * or from the leading bytes. A failed load returns false with a message that starts with the path.
 */
#include "TestScene.h"

#include "KVRFiles.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

namespace
{
// Bounds each side of a rendered or loaded picture, and is checked before any pixel buffer is
// allocated. At the limit a picture has 268435456 pixels, and the renderer's float buffer needs
// four bytes for each.
constexpr std::int32_t kMaxSide = 16384;
constexpr int kCoarse = 4; // samples per pixel side to find the edge pixels
constexpr int kFine = 16;  // samples per pixel side on the edges

// Points on the outline count as inside. a and b are full sizes, so a circle with a = 10 holds
// points up to 5 from its centre; for a ring, b is the diameter of the hole.
bool Inside(const TestShape& s, double px, double py)
{
    const double dx = px - s.x;
    const double dy = py - s.y;
    switch (s.kind)
    {
    case TestShape::Circle:
        return dx * dx + dy * dy <= s.a * s.a / 4.0;
    case TestShape::Ring:
    {
        const double d2 = dx * dx + dy * dy;
        return d2 <= s.a * s.a / 4.0 && d2 >= s.b * s.b / 4.0;
    }
    case TestShape::Cross:
        return (std::fabs(dx) <= s.a / 2.0 && std::fabs(dy) <= s.b / 2.0) ||
               (std::fabs(dy) <= s.a / 2.0 && std::fabs(dx) <= s.b / 2.0);
    case TestShape::Ell:
    {
        const double h = s.a / 2.0;
        if (std::fabs(dx) > h || std::fabs(dy) > h)
            return false;
        // Left bar or the bar at large y, each b thick. With a = 10 and b = 2, the square reaches
        // 5 each way and keeps dx <= -3 or dy >= 3.
        return dx <= -h + s.b || dy >= h - s.b;
    }
    case TestShape::Rect:
        return std::fabs(dx) <= s.a / 2.0 && std::fabs(dy) <= s.b / 2.0;
    }
    return false;
}

// Half side of a square around the centre that holds the shape; it limits which pixels the
// renderer visits. Cross and Ell look only at a, so they count on b not exceeding a. The factor
// 1.5 merely widens the search, as an Ell stays within a / 2 on both axes.
double Reach(const TestShape& s)
{
    switch (s.kind)
    {
    case TestShape::Circle:
    case TestShape::Ring:
    case TestShape::Cross:
    case TestShape::Ell:
        return s.a / 2.0 * (s.kind == TestShape::Ell ? 1.5 : 1.0);
    case TestShape::Rect:
        return std::max(s.a, s.b) / 2.0;
    }
    return 0.0;
}

// Counts hits at the centres of an n x n grid of cells in the pixel. For n = 4 the offsets from
// the pixel's centre are -0.375, -0.125, 0.125 and 0.375.
int Samples(const TestShape& s, std::int32_t i, std::int32_t j, int n)
{
    int inside = 0;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            inside += Inside(s, j - 0.5 + (b + 0.5) / n, i - 0.5 + (a + 0.5) / n);
    return inside;
}

// Length of [a0, a1] that falls inside [b0, b1].
double Overlap(double a0, double a1, double b0, double b1)
{
    // Disjoint intervals give a negative difference, which the outer max turns into 0. [-0.5, 0.5]
    // against [0.2, 3] gives 0.3.
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// Edges in pixel coordinates, fractions allowed. A box whose x1 lies below x0 covers nothing,
// because Overlap returns 0 for it.
struct Box
{
    double x0, y0, x1, y1;
};

// Area of pixel (i, j) inside the box.
double BoxCoverage(const Box& b, std::int32_t i, std::int32_t j)
{
    // A pixel has area 1, so this product is also the covered fraction, from 0 to 1.
    return Overlap(j - 0.5, j + 0.5, b.x0, b.x1) * Overlap(i - 0.5, i + 0.5, b.y0, b.y1);
}

// The same for the union of two boxes.
double UnionCoverage(const Box& a, const Box& b, std::int32_t i, std::int32_t j)
{
    // The intersection of two boxes is itself a box. Its area is counted in both terms of the sum
    // and so has to be taken off once: a pixel wholly inside both gives 1 + 1 - 1 = 1.
    const Box both = {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    const double common = both.x0 < both.x1 && both.y0 < both.y1 ? BoxCoverage(both, i, j) : 0.0;
    return BoxCoverage(a, i, j) + BoxCoverage(b, i, j) - common;
}

// Fraction of pixel (i, j) that the shape covers: exact for the straight
// shapes, sampled on the edges of the round ones.
double Coverage(const TestShape& s, std::int32_t i, std::int32_t j)
{
    const double ha = s.a / 2.0, hb = s.b / 2.0;
    switch (s.kind)
    {
    case TestShape::Rect:
        return BoxCoverage({s.x - ha, s.y - hb, s.x + ha, s.y + hb}, i, j);
    case TestShape::Cross:
        return UnionCoverage({s.x - ha, s.y - hb, s.x + ha, s.y + hb}, {s.x - hb, s.y - ha, s.x + hb, s.y + ha}, i, j);
    case TestShape::Ell:
        return UnionCoverage({s.x - ha, s.y - ha, s.x - ha + s.b, s.y + ha}, {s.x - ha, s.y + ha - s.b, s.x + ha, s.y + ha},
                             i, j);
    case TestShape::Circle:
    case TestShape::Ring:
        break;
    }
    // Sixteen samples that agree settle the pixel as wholly in or out; only mixed pixels pay for
    // the 256 fine samples. There 64 hits give 0.25.
    const int coarse = Samples(s, i, j, kCoarse);
    if (coarse == 0 || coarse == kCoarse * kCoarse)
        return coarse == 0 ? 0.0 : 1.0;
    return double(Samples(s, i, j, kFine)) / (kFine * kFine);
}

} // namespace

// Returns the rows one after another, one byte per pixel, or an empty vector when a side is out of
// range.
std::vector<std::uint8_t> RenderTestScene(const TestScene& scene)
{
    const std::int32_t w = scene.nWidth;
    const std::int32_t h = scene.nHeight;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return {};
    // Floats keep fractions and values beyond 0 to 255 until the end, so a bright glare is not cut
    // off before a shadow is subtracted from it.
    std::vector<float> v(std::size_t(w) * std::size_t(h));

    for (std::int32_t i = 0; i < h; ++i)
        for (std::int32_t j = 0; j < w; ++j)
        {
            double g = scene.nBackground;
            // The gradient is the change over the whole width, centred so that the mean stays put.
            // For w = 4 the factors run from -0.375 to 0.375.
            g += scene.dGradientX * ((j + 0.5) / w - 0.5);
            g += scene.dGradientY * ((i + 0.5) / h - 0.5);
            if (scene.nGlare != 0 && scene.dGlareRadius > 0.0)
            {
                const double dx = j - scene.dGlareX, dy = i - scene.dGlareY;
                // The glare falls to about 37 % of its peak at dGlareRadius from its centre. The
                // radius test above keeps this division away from zero.
                g += scene.nGlare * std::exp(-(dx * dx + dy * dy) / (scene.dGlareRadius * scene.dGlareRadius));
            }
            for (const TestScene::Band& b : scene.shadows)
            {
                // Pixel (i, j) covers [j - 0.5, j + 0.5] x [i - 0.5, i + 0.5].
                const double c = BoxCoverage({b.x0, b.y0, b.x1, b.y1}, i, j);
                // Overlapping bands add up, and an edge pixel darkens in proportion: a shadow of
                // 40 covering a quarter of it takes off 10.
                g -= b.nShadow * c;
            }
            v[std::size_t(i) * w + j] = static_cast<float>(g);
        }

    for (const TestShape& s : scene.shapes)
    {
        // The extra unit takes in pixels that the outline only touches. The limits below are
        // clipped to the picture, so a shape wholly outside gives an empty loop.
        const double r = Reach(s) + 1.0;
        const std::int32_t i0 = std::max(0, static_cast<std::int32_t>(std::floor(s.y - r)));
        const std::int32_t i1 = std::min(h - 1, static_cast<std::int32_t>(std::ceil(s.y + r)));
        const std::int32_t j0 = std::max(0, static_cast<std::int32_t>(std::floor(s.x - r)));
        const std::int32_t j1 = std::min(w - 1, static_cast<std::int32_t>(std::ceil(s.x + r)));
        for (std::int32_t i = i0; i <= i1; ++i)
            for (std::int32_t j = j0; j <= j1; ++j)
            {
                const double c = Coverage(s, i, j);
                if (c == 0.0)
                    continue;
                float& p = v[std::size_t(i) * w + j];
                // Blends by coverage: 100 under a grey of 200 at c = 0.25 becomes 125. Full
                // coverage hides glare, shadow and earlier shapes alike, so the order of the list
                // matters.
                p = static_cast<float>(p * (1.0 - c) + s.grey * c);
            }
    }

    std::vector<std::uint8_t> out(v.size());
    // One draw per pixel in row order makes a seed repeatable. The standard leaves the algorithm
    // of normal_distribution open, so another standard library may give other noise.
    std::mt19937 rng(scene.nSeed);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(std::max(scene.dNoise, 0.0)));
    for (std::size_t k = 0; k < v.size(); ++k)
    {
        float g = v[k];
        if (scene.dNoise > 0.0)
            g += noise(rng);
        // Clamping comes before the cast, since a value such as 260 would wrap to 4 in a byte.
        out[k] = static_cast<std::uint8_t>(std::lround(std::clamp(g, 0.0f, 255.0f)));
    }
    return out;
}

namespace
{
// Binary mode keeps every byte as stored. An empty file succeeds here with no data and is turned
// down later by the caller's checks.
bool ReadFile(const std::string& strPath, std::vector<std::uint8_t>& data, std::string& strError)
{
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
    {
        strError = strPath + ": cannot open the file";
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A PGM header field: skips white space and comments, reads a decimal number.
bool PgmNumber(const std::vector<std::uint8_t>& d, std::size_t& k, long& value)
{
    for (;;)
    {
        // The elements are unsigned bytes, as isspace and isdigit need; negative char values would
        // be undefined.
        while (k < d.size() && std::isspace(d[k]))
            ++k;
        if (k < d.size() && d[k] == '#')
        {
            while (k < d.size() && d[k] != '\n')
                ++k;
            continue;
        }
        break;
    }
    if (k >= d.size() || !std::isdigit(d[k]))
        return false;
    value = 0;
    while (k < d.size() && std::isdigit(d[k]))
    {
        value = value * 10 + (d[k++] - '0');
        // Stopping here keeps the next multiplication far from overflow even where long has 32
        // bits. On success k rests on the first byte after the digits.
        if (value > 1000000)
            return false;
    }
    return true;
}

// The caller has already checked the two magic bytes. Width and height are set only on success,
// but pixels may be left partly filled after a failure.
bool LoadPgm(const std::string& strPath, const std::vector<std::uint8_t>& d, std::vector<std::uint8_t>& pixels,
             std::int32_t& nWidth, std::int32_t& nHeight, std::string& strError)
{
    const bool bText = d[1] == '2';
    std::size_t k = 2;
    long w = 0, h = 0, maxval = 0;
    if (!PgmNumber(d, k, w) || !PgmNumber(d, k, h) || !PgmNumber(d, k, maxval))
    {
        strError = strPath + ": PGM header is incomplete";
        return false;
    }
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
    {
        strError = strPath + ": PGM claims " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
        return false;
    }
    if (maxval < 1 || maxval > 255)
    {
        strError = strPath + ": PGM maxval " + std::to_string(maxval) + " is not 8-bit";
        return false;
    }
    const std::size_t n = std::size_t(w) * std::size_t(h);
    if (!bText)
    {
        ++k; // the single white-space byte after maxval
        // If the file ends right after maxval, k is now one past the size; testing that first
        // keeps the unsigned subtraction from wrapping.
        if (k > d.size() || d.size() - k < n)
        {
            strError = strPath + ": PGM claims " + std::to_string(n) + " pixel bytes but holds " +
                       std::to_string(k > d.size() ? 0 : d.size() - k);
            return false;
        }
    }
    pixels.resize(n);
    for (std::size_t p = 0; p < n; ++p)
    {
        long value = 0;
        if (bText)
        {
            if (!PgmNumber(d, k, value))
            {
                strError = strPath + ": PGM ends after " + std::to_string(p) + " of " + std::to_string(n) + " pixels";
                return false;
            }
        }
        else
            value = d[k + p];
        value = std::min(value, maxval);
        // Stretches maxval to 255, rounding to nearest: 50 of 100 gives (12750 + 50) / 100 = 128.
        pixels[p] = static_cast<std::uint8_t>(maxval == 255 ? value : (value * 255 + maxval / 2) / maxval);
    }
    nWidth = static_cast<std::int32_t>(w);
    nHeight = static_cast<std::int32_t>(h);
    return true;
}

bool LoadPng(const std::string& strPath, const std::vector<std::uint8_t>& d, std::vector<std::uint8_t>& pixels,
             std::int32_t& nWidth, std::int32_t& nHeight, std::string& strError)
{
    png_image image;
    // The simplified libpng interface wants the structure zeroed and its version set before the
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, d.data(), d.size()))
    {
        strError = strPath + ": " + image.message;
        return false;
    }
    // Releases libpng's state on the early return below; once the finishing call has released it,
    // freeing again does nothing.
    std::unique_ptr<png_image, void (*)(png_image*)> guard(&image, png_image_free);
    if (image.width < 1 || image.height < 1 || image.width > std::uint32_t(kMaxSide) ||
        image.height > std::uint32_t(kMaxSide))
    {
        strError = strPath + ": PNG claims " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                   " pixels";
        return false;
    }
    // libpng converts colour, palette and 16-bit files to one grey byte per pixel. The format has
    // to be set before PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_GRAY;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    {
        strError = strPath + ": " + image.message;
        return false;
    }
    nWidth = static_cast<std::int32_t>(image.width);
    nHeight = static_cast<std::int32_t>(image.height);
    return true;
}
} // namespace

// One positive raw dimension is enough to choose the raw route, and then both must be valid and
// match the file's length exactly. Otherwise the content decides and the file name's extension
// plays no part. Width and height stay untouched on failure.
bool LoadGreyImage(const std::string& strPath, std::int32_t nRawWidth, std::int32_t nRawHeight,
                   std::vector<std::uint8_t>& pixels, std::int32_t& nWidth, std::int32_t& nHeight,
                   std::string& strError)
{
    std::vector<std::uint8_t> data;
    if (!ReadFile(strPath, data, strError))
        return false;
    if (nRawWidth > 0 || nRawHeight > 0)
    {
        if (nRawWidth < 1 || nRawHeight < 1 || nRawWidth > kMaxSide || nRawHeight > kMaxSide ||
            data.size() != std::size_t(nRawWidth) * std::size_t(nRawHeight))
        {
            strError = strPath + ": raw file of " + std::to_string(data.size()) + " bytes is not " +
                       std::to_string(nRawWidth) + " x " + std::to_string(nRawHeight) + " pixels";
            return false;
        }
        pixels = std::move(data);
        nWidth = nRawWidth;
        nHeight = nRawHeight;
        return true;
    }
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0)
        return LoadPng(strPath, data, pixels, nWidth, nHeight, strError);
    // LoadPgm reads the second byte without a size check of its own, so the length is settled
    // here.
    if (data.size() >= 3 && data[0] == 'P' && (data[1] == '5' || data[1] == '2'))
        return LoadPgm(strPath, data, pixels, nWidth, nHeight, strError);
    strError = strPath + ": neither an 8-bit PGM nor a PNG file";
    return false;
}

// Expects nWidth x nHeight bytes without row padding. The maxval of 255 means that LoadPgm gives
// back the same bytes.
bool SaveGreyPGM(const std::string& strPath, const std::uint8_t* pPixels, std::int32_t nWidth, std::int32_t nHeight)
{
    if (pPixels == nullptr || nWidth < 1 || nHeight < 1)
        return false;
    const std::size_t n = std::size_t(nWidth) * std::size_t(nHeight);
    std::string bytes = "P5\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
    bytes.append(reinterpret_cast<const char*>(pPixels), n);
    return ReplaceFile(strPath, bytes);
}
