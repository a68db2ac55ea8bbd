// The tuning dialogs' and the colour-parameter dialog's rules against a
// recording main window.
#include "CDlgFidColorParamsRules.h"
#include "ControlDialogRules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// A one-colour picture makes the expected counts easy to work out. The fill relies on one byte per
// pixel and rows without padding.
CEntityPict Flat(int w, int h, std::uint8_t grey)
{
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, w, h, 1000, 1000, nullptr, nullptr);
    std::fill(p.m_pPixels, p.m_pPixels + w * h, grey);
    return p;
}

// Stands in for the main window: it records what the rules ask for and answers from fields that a
// test sets beforehand.
struct Host : IControlDialogHost
{
    CEntityPict frame, digitized;
    bool camera = false;
    std::vector<int> shutters, refreshes, tried;
    int idles = 0;
    // A threshold at which the search finds the mark, and the match it gives.
    std::vector<std::pair<int, double>> finds;
    double match = 1e20;

    CEntityPict& Frame() override { return frame; }
    CEntityPict& Digitized() override { return digitized; }
    bool HasCamera() const override { return camera; }
    bool SetShutter(int s) override
    {
        shutters.push_back(s);
        return true;
    }
    bool CaptureFrame() override { return camera; }
    void RefreshImage(int flags) override { refreshes.push_back(flags); }
    void IdleUpdate() override { ++idles; }
    void DispatchPending() override {}
    // Digitizes with the current threshold, then reports a hit only for thresholds listed in
    // finds. A pixel equal to the threshold turns white: grey 100 gives 255 at threshold 100 and 0
    // at 105.
    bool FindOnFrame(bool) override
    {
        tried.push_back(m_nThresholdVal);
        // The copy gives the digitized picture its size before the loop writes to its pixels.
        digitized.Copy(frame);
        for (int k = 0; k < frame.m_nWidth * frame.m_nHeight; ++k)
            digitized.m_pPixels[k] = frame.m_pPixels[k] < m_nThresholdVal ? 0 : 255;
        for (auto [t, m] : finds)
            if (t == m_nThresholdVal)
            {
                match = m;
                return true;
            }
        // A miss resets the match, so LastMatch cannot return the value of an earlier hit.
        match = 1e20;
        return false;
    }
    double LastMatch() const override { return match; }
    void ShowFindResult() override {}

    std::int32_t m_nShutter = 0, m_nMinPixelVal = 0, m_nMaxPixelVal = 255, m_nThresholdVal = 50;
    bool m_bAutoHistogram = false, m_bClipPixelVals = false, m_bManualThreshold = false, m_bDigitizedView = false,
         m_bControlDialogOpen = false;
    // The rules write through what this returns, which is how the tests see changes in the host's
    // own fields. The order has to follow the members of Prefs, as the list is positional.
    Prefs Preferences() override
    {
        return {m_nShutter,     m_bAutoHistogram, m_bClipPixelVals, m_bManualThreshold,  m_nMinPixelVal,
                m_nMaxPixelVal, m_nThresholdVal,  m_bDigitizedView, m_bControlDialogOpen};
    }
};
} // namespace

TEST(HistogramRules, ClipRangeMarkersAndFrame)
{
    Host host;
    host.frame = Flat(20, 10, 100);
    host.frame.SetAt(0, 0, 10);
    host.frame.SetAt(0, 1, 250);
    host.m_nMinPixelVal = 0;
    host.m_nMaxPixelVal = 255;
    CDlgHistogramRules r(host);
    r.PrepareHistogram();
    // 20 by 10 is 200 pixels, less the two set to 10 and 250.
    EXPECT_EQ(r.m_counts[100], 198u);
    EXPECT_EQ(r.m_counts[10], 1u);
    EXPECT_EQ(host.frame.GetAt(0, 0), 10); // 0 and 255 leave the frame as it is
    EXPECT_EQ(host.frame.GetAt(0, 1), 250);
    EXPECT_EQ(r.m_nMaxMarker, 0); // 255 is not drawn

    r.ApplyClipRange(200, 150, true); // Min above Max moves Min down
    EXPECT_EQ(r.m_nMin, 150);
    EXPECT_EQ(r.m_strMin, "150");
    EXPECT_EQ(r.m_nMaxMarker, 150);
    // With both limits at 150 the 10 is raised and the 250 is lowered to the same value.
    EXPECT_EQ(host.frame.GetAt(0, 0), 150);
    EXPECT_EQ(host.frame.GetAt(0, 1), 150);
    EXPECT_EQ(host.refreshes.back(), 1);

    // The frame is flat at 150 at the two test pixels now. Only a restore from the saved pixels
    // can give 20 and 240 below, since clipping the 150 to this range would leave it at 150.
    r.m_nMin = 20;
    r.m_nMax = 240;
    r.OnSet();
    EXPECT_TRUE(host.m_bClipPixelVals);
    EXPECT_FALSE(host.m_bManualThreshold);
    EXPECT_FALSE(host.m_bAutoHistogram);
    EXPECT_EQ(host.m_nMinPixelVal, 20);
    EXPECT_EQ(host.m_nMaxPixelVal, 240);
    // Restored from the saved copy with the stored clipping.
    EXPECT_EQ(host.frame.GetAt(0, 0), 20);
    EXPECT_EQ(host.frame.GetAt(0, 1), 240);
    EXPECT_FALSE(host.m_bControlDialogOpen);
    EXPECT_EQ(host.idles, 1);
}

TEST(ExposureRules, NeverZeroAndCancelWithoutCamera)
{
    Host host;
    host.m_nShutter = 0;
    CDlgExposureRules r(host);
    r.ShowCurrentExposure();
    // A stored exposure of 0 is shown as 1, and the slider call with 0 below ends at 1 as well.
    EXPECT_EQ(r.m_nSlider, 1);
    r.OnSlider(0, false);
    EXPECT_EQ(r.m_nSlider, 1);
    EXPECT_EQ(r.m_strTitle, "Exposure (1)");
    EXPECT_TRUE(host.shutters.empty()); // no camera: nothing set
    // Cancel must clear the open flag even when there is no camera to set back.
    host.m_bControlDialogOpen = true;
    r.OnCancel();
    EXPECT_TRUE(host.shutters.empty());
    EXPECT_FALSE(host.m_bControlDialogOpen);

    host.camera = true;
    host.frame = Flat(4, 4, 9);
    // The stored exposure stays 30 while 120 goes to the camera, which is what lets Cancel return
    // to it.
    host.m_nShutter = 30;
    r.OnSlider(120, true); // dragging: title only
    EXPECT_EQ(r.m_strTitle, "Exposure (120)");
    EXPECT_TRUE(host.shutters.empty());
    r.OnSlider(120, false);
    EXPECT_EQ(host.shutters, std::vector<int>{120});
    r.OnCancel(); // back to the stored exposure
    EXPECT_EQ(host.shutters.back(), 30);
    EXPECT_EQ(host.m_nShutter, 30);
}

TEST(ThresholdRules, SetTurnsTheOtherModesOff)
{
    Host host;
    host.frame = Flat(10, 10, 90);
    // Both other modes start switched on, so the checks below show that OnSet turns them off.
    host.m_bAutoHistogram = host.m_bClipPixelVals = true;
    CDlgThresholdRules r(host);
    r.PrepareThreshold();
    // Typed text is limited to the slider's range: 300 becomes 255.
    r.OnEdit("300");
    EXPECT_EQ(r.m_nSlider, 255);
    r.OnEdit("77");
    r.OnSet();
    EXPECT_FALSE(host.m_bAutoHistogram);
    EXPECT_FALSE(host.m_bClipPixelVals);
    EXPECT_TRUE(host.m_bManualThreshold);
    EXPECT_EQ(host.m_nThresholdVal, 77);
}

TEST(ThresholdRules, SweepDirectionAndStops)
{
    // Bright frame: downwards from 250; found at 200 and 190, best 190, then a miss ends it.
    {
        Host host;
        host.frame = Flat(20, 20, 200);
        // A lower match is better. The values are 0.5 at 200, 0.3 at 195 and 0.4 at 190, so the
        // sweep has to go past 195 and come back to it.
        host.finds = {{200, 0.5}, {195, 0.3}, {190, 0.4}};
        host.m_nThresholdVal = 42;
        CDlgThresholdRules r(host);
        r.PrepareThreshold();
        r.FindThresholdValue();
        // ASSERT stops the test here if nothing was tried, because front() on an empty vector is
        // undefined.
        ASSERT_FALSE(host.tried.empty());
        EXPECT_EQ(host.tried.front(), 250);
        EXPECT_EQ(r.m_nSlider, 195);
        EXPECT_EQ(host.m_nThresholdVal, 42); // the stored preference is kept until Set
        EXPECT_TRUE(r.m_bDigitize);
    }
    // Never found on a dark frame: upwards until fewer than 100 background pixels.
    {
        Host host;
        // All 400 pixels are 100. At threshold 100 they still turn white, at 105 none does, so the
        // count drops below 100 and the sweep ends there.
        host.frame = Flat(20, 20, 100);
        host.m_nThresholdVal = 42;
        host.m_bManualThreshold = false;
        CDlgThresholdRules r(host);
        r.PrepareThreshold();
        r.FindThresholdValue();
        EXPECT_EQ(host.tried.front(), 5);
        EXPECT_EQ(host.tried.back(), 105);
        EXPECT_EQ(r.m_nSlider, 105);
        EXPECT_EQ(host.m_nThresholdVal, 42);
        EXPECT_FALSE(host.m_bManualThreshold);
    }
}

TEST(ColorParamsRules, FuzzClampedAndBands)
{
    CEntityPict t = Flat(10, 8, 120);
    CEntityPict d = Flat(10, 8, 255);
    CDlgFidColorParamsRules r("25");
    r.Open(t, d, CPictRgn(0, 3, 0, 4, 12), 100, 100);
    // The stored 25 lies above the slider's range and is brought down to 20. The paint call then
    // writes that back as text, which is why the dialog reports a change without any user input.
    EXPECT_EQ(r.SliderPosition(), 20);
    r.OnSliderPaint(r.SliderPosition());
    EXPECT_EQ(r.EdgeFuzzText(), "20");
    EXPECT_EQ(r.EdgeFuzzValue(), 20);
    EXPECT_TRUE(r.Changed());

    r.OnEditFuzz("1");
    r.MarkEdgeBand();
    // Object at the corner: bands from (0, 0); rows 0..1 to column W - 2, columns 0..1 to row H - 2.
    auto px = [&](int i, int j) {
        // Rows are stored bottom-up with four bytes a pixel. Row 0 of the 8 rows starts at 7 * 10
        // * 4 = 280, and pixel (1, 8) lies at (60 + 8) * 4 = 272.
        return r.m_template.m_pBits.get() + (std::size_t(8 - 1 - i) * 10 + std::size_t(j)) * 4;
    };
    // The second byte keeps the picture's grey of 120 in both cases, so a marked pixel differs
    // from a plain one in the first and third bytes.
    const std::uint8_t band[4] = {0, 120, 255, 255}, plain[4] = {120, 120, 120, 255};
    EXPECT_EQ(std::memcmp(px(0, 0), band, 4), 0);
    EXPECT_EQ(std::memcmp(px(1, 8), band, 4), 0);
    EXPECT_EQ(std::memcmp(px(1, 9), plain, 4), 0); // the band stops before the last column
    // The picture has 8 rows, so the vertical band ends at row 6 and the last row, 7, stays plain.
    EXPECT_EQ(std::memcmp(px(6, 1), band, 4), 0);
    EXPECT_EQ(std::memcmp(px(7, 1), plain, 4), 0);
    EXPECT_EQ(std::memcmp(px(2, 2), plain, 4), 0);

    r.OnPreviewPixel(77);
    EXPECT_EQ(r.m_strGrey, "77");
}
