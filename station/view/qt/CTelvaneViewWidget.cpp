#include "CTelvaneViewWidget.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

CTelvaneViewWidget::CTelvaneViewWidget(IViewHost* host, QWidget* parent)
    : QAbstractScrollArea(parent), m_view(host)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setMouseTracking(true);
    // Every pixel is painted, so no background erase.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int a) { OnScrollAction(0, a); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int a) { OnScrollAction(1, a); });
    Sync();
}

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
    const std::uint8_t* bits = m_view.m_pDisplayBits.get();
    const int rangeX = m_view.m_nRangeX, rangeY = m_view.m_nRangeY;
    m_view.FillPending();
    if (m_view.m_pDisplayBits.get() != bits || !m_view.HasPicture())
        Attach();
    // The picture changed its size since: the scroll bars follow after the paint.
    if (m_view.m_nRangeX != rangeX || m_view.m_nRangeY != rangeY)
    {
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
    horizontalScrollBar()->setRange(0, m_view.m_nRangeX);
    verticalScrollBar()->setRange(0, m_view.m_nRangeY);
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
    if (code >= 0)
        m_view.OnScroll(bar, code, sb->sliderPosition());
    // The view decides where the bar ends up, not the slider's own step.
    sb->setSliderPosition(bar == 0 ? m_view.m_nScrollX : m_view.m_nScrollY);
    viewport()->update();
}

void CTelvaneViewWidget::paintEvent(QPaintEvent*)
{
    CatchUp(true);
    QPainter painter(viewport());
    const QRect all = viewport()->rect();
    const CTelvaneView::PaintPlan plan = m_view.Plan();
    if (!plan.bPicture || !m_dib.IsValid())
    {
        painter.fillRect(all, Qt::black);
        return;
    }
    m_dib.Stretch(&painter, 0, 0, plan.nDestWidth, plan.nDestHeight, plan.nSrcX, plan.nSrcY, plan.nSrcWidth,
                  plan.nSrcHeight);
    if (plan.nDestWidth < all.width())
        painter.fillRect(QRect(plan.nDestWidth, 0, all.width() - plan.nDestWidth, all.height()), Qt::black);
    if (plan.nDestHeight < all.height())
        painter.fillRect(QRect(0, plan.nDestHeight, std::min(plan.nDestWidth, all.width()),
                               all.height() - plan.nDestHeight),
                         Qt::black);
    if (m_view.m_bShowDragRect)
    {
        const int* r = m_view.m_rcDrag;
        QPen pen(Qt::white, 1, Qt::DashLine);
        painter.setPen(pen);
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.drawRect(QRect(QPoint(r[0], r[1]), QPoint(r[2], r[3])).normalized());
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
    const QPoint p = event->position().toPoint();
    m_view.OnButtonDown(p.x(), p.y());
}

void CTelvaneViewWidget::mouseMoveEvent(QMouseEvent* event)
{
    CatchUp(); // the grey under the mouse is read from the buffer
    const QPoint p = event->position().toPoint();
    m_view.OnMouseMove(p.x(), p.y());
    Sync();
}

void CTelvaneViewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    CatchUp();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    m_view.OnButtonUp(p.x(), p.y());
    Sync();
}

void CTelvaneViewWidget::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    if (event->modifiers() & Qt::ControlModifier)
    {
        for (int k = 0; k < std::abs(steps); ++k)
            steps > 0 ? m_view.ZoomIn() : m_view.ZoomOut();
    }
    else
    {
        for (int k = 0; k < std::abs(steps); ++k)
            m_view.OnScroll(1, steps > 0 ? CTelvaneView::LineUp : CTelvaneView::LineDown, 0);
    }
    Sync();
}
