#pragma once
// Frames for the search tests: drawn scenes put straight into the station's
// frame, no camera needed.
#include "StationTestSupport.h"

#include "TestScene.h"

#include <cmath>
#include <cstring>

namespace searchtest {

inline void SetFrame(CMainFrame& frame, const std::vector<std::uint8_t>& pixels, int width, int height)
{
    frame.m_picFrame.Initialize(CEntityPict::FlagGrey, width, height, 100.0, 100.0, nullptr, pixels.data());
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
    frame.m_nFindMethod = 0;
    frame.m_dDiameter = diameter;
    frame.m_dResolutionX = frame.m_dResolutionY = 100.0;
}

} // namespace searchtest
