/*
 * Tunes the camera's shutter, the clip range and the threshold live on the host's current frame.
 * Exposure sets the camera and captures anew, while histogram and threshold keep a copy of the
 * frame and its id and start again from that copy at each applied change, so changes don't pile
 * up. Their prepare method therefore has to run before the methods that write the frame. OK and
 * Set commit to the preferences; the threshold sweep borrows some of them and puts them back.
 */
#include "ControlDialogRules.h"

#include "SettingsValues.h"

#include <algorithm>
#include <vector>

// --- exposure ---

void CDlgExposureRules::ShowCurrentExposure()
{
    // A stored shutter outside the slider's range shows as the nearer end, so 0 shows as 1; the
    // preference itself is not changed here.
    m_nSlider = std::clamp(m_host.Preferences().nShutter, kMin, kMax);
    m_strTitle = "Exposure (" + std::to_string(m_nSlider) + ")";
}

void CDlgExposureRules::OnSlider(int position, bool tracking)
{
    m_nSlider = std::clamp(position, kMin, kMax);
    m_strTitle = "Exposure (" + std::to_string(m_nSlider) + ")";
    if (tracking || !m_host.HasCamera())
        return;
    m_host.SetShutter(m_nSlider);
    Recapture();
}

void CDlgExposureRules::OnDigitize(bool on)
{
    m_bDigitize = on;
    Recapture();
}

// Captures a frame and, with digitizing on, thresholds it in place at that frame's own optimal
// value. When the capture fails it returns before the redraw.
void CDlgExposureRules::Recapture()
{
    if (!m_host.CaptureFrame())
        return;
    if (m_bDigitize)
    {
        CEntityPict& frame = m_host.Frame();
        frame.ApplyThreshold(frame.GetOptimalThresholdValue());
    }
    m_host.RefreshImage(1);
}

void CDlgExposureRules::OnOK()
{
    m_host.Preferences().nShutter = m_nSlider;
    OnClose();
}

void CDlgExposureRules::OnCancel()
{
    // OnSlider sets the camera but leaves the preference alone, so nShutter still holds the value
    // to go back to. A stored 0 is not sent.
    if (m_host.HasCamera() && m_host.Preferences().nShutter != 0)
        m_host.SetShutter(m_host.Preferences().nShutter);
    OnClose();
}

void CDlgExposureRules::OnClose()
{
    m_host.Preferences().bControlDialogOpen = false;
    m_host.IdleUpdate();
}

// --- histogram ---

void CDlgHistogramRules::PrepareHistogram()
{
    m_saved.Copy(m_host.Frame());
    m_nSavedId = m_host.FrameId();
    std::fill(std::begin(m_counts), std::end(m_counts), 0u);
    if (!m_saved.IsEmpty())
    {
        // Widened before the multiplication so that it is not done in int. The pixels are read as
        // one run of width times height values, with no gap between rows.
        const std::size_t n = std::size_t(m_saved.m_nWidth) * std::size_t(m_saved.m_nHeight);
        for (std::size_t k = 0; k < n; ++k)
            ++m_counts[m_saved.m_pPixels[k]];
    }
    ApplyClipRange(m_host.Preferences().nMinPixelVal, m_host.Preferences().nMaxPixelVal, true);
}

void CDlgHistogramRules::ApplyClipRange(int min, int max, bool apply)
{
    // The current limits stand in only when both arguments are negative; a single negative one is
    // clamped to 0 below.
    if (min < 0 && max < 0)
    {
        min = m_nMin;
        max = m_nMax;
    }
    min = std::clamp(min, 0, 255);
    max = std::clamp(max, 0, 255);
    // Crossed limits give way to the maximum: 200 and 100 become 100 and 100.
    if (max < min)
        min = max;
    m_nMin = min;
    m_nMax = max;
    m_strMin = std::to_string(min);
    m_strMax = std::to_string(max);
    m_nMinMarker = min;
    // A maximum of 255 has its marker set to 0, so the full range 0 to 255 leaves both markers at
    // 0.
    m_nMaxMarker = max == 255 ? 0 : max;
    m_nThresholdMarker = 0;
    if (!apply)
        return;
    CEntityPict& frame = m_host.Frame();
    // Clipping the frame as it stands could not bring back values lost to a narrower range, so
    // each pass starts from the copy.
    frame.Copy(m_saved);
    m_host.SetFrameId(m_nSavedId);
    ClipPicture(frame, min, max);
    // Measured after clipping but before digitizing, while the frame still has its grey values.
    m_nThresholdMarker = frame.IsEmpty() ? 0 : frame.GetOptimalThresholdValue();
    if (m_bDigitize && !frame.IsEmpty())
        frame.ApplyThreshold(std::uint8_t(m_nThresholdMarker));
    m_host.RefreshImage(1);
}

void CDlgHistogramRules::OnDigitize(bool on)
{
    m_bDigitize = on;
    ApplyClipRange(m_nMin, m_nMax, true);
}

void CDlgHistogramRules::OnSet()
{
    m_host.Preferences().bAutoHistogram = false;
    m_host.Preferences().bManualThreshold = false;
    m_host.Preferences().bClipPixelVals = true;
    m_host.Preferences().nMinPixelVal = m_nMin;
    m_host.Preferences().nMaxPixelVal = m_nMax;
    // Comes last because it reads the clip preferences written above.
    RestoreFrame();
}

// Serves Set and cancel alike: it clips by what the preferences hold now, which are the new limits
// after OnSet and the earlier ones otherwise.
void CDlgHistogramRules::RestoreFrame()
{
    CEntityPict& frame = m_host.Frame();
    frame.Copy(m_saved);
    m_host.SetFrameId(m_nSavedId);
    if (m_host.Preferences().bClipPixelVals)
        ClipPicture(frame, m_host.Preferences().nMinPixelVal, m_host.Preferences().nMaxPixelVal);
    m_host.RefreshImage(1);
    m_host.Preferences().bControlDialogOpen = false;
    m_host.IdleUpdate();
}

// --- threshold ---

void CDlgThresholdRules::PrepareThreshold()
{
    m_saved.Copy(m_host.Frame());
    m_nSavedId = m_host.FrameId();
    // An empty picture has nothing to measure, so it starts from the stored value, as a manual
    // threshold does.
    const int value = m_host.Preferences().bManualThreshold || m_saved.IsEmpty() ? m_host.Preferences().nThresholdVal
                                                                     : int(m_saved.GetOptimalThresholdValue());
    ShowThreshold(value, true);
}

void CDlgThresholdRules::ShowThreshold(int value, bool apply)
{
    if (value < 0)
        value = m_nSlider;
    // Only the slider is clamped to its range; a value of 0 puts the slider at 1 while the text
    // shows 0.
    m_nSlider = std::clamp(value, kMin, kMax);
    m_strValue = std::to_string(value);
    if (!apply)
        return;
    CEntityPict& frame = m_host.Frame();
    frame.Copy(m_saved);
    m_host.SetFrameId(m_nSavedId);
    if (m_bDigitize && !frame.IsEmpty())
        frame.ApplyThreshold(std::uint8_t(std::clamp(value, 0, 255)));
    m_host.RefreshImage(1);
}

void CDlgThresholdRules::OnEdit(const std::string& text)
{
    m_strValue = text;
    // An edit emptied to type anew moves nothing yet.
    if (text.find_first_of("0123456789") == std::string::npos)
        return;
    const int typed = LeadingInt(text);
    // This rewrites the text from the clamped number, so typing 300 leaves 255. When the typed
    // number was in range, the operator's own text is put back below.
    ShowThreshold(std::clamp(typed, kMin, kMax), true);
    if (typed == m_nSlider)
        m_strValue = text;
}

void CDlgThresholdRules::OnDigitize(bool on)
{
    m_bDigitize = on;
    ShowThreshold(-1, true);
}

void CDlgThresholdRules::OnSet()
{
    m_host.Preferences().bAutoHistogram = false;
    // The histogram's OnSet sets these two flags the other way round, so whichever dialog was set
    // last decides between clipping and a manual threshold.
    m_host.Preferences().bClipPixelVals = false;
    m_host.Preferences().bManualThreshold = true;
    m_host.Preferences().nThresholdVal = m_nSlider;
    RestoreFrame();
}

void CDlgThresholdRules::RestoreFrame()
{
    m_host.Frame().Copy(m_saved);
    m_host.SetFrameId(m_nSavedId);
    m_host.RefreshImage(0);
    m_host.Preferences().bControlDialogOpen = false;
    m_host.IdleUpdate();
}

// Tries thresholds 5 apart, from 5 up to 245 or from 250 down to 10, so at most 49 steps. A lower
// match value is better, and the first miss after a hit ends the sweep.
void CDlgThresholdRules::FindThresholdValue()
{
    m_bDigitize = true;
    // The same rule as the search's threshold scan: bright frames sweep downwards.
    const bool down = !m_saved.IsEmpty() && m_saved.GetAvgPixelVal() > 128;
    const int start = down ? 250 : 5, end = down ? 5 : 250, step = down ? -5 : 5;
    double best = 1e10;
    int bestValue = 0;
    bool found = false;
    // The values whose match ties with the best, in sweep order. A clean mark
    // scores the same over a wide range of thresholds; the first of them is
    // the range's edge, where the picture is about to go all black or white,
    // so the middle of the range is kept.
    std::vector<int> ties;
    constexpr double kTie = 1e-9;
    const bool manual = m_host.Preferences().bManualThreshold, digitizedView = m_host.Preferences().bDigitizedView;
    const int threshold = m_host.Preferences().nThresholdVal;
    m_host.Preferences().bManualThreshold = true;
    m_host.Preferences().bDigitizedView = true;
    m_nSweepSteps = 0;
    for (int v = start; v != end; v += step)
    {
        ++m_nSweepSteps;
        m_host.Frame().Copy(m_saved);
        m_host.SetFrameId(m_nSavedId);
        m_host.Preferences().nThresholdVal = v;
        m_nSlider = v;
        m_strValue = std::to_string(v);
        if (m_onSweepStep)
            m_onSweepStep();
        m_host.DispatchPending();
        if (m_host.FindOnFrame(true))
        {
            found = true;
            m_host.ShowFindResult();
            const double match = m_host.LastMatch();
            if (match < best - kTie)
            {
                best = match;
                ties = {v};
            }
            else if (match <= best + kTie)
                ties.push_back(v);
            // Five tied values 60, 65, 70, 75 and 80 give index 2, which is 70; four from 60 to 75
            // give 70 as well.
            bestValue = ties[ties.size() / 2];
        }
        else
        {
            m_host.RefreshImage(2);
            if (found)
                break;
            // With no hit so far, the sweep gives up once fewer than 100 digitized pixels have the
            // counted value, 0 going down and 255 going up.
            if (m_host.Digitized().GetPixelValCount(down ? 0 : 255) < 100)
                break;
        }
        m_host.DispatchPending();
    }
    m_host.Preferences().bDigitizedView = digitizedView;
    // Still 0 when no step found anything; the slider then stays at the last value tried.
    if (bestValue > 0)
    {
        m_host.Frame().Copy(m_saved);
        m_host.SetFrameId(m_nSavedId);
        m_host.Preferences().nThresholdVal = bestValue;
        m_nSlider = bestValue;
        m_strValue = std::to_string(bestValue);
        if (m_host.FindOnFrame(false))
            m_host.ShowFindResult();
    }
    // Restored only after the final search above, which runs with the manual flag on and the best
    // value in place. The result lives on in m_nSlider, where OnSet picks it up.
    m_host.Preferences().bManualThreshold = manual;
    m_host.Preferences().nThresholdVal = threshold;
}
