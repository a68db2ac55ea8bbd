#pragma once
// The outline of a picture's ink as closed loops, the contours a cutter
// follows: the edges between pixels of ink >= 128 and the others (or the
// border), joined at the corners only (straight runs are one side each).
// Ink touching at a corner is one piece, so a loop keeps diagonal ink
// together, as 8-connected shapes with 4-connected holes.
//
// Points are pixel corners, x the column and y the row counted from the
// bottom (y up), so with the ink on the left every outer loop runs
// counter-clockwise and every hole clockwise.
#include "CEntityPict.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A vector that leaves new elements uninitialized when it grows (the tracer
// writes every one it keeps).
template <typename T> struct UninitializedAllocator : std::allocator<T>
{
    template <typename U> struct rebind
    {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U> UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... A> void construct(U* p, A&&... a)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

struct InkLoops
{
    struct Point
    {
        std::int32_t x, y;
    };
    struct Loop
    {
        std::uint32_t first = 0; // into points
        std::uint32_t count = 0;
        // The outer loop a hole lies in (an index into loops), -1 for an
        // outer loop. A hole comes after its parent.
        std::int32_t parent = -1;
        bool IsHole() const { return parent >= 0; }
    };
    std::vector<Point, UninitializedAllocator<Point>> points;
    std::vector<Loop> loops;
    int width = 0, height = 0; // of the picture, in pixels

    const Point* Begin(const Loop& l) const { return points.data() + l.first; }
};

// Traces every loop of the picture's ink. With simplify > 0 each loop is
// thinned by Douglas-Peucker to within that many pixels (a loop keeps at
// least its three farthest-apart corners).
InkLoops TraceInkLoops(const CEntityPict& picture, double simplify = 0.0);
// The same on rows of bytes (ink where the byte >= 128), stride bytes apart.
InkLoops TraceInkLoops(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t stride, double simplify = 0.0);
