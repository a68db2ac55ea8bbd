#include "CFiducialSearch.h"
#include "SearchKernels.h"

#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "IKVRCamera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

namespace
{
// A size in pixels from inches and a resolution, truncated, kept in range.
int PixelsOf(double inches, double resolution)
{
    const double v = std::trunc(inches * resolution);
    if (!(v > 0.0))
        return 0;
    return v >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(v);
}

int TruncToInt(double v)
{
    if (!(v > double(std::numeric_limits<int>::min()) && v < double(std::numeric_limits<int>::max())))
        return v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    return int(v);
}

std::int32_t WrapSub(std::int32_t a, std::int64_t b)
{
    return std::int32_t(std::uint32_t(std::uint64_t(std::int64_t(a) - b)));
}

// The object bits of the last digitizing and the eroded ones, kept per
// thread from search to search: a frame's worth of words each, which a fresh
// buffer would have to clear first.
struct CPassBits
{
    std::vector<std::uint64_t> objects, seeds;
};

CPassBits& ThePassBits()
{
    thread_local CPassBits bits;
    return bits;
}

// The compensated search ends with one of these messages as soon as a pass succeeds.
struct CFinished
{
    const char* message;
};
} // namespace

bool CFiducialSearch::Digitize()
{
    const std::uint8_t threshold = m_settings.preferences.m_bManualThreshold
                                       ? std::uint8_t(m_settings.preferences.m_nThresholdVal)
                                       : m_pic.frame.GetOptimalThresholdValue();
    m_pic.digitizeThreshold = threshold;
    return m_pic.digitized.CopyThresholded(m_pic.frame, threshold);
}

bool CFiducialSearch::Erode(int a, int b)
{
    m_pic.eroded.Copy(m_pic.digitized);
    if (a < 2 || b < 2)
        return false;
    m_pic.eroded.ErodeByCrossHair(a, b, 0, 255);
    return true;
}

namespace
{
// The template method's normalization of a frame: its scale, and the
// threshold Digitize would take on the normalized frame (-1 when not asked).
struct CNormalization
{
    double x = 1.0;
    int threshold = -1;
};

CNormalization NormalizationOf(const CEntityPict& frame, const SearchSettings& settings, std::uint8_t objectMean,
                               bool withThreshold)
{
    CNormalization n;
    if (frame.IsEmpty())
        return n;
    // Measured at the threshold this pass digitizes with, not the one the
    // last digitizing used: the same frame is then always normalized alike,
    // whatever was searched before.
    std::uint64_t hist[256] = {};
    std::uint8_t measured;
    double b;
    if (settings.preferences.m_bManualThreshold)
    {
        measured = std::uint8_t(settings.preferences.m_nThresholdVal);
        b = MeanAboveThreshold(frame, measured);
    }
    else
    {
        GetPictHistogram(frame, hist);
        measured = OptimalThresholdOfHistogram(hist);
        b = MeanAboveThreshold(hist, measured);
    }
    // A frame whose bright part averages 0 gives no scale to work with: it
    // stays as it is (the identity scale).
    n.x = b <= 0.0 ? 1.0 : (double(objectMean) - b) / b + 1.0;
    if (!withThreshold)
        return n;
    n.threshold = measured;
    if (!settings.preferences.m_bManualThreshold && n.x != 1.0)
    {
        // One histogram serves both thresholds: the normalized frame's is
        // the frame's through the scaling table.
        std::uint8_t table[256];
        ScaleTable(n.x, table);
        std::uint64_t scaled[256] = {};
        for (int v = 0; v < 256; ++v)
            scaled[table[v]] += hist[v];
        n.threshold = OptimalThresholdOfHistogram(scaled);
    }
    return n;
}

// The scaling table never decreases, so the normalized frame's pixels below
// its threshold are the frame's below this one: the first value that scales
// to the threshold or above. 256 when none does (all would be objects).
int ThresholdAsItCame(const CNormalization& n)
{
    std::uint8_t table[256];
    ScaleTable(n.x, table);
    int v = 0;
    while (v < 256 && table[v] < n.threshold)
        ++v;
    return v;
}

// The frame normalized in place; original (not null) receives the frame as
// it came, in the same read of the frame, and with digitized and objects
// that read also digitizes the normalized frame at n.threshold as
// CEntityPict::CopyThresholded does, returning the object count; -1 when it
// did not.
std::int64_t Normalize(CEntityPict& frame, const CNormalization& n, CEntityPict* original, CEntityPict* digitized,
                       std::vector<std::uint64_t>* objects)
{
    if (frame.IsEmpty())
        return -1;
    const std::int64_t w = frame.m_nWidth, h = frame.m_nHeight;
    // Short of memory for the digitized picture or its bits, the caller digitizes.
    bool digitize = n.threshold >= 0 && digitized && objects;
    try
    {
        if (digitize)
            objects->resize(std::size_t((w + 63) / 64) * std::size_t(h));
    }
    catch (const std::bad_alloc&)
    {
        digitize = false;
    }
    digitize = digitize && ShapeLike(*digitized, frame);
    if (original && !ShapeLike(*original, frame))
        original = nullptr;
    if (n.x == 1.0 && !original && !digitize)
        return -1;
    const std::int64_t count = ScaleAndDigitize(frame.m_pPixels, w, h, n.x, original ? original->m_pPixels : nullptr,
                                                digitize ? digitized->m_pPixels : nullptr,
                                                std::uint8_t(std::max(n.threshold, 0)),
                                                digitize ? objects->data() : nullptr);
    return digitize ? count : -1;
}
} // namespace

void CFiducialSearch::NormalizeToTemplate()
{
    Normalize(m_pic.frame, NormalizationOf(m_pic.frame, m_settings, m_fiducial.m_nObjectMean, false), nullptr, nullptr,
              nullptr);
}

int CFiducialSearch::DigitizeErodeAndFilter(int a, int b, std::vector<CPictRgn>& list, int expectedWidth,
                                            int expectedHeight, int flags, int at, std::int64_t made)
{
    // Digitize, Erode and CandidateFilter in one read of the frame: the
    // erosion and the shapes work on the object bits the digitizing gives,
    // and the eroded picture, whose every 0 lies in a shape the filter then
    // covers, ends all 255 as the three steps leave it; it is set so in the
    // digitizing's pass.
    m_objectCount = -1;
    const std::uint8_t threshold = at >= 0 ? std::uint8_t(at)
                                   : m_settings.preferences.m_bManualThreshold
                                       ? std::uint8_t(m_settings.preferences.m_nThresholdVal)
                                       : m_pic.frame.GetOptimalThresholdValue();
    m_pic.digitizeThreshold = threshold;
    std::vector<std::uint64_t>&bits = ThePassBits().objects, &seeds = ThePassBits().seeds;
    std::int64_t objects = made;
    if (objects < 0)
        objects = m_pic.digitized.CopyThresholded(m_pic.frame, threshold, bits, &m_pic.eroded, 255);
    else
        m_pic.eroded.CopyFilled(m_pic.digitized, 255); // digitized with the normalization
    const std::int32_t w = m_pic.digitized.m_nWidth, h = m_pic.digitized.m_nHeight;
    if (objects >= 0 && !m_pic.digitized.IsEmpty())
    {
        m_objectCount = objects;
        const bool erode = a >= 2 && b >= 2;
        if (erode ? CEntityPict::ErodeByCrossHair(bits, w, h, a, b, seeds) : (seeds = bits, true))
        {
            // Short of memory for the eroded picture: the filter had no seeds.
            if (m_pic.eroded.IsEmpty())
            {
                list.clear();
                return 0;
            }
            const int kind = FilterCandidatesOfBits(bits, seeds, w, h, list, expectedWidth, expectedHeight, flags);
            if (kind >= 0)
                return kind;
        }
    }
    // Short of memory for the bits: the steps one by one.
    Erode(a, b);
    return CandidateFilter(list, expectedWidth, expectedHeight, flags);
}

bool CFiducialSearch::FindFaint(const CEntityPict& frame, int a, int b, int expectedWidth, int expectedHeight,
                                int flags, std::vector<CPictRgn>& list)
{
    const int across = std::min(expectedWidth, expectedHeight);
    for (int step = 0, size; (size = FaintSmoothing(across, step)) > 0; ++step)
    {
        if (!BoxMean(frame, m_smoothed, size) ||
            (m_settings.preferences.m_bFaintEvenLight && !EvenLight(m_smoothed, (3 * across) | 1, m_light)))
            return false;
        // Still a cut through noise: nothing stands out of it at this size.
        const std::uint8_t threshold = m_smoothed.GetOptimalThresholdValue();
        if (SplitsItsNoise(m_smoothed, threshold))
            continue;
        const std::int64_t objects = m_pic.digitized.CopyThresholded(m_smoothed, threshold, ThePassBits().objects);
        if (objects < 0)
            return false;
        std::vector<CPictRgn> found;
        if (DigitizeErodeAndFilter(a, b, found, expectedWidth, expectedHeight, flags, threshold, objects) == 2)
        {
            list.swap(found);
            return true;
        }
    }
    return false;
}

int CFiducialSearch::CandidateFilter(std::vector<CPictRgn>& list, int expectedWidth, int expectedHeight, int flags)
{
    return FilterCandidates(m_pic.digitized, m_pic.eroded, list, expectedWidth, expectedHeight, flags);
}

bool CFiducialSearch::FindBestMatch(int flags, bool partial, bool noRetry, SearchResult& result)
{
    return Pass(flags, partial, noRetry, result, nullptr);
}

bool CFiducialSearch::Pass(int flags, bool partial, bool noRetry, SearchResult& result, const CEntityPict* captured)
{
    result.found = false;
    result.kind = 0;
    result.foundI = 0;
    result.foundJ = 0;
    result.match = 1e20;
    result.rcFound.Reset();
    const auto start = std::chrono::steady_clock::now();
    m_host.SearchStatus(partial ? "Finding Partial Fiducial..." : "Finding Fiducial...", false);

    const bool circle =
        m_settings.preferences.m_nFindMethod == 0 && m_settings.preferences.m_dDiameter > 0.0001;
    const bool templ = m_settings.preferences.m_nFindMethod == 1 && m_fiducial.IsValid();
    const CEntityPict& tpl = m_fiducial.m_picTemplate;
    // A template larger than the frame has no placement to score; every
    // candidate would cost the whole template per placement for nothing.
    if ((!circle && !templ) || (templ && (tpl.IsEmpty() || m_pic.frame.IsEmpty() ||
                                          tpl.m_nWidth > m_pic.frame.m_nWidth || tpl.m_nHeight > m_pic.frame.m_nHeight)))
    {
        m_host.SearchStatus("Invalid settings...", true);
        return false;
    }
    int W = 0, H = 0;
    int threshold = -1;        // the digitizing's, when the normalization found it
    std::int64_t objects = -1; // the digitized picture's objects, when the normalization made it
    CNormalization normalization;
    bool normalizeLast = false;
    // The template is scored against the frame as it came, before the
    // normalization that the digitizing needs.
    TemplateSums sums;
    if (circle)
    {
        W = PixelsOf(m_settings.preferences.m_dDiameter, m_settings.preferences.m_dResolutionX);
        H = PixelsOf(m_settings.preferences.m_dDiameter, m_settings.preferences.m_dResolutionY);
    }
    else
    {
        W = m_fiducial.ObjectWidth();
        H = m_fiducial.ObjectHeight();
        sums = SumsOfTemplate(tpl);
        normalization = NormalizationOf(m_pic.frame, m_settings, m_fiducial.m_nObjectMean, !m_settings.inCamera);
        const int asItCame = m_settings.inCamera ? 256 : ThresholdAsItCame(normalization);
        if (asItCame < 256)
        {
            // Digitized as it came at the matching threshold, the frame is
            // scored as it came and normalized last: no copy of it is needed.
            normalizeLast = true;
            threshold = asItCame;
            if (!captured)
                captured = &m_pic.frame;
        }
        else
        {
            // Copied, normalized and digitized in one read.
            objects = Normalize(m_pic.frame, normalization, captured ? nullptr : &m_scored,
                                m_settings.inCamera ? nullptr : &m_pic.digitized, &ThePassBits().objects);
            threshold = normalization.threshold;
            if (!captured)
                captured = &m_scored;
        }
    }
    const double A = double(W) * double(H) * std::numbers::pi * 0.25;

    int kind = 0;
    bool faint = false; // found on the smoothed frame
    if (m_settings.inCamera)
    {
        CKVRPoint found;
        if (m_host.LocateInCamera(partial, found))
        {
            kind = partial ? 1 : 2;
            int i = TruncToInt(found[1] + 0.5), j = TruncToInt(found[0] + 0.5);
            m_host.FromCameraOrientation(i, j);
            result.foundI = i;
            result.foundJ = j;
            const double area = partial ? found[2] : std::numbers::pi * found[2] * found[2];
            const double r = std::sqrt(std::max(area, 0.0) / std::numbers::pi);
            result.match = std::abs(A - area) / A;
            result.rcFound = CPictRgn(TruncToInt(i - r), TruncToInt(i + r), TruncToInt(j - r), TruncToInt(j + r),
                                 TruncToInt(area));
            result.offsetI = WrapSub(m_settings.preferences.m_nIRefCircleCenter, i);
            result.offsetJ = WrapSub(m_settings.preferences.m_nJRefCircleCenter, j);
        }
    }
    else
    {
        const double f = partial ? 0.1 : 0.7;
        const int a = TruncToInt(W * f), b = TruncToInt(H * f);
        std::vector<CPictRgn> list;
        kind = DigitizeErodeAndFilter(a, b, list, W, H, flags, threshold, objects);
        const int frameW = m_pic.frame.m_nWidth, frameH = m_pic.frame.m_nHeight;
        // The circle method scores no template: an empty one keeps the scorer idle.
        static const CEntityPict none;
        CPatchScorer scorer(captured ? *captured : none, templ ? tpl : none, sums);
        const SearchResult unscored = result;
        auto score = [&](const std::vector<CPictRgn>& candidates, SearchResult& into)
        {
            for (const CPictRgn& entry : candidates)
            {
                if (circle)
                {
                    const double m = std::abs(A - entry.m_nCount) / A;
                    if (m < into.match)
                    {
                        into.foundI = TruncToInt((double(entry.m_nFirstI) + entry.m_nLastI) / 2.0 + 0.5);
                        into.foundJ = TruncToInt((double(entry.m_nFirstJ) + entry.m_nLastJ) / 2.0 + 0.5);
                        into.match = m;
                        into.rcFound = entry;
                        into.offsetI = WrapSub(m_settings.preferences.m_nIRefCircleCenter, into.foundI);
                        into.offsetJ = WrapSub(m_settings.preferences.m_nJRefCircleCenter, into.foundJ);
                    }
                }
                else
                {
                    const std::int64_t e = m_fiducial.m_nEdgeFuzz;
                    const std::int64_t i0 = std::int64_t(entry.m_nFirstI) - m_fiducial.m_rcObject.m_nFirstI;
                    const std::int64_t j0 = std::int64_t(entry.m_nFirstJ) - m_fiducial.m_rcObject.m_nFirstJ;
                    if (i0 - e >= frameH || i0 + e < 0 || j0 - e >= frameW || j0 + e < 0)
                        continue;
                    // Placements where the template misses the frame altogether
                    // cannot be the mark; leaving them out bounds the work a large
                    // edge fuzz from a file could ask for.
                    const std::int64_t iFirst = std::max<std::int64_t>(i0 - e, 1 - std::int64_t(tpl.m_nHeight));
                    const std::int64_t iLast = std::min<std::int64_t>(i0 + e, frameH - 1);
                    const std::int64_t jFirst = std::max<std::int64_t>(j0 - e, 1 - std::int64_t(tpl.m_nWidth));
                    const std::int64_t jLast = std::min<std::int64_t>(j0 + e, frameW - 1);
                    scorer.Window(iFirst, iLast, jFirst, jLast);
                    for (std::int64_t i = iFirst; i <= iLast; ++i)
                        for (std::int64_t j = jFirst; j <= jLast; ++j)
                        {
                            const double c = scorer.Score(std::int32_t(i), std::int32_t(j));
                            if (c < into.match)
                            {
                                into.foundI = std::int32_t(i);
                                into.foundJ = std::int32_t(j);
                                into.match = c;
                                into.rcFound = entry;
                                into.offsetJ = WrapSub(m_fiducial.m_nFidOffsetJ, j);
                                into.offsetI = WrapSub(m_fiducial.m_nFidOffsetI, i);
                            }
                        }
                }
                if (into.match < 1e-6)
                    break;
            }
        };
        score(list, result);
        // A mark faint against the noise: the automatic threshold cuts
        // through the background's own noise, where nothing of the mark's
        // size stands out, or a speckle of about its size does. The same
        // steps on a smoothed copy of the frame then find the mark; their
        // result counts when it is a mark that scores better.
        // Otherwise the pass goes on as it would have.
        // A threshold in the noise makes a quarter of the frame or more
        // objects; a pass that found the mark among fewer costs nothing more.
        const std::int64_t pixels = std::int64_t(frameW) * frameH;
        const bool crowded = m_objectCount < 0 || m_objectCount * 4 >= pixels;
        if (!partial && !m_settings.preferences.m_bManualThreshold && (kind != 2 || crowded) &&
            SplitsItsNoise(m_pic.frame, m_pic.digitizeThreshold))
        {
            std::vector<CPictRgn> faintList;
            SearchResult faintResult = unscored;
            if (FindFaint(captured ? *captured : m_pic.frame, a, b, W, H, flags, faintList))
                score(faintList, faintResult);
            if (!faintList.empty() && (kind != 2 || faintResult.match < result.match))
            {
                faint = true;
                kind = 2;
                result = faintResult;
            }
            else
                DigitizeErodeAndFilter(a, b, list, W, H, flags, threshold, -1);
        }
    }
    if (normalizeLast)
    {
        if (!faint)
            m_pic.digitizeThreshold = std::uint8_t(normalization.threshold);
        // The partial retry scores the frame as it came too.
        if (captured == &m_pic.frame && kind == 0 && !noRetry && !partial)
        {
            m_scored.Copy(m_pic.frame);
            captured = &m_scored;
        }
        Normalize(m_pic.frame, normalization, nullptr, nullptr, nullptr);
    }

    if (m_settings.preferences.m_bSwapXY)
        std::swap(result.offsetI, result.offsetJ);
    result.findTime = std::int32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if ((flags & 0x80) && m_settings.preferences.m_dDifferenceMax < result.match)
        m_host.KeepPoorFrame(result);
    if (kind == 1)
        result.match += 100.0;
    if (kind == 0 && !noRetry && !partial)
        return Pass(flags, true, false, result, captured);
    m_host.SearchStatus("Done finding fiducial.", false);
    result.kind = kind;
    result.found = kind != 0;
    m_host.PassDone(result);
    return result.found;
}

bool CFiducialSearch::Accepted(const SearchResult& result) const
{
    return result.found && result.kind == 2 && result.match <= m_settings.preferences.m_dDifferenceMax;
}

bool CFiducialSearch::CompensatedPass(int flags, bool partial, bool noRetry, SearchResult& result)
{
    // A circle pass only reads the frame, so the copy the last pass started
    // from still stands; the template method normalizes the frame in place.
    if (!m_frameIsUndigitized)
        m_frameIsUndigitized = m_pic.frame.Copy(m_pic.undigitized);
    m_frameIsUndigitized =
        m_frameIsUndigitized && m_settings.preferences.m_nFindMethod == 0 && !m_settings.inCamera;
    m_objectCount = -1;
    return Pass(flags, partial, noRetry, result, &m_pic.undigitized) && Accepted(result);
}

void CFiducialSearch::RestoreFrame()
{
    if (!m_frameIsUndigitized)
        m_pic.frame.Copy(m_pic.undigitized);
    m_frameIsUndigitized = false;
}

int CFiducialSearch::AdvThresholdScan(bool partial, SearchResult& result, int flags)
{
    // What the caller did to the pictures since the last call is not known here.
    m_frameIsUndigitized = false;
    const bool rising = !(m_pic.undigitized.GetAvgPixelVal() > 128);
    double best = 1e10;
    int chosen = 0;
    bool any = false;
    for (int t = rising ? 5 : 250; rising ? t < 250 : t > 5; t += rising ? 5 : -5)
    {
        m_settings.preferences.m_nThresholdVal = t;
        // Only a mark that scores within the maximum difference counts: a
        // blob of noise or background near the background level does not.
        const bool ok = partial ? CompensatedPass(flags, true, false, result) : CompensatedPass(flags, false, true, result);
        if (ok)
        {
            any = true;
            if (result.match < best)
            {
                best = result.match;
                chosen = t;
            }
            continue;
        }
        // Past the best threshold, or nothing of the tested polarity is left
        // to find (counted while digitizing, where the pass digitized).
        if (any)
            break;
        const std::int64_t pixels = std::int64_t(m_pic.digitized.m_nWidth) * m_pic.digitized.m_nHeight;
        const std::int64_t left = m_objectCount < 0 ? m_pic.digitized.GetPixelValCount(rising ? 255 : 0, 0)
                                  : rising          ? pixels - m_objectCount
                                                    : m_objectCount;
        if (left < 100)
            break;
    }
    RestoreFrame();
    return chosen;
}

bool CFiducialSearch::FindBestMatchWithAdvThresh(int flags, SearchResult& result)
{
    // Every pass starts from the frame as it came.
    m_pic.undigitized.Copy(m_pic.frame);
    m_frameIsUndigitized = false;
    // The plain search first, as it runs without compensation: what it finds
    // well is found here too.
    if (FindBestMatch(flags, false, false, result) && Accepted(result))
        return true;
    const bool keptManual = m_settings.preferences.m_bManualThreshold;
    const std::int32_t keptThreshold = m_settings.preferences.m_nThresholdVal;
    m_settings.preferences.m_bManualThreshold = true;
    // The passes at a chosen threshold are those of the scans (the same flags
    // but for keeping poor frames), so they judge a match alike.
    const int scanFlags = flags & ~0x80;

    bool found = false;
    try
    {
        if (m_settings.lastAdvThreshold > 0)
        {
            m_settings.preferences.m_nThresholdVal = m_settings.lastAdvThreshold;
            if (CompensatedPass(flags, false, true, result))
                throw CFinished{"Fiducial Found using Last Adv Thresh"};
        }
        m_settings.lastAdvThreshold = AdvThresholdScan(false, result, scanFlags);
        if (m_settings.lastAdvThreshold > 0)
        {
            m_settings.preferences.m_nThresholdVal = m_settings.lastAdvThreshold;
            if (CompensatedPass(flags, false, true, result))
                throw CFinished{"Fiducial Found using New Adv Thresh"};
        }
        if (CompensatedPass(scanFlags, true, false, result))
            throw CFinished{"Partial Fiducial Found using Normal Thresh"};
        const int t = AdvThresholdScan(true, result, scanFlags);
        if (t > 0)
        {
            m_settings.preferences.m_nThresholdVal = t;
            if (CompensatedPass(flags, true, false, result))
                throw CFinished{"Partial Fiducial Found using Adv Thresh"};
        }
    }
    catch (const CFinished& finished)
    {
        theErrorReporter.ReportToMasterLog(finished.message, __FILE__, __LINE__);
        found = true;
    }
    catch (...)
    {
        LogPlain("Unknown exception. FindBestMatchWithAdvThresh.");
    }
    m_settings.preferences.m_bManualThreshold = keptManual;
    m_settings.preferences.m_nThresholdVal = keptThreshold;
    RestoreFrame();
    result.found = found;
    return found;
}

int CFiducialSearch::Locate(int flags, SearchResult& result)
{
    m_host.Pump(100);
    bool ok;
    if (m_settings.preferences.m_bAutoHistogram && !(flags & 0x1) && !m_settings.inCamera)
        ok = FindBestMatchWithAdvThresh(flags, result);
    else
        ok = FindBestMatch(flags, false, false, result);
    if (!ok)
        return 2;
    return result.match > 1e10 ? 1 : 0;
}
