// CEntityPict: ownership, geometry operations and the properties of the
// measures the search relies on, on small hand-made pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "CEntityPict.h"
#ifdef KVR_PICT_HAVE_IMAGING
#include "KVRImage.h"
#endif

namespace
{
// A picture from rows of characters: '#' = 0, '.' = 255, digits d = d * 10.
CEntityPict FromText(const std::vector<std::string>& rows)
{
    // The width comes from the first row, so the list must hold at least one row and the rows
    // should have equal length. A shorter row would leave its missing pixels at the 0 that
    // Initialize fills in, which reads as dark.
    CEntityPict p;
    // The two resolutions differ on purpose of the checks: a test that scales or turns the picture
    // can tell the axes apart, 100 along X against 200 along Y.
    p.Initialize(CEntityPict::FlagGrey, std::int32_t(rows[0].size()), std::int32_t(rows.size()), 100.0, 200.0,
                 nullptr, nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows[i].size(); ++j)
        {
            const char c = rows[i][j];
            // '5' becomes 50 and '1' becomes 10. '0' gives the same value as '#', so ToText prints
            // such a pixel back as '#'.
            p.SetAt(std::int32_t(i), std::int32_t(j), c == '#' ? 0 : c == '.' ? 255 : std::uint8_t((c - '0') * 10));
        }
    return p;
}

std::vector<std::string> ToText(const CEntityPict& p)
{
    std::vector<std::string> rows;
    for (std::int32_t i = 0; i < p.m_nHeight; ++i)
    {
        std::string row;
        // This undoes FromText for 0, 255 and the multiples of 10 up to 90. Other values lose
        // information: 57 and 50 both print as '5', so exact values have to be checked with GetAt.
        for (std::int32_t j = 0; j < p.m_nWidth; ++j)
            row += p.GetAt(i, j) == 0 ? '#' : p.GetAt(i, j) == 255 ? '.' : char('0' + p.GetAt(i, j) / 10);
        rows.push_back(row);
    }
    return rows;
}

// Noisy light background with dark discs, as a camera sees fiducials.
CEntityPict Frame(std::int32_t w, std::int32_t h, std::uint32_t seed)
{
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, w, h, 100.0, 100.0, nullptr, nullptr);
    // With the seed fixed, the same size and seed give the same picture again. The copy test
    // relies on this when it rebuilds Frame(31, 17, 1) to prove its source unchanged.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 5.0);
    for (std::int32_t i = 0; i < h; ++i)
        for (std::int32_t j = 0; j < w; ++j)
        {
            // The discs are centred at one third and two thirds of the frame. For 120 x 90 that is
            // (30, 40) with radius 11.25 and (60, 80) with radius 9.
            const bool disc = std::hypot(i - h / 3.0, j - w / 3.0) < h / 8.0 || std::hypot(i - 2 * h / 3.0, j - 2 * w / 3.0) < h / 10.0;
            // The background climbs from 170 at the left to nearly 210 at the right, against 50 in
            // the discs. The clamp has to come before the cast, because converting a double
            // outside the range of the byte type is undefined.
            p.SetAt(i, j, std::uint8_t(std::clamp((disc ? 50.0 : 170.0 + 40.0 * j / w) + noise(rng), 0.0, 255.0)));
        }
    return p;
}
} // namespace

TEST(EntityPict, InitializeAllocatesZeroedAdoptsAndCopies)
{
    CEntityPict p;
    ASSERT_EQ(p.Initialize(0, 7, 3, 96.0, 72.0, nullptr, nullptr), PictOk);
    EXPECT_EQ(p.m_nWidth, 7);
    EXPECT_EQ(p.m_nHeight, 3);
    EXPECT_EQ(p.m_dResolutionX, 96.0);
    EXPECT_EQ(p.m_dResolutionY, 72.0);
    // 7 x 3 = 21 bytes: the pixels lie row after row with no padding between rows.
    for (int k = 0; k < 21; ++k)
        EXPECT_EQ(p.m_pPixels[k], 0);

    // A caller's buffer is adopted, not copied; Detach hands it back.
    auto* lent = new std::uint8_t[6]{1, 2, 3, 4, 5, 6};
    // The same object is initialized again, so the lent buffer takes the place of the zeroed one
    // from the first call.
    ASSERT_EQ(p.Initialize(CEntityPict::FlagGrey, 3, 2, 1.0, 1.0, lent, nullptr), PictOk);
    EXPECT_EQ(p.m_pPixels, lent);
    EXPECT_EQ(p.GetAt(1, 2), 6);
    // The copy must have pixels of its own. If it shared the pointer, both objects would claim one
    // buffer, and Detach on p would leave the copy pointing at memory deleted below.
    CEntityPict copy = p;
    EXPECT_NE(copy.m_pPixels, lent);
    EXPECT_EQ(copy.GetAt(1, 0), 4);
    EXPECT_EQ(copy.m_nFlags, CEntityPict::FlagGrey);
    // Detach ends the picture's ownership, so the delete[] below is the test's duty and has to
    // come after the pointer has been given up.
    EXPECT_EQ(p.Detach(), lent);
    EXPECT_EQ(p.m_pPixels, nullptr);
    delete[] lent;

    const std::uint8_t src[4] = {9, 8, 7, 6};
    // The last argument is a source to copy from, unlike the buffer argument before it. A const
    // array on the stack could not be adopted and later deleted.
    ASSERT_EQ(p.Initialize(0, 2, 2, 1.0, 1.0, nullptr, src), PictOk);
    EXPECT_EQ(p.GetAt(1, 1), 6);

    EXPECT_EQ(p.Initialize(0, -1, 5, 1.0, 1.0, nullptr, nullptr), PictBadArgument);
    // 65536 x 32768 is 2^31, one more than a signed 32-bit integer holds, although each side fits
    // on its own.
    EXPECT_EQ(p.Initialize(0, 1 << 16, 1 << 15, 1.0, 1.0, nullptr, nullptr), PictBadArgument);
    EXPECT_EQ(p.m_nWidth, 2) << "a refused size leaves the picture as it was";
    // Zero by zero is a valid request that empties the picture, whereas a negative side is an
    // error.
    ASSERT_EQ(p.Initialize(0, 0, 0, 1.0, 1.0, nullptr, nullptr), PictOk);
    EXPECT_TRUE(p.IsEmpty());
}

TEST(EntityPict, CopyReusesABufferOfTheSameSize)
{
    // Copies the pixels into a vector, so that comparing two results checks the pixel count as
    // well as the values.
    auto pixels = [](const CEntityPict& p)
    { return std::vector<std::uint8_t>(p.m_pPixels, p.m_pPixels + std::size_t(p.m_nWidth) * std::size_t(p.m_nHeight)); };
    // a and b have different shapes but the same count, 31 x 17 = 17 x 31 = 527, which is the
    // condition for reuse. c has 800 pixels and forces another buffer.
    CEntityPict a = Frame(31, 17, 1), b = Frame(17, 31, 2), c = Frame(40, 20, 3);
    a.m_pt1 = CKVRPoint(1.0, 2.0);
    // Only the address is kept for comparison. It is not read through, since later copies may
    // release that buffer.
    const std::uint8_t* kept = b.m_pPixels;
    ASSERT_TRUE(b.Copy(a));
    EXPECT_EQ(b.m_pPixels, kept) << "as many pixels: written over in place";
    EXPECT_EQ(b.m_nWidth, 31);
    EXPECT_EQ(b.m_nHeight, 17);
    // The corner points travel with the pixels; b had not been given this value itself.
    EXPECT_EQ(b.m_pt1[1], 2.0);
    EXPECT_EQ(pixels(b), pixels(a));

    // Another pixel count gets a buffer of its own, and an empty picture empties.
    ASSERT_TRUE(b.Copy(c));
    EXPECT_EQ(pixels(b), pixels(c));
    ASSERT_TRUE(b.Copy(CEntityPict()));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(pixels(a), pixels(Frame(31, 17, 1))) << "the source is untouched";

    // Digitized on the way: what Copy and ApplyThreshold give, into a kept
    // buffer, a new one, or the picture itself.
    CEntityPict expected = a;
    expected.ApplyThreshold(120);
    // d starts with 527 pixels like a and can keep its buffer, while e starts empty and needs one.
    CEntityPict d = Frame(17, 31, 4), e;
    kept = d.m_pPixels;
    ASSERT_TRUE(d.CopyThresholded(a, 120));
    EXPECT_EQ(d.m_pPixels, kept);
    ASSERT_TRUE(e.CopyThresholded(a, 120));
    EXPECT_EQ(pixels(d), pixels(expected));
    EXPECT_EQ(pixels(e), pixels(expected));
    EXPECT_EQ(d.m_nWidth, 31);
    // Source and destination are the same object here, so the call must not release or clear the
    // buffer before reading it. This step comes last because it destroys the grey values of a.
    ASSERT_TRUE(a.CopyThresholded(a, 120));
    EXPECT_EQ(pixels(a), pixels(expected));
}

TEST(EntityPict, OutsideAccessIsHarmless)
{
    CEntityPict p = FromText({"#.", ".#"});
    p.SetAt(-1, 0, 7);
    // In a 2 x 2 picture column 2 of row 0 would be offset 2, which is pixel (1, 0). A check on
    // the offset alone would let this write through and change the 255 there, so row and column
    // must be checked separately.
    p.SetAt(0, 2, 7);
    // An outside read gives 0, the same value as a dark object, so callers cannot tell the two
    // apart from the result.
    EXPECT_EQ(p.GetAt(2, 0), 0);
    EXPECT_EQ(p.GetAt(0, -1), 0);
    EXPECT_EQ(ToText(p), (std::vector<std::string>{"#.", ".#"}));
    CEntityPict empty;
    EXPECT_EQ(empty.GetAt(0, 0), 0);
    empty.FlipX();
    empty.ApplyThreshold(100);
    EXPECT_EQ(empty.GetOptimalThresholdValue(), 0);
    std::vector<CPictRgn> list;
    EXPECT_EQ(empty.GetShapeBounds(list, 0), 0);
}

TEST(EntityPict, FlipsInvertCropStretch)
{
    const CEntityPict src = FromText({"#12", "345", "67."});
    CEntityPict p = src;
    p.FlipX();
    EXPECT_EQ(ToText(p), (std::vector<std::string>{"21#", "543", ".76"}));
    p = src;
    p.FlipY();
    EXPECT_EQ(ToText(p), (std::vector<std::string>{"67.", "345", "#12"}));
    p = src;
    p.InvertPixelValues();
    EXPECT_EQ(p.GetAt(0, 0), 255);
    EXPECT_EQ(p.GetAt(1, 1), 255 - 40);

    struct CropCase
    {
        const char* name;
        // First row, first column, last row, last column, with both ends included: {1, 1, 2, 2}
        // keeps a 2 x 2 block. Four times -1 keeps the whole picture.
        std::int32_t r[4];
        int result;
        std::vector<std::string> text;
    };
    const CropCase crops[] = {
        {"block", {1, 1, 2, 2}, PictOk, {"45", "7."}},
        {"whole", {-1, -1, -1, -1}, PictOk, {"#12", "345", "67."}},
        {"last beyond the edge", {0, 1, 9, 9}, PictOk, {"12", "45", "7."}},
        {"one pixel", {2, 0, 2, 0}, PictOk, {"6"}},
        {"first after last", {2, 0, 1, 2}, PictBadArgument, {"#12", "345", "67."}},
    };
    for (const CropCase& c : crops)
    {
        // Crop changes the picture in place, so each case starts from a fresh copy. The refused
        // case then shows that a failed crop leaves the pixels as they were.
        p = src;
        EXPECT_EQ(p.Crop(c.r[0], c.r[1], c.r[2], c.r[3]), c.result) << c.name;
        EXPECT_EQ(ToText(p), c.text) << c.name;
    }

    // Shrinking averages blocks; the resolution follows the size.
    p = FromText({"##..", "##..", "1133", "1133"});
    ASSERT_EQ(p.Stretch(2, 2, true), PictOk);
    EXPECT_EQ(ToText(p), (std::vector<std::string>{"#.", "13"}));
    // Half the pixels over the same extent give half the resolution: 100 x 2 / 4 = 50 and 200 x 2
    // / 4 = 100.
    EXPECT_DOUBLE_EQ(p.m_dResolutionX, 50.0);
    EXPECT_DOUBLE_EQ(p.m_dResolutionY, 100.0);
    p = FromText({"#.", ".#"});
    ASSERT_EQ(p.Stretch(2, 1, true), PictOk);
    // 0 and 255 average to 127.5, which is rounded up to 128.
    EXPECT_EQ(p.GetAt(0, 0), 128);
    p = FromText({"#.", ".#"});
    // Without averaging, pixels are repeated: each source pixel becomes a 2 x 2 block and no
    // in-between greys appear.
    ASSERT_EQ(p.Stretch(4, 4, false), PictOk);
    EXPECT_EQ(ToText(p), (std::vector<std::string>{"##..", "##..", "..##", "..##"}));
    p = FromText({"5"});
    ASSERT_EQ(p.Stretch(7, 5, true), PictOk);
    EXPECT_EQ(p.GetPixelValCount(50), 35) << "a flat picture stays flat";
    EXPECT_EQ(p.Stretch(0, 5, true), PictBadArgument);
}

TEST(EntityPict, RgbBitmapIsBottomUpAndPadded)
{
    const CEntityPict p = FromText({"#1", "2."});
    // A depth of 0 is accepted and gives the same layout as 24.
    for (int bits : {0, 24, 32})
    {
        BITMAPINFO info{};
        std::uint8_t* data = nullptr;
        ASSERT_EQ(p.GetRGBBitmap(&info, &data, bits), PictOk);
        const int step = bits == 32 ? 4 : 3;
        // Bitmap rows are padded to a multiple of 4 bytes. Two pixels of 3 bytes take 6 and are
        // padded to 8; two of 4 bytes take 8 without padding.
        const std::uint32_t row = DibRowBytes(2, step * 8);
        EXPECT_EQ(info.bmiHeader.biSize, 40u);
        EXPECT_EQ(info.bmiHeader.biWidth, 2);
        EXPECT_EQ(info.bmiHeader.biHeight, 2);
        EXPECT_EQ(info.bmiHeader.biBitCount, step * 8);
        EXPECT_EQ(info.bmiHeader.biSizeImage, row * 2);
        // 100 pixels per inch divided by 0.0254 metres is 3937.007, stored as a whole number.
        EXPECT_EQ(info.bmiHeader.biXPelsPerMeter, 3937);
        // Bitmap row 0 is the picture's last row.
        EXPECT_EQ(data[0], 20);
        EXPECT_EQ(data[2], 20);
        EXPECT_EQ(data[step], 255);
        // The second bitmap row is the picture's row 0. Its second pixel is '1' = 10, and the
        // extra 1 picks another colour byte of that pixel, which must carry the same grey.
        EXPECT_EQ(data[row + step + 1], 10);
        if (step == 4)
        {
            EXPECT_EQ(data[3], 255);
        }
        // GetRGBBitmap hands the buffer over to the caller, so it is released once per depth.
        delete[] data;
    }
    BITMAPINFO info{};
    std::uint8_t* data = nullptr;
    EXPECT_EQ(p.GetRGBBitmap(&info, &data, 8), PictBadArgument);
}

TEST(EntityPict, StatisticsOverRegions)
{
    const CEntityPict p = FromText({"#1.", "1#.", "..."});
    // The sum is 1295, and 1295 / 9 = 143.9 is cut to 143: the average is a whole number that is
    // not rounded up.
    EXPECT_EQ(p.GetAvgPixelVal(), (0 + 10 + 255 + 10 + 0 + 255 + 255 * 3) / 9);
    EXPECT_EQ(p.GetAvgPixelVal(0, 0, 1, 1), 5);
    EXPECT_EQ(p.GetAvgPixelVal(2, 2, 5, 5), 255) << "the last row and column are clamped";
    EXPECT_EQ(p.GetAvgPixelVal(2, 0, 1, 0), 0) << "an empty region";
    EXPECT_EQ(p.GetPixelValCount(255), 5);
    // The second argument widens the match: the two 10s are counted along with the two 0s. In the
    // call below it is 0, so only the two 0s of the upper left block count.
    EXPECT_EQ(p.GetPixelValCount(0, 10), 4);
    EXPECT_EQ(p.GetPixelValCount(0, 0, 0, 0, 1, 1), 2);
    // The scale runs from 0 for a flat picture to 1 for one split evenly between 0 and 255.
    EXPECT_DOUBLE_EQ(FromText({"##", ".."}).GetContrast(), 1.0);
    EXPECT_DOUBLE_EQ(FromText({"55", "55"}).GetContrast(), 0.0);
}

TEST(EntityPict, OptimalThresholdSendsDarkObjectsToZero)
{
    // Two levels: the midpoint of the two, however unequal the counts.
    CEntityPict two = FromText({"2222", "2288", "2288"});
    // Eight pixels of 20 against four of 80 give 50. A threshold weighted by the counts would be
    // pulled towards 20.
    EXPECT_EQ(two.GetOptimalThresholdValue(), (20 + 80) / 2);
    EXPECT_EQ(FromText({"1......", "......."}).GetOptimalThresholdValue(), (10 + 255 + 1) / 2) << "rounded up";
    two.ApplyThreshold(two.GetOptimalThresholdValue());
    EXPECT_EQ(ToText(two), (std::vector<std::string>{"####", "##..", "##.."}));
    // Nothing to separate.
    EXPECT_EQ(FromText({"55", "55"}).GetOptimalThresholdValue(), 0);
    CEntityPict flat = FromText({"55", "55"});
    // Only values strictly below the threshold become 0, so a threshold of 0 sends everything to
    // 255. The 0 returned for a flat picture therefore means that no object is found.
    flat.ApplyThreshold(0);
    EXPECT_EQ(flat.GetPixelValCount(255), 4) << "threshold 0 leaves no object";

    // A camera-like frame: every disc pixel becomes 0, the background 255.
    CEntityPict frame = Frame(120, 90, 7);
    const CEntityPict grey = frame;
    const std::uint8_t t = frame.GetOptimalThresholdValue();
    // The limits lie between the disc level of 50 and the darkest background of about 170, at
    // least two noise deviations of 5 from either.
    EXPECT_GT(t, 60);
    EXPECT_LT(t, 160);
    frame.ApplyThreshold(t);
    EXPECT_EQ(frame.GetPixelValCount(0) + frame.GetPixelValCount(255), 120 * 90);
    for (std::int32_t i = 0; i < 90; ++i)
        for (std::int32_t j = 0; j < 120; ++j)
            EXPECT_EQ(frame.GetAt(i, j), grey.GetAt(i, j) < t ? 0 : 255);
    EXPECT_EQ(frame.GetAt(30, 40), 0);
    EXPECT_EQ(frame.GetAt(5, 5), 255);

    // Only the region is digitized, with its own threshold.
    CEntityPict part = FromText({"2288", "2288"});
    const std::uint8_t tp = part.GetOptimalThresholdValue(0, 0, 1, 1);
    EXPECT_EQ(tp, 0) << "the left half is flat";
    // The region is given as first row, first column, last row, last column, so this touches
    // columns 2 and 3 only. The 20s on the left are below 50 and would turn to 0 if the whole
    // picture were digitized.
    part.ApplyThreshold(50, 0, 2, 1, 3);
    EXPECT_EQ(ToText(part), (std::vector<std::string>{"22..", "22.."}));
}


// Drawn frames: dark shapes over a light background with a left-to-right
// gradient and Gaussian noise. Disc edges are anti-aliased by coverage.
struct DrawnShape
{
    double i, j;     // centre (row, column)
    // Coverage and Area read b for boxes only, so discs can pass 0.
    double a, b;     // disc: a = diameter; box: a = height, b = width
    bool box;
    int grey;
};
struct ThresholdRow
{
    // Also used as the test's name suffix, so it must be unique within the table and hold only
    // letters and digits.
    const char* name;
    std::int32_t w, h;
    // gradient is the whole change from left to right and is centred on background: 200 with a
    // gradient of 80 runs from 160 to almost 240. sigma is the deviation of the noise.
    double background, gradient, sigma;
    std::vector<DrawnShape> shapes;
};
// GoogleTest finds this overload by its name and prints the row's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const ThresholdRow& row, std::ostream* os) { *os << row.name; }

// Share of pixel (i, j) covered by the shape, on a 4 x 4 grid near a disc edge.
double Coverage(const DrawnShape& s, std::int32_t i, std::int32_t j)
{
    // Boxes have hard edges and the comparison is strict. For centre row 120 and height 240, row 0
    // lies exactly 120 away and stays outside, so a drawn box can be slightly smaller than Area
    // says.
    if (s.box)
        return std::abs(i - s.i) < s.a / 2 && std::abs(j - s.j) < s.b / 2 ? 1.0 : 0.0;
    const double r = s.a / 2, d = std::hypot(i - s.i, j - s.j);
    // A pixel's corner is at most 0.71 from its centre, so beyond one pixel from the edge the
    // answer is certain and the sampling can be skipped.
    if (d > r + 1.0)
        return 0.0;
    if (d < r - 1.0)
        return 1.0;
    // Counts how many of 16 sample points, at offsets -0.375, -0.125, 0.125 and 0.375 in both
    // directions, fall inside the circle. The result is a multiple of 1/16 and thus exact in a
    // double.
    int in = 0;
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v)
            in += std::hypot(i - 0.375 + 0.25 * u - s.i, j - 0.375 + 0.25 * v - s.j) < r;
    return in / 16.0;
}

double Area(const DrawnShape& s) { return s.box ? s.a * s.b : std::numbers::pi * s.a * s.a / 4; }

CEntityPict Draw(const ThresholdRow& row)
{
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, row.w, row.h, 100.0, 100.0, nullptr, nullptr);
    // The noise sequence is the same on each run, so a failing row can be reproduced.
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, row.sigma);
    for (std::int32_t i = 0; i < row.h; ++i)
        for (std::int32_t j = 0; j < row.w; ++j)
        {
            double v = row.background + row.gradient * (double(j) / row.w - 0.5);
            for (const DrawnShape& s : row.shapes)
            {
                const double c = Coverage(s, i, j);
                // Coverage blends the shape into what is already there, so a later shape lies over
                // an earlier one. Noise is added afterwards and affects shapes and background
                // alike.
                v = v * (1.0 - c) + s.grey * c;
            }
            // The value is rounded and clamped before the cast. With grey 5 and a deviation of 5,
            // as in OneSmallDiscNearBlack, some results are negative and would otherwise wrap
            // round to bright pixels.
            p.m_pPixels[std::size_t(i) * row.w + j] = std::uint8_t(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
        }
    return p;
}

std::vector<DrawnShape> Dozen(std::int32_t w, std::int32_t h, int grey)
{
    std::vector<DrawnShape> marks;
    for (int k = 0; k < 12; ++k)
        marks.push_back({h * ((k / 4) + 0.5) / 3 + 0.3 * k, w * ((k % 4) + 0.5) / 4 + 0.2 * k, 25, 0, false, grey});
    return marks;
}

std::vector<ThresholdRow> ThresholdRows()
{
    return {
        // The station's usual frame: one mark, 0.04 % of the pixels.
        {"OneSmallDisc", 1280, 1024, 200, 0, 8, {{500.3, 700.6, 25, 0, false, 30}}},
        {"OneSmallDiscOnAGradient", 1280, 1024, 200, 80, 8, {{300.5, 200.2, 25, 0, false, 30}}},
        {"OneSmallDiscNearBlack", 640, 480, 170, 0, 5, {{100, 500, 25, 0, false, 5}}},
        {"DozenMarks", 640, 480, 200, 0, 10, Dozen(640, 480, 30)},
        {"DozenMarksLowContrast", 640, 480, 120, 0, 2.5, Dozen(640, 480, 80)},
        {"HalfDark", 320, 240, 190, 0, 8, {{120, 80, 240, 160, true, 60}}},
        {"LargeDiscOnAGradient", 320, 240, 180, 40, 6, {{120, 160, 150, 0, false, 70}}},
    };
}

class OptimalThreshold : public testing::TestWithParam<ThresholdRow>
{
};

// The dark class is the shapes: within a few per cent of their area, every
// pixel well inside a shape dark, none away from the shapes.
TEST_P(OptimalThreshold, IsolatesTheDarkShapes)
{
    const ThresholdRow& row = GetParam();
    CEntityPict p = Draw(row);
    const std::uint8_t t = p.GetOptimalThresholdValue();
    p.ApplyThreshold(t);
    double area = 0.0;
    for (const DrawnShape& s : row.shapes)
        area += Area(s);
    // After ApplyThreshold the value 0 marks exactly the dark class, so this count is its area in
    // pixels.
    const std::int64_t dark = p.GetPixelValCount(0);
    // For a single mark of diameter 25 the area is 490.9, so between 442 and 539 dark pixels are
    // accepted.
    EXPECT_GT(dark, 0.9 * area) << "t = " << int(t);
    EXPECT_LT(dark, 1.1 * area) << "t = " << int(t);
    std::int64_t wrongInside = 0, wrongOutside = 0;
    for (std::int32_t i = 0; i < row.h; ++i)
        for (std::int32_t j = 0; j < row.w; ++j)
        {
            double inside = 0.0, near = 0.0;
            for (const DrawnShape& s : row.shapes)
            {
                // Shapes grown and shrunk by 2 pixels on each side leave a band along the edge
                // that is not judged, since mixed pixels there may fall either way. A mark of
                // diameter 25 must be dark within a radius of 10.5 and light beyond about 14.5.
                DrawnShape grown = s, shrunk = s;
                grown.a += 4, grown.b += 4, shrunk.a -= 4, shrunk.b -= 4;
                // The maximum over the shapes matters with several marks: a pixel counts as
                // outside only if it is away from all of them.
                inside = std::max(inside, Coverage(shrunk, i, j));
                near = std::max(near, Coverage(grown, i, j));
            }
            wrongInside += inside == 1.0 && p.GetAt(i, j) != 0;
            wrongOutside += near == 0.0 && p.GetAt(i, j) == 0;
        }
    EXPECT_EQ(wrongInside, 0) << "t = " << int(t);
    EXPECT_EQ(wrongOutside, 0) << "t = " << int(t);
}

INSTANTIATE_TEST_SUITE_P(Frames, OptimalThreshold, testing::ValuesIn(ThresholdRows()),
                         [](const testing::TestParamInfo<ThresholdRow>& row) { return row.param.name; });

TEST(EntityPict, ShapesAreEightConnectedWithBoundsAndCounts)
{
    const CEntityPict p = FromText({
        "##....#.",
        "#..#..#.",
        "..#...##",
        "........",
        ".###1...",
        "...#1...",
    });
    std::vector<CPictRgn> list;
    ASSERT_EQ(p.GetShapeBounds(list, 0), 4);
    // In the order of each shape's first pixel; the diagonal joins (1,3)-(2,2).
    EXPECT_EQ(list[0], CPictRgn(0, 1, 0, 1, 3));
    // A region lists first row, last row, first column, last column and count, which is not the
    // order that Crop takes.
    EXPECT_EQ(list[1], CPictRgn(0, 2, 6, 7, 4));
    EXPECT_EQ(list[2], CPictRgn(1, 2, 2, 3, 2));
    EXPECT_EQ(list[3], CPictRgn(4, 5, 1, 3, 4));
    // Both ends belong to the region, so the width is 3 - 1 + 1 = 3.
    EXPECT_EQ(list[3].Width(), 3);
    EXPECT_EQ(list[3].Height(), 2);
    // A tolerance takes in the 10s; the background is one shape too.
    ASSERT_EQ(p.GetShapeBounds(list, 0, 10), 4);
    // The 10s at (4, 4) and (5, 4) join the last shape, moving its last column from 3 to 4 and its
    // count from 4 to 6.
    EXPECT_EQ(list[3], CPictRgn(4, 5, 1, 4, 6));
    // The background: the two pixels at the top right are cut off.
    ASSERT_EQ(p.GetShapeBounds(list, 255), 2);
    // Of 48 pixels, 13 are 0 and two are 10. Two more are the cut-off pair at (0, 7) and (1, 7),
    // which forms the second shape, leaving 31.
    EXPECT_EQ(list[0].m_nCount, 48 - 13 - 2 - 2);
    EXPECT_EQ(list[1], CPictRgn(0, 1, 7, 7, 2));

    CPictRgn r;
    ASSERT_TRUE(p.GetShapeBounds(2, 2, r));
    EXPECT_EQ(r, CPictRgn(1, 2, 2, 3, 2));
    // The picture has rows 0 to 5, so this seed lies outside and no region is found.
    EXPECT_FALSE(p.GetShapeBounds(6, 0, r));
    // A default region must act as empty in Union: its own bounds may not enter the result. The
    // counts add up, 3 + 4 = 7, while the bounds only widen.
    CPictRgn u;
    u.Union(CPictRgn(0, 1, 0, 1, 3));
    u.Union(CPictRgn(4, 5, 1, 3, 4));
    EXPECT_EQ(u, CPictRgn(0, 5, 0, 3, 7));
}

TEST(EntityPict, SeededScanMarksShapesCovered)
{
    // The search's scan: seeds from the eroded picture, shapes measured in the
    // digitized one and marked covered in the eroded one, each found once.
    const CEntityPict digitized = FromText({
        "###.....",
        "###..##.",
        "###..##.",
        "........",
        "#......#",
    });
    // For this test a plain copy stands in for the eroded picture. It is separate because the scan
    // writes its marks into it while the shapes are still measured in digitized.
    CEntityPict eroded = digitized;
    std::vector<CPictRgn> found;
    for (std::int32_t i = 0; i < eroded.m_nHeight; ++i)
        for (std::int32_t j = 0; j < eroded.m_nWidth; ++j)
            if (eroded.GetAt(i, j) == 0)
            {
                CPictRgn r;
                // The call changes the picture the loops are reading. The seed (0, 0) turns the
                // whole 3 x 3 block to 255 in eroded, so its other eight pixels are no longer
                // seeds when the scan reaches them.
                ASSERT_TRUE(digitized.GetShapeBounds(i, j, r, 0, &eroded));
                found.push_back(r);
            }
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], CPictRgn(0, 2, 0, 2, 9));
    EXPECT_EQ(found[1], CPictRgn(1, 2, 5, 6, 4));
    EXPECT_EQ(eroded.GetPixelValCount(0), 0);
    EXPECT_EQ(digitized.GetPixelValCount(0), 15) << "the measured picture is not touched";
    // The mark is 255 - value, so a bright shape is marked 0.
    CEntityPict mark = digitized;
    CPictRgn r;
    ASSERT_TRUE(digitized.GetShapeBounds(3, 0, r, 0, &mark));
    EXPECT_EQ(mark.GetAt(3, 0), 0);
    EXPECT_EQ(mark.GetAt(0, 7), 0);
    CEntityPict small = FromText({"#"});
    // The mark is written at the same coordinates as the measured shape, so a 1 x 1 mark for an 8
    // x 5 picture is refused.
    EXPECT_FALSE(digitized.GetShapeBounds(0, 0, r, 0, &small)) << "a mark of another size";
}

TEST(EntityPict, ErosionByAsymmetricCrossHair)
{
    struct Case
    {
        const char* name;
        // a is the length of the horizontal run and b that of the vertical one, centre pixel
        // included. With a = 3 a pixel needs its left and right neighbours, with a = 2 only the
        // left one.
        std::int32_t a, b;
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {"runs of 1 keep everything", 1, 1, {".##.", "####"}, {".##.", "####"}},
        {"horizontal 3 trims the row ends",
         3,
         1,
         {"......", ".####.", "......"},
         {"......", "..##..", "......"}},
        {"vertical 3 trims the column ends", 1, 3, {".", "#", "#", "#", "."}, {".", ".", "#", ".", "."}},
        {"even run reaches one further left",
         2,
         1,
         {".###."},
         {"..##."}},
        {"cross 5 x 3 on a block",
         5,
         3,
         {".......", ".#####.", ".#####.", ".#####.", "......."},
         {".......", ".......", "...#...", ".......", "......."}},
        {"the border does not erode", 3, 3, {"##.", "##.", "..."}, {"#..", "...", "..."}},
        {"other values are untouched", 3, 1, {"5#5", "###"}, {"5.5", "###"}},
    };
    for (const Case& c : cases)
    {
        CEntityPict p = FromText(c.in);
        // The outcome must depend on the pixels as they were before the call. If ".####." were
        // eroded from left to right using values already changed, each erased pixel would erase
        // the next and nothing would remain of the expected "..##..".
        p.ErodeByCrossHair(c.a, c.b, 0, 255);
        EXPECT_EQ(ToText(p), c.out) << c.name;
    }
    // a and b are not exchangeable.
    CEntityPict wide = FromText({"........", ".######.", ".######.", "........"});
    CEntityPict tall = wide;
    // The block is 6 wide and 2 high. A horizontal 3 leaves 4 columns and a vertical 2 leaves one
    // row, hence 4 pixels. With the lengths exchanged, a vertical 3 never fits in two rows and
    // nothing survives.
    wide.ErodeByCrossHair(3, 2, 0, 255);
    tall.ErodeByCrossHair(2, 3, 0, 255);
    EXPECT_EQ(wide.GetPixelValCount(0), 4);
    EXPECT_EQ(tall.GetPixelValCount(0), 0);
}

TEST(EntityPict, CorrelationIsAMeanCorrectedDifference)
{
    const CEntityPict frame = Frame(80, 60, 3);
    CEntityPict templ = frame;
    // Rows 10 to 34 and columns 15 to 44 enclose the first disc, which is centred near (20, 26.7)
    // with radius 7.5.
    ASSERT_EQ(templ.Crop(10, 15, 34, 44), PictOk);
    const double tm = templ.GetAvgPixelVal(), fm = frame.GetAvgPixelVal();
    // The arguments are the row and column of the template's corner, the template, its mean and
    // the frame's mean. 0 is a perfect match and larger values are worse, so a search has to look
    // for the minimum.
    EXPECT_EQ(frame.CalcCrossCorrelationAt(10, 15, templ, tm, tm), 0.0) << "identical";

    // An offset carried by the two means changes nothing.
    std::mt19937 rng(11);
    // The upper limit of 200 leaves room for the 30 added below: 230 still fits in a byte, so no
    // pixel wraps and the offset is the same everywhere.
    std::uniform_int_distribution<int> u(40, 200);
    CEntityPict small;
    small.Initialize(0, 9, 7, 1.0, 1.0, nullptr, nullptr);
    for (int k = 0; k < 63; ++k)
        small.m_pPixels[k] = std::uint8_t(u(rng));
    CEntityPict lifted = small;
    for (int k = 0; k < 63; ++k)
        lifted.m_pPixels[k] = std::uint8_t(lifted.m_pPixels[k] + 30);
    // The means are taken as given, not computed from the pixels: 150 - 120 cancels the offset of
    // 30 exactly. With equal means, as in the next check, the 30 remains as a difference.
    EXPECT_EQ(lifted.CalcCrossCorrelationAt(0, 0, small, 120.0, 150.0), 0.0);
    EXPECT_GT(lifted.CalcCrossCorrelationAt(0, 0, small, 120.0, 120.0), 0.0);

    const double exact = frame.CalcCrossCorrelationAt(10, 15, templ, tm, fm);
    const double shifted = frame.CalcCrossCorrelationAt(10, 30, templ, tm, fm);
    // Columns 0 to 29 of rows 35 to 59 hold neither disc, so the template's dark disc meets plain
    // background.
    const double away = frame.CalcCrossCorrelationAt(35, 0, templ, tm, fm);
    EXPECT_LT(exact, 0.5) << "the right place, frame mean instead of patch mean";
    EXPECT_GT(shifted, 1.0);
    EXPECT_GT(away, 1.0);

    // Fixed points of the scale.
    const CEntityPict t = FromText({"#.#.", ".#.#"});
    CEntityPict inverse = t;
    inverse.InvertPixelValues();
    const CEntityPict flat = FromText({"5555", "5555"});
    // The expected values fit the sum of squared differences of the mean-corrected pixels, divided
    // by the average of the two sums of squares. With deviations of size u, the inverse gives
    // (2u)^2 / u^2 = 4 and a flat patch u^2 / (u^2 / 2) = 2. Half on the frame gives 0.5 / 0.75 =
    // 2/3, as pixels off the frame count as deviation 0.
    EXPECT_DOUBLE_EQ(inverse.CalcCrossCorrelationAt(0, 0, t, 127.5, 127.5), 4.0);
    EXPECT_DOUBLE_EQ(flat.CalcCrossCorrelationAt(0, 0, t, 127.5, 50.0), 2.0);
    CEntityPict half = FromText({"6.6.", ".6.6"}); // 60 / 255: contrast 195 instead of 255
    const double h = half.CalcCrossCorrelationAt(0, 0, t, 127.5, 157.5);
    // Mean-corrected, the pixels deviate by 97.5 against 127.5. That gives 30^2 / 12881 = 0.07, so
    // lower contrast alone costs little.
    EXPECT_GT(h, 0.0);
    EXPECT_LT(h, 0.2);
    // Off the frame the template meets the frame mean: a clear mismatch.
    EXPECT_DOUBLE_EQ(t.CalcCrossCorrelationAt(0, 10, t, 127.5, 127.5), 2.0);
    // Half on the frame and matching there: 2/3.
    EXPECT_DOUBLE_EQ(t.CalcCrossCorrelationAt(0, 2, t, 127.5, 127.5), 2.0 / 3.0);
}

TEST(EntityPict, QuarterTurnsCounterClockwise)
{
    const CEntityPict src = FromText({"#12", "345"});
    struct Case
    {
        double degrees;
        std::vector<std::string> text;
    };
    // Counter-clockwise with row 0 at the bottom: on this top-first text the
    // picture turns clockwise.
    const Case cases[] = {
        {90, {"3#", "41", "52"}},   {180, {"543", "21#"}},  {270, {"25", "14", "#3"}},
        {450, {"3#", "41", "52"}},  {-90, {"25", "14", "#3"}}, {0, {"#12", "345"}},
    };
    for (const Case& c : cases)
    {
        CEntityPict p = src;
        ASSERT_EQ(p.RotateXY_CCW2(c.degrees * std::numbers::pi / 180.0, 0, 0), PictOk) << c.degrees;
        EXPECT_EQ(ToText(p), c.text) << c.degrees;
        // The remainder is compared with 0 and not 1, because -90 degrees gives -1 % 2 = -1. An
        // odd number of quarter turns exchanges the axes and so the two resolutions.
        const bool odd = std::lround(c.degrees / 90) % 2 != 0;
        EXPECT_EQ(p.m_dResolutionX, odd ? 200.0 : 100.0) << c.degrees;
        EXPECT_EQ(p.m_dResolutionY, odd ? 100.0 : 200.0) << c.degrees;
    }
    // Round trips on a random picture.
    CEntityPict r = Frame(37, 23, 9);
    const CEntityPict original = r;
    // The constant is a rounded pi / 180, so the angle is only nearly a quarter turn. The rotation
    // has to accept it and still move the pixels exactly.
    const double q = 0.0174532925199433 * 90;
    ASSERT_EQ(r.RotateXY_CCW2(q, 0, 0), PictOk);
    ASSERT_EQ(r.RotateXY_CCW2(-q, 0, 0), PictOk);
    EXPECT_EQ(0, std::memcmp(r.m_pPixels, original.m_pPixels, 37 * 23));
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(r.RotateXY_CCW2(q, 0, 0), PictOk);
    EXPECT_EQ(r.m_nWidth, 37);
    EXPECT_EQ(0, std::memcmp(r.m_pPixels, original.m_pPixels, 37 * 23));
    ASSERT_EQ(r.RotateXY_CCW2(2 * q, 0, 0), PictOk);
    ASSERT_EQ(r.RotateXY_CCW2(2 * q, 0, 0), PictOk);
    EXPECT_EQ(0, std::memcmp(r.m_pPixels, original.m_pPixels, 37 * 23));

    // 0.3 radians is not near a multiple of a quarter turn and is refused instead of being rounded
    // to one.
    EXPECT_EQ(r.RotateXY_CCW2(0.3, 0, 0), PictBadArgument);
    // The corner points turn about the given point.
    CEntityPict c = src;
    c.m_pt1.Create(3.0, 1.0);
    ASSERT_EQ(c.RotateXY_CCW2(q, 1.0, 1.0), PictOk);
    // (3, 1) is (2, 0) away from the centre (1, 1). A quarter turn makes that (0, 2), giving (1,
    // 3); the tolerance absorbs the rounding of sine and cosine.
    EXPECT_NEAR(c.m_pt1[0], 1.0, 1e-12);
    EXPECT_NEAR(c.m_pt1[1], 3.0, 1e-12);
}

TEST(EntityPict, FindNearByPixel)
{
    const CEntityPict p = FromText({
        "..........",
        "..........",
        ".....#....",
        "..........",
        "#.........",
    });
    struct Case
    {
        std::int32_t i, j, dist;
        bool found;
        std::int32_t fi, fj;
    };
    const Case cases[] = {
        {2, 5, 10, true, 2, 5}, // on the pixel
        {0, 4, 10, true, 2, 5}, // sqrt 5 beats sqrt 32
        {4, 2, 10, true, 4, 0}, // 2 beats sqrt 13
        {0, 0, 3, false, 0, 0}, // nothing within 3
        {0, 0, 4, true, 4, 0},  // exactly 4 counts
    };
    for (const Case& c : cases)
    {
        std::int32_t i = c.i, j = c.j;
        // i and j carry the start pixel in and the found pixel out, so they are local copies. On
        // failure they must keep their start values.
        EXPECT_EQ(p.FindNearByPixel(i, j, c.dist, 0, 0), c.found) << c.i << "," << c.j;
        EXPECT_EQ(i, c.found ? c.fi : c.i);
        EXPECT_EQ(j, c.found ? c.fj : c.j);
    }
    // Equal distances: the first in row order wins.
    const CEntityPict two = FromText({"#...#", ".....", "....."});
    std::int32_t i = 2, j = 2;
    // Both dark pixels are sqrt 8 away from (2, 2).
    ASSERT_TRUE(two.FindNearByPixel(i, j, 10));
    EXPECT_EQ(j, 0);
}

TEST(EntityPict, SavedBitmapKeepsTheGreyValuesWithATrailer)
{
    // The process id keeps test runs going on at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("kvr_pict_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const CEntityPict p = FromText({"#12", "345"});
    // The upper-case extension checks that the format is chosen without regard to case.
    const auto path = dir / "t.BMP";
    ASSERT_EQ(p.SavePixels(path), PictOk);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // 14 + 40 = 54 bytes of headers must be present before they are copied out below.
    ASSERT_GE(bytes.size(), 54u);
    BITMAPFILEHEADER fh;
    BITMAPINFOHEADER ih;
    std::memcpy(&fh, bytes.data(), 14);
    std::memcpy(&ih, bytes.data() + 14, 40);
    // Copies: the headers are packed.
    const std::uint16_t type = fh.bfType;
    // EXPECT_EQ takes its arguments by reference, which cannot bind safely to a misaligned member
    // of a packed struct, so the values go through locals.
    const std::uint32_t size = fh.bfSize, offBits = fh.bfOffBits;
    EXPECT_EQ(type, 0x4D42);
    EXPECT_EQ(size, bytes.size()) << "the size field ends where a trailer may start";
    EXPECT_EQ(ih.biWidth, 3);
    EXPECT_EQ(ih.biHeight, 2) << "bottom-up";
    EXPECT_EQ(ih.biBitCount, 8);
    // Rows padded to 4 bytes, last picture row first, through a grey palette.
    const auto* pal = reinterpret_cast<const std::uint8_t*>(bytes.data() + 54);
    const auto* bits = reinterpret_cast<const std::uint8_t*>(bytes.data() + offBits);
    // Pixels are looked up through the palette, 4 bytes per entry, so the test does not depend on
    // the order of its entries. Three pixels are padded to 4 bytes, which puts picture row 0 at
    // bits[4] and its '2' at bits[6].
    EXPECT_EQ(pal[4 * bits[0]], 30);
    EXPECT_EQ(pal[4 * bits[4]], 0);
    EXPECT_EQ(pal[4 * bits[6] + 1], 20);

#ifdef KVR_PICT_HAVE_IMAGING
    // Every format reads back with the grey values (JPEG within its loss), and
    // the bitmap still does with a trailer appended.
    CEntityPict ramp;
    ramp.Initialize(CEntityPict::FlagGrey, 37, 23, 100.0, 100.0, nullptr, nullptr);
    for (int i = 0; i < 23; ++i)
        for (int j = 0; j < 37; ++j)
            ramp.SetAt(i, j, std::uint8_t(i * 7 + j * 2));
    for (const char* ext : {"bmp", "png", "jpg", "tif", "gif", "bmp+trailer"})
    {
        const std::string name = std::string(ext) == "bmp+trailer" ? "r2.bmp" : std::string("r.") + ext;
        ASSERT_EQ(ramp.SavePixels(dir / name), PictOk) << ext;
        if (std::string(ext) == "bmp+trailer")
        {
            // Opened for appending, so the bytes follow the finished bitmap and its size field
            // does not include them.
            std::ofstream out(dir / name, std::ios::binary | std::ios::app);
            out << "Fiducial_Data_Begin" << std::string(16, '\x01');
        }
        const auto img = CKVRImage::FromFile((dir / name).string());
        ASSERT_EQ(img->GetLastStatus(), Ok) << ext << ": " << img->GetLastReason();
        ASSERT_EQ(img->GetWidth(), 37);
        ASSERT_EQ(img->GetHeight(), 23);
        KVRBitmapData data;
        ASSERT_EQ(img->LockBits({0, 0, 37, 23}, PixelFormat32bppRGB, data), Ok);
        int worst = 0;
        // Rows are Stride bytes apart and pixels 4 bytes wide. One colour byte per pixel is
        // compared, and the largest deviation is kept for the limit below.
        for (int i = 0; i < 23; ++i)
            for (int j = 0; j < 37; ++j)
                worst = std::max(worst, std::abs(int(data.Scan0[i * data.Stride + 4 * j]) - ramp.GetAt(i, j)));
        img->UnlockBits(data);
        EXPECT_LE(worst, std::string(ext) == "jpg" ? 12 : 0) << ext;
    }
#endif
    EXPECT_NE(p.SavePixels(dir / "t.xyz"), PictOk);
    // The folder "missing" was not created, so the file cannot be opened and the failure must come
    // back as a status.
    EXPECT_NE(p.SavePixels(dir / "missing" / "t.bmp"), PictOk);
    EXPECT_EQ(CEntityPict().SavePixels(dir / "e.bmp"), PictEmpty);
    std::filesystem::remove_all(dir);
}
