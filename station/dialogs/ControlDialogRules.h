#pragma once
// The rules of the three tuning dialogs (exposure, histogram, threshold)
// without a window. They work on the main window's frame and preferences
// through IControlDialogHost (station/model), so tests drive them with a recorder.
#include "CEntityPict.h"
#include "IControlDialogHost.h"
#include "PictureClip.h"

#include <cstdint>
#include <functional>
#include <string>

class CDlgExposureRules
{
public:
    static constexpr int kMin = 1, kMax = 500;
    explicit CDlgExposureRules(IControlDialogHost& host) : m_host(host) {}

    void ShowCurrentExposure();
    // tracking: the thumb is being dragged (only the title follows).
    void OnSlider(int position, bool tracking);
    void OnDigitize(bool on);
    void Recapture();
    void OnOK();
    void OnCancel();
    void OnClose();

    int m_nSlider = kMin;
    bool m_bDigitize = false;
    std::string m_strTitle = "Exposure";

private:
    IControlDialogHost& m_host;
};

class CDlgHistogramRules
{
public:
    explicit CDlgHistogramRules(IControlDialogHost& host) : m_host(host) {}

    void PrepareHistogram();
    // Both negative: the sliders' values.
    void ApplyClipRange(int min, int max, bool apply);
    void OnSlider(bool tracking) { ApplyClipRange(m_nMin, m_nMax, !tracking); }
    void OnDigitize(bool on);
    void OnReset() { ApplyClipRange(0, 255, true); }
    void OnSet();
    void RestoreFrame();

    int m_nMin = 0, m_nMax = 255;
    std::string m_strMin = "0", m_strMax = "255";
    bool m_bDigitize = false;
    std::uint32_t m_counts[256] = {};
    int m_nMinMarker = 0, m_nMaxMarker = 0, m_nThresholdMarker = 0;
    CEntityPict m_saved;
    std::uint64_t m_nSavedId = 0;

private:
    IControlDialogHost& m_host;
};

class CDlgThresholdRules
{
public:
    static constexpr int kMin = 1, kMax = 255;
    explicit CDlgThresholdRules(IControlDialogHost& host) : m_host(host) {}

    void PrepareThreshold();
    // Negative: the slider's position.
    void ShowThreshold(int value, bool apply);
    // The slider takes the typed number and the threshold is applied at the
    // slider's value, as any move of the slider applies it; a number beyond
    // the slider's range shows as the slider's end.
    void OnEdit(const std::string& text);
    void OnSlider(bool tracking) { ShowThreshold(-1, !tracking); }
    void OnDigitize(bool on);
    void OnSet();
    void RestoreFrame();
    // Sweeps manual thresholds through the search and keeps the best match;
    // the value stays in the dialog until "Set".
    void FindThresholdValue();

    int m_nSlider = 50;
    std::string m_strValue = "50";
    bool m_bDigitize = false;
    CEntityPict m_saved;
    std::uint64_t m_nSavedId = 0;
    // The thresholds the last sweep tried, in order (for the operator's log and tests).
    int m_nSweepSteps = 0;
    // Called at each step of a sweep once the slider and edit values are set,
    // so that the dialog shows the step being tried.
    std::function<void()> m_onSweepStep;

private:
    IControlDialogHost& m_host;
};
