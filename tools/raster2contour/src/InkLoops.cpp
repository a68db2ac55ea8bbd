#include "InkLoops.h"

#include <algorithm>
#include <immintrin.h>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// Directions on the picture, rows down: east, south, west, north.
enum : int
{
    East,
    South,
    West,
    North
};

// The direction to leave a corner in, walking with the ink on the left,
// from the direction of arrival and the four pixels around the corner (bit
// 0 up-left, 1 up-right, 2 down-left, 3 down-right). Ahead-right ink means
// turn right, which also joins ink that meets the ink behind only at the
// corner; ahead-left ink alone means straight on; no ink ahead, turn left.
struct TurnTable
{
    std::uint8_t next[4][16];
    TurnTable()
    {
        // The pixels ahead-left and ahead-right of each direction.
        const int aheadLeft[4] = {2, 8, 4, 1}, aheadRight[4] = {8, 4, 1, 2};
        for (int d = 0; d < 4; ++d)
            for (int c = 0; c < 16; ++c)
                next[d][c] = std::uint8_t((c & aheadRight[d]) ? (d + 1) % 4 : (c & aheadLeft[d]) ? d : (d + 3) % 4);
    }
};
const TurnTable kTurns;

std::uint64_t Load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

double SegmentDistance2(const InkLoops::Point& p, const InkLoops::Point& a, const InkLoops::Point& b)
{
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double px = double(p.x) - a.x, py = double(p.y) - a.y;
    const double len2 = dx * dx + dy * dy;
    if (len2 == 0.0)
        return px * px + py * py;
    const double cross = px * dy - py * dx;
    return cross * cross / len2;
}

// Where along a..b (exclusive) the corner farthest from the chord pa + (dx,
// dy) is, by the largest |cross product| (along one chord the distance goes
// with it alone, exact in integers); the first of equals. Corners in columns
// xs and rows ys.
std::uint32_t ArgMaxCross(const std::int32_t* xs, const std::int32_t* ys, std::uint32_t a, std::uint32_t b,
                          std::int64_t ax, std::int64_t ay, std::int64_t dx, std::int64_t dy, std::int64_t& best)
{
    std::uint32_t at = a + 1;
    best = -1;
    for (std::uint32_t i = a + 1; i < b; ++i)
    {
        std::int64_t c = (xs[i] - ax) * dy - (ys[i] - ay) * dx;
        c = c < 0 ? -c : c;
        if (c > best)
            best = c, at = i;
    }
    return at;
}

// The same eight corners at a time, for corners less than 2^15 apart (the
// products then fit 32 bits).
__attribute__((target("avx2"))) std::uint32_t ArgMaxCrossAvx2(const std::int32_t* xs, const std::int32_t* ys,
                                                              std::uint32_t a, std::uint32_t b, std::int64_t ax,
                                                              std::int64_t ay, std::int64_t dx, std::int64_t dy,
                                                              std::int64_t& best)
{
    std::uint32_t i = a + 1;
    if (b - i < 16)
        return ArgMaxCross(xs, ys, a, b, ax, ay, dx, dy, best);
    const __m256i vax = _mm256_set1_epi32(std::int32_t(ax)), vay = _mm256_set1_epi32(std::int32_t(ay));
    const __m256i vdx = _mm256_set1_epi32(std::int32_t(dx)), vdy = _mm256_set1_epi32(std::int32_t(dy));
    __m256i vmax = _mm256_set1_epi32(-1), vat = _mm256_setzero_si256();
    __m256i index = _mm256_add_epi32(_mm256_set1_epi32(std::int32_t(i)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i eight = _mm256_set1_epi32(8);
    for (; i + 8 <= b; i += 8)
    {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + i));
        const __m256i c = _mm256_abs_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(x, vax), vdy),
                                                            _mm256_mullo_epi32(_mm256_sub_epi32(y, vay), vdx)));
        const __m256i more = _mm256_cmpgt_epi32(c, vmax);
        vmax = _mm256_blendv_epi8(vmax, c, more);
        vat = _mm256_blendv_epi8(vat, index, more);
        index = _mm256_add_epi32(index, eight);
    }
    alignas(32) std::int32_t m[8], w[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(m), vmax);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), vat);
    std::int64_t top = -1;
    std::uint32_t at = 0;
    for (int k = 0; k < 8; ++k)
        if (m[k] > top || (m[k] == top && std::uint32_t(w[k]) < at))
            top = m[k], at = std::uint32_t(w[k]);
    for (; i < b; ++i)
    {
        std::int64_t c = (xs[i] - ax) * dy - (ys[i] - ay) * dx;
        c = c < 0 ? -c : c;
        if (c > top)
            top = c, at = i;
    }
    best = top;
    return at;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// Douglas-Peucker on the closed loop pts[0..n), kept points appended to out.
void Simplify(const InkLoops::Point* pts, std::uint32_t n, double tol, bool small,
              std::vector<InkLoops::Point, UninitializedAllocator<InkLoops::Point>>& out,
              std::vector<std::uint8_t>& keep, std::vector<std::pair<std::uint32_t, std::uint32_t>>& stack,
              std::vector<std::int32_t>& xs, std::vector<std::int32_t>& ys)
{
    if (n <= 3)
    {
        out.insert(out.end(), pts, pts + n);
        return;
    }
    const double tol2 = tol * tol;
    // The corner farthest from the first splits the loop in two open runs.
    std::uint32_t far = 0;
    std::int64_t best = -1;
    xs.resize(n + 1);
    ys.resize(n + 1);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        xs[i] = pts[i].x;
        ys[i] = pts[i].y;
        const std::int64_t dx = pts[i].x - pts[0].x, dy = pts[i].y - pts[0].y, d = dx * dx + dy * dy;
        if (d > best)
            best = d, far = i;
    }
    xs[n] = pts[0].x, ys[n] = pts[0].y;
    keep.assign(n, 0);
    keep[0] = keep[far] = 1;
    stack.clear();
    stack.emplace_back(0, far);
    stack.emplace_back(far, n); // index n is the first point again
    const bool wide = small && kHaveAvx2;
    while (!stack.empty())
    {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a < 2)
            continue;
        const std::int64_t ax = xs[a], ay = ys[a], dx = xs[b] - ax, dy = ys[b] - ay;
        std::int64_t cross;
        const std::uint32_t at = wide ? ArgMaxCrossAvx2(xs.data(), ys.data(), a, b, ax, ay, dx, dy, cross)
                                      : ArgMaxCross(xs.data(), ys.data(), a, b, ax, ay, dx, dy, cross);
        // The chords of one loop never have both ends on one corner but the
        // loop's own start and end, which the split by the farthest corner
        // keeps apart.
        const double len2 = double(dx * dx + dy * dy);
        if (double(cross) * double(cross) > tol2 * len2)
        {
            keep[at] = 1;
            stack.emplace_back(a, at);
            stack.emplace_back(at, b);
        }
    }
    const std::size_t start = out.size();
    for (std::uint32_t i = 0; i < n; ++i)
        if (keep[i])
            out.push_back(pts[i]);
    if (out.size() - start < 3)
    {
        // A loop stays a loop: the corner farthest from the two kept.
        double worst = -1.0;
        std::uint32_t at = 1;
        for (std::uint32_t i = 1; i < n; ++i)
            if (i != far)
            {
                const double d = SegmentDistance2(pts[i], pts[0], pts[far]);
                if (d > worst)
                    worst = d, at = i;
            }
        out.resize(start);
        for (std::uint32_t i = 0; i < n; ++i)
            if (i == 0 || i == far || i == at)
                out.push_back(pts[i]);
    }
}
} // namespace

InkLoops TraceInkLoops(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride, double simplify)
{
    InkLoops result;
    result.width = width;
    result.height = height;
    if (!pixels || width <= 0 || height <= 0)
        return result;
    const int w = width, h = height;
    // One byte per pixel corner (w + 1 by h + 1): bits 0 to 3 tell which of
    // its four pixels (up-left, up-right, down-left, down-right) are ink, so
    // a step of the walk reads one byte. Outside the picture there is no ink.
    const std::ptrdiff_t CW = std::ptrdiff_t(w) + 1;
    const std::size_t corners = std::size_t(CW) * std::size_t(h + 1);
    const std::size_t spare = corners + 8; // what east and west steps mark
    std::unique_ptr<std::uint8_t[]> grid(new std::uint8_t[spare + 16]);
    std::uint8_t* const C = grid.get();
    std::memset(C + corners, 0, spare + 16 - corners);
    {
        const std::vector<std::uint8_t> none(std::size_t(w), 0);
        for (int vi = 0; vi <= h; ++vi)
        {
            const std::uint8_t* __restrict u = vi > 0 ? pixels + std::ptrdiff_t(vi - 1) * stride : none.data();
            const std::uint8_t* __restrict l = vi < h ? pixels + std::ptrdiff_t(vi) * stride : none.data();
            std::uint8_t* __restrict c = C + std::ptrdiff_t(vi) * CW;
            c[0] = std::uint8_t(((u[0] >> 7) << 1) | ((l[0] >> 7) << 3));
            for (int vj = 1; vj < w; ++vj)
            {
                const unsigned left = (u[vj - 1] & 0x80u) >> 7 | (l[vj - 1] & 0x80u) >> 5;
                const unsigned right = (u[vj] & 0x80u) >> 6 | (l[vj] & 0x80u) >> 4;
                c[vj] = std::uint8_t(left | right);
            }
            c[w] = std::uint8_t((u[w - 1] >> 7) | ((l[w - 1] >> 7) << 2));
        }
    }

    // Which vertical edges have been walked, by the index of their top corner.
    std::unique_ptr<std::uint64_t[]> seen(new std::uint64_t[spare / 64 + 1]);
    std::memset(seen.get(), 0, (spare / 64 + 1) * 8);
    // The loop of each edge where ink begins, gathered by row until the scan
    // gets there: a hole found in the row lies in the piece of the last such
    // edge crossed. Kept per row rather than per edge, the memory goes with
    // the edges, not with the picture.
    struct Owner
    {
        std::int32_t column, loop;
    };
    std::vector<std::vector<Owner>> owners(static_cast<std::size_t>(h));
    std::vector<std::int32_t> rowOwner(std::size_t(w) + 1, -1); // of the row being scanned
    int scanRow = 0;

    // The walk's table: from a direction and the corner's byte, the next
    // direction and the step it takes, packed as step * 4 + direction.
    const std::ptrdiff_t step[4] = {1, CW, -1, -CW};
    std::int64_t turn[4 * 16];
    for (int d = 0; d < 4; ++d)
        for (int c = 0; c < 16; ++c)
        {
            const int nd = kTurns.next[d][c];
            turn[d * 16 + c] = std::int64_t(step[nd]) * 4 + nd;
        }

    // Edges going down, gathered during a walk.
    struct Down
    {
        std::int32_t row, column;
    };
    std::vector<Down> down(1024);
    result.points.resize(std::max<std::size_t>(4096, std::size_t(w + h) * 8));
    std::size_t used = 0; // of result.points
    auto trace = [&](std::ptrdiff_t vi, std::ptrdiff_t vj, int d0, std::int32_t id) {
        // Locals, so that the stores of the walk cannot be taken to change them.
        const std::uint8_t* const corner = C;
        std::uint64_t* const walked = seen.get();
        const std::int64_t* const table = turn;
        const std::ptrdiff_t rowStep = CW, sp = std::ptrdiff_t(spare);
        // The vertical edge a step walks, by the index of its top corner (the
        // one below going south, above going north; east and west mark the
        // spare), and what the step does to the row and column.
        const std::ptrdiff_t edgeOffset[4] = {0, 0, 0, -CW};
        const std::size_t edgeMask[4] = {0, ~std::size_t(0), 0, ~std::size_t(0)};
        const std::int32_t di[4] = {0, 1, 0, -1}, dj[4] = {1, 0, -1, 0};
        std::ptrdiff_t p = vi * CW + vj;
        const std::ptrdiff_t start = p;
        std::int32_t row = std::int32_t(vi), column = std::int32_t(vj);
        InkLoops::Point* out = result.points.data();
        std::size_t n = used, room = result.points.size();
        Down* downs = down.data();
        std::size_t nd0 = 0, downRoom = down.size();
        int d = d0;
        std::int64_t t = std::int64_t(step[d0]) * 4 + d0;
        do
        {
            // Without branches: on staircases the walk turns every step.
            const std::size_t e = std::size_t(sp) + (std::size_t(p + edgeOffset[d] - sp) & edgeMask[d]);
            // In a map of its own: marked in the corner bytes, a step north
            // would wait on its own store before reading where it arrives.
            walked[e >> 6] |= std::uint64_t(1) << (e & 63);
            downs[nd0] = {row, column};
            nd0 += d == South ? 1 : 0;
            p += t >> 2;
            row += di[d];
            column += dj[d];
            // The rows above and below are where the walk most likely goes
            // next; on a large picture they are far apart in memory.
            __builtin_prefetch(corner + p + rowStep);
            __builtin_prefetch(corner + p - rowStep);
            t = table[(d << 4) | corner[p]];
            const int nd = int(t & 3);
            out[n] = {column, std::int32_t(h) - row};
            n += nd != d ? 1 : 0;
            d = nd;
            if (n == room || nd0 == downRoom) [[unlikely]]
            {
                result.points.resize(room * 2);
                out = result.points.data();
                room = result.points.size();
                down.resize(downRoom * 2);
                downs = down.data();
                downRoom = down.size();
            }
        } while (p != start || d != d0);
        for (std::size_t k = 0; k < nd0; ++k)
        {
            if (downs[k].row == scanRow) // the row being scanned has its owners at hand
                rowOwner[std::size_t(downs[k].column)] = id;
            else
            {
                std::vector<Owner>& o = owners[std::size_t(downs[k].row)];
                if (o.capacity() == 0)
                    o.reserve(16);
                o.push_back({downs[k].column, id});
            }
        }
        const std::uint32_t first = std::uint32_t(used);
        used = n;
        return std::pair(first, std::uint32_t(n - first));
    };

    constexpr std::uint64_t kLow = 0x0101010101010101ull;
    for (int i = 0; i < h; ++i)
    {
        scanRow = i;
        for (const Owner& o : owners[std::size_t(i)])
            rowOwner[std::size_t(o.column)] = o.loop;
        std::vector<Owner>().swap(owners[std::size_t(i)]);
        // The vertical edges of pixel row i: corners of row i whose
        // down-left and down-right pixels differ.
        const std::uint8_t* row = C + std::ptrdiff_t(i) * CW;
        // The column of the last edge where ink begins.
        std::ptrdiff_t lastDown = -1;
        for (std::ptrdiff_t c = 0; c <= w; c += 8)
        {
            const std::uint64_t bytes = Load64(row + c);
            std::uint64_t x = ((bytes >> 2) ^ (bytes >> 3)) & kLow;
            while (x)
            {
                const int k = __builtin_ctzll(x) >> 3;
                x &= x - 1;
                const std::ptrdiff_t j = c + k; // the edge left of pixel j
                if (j > w)
                    break;
                const bool inkBegins = row[j] & 8;
                const std::size_t edge = std::size_t(i) * std::size_t(CW) + std::size_t(j);
                if (!(seen[edge >> 6] >> (edge & 63) & 1))
                {
                    InkLoops::Loop loop;
                    const std::int32_t id = std::int32_t(result.loops.size());
                    if (inkBegins)
                    {
                        // The first edge of a new piece's outside.
                        const auto [first, count] = trace(i, j, South, id);
                        loop.first = first, loop.count = count;
                    }
                    else
                    {
                        // Ink ends without a known edge: a hole of the piece
                        // whose left edge was the last one crossed.
                        const InkLoops::Loop& left = result.loops[std::size_t(rowOwner[std::size_t(lastDown)])];
                        loop.parent = left.IsHole() ? left.parent : rowOwner[std::size_t(lastDown)];
                        const auto [first, count] = trace(i + 1, j, North, id);
                        loop.first = first, loop.count = count;
                    }
                    result.loops.push_back(loop);
                }
                if (inkBegins)
                    lastDown = j;
            }
        }
    }
    result.points.resize(used);

    if (simplify > 0.0)
    {
        std::vector<InkLoops::Point, UninitializedAllocator<InkLoops::Point>> thin;
        thin.reserve(result.points.size() / 2);
        std::vector<std::uint8_t> keep;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
        std::vector<std::int32_t> xs, ys;
        // Corners lie within the picture: below 2^15 apart when it is.
        const bool small = w < 32768 && h < 32768;
        for (InkLoops::Loop& loop : result.loops)
        {
            const std::uint32_t first = std::uint32_t(thin.size());
            Simplify(result.points.data() + loop.first, loop.count, simplify, small, thin, keep, stack, xs, ys);
            loop.first = first;
            loop.count = std::uint32_t(thin.size()) - first;
        }
        result.points.swap(thin);
    }
    return result;
}

InkLoops TraceInkLoops(const CEntityPict& picture, double simplify)
{
    if (picture.IsEmpty())
        return InkLoops{};
    return TraceInkLoops(picture.m_pPixels, picture.m_nWidth, picture.m_nHeight, picture.m_nWidth, simplify);
}
