#pragma once
// The picture kernels, each as a plain reference and a fast path. CEntityPict
// runs the fast paths; the tests hold them against the references. Exported
// only so that the tests can reach them; not part of the public interface.
#include <cstdint>
#include <vector>

#include "CPictRgn.h"
#include "KVRContourExport.h"

namespace kvrpict
{
// A plain view of grey pixels: rows top first, stride bytes apart.
struct View
{
    std::uint8_t* p = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t stride = 0;
    std::uint8_t* Row(std::int32_t i) const { return p + i * stride; }
};

// Grey-level histogram of a view (counts added to hist).
KVRCONTOUR_API void HistogramRef(const View& v, std::uint64_t hist[256]);
KVRCONTOUR_API void HistogramFast(const View& v, std::uint64_t hist[256]);
// The minimum-error threshold (see CEntityPict::GetOptimalThresholdValue):
// the classes are [0, t) and [t, 255]. The reference measures every split on
// the pixels; the fast path runs sums over a histogram.
struct ClassSums
{
    std::int64_t n = 0, sum = 0, sumSq = 0; // pixels, sum of values, sum of squares
};
// J of a split (lower is better); both classes must hold pixels.
KVRCONTOUR_API double MinErrorCriterion(const ClassSums& dark, const ClassSums& light);
// ceil of the midpoint of the two class means: the split at that t puts each
// pixel with the nearer mean (a pixel on the midpoint goes light).
KVRCONTOUR_API int MidpointOfMeans(const ClassSums& dark, const ClassSums& light);
KVRCONTOUR_API std::uint8_t MinErrorThresholdRef(const View& v);
KVRCONTOUR_API std::uint8_t MinErrorThreshold(const std::uint64_t hist[256]);

// Pixels with lo <= value <= hi.
KVRCONTOUR_API std::int64_t CountInRangeRef(const View& v, std::uint8_t lo, std::uint8_t hi);
KVRCONTOUR_API std::int64_t CountInRangeFast(const View& v, std::uint8_t lo, std::uint8_t hi);

// value < t -> 0, else 255.
KVRCONTOUR_API void ThresholdRef(const View& v, std::uint8_t t);
KVRCONTOUR_API void ThresholdFast(const View& v, std::uint8_t t);
// The same from src into dst (same size; dst may be src).
KVRCONTOUR_API void ThresholdIntoRef(const View& src, const View& dst, std::uint8_t t);
KVRCONTOUR_API void ThresholdIntoFast(const View& src, const View& dst, std::uint8_t t);

// The digitizing into dst with one bit per pixel of the objects it makes
// (src < t): rows of (width + 63) / 64 words in words, bit j % 64 of word
// j / 64, bits past the width 0. Returns the object count. fill (not null,
// src's size): set to fillValue in the same pass.
KVRCONTOUR_API std::int64_t ThresholdMaskRef(const View& src, const View& dst, std::uint8_t t, std::uint64_t* words,
                                             const View* fill = nullptr, std::uint8_t fillValue = 255);
KVRCONTOUR_API std::int64_t ThresholdMaskFast(const View& src, const View& dst, std::uint8_t t, std::uint64_t* words,
                                              const View* fill = nullptr, std::uint8_t fillValue = 255);

// Sets count bytes to value, writing only the 64-byte blocks that hold
// another value: a picture that already holds it (the search's eroded
// picture, all covered after every pass) is read, not written.
KVRCONTOUR_API void FillRef(std::uint8_t* p, std::int64_t count, std::uint8_t value);
KVRCONTOUR_API void FillFast(std::uint8_t* p, std::int64_t count, std::uint8_t value);

// Cross-hair erosion of the objectValue shapes in place (see CEntityPict).
KVRCONTOUR_API void ErodeCrossRef(const View& v, std::int32_t runX, std::int32_t runY, std::uint8_t objectValue,
                                  std::uint8_t backValue);
KVRCONTOUR_API void ErodeCrossFast(const View& v, std::int32_t runX, std::int32_t runY, std::uint8_t objectValue,
                                   std::uint8_t backValue);

// The same erosion on object bits laid out as ThresholdMask's: kept gets the
// bits of the object pixels that stay.
KVRCONTOUR_API void ErodeMaskRef(const std::uint64_t* objects, std::int32_t width, std::int32_t height,
                                 std::int32_t runX, std::int32_t runY, std::uint64_t* kept);
KVRCONTOUR_API void ErodeMaskFast(const std::uint64_t* objects, std::int32_t width, std::int32_t height,
                                  std::int32_t runX, std::int32_t runY, std::uint64_t* kept);

// 8-connected shapes of |pixel - value| <= tolerance in order of their first
// pixel; the list is replaced.
KVRCONTOUR_API void ShapesRef(const View& v, std::uint8_t value, std::uint8_t tolerance, std::vector<CPictRgn>& out);
KVRCONTOUR_API void ShapesFast(const View& v, std::uint8_t value, std::uint8_t tolerance, std::vector<CPictRgn>& out);

// The shape at (i, j) (inside the view), optionally marked in mark (same size,
// may be null) with 255 - the seed's value.
KVRCONTOUR_API CPictRgn ShapeAtRef(const View& v, std::int32_t i, std::int32_t j, std::uint8_t tolerance,
                                   const View* mark);
KVRCONTOUR_API CPictRgn ShapeAtFast(const View& v, std::int32_t i, std::int32_t j, std::uint8_t tolerance,
                                    const View* mark);

// The difference measure of CEntityPict::CalcCrossCorrelationAt.
KVRCONTOUR_API double CorrelationRef(const View& frame, std::int32_t i, std::int32_t j, const View& templ,
                                     double templateMean, double frameMean);
KVRCONTOUR_API double CorrelationFast(const View& frame, std::int32_t i, std::int32_t j, const View& templ,
                                      double templateMean, double frameMean);

// Quarter turns counter-clockwise in the column/row plane (see
// CEntityPict::RotateXY_CCW2): dst is width x height for 1 and 3, with
// stride dstStride; for quarters 2 dst may be src itself.
KVRCONTOUR_API void RotateRef(const View& src, int quarters, const View& dst);
KVRCONTOUR_API void RotateFast(const View& src, int quarters, const View& dst);

// True when the fast paths may use AVX2 on this machine.
KVRCONTOUR_API bool HasAvx2();
// Lets the tests run the SSE2 paths on an AVX2 machine (not thread-safe).
KVRCONTOUR_API void UseAvx2(bool use);
} // namespace kvrpict
