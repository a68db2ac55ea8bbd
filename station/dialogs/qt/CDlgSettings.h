#pragma once
// "XMI Settings": binds its controls to CDlgSettingsRules.
#include "CDlgSettingsRules.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class CDlgSettings : public QDialog
{
public:
    // configure: the plug-in's ConfigureCamera with the dialog's changed flag
    // and camera id; empty when the loaded plug-in has none.
    using ConfigureFn = std::function<void(bool& changed, std::string& cameraId)>;
    CDlgSettings(const SettingsValues& values, ConfigureFn configure, QWidget* parent = nullptr);

    CDlgSettingsRules& Rules() { return m_rules; }
    // Where the dialog's messages go; a message box unless a test records them.
    std::function<void(const std::string&)> m_onMessage;
    void accept() override;

    // The controls, for the window tests.
    QComboBox *m_pKind, *m_pRotation, *m_pFlip;
    QLineEdit *m_pPath, *m_pResX, *m_pResY, *m_pGain, *m_pCameraId, *m_pMaxScan, *m_pDiameter, *m_pClipMin,
        *m_pClipMax, *m_pThreshold;
    QSpinBox* m_pExposure;
    QCheckBox *m_pStrobe, *m_pWhite, *m_pSwapXY, *m_pAdvanced, *m_pClip, *m_pUse, *m_pSWFallBack, *m_pShowDigitize,
        *m_pLogComm;
    QRadioButton *m_pCircle, *m_pTemplate;
    QPushButton* m_pConfigure;

private:
    void Show();     // fields and enabling from the rules
    void Read();     // the controls into the rules
    void Message(const std::string& text);

    CDlgSettingsRules m_rules;
    ConfigureFn m_configure;
    bool m_bShowing = false;
};
