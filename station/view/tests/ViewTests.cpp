// The view's rules on the plain class: zoom, fit, scroll, pan, overlays as
// bytes of the display buffer, the mouse's mapping to the picture.
#include "CFidPreviewView.h"
#include "CHistogramViewButton.h"
#include "CTelvaneView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Row i and column j carry different weights, so reading a neighbouring pixel or swapping the two
// indices gives a different byte. Pixel (14, 40) is 14 * 7 + 40 * 3 = 218; larger sums wrap at
// 256.
CEntityPict Ramp(int width, int height)
{
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, width, height, 1000, 1000, nullptr, nullptr);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            p.SetAt(i, j, std::uint8_t((i * 7 + j * 3) & 0xFF));
    return p;
}

// Stands in for the view's host and keeps what it is told. The tests read the grey value from pane
// 1 and the mouse position or drag size from pane 2; selections and picks keep their order of
// arrival.
struct Recorder : IViewHost
{
    std::string panes[4];
    std::vector<std::vector<int>> selections, picks;
    void SetPaneText(int pane, const std::string& text) override { panes[pane] = text; }
    void CreateFiducialFromSelection(int a, int b, int c, int d) override
    {
        selections.push_back({a, b, c, d});
    }
    void PickObjectAt(int i, int j) override { picks.push_back({i, j}); }
};

// A 200 x 100 picture in a 100 x 50 window at zoom 1, so half of it is out of sight in each
// direction. The view holds the address of host, which must therefore be declared before it. A
// test changes src and refreshes again to see another state.
struct ViewFixture : ::testing::Test
{
    CEntityPict frame = Ramp(200, 100);
    Recorder host;
    CTelvaneView view{&host};
    ViewPictures src;
    void SetUp() override
    {
        src.pFrame = &frame;
        view.SetClientSize(100, 50);
        view.RefreshImage(src);
    }
    // The whole 32-bit value, alpha in the top byte. Tests that care only for the colour mask it
    // with 0xFFFFFF.
    std::uint32_t Px(int i, int j) const { return view.PixelAt(i, j); }
};
} // namespace

TEST(View, NoPictureIsBlackAndCommandsDoNothing)
{
    CTelvaneView view;
    view.SetClientSize(100, 100);
    view.RefreshImage(ViewPictures{});
    for (int id : {CTelvaneView::IdZoomIn, CTelvaneView::IdZoomOut, CTelvaneView::IdNormalSize,
                   CTelvaneView::IdBestFit})
        view.OnCommand(id);
    view.OnScroll(0, CTelvaneView::LineDown, 0);
    view.PanBy(10, 10);
    EXPECT_EQ(view.m_dZoom, 1.0);
    EXPECT_EQ(view.m_nFitMode, CTelvaneView::FitNone);
    EXPECT_EQ(view.m_nScrollX, 0);
    EXPECT_FALSE(view.Plan().bPicture);
}

// The bounds leave room for one step of 1.2 past each limit: zooming in may end between 10 and 12,
// zooming out between 0.1 / 1.2 = 0.083 and 0.1. The 40 and 80 calls are more than the way needs,
// so the later ones must change nothing.
TEST_F(ViewFixture, ZoomLimits)
{
    for (int k = 0; k < 40; ++k)
        view.ZoomIn();
    EXPECT_GT(view.m_dZoom, 10.0);
    EXPECT_LE(view.m_dZoom, 12.0);
    for (int k = 0; k < 80; ++k)
        view.ZoomOut();
    EXPECT_LT(view.m_dZoom, 0.1);
    EXPECT_GE(view.m_dZoom, 0.1 / 1.2);
    EXPECT_EQ(view.m_nFitMode, CTelvaneView::FitNone);
    view.BestFit();
    EXPECT_DOUBLE_EQ(view.m_dZoom, 0.5); // min(100 / 200, 50 / 100)
    EXPECT_TRUE(view.IsChecked(CTelvaneView::IdBestFit));
    view.NormalSize();
    EXPECT_EQ(view.m_dZoom, 1.0);
    EXPECT_TRUE(view.IsChecked(CTelvaneView::IdNormalSize));
}

// A step that would leave the range is dropped whole instead of being cut to the end, which is how
// OnScroll differs from PanBy. The divisions are integer ones: a line across is 100 / 16 = 6, a
// page is half the window.
TEST_F(ViewFixture, ScrollStepsPastTheEndAreIgnored)
{
    // Range 0..100 across (200 - 100), 0..50 down.
    EXPECT_EQ(view.m_nRangeX, 100);
    EXPECT_EQ(view.m_nRangeY, 50);
    view.OnScroll(0, CTelvaneView::ThumbTrack, 95);
    view.OnScroll(0, CTelvaneView::LineDown, 0); // 95 + 100/16 + 1 = 102 > 100
    EXPECT_EQ(view.m_nScrollX, 95);
    // The 1 is added going up as well, so a line up moves by 5 where a line down would move by 7.
    view.OnScroll(0, CTelvaneView::LineUp, 0); // 95 - 6 + 1
    EXPECT_EQ(view.m_nScrollX, 90);
    view.OnScroll(0, CTelvaneView::PageUp, 0); // 90 - 50 + 1
    EXPECT_EQ(view.m_nScrollX, 41);
    view.OnScroll(1, CTelvaneView::PageDown, 0); // 0 + 25 + 1
    EXPECT_EQ(view.m_nScrollY, 26);
    // One past the range of 50: even a dragged thumb is refused, and the position stays at 26.
    view.OnScroll(1, CTelvaneView::ThumbTrack, 51);
    EXPECT_EQ(view.m_nScrollY, 26);
    view.OnScroll(1, CTelvaneView::EndScroll, 0);
    EXPECT_EQ(view.m_nScrollY, 26);
}

// Here a move too far lands on the end of the range: 500 becomes 100 across and 50 down, and a
// negative target becomes 0.
TEST_F(ViewFixture, PanByClampsToThePicture)
{
    view.PanBy(-5, -5);
    EXPECT_EQ(view.m_nScrollX, 0);
    view.PanBy(500, 500);
    EXPECT_EQ(view.m_nScrollX, 100);
    EXPECT_EQ(view.m_nScrollY, 50);
    view.BestFit(); // the whole picture fits: panning moves nothing
    view.PanBy(10, 10);
    EXPECT_EQ(view.m_nScrollX, 0);
    EXPECT_EQ(view.m_nScrollY, 0);
}

// Press and release on one point span no area, so no zoom can be derived from the drag. The view
// takes 4.0 and scrolls to the point pressed. Scroll positions count picture pixels, so at zoom 1
// the point (20, 10) becomes the position 20 and 10.
TEST_F(ViewFixture, ZoomWindowOfZeroSizeGoesToTheLimit)
{
    view.m_nTool = CTelvaneView::ToolZoomWindow;
    view.OnButtonDown(20, 10);
    view.OnButtonUp(20, 10);
    EXPECT_EQ(view.m_dZoom, 4.0);
    EXPECT_EQ(view.m_nScrollX, 20);
    EXPECT_EQ(view.m_nScrollY, 10);
    // Back to zoom 1 first, so that the next drag's 50 x 10 screen points are also 50 x 10 picture
    // pixels. The smaller quotient wins, min(2, 5) = 2, which keeps the whole box in the window.
    view.NormalSize();
    view.OnButtonDown(0, 0);
    view.OnButtonUp(50, 10); // min(100 / 50, 50 / 10)
    EXPECT_EQ(view.m_dZoom, 2.0);
}

TEST_F(ViewFixture, GreyFrameAndCircleOverlays)
{
    // Multiplying by 0x010101 repeats the grey in red, green and blue. Pixel (3, 5) is 36, hex 24,
    // so the buffer holds 0xFF242424.
    EXPECT_EQ(Px(3, 5), 0xFF000000u | std::uint32_t(frame.GetAt(3, 5)) * 0x010101u);
    // Picture row 0 is the last row of the bottom-up buffer.
    EXPECT_EQ(view.m_pDisplayBits[(99u * 200u + 0u) * 4u], frame.GetAt(0, 0));

    src.bShowResult = true;
    // Method 0 draws the expected circle's box, method 1 the template.
    src.nFindMethod = 0;
    src.dDiameter = 0.01; // 10 pixels: half size 5
    src.nFoundI = 50;
    src.nFoundJ = 60;
    src.dMatch = 0.1;
    // The first pair are the rows 40 and 58, the second the columns 52 and 70; the checks below
    // rest on that order.
    src.rcFound = CPictRgn(40, 58, 52, 70, 100);
    view.RefreshImage(src);
    // Half size 5 around (50, 60) gives rows 45 to 55 and columns 55 to 65, so this is the box's
    // top-left corner.
    EXPECT_EQ(Px(45, 55), 0xFF0000FFu);          // expected-circle box: blue, no cross
    EXPECT_EQ(Px(45, 60) & 0xFFFFFF, 0x0000FFu); // its top edge
    EXPECT_EQ(Px(40, 61) & 0xFFFFFF, 0x00FFFFu); // found bounds: cyan
    EXPECT_EQ(Px(49, 61) & 0xFFFFFF, 0x00FFFFu); // centre cross row (40 + 58) / 2
    EXPECT_EQ(Px(47, 61) & 0xFFFFFF, 0x00FFFFu); // centre cross column (52 + 70) / 2
    // One column beside the cross's upright and off its row 49, so the arm is one pixel wide here.
    EXPECT_NE(Px(47, 62) & 0xFFFFFF, 0x00FFFFu);

    src.dMatch = 1e11; // nothing found: the box sits at the corner
    src.rcFound = CPictRgn();
    view.RefreshImage(src);
    // A box of half size 5 pushed into the corner covers 0 to 10 both ways: (10, 3) lies on its
    // bottom edge and (3, 10) on its right one.
    EXPECT_EQ(Px(10, 3) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(Px(3, 10) & 0xFFFFFF, 0x0000FFu);
    // The refresh writes the frame afresh, so the box of the earlier result must be gone.
    EXPECT_NE(Px(45, 55) & 0xFFFFFF, 0x0000FFu);
}

// The 10 x 10 template at row 95, column -4 reaches past the bottom and the left edge. Only its
// rows 0 to 4 and columns 4 to 9 fall on the picture, and its pixels must keep their own place
// there instead of sliding to the edge.
TEST_F(ViewFixture, TemplateOverlayPartlyOutside)
{
    CEntityPict tmpl;
    tmpl.Initialize(CEntityPict::FlagGrey, 10, 10, 1000, 1000, nullptr, nullptr);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            tmpl.SetAt(i, j, std::uint8_t(100 + i + j));
    src.bShowResult = true;
    src.nFindMethod = 1;
    src.pTemplate = &tmpl;
    src.nFoundI = 95;
    src.nFoundJ = -4;
    view.RefreshImage(src);
    const std::uint32_t g = frame.GetAt(96, 2);
    // Red is full, green is the template and blue the frame. Picture pixel (96, 2) is template
    // pixel (1, 6) with 107, over a frame value of 166, which makes 0xFFFF6BA6.
    EXPECT_EQ(Px(96, 2), 0xFF000000u | 0xFF0000u | std::uint32_t(100 + 1 + 6) << 8 | g);
    EXPECT_EQ(Px(50, 50), 0xFF000000u | frame.GetAt(50, 50)); // blue only elsewhere
    // Row 94 is the last one above the template, so an overlay starting a row early shows here.
    EXPECT_EQ(Px(94, 2), 0xFF000000u | frame.GetAt(94, 2));
}

TEST_F(ViewFixture, DrawBoxClips)
{
    // Edges outside the picture are drawn on its nearest border, not left out: rows 0 and 99,
    // columns 0 and 199.
    view.DrawBox(-5, -5, 500, 500, false); // the whole border
    EXPECT_EQ(Px(0, 0) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(Px(99, 199) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(Px(50, 199) & 0xFFFFFF, 0x0000FFu);
    view.DrawBox(150, 250, 160, 260, true); // starts beyond the picture: nothing, no crash
    EXPECT_NE(Px(99, 150) & 0xFFFFFF, 0x00FFFFu);
}

// A picture pixel is the mouse point divided by the zoom plus the scroll position, cut to a whole
// number. The panes name the column first, while the host's calls take the row first.
TEST_F(ViewFixture, MouseMapsToThePixelUnderIt)
{
    view.m_dZoom = 2.0;
    // Writing m_dZoom directly leaves the ranges of the old zoom in place, and OnScroll judges
    // positions by them.
    view.UpdateScrollRanges();
    view.OnScroll(0, CTelvaneView::ThumbTrack, 30);
    view.OnScroll(1, CTelvaneView::ThumbTrack, 10);
    // Column 21 / 2 + 30 = 40 and row 9 / 2 + 10 = 14, whose grey is 218.
    view.OnMouseMove(21, 9);
    EXPECT_EQ(host.panes[2], "40 , 14");
    EXPECT_EQ(host.panes[1], std::to_string(frame.GetAt(14, 40)));

    view.m_nTool = CTelvaneView::ToolSelectFiducial;
    view.OnButtonDown(40, 20);
    // During a drag pane 2 shows its size in picture pixels: 30 / 2 by 16 / 2.
    view.OnMouseMove(10, 4);
    EXPECT_EQ(host.panes[2], "15 x 8");
    view.OnButtonUp(10, 4);
    ASSERT_EQ(host.selections.size(), 1u);
    // The drag ran up and to the left, yet the corners arrive sorted: top 12, left 35, bottom 20,
    // right 50.
    EXPECT_EQ(host.selections[0], (std::vector<int>{12, 35, 20, 50}));

    view.m_nTool = CTelvaneView::ToolPickObject;
    view.OnButtonDown(7, 5);
    view.OnButtonUp(7, 5);
    ASSERT_EQ(host.picks.size(), 1u);
    // Row 5 / 2 + 10 = 12 and column 7 / 2 + 30 = 33, both cut down from a half.
    EXPECT_EQ(host.picks[0], (std::vector<int>{12, 33}));

    // A drag off the picture selects what is on it.
    view.NormalSize();
    view.m_nTool = CTelvaneView::ToolSelectFiducial;
    view.OnButtonDown(-30, -30);
    view.OnButtonUp(400, 400);
    // The end is 100 and 200, one past the last row and column, so the whole picture can be
    // selected.
    EXPECT_EQ(host.selections.back(), (std::vector<int>{0, 0, 100, 200}));
}

// The scale is the smaller of 80 / 40 and 80 / 20. Point (11, 5) falls on column 5, row 2, which
// holds 29. Point (79, 50) would be row 25 of a picture with 20 rows, and -1 reports that nothing
// is there.
TEST(FidPreview, ScaleAndGreen)
{
    CEntityPict p = Ramp(40, 20);
    CFidPreviewView preview;
    preview.SetPicture(p, 80, 80);
    EXPECT_DOUBLE_EQ(preview.m_dScale, 2.0);
    EXPECT_EQ(preview.GreenAt(11, 5), p.GetAt(2, 5));
    EXPECT_EQ(preview.GreenAt(79, 50), -1);
}

// A bar is count * 200 / c, cut at 200, where c is the smaller of a fifth of all counts and the
// largest bin. The fifth keeps one dominant bin from flattening the others.
TEST(Histogram, Bars)
{
    CHistogramViewButton h;
    std::vector<std::uint32_t> counts(256, 0);
    // An empty histogram still counts as set; it just has no bars, and nothing may be divided by
    // its zero total.
    h.SetHistogram(counts.data(), 256);
    ASSERT_TRUE(h.HasHistogram());
    for (int j = 0; j < 256; ++j)
        ASSERT_EQ(h.BarHeight(j), 0);

    counts[3] = 4; // fewer than five counts in all: no bars
    h.SetHistogram(counts.data(), 256);
    EXPECT_EQ(h.BarHeight(3), 0);

    // One dominant bin over a flat floor: the floor's 1 scales by 200 / 200.
    counts.assign(256, 1);
    // The total is 255 + 10000 = 10255, so c = 10255 / 5 = 2051 and the big bin is cut at 200.
    counts[100] = 10000;
    h.SetHistogram(counts.data(), 256);
    EXPECT_EQ(h.BarHeight(100), 200);
    EXPECT_EQ(h.BarHeight(0), 0); // 1 * 200 / 2051 rounds to 0
    counts.assign(256, 0);
    counts[10] = 30;
    counts[20] = 10;
    counts[30] = 60; // c = min(20, 60) = 20: a bin of 20 % or more fills the height
    h.SetHistogram(counts.data(), 256);
    EXPECT_EQ(h.BarHeight(10), 200);
    // Half of c gives half the height: 10 * 200 / 20 = 100.
    EXPECT_EQ(h.BarHeight(20), 100);
    EXPECT_EQ(h.BarHeight(30), 200);
    // Bar pixels are green, opaque; the rest black and transparent.
    const std::uint8_t* px = h.m_pBits.get() + (0 * 256 + 20) * 4;
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[3], 255);
    // Bars stand on row 0, so bin 20's bar of 100 covers row 0 but not row 150.
    EXPECT_EQ(h.m_pBits[(150 * 256 + 20) * 4 + 3], 0);
}

// A refresh left for later sizes the picture and the scroll ranges at once
// and, once filled, leaves the very bytes RefreshImage writes, overlays too.
TEST(View, RefreshLaterFillsTheSameBufferAsRefresh)
{
    const CEntityPict frame = Ramp(300, 120);
    CEntityPict dark = Ramp(300, 120);
    // Inverting changes each byte, since 255 - v never equals v. A fill from the wrong one of the
    // two pictures cannot pass the comparison.
    dark.InvertPixelValues();
    CEntityPict tmpl = Ramp(12, 9);
    struct Case
    {
        const char* name;
        int flags;
        bool digitizedView, showResult;
        int method;
    };
    // By the names, flags 0 follows the view setting, while 1 and 2 ask for the frame or the
    // digitized picture against it. The last two add the overlays of both find methods.
    const Case cases[] = {
        {"frame", 0, false, false, 0},
        {"digitized by the view setting", 0, true, false, 0},
        {"frame asked for", 1, true, false, 0},
        {"digitized asked for", 2, false, false, 0},
        {"circle result", 0, false, true, 0},
        {"template result", 0, false, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ViewPictures src;
        src.pFrame = &frame;
        src.pDigitized = &dark;
        src.pTemplate = &tmpl;
        src.bDigitizedView = c.digitizedView;
        src.bShowResult = c.showResult;
        src.nFindMethod = c.method;
        src.dDiameter = 0.02;
        src.nFoundI = 60;
        src.nFoundJ = 110;
        src.dMatch = 0.05;
        src.rcFound = CPictRgn(50, 100, 70, 122, 300);
        // Two views in the same state, one filled at once and one later, so a difference can only
        // come from the way of filling.
        CTelvaneView now, later;
        for (CTelvaneView* v : {&now, &later})
        {
            v->SetClientSize(100, 50);
            v->m_dZoom = 2.0;
        }
        now.RefreshImage(src, c.flags);
        later.RefreshImageLater(src, c.flags);
        EXPECT_TRUE(later.IsPending());
        EXPECT_TRUE(later.HasPicture());
        EXPECT_EQ(later.PictureWidth(), 300);
        EXPECT_EQ(later.PictureHeight(), 120);
        // Compared before the fill, because scrolling must work while the buffer is still waiting.
        EXPECT_EQ(later.m_nRangeX, now.m_nRangeX);
        EXPECT_EQ(later.m_nRangeY, now.m_nRangeY);
        // FillPending answers true only when it had something to build, so the second call says
        // false.
        EXPECT_TRUE(later.FillPending());
        EXPECT_FALSE(later.IsPending());
        EXPECT_FALSE(later.FillPending()) << "filled once";
        EXPECT_EQ(std::memcmp(later.m_pDisplayBits.get(), now.m_pDisplayBits.get(), 300u * 120u * 4u), 0);
    }
}

// The pictures differ in size and, by the inversion, in their pixels, so a leftover of the older
// refresh shows in either check.
TEST(View, RefreshAfterALaterOneAndAnEmptyLaterOne)
{
    CEntityPict a = Ramp(64, 32), b = Ramp(40, 20);
    b.InvertPixelValues();
    ViewPictures first, second;
    first.pFrame = &a;
    second.pFrame = &b;
    CTelvaneView view;
    view.SetClientSize(100, 50);
    // The newer refresh wins; nothing of the older one is built afterwards.
    view.RefreshImageLater(first);
    view.RefreshImage(second);
    EXPECT_FALSE(view.IsPending());
    EXPECT_EQ(view.PictureWidth(), 40);
    EXPECT_EQ(view.PixelAt(5, 7) & 0xFF, b.GetAt(5, 7));
    // Later after later: the last source is the one filled.
    view.RefreshImageLater(second);
    // Pixel (5, 7) is 56 in a and 199 in b, which tells the two sources apart.
    view.RefreshImageLater(first);
    view.FillPending();
    EXPECT_EQ(view.PictureWidth(), 64);
    EXPECT_EQ(view.PixelAt(5, 7) & 0xFF, a.GetAt(5, 7));
    // No picture: gone at once, nothing left to fill.
    view.RefreshImageLater(ViewPictures{});
    EXPECT_FALSE(view.HasPicture());
    EXPECT_FALSE(view.IsPending());
    EXPECT_EQ(view.m_nRangeX, 0);
}

// A frame large enough to be split over the cores fills every row, bottom up,
// with the same bytes a pixel-by-pixel fill gives; the width leaves a tail
// after the 16-pixel steps. The template result's frame is blue only.
TEST(View, LargeFrameBufferIsEveryPixel)
{
    // 2050 is 128 steps of 16 with 2 pixels over. The height is odd, so an even number of parts
    // cannot share the rows equally.
    const int width = 2050, height = 2047;
    const CEntityPict frame = Ramp(width, height);
    for (const bool templateResult : {false, true})
    {
        SCOPED_TRACE(templateResult ? "template result" : "frame");
        CEntityPict tmpl = Ramp(8, 6);
        ViewPictures src;
        src.pFrame = &frame;
        src.pTemplate = &tmpl;
        src.bShowResult = templateResult;
        src.nFindMethod = 1;
        // Rows 2044 to 2046 take three of the template's six rows; the rest fall below the
        // picture.
        src.nFoundI = height - 3; // partly below the picture
        src.nFoundJ = 1000;
        src.dMatch = 0.05;
        CTelvaneView view;
        // No client size is set: the buffer has the picture's size whatever the window's is.
        view.RefreshImage(src);
        ASSERT_EQ(view.PictureWidth(), width);
        ASSERT_EQ(view.PictureHeight(), height);
        std::vector<std::uint32_t> expected(std::size_t(width) * height);
        for (int i = 0; i < height; ++i)
            for (int j = 0; j < width; ++j)
            {
                // A factor of 1 leaves the grey in the blue byte alone, while 0x010101 spreads it
                // over all three colours.
                std::uint32_t v = 0xFF000000u | std::uint32_t(frame.GetAt(i, j)) * (templateResult ? 1u : 0x010101u);
                const int ti = i - src.nFoundI, tj = j - src.nFoundJ;
                if (templateResult && ti >= 0 && ti < tmpl.m_nHeight && tj >= 0 && tj < tmpl.m_nWidth)
                    v = (v & 0xFF0000FFu) | std::uint32_t(tmpl.GetAt(ti, tj)) << 8 | 0xFF0000u;
                // Picture row 0 goes to the buffer's last row, as the buffer is stored bottom up.
                expected[std::size_t(height - 1 - i) * width + j] = v;
            }
        EXPECT_EQ(std::memcmp(expected.data(), view.m_pDisplayBits.get(), expected.size() * 4), 0);
    }
}
