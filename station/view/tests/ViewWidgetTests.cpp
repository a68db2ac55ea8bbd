// The real widget, offscreen: what is painted is the picture at the view's
// zoom and scroll, and the mouse lands on the pixel it is over.
#include "CFidPreviewWidget.h"
#include "CTelvaneViewWidget.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace
{
// The first call creates the application and later ones return it, since Qt allows one per
// process. argc and argv are static because QApplication keeps referring to them for as long as it
// lives.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "station_view_tests";
    static char* argv[] = {name, nullptr};
    // Left alive: Qt's own objects go away at exit in an order a static
    // application would break.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

struct Host : IViewHost
{
    std::string panes[4];
    std::vector<std::vector<int>> selections;
    void SetPaneText(int pane, const std::string& text) override { panes[pane] = text; }
    void CreateFiducialFromSelection(int a, int b, int c, int d) override
    {
        selections.push_back({a, b, c, d});
    }
    void PickObjectAt(int, int) override {}
};

// Blocks of 8 x 8 pixels alternate between a flat 200 and a fine pattern of 0 to 49. The block
// edges reveal a wrong scale, the fine pattern a shift by a single pixel.
CEntityPict Checker(int width, int height)
{
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, width, height, 1000, 1000, nullptr, nullptr);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            p.SetAt(i, j, std::uint8_t((i / 8 + j / 8) % 2 ? 200 : (i + j) % 50));
    return p;
}
} // namespace

// Compares painted points with the picture, so the zoom, the scroll position and the bottom-up
// buffer must all agree on screen.
TEST(ViewWidget, PaintsThePictureAtZoomAndScroll)
{
    App();
    Host host;
    CTelvaneViewWidget widget(&host);
    widget.resize(420, 340);
    widget.show();
    QApplication::processEvents();
    CEntityPict frame = Checker(1280, 1024);
    ViewPictures src;
    src.pFrame = &frame;
    widget.ResetView(src);
    // Best fit keeps the aspect: a square of the picture is a square on screen.
    const double zoom = widget.View().m_dZoom;
    EXPECT_NEAR(zoom, std::min(widget.viewport()->width() / 1280.0, widget.viewport()->height() / 1024.0),
                1e-9);

    // The state is changed behind the widget's back, so the order matters: zoom, then ranges, then
    // scroll. At best fit there is nothing to scroll, and OnScroll would refuse 300 and 200 under
    // the old ranges. Sync then brings the scroll bars and the paint in line.
    widget.View().m_dZoom = 3.0;
    widget.View().UpdateScrollRanges();
    widget.View().OnScroll(0, CTelvaneView::ThumbTrack, 300);
    widget.View().OnScroll(1, CTelvaneView::ThumbTrack, 200);
    widget.Sync();
    const QImage shot = widget.viewport()->grab().toImage();
    for (QPoint p : {QPoint(0, 0), QPoint(31, 17), QPoint(200, 150), QPoint(301, 250)})
    {
        // At zoom 3 the point (31, 17) shows column 31 / 3 + 300 = 310 and row 17 / 3 + 200 = 205.
        const int i = int(p.y() / 3.0 + 200), j = int(p.x() / 3.0 + 300);
        EXPECT_EQ(qBlue(shot.pixel(p)), frame.GetAt(i, j)) << p.x() << "," << p.y();
    }
    EXPECT_EQ(widget.horizontalScrollBar()->value(), 300);
}

// A hidden widget takes a refresh's size at once and builds its buffer when
// it is painted (a grab) or shown; what it shows then is the picture.
TEST(ViewWidget, HiddenWidgetBuildsItsPictureWhenPaintedOrShown)
{
    App();
    Host host;
    CTelvaneViewWidget widget(&host);
    widget.resize(420, 340);
    CEntityPict frame = Checker(640, 480);
    ViewPictures src;
    src.pFrame = &frame;
    widget.RefreshImage(src);
    // Asked through ViewState, because View would build the waiting buffer and end the very state
    // being checked.
    EXPECT_TRUE(widget.ViewState().IsPending());
    EXPECT_EQ(widget.ViewState().PictureWidth(), 640);
    EXPECT_EQ(widget.horizontalScrollBar()->maximum(), widget.ViewState().m_nRangeX);
    EXPECT_GT(widget.ViewState().m_nRangeX, 0) << "the scroll bars follow the size before any paint";

    // grab renders the viewport even though it was never shown, and that paint has to build the
    // buffer first.
    const QImage shot = widget.viewport()->grab().toImage();
    EXPECT_FALSE(widget.ViewState().IsPending());
    for (QPoint p : {QPoint(0, 0), QPoint(37, 21), QPoint(200, 150)})
        EXPECT_EQ(qBlue(shot.pixel(p)), frame.GetAt(p.y(), p.x())) << p.x() << "," << p.y();

    // A newer frame while hidden, then the window is shown.
    CEntityPict next = Checker(640, 480);
    next.InvertPixelValues();
    // Two refreshes wait in a row, the older picture first; only the newer one may be seen
    // afterwards.
    widget.RefreshImage(src);
    src.pFrame = &next;
    widget.RefreshImage(src);
    EXPECT_TRUE(widget.ViewState().IsPending());
    widget.show();
    EXPECT_FALSE(widget.ViewState().IsPending()) << "built as it is shown";
    // The columns are 0, 26 and 318, the last from 958 wrapped at the width of 640. The rows
    // include the first and the last.
    for (int i : {0, 13, 479})
        EXPECT_EQ(widget.View().PixelAt(i, 2 * i % 640) & 0xFF, next.GetAt(i, 2 * i % 640)) << i;
}

// The same mapping as in the plain view's tests, but through real Qt events, so the widget's own
// offset of the picture takes part.
TEST(ViewWidget, DragSelectsThePixelsUnderTheMouse)
{
    App();
    Host host;
    CTelvaneViewWidget widget(&host);
    widget.resize(400, 300);
    widget.show();
    QApplication::processEvents();
    CEntityPict frame = Checker(640, 480);
    ViewPictures src;
    src.pFrame = &frame;
    widget.RefreshImage(src);
    widget.View().m_dZoom = 2.0;
    widget.View().UpdateScrollRanges();
    widget.View().OnScroll(0, CTelvaneView::ThumbTrack, 100);
    widget.View().OnScroll(1, CTelvaneView::ThumbTrack, 40);
    widget.SetTool(CTelvaneView::ToolSelectFiducial);

    // The events go to the viewport, the child of a scroll area that receives the mouse.
    QWidget* vp = widget.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(20, 30));
    QTest::mouseMove(vp, QPoint(100, 90));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(100, 90));
    ASSERT_EQ(host.selections.size(), 1u);
    // At zoom 2 and scroll 100, 40 the press at (20, 30) is column 110, row 55, and the release at
    // (100, 90) is column 150, row 85. The row comes first.
    EXPECT_EQ(host.selections[0], (std::vector<int>{55, 110, 85, 150}));
    EXPECT_EQ(host.panes[2], "40 x 30");

    widget.SetTool(CTelvaneView::ToolPan);
    // Moved with no button down, which Qt reports only to a widget with mouse tracking on. Column
    // 51 / 2 + 100 = 125, row 11 / 2 + 40 = 45.
    QTest::mouseMove(vp, QPoint(51, 11));
    EXPECT_EQ(host.panes[2], "125 , 45");
    EXPECT_EQ(host.panes[1], std::to_string(frame.GetAt(45, 125)));
}

// A 32 x 32 picture in a 64 x 64 widget is doubled, so the point (21, 5) is column 10, row 2, in a
// block of 200.
TEST(FidPreviewWidget, ReportsTheGreenUnderTheMouse)
{
    App();
    // Declared before the preview so that it outlives the widget that calls it.
    struct Notify : IPreviewNotify
    {
        std::vector<std::pair<int, int>> got;
        void OnPreviewPixel(int green, int up) override { got.emplace_back(green, up); }
    } notify;
    CFidPreviewWidget preview;
    preview.resize(64, 64);
    preview.show();
    QApplication::processEvents();
    preview.SetNotify(&notify);
    CEntityPict p = Checker(32, 32);
    preview.SetPicture(p);
    QTest::mouseMove(&preview, QPoint(21, 5));
    QTest::mouseClick(&preview, Qt::LeftButton, {}, QPoint(21, 5));
    // At least two, as the number of reports before the release is left open. The first must carry
    // 0 and the one from the release 1.
    ASSERT_GE(notify.got.size(), 2u);
    EXPECT_EQ(notify.got.front(), std::make_pair(int(p.GetAt(2, 10)), 0));
    EXPECT_EQ(notify.got.back(), std::make_pair(int(p.GetAt(2, 10)), 1));
}
