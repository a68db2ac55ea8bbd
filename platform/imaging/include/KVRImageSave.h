#pragma once
// Saving an 8-bit grey picture as an image file: the one call the picture
// library needs from the imaging layer.
#include <cstdint>
#include <string>

// Writes width x height grey pixels (rows top first, stride bytes from one row
// to the next) to path in the format its extension names, case-insensitive:
// bmp (8-bit, grey palette, bottom-up), jpg/jpeg (grey, quality 75), png
// (8-bit grey), tif/tiff (8-bit grey, LZW), gif (grey palette). dpiX/dpiY are
// stored where the format has room (values <= 0 store 96).
// Returns 0 on success; otherwise 1 with the reason in *reason (when given)
// and no file left behind.
int KVRSaveGreyImage(const std::string& path, const std::uint8_t* pixels, int width, int height, int stride,
                     double dpiX, double dpiY, std::string* reason = nullptr);
