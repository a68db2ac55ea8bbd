/*
 * Lets the operator edit camera, fiducial and advanced settings, with CDlgSettingsRules deciding
 * what is enabled and what is accepted. The constructor builds the controls, loads the rules and
 * shows them before it connects signals. Plain edits only mark the rules as changed; choices that
 * affect other controls run Read(), one rules call and Show(), in that order. OK reads the
 * controls a last time and closes only when the rules report no error. The accepted values stay in
 * m_rules; nothing here writes them back to the SettingsValues passed in.
 */
#include "CDlgSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
} // namespace

CDlgSettings::CDlgSettings(const SettingsValues& values, ConfigureFn configure, QWidget* parent)
    : QDialog(parent), m_configure(std::move(configure))
{
    setWindowTitle("XMI Settings");
    auto* top = new QVBoxLayout(this);
    m_pPath = new QLineEdit;
    m_pPath->setReadOnly(true);
    top->addWidget(m_pPath);

    auto* camera = new QGroupBox("Camera Settings");
    auto* cf = new QGridLayout(camera);
    m_pKind = new QComboBox;
    // The kind number travels as item data, so code looks kinds up by number and does not depend
    // on their position in the list.
    for (const CameraKindInfo& kind : CameraKinds())
        m_pKind->addItem(kind.szLabel, kind.nKind);
    m_pRotation = new QComboBox;
    for (const char* item : CDlgSettingsRules::kRotationItems)
        m_pRotation->addItem(item);
    m_pFlip = new QComboBox;
    for (const char* item : CDlgSettingsRules::kFlipItems)
        m_pFlip->addItem(item);
    m_pConfigure = new QPushButton("Configure...");
    m_pResX = new QLineEdit;
    m_pResY = new QLineEdit;
    m_pExposure = new QSpinBox;
    // A spin box stops at 99 by default, which would cut off longer exposures.
    m_pExposure->setRange(0, 1000000);
    m_pStrobe = new QCheckBox("Strobe Light");
    // Lets through digits only, and also an empty field. The dialog is its parent and deletes it.
    auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    m_pGain = new QLineEdit;
    m_pGain->setValidator(digits);
    m_pCameraId = new QLineEdit;
    m_pMaxScan = new QLineEdit;
    cf->addWidget(new QLabel("Type"), 0, 0);
    cf->addWidget(m_pKind, 0, 1);
    cf->addWidget(m_pConfigure, 0, 2);
    cf->addWidget(new QLabel("Image"), 1, 0);
    cf->addWidget(m_pRotation, 1, 1);
    cf->addWidget(m_pFlip, 1, 2);
    cf->addWidget(new QLabel("Resolution"), 2, 0);
    cf->addWidget(m_pResX, 2, 1);
    cf->addWidget(m_pResY, 2, 2);
    cf->addWidget(new QLabel("Pixels per Inch ( camera scale )"), 2, 3);
    cf->addWidget(new QLabel("Exposure"), 3, 0);
    cf->addWidget(m_pExposure, 3, 1);
    cf->addWidget(m_pStrobe, 3, 2);
    cf->addWidget(new QLabel("Gain"), 4, 0);
    cf->addWidget(m_pGain, 4, 1);
    cf->addWidget(new QLabel("Camera ID"), 5, 0);
    cf->addWidget(m_pCameraId, 5, 1);
    cf->addWidget(new QLabel("Max Scanlines"), 6, 0);
    cf->addWidget(m_pMaxScan, 6, 1);
    top->addWidget(camera);

    auto* fid = new QGroupBox("Fiducial or Regmark Settings");
    auto* ff = new QGridLayout(fid);
    m_pCircle = new QRadioButton("Fit a Circle of Diameter");
    // Radio buttons in the same group box exclude each other by default, so no button group is
    // needed.
    m_pTemplate = new QRadioButton("Cross Correlation (using a reference fiducial)");
    m_pDiameter = new QLineEdit;
    m_pWhite = new QCheckBox("White Fiducial");
    m_pSwapXY = new QCheckBox("Swap Fiducial-Location-XY (Side-Mounted Camera)");
    ff->addWidget(m_pCircle, 0, 0);
    ff->addWidget(m_pDiameter, 0, 1);
    ff->addWidget(m_pTemplate, 1, 0, 1, 2);
    ff->addWidget(m_pWhite, 2, 0);
    ff->addWidget(m_pSwapXY, 3, 0, 1, 2);
    top->addWidget(fid);

    auto* adv = new QGroupBox("Advanced");
    auto* af = new QGridLayout(adv);
    m_pAdvanced = new QCheckBox("Advanced Glare/Shadow/Exposure Compensation");
    m_pClip = new QCheckBox("Clip pixel values less than");
    m_pClipMin = new QLineEdit;
    m_pClipMax = new QLineEdit;
    m_pUse = new QCheckBox("Use");
    m_pThreshold = new QLineEdit;
    m_pSWFallBack = new QCheckBox("Use software to locate the fiducial ( recalibrate camera if changed  )");
    af->addWidget(m_pAdvanced, 0, 0, 1, 4);
    af->addWidget(m_pClip, 1, 0);
    af->addWidget(m_pClipMin, 1, 1);
    af->addWidget(new QLabel("or greater than"), 1, 2);
    af->addWidget(m_pClipMax, 1, 3);
    af->addWidget(m_pUse, 2, 0);
    af->addWidget(m_pThreshold, 2, 1);
    af->addWidget(new QLabel("as the threshold value (not recommended)"), 2, 2, 1, 2);
    af->addWidget(m_pSWFallBack, 3, 0, 1, 4);
    top->addWidget(adv);

    m_pShowDigitize = new QCheckBox("Start with Digitized View");
    m_pLogComm = new QCheckBox("Log communication, and capture frames");
    top->addWidget(m_pShowDigitize);
    top->addWidget(m_pLogComm);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgSettings::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgSettings::reject);

    // The rules are loaded before the first Show(), which would otherwise display their defaults.
    m_rules.Open(values);
    Show();

    // Show() fills the controls by code, and that must not count as an edit.
    auto touched = [this] {
        if (!m_bShowing)
            m_rules.Touch();
    };
    for (QLineEdit* e : {m_pResX, m_pResY, m_pGain, m_pCameraId, m_pMaxScan, m_pDiameter, m_pClipMin, m_pClipMax,
                         m_pThreshold})
        connect(e, &QLineEdit::textEdited, this, touched);
    for (QCheckBox* c : {m_pStrobe, m_pWhite, m_pSwapXY, m_pSWFallBack, m_pShowDigitize, m_pLogComm})
        connect(c, &QCheckBox::clicked, this, touched);
    // Unlike textEdited, clicked and activated, this signal is also sent when setValue() changes
    // the number, so the m_bShowing check matters here.
    connect(m_pExposure, &QSpinBox::valueChanged, this, touched);
    connect(m_pRotation, &QComboBox::activated, this, touched);
    connect(m_pFlip, &QComboBox::activated, this, touched);
    connect(m_pKind, &QComboBox::activated, this, [this](int index) {
        // Read() first, because Show() rewrites the fields from the rules and would discard
        // whatever was typed since the last Read().
        Read();
        m_rules.ChooseCameraKind(m_pKind->itemData(index).toInt());
        Show();
    });
    // Method 0 is the circle fit and 1 the cross correlation, the same numbers that Show() tests
    // to check the buttons.
    connect(m_pCircle, &QRadioButton::clicked, this, [this] {
        Read();
        m_rules.ChooseFindMethod(0);
        Show();
    });
    connect(m_pTemplate, &QRadioButton::clicked, this, [this] {
        Read();
        m_rules.ChooseFindMethod(1);
        Show();
    });
    // The new state goes in through the rules call and not through Read(), which leaves this box,
    // the clip box and the "Use" box out.
    connect(m_pAdvanced, &QCheckBox::clicked, this, [this](bool on) {
        Read();
        m_rules.CheckAdvanced(on);
        Show();
    });
    connect(m_pClip, &QCheckBox::clicked, this, [this](bool on) {
        Read();
        m_rules.CheckClip(on);
        Show();
    });
    connect(m_pUse, &QCheckBox::clicked, this, [this](bool on) {
        Read();
        m_rules.CheckUse(on);
        Show();
    });
    connect(m_pConfigure, &QPushButton::clicked, this, [this] {
        Read();
        // An empty m_configure tells the rules that there is nothing to call; they answer with
        // either a message or the go-ahead, so the call below is made only on bCall.
        const auto action = m_rules.Configure(bool(m_configure));
        if (!action.bCall)
        {
            Message(action.strMessage);
            return;
        }
        // Read() ran above, so the plug-in gets the camera id as typed and learns whether anything
        // was edited.
        m_configure(m_rules.m_bChanged, m_rules.m_strCameraId);
        // The plug-in may have written the camera id.
        Show();
    });
}

void CDlgSettings::Show()
{
    // Raised for the whole refill, so the changes made below are not taken for edits by the
    // operator.
    m_bShowing = true;
    const CDlgSettingsRules& r = m_rules;
    m_pPath->setText(Q(r.m_strSettingsPath));
    // findData() gives -1 for a kind that is not in the list, which leaves the box with no
    // selection.
    m_pKind->setCurrentIndex(m_pKind->findData(r.m_nKind));
    m_pRotation->setCurrentIndex(r.m_nRotationIndex);
    m_pFlip->setCurrentIndex(r.m_nFlipIndex);
    m_pResX->setText(Q(r.m_strResolutionX));
    m_pResY->setText(Q(r.m_strResolutionY));
    m_pExposure->setValue(r.m_nExposure);
    m_pStrobe->setChecked(r.m_bStrobe);
    m_pGain->setText(Q(r.m_strGain));
    m_pCameraId->setText(Q(r.m_strCameraId));
    m_pMaxScan->setText(Q(r.m_strMaxScanLines));
    // Qt ignores unchecking the checked button of an exclusive pair. Going from circle to
    // correlation, this line does nothing and the next one switches both.
    m_pCircle->setChecked(r.m_nFindMethod == 0);
    m_pTemplate->setChecked(r.m_nFindMethod == 1);
    m_pDiameter->setText(Q(r.m_strDiameter));
    m_pWhite->setChecked(r.m_bWhiteFiducial);
    m_pSwapXY->setChecked(r.m_bSwapXY);
    m_pAdvanced->setChecked(r.m_bAdvanced);
    m_pClip->setChecked(r.m_bClip);
    m_pClipMin->setText(Q(r.m_strClipMin));
    m_pClipMax->setText(Q(r.m_strClipMax));
    m_pUse->setChecked(r.m_bUse);
    m_pThreshold->setText(Q(r.m_strThresholdValue));
    m_pSWFallBack->setChecked(r.m_bSWFallBack);
    m_pShowDigitize->setChecked(r.m_bShowDigitize);
    m_pLogComm->setChecked(r.m_bLogComm);
    // Disabling only blocks input: a greyed field still shows its text, and Read() still takes it.
    const auto& e = r.m_enable;
    m_pConfigure->setEnabled(e.bConfigure);
    m_pMaxScan->setEnabled(e.bMaxScanLines);
    m_pCameraId->setEnabled(e.bCameraId);
    m_pGain->setEnabled(e.bGain);
    m_pSWFallBack->setEnabled(e.bSWFallBack);
    m_pDiameter->setEnabled(e.bDiameter);
    m_pTemplate->setEnabled(e.bCrossCorrelation);
    m_pThreshold->setEnabled(e.bThresholdValue);
    m_pClipMin->setEnabled(e.bClipFields);
    m_pClipMax->setEnabled(e.bClipFields);
    m_bShowing = false;
}

// Copies the controls into the rules, except for the kind, the find method and the three boxes
// that have rules calls of their own. Texts go over as typed, without conversion.
void CDlgSettings::Read()
{
    CDlgSettingsRules& r = m_rules;
    r.m_nRotationIndex = m_pRotation->currentIndex();
    r.m_nFlipIndex = m_pFlip->currentIndex();
    r.m_strResolutionX = S(m_pResX->text());
    r.m_strResolutionY = S(m_pResY->text());
    r.m_nExposure = m_pExposure->value();
    r.m_bStrobe = m_pStrobe->isChecked();
    r.m_strGain = S(m_pGain->text());
    r.m_strCameraId = S(m_pCameraId->text());
    r.m_strMaxScanLines = S(m_pMaxScan->text());
    r.m_strDiameter = S(m_pDiameter->text());
    r.m_bWhiteFiducial = m_pWhite->isChecked();
    r.m_bSwapXY = m_pSwapXY->isChecked();
    r.m_strClipMin = S(m_pClipMin->text());
    r.m_strClipMax = S(m_pClipMax->text());
    r.m_strThresholdValue = S(m_pThreshold->text());
    r.m_bSWFallBack = m_pSWFallBack->isChecked();
    r.m_bShowDigitize = m_pShowDigitize->isChecked();
    r.m_bLogComm = m_pLogComm->isChecked();
}

void CDlgSettings::Message(const std::string& text)
{
    // A handler set here replaces the message box, so no modal loop runs and the caller is not
    // held up.
    if (m_onMessage)
    {
        m_onMessage(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, windowTitle(), Q(text), QMessageBox::Ok, this);
    box.exec();
}

void CDlgSettings::accept()
{
    // Edits only mark the rules as changed, so the texts have to be fetched before Validate() can
    // judge them.
    Read();
    const std::string error = m_rules.Validate();
    if (!error.empty())
    {
        Message(error);
        return;
    }
    // With nothing selected the item data is empty and converts to 0, which the rules use for no
    // kind.
    m_rules.m_nKind = m_pKind->currentData().toInt();
    QDialog::accept();
}
