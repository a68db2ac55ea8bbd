#pragma once
// The image view's display state and rules, without a window. The Qt widget
// (CTelvaneViewWidget) owns one, paints its buffer and forwards the mouse,
// the wheel, resizes and the scroll bars; tests drive it directly.
//
// Orientation: picture row 0 is shown at the top. The display buffer is a
// bottom-up bitmap, so picture row i is buffer row height - 1 - i, and every
// mapping from the window back to the picture (selection, zoom window, picked
// point, the coordinates in the status bar) counts rows from the top:
// row = truncate(y / zoom + scroll Y), column = truncate(x / zoom + scroll X).
#include "CEntityPict.h"
#include "CPictRgn.h"
#include "KVRWinTypes.h"
#include "ViewPictures.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where the view's gestures go: the main window and its status bar.
class IViewHost
{
public:
    virtual ~IViewHost() = default;
    virtual void SetPaneText(int pane, const std::string& text) = 0;
    virtual void CreateFiducialFromSelection(int firstI, int firstJ, int endI, int endJ) = 0;
    virtual void PickObjectAt(int i, int j) = 0;
};

class CTelvaneView
{
public:
    using Tool = ViewTool;
    using enum ViewTool;
    enum FitMode
    {
        FitNone = 0,
        FitNormal = 1,
        FitBest = 2,
    };
    enum Command
    {
        IdZoomIn = 32772,
        IdZoomOut = 32773,
        IdPan = 32781,
        IdZoomWindow = 32806,
        IdNormalSize = 32797,
        IdBestFit = 32801,
    };
    // Scroll-bar request codes, as the window system sends them.
    enum ScrollCode
    {
        LineUp = 0,
        LineDown = 1,
        PageUp = 2,
        PageDown = 3,
        ThumbPosition = 4,
        ThumbTrack = 5,
        Top = 6,
        Bottom = 7,
        EndScroll = 8,
    };

    explicit CTelvaneView(IViewHost* host = nullptr) : m_pHost(host) {}
    CTelvaneView(const CTelvaneView&) = delete;
    CTelvaneView& operator=(const CTelvaneView&) = delete;

    void SetHost(IViewHost* host) { m_pHost = host; }
    // The window's client size in pixels; a resize also updates the scroll ranges.
    void SetClientSize(int width, int height);

    // flags: 1 camera frame, 2 digitized frame, 0 as the main window's view
    // setting says. Rebuilds the buffer with the overlays.
    void RefreshImage(const ViewPictures& source, int flags = 0);
    // RefreshImage's picture size and scroll ranges now, its pixels when
    // FillPending is called: a hidden window need not build a buffer that no
    // one sees. The source's pictures are read then, so they must live that
    // long (the main window's are its members).
    void RefreshImageLater(const ViewPictures& source, int flags = 0);
    // Builds the pixels RefreshImageLater left; false when none were left.
    bool FillPending();
    bool IsPending() const { return m_bPending; }
    // RefreshImage, then zoom 1, normal fit, scroll (0, 0), then best fit.
    void ResetView(const ViewPictures& source);
    void ZoomIn();
    void ZoomOut();
    void NormalSize();
    void BestFit();
    // The view's commands by id (zoom, pan, zoom window, fits); false: not one of them.
    bool OnCommand(int id);
    // Check mark of a view command.
    bool IsChecked(int id) const;

    // bar: 0 horizontal, 1 vertical; pos: the thumb's position for the thumb codes.
    void OnScroll(int bar, int code, int pos);
    void UpdateScrollRanges();
    void PanBy(int dx, int dy);

    void OnButtonDown(int x, int y);
    void OnMouseMove(int x, int y);
    void OnButtonUp(int x, int y);

    // Draws a box into the display buffer (picture rows and columns, clipped).
    void DrawBox(int firstI, int firstJ, int lastI, int lastJ, bool cross);

    // The result drawn over the scaled picture, in screen space, so that a
    // line stays visible at every zoom: picture rows and columns, inclusive.
    struct OverlayBox
    {
        enum Kind
        {
            Found,    // the found object's (or template's) bounds
            Expected, // the expected size around the found centre
        };
        int firstI = 0, firstJ = 0, lastI = 0, lastJ = 0;
        bool cross = false;
        Kind kind = Found;
    };
    const std::vector<OverlayBox>& Overlay() const { return m_overlay; }
    // The overlay is the last result over a live picture (not found in it).
    bool OverlayIsLive() const { return m_bOverlayLive; }
    // The last result and the expected size over the live feed; a View toggle.
    bool m_bLiveOverlay = true;

    // Window point of the picture's top-left: a picture smaller than the
    // window is centred in it. The mouse's points are taken relative to it.
    int OriginX() const;
    int OriginY() const;
    // Zoom in or out keeping the picture pixel under (x, y) where it is.
    void ZoomAt(bool in, int x, int y);
    // "100 %", "Best fit 50 %"; empty without a picture.
    std::string ZoomText() const;

    // The cursor resource of the current tool.
    int CursorId() const;

    // What a paint does: nothing to show (all black), or the bitmap scaled by
    // the zoom from the scroll position, with black right of and below it.
    struct PaintPlan
    {
        bool bPicture = false;
        int nDestWidth = 0, nDestHeight = 0; // the part of the picture on screen, window pixels
        int nSrcX = 0, nSrcY = 0;            // picture pixel at the top-left corner
        int nSrcWidth = 0, nSrcHeight = 0;   // picture pixels drawn
    };
    PaintPlan Plan() const;

    bool HasPicture() const { return m_bmih.biWidth > 0 && m_bmih.biHeight > 0 && m_pDisplayBits; }
    int PictureWidth() const { return m_bmih.biWidth; }
    int PictureHeight() const { return m_bmih.biHeight; }
    // Display pixel of picture row i, column j as 0xAARRGGBB (0 outside).
    std::uint32_t PixelAt(int i, int j) const;
    // The picture pixel under a window point; false outside the picture.
    bool PictureAt(int x, int y, int& i, int& j) const;

    // --- display state ---
    BITMAPINFOHEADER m_bmih{40, 0, 0, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::unique_ptr<std::uint8_t[]> m_pDisplayBits;
    int m_nTool = ToolPan;
    int m_rcDrag[4] = {0, 0, 0, 0}; // start x, start y, current x, current y
    bool m_bDragging = false;
    double m_dZoom = 1.0;
    int m_nScrollX = 0, m_nScrollY = 0;
    int m_nFitMode = FitNone;
    int m_nClientWidth = 0, m_nClientHeight = 0;
    int m_nRangeX = 0, m_nRangeY = 0; // scroll ranges 0..range
    // A drag rectangle is shown (tools 2 and 3), window pixels, normalised.
    bool m_bShowDragRect = false;

private:
    static const CEntityPict* Shown(const ViewPictures& source, int flags);
    void Allocate(int width, int height);
    std::uint8_t* BufferRow(int i)
    {
        return m_pDisplayBits.get() + std::size_t(m_bmih.biHeight - 1 - i) * std::size_t(m_bmih.biWidth) * 4;
    }
    void ZoomWindow();
    void SetOverlay(const ViewPictures& source);
    void Pane(int pane, const std::string& text);
    std::string GreyText(int x, int y) const;

    IViewHost* m_pHost = nullptr;
    std::vector<OverlayBox> m_overlay;
    bool m_bOverlayLive = false;
    ViewPictures m_pending;
    int m_nPendingFlags = 0;
    bool m_bPending = false;
};
