/*
 * Turns a grey picture into a 32-bit display buffer and keeps the zoom, scroll and tool that
 * relate it to the window. RefreshImage fills the buffer and draws the find result into it;
 * RefreshImageLater only sizes it and leaves the fill to FillPending. Scroll positions are in
 * picture pixels: a client point divided by the zoom, plus the scroll, gives the picture point.
 * Scroll ranges depend on picture, window and zoom, so they are recomputed when one of these
 * changes. Mouse and menu events adjust this state, and Plan derives from it what to paint.
 */
#include "CTelvaneView.h"

#include "CRowWorkers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Rounds halves away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(double v)
{
    return int(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}
// Cuts toward zero, so -0.5 becomes 0. PictureAt therefore refuses negative points before it
// converts them.
int Trunc(double v)
{
    return int(v);
}

// One grey row to blue, green, red, alpha. greenRed false: the template
// method's frame, blue only, so that the template laid over it stands out.
// Runs once per frame over every pixel, so 16 pixels at a time where the
// processor has SSE2 (every x86-64 does). greenRed is a template argument:
// as a plain one its test stayed inside the loop and cost a fifth of the fill.
template <bool greenRed>
void GreyRow(const std::uint8_t* src, std::uint8_t* dst, int width)
{
    int j = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    const __m128i zero = _mm_setzero_si128();
    // Stops before a block would read past the row; the loop below does the rest. A width of 1000
    // takes 62 blocks and leaves 8 pixels.
    for (; j + 16 <= width; j += 16)
    {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
        // Each grey byte spread to blue (and green and red), alpha 255.
        const __m128i second = greenRed ? g : zero;
        // Pairing the bytes and then the 16-bit pairs repeats each grey value four times, and the
        // OR below sets the top byte to 255: 0x40 becomes 0xFF404040. With zero as partner only
        // the lowest byte, blue, keeps the value: 0xFF000040.
        const __m128i lo = _mm_unpacklo_epi8(g, second), hi = _mm_unpackhi_epi8(g, second);
        const __m128i p0 = _mm_unpacklo_epi16(lo, greenRed ? lo : zero);
        const __m128i p1 = _mm_unpackhi_epi16(lo, greenRed ? lo : zero);
        const __m128i p2 = _mm_unpacklo_epi16(hi, greenRed ? hi : zero);
        const __m128i p3 = _mm_unpackhi_epi16(hi, greenRed ? hi : zero);
        // Ordinary stores: a frame's buffer (5 MB at 1280 x 1024) fits the
        // last-level cache, where the paint reads it straight after;
        // streaming it around the cache measured twice as slow.
        auto* out = reinterpret_cast<__m128i*>(dst + std::size_t(j) * 4);
        _mm_storeu_si128(out + 0, _mm_or_si128(p0, alpha));
        _mm_storeu_si128(out + 1, _mm_or_si128(p1, alpha));
        _mm_storeu_si128(out + 2, _mm_or_si128(p2, alpha));
        _mm_storeu_si128(out + 3, _mm_or_si128(p3, alpha));
    }
#endif
    // The multiplication copies the grey value into the chosen channels, 0x40 times 0x010101 being
    // 0x404040, so these pixels come out the same as those of the blocks above.
    const std::uint32_t mul = greenRed ? 0x010101u : 0x000001u;
    for (; j < width; ++j)
    {
        const std::uint32_t v = 0xFF000000u | std::uint32_t(src[j]) * mul;
        // A copy of four bytes needs no alignment of dst; on a little-endian machine it puts blue
        // first.
        std::memcpy(dst + std::size_t(j) * 4, &v, 4);
    }
}
} // namespace

void CTelvaneView::SetClientSize(int width, int height)
{
    m_nClientWidth = std::max(0, width);
    m_nClientHeight = std::max(0, height);
    // Best fit stays the best fit as the window grows or shrinks.
    if (m_nFitMode == FitBest)
        BestFit();
    UpdateScrollRanges();
}

// Rebuilds the boxes to lay over the picture, in picture rows and columns with the last ones
// included. Without a shown result or a live overlay the list stays empty.
void CTelvaneView::SetOverlay(const ViewPictures& src)
{
    m_overlay.clear();
    m_bOverlayLive = false;
    // Over the live feed: the last result, or without one the expected size
    // in the middle of the picture, as an aim for the camera.
    const bool live = src.bLive && m_bLiveOverlay;
    if (!src.bShowResult && !live)
        return;
    // Set when the boxes lie over the live feed rather than over a shown result.
    m_bOverlayLive = !src.bShowResult;
    const bool result = src.bShowResult || src.bLastResult;
    const CEntityPict* frame = src.pFrame;
    const int midI = frame ? frame->m_nHeight / 2 : 0, midJ = frame ? frame->m_nWidth / 2 : 0;
    if (src.nFindMethod == 1)
    {
        if (!src.pTemplate || src.pTemplate->IsEmpty())
            return;
        const CEntityPict& t = *src.pTemplate;
        // A match above 1e10 counts as nothing found, and then neither branch adds a box. The last
        // row is part of the box: a template 50 rows high found at row 100 ends at 149. Without a
        // result the same size is centred: in 1024 rows it runs from 487 to 536.
        if (result && src.dMatch <= 1e10)
            m_overlay.push_back({src.nFoundI, src.nFoundJ, src.nFoundI + t.m_nHeight - 1,
                                 src.nFoundJ + t.m_nWidth - 1, true, OverlayBox::Found});
        else if (!result)
            m_overlay.push_back({midI - t.m_nHeight / 2, midJ - t.m_nWidth / 2, midI - t.m_nHeight / 2 + t.m_nHeight - 1,
                                 midJ - t.m_nWidth / 2 + t.m_nWidth - 1, false, OverlayBox::Expected});
        return;
    }
    // Half the expected size in pixels, with the Y resolution for rows and the X resolution for
    // columns. A diameter of 0.5 at a resolution of 100 gives 25.
    const int hi = RoundHalfAway(src.dDiameter * src.dResolutionY / 2.0);
    const int hj = RoundHalfAway(src.dDiameter * src.dResolutionX / 2.0);
    int ci = src.nFoundI, cj = src.nFoundJ;
    if (!result)
    {
        ci = midI;
        cj = midJ;
    }
    else if (src.dMatch > 1e10)
    {
        // Nothing was found, so the expected size is shown in the top left corner: with hi at 25
        // it covers rows 0 to 50.
        ci = hi;
        cj = hj;
    }
    if (hi > 0 || hj > 0)
        m_overlay.push_back({ci - hi, cj - hj, ci + hi, cj + hj, false, OverlayBox::Expected});
    const CPictRgn& r = src.rcFound;
    // A region whose last row or column lies before its first is empty and gets no box.
    if (result && src.dMatch <= 1e10 && r.m_nLastI >= r.m_nFirstI && r.m_nLastJ >= r.m_nFirstJ)
        m_overlay.push_back({r.m_nFirstI, r.m_nFirstJ, r.m_nLastI, r.m_nLastJ, true, OverlayBox::Found});
}

// The left margin that centres a picture narrower than the window: 800 pixels at zoom 1 in a
// window of 1000 leave 100. PictureAt does not subtract it; the points given there count from the
// picture's corner.
int CTelvaneView::OriginX() const
{
    if (!HasPicture() || m_dZoom <= 0)
        return 0;
    return std::max(0, (m_nClientWidth - RoundHalfAway(m_bmih.biWidth * m_dZoom)) / 2);
}

int CTelvaneView::OriginY() const
{
    if (!HasPicture() || m_dZoom <= 0)
        return 0;
    return std::max(0, (m_nClientHeight - RoundHalfAway(m_bmih.biHeight * m_dZoom)) / 2);
}

void CTelvaneView::ZoomAt(bool in, int x, int y)
{
    if (!HasPicture() || m_dZoom <= 0)
        return;
    // The picture point under the cursor has to be taken before the zoom changes. The scroll is
    // then solved so that this point stays under the cursor: at zoom 1, scroll 0 and x 120, a step
    // to 1.2 shows 120 / 1.2 = 100 pixels to the left of it, so the scroll becomes 20.
    const double pj = x / m_dZoom + m_nScrollX, pi = y / m_dZoom + m_nScrollY;
    in ? ZoomIn() : ZoomOut();
    // The zoom step has already updated the ranges, so this clamps to the new limits. Near an edge
    // the point may move away from the cursor.
    m_nScrollX = std::clamp(Trunc(pj - x / m_dZoom), 0, m_nRangeX);
    m_nScrollY = std::clamp(Trunc(pi - y / m_dZoom), 0, m_nRangeY);
}

// A zoom of 0.64 reads "64 %", or "Best fit 64 %" while the view follows the window; without a
// picture the text is empty.
std::string CTelvaneView::ZoomText() const
{
    if (!HasPicture())
        return std::string();
    const std::string percent = std::to_string(RoundHalfAway(m_dZoom * 100.0)) + " %";
    return m_nFitMode == FitBest ? "Best fit " + percent : percent;
}

void CTelvaneView::Allocate(int width, int height)
{
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    // Only the number of pixels counts, so a frame of the same size, or 600 x 800 after 800 x 600,
    // reuses the buffer. Its old content stays until the rows are filled. The max keeps a negative
    // height from turning into a huge unsigned number.
    if (!m_pDisplayBits || std::size_t(m_bmih.biWidth) * std::size_t(std::max(0, m_bmih.biHeight)) != pixels)
        m_pDisplayBits.reset(new std::uint8_t[pixels * 4]);
    m_bmih.biWidth = width;
    m_bmih.biHeight = height;
}

// flags 2 asks for the digitized picture and 0 follows the source's own setting; any other value
// gives the frame.
const CEntityPict* CTelvaneView::Shown(const ViewPictures& src, int flags)
{
    const bool digitized = flags == 2 || (flags == 0 && src.bDigitizedView);
    return digitized ? src.pDigitized : src.pFrame;
}

// Takes over the new size and overlay at once, so zoom and scroll work with the right picture, but
// leaves the pixels to FillPending. Until then the buffer does not hold this picture. A further
// call before the fill replaces the waiting one, so frames that come faster than they are filled
// are skipped.
void CTelvaneView::RefreshImageLater(const ViewPictures& src, int flags)
{
    SetOverlay(src);
    const CEntityPict* pict = Shown(src, flags);
    if (!pict || pict->IsEmpty())
    {
        // There is nothing to fill, so the picture is dropped at once, together with any fill
        // still waiting.
        RefreshImage(src, flags);
        return;
    }
    Allocate(pict->m_nWidth, pict->m_nHeight);
    // Copies the pointers, not the pictures: these have to stay alive and in place until
    // FillPending has run.
    m_pending = src;
    m_nPendingFlags = flags;
    m_bPending = true;
    UpdateScrollRanges();
}

bool CTelvaneView::FillPending()
{
    if (!m_bPending)
        return false;
    // This also clears m_bPending, so a second call returns false without filling again.
    RefreshImage(m_pending, m_nPendingFlags);
    return true;
}

void CTelvaneView::RefreshImage(const ViewPictures& src, int flags)
{
    SetOverlay(src);
    // A direct refresh replaces a waiting one; otherwise FillPending would later put the older
    // picture back.
    m_bPending = false;
    const CEntityPict* pict = Shown(src, flags);
    if (!pict || pict->IsEmpty())
    {
        m_pDisplayBits.reset();
        m_bmih.biWidth = m_bmih.biHeight = 0;
        UpdateScrollRanges();
        return;
    }
    const int width = pict->m_nWidth, height = pict->m_nHeight;
    Allocate(width, height);

    const bool templateOverlay = src.bShowResult && src.nFindMethod == 1;
    // Touches only the rows it is given, so slices can run on several threads without a lock. It
    // refers to locals of this method, which is sound because Run returns only after the last
    // slice.
    auto rows = [&](int first, int end)
    {
        if (templateOverlay)
            for (int i = first; i < end; ++i)
                GreyRow<false>(pict->Row(i), BufferRow(i), width);
        else
            for (int i = first; i < end; ++i)
                GreyRow<true>(pict->Row(i), BufferRow(i), width);
    };
    // Waking the workers costs about what they save on a 1.3 MP frame (an
    // 80 us fill that stays in the cache) and loses on smaller ones; from
    // 4 MP, where the buffer outgrows the cache, four cores fill it 1.5-4x
    // faster than one.
    if (std::size_t(width) * std::size_t(height) >= (std::size_t(1) << 22))
        CRowWorkers::Shared().Run(height, rows);
    else
        rows(0, height);

    if (templateOverlay)
    {
        if (src.pTemplate && !src.pTemplate->IsEmpty())
        {
            const CEntityPict& t = *src.pTemplate;
            // Limits the template to the part that lies on the frame. Found at row -10, it starts
            // with its own row 10, which lands on the frame's row 0.
            const int i0 = std::max(0, -src.nFoundI), i1 = std::min(t.m_nHeight, height - src.nFoundI);
            const int j0 = std::max(0, -src.nFoundJ), j1 = std::min(t.m_nWidth, width - src.nFoundJ);
            for (int i = i0; i < i1; ++i)
            {
                const std::uint8_t* trow = t.Row(i);
                std::uint8_t* row = BufferRow(src.nFoundI + i);
                for (int j = j0; j < j1; ++j)
                {
                    std::uint8_t* px = row + std::size_t(src.nFoundJ + j) * 4;
                    // Blue keeps the frame's grey from GreyRow<false>, green takes the template's
                    // grey and red is full.
                    px[1] = trow[j];
                    px[2] = 255;
                }
            }
        }
    }
    else if (src.bShowResult && src.nFindMethod == 0)
    {
        // The same size and the same fallback for a missing match as in SetOverlay; a change to
        // one has to be made in the other, or the buffer and the overlay would show different
        // boxes.
        const int hi = RoundHalfAway(src.dDiameter * src.dResolutionY / 2.0);
        const int hj = RoundHalfAway(src.dDiameter * src.dResolutionX / 2.0);
        int ci = src.nFoundI, cj = src.nFoundJ;
        if (src.dMatch > 1e10)
        {
            ci = hi;
            cj = hj;
        }
        DrawBox(ci - hi, cj - hj, ci + hi, cj + hj, false);
        const CPictRgn& r = src.rcFound;
        // Drawn last, so the found box lies on top of the expected one where they cross.
        DrawBox(r.m_nFirstI, r.m_nFirstJ, r.m_nLastI, r.m_nLastJ, true);
    }
    UpdateScrollRanges();
}

void CTelvaneView::ResetView(const ViewPictures& source)
{
    // Comes first, because BestFit needs the size of the new picture.
    RefreshImage(source, 0);
    // These values remain when BestFit returns early without a picture; the zoom of 1 also remains
    // while the window has no size.
    m_dZoom = 1.0;
    m_nFitMode = FitNormal;
    m_nScrollX = m_nScrollY = 0;
    BestFit();
}

// Draws the frame of a box into the display buffer, over the pixels there. With cross it is cyan
// and gets centre lines, without it is blue.
void CTelvaneView::DrawBox(int firstI, int firstJ, int lastI, int lastJ, bool cross)
{
    if (!HasPicture())
        return;
    const int width = m_bmih.biWidth, height = m_bmih.biHeight;
    firstI = std::max(firstI, 0);
    firstJ = std::max(firstJ, 0);
    // A negative last row, like one past the end, means the picture's last row. A box of 0, 0, -1,
    // -1 therefore frames the whole picture.
    if (lastI < 0 || lastI > height - 1)
        lastI = height - 1;
    if (lastJ < 0 || lastJ > width - 1)
        lastJ = width - 1;
    const std::uint8_t green = cross ? 255 : 0;
    // A first row or column beyond the picture stays as given, so every pixel
    // is checked rather than trusting the box.
    auto set = [&](int i, int j)
    {
        if (i < 0 || j < 0 || i >= height || j >= width)
            return;
        std::uint8_t* px = BufferRow(i) + std::size_t(j) * 4;
        px[0] = 255;
        px[1] = green;
        px[2] = 0;
    };
    for (int i = firstI; i <= lastI; ++i)
    {
        set(i, firstJ);
        set(i, lastJ);
    }
    for (int j = firstJ; j <= lastJ; ++j)
    {
        set(firstI, j);
        set(lastI, j);
    }
    if (cross)
    {
        // A centre between two pixels goes to the higher one: columns 10 and 15 give 12.5, drawn
        // at 13.
        const int cj = RoundHalfAway((firstJ + lastJ) / 2.0), ci = RoundHalfAway((firstI + lastI) / 2.0);
        for (int i = firstI; i <= lastI; ++i)
            set(i, cj);
        for (int j = firstJ; j <= lastJ; ++j)
            set(ci, j);
    }
}

void CTelvaneView::ZoomIn()
{
    if (!HasPicture())
        return;
    // The limit is tested before the step, so the zoom can end above it: 10 still becomes 12. Past
    // the limit the fit mode stays as it is, since nothing changed.
    if (m_dZoom <= 10)
    {
        m_dZoom *= 1.2;
        m_nFitMode = FitNone;
    }
    UpdateScrollRanges();
}

void CTelvaneView::ZoomOut()
{
    if (!HasPicture())
        return;
    // Here too the test comes before the step, so a zoom of 0.1 still shrinks to about 0.083.
    if (m_dZoom >= 0.1)
    {
        m_dZoom /= 1.2;
        m_nFitMode = FitNone;
    }
    UpdateScrollRanges();
}

void CTelvaneView::NormalSize()
{
    if (!HasPicture())
        return;
    m_nScrollX = m_nScrollY = 0;
    m_dZoom = 1.0;
    m_nFitMode = FitNormal;
    UpdateScrollRanges();
}

void CTelvaneView::BestFit()
{
    if (!HasPicture())
        return;
    // A window not laid out yet has no size; a zoom of 0 would break every
    // mapping back to the picture, so the zoom waits for a real size.
    if (m_nClientWidth > 0 && m_nClientHeight > 0)
        m_dZoom =
            std::min(double(m_nClientWidth) / m_bmih.biWidth, double(m_nClientHeight) / m_bmih.biHeight);
    // Set even when the window has no size yet: the next SetClientSize sees this mode and calls
    // BestFit again. With a size, the tighter direction decides: a picture of 1600 x 1000 in a
    // window of 800 x 600 gives 0.5, not 0.6.
    m_nFitMode = FitBest;
    m_nScrollX = m_nScrollY = 0;
    UpdateScrollRanges();
}

// Returns false for an id it does not handle, so the caller can pass it on. Zoom and size commands
// act at once, while pan and zoom window only choose the tool for the next drag.
bool CTelvaneView::OnCommand(int id)
{
    switch (id)
    {
    case IdZoomIn:
        ZoomIn();
        return true;
    case IdZoomOut:
        ZoomOut();
        return true;
    case IdPan:
        m_nTool = ToolPan;
        return true;
    case IdZoomWindow:
        m_nTool = ToolZoomWindow;
        return true;
    case IdNormalSize:
        NormalSize();
        return true;
    case IdBestFit:
        BestFit();
        return true;
    default:
        return false;
    }
}

// Tool and fit mode are independent, so one item of each pair can be checked at the same time.
// After a zoom step neither size item is.
bool CTelvaneView::IsChecked(int id) const
{
    switch (id)
    {
    case IdPan:
        return m_nTool == ToolPan;
    case IdZoomWindow:
        return m_nTool == ToolZoomWindow;
    case IdNormalSize:
        return m_nFitMode == FitNormal;
    case IdBestFit:
        return m_nFitMode == FitBest;
    default:
        return false;
    }
}

void CTelvaneView::UpdateScrollRanges()
{
    if (!HasPicture() || m_dZoom <= 0)
    {
        m_nRangeX = m_nRangeY = 0;
        return;
    }
    // The furthest scroll at which the picture still fills the window, in picture pixels. A
    // picture 1280 wide in a window of 800 can scroll by 480 at zoom 1 and by 880 at zoom 2.
    m_nRangeX = std::max(0, Trunc(m_bmih.biWidth - m_nClientWidth / m_dZoom));
    m_nRangeY = std::max(0, Trunc(m_bmih.biHeight - m_nClientHeight / m_dZoom));
}

void CTelvaneView::OnScroll(int bar, int code, int pos)
{
    const int client = bar == 0 ? m_nClientWidth : m_nClientHeight;
    // A reference, so the assignment at the end moves the scroll position of the chosen bar; bar 0
    // is the horizontal one.
    int& scroll = bar == 0 ? m_nScrollX : m_nScrollY;
    const int range = bar == 0 ? m_nRangeX : m_nRangeY;
    int target;
    switch (code)
    {
    case LineUp:
        // A sixteenth of the window for a line and half of it for a page, with 1 added in both
        // directions. In a window of 800 a line goes 49 back or 51 forward, a page 399 back or 401
        // forward.
        target = scroll + (-client) / 16 + 1;
        break;
    case LineDown:
        target = scroll + client / 16 + 1;
        break;
    case PageUp:
        target = scroll + (-client) / 2 + 1;
        break;
    case PageDown:
        target = scroll + client / 2 + 1;
        break;
    case ThumbPosition:
    case ThumbTrack:
        target = pos;
        break;
    default:
        return;
    }
    // A step past either end is dropped, not clamped.
    if (target < 0 || target > range)
        return;
    scroll = target;
}

void CTelvaneView::PanBy(int dx, int dy)
{
    if (!HasPicture() || m_dZoom <= 0)
        return;
    const int width = m_bmih.biWidth, height = m_bmih.biHeight;
    int x = m_nScrollX, y = m_nScrollY;
    // A direction in which the whole picture fits the window keeps its scroll.
    if (Trunc(width - m_nClientWidth / m_dZoom) > 0)
    {
        x = std::max(0, m_nScrollX + dx);
        // Stops where the picture's edge meets the window's edge. With a picture of 1280, a window
        // of 800 and zoom 1, moving from 470 by 50 ends at 480.
        if (m_nClientWidth / m_dZoom + x > width)
            x = Trunc(width - m_nClientWidth / m_dZoom);
    }
    if (Trunc(height - m_nClientHeight / m_dZoom) > 0)
    {
        y = std::max(0, m_nScrollY + dy);
        if (m_nClientHeight / m_dZoom + y > height)
            y = Trunc(height - m_nClientHeight / m_dZoom);
    }
    m_nScrollX = x;
    m_nScrollY = y;
}

// Converts a client point to a picture row i and column j. Both are also written when the point
// lies past the right or lower edge and the result is false, so use them only after a true result.
bool CTelvaneView::PictureAt(int x, int y, int& i, int& j) const
{
    if (!HasPicture() || m_dZoom <= 0 || x < 0 || y < 0)
        return false;
    i = Trunc(y / m_dZoom + m_nScrollY);
    j = Trunc(x / m_dZoom + m_nScrollX);
    return i >= 0 && j >= 0 && i < m_bmih.biHeight && j < m_bmih.biWidth;
}

std::uint32_t CTelvaneView::PixelAt(int i, int j) const
{
    if (!HasPicture() || i < 0 || j < 0 || i >= m_bmih.biHeight || j >= m_bmih.biWidth)
        return 0;
    // The rows are stored bottom up, as in a Windows bitmap with positive height: picture row 0 is
    // the last one in the buffer.
    const std::uint8_t* px =
        m_pDisplayBits.get() +
        (std::size_t(m_bmih.biHeight - 1 - i) * std::size_t(m_bmih.biWidth) + std::size_t(j)) * 4;
    // Packed as alpha, red, green, blue from the top byte down, so masking with 0xFF yields blue.
    return std::uint32_t(px[3]) << 24 | std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 | px[0];
}

std::string CTelvaneView::GreyText(int x, int y) const
{
    // What the screen shows there: the blue of the display pixel, black off the picture.
    int i = 0, j = 0;
    const int grey = PictureAt(x, y, i, j) ? int(PixelAt(i, j) & 0xFF) : 0;
    return std::to_string(grey);
}

void CTelvaneView::Pane(int pane, const std::string& text)
{
    // The view also works without a host; the text is then dropped.
    if (m_pHost)
        m_pHost->SetPaneText(pane, text);
}

void CTelvaneView::OnButtonDown(int x, int y)
{
    m_bDragging = true;
    // The first pair is the start and the second the current end, both in client pixels. Making
    // them equal lets a click without movement count as an empty rectangle.
    m_rcDrag[0] = m_rcDrag[2] = x;
    m_rcDrag[1] = m_rcDrag[3] = y;
}

void CTelvaneView::OnMouseMove(int x, int y)
{
    if (!HasPicture())
        return;
    char text[64];
    if (m_bDragging && m_nTool == ToolPan)
    {
        // Start minus current point: dragging to the right lowers the scroll, so the picture
        // follows the mouse.
        PanBy(m_rcDrag[0] - x, m_rcDrag[1] - y);
        // The start moves along, so that the next event adds only the new distance.
        m_rcDrag[0] = x;
        m_rcDrag[1] = y;
    }
    else if (m_bDragging && (m_nTool == ToolZoomWindow || m_nTool == ToolSelectFiducial))
    {
        m_rcDrag[2] = x;
        m_rcDrag[3] = y;
        m_bShowDragRect = true;
        Pane(1, GreyText(x, y));
        // The size is told in picture pixels: a drag of 100 client pixels at zoom 2 reads 50.
        std::snprintf(text, sizeof text, "%d x %d", Trunc(std::abs(x - m_rcDrag[0]) / m_dZoom),
                      Trunc(std::abs(y - m_rcDrag[1]) / m_dZoom));
        Pane(2, text);
    }
    else
    {
        // Over the margin around the picture there is no pixel to tell of.
        int i = 0, j = 0;
        if (!PictureAt(x, y, i, j))
        {
            Pane(2, "");
            Pane(1, "");
            return;
        }
        // Column first, then row, the reverse of the order in PictureAt.
        std::snprintf(text, sizeof text, "%d , %d", j, i);
        Pane(2, text);
        Pane(1, GreyText(x, y));
    }
}

void CTelvaneView::ZoomWindow()
{
    const int left = std::min(m_rcDrag[0], m_rcDrag[2]), right = std::max(m_rcDrag[0], m_rcDrag[2]);
    const int top = std::min(m_rcDrag[1], m_rcDrag[3]), bottom = std::max(m_rcDrag[1], m_rcDrag[3]);
    // The corner has to be converted before the zoom changes, since the drag was made at the old
    // one.
    m_nScrollX = Trunc(left / m_dZoom + m_nScrollX);
    m_nScrollY = Trunc(top / m_dZoom + m_nScrollY);
    // A rectangle without width or height divides by zero: the limit wins.
    const double zx = m_nClientWidth / ((right - left) / m_dZoom);
    // Window size over the size of the rectangle in picture pixels. At zoom 1 a rectangle of 400 x
    // 200 in a window of 800 x 600 gives 2 and 3, and the smaller keeps all of it visible.
    const double zy = m_nClientHeight / ((bottom - top) / m_dZoom);
    double zoom = std::min(zx, zy);
    // Written as a negated test so that it also catches the NaN of 0 / 0, for which a plain
    // comparison with 4 would be false.
    if (!(zoom <= 4.0))
        zoom = 4.0;
    // A window without size gives 0; the old zoom then stays, because the mappings divide by it.
    if (zoom > 0)
        m_dZoom = zoom;
    m_nFitMode = FitNone;
    UpdateScrollRanges();
}

void CTelvaneView::OnButtonUp(int x, int y)
{
    // A release without a press seen by this view does nothing.
    if (!m_bDragging)
        return;
    // The drag ends before the check for a picture, so that it cannot stay open when the picture
    // has gone meanwhile.
    m_bDragging = false;
    m_rcDrag[2] = x;
    m_rcDrag[3] = y;
    m_bShowDragRect = false;
    if (!HasPicture())
        return;
    if (m_nTool == ToolSelectFiducial)
    {
        // Sorted, because the drag may run in any direction.
        const int left = std::min(m_rcDrag[0], m_rcDrag[2]), right = std::max(m_rcDrag[0], m_rcDrag[2]);
        const int top = std::min(m_rcDrag[1], m_rcDrag[3]), bottom = std::max(m_rcDrag[1], m_rcDrag[3]);
        // A drag that runs off the picture selects only what is on it.
        auto rows = [&](int v) { return std::clamp(Trunc(v / m_dZoom + m_nScrollY), 0, m_bmih.biHeight); };
        // The upper limit is the width itself, not the last column, so the end passed on can lie
        // one past the picture; rows work the same way.
        auto cols = [&](int v) { return std::clamp(Trunc(v / m_dZoom + m_nScrollX), 0, m_bmih.biWidth); };
        if (m_pHost)
            m_pHost->CreateFiducialFromSelection(rows(top), cols(left), rows(bottom), cols(right));
    }
    else if (m_nTool == ToolZoomWindow)
        ZoomWindow();
    else if (m_nTool == ToolPickObject)
    {
        // Row first, then column. Unlike the selection above, the point is not clamped and may lie
        // off the picture.
        if (m_pHost)
            m_pHost->PickObjectAt(Trunc(y / m_dZoom + m_nScrollY), Trunc(x / m_dZoom + m_nScrollX));
    }
}

// Gives 0 for a tool without a cursor of its own.
int CTelvaneView::CursorId() const
{
    switch (m_nTool)
    {
    case ToolPan:
        return 203;
    case ToolZoomWindow:
        return 206;
    case ToolSelectFiducial:
        return 1014;
    case ToolPickObject:
        return 1016;
    default:
        return 0;
    }
}

CTelvaneView::PaintPlan CTelvaneView::Plan() const
{
    PaintPlan plan;
    // Scrolled past the picture there is nothing to copy, and the plan goes back as it was
    // constructed.
    if (!HasPicture() || m_dZoom <= 0 || m_nScrollX >= m_bmih.biWidth || m_nScrollY >= m_bmih.biHeight)
        return plan;
    plan.bPicture = true;
    plan.nSrcX = std::max(0, m_nScrollX);
    plan.nSrcY = std::max(0, m_nScrollY);
    // Only what fits the window (plus the pixel cut by its edge) is drawn, so
    // a deep zoom does not scale the whole frame.
    plan.nSrcWidth = std::min(m_bmih.biWidth - plan.nSrcX, int(std::ceil(m_nClientWidth / m_dZoom)) + 1);
    plan.nSrcHeight = std::min(m_bmih.biHeight - plan.nSrcY, int(std::ceil(m_nClientHeight / m_dZoom)) + 1);
    // Derived from the source size and not from the window, so the scale stays the zoom. A window
    // of 800 at zoom 2 takes 401 source pixels and draws 802, the surplus lying beyond the edge.
    plan.nDestWidth = RoundHalfAway(plan.nSrcWidth * m_dZoom);
    plan.nDestHeight = RoundHalfAway(plan.nSrcHeight * m_dZoom);
    // At a small zoom a narrow strip can round to nothing: 1 pixel at 0.4 gives a width of 0.
    if (plan.nSrcWidth <= 0 || plan.nSrcHeight <= 0 || plan.nDestWidth <= 0 || plan.nDestHeight <= 0)
        plan.bPicture = false;
    return plan;
}
