#pragma once
// The view's window: paints the display buffer of its CTelvaneView and hands
// it the mouse, the wheel, resizes and the scroll bars. All rules are in
// CTelvaneView.
#include "CDIBSectionLite.h"
#include "CTelvaneView.h"

#include <QAbstractScrollArea>

#include <functional>
#include <string>

class QPainter;

class CTelvaneViewWidget : public QAbstractScrollArea
{
public:
    explicit CTelvaneViewWidget(IViewHost* host, QWidget* parent = nullptr);

    // The view with its buffer complete.
    CTelvaneView& View()
    {
        CatchUp();
        return m_view;
    }
    // Zoom, fit, tool and scroll state; the buffer may still be waiting.
    const CTelvaneView& ViewState() const { return m_view; }
    // Takes the picture's size at once; the buffer is built when it is
    // painted, shown or asked for (View), so never for a hidden window.
    void RefreshImage(const ViewPictures& source, int flags = 0);
    void ResetView(const ViewPictures& source);
    // The view's commands by id; false: not one of them.
    bool Command(int id);
    void SetTool(int tool);
    void SetLiveOverlay(bool on) { m_view.m_bLiveOverlay = on; }
    // Scroll bars, cursor and a repaint after the state changed.
    void Sync();
    // Told the zoom's text ("100 %", "Best fit 50 %") at every Sync.
    std::function<void(const std::string&)> m_onZoom;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int, int) override {}

private:
    void OnScrollAction(int bar, int action);
    void PaintOverlay(QPainter& painter, int ox, int oy);
    // A mouse point relative to the picture's top-left on screen.
    QPoint FromWidget(const QPoint& p) const { return p - QPoint(m_view.OriginX(), m_view.OriginY()); }
    void Attach();
    // Builds a buffer left for later; inPaint: scroll bars are not to be touched now.
    void CatchUp(bool inPaint = false);

    CTelvaneView m_view;
    CDIBSectionLite m_dib;
    bool m_bSyncing = false;
};
