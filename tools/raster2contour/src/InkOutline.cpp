/*
 * Compares each pixel with its neighbour across every horizontal boundary, then across every
 * vertical one, and emits a line where just one side is inked. The lines come out in scan order,
 * not chained into closed loops.
 */
#include "InkOutline.h"

std::vector<CEntityLine> InkOutline(const CEntityPict& p)
{
    std::vector<CEntityLine> lines;
    const int w = p.m_nWidth, h = p.m_nHeight;
    // Written as !(x > 0) so that a NaN resolution is refused too, before X and Y divide by it.
    if (p.IsEmpty() || !(p.m_dResolutionX > 0) || !(p.m_dResolutionY > 0))
        return lines;
    // Outside the picture counts as no ink, so the loops may ask for row -1 or row h, and ink
    // touching the border is still closed off.
    auto ink = [&](int i, int j) { return i >= 0 && j >= 0 && i < h && j < w && p.GetAt(i, j) >= 128; };
    auto X = [&](int j) { return j / p.m_dResolutionX; };
    auto Y = [&](int i) { return (h - i) / p.m_dResolutionY; };
    // Horizontal edges lie on the boundary above row b; a run continues while
    // the edge does and keeps the same side inked.
    for (int b = 0; b <= h; ++b)
        for (int j = 0; j < w;)
        {
            const bool above = ink(b - 1, j), below = ink(b, j);
            if (above == below)
            {
                ++j;
                continue;
            }
            int k = j + 1;
            // If the ink changes sides, as at a checkerboard corner, the run ends and a new one
            // starts at k.
            while (k < w && ink(b - 1, k) == above && ink(b, k) == below)
                ++k;
            lines.emplace_back(CKVRPoint(X(j), Y(b)), CKVRPoint(X(k), Y(b)));
            j = k;
        }
    for (int b = 0; b <= w; ++b)
        for (int i = 0; i < h;)
        {
            const bool left = ink(i, b - 1), right = ink(i, b);
            if (left == right)
            {
                ++i;
                continue;
            }
            int k = i + 1;
            while (k < h && ink(k, b - 1) == left && ink(k, b) == right)
                ++k;
            lines.emplace_back(CKVRPoint(X(b), Y(i)), CKVRPoint(X(b), Y(k)));
            i = k;
        }
    return lines;
}
