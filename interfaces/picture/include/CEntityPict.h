#pragma once
// The grey picture entity: camera frames, digitized frames and fiducial
// templates all live in one of these.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "CKVRPoint.h"
#include "CPictRgn.h"
#include "KVRContourExport.h"
#include "KVRWinTypes.h"

// Results of the picture operations that return a code.
enum PictResult : int
{
    PictOk = 0,
    PictBadArgument = 1, // size, region, angle or file name out of range
    PictNoMemory = 2,    // the pixels could not be allocated
    PictEmpty = 3,       // the picture has no pixels
    PictWriteFailed = 4, // the image file could not be written
};

// One byte per pixel, rows top first, each row exactly m_nWidth bytes.
//
// Positions are (I, J) = (row, column), counted from 0 at the first stored
// row. In the x/y plane of the geometry, x is the column and y the row.
//
// Regions: four numbers (first row, first column, last row, last column),
// both ends inclusive. A first value below 0 means 0; a last value below 0 or
// beyond the picture means the last row or column. So -1, -1, -1, -1 is the
// whole picture. A region that is empty after this (first beyond last) selects
// no pixels.
//
// Ownership: m_pPixels is allocated with new[] and owned by the picture, which
// releases it with delete[]. A caller may lend a buffer: set m_nWidth,
// m_nHeight and m_pPixels directly (or through Initialize with a pixel
// pointer), run the operations, read the three members back and call Detach()
// before the picture is destroyed. RotateXY_CCW2 (quarter turns), Crop,
// Stretch and Initialize replace the buffer, releasing the lent one with
// delete[]; a lent buffer must therefore itself come from new[]. The other
// operations work in place.
//
// No exception leaves an operation: a failure is its result (and, where the
// reason would be lost, a log record).
class KVRCONTOUR_API CEntityPict
{
public:
    enum : std::uint32_t
    {
        FlagGrey = 0x10,     // grey picture (not bi-level)
        FlagMirrored = 0x80, // rows were mirrored top to bottom when it was made
    };
    // Largest picture the operations allocate: 1 Gpixel.
    static constexpr std::int64_t MaxPixels = std::int64_t(1) << 30;

    CEntityPict() = default;
    CEntityPict(const CEntityPict& other);
    CEntityPict(CEntityPict&& other) noexcept;
    CEntityPict& operator=(const CEntityPict& other);
    CEntityPict& operator=(CEntityPict&& other) noexcept;
    virtual ~CEntityPict();

    // Sets flag word, size and resolutions, releasing the old buffer.
    // pPixels null: allocates width x height zeroed pixels.
    // pPixels not null: adopts that buffer (new[]-allocated, at least
    //   width x height bytes), its contents kept.
    // pCopyFrom not null: afterwards copies width x height bytes from there.
    // Width or height 0 leaves the picture without pixels. Negative sizes or
    // more than MaxPixels: PictBadArgument, picture unchanged.
    int Initialize(std::uint32_t nFlags, std::int32_t nWidth, std::int32_t nHeight, double dResolutionX,
                   double dResolutionY, std::uint8_t* pPixels, const std::uint8_t* pCopyFrom);
    // This picture becomes a deep copy of the other; false when out of memory
    // (the picture is then empty). A buffer of as many pixels as the other's
    // is kept and written over, not replaced.
    bool Copy(const CEntityPict& other);
    // Hands the buffer back to the caller; the picture keeps its size fields
    // but no longer has pixels.
    std::uint8_t* Detach();
    // Releases the pixels; size 0 x 0.
    void Clear();

    bool IsEmpty() const { return m_pPixels == nullptr || m_nWidth <= 0 || m_nHeight <= 0; }
    std::uint8_t* Row(std::int32_t i) { return m_pPixels + std::size_t(i) * std::size_t(m_nWidth); }
    const std::uint8_t* Row(std::int32_t i) const { return m_pPixels + std::size_t(i) * std::size_t(m_nWidth); }

    // Outside the picture GetAt gives 0 and SetAt does nothing. Inline: the
    // station's scans call them for every pixel.
    bool IsInside(std::int32_t i, std::int32_t j) const
    {
        return m_pPixels != nullptr && i >= 0 && j >= 0 && i < m_nHeight && j < m_nWidth;
    }
    std::uint8_t GetAt(std::int32_t i, std::int32_t j) const { return IsInside(i, j) ? Row(i)[j] : 0; }
    void SetAt(std::int32_t i, std::int32_t j, std::uint8_t value)
    {
        if (IsInside(i, j))
            Row(i)[j] = value;
    }

    // FlipX mirrors left to right (column order), FlipY top to bottom (row order).
    void FlipX();
    void FlipY();
    // value := 255 - value.
    void InvertPixelValues();

    // Keeps the region only; PictBadArgument when it selects no pixels.
    int Crop(std::int32_t firstI, std::int32_t firstJ, std::int32_t lastI, std::int32_t lastJ);
    // Resamples to the new size. bSmooth: each new pixel is the area-weighted
    // mean of the source pixels it covers (box filter, good for shrinking the
    // preview), else the nearest source pixel. Resolutions scale with the size.
    int Stretch(std::int32_t nWidth, std::int32_t nHeight, bool bSmooth);

    // The picture as a device-independent bitmap, bottom row first (positive
    // height), rows padded to 4 bytes, no compression, pixels per metre from
    // the resolutions. nBitCount 0 or 24: blue, green, red per pixel; 32: blue,
    // green, red, 255. *ppBits receives a new[] block the caller releases with
    // delete[]. pInfo needs room for the header only.
    int GetRGBBitmap(BITMAPINFO* pInfo, std::uint8_t** ppBits, int nBitCount) const;

    // Writes the pixels as an image file; the format follows the extension
    // (case ignored): .bmp, .jpg/.jpeg, .png, .tif/.tiff, .gif. A bitmap is an
    // 8-bit grey-palette bottom-up file with the standard 14 + 40 byte
    // headers, so that data appended after its last byte is ignored by
    // readers. 0 when the file was written.
    int SavePixels(const std::filesystem::path& path) const;

    // RMS contrast: the standard deviation of the grey values divided by
    // 127.5, so 0 for a flat picture and 1 for one half black, half white.
    double GetContrast() const;
    // Mean grey value of the region, truncated; 0 for no pixels.
    std::uint8_t GetAvgPixelVal(std::int32_t firstI = -1, std::int32_t firstJ = -1, std::int32_t lastI = -1,
                                std::int32_t lastJ = -1) const;
    // Threshold over the region's histogram, the classes being [0, t) and
    // [t, 255], in two steps:
    // 1. The minimum-error split (Kittler and Illingworth): each class is
    //    taken for a Gaussian of its own weight and spread, and t minimises
    //        J(t) = P0 ln v0 + P1 ln v1 - 2 (P0 ln P0 + P1 ln P1),
    //    P the share of the pixels, v the variance plus 1/12 (a grey level's
    //    width, so that a class of one level is very tight, not infinitely
    //    so). Of equally good t in a row (a gap) the middle one.
    // 2. From there, t := ceil((mean0 + mean1) / 2) of the classes at t until
    //    it stays put (Ridler and Calvard). The step is monotone, so it ends
    //    at the nearest such balance point in its direction.
    // ApplyThreshold with it sends the dark class to 0. 0 when the region
    // holds fewer than two grey levels (nothing to separate).
    // Why: Otsu's between-class variance weighs a class by its size, so a
    // mark of a few hundred pixels on a megapixel of noisy background (the
    // station's usual frame) loses to a cut through the background's own
    // noise. The minimum-error fit asks how well two Gaussians explain the
    // histogram, and taking a tight small class out of the background pays.
    // Its cut leans towards the tighter class, though (a mark's anti-aliased
    // rim widens the dark class, so the cut lands at the foot of the light
    // peak); step 2 puts it midway between the two, where the rim is split
    // fairly. On two large classes it lands about where Otsu does. A background
    // spread (a gradient) that reaches below the midpoint pulls step 2 on
    // into it: there, as with Otsu, the background is cut.
    std::uint8_t GetOptimalThresholdValue(std::int32_t firstI = -1, std::int32_t firstJ = -1,
                                          std::int32_t lastI = -1, std::int32_t lastJ = -1) const;
    // Digitizes the region: value < threshold -> 0 (object), else 255.
    void ApplyThreshold(std::uint8_t threshold, std::int32_t firstI = -1, std::int32_t firstJ = -1,
                        std::int32_t lastI = -1, std::int32_t lastJ = -1);
    // This picture becomes the other digitized at threshold, as Copy and then
    // ApplyThreshold over the whole picture would make it, in one pass over
    // the pixels; false when out of memory (the picture is then empty).
    bool CopyThresholded(const CEntityPict& other, std::uint8_t threshold);
    // CopyThresholded that also gives one bit per pixel of the objects it
    // made (value < threshold): each row in (m_nWidth + 63) / 64 words, bit
    // j % 64 of word j / 64, bits past the width 0. Binary steps that follow
    // the digitizing start from these instead of reading the picture again.
    // Returns the object count; -1 when out of memory (the picture is then
    // empty). filled (not null, another picture): becomes as CopyFilled(*this,
    // fillValue) makes it, in the same pass (empty when out of memory).
    std::int64_t CopyThresholded(const CEntityPict& other, std::uint8_t threshold, std::vector<std::uint64_t>& objects,
                                 CEntityPict* filled = nullptr, std::uint8_t fillValue = 255);
    // This picture takes the other's size and description with every pixel
    // value; false when out of memory (the picture is then empty).
    bool CopyFilled(const CEntityPict& other, std::uint8_t value);
    // Pixels of the region with |pixel - value| <= tolerance.
    std::int64_t GetPixelValCount(std::uint8_t value, std::uint8_t tolerance = 0, std::int32_t firstI = -1,
                                  std::int32_t firstJ = -1, std::int32_t lastI = -1, std::int32_t lastJ = -1) const;

    // Erodes the shapes of objectValue with a cross-hair: a horizontal run of
    // nRunX pixels (columns j - nRunX/2 ... j - nRunX/2 + nRunX - 1) and a
    // vertical run of nRunY pixels (rows likewise) through the pixel. An object
    // pixel stays when both runs lie wholly on object pixels, else it becomes
    // backValue; other pixels are untouched. Positions outside the picture do
    // not count against a run (a shape is not eroded by the border). Runs
    // below 1 count as 1. Cost does not depend on the run lengths. Without
    // memory for its work space the picture is left as it was (logged).
    void ErodeByCrossHair(std::int32_t nRunX, std::int32_t nRunY, std::uint8_t objectValue, std::uint8_t backValue);
    // The same erosion on object bits of a width x height picture, laid out
    // as CopyThresholded gives them: kept gets the bits of the object pixels
    // that stay. False when out of memory.
    static bool ErodeByCrossHair(const std::vector<std::uint64_t>& objects, std::int32_t nWidth, std::int32_t nHeight,
                                 std::int32_t nRunX, std::int32_t nRunY, std::vector<std::uint64_t>& kept);

    // Shapes are 8-connected sets of pixels with |pixel - value| <= tolerance.
    //
    // Every shape of the value, in the order of its first pixel in row order,
    // with bounds and pixel count. The list is replaced. Returns the count,
    // -1 (empty list) when the work space could not be had.
    std::int32_t GetShapeBounds(std::vector<CPictRgn>& list, std::uint8_t value, std::uint8_t tolerance = 0) const;
    // The shape holding pixel (i, j), of that pixel's value. With pMark (a
    // picture of the same size), every pixel of the shape is marked covered
    // there: set to 255 - the shape's value, which never equals it. False when
    // (i, j) is outside the picture, pMark has another size or the work space
    // could not be had.
    bool GetShapeBounds(std::int32_t i, std::int32_t j, CPictRgn& bounds, std::uint8_t tolerance = 0,
                        CEntityPict* pMark = nullptr) const;
    // Moves (i, j) onto the nearest pixel (Euclidean distance, at most
    // nMaxDistance) with |pixel - value| <= tolerance; of equally near ones the
    // first in row order. (i, j) itself counts when it matches. False, with i
    // and j untouched, when there is none.
    bool FindNearByPixel(std::int32_t& i, std::int32_t& j, std::int32_t nMaxDistance, std::uint8_t value = 0,
                         std::uint8_t tolerance = 0) const;

    // Difference of the template placed with its top-left pixel at (i, j):
    // with f = frame pixel - frameMean and t = template pixel - templateMean,
    //     D = 2 * sum (f - t)^2 / (sum f^2 + sum t^2),
    // 0 when both are zero. D = 2 - 2r with r = 2 sum ft / (sum f^2 + sum t^2)
    // in [-1, 1], so D lies in [0, 4]: 0 for an identical patch (also with an
    // offset that the two means carry), about 0.4 for the mark at half or
    // double contrast, 2 for an unrelated or flat patch, 4 for the inverse.
    // Template pixels that fall outside the frame meet f = 0.
    double CalcCrossCorrelationAt(std::int32_t i, std::int32_t j, const CEntityPict& templ, double templateMean,
                                  double frameMean) const;

    // Rotates the pixels counter-clockwise by dAngle (radians, a multiple of
    // 90 degrees within 1e-6) in the x (column) / y (row) plane, i.e. with row
    // 0 at the bottom as the picture is drawn. For 90 degrees the new pixel
    // (i, j) is the old (H - 1 - j, i): on a top-first display this turns the
    // image clockwise, as the raster translator's rotation 90 does. Width and
    // height and the resolutions swap for 90 and 270; the buffer is replaced
    // then. The corner points rotate about (x, y). PictBadArgument for other
    // angles, picture unchanged.
    int RotateXY_CCW2(double dAngle, double x, double y);

private:
    int StretchTo(std::int32_t nWidth, std::int32_t nHeight, bool bSmooth);

public:
    // Members used directly by the callers.
    std::uint32_t m_nFlags = 0;       // FlagGrey, FlagMirrored
    std::int32_t m_nStatus = 0;       // set by the raster translator (1 = translated)
    CKVRPoint m_pt1;                  // first corner point of the picture's place
    CKVRPoint m_pt2;                  // second corner point
    std::int32_t m_nWidth = 0;        // columns
    std::int32_t m_nHeight = 0;       // rows
    double m_dResolutionX = 0.0;      // dots per inch along a row
    double m_dResolutionY = 0.0;      // dots per inch down a column
    std::uint8_t* m_pPixels = nullptr; // new[]-allocated, owned
};

// The grey-level histogram of the whole picture: hist[v] := the pixels of
// value v (all 0 for a picture without pixels).
KVRCONTOUR_API void GetPictHistogram(const CEntityPict& picture, std::uint64_t hist[256]);
// GetOptimalThresholdValue of the whole of a picture whose histogram this is,
// for a caller that has the histogram already (or one derived from it).
KVRCONTOUR_API std::uint8_t OptimalThresholdOfHistogram(const std::uint64_t hist[256]);
// The picture takes the other's size and description and a buffer of as many
// pixels (kept when it holds as many already), whose values are left
// undefined: for a caller that writes every pixel itself. False when out of
// memory (the picture is then empty).
KVRCONTOUR_API bool ShapeLike(CEntityPict& picture, const CEntityPict& other);
