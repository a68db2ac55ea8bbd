#pragma once
// A picture entity over the caller's frame variables without copying, for
// device code that hands the frame to the picture library or the raster
// translator (which may replace the buffer, Rotate and Translate... do).
// Whatever happens to the picture, the destructor writes its width, height
// and pixel pointer back into the caller's variables and detaches the
// buffer, so destroying the picture never frees the caller's frame.
//
//     {
//         CLentPicture lent(frame);   // or (pnWidth, pnHeight, ppPixels)
//         nResult = TranslateRasterGMem2Pict(hBlock, &lent.Pict(), &options, false);
//     }   // the caller's variables now describe the translated frame
//
// Header only; a module that uses it links the picture library.
#include "CCameraFrame.h"
#include "CEntityPict.h"

#include <cstdint>

class CLentPicture
{
public:
    CLentPicture(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels)
        : m_pnWidth(pnWidth), m_pnHeight(pnHeight), m_ppPixels(ppPixels)
    {
        m_pict.m_nWidth = *pnWidth;
        m_pict.m_nHeight = *pnHeight;
        m_pict.m_pPixels = *ppPixels;
    }
    explicit CLentPicture(CCameraFrame& frame)
        : CLentPicture(frame.WidthVariable(), frame.HeightVariable(), frame.PixelsVariable())
    {
    }
    CLentPicture(const CLentPicture&) = delete;
    CLentPicture& operator=(const CLentPicture&) = delete;
    ~CLentPicture()
    {
        *m_pnWidth = m_pict.m_nWidth;
        *m_pnHeight = m_pict.m_nHeight;
        *m_ppPixels = m_pict.Detach();
    }

    CEntityPict& Pict() { return m_pict; }

private:
    CEntityPict m_pict;
    std::int32_t* m_pnWidth;
    std::int32_t* m_pnHeight;
    std::uint8_t** m_ppPixels;
};
