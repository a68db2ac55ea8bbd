// Plain reference versions of the picture kernels: written for clarity, one
// pixel at a time, so that the fast paths have something obvious to agree with.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "PictKernels.h"

namespace kvrpict
{
namespace
{
// The kernels here walk a View row by row through Row(i)[j] and leave their results in place, in a
// second view or in arrays the caller supplies; nothing is kept between calls. For the threshold
// search, SplitRef gathers class sums from the pixels, MinErrorCriterion scores them and
// MidpointOfMeans refines the winner. ErodeMaskRef unpacks its bits to bytes and lets
// ErodeCrossRef do the work. ShapesRef and ShapeAtRef both grow regions with Fill, which uses the
// tolerance test below and a visited map that the caller sizes to the view.
bool Matches(std::uint8_t pixel, std::uint8_t value, std::uint8_t tolerance)
{
    // Taken in int, 10 - 250 is -240 and its distance 240. The bound is inclusive, so tolerance 0
    // asks for equality.
    return std::abs(int(pixel) - int(value)) <= int(tolerance);
}
} // namespace

void HistogramRef(const View& v, std::uint64_t hist[256])
{
    for (std::int32_t i = 0; i < v.height; ++i)
        for (std::int32_t j = 0; j < v.width; ++j)
            ++hist[v.Row(i)[j]];
}

double MinErrorCriterion(const ClassSums& dark, const ClassSums& light)
{
    // Kittler and Illingworth's J without its constant:
    //     P0 ln v0 + P1 ln v1 - 2 (P0 ln P0 + P1 ln P1),
    // v the class variance plus the 1/12 a grey level's width adds, so that a
    // class of one level stays finite. The variance numerators are exact
    // integers: equal classes give bit-equal J.
    const double n = double(dark.n + light.n);
    double j = 0.0;
    for (const ClassSums* c : {&dark, &light})
    {
        // This is n squared times the variance: pixels 10 and 12 give 244 * 2 - 22 * 22 = 4, and 4
        // / 4 = 1. The products need 128 bits, since about 16.8 million pixels of 255 already pass
        // the signed 64-bit range.
        const __int128 num = __int128(c->sumSq) * c->n - __int128(c->sum) * c->sum;
        // An empty class would make this 0 / 0 and turn J into NaN, so callers drop such splits
        // first.
        const double var = double(num) / (double(c->n) * double(c->n)) + 1.0 / 12.0;
        const double p = double(c->n) / n;
        j += p * std::log(var) - 2.0 * p * std::log(p);
    }
    return j;
}

int MidpointOfMeans(const ClassSums& dark, const ClassSums& light)
{
    // ceil((m0 + m1) / 2) = ceil((s0 n1 + s1 n0) / (2 n0 n1)), in integers.
    const __int128 num = __int128(dark.sum) * light.n + __int128(light.sum) * dark.n;
    const __int128 den = __int128(2) * dark.n * light.n;
    // Adding den - 1 rounds the non-negative quotient up: single pixels 10 and 13 give num 23, den
    // 2 and the result 12, which leaves 11 dark and 12 light.
    return int((num + den - 1) / den);
}

namespace
{
void SplitRef(const View& v, int t, ClassSums& dark, ClassSums& light)
{
    // SplitRef starts both classes afresh, so one pair can be reused for each t.
    dark = light = ClassSums();
    for (std::int32_t i = 0; i < v.height; ++i)
        for (std::int32_t j = 0; j < v.width; ++j)
        {
            const std::int64_t k = v.Row(i)[j];
            ClassSums& c = k < t ? dark : light;
            ++c.n;
            c.sum += k;
            c.sumSq += k * k;
        }
}
} // namespace

std::uint8_t MinErrorThresholdRef(const View& v)
{
    // Every split straight from the pixels; the first of the best and the
    // run of equal ones right after it, whose middle is taken.
    double best = 0.0;
    // Candidate splits start at 1, so first == 0 can stand for no usable split yet.
    int first = 0, last = 0;
    ClassSums dark, light;
    for (int t = 1; t < 256; ++t)
    {
        SplitRef(v, t, dark, light);
        // Splits below the darkest level or above the brightest leave a class empty and have no J.
        // A view of a single level skips them all.
        if (dark.n == 0 || light.n == 0)
            continue;
        const double jt = MinErrorCriterion(dark, light);
        // Exact comparison works because splits that differ only by absent levels have identical
        // sums. With levels 10 and 20 alone, t = 11 to 20 tie, so first is 11, last is 20 and the
        // search goes on from 15. An equal J after a gap does not extend the run.
        if (first == 0 || jt < best)
        {
            best = jt;
            first = last = t;
        }
        else if (jt == best && last == t - 1)
            last = t;
    }
    if (first == 0)
        return 0;
    // Then to the midpoint of the class means until it stays put.
    for (int t = (first + last) / 2;;)
    {
        // Both classes stay occupied: the rounded-up midpoint lies above the dark mean and no
        // higher than the brightest pixel, so the division in MidpointOfMeans has a non-zero
        // divisor.
        SplitRef(v, t, dark, light);
        const int next = MidpointOfMeans(dark, light);
        if (next == t)
            return std::uint8_t(t);
        // Raising t never lowers either class mean, so t keeps moving in one direction and must
        // settle.
        t = next;
    }
}

std::int64_t CountInRangeRef(const View& v, std::uint8_t lo, std::uint8_t hi)
{
    // Both bounds are inclusive and each comparison adds 0 or 1; lo above hi counts nothing.
    std::int64_t count = 0;
    for (std::int32_t i = 0; i < v.height; ++i)
        for (std::int32_t j = 0; j < v.width; ++j)
            count += v.Row(i)[j] >= lo && v.Row(i)[j] <= hi;
    return count;
}

// A pixel equal to t becomes 255, so t = 0 turns the whole view to 255.
void ThresholdRef(const View& v, std::uint8_t t)
{
    for (std::int32_t i = 0; i < v.height; ++i)
        for (std::int32_t j = 0; j < v.width; ++j)
            v.Row(i)[j] = v.Row(i)[j] < t ? 0 : 255;
}

void ThresholdIntoRef(const View& src, const View& dst, std::uint8_t t)
{
    for (std::int32_t i = 0; i < src.height; ++i)
        for (std::int32_t j = 0; j < src.width; ++j)
            dst.Row(i)[j] = src.Row(i)[j] < t ? 0 : 255;
}

void ErodeCrossRef(const View& v, std::int32_t runX, std::int32_t runY, std::uint8_t objectValue,
                   std::uint8_t backValue)
{
    // A run of 1 tests just the pixel itself, so smaller values remove nothing in that direction.
    runX = std::max(runX, 1);
    runY = std::max(runY, 1);
    // The tests read a packed copy because the view is changed as they go; otherwise a pixel just
    // erased would count as background for its neighbours and the erosion would spread along the
    // scan.
    const std::vector<std::uint8_t> src = [&] {
        std::vector<std::uint8_t> copy(std::size_t(v.width) * std::size_t(v.height));
        for (std::int32_t i = 0; i < v.height; ++i)
            std::copy(v.Row(i), v.Row(i) + v.width, copy.begin() + std::ptrdiff_t(i) * v.width);
        return copy;
    }();
    auto at = [&](std::int32_t i, std::int32_t j) { return src[std::size_t(i) * std::size_t(v.width) + std::size_t(j)]; };
    for (std::int32_t i = 0; i < v.height; ++i)
        for (std::int32_t j = 0; j < v.width; ++j)
        {
            if (at(i, j) != objectValue)
                continue;
            bool fits = true;
            for (std::int32_t k = 0; k < runX && fits; ++k)
            {
                // Run 3 covers j - 1 to j + 1; an even run reaches one further to the left, so 4
                // covers j - 2 to j + 1.
                const std::int32_t jj = j - runX / 2 + k;
                // Positions outside the view are passed over, so a shape touching the border is
                // not worn away from that side.
                if (jj >= 0 && jj < v.width && at(i, jj) != objectValue)
                    fits = false;
            }
            for (std::int32_t k = 0; k < runY && fits; ++k)
            {
                const std::int32_t ii = i - runY / 2 + k;
                if (ii >= 0 && ii < v.height && at(ii, j) != objectValue)
                    fits = false;
            }
            if (!fits)
                v.Row(i)[j] = backValue;
        }
}

std::int64_t ThresholdMaskRef(const View& src, const View& dst, std::uint8_t t, std::uint64_t* words,
                              const View* fill, std::uint8_t fillValue)
{
    if (fill)
        for (std::int32_t i = 0; i < fill->height; ++i)
            std::fill(fill->Row(i), fill->Row(i) + fill->width, fillValue);
    // Rounds up to whole words: width 64 takes one, 65 takes two. The max keeps a negative width
    // from becoming a huge unsigned number.
    const std::size_t nw = (std::size_t(std::max(src.width, 0)) + 63) / 64;
    std::int64_t count = 0;
    for (std::int32_t i = 0; i < src.height; ++i)
    {
        std::uint64_t* row = words + nw * std::size_t(i);
        // Bits are only ORed in below, so the row is cleared first, which also keeps the bits past
        // the width 0.
        std::fill(row, row + nw, 0);
        for (std::int32_t j = 0; j < src.width; ++j)
            if (src.Row(i)[j] < t)
            {
                // Column 70 sets bit 6 of word 1.
                row[j / 64] |= std::uint64_t(1) << (j % 64);
                ++count;
            }
    }
    ThresholdIntoRef(src, dst, t);
    return count;
}

void FillRef(std::uint8_t* p, std::int64_t count, std::uint8_t value)
{
    std::fill(p, p + count, value);
}

void ErodeMaskRef(const std::uint64_t* objects, std::int32_t width, std::int32_t height, std::int32_t runX,
                  std::int32_t runY, std::uint64_t* kept)
{
    // With no pixels, kept is left untouched.
    if (width <= 0 || height <= 0)
        return;
    const std::size_t nw = (std::size_t(width) + 63) / 64;
    std::vector<std::uint8_t> px(std::size_t(width) * std::size_t(height));
    auto bit = [&](const std::uint64_t* words, std::int32_t i, std::int32_t j) {
        return (words[nw * std::size_t(i) + std::size_t(j / 64)] >> (j % 64)) & 1;
    };
    for (std::int32_t i = 0; i < height; ++i)
        for (std::int32_t j = 0; j < width; ++j)
            px[std::size_t(i) * std::size_t(width) + std::size_t(j)] = bit(objects, i, j) ? 0 : 255;
    ErodeCrossRef(View{px.data(), width, height, width}, runX, runY, 0, 255);
    // The object bits are already unpacked into px, so clearing kept here loses no input even when
    // both are the same array.
    std::fill(kept, kept + nw * std::size_t(height), 0);
    for (std::int32_t i = 0; i < height; ++i)
        for (std::int32_t j = 0; j < width; ++j)
            if (px[std::size_t(i) * std::size_t(width) + std::size_t(j)] == 0)
                kept[nw * std::size_t(i) + std::size_t(j / 64)] |= std::uint64_t(1) << (j % 64);
}

namespace
{
// Breadth-first fill over the 8 neighbours; visited is width x height.
CPictRgn Fill(const View& v, std::int32_t i0, std::int32_t j0, std::uint8_t value, std::uint8_t tolerance,
              std::vector<std::uint8_t>& visited, const View* mark)
{
    // The count starts at 0 because the seed is counted when the loop takes it from the queue.
    CPictRgn r(i0, i0, j0, j0, 0);
    std::vector<std::pair<std::int32_t, std::int32_t>> queue{{i0, j0}};
    visited[std::size_t(i0) * std::size_t(v.width) + std::size_t(j0)] = 1;
    for (std::size_t q = 0; q < queue.size(); ++q)
    {
        // Copied out, not referenced: emplace_back below may move the vector's storage.
        const auto [i, j] = queue[q];
        ++r.m_nCount;
        r.m_nFirstI = std::min(r.m_nFirstI, i);
        r.m_nLastI = std::max(r.m_nLastI, i);
        r.m_nFirstJ = std::min(r.m_nFirstJ, j);
        r.m_nLastJ = std::max(r.m_nLastJ, j);
        // Marked pixels are already visited, so marking into v itself does not change what matches
        // later.
        if (mark)
            mark->Row(i)[j] = std::uint8_t(255 - value);
        for (std::int32_t di = -1; di <= 1; ++di)
            for (std::int32_t dj = -1; dj <= 1; ++dj)
            {
                const std::int32_t ni = i + di, nj = j + dj;
                if (ni < 0 || nj < 0 || ni >= v.height || nj >= v.width)
                    continue;
                std::uint8_t& seen = visited[std::size_t(ni) * std::size_t(v.width) + std::size_t(nj)];
                // Pixels are compared with the seed's value, not their neighbour's: from 100 with
                // tolerance 5, 105 joins but a following 110 does not.
                if (seen || !Matches(v.Row(ni)[nj], value, tolerance))
                    continue;
                // Set on queueing, not on taking out, so a pixel reached from several neighbours
                // is counted once.
                seen = 1;
                queue.emplace_back(ni, nj);
            }
    }
    return r;
}
} // namespace

void ShapesRef(const View& v, std::uint8_t value, std::uint8_t tolerance, std::vector<CPictRgn>& out)
{
    out.clear();
    // One map serves all fills, so a pixel of a finished shape cannot start another.
    std::vector<std::uint8_t> visited(std::size_t(v.width) * std::size_t(v.height), 0);
    for (std::int32_t i = 0; i < v.height; ++i)
        for (std::int32_t j = 0; j < v.width; ++j)
            if (!visited[std::size_t(i) * std::size_t(v.width) + std::size_t(j)] &&
                Matches(v.Row(i)[j], value, tolerance))
                out.push_back(Fill(v, i, j, value, tolerance, visited, nullptr));
}

CPictRgn ShapeAtRef(const View& v, std::int32_t i, std::int32_t j, std::uint8_t tolerance, const View* mark)
{
    std::vector<std::uint8_t> visited(std::size_t(v.width) * std::size_t(v.height), 0);
    // The seed supplies the value to match, so (i, j) must lie inside the view and the shape has
    // at least one pixel.
    return Fill(v, i, j, v.Row(i)[j], tolerance, visited, mark);
}

double CorrelationRef(const View& frame, std::int32_t i, std::int32_t j, const View& templ, double templateMean,
                      double frameMean)
{
    double diff = 0.0, energy = 0.0;
    for (std::int32_t ti = 0; ti < templ.height; ++ti)
        for (std::int32_t tj = 0; tj < templ.width; ++tj)
        {
            const std::int32_t fi = i + ti, fj = j + tj;
            const bool inside = fi >= 0 && fj >= 0 && fi < frame.height && fj < frame.width;
            // Template pixels beyond the frame meet a deviation of 0, as if the frame held its
            // mean there.
            const double f = inside ? frame.Row(fi)[fj] - frameMean : 0.0;
            const double t = templ.Row(ti)[tj] - templateMean;
            diff += (f - t) * (f - t);
            energy += f * f + t * t;
        }
    // Equal deviations give 0 and opposite ones 4: f = 3, t = -3 gives 2 * 36 / 18. With no
    // deviation on either side the result is 0, the same as a perfect match.
    return energy > 0.0 ? 2.0 * diff / energy : 0.0;
}

void RotateRef(const View& src, int quarters, const View& dst)
{
    // Reduces the turn count modulo 4, negative counts included: 5 becomes 1 and -1 becomes 3.
    quarters &= 3;
    const std::int32_t w = src.width, h = src.height;
    if (quarters == 2)
    {
        // dst may be src: swap pixel pairs from both ends.
        const std::int64_t n = std::int64_t(w) * h;
        auto at = [&](const View& v, std::int64_t k) -> std::uint8_t& { return v.Row(std::int32_t(k / w))[k % w]; };
        if (src.p == dst.p)
        {
            // Stops halfway, or each pair would be swapped back; with 9 pixels, number 4 stays
            // where it is.
            for (std::int64_t k = 0; k < n / 2; ++k)
                std::swap(at(src, k), at(src, n - 1 - k));
        }
        else
        {
            for (std::int64_t k = 0; k < n; ++k)
                at(dst, k) = at(src, n - 1 - k);
        }
        return;
    }
    // The loops follow dst, so it must be h wide and w high to keep the source indices inside src.
    for (std::int32_t ni = 0; ni < dst.height; ++ni)
        for (std::int32_t nj = 0; nj < dst.width; ++nj)
        {
            // Quarter 1: new (i, j) = old (h - 1 - j, i); quarter 3: old (j, w - 1 - i).
            const std::uint8_t value = quarters == 1 ? src.Row(h - 1 - nj)[ni] : src.Row(nj)[w - 1 - ni];
            dst.Row(ni)[nj] = value;
        }
}
} // namespace kvrpict
