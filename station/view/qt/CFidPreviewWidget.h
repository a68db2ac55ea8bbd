#pragma once
// Owner-drawn buttons: the fiducial preview and the histogram.
#include "CDIBSectionLite.h"
#include "CFidPreviewView.h"
#include "CHistogramViewButton.h"

#include <QAbstractButton>

// The dialog a preview reports to: WM_PREVIEW_PIXEL (0x8001) with the green
// of the pixel under the mouse, buttonUp 0 for a move and 1 for a release.
class IPreviewNotify
{
public:
    virtual ~IPreviewNotify() = default;
    virtual void OnPreviewPixel(int green, int buttonUp) = 0;
};

class CFidPreviewWidget : public QAbstractButton
{
public:
    explicit CFidPreviewWidget(QWidget* parent = nullptr);
    void SetPicture(const CEntityPict& picture);
    void SetNotify(IPreviewNotify* notify) { m_pNotifyDlg = notify; }
    CFidPreviewView& Preview() { return m_preview; }
    // After the preview's pixels were changed in place: draw them again.
    void Reattach();
    // What the screen shows at a client point (the button's face off the picture).
    int GreenAt(int x, int y) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    CFidPreviewView m_preview;
    CDIBSectionLite m_dib;
    IPreviewNotify* m_pNotifyDlg = nullptr;
};

class CHistogramWidget : public QAbstractButton
{
public:
    explicit CHistogramWidget(QWidget* parent = nullptr);
    void SetHistogram(const std::uint32_t* counts, int bins);
    CHistogramViewButton& Histogram() { return m_hist; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CHistogramViewButton m_hist;
    CDIBSectionLite m_dib;
};
