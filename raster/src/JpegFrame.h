#pragma once
// A JPEG from memory decoded straight into a picture, rotated, flipped and
// inverted on the way: a camera frame is decoded once, into its own
// buffer, with no image of it in between. The bytes are those the general
// road (CRasterFile) gives.
#include "KVRRasterTranslator.h"

#include <cstddef>
#include <cstdint>

// True when done here, with the translator's result in result (0, or 14
// when the progress callback stopped it). False when the data is no JPEG
// this road takes (not a JPEG, CMYK, a crop asked for) or the decode failed:
// the general road then translates it and says why it fails. A failed
// decode gives the picture back as it came, but for the rows it wrote into a
// buffer it kept: that takes complete markers with broken coded data, as a
// cut file is refused before the first row.
bool TranslateJpegToPict(const void* data, std::size_t size, CEntityPict* picture, const RasterOptions* options,
                         bool flipVertical, std::int32_t& result);
