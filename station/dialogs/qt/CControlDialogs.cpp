/*
 * Puts Qt controls in front of the rules objects, which hold the state and do the work on the
 * frame. A control's signal passes its value to the rules, and Sync() or ShowBand() then copies
 * the outcome back to the widgets, since the rules may have clamped or replaced it. Writing to a
 * slider emits the same signal as a move by hand, so each write-back blocks signals, raises
 * m_bSyncing or happens before the signal is connected. The prepare and show methods load the
 * current frame or preferences and belong before the dialog is used.
 */
#include "CControlDialogs.h"

#include <QApplication>

#include <algorithm>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace
{
// Makes a horizontal slider without a parent; the layout it is added to hands it to the dialog,
// which then owns it. The width is capped, so the 500 exposure values ask for 256 pixels and the
// 255 threshold values for 255.
QSlider* Slider(int min, int max, int tick)
{
    auto* s = new QSlider(Qt::Horizontal);
    s->setRange(min, max);
    s->setTickInterval(tick);
    s->setTickPosition(QSlider::TicksBelow);
    // About a screen pixel per value, so the thumb can be put on any of them.
    s->setMinimumWidth(std::min(max - min + 1, 256));
    return s;
}

// The exposure's thumb only changes the title while it is dragged: the camera
// is set, and a frame taken, when it is let go.
bool Tracking(const QSlider* s) { return s && s->isSliderDown(); }
} // namespace

// --- exposure ---

CDlgExposure::CDlgExposure(IControlDialogHost& host, QWidget* parent) : QDialog(parent), m_rules(host)
{
    setModal(false);
    auto* top = new QVBoxLayout(this);
    m_pSlider = Slider(CDlgExposureRules::kMin, CDlgExposureRules::kMax, 10);
    m_pDigitize = new QCheckBox("Digitize");
    top->addWidget(m_pSlider);
    top->addWidget(m_pDigitize);
    top->addWidget(new QLabel("Note : If this value is too low, the exposure may not sync with the strobe light."));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgExposure::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgExposure::reject);
    // A drag arrives here with tracking on and changes just the title. Keyboard or wheel moves do
    // not hold the thumb down, so they set the camera at once, with the wait cursor up during the
    // capture.
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int v) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_rules.OnSlider(v, Tracking(m_pSlider));
        QApplication::restoreOverrideCursor();
        Sync();
    });
    // The drag's last valueChanged came with the thumb still down, so the final position has to be
    // sent again without tracking.
    connect(m_pSlider, &QSlider::sliderReleased, this, [this] {
        m_rules.OnSlider(m_pSlider->value(), false);
        Sync();
    });
    // The clicked signal comes from the operator and not from setChecked(), so no guard is needed.
    connect(m_pDigitize, &QCheckBox::clicked, this, [this](bool on) { m_rules.OnDigitize(on); });
    Sync();
}

void CDlgExposure::Sync()
{
    setWindowTitle(QString::fromStdString(m_rules.m_strTitle));
    // Without the block, setValue() would run the valueChanged handler, which could set the
    // shutter and capture once more.
    m_pSlider->blockSignals(true);
    m_pSlider->setValue(m_rules.m_nSlider);
    m_pSlider->blockSignals(false);
}

void CDlgExposure::ShowCurrentExposure()
{
    m_rules.ShowCurrentExposure();
    Sync();
}

void CDlgExposure::accept()
{
    // The rules go first: OnOK stores the shutter and clears the open flag, and only then is the
    // dialog hidden.
    m_rules.OnOK();
    QDialog::accept();
}

void CDlgExposure::reject()
{
    m_rules.OnCancel();
    QDialog::reject();
}

void CDlgExposure::closeEvent(QCloseEvent* event)
{
    m_rules.OnClose();
    event->accept();
}

// --- histogram ---

CDlgHistogram::CDlgHistogram(IControlDialogHost& host, QWidget* parent) : QDialog(parent), m_rules(host)
{
    setModal(false);
    setWindowTitle("Histogram");
    auto* top = new QVBoxLayout(this);
    m_pHistogram = new CHistogramWidget;
    m_pHistogram->setMinimumSize(256, 200);
    top->addWidget(m_pHistogram);
    auto* grid = new QGridLayout;
    m_pMin = Slider(0, 255, 5);
    m_pMax = Slider(0, 255, 5);
    m_pMinText = new QLineEdit;
    m_pMaxText = new QLineEdit;
    // Read-only because the limits are chosen with the sliders; the texts just repeat what the
    // rules settled on.
    m_pMinText->setReadOnly(true);
    m_pMaxText->setReadOnly(true);
    grid->addWidget(new QLabel("Min"), 0, 0);
    grid->addWidget(m_pMin, 0, 1);
    grid->addWidget(m_pMinText, 0, 2);
    grid->addWidget(new QLabel("Max"), 1, 0);
    grid->addWidget(m_pMax, 1, 1);
    grid->addWidget(m_pMaxText, 1, 2);
    top->addLayout(grid);
    m_pDigitize = new QCheckBox("Digitize");
    top->addWidget(m_pDigitize);
    auto* row = new QHBoxLayout;
    auto* reset = new QPushButton("Reset");
    auto* set = new QPushButton("Set");
    auto* cancel = new QPushButton("Cancel");
    row->addWidget(reset);
    row->addWidget(set);
    row->addWidget(cancel);
    top->addLayout(row);
    connect(set, &QPushButton::clicked, this, &CDlgHistogram::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgHistogram::reject);
    connect(reset, &QPushButton::clicked, this, [this] {
        m_rules.OnReset();
        Sync();
    });
    // Every move re-applies the range, the thumb's drag included, so the
    // frame follows the thumb.
    auto moved = [this] {
        // Set while Sync() moves the sliders. Acting on those moves would feed half-updated limits
        // back into the rules.
        if (m_bSyncing)
            return;
        // Both sliders are read whichever one moved, and the rules settle a crossing. Dragging Min
        // to 200 with Max at 100 gives 100 for both, and Sync() moves the Min thumb back to 100.
        m_rules.m_nMin = m_pMin->value();
        m_rules.m_nMax = m_pMax->value();
        m_rules.OnSlider(false);
        Sync();
    };
    connect(m_pMin, &QSlider::valueChanged, this, moved);
    connect(m_pMax, &QSlider::valueChanged, this, moved);
    connect(m_pDigitize, &QCheckBox::clicked, this, [this](bool on) {
        m_rules.OnDigitize(on);
        Sync();
    });
}

// Copies limits, texts and markers to the widgets under the guard. After a reset from 50..100,
// moving Min to 0 would otherwise trigger the handler while the Max slider still shows 100, and
// the rules' new 255 would be lost.
void CDlgHistogram::Sync()
{
    m_bSyncing = true;
    m_pMin->setValue(m_rules.m_nMin);
    m_pMax->setValue(m_rules.m_nMax);
    m_pMinText->setText(QString::fromStdString(m_rules.m_strMin));
    m_pMaxText->setText(QString::fromStdString(m_rules.m_strMax));
    // Only the markers change with the range; the bars come from the counts that
    // PrepareHistogram() passed in.
    CHistogramViewButton& h = m_pHistogram->Histogram();
    h.m_nMinMarker = m_rules.m_nMinMarker;
    h.m_nMaxMarker = m_rules.m_nMaxMarker;
    h.m_nThresholdMarker = m_rules.m_nThresholdMarker;
    m_pHistogram->update();
    m_bSyncing = false;
}

// Has to run before the operator acts, because each applied change and both ways of closing write
// the rules' saved picture over the host's frame. The counts are taken from the unclipped picture.
void CDlgHistogram::PrepareHistogram()
{
    m_rules.PrepareHistogram();
    m_pHistogram->SetHistogram(m_rules.m_counts, 256);
    Sync();
}

void CDlgHistogram::accept()
{
    m_rules.OnSet();
    QDialog::accept();
}

void CDlgHistogram::reject()
{
    m_rules.RestoreFrame();
    QDialog::reject();
}

// QDialog's own closeEvent would call reject(). This override accepts the event itself, so closing
// the window restores the frame once.
void CDlgHistogram::closeEvent(QCloseEvent* event)
{
    m_rules.RestoreFrame();
    event->accept();
}

// --- threshold ---

CDlgThreshold::CDlgThreshold(IControlDialogHost& host, QWidget* parent) : QDialog(parent), m_rules(host)
{
    setModal(false);
    setWindowTitle("Override the normal Threshold-Algorithms");
    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_pSlider = Slider(CDlgThresholdRules::kMin, CDlgThresholdRules::kMax, 5);
    m_pValue = new QLineEdit;
    row->addWidget(new QLabel("0"));
    row->addWidget(m_pSlider);
    row->addWidget(new QLabel("255"));
    row->addWidget(m_pValue);
    top->addLayout(row);
    m_pDigitize = new QCheckBox("Digitize");
    top->addWidget(m_pDigitize);
    auto* find = new QPushButton("Find Threshold Value ( if Fiducial in View )");
    top->addWidget(find);
    auto* buttons = new QHBoxLayout;
    auto* set = new QPushButton("Set");
    auto* cancel = new QPushButton("Cancel");
    buttons->addWidget(set);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(set, &QPushButton::clicked, this, &CDlgThreshold::accept);
    connect(cancel, &QPushButton::clicked, this, &CDlgThreshold::reject);
    // The rules call Sync() through m_onSweepStep during the sweep; the call after it is still
    // needed to show the value finally kept.
    connect(find, &QPushButton::clicked, this, [this] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_rules.FindThresholdValue();
        QApplication::restoreOverrideCursor();
        Sync();
    });
    // Whatever moves the slider (the thumb's drag included) applies the threshold.
    connect(m_pSlider, &QSlider::valueChanged, this, [this] {
        // The sweep moves the slider through Sync() too. Without this check each step would apply
        // the threshold to the frame that the search is about to use.
        if (m_bSyncing)
            return;
        m_rules.m_nSlider = m_pSlider->value();
        m_rules.OnSlider(false);
        Sync();
    });
    // The textEdited signal is sent for typing but not for setText(), so the rewrite in Sync()
    // does not come back here.
    connect(m_pValue, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_rules.OnEdit(text.toStdString());
        Sync();
    });
    // A sweep shows each threshold it tries.
    m_rules.m_onSweepStep = [this] { Sync(); };
    connect(m_pDigitize, &QCheckBox::clicked, this, [this](bool on) {
        m_rules.OnDigitize(on);
        Sync();
    });
}

void CDlgThreshold::Sync()
{
    m_bSyncing = true;
    m_pSlider->setValue(m_rules.m_nSlider);
    // Rewritten only when it differs, so the operator's cursor stays where it was.
    if (m_pValue->text().toStdString() != m_rules.m_strValue)
        m_pValue->setText(QString::fromStdString(m_rules.m_strValue));
    // FindThresholdValue() turns digitizing on by itself, so the box has to follow the rules.
    m_pDigitize->setChecked(m_rules.m_bDigitize);
    m_bSyncing = false;
}

// Saves the frame in the rules and shows the starting threshold. Call it before the dialog is
// used, since Set, Cancel and closing copy that saved frame back.
void CDlgThreshold::PrepareThreshold()
{
    m_rules.PrepareThreshold();
    Sync();
}

void CDlgThreshold::accept()
{
    // Stores the slider's value as the manual threshold and restores the frame before the dialog
    // is hidden.
    m_rules.OnSet();
    QDialog::accept();
}

void CDlgThreshold::reject()
{
    m_rules.RestoreFrame();
    QDialog::reject();
}

void CDlgThreshold::closeEvent(QCloseEvent* event)
{
    m_rules.RestoreFrame();
    event->accept();
}

// --- colour parameters ---

CDlgFidColorParams::CDlgFidColorParams(const std::string& edgeFuzzText, const CEntityPict& templatePicture,
                                       const CEntityPict& digitizedTemplate, const CPictRgn& object,
                                       QWidget* parent)
    : QDialog(parent), m_rules(edgeFuzzText)
{
    setWindowTitle("Color Parameters");
    auto* top = new QVBoxLayout(this);
    auto* pics = new QGridLayout;
    m_pTemplate = new CFidPreviewWidget;
    m_pDigitized = new CFidPreviewWidget;
    for (CFidPreviewWidget* p : {m_pTemplate, m_pDigitized})
        p->setFixedSize(200, 200);
    pics->addWidget(new QLabel("Fiducial Image"), 0, 0);
    pics->addWidget(new QLabel("Digitized Image"), 0, 1);
    pics->addWidget(m_pTemplate, 1, 0);
    pics->addWidget(m_pDigitized, 1, 1);
    top->addLayout(pics);
    auto* row = new QHBoxLayout;
    m_pSwatch = new QLabel;
    m_pSwatch->setFixedSize(24, 24);
    // A label does not paint its own background by default; without this the colour set in
    // OnPreviewPixel() would not show.
    m_pSwatch->setAutoFillBackground(true);
    m_pGrey = new QLineEdit;
    m_pGrey->setReadOnly(true);
    m_pSlider = Slider(CDlgFidColorParamsRules::kFuzzMin, CDlgFidColorParamsRules::kFuzzMax, 1);
    m_pFuzz = new QLineEdit;
    row->addWidget(m_pSwatch);
    row->addWidget(m_pGrey);
    row->addWidget(new QLabel("Edge Fuzz"));
    row->addWidget(m_pSlider);
    row->addWidget(m_pFuzz);
    top->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    top->addWidget(buttons);
    // The call through this member pointer is virtual, so OK reaches the accept() below with its
    // check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Comes before the slider position and text are read from the rules. The 200 by 200 matches
    // the fixed size of the preview widgets.
    m_rules.Open(templatePicture, digitizedTemplate, object, 200, 200);
    m_pTemplate->SetNotify(this);
    m_pDigitized->SetPicture(digitizedTemplate);
    // The slider's first paint puts the stored value into its range and counts as a change.
    m_rules.OnSliderPaint(m_rules.SliderPosition());
    // Done before the signal is connected, so filling in the first value does not run the handler.
    m_pSlider->setValue(m_rules.SliderPosition());
    m_pFuzz->setText(QString::fromStdString(m_rules.EdgeFuzzText()));
    ShowBand();
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int v) {
        if (m_bSyncing)
            return;
        m_rules.OnSliderPaint(v);
        m_pFuzz->setText(QString::fromStdString(m_rules.EdgeFuzzText()));
        ShowBand();
    });
    connect(m_pFuzz, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_rules.OnEditFuzz(text.toStdString());
        // The slider follows the typed number without its handler running, which would otherwise
        // take the value as a slider move and rewrite the text being typed.
        m_bSyncing = true;
        m_pSlider->setValue(m_rules.SliderPosition());
        m_bSyncing = false;
        if (m_pFuzz->text().toStdString() != m_rules.EdgeFuzzText())
            m_pFuzz->setText(QString::fromStdString(m_rules.EdgeFuzzText()));
        // The band is marked anew in the rules' picture first, because ShowBand() only copies
        // pixels.
        m_rules.MarkEdgeBand();
        ShowBand();
    });
}

// A problem reported by the rules keeps the dialog open and puts the cursor in the fuzz field; an
// empty string means the value is accepted.
void CDlgFidColorParams::accept()
{
    const std::string problem = m_rules.Validate();
    if (!problem.empty())
    {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(problem));
        m_pFuzz->setFocus();
        return;
    }
    QDialog::accept();
}

void CDlgFidColorParams::ShowBand()
{
    // The rules own the preview's pixels; the widget draws them.
    CFidPreviewView& view = m_pTemplate->Preview();
    const CFidPreviewView& rules = m_rules.m_template;
    // Without a picture in the rules there is nothing to copy, and the widget's preview is left as
    // it is.
    if (!rules.HasPicture())
        return;
    // Four bytes per pixel, so 200 by 200 takes 160000 bytes. The height is converted to an
    // unsigned type, so it must not be negative.
    const std::size_t bytes = std::size_t(rules.m_bmi.biWidth) * std::size_t(rules.m_bmi.biHeight) * 4;
    view.m_bmi = rules.m_bmi;
    // The widget gets a buffer of its own rather than a pointer into the rules, so each side frees
    // its own pixels.
    view.m_pBits.reset(new std::uint8_t[bytes]);
    std::copy(rules.m_pBits.get(), rules.m_pBits.get() + bytes, view.m_pBits.get());
    view.m_dScale = rules.m_dScale;
    // Comes last, once header, pixels and scale belong together again.
    m_pTemplate->Reattach();
}

// Shows the pixel under inspection: the one value is used for red, green and blue, so the swatch
// is a shade of grey. The second argument is not used here.
void CDlgFidColorParams::OnPreviewPixel(int green, int)
{
    m_rules.OnPreviewPixel(green);
    QPalette pal = m_pSwatch->palette();
    pal.setColor(QPalette::Window, QColor(green, green, green));
    m_pSwatch->setPalette(pal);
    m_pGrey->setText(QString::fromStdString(m_rules.m_strGrey));
}
