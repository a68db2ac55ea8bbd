/*
 * Turns a grey picture into a 32-bit bottom-up bitmap plus one scale factor for the button.
 * SetPicture builds both, and GreenAt uses the same scale and row flip to go from a client point
 * back to a pixel.
 */
#include "CFidPreviewView.h"

#include <algorithm>

void CFidPreviewView::Clear()
{
    m_pBits.reset();
    m_bmi.biWidth = m_bmi.biHeight = 0;
}

void CFidPreviewView::SetPicture(const CEntityPict& picture, int clientWidth, int clientHeight)
{
    if (picture.IsEmpty())
    {
        Clear();
        return;
    }
    const int width = picture.m_nWidth, height = picture.m_nHeight;
    m_bmi.biWidth = width;
    m_bmi.biHeight = height;
    m_pBits.reset(new std::uint8_t[std::size_t(width) * std::size_t(height) * 4]);
    auto* out = reinterpret_cast<std::uint32_t*>(m_pBits.get());
    // Bottom-up, so picture row 0 is drawn at the top.
    for (int i = 0; i < height; ++i)
    {
        const std::uint8_t* src = picture.Row(i);
        std::uint32_t* dst = out + std::size_t(height - 1 - i) * std::size_t(width);
        for (int j = 0; j < width; ++j)
            dst[j] = 0xFF000000u | std::uint32_t(src[j]) * 0x010101u;
    }
    // The smaller ratio keeps the whole picture visible: 200x100 in a 100x100 client gives 0.5.
    m_dScale = std::min(double(clientWidth) / width, double(clientHeight) / height);
}

int CFidPreviewView::GreenAt(int x, int y) const
{
    if (!HasPicture() || m_dScale <= 0 || x < 0 || y < 0)
        return -1;
    // At scale 0.5, client x 30 is picture column 60.
    const int i = int(y / m_dScale), j = int(x / m_dScale);
    if (i >= m_bmi.biHeight || j >= m_bmi.biWidth)
        return -1;
    const std::uint8_t* px =
        m_pBits.get() +
        (std::size_t(m_bmi.biHeight - 1 - i) * std::size_t(m_bmi.biWidth) + std::size_t(j)) * 4;
    // Bytes run blue, green, red, alpha, so index 1 is green.
    return px[1];
}
