/*
 * Shows a CTelvaneView in a Qt scroll area: events go into the view's methods, and the resulting
 * state comes back out through Sync and the paint. The view holds zoom, scroll position, ranges
 * and pixel buffer; the scroll bars and m_dib follow it. Attach has to run after the buffer may
 * have changed, Sync after zoom, scroll, ranges or tool may have changed. A refresh leaves its
 * pixels pending, so the paint, the mouse buttons and moves, and the show event call CatchUp
 * before going on.
 */
#include "CTelvaneViewWidget.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

CTelvaneViewWidget::CTelvaneViewWidget(IViewHost* host, QWidget* parent)
    : QAbstractScrollArea(parent), m_view(host)
{
    // Permanent bars keep the viewport's size independent of the ranges. With bars that come and
    // go, setRange in Sync could resize the viewport, and resizeEvent would call Sync again.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without tracking, Qt reports moves only while a button is held, and a hovering mouse would
    // go unnoticed.
    viewport()->setMouseTracking(true);
    // Every pixel is painted, so no background erase.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The signal arrives when Qt has moved sliderPosition but not yet taken it over as the value,
    // so OnScrollAction can still replace it.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int a) { OnScrollAction(0, a); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int a) { OnScrollAction(1, a); });
    Sync();
}

// m_dib gets the address of the view's own buffer, so this has to run again when that buffer moves
// or the picture goes away.
void CTelvaneViewWidget::Attach()
{
    if (m_view.HasPicture())
        m_dib.Attach(m_view.m_bmih, m_view.m_pDisplayBits.get());
    else
        m_dib.DeleteObject();
}

void CTelvaneViewWidget::RefreshImage(const ViewPictures& source, int flags)
{
    // A find refreshes twice, once just before its reply; the conversion of
    // the frame waits for the paint (inside the find's pump), and a hidden
    // window does it only when it is shown.
    m_view.RefreshImageLater(source, flags);
    Attach();
    Sync();
}

void CTelvaneViewWidget::CatchUp(bool inPaint)
{
    if (!m_view.IsPending())
        return;
    // Address and ranges are noted before FillPending, which may change them; afterwards only what
    // differs is passed on.
    const std::uint8_t* bits = m_view.m_pDisplayBits.get();
    const int rangeX = m_view.m_nRangeX, rangeY = m_view.m_nRangeY;
    m_view.FillPending();
    if (m_view.m_pDisplayBits.get() != bits || !m_view.HasPicture())
        Attach();
    // The picture changed its size since: the scroll bars follow after the paint.
    if (m_view.m_nRangeX != rangeX || m_view.m_nRangeY != rangeY)
    {
        // Sync changes the bars and asks for a repaint, which does not belong inside a paint, so
        // there it is queued for the event loop. With this widget as context, Qt drops the call if
        // the widget is destroyed first.
        if (inPaint)
            QMetaObject::invokeMethod(this, [this] { Sync(); }, Qt::QueuedConnection);
        else
            Sync();
    }
}

void CTelvaneViewWidget::showEvent(QShowEvent* event)
{
    CatchUp();
    QAbstractScrollArea::showEvent(event);
}

void CTelvaneViewWidget::ResetView(const ViewPictures& source)
{
    // The size goes first because ResetView ends in a best fit to the window.
    m_view.SetClientSize(viewport()->width(), viewport()->height());
    m_view.ResetView(source);
    Attach();
    Sync();
}

bool CTelvaneViewWidget::Command(int id)
{
    const bool ours = m_view.OnCommand(id);
    if (ours)
        Sync();
    return ours;
}

void CTelvaneViewWidget::SetTool(int tool)
{
    m_view.m_nTool = tool;
    Sync();
}

void CTelvaneViewWidget::Sync()
{
    m_bSyncing = true;
    // Ranges go before values, since setValue clamps to the current range: under an old range of
    // 0..100, a new position of 250 would end as 100.
    horizontalScrollBar()->setRange(0, m_view.m_nRangeX);
    verticalScrollBar()->setRange(0, m_view.m_nRangeY);
    // Scroll positions count picture pixels, so a page is the window divided by the zoom: 800
    // window pixels at zoom 2 give 400. The minimum of 1 covers a result that truncates to 0.
    horizontalScrollBar()->setPageStep(std::max(1, int(viewport()->width() / m_view.m_dZoom)));
    verticalScrollBar()->setPageStep(std::max(1, int(viewport()->height() / m_view.m_dZoom)));
    horizontalScrollBar()->setValue(m_view.m_nScrollX);
    verticalScrollBar()->setValue(m_view.m_nScrollY);
    m_bSyncing = false;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (m_view.CursorId())
    {
    case 203:
        shape = Qt::OpenHandCursor;
        break;
    case 206:
        shape = Qt::SizeAllCursor;
        break;
    case 1014:
        shape = Qt::CrossCursor;
        break;
    case 1016:
        shape = Qt::PointingHandCursor;
        break;
    default:
        break;
    }
    viewport()->setCursor(shape);
    viewport()->update();
    if (m_onZoom)
        m_onZoom(m_view.ZoomText());
}

void CTelvaneViewWidget::OnScrollAction(int bar, int action)
{
    if (m_bSyncing)
        return;
    QScrollBar* sb = bar == 0 ? horizontalScrollBar() : verticalScrollBar();
    int code = -1;
    switch (action)
    {
    case QAbstractSlider::SliderSingleStepSub:
        code = CTelvaneView::LineUp;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        code = CTelvaneView::LineDown;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = CTelvaneView::PageUp;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = CTelvaneView::PageDown;
        break;
    case QAbstractSlider::SliderMove:
        code = CTelvaneView::ThumbTrack;
        break;
    default:
        break;
    }
    // An action without a code leaves the view as it is, and the bar is then put back to the
    // view's position.
    if (code >= 0)
        m_view.OnScroll(bar, code, sb->sliderPosition());
    // The view decides where the bar ends up, not the slider's own step.
    sb->setSliderPosition(bar == 0 ? m_view.m_nScrollX : m_view.m_nScrollY);
    viewport()->update();
}

void CTelvaneViewWidget::paintEvent(QPaintEvent*)
{
    // Comes before Plan and the m_dib test, which both depend on the finished buffer.
    CatchUp(true);
    QPainter painter(viewport());
    const QRect all = viewport()->rect();
    const CTelvaneView::PaintPlan plan = m_view.Plan();
    if (!plan.bPicture || !m_dib.IsValid())
    {
        painter.fillRect(all, Qt::black);
        return;
    }
    // A picture smaller than the window sits in its middle, on black.
    const int ox = m_view.OriginX(), oy = m_view.OriginY();
    const QRect picture(ox, oy, plan.nDestWidth, plan.nDestHeight);
    m_dib.Stretch(&painter, ox, oy, plan.nDestWidth, plan.nDestHeight, plan.nSrcX, plan.nSrcY, plan.nSrcWidth,
                  plan.nSrcHeight);
    // With WA_OpaquePaintEvent Qt clears nothing, so whatever the picture leaves free must be
    // filled here.
    const QRegion margin = QRegion(all).subtracted(QRegion(picture));
    for (const QRect& r : margin)
        painter.fillRect(r, Qt::black);
    PaintOverlay(painter, ox, oy);
    if (m_view.m_bShowDragRect)
    {
        // Black under yellow: visible on any grey, at any zoom.
        const int* r = m_view.m_rcDrag;
        // The drag points are relative to the picture's top-left, so the origin is added back;
        // normalized() handles a drag up or to the left.
        const QRect drag = QRect(QPoint(r[0], r[1]), QPoint(r[2], r[3])).normalized().translated(ox, oy);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 3));
        painter.drawRect(drag);
        painter.setPen(QPen(QColor(255, 230, 0), 1, Qt::DashLine));
        painter.drawRect(drag);
    }
}

void CTelvaneViewWidget::PaintOverlay(QPainter& painter, int ox, int oy)
{
    const double z = m_view.m_dZoom;
    const double sx = m_view.m_nScrollX, sy = m_view.m_nScrollY;
    // Window position of a picture column's or row's left or top edge.
    auto X = [&](double j) { return ox + (j - sx) * z; };
    // At zoom 2, scroll 10 and origin 0, columns 12 to 14 run from 4 to 10: the last column is
    // inclusive, so its right edge is that of column 15's left.
    auto Y = [&](double i) { return oy + (i - sy) * z; };
    const bool live = m_view.OverlayIsLive();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    for (const CTelvaneView::OverlayBox& b : m_view.Overlay())
    {
        // The box runs round the pixels it holds; its lines are drawn in
        // screen pixels (2 wide, with a dark edge), never thinner than one.
        const QRectF box(QPointF(X(b.firstJ), Y(b.firstI)), QPointF(X(b.lastJ + 1), Y(b.lastI + 1)));
        const QColor colour = b.kind == CTelvaneView::OverlayBox::Found ? QColor(0, 255, 255) : QColor(255, 150, 0);
        const Qt::PenStyle style = live ? Qt::DashLine : Qt::SolidLine;
        // The 4 wide dark pass leaves one pixel showing on each side of the 2 wide colour. Box and
        // cross share a pass, so the cross's dark ends never cover the coloured box.
        for (int pass = 0; pass < 2; ++pass)
        {
            painter.setPen(pass == 0 ? QPen(QColor(0, 0, 0, 200), 4, style) : QPen(colour, 2, style));
            painter.drawRect(box);
            if (b.cross)
            {
                // Gives the middle of the centre pixel: rows 10 to 13 average 11.5, round up to 12
                // and yield 12.5.
                const double ci = std::floor((b.firstI + b.lastI) / 2.0 + 0.5) + 0.5;
                const double cj = std::floor((b.firstJ + b.lastJ) / 2.0 + 0.5) + 0.5;
                painter.drawLine(QPointF(X(cj), box.top()), QPointF(X(cj), box.bottom()));
                painter.drawLine(QPointF(box.left(), Y(ci)), QPointF(box.right(), Y(ci)));
            }
        }
    }
}

void CTelvaneViewWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_view.SetClientSize(viewport()->width(), viewport()->height());
    Sync();
}

void CTelvaneViewWidget::mousePressEvent(QMouseEvent* event)
{
    CatchUp();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = FromWidget(event->position().toPoint());
    m_view.OnButtonDown(p.x(), p.y());
}

void CTelvaneViewWidget::mouseMoveEvent(QMouseEvent* event)
{
    CatchUp(); // the grey under the mouse is read from the buffer
    const QPoint p = FromWidget(event->position().toPoint());
    m_view.OnMouseMove(p.x(), p.y());
    // A move may have panned the picture or stretched the drag rectangle, so bars and viewport are
    // refreshed each time.
    Sync();
}

void CTelvaneViewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    CatchUp();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = FromWidget(event->position().toPoint());
    m_view.OnButtonUp(p.x(), p.y());
    Sync();
}

void CTelvaneViewWidget::wheelEvent(QWheelEvent* event)
{
    // A wheel notch is 120 units. The division truncates, so 240 gives 2 steps and 60 gives none.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    if (event->modifiers() & Qt::ControlModifier)
    {
        // The pixel under the mouse stays under it.
        const QPoint p = FromWidget(event->position().toPoint());
        for (int k = 0; k < std::abs(steps); ++k)
            m_view.ZoomAt(steps > 0, p.x(), p.y());
    }
    else
    {
        // The position argument matters only for the thumb codes, hence 0.
        for (int k = 0; k < std::abs(steps); ++k)
            m_view.OnScroll(1, steps > 0 ? CTelvaneView::LineUp : CTelvaneView::LineDown, 0);
    }
    Sync();
}
