/*
 * Keeps the edge-fuzz text, the slider position and the red band on the template preview in step.
 * The text is the value that counts: the band and the stored result are both read from it, while
 * the slider holds a copy clamped to its range. Open must come first, because it supplies the
 * picture and the object position from which the band is rebuilt.
 */
#include "CDlgFidColorParamsRules.h"

#include "SettingsValues.h"

#include <algorithm>

void CDlgFidColorParamsRules::Open(const CEntityPict& templatePicture, const CEntityPict& digitizedTemplate,
                                   const CPictRgn& object, int previewWidth, int previewHeight)
{
    m_picture.Copy(templatePicture);
    m_template.SetPicture(m_picture, previewWidth, previewHeight);
    m_digitized.SetPicture(digitizedTemplate, previewWidth, previewHeight);
    m_nObjectFirstI = object.m_nFirstI;
    m_nObjectFirstJ = object.m_nFirstJ;
    m_nSlider = std::clamp(LeadingInt(m_strEdgeFuzz), kFuzzMin, kFuzzMax);
    MarkEdgeBand();
}

void CDlgFidColorParamsRules::OnSliderPaint(int position)
{
    m_nSlider = std::clamp(position, kFuzzMin, kFuzzMax);
    // The text is set before the band is drawn, because MarkEdgeBand reads the fuzz from it.
    m_strEdgeFuzz = std::to_string(m_nSlider);
    MarkEdgeBand();
    m_bChanged = true;
}

namespace
{
// The text starts with a decimal integer (after blanks, with an optional sign).
bool HasLeadingNumber(const std::string& text)
{
    std::size_t k = text.find_first_not_of(" \t");
    if (k != std::string::npos && (text[k] == '-' || text[k] == '+'))
        ++k;
    // Text that is empty or blank leaves k at npos, and a lone sign leaves it at the end; both
    // fail the size test. " +7" passes.
    return k < text.size() && text[k] >= '0' && text[k] <= '9';
}
} // namespace

void CDlgFidColorParamsRules::OnEditFuzz(const std::string& text)
{
    m_strEdgeFuzz = text;
    m_bChanged = true;
    if (!HasLeadingNumber(text))
        return;
    const int typed = LeadingInt(text);
    m_nSlider = std::clamp(typed, kFuzzMin, kFuzzMax);
    // The slider repaints at its end, and its repaint writes the edit.
    if (typed != m_nSlider)
        m_strEdgeFuzz = std::to_string(m_nSlider);
}

std::string CDlgFidColorParamsRules::Validate() const
{
    return HasLeadingNumber(m_strEdgeFuzz) ? std::string() : std::string(kInvalidEdgeFuzz);
}

void CDlgFidColorParamsRules::OnPreviewPixel(int grey)
{
    m_nSwatchGrey = grey;
    m_strGrey = std::to_string(grey);
}

int CDlgFidColorParamsRules::EdgeFuzzValue() const { return LeadingInt(m_strEdgeFuzz); }

void CDlgFidColorParamsRules::MarkEdgeBand()
{
    if (m_nObjectFirstI < 0 || m_nObjectFirstJ < 0 || m_picture.IsEmpty())
        return;
    // Rebuilt from the template each time, so a narrower fuzz leaves no trace.
    CFidPreviewView& view = m_template;
    // The picture is set again with a size of 1 by 1, so the scale for the real preview is kept
    // and put back.
    const double scale = view.m_dScale;
    view.SetPicture(m_picture, 1, 1);
    view.m_dScale = scale;
    const int a = m_nObjectFirstI, b = m_nObjectFirstJ, f = EdgeFuzzValue();
    const int w = m_picture.m_nWidth, h = m_picture.m_nHeight;
    auto paint = [&](int i0, int i1, int j0, int j1) {
        for (int i = std::max(0, i0); i <= std::min(i1, h - 1); ++i)
            for (int j = std::max(0, j0); j <= std::min(j1, w - 1); ++j)
            {
                // Rows are stored bottom first with 4 bytes a pixel. In a picture 8 wide and 10
                // high, row 0, column 3 is at (9 * 8 + 3) * 4 = 300.
                std::uint8_t* px = view.m_pBits.get() + (std::size_t(h - 1 - i) * std::size_t(w) + std::size_t(j)) * 4;
                px[0] = 0;
                px[2] = 255;
            }
    };
    // Two strips form a corner at the object's first pixel. With a = 5, b = 4, f = 2 and a 20 by
    // 20 picture they cover rows 3 to 7 over columns 2 to 18, and rows 3 to 18 over columns 2 to
    // 6.
    paint(a - f, std::min(h - 1, a + f), b - f, w - 2);
    paint(a - f, h - 2, b - f, std::min(w - 1, b + f));
}
