// Frames the simulated camera sends: drawn grey pictures with one dark mark,
// encoded as JPEG or BMP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smartcam
{

enum class MarkKind
{
    Circle,
    Cross,
    L,
    Ring
};

const char* MarkName(MarkKind k);
std::optional<MarkKind> ParseMarkKind(const std::string& s);

struct Grey
{
    int nWidth = 0, nHeight = 0;
    std::vector<uint8_t> pixels; // rows top first, nWidth bytes each
    uint8_t At(int nRow, int nCol) const { return pixels[static_cast<size_t>(nRow) * nWidth + nCol]; }
};

// A background of grey nBackground with one mark of grey nInk, its bounding
// box nSize pixels wide centred on (nRow, nCol). The circle is a filled disc,
// the ring an annulus, the cross two bars, the L a bar down the left and one
// along the bottom of the box; bars and the ring are nSize/5 thick (at least 2).
Grey DrawMark(int nWidth, int nHeight, uint8_t nBackground, uint8_t nInk, MarkKind kind, int nRow, int nCol,
              int nSize);

// The encoded file; empty with strError on failure.
std::vector<uint8_t> EncodeJpeg(const Grey& g, int nQuality, std::string& strError);
std::vector<uint8_t> EncodeBmp(const Grey& g); // 8-bit, grey palette, bottom-up

} // namespace smartcam
