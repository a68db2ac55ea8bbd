/*
 * Turns Windows DIB memory into a QImage and paints it. SetBitmap checks the header, then unpacks
 * the pixels into an RGB32 image held top row first; Attach instead wraps the caller's 32-bit
 * buffer and records in m_bBottomUp whether its rows run upwards. Stretch reads that flag and
 * mirrors the painter for such a buffer, so both routes show the same picture. Both loaders begin
 * by dropping the previous bitmap, so a refused one leaves nothing to draw.
 */
#include "CDIBSectionLite.h"

#include <QPainter>
#include <cstdint>
#include <cstring>

namespace
{
// Counts the zero bits below a channel mask: 0x03E0 gives 5. The test for a zero mask ends a loop
// that would otherwise never meet a set bit.
int MaskShift(std::uint32_t mask)
{
    int s = 0;
    while (mask && !(mask & 1u))
    {
        mask >>= 1;
        ++s;
    }
    return s;
}

int MaskBits(std::uint32_t mask)
{
    mask >>= MaskShift(mask);
    int n = 0;
    while (mask & 1u)
    {
        mask >>= 1;
        ++n;
    }
    return n;
}

std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask)
{
    if (!mask)
        return 0;
    int bits = MaskBits(mask);
    std::uint32_t v = (pixel & mask) >> MaskShift(mask);
    // Wider channels keep their top eight bits. Leaving here also keeps the shift below from
    // reaching the full 32 bits.
    if (bits >= 8)
        return std::uint8_t(v >> (bits - 8));
    std::uint32_t max = (1u << bits) - 1u;
    // Adding half of max rounds to the nearest value, and full scale stays full: of 5 bits, 31
    // becomes 255 and 16 becomes (4080 + 15) / 31 = 132.
    return std::uint8_t((v * 255u + max / 2) / max);
}
} // namespace

bool CDIBSectionLite::Attach(const BITMAPINFOHEADER& h, const void* bits)
{
    DeleteObject();
    m_strError.clear();
    if (!bits || h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biWidth > 65535 || h.biHeight > 65535 || h.biHeight < -65535)
    {
        m_strError = "only a 32-bit uncompressed bitmap can be drawn in place (" + std::to_string(h.biWidth) +
                     " x " + std::to_string(h.biHeight) + ", " + std::to_string(h.biBitCount) + " bits)";
        return false;
    }
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Blue, green, red, alpha bytes are QImage's RGB32 on a little-endian machine.
    m_image = QImage(static_cast<const uchar*>(bits), h.biWidth, height, qsizetype(h.biWidth) * 4,
                     QImage::Format_RGB32);
    m_bBottomUp = h.biHeight > 0;
    return true;
}

bool CDIBSectionLite::SetBitmap(const BITMAPINFO* info, const void* bits)
{
    DeleteObject();
    m_strError.clear();
    if (!info || !bits)
    {
        m_strError = "no bitmap header or no pixels";
        return false;
    }
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bpp = h.biBitCount;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 65535 || h.biHeight > 65535 || h.biHeight < -65535)
    {
        m_strError =
            "bitmap of " + std::to_string(h.biWidth) + " x " + std::to_string(h.biHeight) + " pixels";
        return false;
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    {
        m_strError = std::to_string(bpp) + " bits per pixel are not supported";
        return false;
    }
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32)))
    {
        m_strError = "compression " + std::to_string(h.biCompression) + " is not supported";
        return false;
    }
    const int width = h.biWidth;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const bool bottomUp = h.biHeight > 0;
    const std::uint32_t rowBytes = DibRowBytes(width, bpp);
    const auto* base = static_cast<const std::uint8_t*>(bits);
    const auto* table = reinterpret_cast<const std::uint8_t*>(info) + h.biSize;
    int colours = 0;
    // A count of 0 means a full table, and one larger than the depth can index is cut: 300 at 8
    // bits becomes 256.
    if (bpp <= 8)
        colours = h.biClrUsed ? int(std::min<std::uint32_t>(h.biClrUsed, 1u << bpp)) : (1 << bpp);
    std::uint32_t masks[3] = {0, 0, 0};
    if (h.biCompression == BI_BITFIELDS)
        std::memcpy(masks, table, sizeof masks);
    else if (bpp == 16)
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    else if (bpp == 32)
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;

    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull())
    {
        m_strError = "no memory for the bitmap";
        return false;
    }
    for (int y = 0; y < height; ++y)
    {
        // Row 0 of the image is the last stored row of a bottom-up bitmap: with height 3, y = 0
        // reads row 2.
        const std::uint8_t* src = base + std::size_t(bottomUp ? height - 1 - y : y) * rowBytes;
        auto* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x)
        {
            if (bpp <= 8)
            {
                int index = 0;
                // Packed pixels start at the high end of a byte: at 4 bits, x = 5 is the low half
                // of byte 2; at 1 bit, x = 10 is bit 5 of byte 1.
                if (bpp == 8)
                    index = src[x];
                else if (bpp == 4)
                    index = (src[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
                else
                    index = (src[x / 8] >> (7 - (x & 7))) & 1;
                // An index past the table becomes black, since looking it up would read beyond the
                // colour entries.
                if (index < colours)
                {
                    const std::uint8_t* q = table + 4 * index;
                    dst[x] = qRgb(q[2], q[1], q[0]);
                }
                else
                    dst[x] = qRgb(0, 0, 0);
            }
            else if (bpp == 24)
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            else
            {
                std::uint32_t p =
                    bpp == 16 ? std::uint32_t(src[2 * x] | src[2 * x + 1] << 8)
                              : std::uint32_t(src[4 * x] | src[4 * x + 1] << 8 | src[4 * x + 2] << 16 |
                                              std::uint32_t(src[4 * x + 3]) << 24);
                dst[x] = qRgb(Channel(p, masks[0]), Channel(p, masks[1]), Channel(p, masks[2]));
            }
        }
    }
    m_image = img;
    return true;
}

bool CDIBSectionLite::Stretch(QPainter* painter, int x, int y, int width, int height, int srcX, int srcY,
                              int srcWidth, int srcHeight) const
{
    if (!painter || m_image.isNull() || width <= 0 || height <= 0)
        return false;
    if (srcWidth <= 0)
        srcWidth = m_image.width() - srcX;
    if (srcHeight <= 0)
        srcHeight = m_image.height() - srcY;
    if (srcWidth <= 0 || srcHeight <= 0)
        return false;
    if (!m_bBottomUp)
    {
        painter->drawImage(QRect(x, y, width, height), m_image, QRect(srcX, srcY, srcWidth, srcHeight));
        return true;
    }
    // Stored bottom row first: mirror the painter instead of the pixels.
    painter->save();
    // Mirrors about the middle of the destination: with y = 10 and height = 20, a point at 10
    // lands on 40 - 10 = 30 and one at 30 on 10, so the same area is covered.
    painter->translate(0, 2 * y + height);
    painter->scale(1, -1);
    // srcY counts from the top row, which is stored last: of 100 rows, 20 rows from srcY 10 are
    // stored rows 70 to 89.
    painter->drawImage(QRect(x, y, width, height), m_image,
                       QRect(srcX, m_image.height() - srcY - srcHeight, srcWidth, srcHeight));
    painter->restore();
    return true;
}
