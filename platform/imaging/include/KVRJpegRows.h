#pragma once
// A JPEG decoded straight into rows its caller owns. A camera frame is
// decoded once into the frame's own buffer; making an image of it first and
// copying that out would touch every pixel a second time.
#include "KVRImage.h"

#include <cstddef>
#include <cstdint>
#include <string>

class IKVRJpegRows
{
public:
    // The size, the resolution in dots per inch (96 when the file gives
    // none) and the rows' kind: grey, one byte a pixel, or blue, green, red
    // and a byte unused, four. False stops before anything is decoded.
    virtual bool Begin(int width, int height, double dpiX, double dpiY, bool grey) = 0;
    // Where decoded row y goes. Rows are asked for in order, at most 16
    // ahead of the last one finished; a row asked for twice is the same row.
    virtual std::uint8_t* Row(int y) = 0;
    // Rows first .. end - 1 hold their pixels. False stops the decode.
    virtual bool Rows(int first, int end) = 0;

protected:
    ~IKVRJpegRows() = default;
};

// Ok when every row was delivered; otherwise why not (a CMYK JPEG is
// UnknownImageFormat, the caller's Begin or Rows saying stop is
// WrongState). Pixels, resolution, checks and limits are those of
// CKVRImage::FromMemory, so that a refusal here is refused there too.
KVRImageStatus KVRDecodeJpegRows(const void* data, std::size_t size, IKVRJpegRows& rows, std::string* reason = nullptr);
