#pragma once
// A grey baseline JPEG frame decoded straight into the frame buffer, rows in
// the frame's order: the bytes the raster translator makes of it (the same
// decoder and integer transform), without the bitmap between.
#include <cstddef>
#include <cstdint>
#include <functional>

// buffer(width, height) gives room for width x height bytes, or null. True
// when the frame was decoded into it (ink: 255 minus the grey); false, with
// nothing written, for anything else (a colour or progressive JPEG, another
// format, a damaged frame, no buffer): the caller then takes the translator.
bool DecodeGreyJpeg(const std::uint8_t* data, std::size_t size, bool ink,
                    const std::function<std::uint8_t*(std::int32_t width, std::int32_t height)>& buffer);

// The frame is a JPEG coded sequentially (SOF0 or SOF1) and names its size
// before its first scan: decoding it costs at most one pass over its data.
bool IsSequentialJpeg(const std::uint8_t* data, std::size_t size);
