#pragma once
// A device-independent bitmap drawn with QPainter. SetBitmap copies the
// header and converts the pixels once; Stretch draws any part of it scaled.
#include "KVRCommonExport.h"
#include "KVRWinTypes.h"

#include <QImage>
#include <string>

class QPainter;

class KVRCOMMON_API CDIBSectionLite
{
public:
    // Takes 1, 4, 8 (with colour table), 16, 24 and 32 bits per pixel, BI_RGB
    // or BI_BITFIELDS, top-down or bottom-up. false (and an empty bitmap) for
    // anything else, with LastError() saying why.
    bool SetBitmap(const BITMAPINFO* info, const void* bits);
    // 32 bits per pixel BI_RGB only, top-down or bottom-up: draws straight
    // from the caller's pixels without a copy, so a view that rebuilds its
    // buffer every frame pays for no conversion. The pixels must stay alive
    // and in place until the next SetBitmap, Attach or DeleteObject.
    bool Attach(const BITMAPINFOHEADER& header, const void* bits);
    void DeleteObject()
    {
        m_image = QImage();
        m_bBottomUp = false;
    }
    bool IsValid() const { return !m_image.isNull(); }
    int GetWidth() const { return m_image.width(); }
    int GetHeight() const { return m_image.height(); }
    // Draws the source rectangle (in bitmap pixels, top row 0; width or height
    // <= 0: to the bitmap's edge) scaled into the destination rectangle.
    bool Stretch(QPainter* painter, int x, int y, int width, int height, int srcX = 0, int srcY = 0,
                 int srcWidth = -1, int srcHeight = -1) const;
    bool Draw(QPainter* painter, int x, int y) const
    {
        return Stretch(painter, x, y, GetWidth(), GetHeight());
    }
    // Top row first, except for an attached bottom-up buffer, which is shown
    // the right way up by Stretch but held here as stored.
    const QImage& Image() const { return m_image; }
    std::string LastError() const { return m_strError; }

private:
    QImage m_image;
    bool m_bBottomUp = false; // an attached bottom-up buffer: m_image holds it upside down
    std::string m_strError;
};
