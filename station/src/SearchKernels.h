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

// Labels the 0-runs of the digitized picture once (8-connected, as the
// picture library's shapes) instead of filling each shape from its seed.
int FilterCandidates(const CEntityPict& digitized, CEntityPict& eroded, std::vector<CPictRgn>& list,
                     int expectedWidth, int expectedHeight, int flags);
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
