/*
 * Holds for each dialog a rules object with the state and a set of Qt controls that mirror it. The
 * control pointers and Rules() are public, so other code can work the controls or read the
 * outcome. The dialog owns the controls through Qt's parent chain, so callers must not delete
 * them. The rules of the three tuning dialogs keep a reference to the host, which therefore has to
 * outlive the dialog.
 */
#pragma once
// The three modeless tuning dialogs and "Color Parameters"; each binds its
// controls to its rules class.
#include "CDlgFidColorParamsRules.h"
#include "CFidPreviewWidget.h"
#include "ControlDialogRules.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

class CDlgExposure : public QDialog
{
public:
    explicit CDlgExposure(IControlDialogHost& host, QWidget* parent = nullptr);
    CDlgExposureRules& Rules() { return m_rules; }
    void ShowCurrentExposure();
    void accept() override;
    void reject() override;
    QSlider* m_pSlider;
    QCheckBox* m_pDigitize;

protected:
    // Handles closing by the window itself, which passes through neither accept() nor reject().
    void closeEvent(QCloseEvent* event) override;

private:
    void Sync();
    CDlgExposureRules m_rules;
};

class CDlgHistogram : public QDialog
{
public:
    explicit CDlgHistogram(IControlDialogHost& host, QWidget* parent = nullptr);
    CDlgHistogramRules& Rules() { return m_rules; }
    void PrepareHistogram();
    void accept() override;
    void reject() override;
    QSlider *m_pMin, *m_pMax;
    QLineEdit *m_pMinText, *m_pMaxText;
    CHistogramWidget* m_pHistogram;
    QCheckBox* m_pDigitize;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Sync();
    CDlgHistogramRules m_rules;
    // True while Sync() writes to the controls, so that the slider handlers ignore changes the
    // operator did not make.
    bool m_bSyncing = false;
};

class CDlgThreshold : public QDialog
{
public:
    explicit CDlgThreshold(IControlDialogHost& host, QWidget* parent = nullptr);
    CDlgThresholdRules& Rules() { return m_rules; }
    void PrepareThreshold();
    void accept() override;
    void reject() override;
    QSlider* m_pSlider;
    QLineEdit* m_pValue;
    QCheckBox* m_pDigitize;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Sync();
    CDlgThresholdRules m_rules;
    // Also keeps the slider handler quiet during a threshold sweep, which moves the slider at each
    // step.
    bool m_bSyncing = false;
};

class CDlgFidColorParams : public QDialog, public IPreviewNotify
{
public:
    CDlgFidColorParams(const std::string& edgeFuzzText, const CEntityPict& templatePicture,
                       const CEntityPict& digitizedTemplate, const CPictRgn& object, QWidget* parent = nullptr);
    CDlgFidColorParamsRules& Rules() { return m_rules; }
    // Called back by the template preview, with which the constructor registers this dialog.
    void OnPreviewPixel(int green, int buttonUp) override;
    void accept() override;
    QSlider* m_pSlider;
    QLineEdit *m_pFuzz, *m_pGrey;
    QLabel* m_pSwatch;
    CFidPreviewWidget *m_pTemplate, *m_pDigitized;

private:
    void ShowBand();
    CDlgFidColorParamsRules m_rules;
    bool m_bSyncing = false;
};
