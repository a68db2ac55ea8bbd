#pragma once
// Frames for the search tests: drawn scenes put straight into the station's
// frame, no camera needed.
#include "StationTestSupport.h"

#include "TestScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace searchtest {

inline void SetFrame(CMainFrame& frame, const std::vector<std::uint8_t>& pixels, int width, int height)
{
    State(frame).m_picFrame.Initialize(CEntityPict::FlagGrey, width, height, 100.0, 100.0, nullptr,
                                       pixels.data());
}

inline void SetFrame(CMainFrame& frame, const TestScene& scene)
{
    SetFrame(frame, RenderTestScene(scene), scene.nWidth, scene.nHeight);
}

inline TestScene Scene(int width, int height, int background, double noise = 0.0)
{
    TestScene s;
    s.nWidth = width;
    s.nHeight = height;
    s.nBackground = background;
    s.dNoise = noise;
    return s;
}

inline TestShape Shape(TestShape::Kind kind, double x, double y, double a, double b = 0.0, int grey = 30)
{
    TestShape s;
    s.kind = kind;
    s.x = x;
    s.y = y;
    s.a = a;
    s.b = b;
    s.grey = grey;
    return s;
}

// The circle method at 100 pixels per inch with 0.25 inch circles: 25 pixels.
inline void CircleMethod(CMainFrame& frame, double diameter = 0.25)
{
    Prefs(frame).m_nFindMethod = 0;
    Prefs(frame).m_dDiameter = diameter;
    Prefs(frame).m_dResolutionX = Prefs(frame).m_dResolutionY = 100.0;
}

// Random digitized pictures for the candidate filter's tests: speckle of a
// density below maxDensity percent, up to five blobs, and the picture eroded
// by a random cross (or not at all). next() draws the numbers, in this order.
struct SpeckleSizes
{
    int minWidth, widthSpan, minHeight, heightSpan, maxDensity, blobHeight, blobWidth;
};

template <class Next>
void RandomSpeckle(Next& next, const SpeckleSizes& sizes, CEntityPict& digitized, CEntityPict& eroded)
{
    const int w = sizes.minWidth + int(next() % unsigned(sizes.widthSpan));
    const int h = sizes.minHeight + int(next() % unsigned(sizes.heightSpan));
    digitized.Initialize(CEntityPict::FlagGrey, w, h, 100, 100, nullptr, nullptr);
    std::memset(digitized.m_pPixels, 255, std::size_t(w) * h);
    const int density = int(next() % unsigned(sizes.maxDensity));
    for (int k = 0; k < w * h; ++k)
        if (int(next() % 100) < density)
            digitized.m_pPixels[k] = 0;
    for (int b = int(next() % 6); b > 0; --b)
    {
        const int bi = int(next() % h), bj = int(next() % w);
        const int bh = 1 + int(next() % unsigned(sizes.blobHeight)), bw = 1 + int(next() % unsigned(sizes.blobWidth));
        for (int i = bi; i < std::min(h, bi + bh); ++i)
            for (int j = bj; j < std::min(w, bj + bw); ++j)
                digitized.SetAt(i, j, 0);
    }
    eroded = digitized;
    const int run = int(next() % 5);
    if (run >= 2)
        eroded.ErodeByCrossHair(run, run, 0, 255);
}

} // namespace searchtest
