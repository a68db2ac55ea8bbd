#pragma once
// The search's own kernels.
//
// The candidate filter of the search on its two pictures: every 0-shape of
// the digitized picture that still has a 0 pixel in the eroded one, in the
// row order of that pixel, kept when it has about the expected size (object
// kinds: 0 nothing, 1 blob, 2 circle). The shapes found are marked covered
// (255) in the eroded picture.
#include "CEntityPict.h"
#include "CPictRgn.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Shapes are 8-connected, as the picture library's; each is filled once, on
// one bit per pixel, from the first seed the row scan meets in it.
int FilterCandidates(const CEntityPict& digitized, CEntityPict& eroded, std::vector<CPictRgn>& list,
                     int expectedWidth, int expectedHeight, int flags);
// The same on one bit per pixel (rows as CEntityPict::CopyThresholded gives
// its object bits): the digitized picture's objects, and as seeds the
// eroded picture's. The shapes' bits are cleared from objects; nothing is
// marked, as no picture is read (a caller whose eroded picture came from
// these bits knows it all covered afterwards). -1: out of memory or masks
// too small for the size.
int FilterCandidatesOfBits(std::vector<std::uint64_t>& objects, const std::vector<std::uint64_t>& seeds,
                           std::int32_t width, std::int32_t height, std::vector<CPictRgn>& list, int expectedWidth,
                           int expectedHeight, int flags);
// The plain form: seeds from the eroded picture, each shape measured and
// marked by CEntityPict::GetShapeBounds. The reference of the tests.
int FilterCandidatesByFill(const CEntityPict& digitized, CEntityPict& eroded, std::vector<CPictRgn>& list,
                           int expectedWidth, int expectedHeight, int flags);

// v := trunc(x * v), clamped to 0..255, for x >= 0: the template method's
// normalization. A 16-pixel fixed-point path is taken when it reproduces the
// table of the double products exactly, else a table lookup.
void ScalePixelValues(std::uint8_t* pixels, std::size_t count, double x);
// The table lookup alone, the reference of the tests.
void ScalePixelValuesByTable(std::uint8_t* pixels, std::size_t count, double x);
// The table of those values: table[v] is what v becomes.
void ScaleTable(double x, std::uint8_t table[256]);
// The template method's normalization and digitizing in one read of a
// width x height picture's pixels: original (when not null) receives the
// pixels as they are, they are then scaled in place as ScalePixelValues
// scales them, and, when digitized is not null, it receives each scaled
// pixel digitized at threshold (below it 0, else 255) and objects the bits
// of its objects laid out as CEntityPict::CopyThresholded gives them.
// Returns the object count (0 without digitized). The buffers must not
// overlap.
std::int64_t ScaleAndDigitize(std::uint8_t* pixels, std::int64_t width, std::int64_t height, double x,
                              std::uint8_t* original, std::uint8_t* digitized, std::uint8_t threshold,
                              std::uint64_t* objects);

// The template score of one placement, the template's top-left pixel at
// (i, j) of the frame: D = 2 - 2 r, where r is the correlation coefficient of
// the template and the frame pixels under it, each taken about its own mean
// (the frame's over the part of the template that lies inside it). Template
// pixels outside the frame meet the patch's mean. D is 0 for an identical
// patch, whatever the brightness and contrast it is seen at and whatever
// surrounds it, about 2 for an unrelated or flat patch, 4 for the inverse.
// templ holds the template's sums (TemplateSums).
struct TemplateSums
{
    double mean = 0.0;        // sum / count
    double spread = 0.0;      // sum of (t - mean)^2 over the whole template
    std::int64_t sum = 0;
};
TemplateSums SumsOfTemplate(const CEntityPict& templ);
double PatchScore(const CEntityPict& frame, std::int32_t i, std::int32_t j, const CEntityPict& templ,
                  const TemplateSums& sums);
// The plain form, pixel by pixel in double: the reference of the tests.
double PatchScoreByPixels(const CEntityPict& frame, std::int32_t i, std::int32_t j, const CEntityPict& templ);

// The template scores of the placements around one candidate after another,
// each exactly PatchScore's value: the same integer sums go into the same
// formula. The template is widened to 16-bit lanes once, padded with zeros
// to whole vectors so that no row ends in a scalar tail. Window measures its
// placements wholly inside the frame at once: the pixel sums and squares
// from running column sums, the dot products a window column at a time, each
// frame row widened once for all the placements it lies under. Placements
// at the border go to PatchScore. frame, templ and sums must outlive the
// scorer.
class CPatchScorer
{
public:
    CPatchScorer(const CEntityPict& frame, const CEntityPict& templ, const TemplateSums& sums);
    // The placements (top-left pixels) [iFirst, iLast] x [jFirst, jLast]
    // that the next Score calls ask for; others are scored too, the plain way.
    void Window(std::int64_t iFirst, std::int64_t iLast, std::int64_t jFirst, std::int64_t jLast);
    double Score(std::int32_t i, std::int32_t j) const;

private:
    const CEntityPict& m_frame;
    const CEntityPict& m_templ;
    const TemplateSums& m_sums;
    static constexpr std::int32_t kPadRows = 7; // zero rows above and below the template
    std::int32_t m_lanes = 0;            // a template row padded to 16
    std::vector<std::int16_t> m_wide;    // the template, m_lanes per row
    // The window's placements wholly inside the frame, [m_pi0, m_pi0 + m_rows)
    // x [m_pj0, m_pj0 + m_cols), and the pixel sums, squares and dot products
    // of each.
    std::int32_t m_pi0 = 0, m_pj0 = 0, m_rows = 0, m_cols = 0;
    std::vector<std::int64_t> m_boxSum, m_boxSquares, m_dots; // m_cols per row
    std::vector<std::int32_t> m_fitRows; // per column: the first rows scored from the above
};
// The scorer's dot product and the scaling take AVX2 where the machine has
// it; false lets the tests run the SSE2 ones there too. Returns false when AVX2 was asked
// for and is not there. Not thread-safe.
bool PatchScorerUseAvx2(bool use);

// The mean of the size x size box around each pixel (size odd, at least 1),
// rounded to the nearest value; the border rows and columns repeat outwards.
// out takes in's size and description; false when out of memory (out is
// then empty).
bool BoxMean(const CEntityPict& in, CEntityPict& out, std::int32_t size);

// The threshold cuts into the light class's own spread of grey levels (the
// background's noise) rather than below it: the mean of the pixels at or
// above it lies less than three of their standard deviations above it. A
// frame without both classes does not.
bool SplitsItsNoise(const CEntityPict& frame, std::uint8_t threshold);
// The box sizes a faint mark's search smooths the frame with, in turn, for
// a mark this many pixels across; 0 past the last. A k x k mean takes the
// noise down k-fold and keeps a straight edge where it was at the midpoint
// threshold: first 5 x 5 (3 x 3 for a mark under 15 pixels), then a third
// of the mark across, for fainter marks, where that is larger.
int FaintSmoothing(int across, int step);
// Takes the light out of a picture: v := v - (the size x size BoxMean
// around it) + 128, clamped to 0..255; light is the work space. False when
// out of memory (the picture is then unchanged).
bool EvenLight(CEntityPict& picture, std::int32_t size, CEntityPict& light);
