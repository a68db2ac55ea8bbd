// Every fast kernel against its plain reference, on the same small fixtures
// and on random pictures of awkward sizes (word and vector edges).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "Avx2Param.h"
#include "PictKernels.h"

using kvrpict::View;

namespace
{
// A picture that owns its pixels, with a View pointing into them. Rows lie w + pad bytes apart and
// the vector starts zeroed, so the padding holds 0 until a test writes there.
struct Buffer
{
    std::vector<std::uint8_t> data;
    View view;
    Buffer(std::int32_t w, std::int32_t h, std::int32_t pad = 0) : data(std::size_t(w + pad) * std::size_t(h))
    {
        view.p = data.data();
        view.width = w;
        view.height = h;
        view.stride = w + pad;
    }
    // An implicit copy would leave view.p aimed at the other buffer's vector, and in "Buffer r =
    // b, f = b" both kernels would then write into b. Declaring it also rules out the implicit
    // move, so a growing vector of Buffers copies them through here.
    Buffer(const Buffer& other) : data(other.data), view(other.view) { view.p = data.data(); }
    std::uint8_t& at(std::int32_t i, std::int32_t j) { return view.Row(i)[j]; }
    // Compares only the pixels inside the width, so two buffers of different stride can match. The
    // size is taken from this one; o must be at least as large.
    bool SameAs(const Buffer& o) const
    {
        for (std::int32_t i = 0; i < view.height; ++i)
            for (std::int32_t j = 0; j < view.width; ++j)
                if (view.Row(i)[j] != o.view.Row(i)[j])
                    return false;
        return true;
    }
};

// Pixels: 0 with the given probability, else 255, with a sprinkle of other
// values so that "untouched" pixels are tested too.
Buffer RandomBinary(std::mt19937& rng, std::int32_t w, std::int32_t h, double dark, std::int32_t pad = 0)
{
    Buffer b(w, h, pad);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::int32_t i = 0; i < h; ++i)
        for (std::int32_t j = 0; j < w; ++j)
        {
            const double x = u(rng);
            // With dark 0.3 about 30 % of the pixels become 0, 2 % become 128 and the other 68 %
            // 255; with dark 1.0 the picture is solid 0. The padding stays 0, an object value in
            // the erosion and shape tests, so a kernel reading past the width would find object
            // pixels that do not count.
            b.at(i, j) = x < dark ? 0 : (x > 0.98 ? 128 : 255);
        }
    return b;
}

// Grey levels spread in equal whole steps of 255 / (levels - 1): 256 levels step by 1, 3 levels
// give 0, 127 and 254, 8 levels give 0, 36 and so on up to 252. The max keeps levels = 1 from
// dividing by zero.
Buffer RandomGrey(std::mt19937& rng, std::int32_t w, std::int32_t h, std::int32_t pad = 0, int levels = 256)
{
    Buffer b(w, h, pad);
    std::uniform_int_distribution<int> u(0, levels - 1);
    for (std::int32_t i = 0; i < h; ++i)
        for (std::int32_t j = 0; j < w; ++j)
            b.at(i, j) = std::uint8_t(u(rng) * (255 / std::max(1, levels - 1)));
    return b;
}

// Width, then height: a single pixel, a column and a row, then widths just below, at and just
// above one 64-bit word, and 129, one pixel past two words.
const std::int32_t kSizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {63, 5}, {64, 9}, {65, 3}, {129, 17}, {200, 31}};

class KernelsFastVsRef : public Avx2Param
{
};

// Vector equality depends on order, so the fast path must list the shapes in the reference's order
// as well as find the same ones.
bool SameShapes(const std::vector<CPictRgn>& a, const std::vector<CPictRgn>& b)
{
    return a == b;
}
} // namespace

TEST_P(KernelsFastVsRef, HistogramAndThreshold)
{
    std::mt19937 rng(1);
    for (const auto& s : kSizes)
        for (std::int32_t pad : {0, 5})
        {
            Buffer b = RandomGrey(rng, s[0], s[1], pad);
            std::uint64_t h1[256] = {}, h2[256] = {};
            kvrpict::HistogramRef(b.view, h1);
            kvrpict::HistogramFast(b.view, h2);
            EXPECT_TRUE(std::equal(h1, h1 + 256, h2)) << s[0] << "x" << s[1];
            // The ranges touch 0 and 255 because byte compares built on signed or wrapping
            // arithmetic go wrong at those ends.
            for (const auto& range : {std::pair{0, 0}, std::pair{0, 255}, std::pair{100, 180}, std::pair{255, 255}})
                EXPECT_EQ(kvrpict::CountInRangeRef(b.view, std::uint8_t(range.first), std::uint8_t(range.second)),
                          kvrpict::CountInRangeFast(b.view, std::uint8_t(range.first), std::uint8_t(range.second)));
            for (int t : {0, 1, 100, 255})
            {
                Buffer r = b, f = b;
                kvrpict::ThresholdRef(r.view, std::uint8_t(t));
                kvrpict::ThresholdFast(f.view, std::uint8_t(t));
                EXPECT_TRUE(r.SameAs(f)) << s[0] << "x" << s[1] << " t=" << t;
                // The padding between rows belongs to someone else.
                EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), f.data.begin()));
                // Into another picture (strides of its own), which then holds what in place gives.
                Buffer into(s[0], s[1], 3 - pad / 5 * 3), intoRef = into;
                // The destination has 3 bytes of padding when b has none, and none when b has 5 (3
                // - 5 / 5 * 3 = 0). The two strides thus differ in both rounds, and a kernel using
                // one stride for both pictures would land in the wrong rows.
                kvrpict::ThresholdIntoFast(b.view, into.view, std::uint8_t(t));
                kvrpict::ThresholdIntoRef(b.view, intoRef.view, std::uint8_t(t));
                EXPECT_TRUE(into.SameAs(r)) << s[0] << "x" << s[1] << " t=" << t;
                EXPECT_TRUE(std::equal(into.data.begin(), into.data.end(), intoRef.data.begin()));
            }
        }
}

TEST_P(KernelsFastVsRef, HistogramOfLargeRegions)
{
    // Frames take another path than small regions: odd widths, padded rows,
    // and a flat picture whose pairs all land in one bin.
    std::mt19937 rng(7);
    for (const auto& s : {std::pair{701, 300}, std::pair{1280, 120}, std::pair{16, 9000}})
    {
        Buffer b = RandomGrey(rng, s.first, s.second, 3);
        std::uint64_t h1[256] = {}, h2[256] = {};
        kvrpict::HistogramRef(b.view, h1);
        kvrpict::HistogramFast(b.view, h2);
        EXPECT_TRUE(std::equal(h1, h1 + 256, h2)) << s.first << "x" << s.second;
        // The fill covers the padding too, so counting it would push bin 77 above width times
        // height: 701x300 must give 210300, though the buffer holds 704 * 300 = 211200 bytes.
        std::fill(b.data.begin(), b.data.end(), 77);
        std::uint64_t h3[256] = {};
        kvrpict::HistogramFast(b.view, h3);
        EXPECT_EQ(h3[77], std::uint64_t(s.first) * std::uint64_t(s.second));
        // Mostly flat with a few other pixels, as a digitized frame.
        for (std::size_t k = 0; k < b.data.size(); k += 37)
            b.data[k] = 0;
        std::uint64_t h4[256] = {}, h5[256] = {};
        kvrpict::HistogramRef(b.view, h4);
        kvrpict::HistogramFast(b.view, h5);
        EXPECT_TRUE(std::equal(h4, h4 + 256, h5));
    }
}

TEST_P(KernelsFastVsRef, Erosion)
{
    std::mt19937 rng(2);
    // Runs of 300 exceed the longest side in kSizes, 200, so they cover erosion that reaches past
    // both borders of a picture.
    const std::int32_t runs[][2] = {{1, 1}, {2, 2}, {3, 1}, {1, 4}, {5, 3}, {17, 17}, {2, 9}, {300, 2}, {4, 300}};
    for (const auto& s : kSizes)
        for (double dark : {0.3, 0.8, 0.97})
            for (const auto& r : runs)
            {
                // fast is copied before the reference erodes ref in place, so both kernels start
                // from the same pixels.
                Buffer ref = RandomBinary(rng, s[0], s[1], dark, 3), fast = ref;
                kvrpict::ErodeCrossRef(ref.view, r[0], r[1], 0, 255);
                kvrpict::ErodeCrossFast(fast.view, r[0], r[1], 0, 255);
                EXPECT_TRUE(ref.SameAs(fast)) << s[0] << "x" << s[1] << " dark " << dark << " runs " << r[0] << ","
                                              << r[1];
            }
    // Another object value (bright shapes eroded into 7).
    Buffer ref = RandomBinary(rng, 90, 40, 0.2), fast = ref;
    // About 78 % of the pixels are 255 here, and 7 occurs nowhere in the picture beforehand, so an
    // eroded pixel cannot be mistaken for one that was already 0 or 128.
    kvrpict::ErodeCrossRef(ref.view, 3, 5, 255, 7);
    kvrpict::ErodeCrossFast(fast.view, 3, 5, 255, 7);
    EXPECT_TRUE(ref.SameAs(fast));
}

TEST_P(KernelsFastVsRef, ShapesList)
{
    std::mt19937 rng(3);
    for (const auto& s : kSizes)
        for (double dark : {0.2, 0.45, 0.6, 1.0})
        {
            const Buffer b = RandomBinary(rng, s[0], s[1], dark, 2);
            // At dark 1.0 the two values are the extremes: 0 covers the whole picture as one
            // shape, while 255 matches no pixel and must give an empty list on both paths.
            for (int value : {0, 255})
            {
                std::vector<CPictRgn> r, f;
                kvrpict::ShapesRef(b.view, std::uint8_t(value), 0, r);
                kvrpict::ShapesFast(b.view, std::uint8_t(value), 0, f);
                EXPECT_TRUE(SameShapes(r, f)) << s[0] << "x" << s[1] << " dark " << dark << " value " << value;
            }
        }
    // Grey pictures with a tolerance band.
    for (const auto& s : kSizes)
    {
        // Eight levels step by 36, so 109 sits just beside 108: tol 0 matches nothing, tol 40 (69
        // to 149) takes 72, 108 and 144, and tol 100 (9 to 209) takes 36 to 180 but leaves out 0,
        // 216 and 252.
        const Buffer b = RandomGrey(rng, s[0], s[1], 0, 8);
        for (int tol : {0, 40, 100})
        {
            std::vector<CPictRgn> r, f;
            kvrpict::ShapesRef(b.view, 109, std::uint8_t(tol), r);
            kvrpict::ShapesFast(b.view, 109, std::uint8_t(tol), f);
            EXPECT_TRUE(SameShapes(r, f)) << s[0] << "x" << s[1] << " tol " << tol;
        }
    }
}

TEST_P(KernelsFastVsRef, ShapeAtWithMarking)
{
    std::mt19937 rng(4);
    for (const auto& s : kSizes)
    {
        const Buffer b = RandomBinary(rng, s[0], s[1], 0.5);
        std::uniform_int_distribution<int> ui(0, s[1] - 1), uj(0, s[0] - 1);
        for (int k = 0; k < 20; ++k)
        {
            // Row and column come from the whole picture, of which about half is not 0, so starts
            // that miss a shape are tested as well.
            const int i = ui(rng), j = uj(rng);
            // Both mark pictures begin as the same noise, so a pixel marked by one path and left
            // alone by the other is likely to show in SameAs.
            Buffer mr = RandomGrey(rng, s[0], s[1]), mf = mr;
            const CPictRgn r = kvrpict::ShapeAtRef(b.view, i, j, 0, &mr.view);
            const CPictRgn f = kvrpict::ShapeAtFast(b.view, i, j, 0, &mf.view);
            EXPECT_EQ(r, f) << s[0] << "x" << s[1] << " at " << i << "," << j;
            EXPECT_TRUE(mr.SameAs(mf));
            // Repeated calls must not see spans left over from the last one.
            EXPECT_EQ(kvrpict::ShapeAtFast(b.view, i, j, 0, nullptr), f);
        }
    }
}

TEST_P(KernelsFastVsRef, Correlation)
{
    std::mt19937 rng(5);
    const Buffer frame = RandomGrey(rng, 70, 50, 3);
    for (const auto& ts : {std::pair{9, 7}, std::pair{64, 1}, std::pair{33, 20}})
    {
        const Buffer templ = RandomGrey(rng, ts.first, ts.second, 1);
        // Positions are row and column in the 70x50 frame. Some templates hang over an edge, (49,
        // 69) leaves one pixel of overlap, and at row -100 nothing overlaps, as the tallest
        // template has 20 rows.
        for (const auto& at : {std::pair{0, 0}, std::pair{10, 20}, std::pair{-3, -4}, std::pair{45, 65},
                               std::pair{-100, 0}, std::pair{49, 69}})
            for (const auto& means : {std::pair{127.0, 130.0}, std::pair{0.0, 0.0}, std::pair{12.5, 240.25}})
            {
                const double r =
                    kvrpict::CorrelationRef(frame.view, at.first, at.second, templ.view, means.first, means.second);
                const double f =
                    kvrpict::CorrelationFast(frame.view, at.first, at.second, templ.view, means.first, means.second);
                // The paths may round differently, so the match is not exact. The tolerance is
                // relative for results above 1 (r = 5000 allows 5e-6) and a fixed 1e-9 below that,
                // negative results included.
                EXPECT_NEAR(r, f, 1e-9 * std::max(1.0, r)) << "at " << at.first << "," << at.second;
            }
    }
}

TEST_P(KernelsFastVsRef, CorrelationOfLargeBrightBlocks)
{
    // Enough pixels near 255 to overflow 32-bit partial sums if they were
    // not emptied in time.
    std::mt19937 rng(8);
    // The template has 690 * 510 = 351900 pixels of at least 240, so at full overlap the products
    // add up to more than 351900 * 57600, about 2.0e10, where 32 bits end near 4.3e9.
    Buffer frame(700, 520), templ(690, 510);
    std::uniform_int_distribution<int> u(240, 255);
    for (auto& v : frame.data)
        v = std::uint8_t(u(rng));
    for (auto& v : templ.data)
        v = std::uint8_t(u(rng));
    for (const auto& at : {std::pair{0, 0}, std::pair{5, 7}, std::pair{-20, 30}})
    {
        const double r = kvrpict::CorrelationRef(frame.view, at.first, at.second, templ.view, 10.0, 3.0);
        const double f = kvrpict::CorrelationFast(frame.view, at.first, at.second, templ.view, 10.0, 3.0);
        EXPECT_NEAR(r, f, 1e-9 * std::max(1.0, r)) << at.first << "," << at.second;
    }
}

TEST_P(KernelsFastVsRef, Rotation)
{
    std::mt19937 rng(6);
    std::vector<std::array<std::int32_t, 2>> sizes;
    for (const auto& s : kSizes)
        sizes.push_back({s[0], s[1]});
    // 77x45 leaves a rest in both directions after blocks of 8 or 16, while 32x48 divides evenly,
    // so a rotation done in blocks meets both cases.
    sizes.push_back({77, 45});
    sizes.push_back({32, 48});
    for (const auto& s : sizes)
        for (int q : {1, 2, 3})
        {
            const Buffer src = RandomGrey(rng, s[0], s[1], 2);
            const bool odd = q % 2 == 1;
            // An odd number of quarter turns swaps the sides: a 65x3 source needs a 3x65 target.
            Buffer r(odd ? s[1] : s[0], odd ? s[0] : s[1]), f = r;
            kvrpict::RotateRef(src.view, q, r.view);
            kvrpict::RotateFast(src.view, q, f.view);
            EXPECT_TRUE(r.SameAs(f)) << s[0] << "x" << s[1] << " q " << q;
        }
    // Half turn in place.
    Buffer a = RandomGrey(rng, 13, 6, 2), b = a;
    // Source and target are the same view. Only a half turn fits that here, since it keeps the
    // 13x6 shape; a quarter turn would need a 6x13 target.
    kvrpict::RotateRef(a.view, 2, a.view);
    kvrpict::RotateFast(b.view, 2, b.view);
    EXPECT_TRUE(a.SameAs(b));
}

INSTANTIATE_TEST_SUITE_P(Paths, KernelsFastVsRef, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Avx2" : "Sse2"; });

// The threshold from the histogram's running sums against every split
// measured on the pixels: uniform noise, few levels (gaps, so ties), a
// small tight dark class on a wide light one and the reverse, a mirrored
// histogram, flat pictures; on both vector paths.
TEST(MinErrorThreshold, FastPathAgreesWithTheReference)
{
    std::mt19937 rng(5);
    std::vector<Buffer> pictures;
    for (const auto& s : kSizes)
        for (int levels : {256, 2, 3, 5})
            pictures.push_back(RandomGrey(rng, s[0], s[1], 3, levels));
    // Mean and spread of the dark class, mean and spread of the light one, then the share of dark
    // pixels. In the first set 0.004 of 200 * 150 pixels makes about 120 dark ones against nearly
    // 30000 light ones.
    for (const auto& modes : {std::array<double, 5>{30, 8, 200, 8, 0.004}, std::array<double, 5>{60, 2, 170, 25, 0.3},
                              std::array<double, 5>{40, 20, 120, 3, 0.6}, std::array<double, 5>{250, 1, 253, 1, 0.1}})
    {
        Buffer b(200, 150, 1);
        std::normal_distribution<double> dark(modes[0], modes[1]), light(modes[2], modes[3]);
        std::bernoulli_distribution isDark(modes[4]);
        for (std::int32_t i = 0; i < 150; ++i)
            for (std::int32_t j = 0; j < 200; ++j)
                b.at(i, j) = std::uint8_t(std::clamp(std::lround(isDark(rng) ? dark(rng) : light(rng)), 0L, 255L));
        pictures.push_back(b);
    }
    // A mirrored histogram: every split ties in value with its mirror image,
    // so a rough screen of the splits must keep both.
    Buffer mirrored(200, 150, 1);
    std::normal_distribution<double> mode(60, 9);
    // Rows go in pairs, which needs the even height of 150: the second row holds 255 minus the
    // first, so a 60 above gives a 195 below and bins v and 255 - v get equal counts.
    for (std::int32_t i = 0; i < 150; i += 2)
        for (std::int32_t j = 0; j < 200; ++j)
        {
            mirrored.at(i, j) = std::uint8_t(std::clamp(std::lround(mode(rng)), 0L, 255L));
            mirrored.at(i + 1, j) = std::uint8_t(255 - mirrored.at(i, j));
        }
    pictures.push_back(mirrored);
    Buffer flat(9, 4);
    std::fill(flat.data.begin(), flat.data.end(), 77);
    pictures.push_back(flat);

    for (const bool avx2 : {false, true})
    {
        // A plain TEST has no Avx2Param to choose the path, so the loop sets it, and the call
        // after the loop puts it back to true as TearDown does.
        kvrpict::UseAvx2(avx2);
        for (const Buffer& b : pictures)
        {
            // The reference histogram feeds the threshold, so a difference in HistogramFast cannot
            // show up here as a threshold error.
            std::uint64_t hist[256] = {};
            kvrpict::HistogramRef(b.view, hist);
            EXPECT_EQ(int(kvrpict::MinErrorThreshold(hist)), int(kvrpict::MinErrorThresholdRef(b.view)))
                << b.view.width << "x" << b.view.height << (avx2 ? " avx2" : "");
        }
    }
    kvrpict::UseAvx2(true);
    std::uint64_t hist[256] = {};
    kvrpict::HistogramRef(flat.view, hist);
    // With one grey level there are no two classes to split, and the result is 0, not the level 77
    // itself.
    EXPECT_EQ(kvrpict::MinErrorThreshold(hist), 0) << "one grey level";
}
