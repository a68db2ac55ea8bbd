#pragma once
// Drawn camera scenes and grey image files for the tests: the frames the test
// camera plug-in serves, also usable in-process by the station's tests and
// benchmarks.
//
// Coordinates: x is the column, y the row, in pixels; the centre of pixel
// (row i, column j) is at (x, y) = (j, i). Shape edges are anti-aliased by
// area coverage, so a shape's grey-weighted centre lands on its sub-pixel
// position.
#include <cstdint>
#include <string>
#include <vector>

struct TestShape
{
    enum Kind
    {
        Circle, // a = diameter
        Ring,   // a = outer diameter, b = inner diameter
        Cross,  // a = arm length (tip to tip), b = bar thickness
        Ell,    // an L in a box of a x a centred on (x, y): bar up the left side, bar along the bottom; b = thickness
        Rect,   // a = width, b = height, centred on (x, y)
    };
    Kind kind = Circle;
    double x = 0.0;
    double y = 0.0;
    double a = 0.0;
    double b = 0.0;
    int grey = 30; // the mark's grey level
};

struct TestScene
{
    std::int32_t nWidth = 640;
    std::int32_t nHeight = 480;
    int nBackground = 200;
    // Linear brightness change: grey added runs from -d/2 at the left (top)
    // edge to +d/2 at the right (bottom) edge.
    double dGradientX = 0.0;
    double dGradientY = 0.0;
    // A bright spot (glare): nGlare * exp(-(r / dGlareRadius)^2) added around (x, y).
    double dGlareX = 0.0, dGlareY = 0.0, dGlareRadius = 0.0;
    int nGlare = 0;
    // A dark band (shadow): the rectangle [x0, x1] x [y0, y1] (pixel edges)
    // darker by nShadow; several may be given.
    struct Band
    {
        double x0, y0, x1, y1;
        int nShadow;
    };
    std::vector<Band> shadows;
    double dNoise = 0.0; // standard deviation of the Gaussian noise
    std::uint32_t nSeed = 1;
    std::vector<TestShape> shapes; // drawn in order over the background
};

// The scene as a frame (width x height bytes, rows top first). Sizes below 1
// or above 16384 give an empty frame.
std::vector<std::uint8_t> RenderTestScene(const TestScene& scene);

// Reads an 8-bit grey image: PGM ("P5" binary or "P2" text, maxval up to 255),
// PNG (any colour type, converted to grey), or, when nRawWidth and nRawHeight
// are given, a raw file of exactly that many bytes. false with a message that
// names the file and the reason.
bool LoadGreyImage(const std::string& strPath, std::int32_t nRawWidth, std::int32_t nRawHeight,
                   std::vector<std::uint8_t>& pixels, std::int32_t& nWidth, std::int32_t& nHeight,
                   std::string& strError);

// Writes a binary PGM; false when the file cannot be written.
bool SaveGreyPGM(const std::string& strPath, const std::uint8_t* pPixels, std::int32_t nWidth,
                 std::int32_t nHeight);
