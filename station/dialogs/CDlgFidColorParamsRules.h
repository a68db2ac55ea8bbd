#pragma once
// The rules of the "Color Parameters" dialog without a window: the edge-fuzz
// slider and its text, the band the edge fuzz covers painted onto the
// template preview, the grey value read off the preview.
#include "CFidPreviewView.h"
#include "CPictRgn.h"

#include <string>
#include <utility>

class CDlgFidColorParamsRules
{
public:
    static constexpr int kFuzzMin = 1, kFuzzMax = 20;

    // edgeFuzzText: "%d" of the template's edge fuzz, set before opening.
    explicit CDlgFidColorParamsRules(std::string edgeFuzzText = std::string()) : m_strEdgeFuzz(std::move(edgeFuzzText)) {}

    // The previews' client sizes are the widgets'; the pictures are not kept.
    void Open(const CEntityPict& templatePicture, const CEntityPict& digitizedTemplate, const CPictRgn& object,
              int previewWidth, int previewHeight);
    // The slider painted or moved: the text follows it, the band is redrawn.
    void OnSliderPaint(int position);
    // The operator typed into the edge-fuzz edit: the slider takes the number,
    // and a number beyond the slider's range becomes the slider's end in the
    // edit too. Text without a number leaves the slider where it is.
    void OnEditFuzz(const std::string& text);
    // OK: the message that keeps the dialog open (the edit holds no number), or empty.
    std::string Validate() const;
    static constexpr const char* kInvalidEdgeFuzz = "Invalid Edge Fuzz";
    // The template preview's pixel report: the swatch grey and its text.
    void OnPreviewPixel(int grey);
    // Paints the edge band onto the template preview (grey with blue 0, red 255).
    void MarkEdgeBand();

    const std::string& EdgeFuzzText() const { return m_strEdgeFuzz; }
    int SliderPosition() const { return m_nSlider; }
    bool Changed() const { return m_bChanged; }
    // The edge fuzz the main window stores at OK.
    int EdgeFuzzValue() const;

    CFidPreviewView m_template, m_digitized;
    int m_nObjectFirstI = -1, m_nObjectFirstJ = -1;
    int m_nSwatchGrey = -1;
    std::string m_strGrey;

private:
    CEntityPict m_picture;                    // the template, for redrawing the band
    std::string m_strEdgeFuzz;
    int m_nSlider = kFuzzMin;
    bool m_bChanged = false;
};
