#include "InkLoops.h"

#include <algorithm>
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

// Douglas-Peucker on the closed loop pts[0..n), kept points appended to out.
void Simplify(const InkLoops::Point* pts, std::uint32_t n, double tol, std::vector<InkLoops::Point>& out,
              std::vector<std::uint8_t>& keep, std::vector<std::pair<std::uint32_t, std::uint32_t>>& stack)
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
    for (std::uint32_t i = 1; i < n; ++i)
    {
        const std::int64_t dx = pts[i].x - pts[0].x, dy = pts[i].y - pts[0].y, d = dx * dx + dy * dy;
        if (d > best)
            best = d, far = i;
    }
    keep.assign(n, 0);
    keep[0] = keep[far] = 1;
    stack.clear();
    stack.emplace_back(0, far);
    stack.emplace_back(far, n); // index n is the first point again
    while (!stack.empty())
    {
        const auto [a, b] = stack.back();
        stack.pop_back();
        const InkLoops::Point& pa = pts[a];
        const InkLoops::Point& pb = pts[b % n];
        double worst = -1.0;
        std::uint32_t at = 0;
        for (std::uint32_t i = a + 1; i < b; ++i)
        {
            const double d = SegmentDistance2(pts[i], pa, pb);
            if (d > worst)
                worst = d, at = i;
        }
        if (worst > tol2)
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
    // One byte per pixel, 1 for ink, with a border of no ink all round and
    // room for eight-byte reads past the right end.
    const std::ptrdiff_t W = ((std::ptrdiff_t(w) + 2 + 7) & ~std::ptrdiff_t(7)) + 8;
    std::unique_ptr<std::uint8_t[]> grid(new std::uint8_t[std::size_t(W) * std::size_t(h + 2)]);
    std::uint8_t* const P = grid.get();
    std::memset(P, 0, std::size_t(W));
    std::memset(P + std::size_t(W) * std::size_t(h + 1), 0, std::size_t(W));
    for (int i = 0; i < h; ++i)
    {
        const std::uint8_t* src = pixels + std::ptrdiff_t(i) * stride;
        std::uint8_t* dst = P + std::ptrdiff_t(i + 1) * W;
        dst[0] = 0;
        for (int j = 0; j < w; ++j)
            dst[j + 1] = std::uint8_t(src[j] >> 7);
        std::memset(dst + w + 1, 0, std::size_t(W - w - 1));
    }

    // Every vertical edge belongs to one loop; the scan meets each loop first
    // at one of them, and its id tells a hole found later in the row which
    // piece of ink it lies in.
    const std::size_t edgesPerRow = std::size_t(w) + 1;
    const std::size_t edges = edgesPerRow * std::size_t(h);
    std::vector<std::uint64_t> seen((edges + 63) / 64, 0);
    std::unique_ptr<std::int32_t[]> owner(new std::int32_t[edges]);
    const std::ptrdiff_t step[4] = {1, W, -1, -W};

    auto trace = [&](std::ptrdiff_t vi, std::ptrdiff_t vj, int d0, std::int32_t id) {
        const std::uint32_t first = std::uint32_t(result.points.size());
        const std::uint8_t* v = P + vi * W + vj; // the pixel up-left of the corner
        const std::uint8_t* const start = v;
        int d = d0;
        do
        {
            if (d == South || d == North)
            {
                const std::size_t e = std::size_t(d == South ? vi : vi - 1) * edgesPerRow + std::size_t(vj);
                seen[e >> 6] |= std::uint64_t(1) << (e & 63);
                owner[e] = id;
                vi += d == South ? 1 : -1;
            }
            else
                vj += d == East ? 1 : -1;
            v += step[d];
            const int code = v[0] | (v[1] << 1) | (v[W] << 2) | (v[W + 1] << 3);
            const int nd = kTurns.next[d][code];
            if (nd != d)
                result.points.push_back({std::int32_t(vj), std::int32_t(h - vi)});
            d = nd;
        } while (v != start || d != d0);
        return std::pair(first, std::uint32_t(result.points.size()) - first);
    };

    for (int i = 0; i < h; ++i)
    {
        const std::uint8_t* row = P + std::ptrdiff_t(i + 1) * W;
        std::int32_t last = -1;
        for (std::ptrdiff_t c = 1; c <= w + 1; c += 8)
        {
            std::uint64_t x = Load64(row + c) ^ Load64(row + c - 1);
            while (x)
            {
                const int k = __builtin_ctzll(x) >> 3;
                x &= ~(std::uint64_t(0xFF) << (8 * k));
                const std::ptrdiff_t j = c + k - 1; // the edge left of pixel j
                if (j > w)
                    break;
                const std::size_t e = std::size_t(i) * edgesPerRow + std::size_t(j);
                if (seen[e >> 6] >> (e & 63) & 1)
                {
                    last = owner[e];
                    continue;
                }
                InkLoops::Loop loop;
                const std::int32_t id = std::int32_t(result.loops.size());
                if (row[j + 1])
                {
                    // Ink begins: the first edge of a new piece's outside.
                    const auto [first, count] = trace(i, j, South, id);
                    loop.first = first, loop.count = count;
                }
                else
                {
                    // Ink ends without a known edge: a hole of the piece whose
                    // left edge was the last one crossed.
                    const InkLoops::Loop& left = result.loops[std::size_t(last)];
                    loop.parent = left.IsHole() ? left.parent : last;
                    const auto [first, count] = trace(i + 1, j, North, id);
                    loop.first = first, loop.count = count;
                }
                result.loops.push_back(loop);
                last = id;
            }
        }
    }

    if (simplify > 0.0)
    {
        std::vector<InkLoops::Point> thin;
        thin.reserve(result.points.size() / 2);
        std::vector<std::uint8_t> keep;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
        for (InkLoops::Loop& loop : result.loops)
        {
            const std::uint32_t first = std::uint32_t(thin.size());
            Simplify(result.points.data() + loop.first, loop.count, simplify, thin, keep, stack);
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
