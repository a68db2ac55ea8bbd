#pragma once
// Helpers of the translator's tests: temp folders, the module's log, small
// bitmaps built byte by byte, and ImageMagick as an independent encoder and
// decoder.
#include "CEntityPict.h"
#include "KVRRasterTranslator.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rastertest
{
using Bytes = std::vector<std::uint8_t>;

std::filesystem::path TempDir();
// The translator logs to a fresh temp log for each test; this reads it back.
void ResetLog();
std::string LogText();

// A bitmap header with its colour table or masks, as a caller would pass it.
struct Dib
{
    Bytes header; // BITMAPINFOHEADER (or a larger version) + colour table / masks
    Bytes bits;
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(header.data()); }
};
// width x height, bits per pixel, compression; palette as 0x00RRGGBB; masks after the header for bit fields.
Dib MakeDib(int width, int height, int bitCount, std::uint32_t compression = 0,
            const std::vector<std::uint32_t>& palette = {}, const std::vector<std::uint32_t>& masks = {});
// Row y (top first) of a bottom-up DIB.
std::uint8_t* DibRow(Dib& dib, int y);
// The DIB as a .bmp file (14-byte file header in front).
Bytes BmpFile(const Dib& dib);
// An 8-bit grey bitmap whose pixel (i, j) is value(i, j).
Bytes GreyBmp(int width, int height, std::uint8_t (*value)(int i, int j));

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// Runs a program with an argument vector (no shell), 60 s at most; its exit code or -1.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);
bool HaveImageMagick();
// ImageMagick's own decoding of a file as 8-bit RGBA, rows top first.
bool DecodeWithImageMagick(const std::filesystem::path& path, int width, int height, Bytes& rgba);
// ImageMagick convert with these arguments; its exit code.
int RunConvert(const std::vector<std::string>& args);

// Translates an encoded image from memory into the picture.
std::int32_t TranslateBytes(const Bytes& bytes, CEntityPict& picture, const RasterOptions* options = nullptr,
                            bool flip = false);
std::vector<std::uint8_t> Pixels(const CEntityPict& picture);
} // namespace rastertest
