#pragma once
// The candidate filter of the search on its two pictures: every 0-shape of
// the digitized picture that still has a 0 pixel in the eroded one, in the
// row order of that pixel, kept when it has about the expected size (object
// kinds: 0 nothing, 1 blob, 2 circle). The shapes found are marked covered
// (255) in the eroded picture.
#include "CEntityPict.h"
#include "CPictRgn.h"

#include <vector>

// Labels the 0-runs of the digitized picture once (8-connected, as the
// picture library's shapes) instead of filling each shape from its seed.
int FilterCandidates(const CEntityPict& digitized, CEntityPict& eroded, std::vector<CPictRgn>& list,
                     int expectedWidth, int expectedHeight, int flags);
// The plain form: seeds from the eroded picture, each shape measured and
// marked by CEntityPict::GetShapeBounds. The reference of the tests.
int FilterCandidatesByFill(const CEntityPict& digitized, CEntityPict& eroded, std::vector<CPictRgn>& list,
                           int expectedWidth, int expectedHeight, int flags);
