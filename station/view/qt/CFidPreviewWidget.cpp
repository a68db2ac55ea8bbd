/*
 * Paints two buttons, one with a fitted fiducial picture and one with histogram bars, and reports
 * the green level under the mouse to a dialog. Each widget owns a view object that builds the
 * pixels and a DIB attached to them for stretching. New data therefore goes to the view first,
 * then the DIB is attached or dropped, then a repaint is requested; painting only reads the
 * result.
 */
#include "CFidPreviewWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

CFidPreviewWidget::CFidPreviewWidget(QWidget* parent) : QAbstractButton(parent)
{
    // Without tracking, Qt sends moves only while a button is held, and the dialog would get no
    // readings on hover.
    setMouseTracking(true);
}

void CFidPreviewWidget::SetPicture(const CEntityPict& picture)
{
    // The fit uses the widget's size at this call, so the widget must have its final size first.
    m_preview.SetPicture(picture, width(), height());
    Reattach();
}

void CFidPreviewWidget::Reattach()
{
    if (m_preview.HasPicture())
        m_dib.Attach(m_preview.m_bmi, m_preview.m_pBits.get());
    else
        m_dib.DeleteObject();
    update();
}

int CFidPreviewWidget::GreenAt(int x, int y) const
{
    const int green = m_preview.GreenAt(x, y);
    // A negative value means off the picture; 0 is a valid green.
    return green >= 0 ? green : palette().color(QPalette::Button).green();
}

void CFidPreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    if (m_preview.HasPicture() && m_dib.IsValid())
        m_dib.Stretch(&painter, 0, 0, int(m_preview.m_bmi.biWidth * m_preview.m_dScale),
                      int(m_preview.m_bmi.biHeight * m_preview.m_dScale));
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.state |= QStyle::State_Sunken;
    frame.lineWidth = 1;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
}

void CFidPreviewWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pNotifyDlg)
        m_pNotifyDlg->OnPreviewPixel(
            GreenAt(event->position().toPoint().x(), event->position().toPoint().y()), 0);
}

void CFidPreviewWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_pNotifyDlg)
        m_pNotifyDlg->OnPreviewPixel(
            GreenAt(event->position().toPoint().x(), event->position().toPoint().y()), 1);
    // The base class must see the release too, or the button would stay down and never emit
    // clicked().
    QAbstractButton::mouseReleaseEvent(event);
}

CHistogramWidget::CHistogramWidget(QWidget* parent) : QAbstractButton(parent) {}

void CHistogramWidget::SetHistogram(const std::uint32_t* counts, int bins)
{
    m_hist.SetHistogram(counts, bins);
    if (m_hist.HasHistogram())
        m_dib.Attach(m_hist.m_bmi, m_hist.m_pBits.get());
    else
        m_dib.DeleteObject();
    update();
}

void CHistogramWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_hist.HasHistogram() || !m_dib.IsValid())
        return;
    const int bins = m_hist.m_bmi.biWidth;
    // One scale for both axes keeps the proportions. With 256 bins a width of 512 allows at most
    // 2, which puts the marker of bin 100 at x = 200.
    const double s = std::min(double(width()) / bins, double(height()) / CHistogramViewButton::BarRows);
    m_dib.Stretch(&painter, 0, 0, int(bins * s), int(CHistogramViewButton::BarRows * s));
    const int bottom = int(CHistogramViewButton::BarRows * s);
    auto marker = [&](int bin, const QPen& pen)
    {
        // Bin 0 stands for "no marker".
        if (bin == 0)
            return;
        painter.setPen(pen);
        const int x = int(bin * s);
        painter.drawLine(x, 0, x, bottom);
    };
    marker(m_hist.m_nMinMarker, QPen(Qt::red, 1, Qt::SolidLine));
    marker(m_hist.m_nMaxMarker, QPen(Qt::red, 1, Qt::SolidLine));
    marker(m_hist.m_nThresholdMarker, QPen(Qt::yellow, 1, Qt::DotLine));
}
