#pragma once
// A picture scaled to fit a small button: the template preview of the
// fiducial panel and the two pictures of the colour-parameter dialog. The
// plain part; CFidPreviewWidget draws it and reports the pixel under the mouse.
#include "CEntityPict.h"
#include "KVRWinTypes.h"

#include <cstdint>
#include <memory>

class CFidPreviewView
{
public:
    // Rebuilds the display buffer (grey in blue, green and red) and the scale
    // that fits the picture into the client size. An empty picture shows nothing.
    void SetPicture(const CEntityPict& picture, int clientWidth, int clientHeight);
    void Clear();
    bool HasPicture() const { return m_bmi.biWidth > 0 && m_bmi.biHeight > 0 && m_pBits; }
    // The green of the display pixel under a client point; -1 off the picture.
    int GreenAt(int x, int y) const;

    BITMAPINFOHEADER m_bmi{40, 0, 0, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::unique_ptr<std::uint8_t[]> m_pBits;
    double m_dScale = 1.0;
};
