#pragma once
// The fiducial search on one frame: digitize, erode, measure the dark shapes,
// keep those of about the expected size, then score them as circles or
// against the template; with glare and shadow compensation it retries over
// other thresholds. It works on the pictures and the settings it is given
// and tells the world only through ISearchHost, so it runs alone in tests and
// benchmarks.
//
// Template score of a placement (PatchScore in SearchKernels.h): the template
// against the frame pixels under it as the frame came, before its
// normalization, each side about its own mean and scaled to unit length,
//     D = sum (f / |f| - t / |t|)^2 = 2 - 2 r,
// r their correlation coefficient. Nothing outside the patch has a say: an
// identical patch scores 0 wherever it lies and under any brightness or
// contrast, a good print of the mark a few hundredths, an unrelated or flat
// patch about 2, the inverse 4. Lower is better; the search keeps the
// lowest, and stops at a score below 1e-6.
#include "CEntityPict.h"
#include "CFiducial.h"
#include "CKVRPoint.h"
#include "CPictRgn.h"
#include "VisionPreferences.h"

#include <cstdint>
#include <string>
#include <vector>

// What the search reads: the settings record (the compensated scan moves
// the manual threshold of this copy as it goes) and two things of the
// station's.
struct SearchSettings
{
    VisionPreferences preferences;
    // The camera locates the mark itself (its kind can, and the software
    // fallback is off).
    bool inCamera = false;
    // The threshold the last compensated scan chose (0: none); the search
    // starts there next time and updates it.
    std::int32_t lastAdvThreshold = 0;
};

// What one search found. match 1e20: nothing scored; a blob (kind 1) adds 100.
struct SearchResult
{
    bool found = false;
    int kind = 0; // 0 nothing, 1 blob, 2 circle
    std::int32_t foundI = 0, foundJ = 0;
    double match = 1e20;
    CPictRgn rcFound;
    std::int32_t offsetI = 0, offsetJ = 0;
    std::int32_t findTime = 0; // ms
};

// The pictures a search works in, owned by the caller: the frame
// (normalized in place by the template method), its digitized and eroded
// forms, the copy each compensated pass starts from, and the threshold of
// the last digitization.
struct SearchPictures
{
    CEntityPict& frame;
    CEntityPict& digitized;
    CEntityPict& eroded;
    CEntityPict& undigitized;
    std::uint8_t& digitizeThreshold;
};

// What the search needs of its surroundings.
class ISearchHost
{
public:
    virtual ~ISearchHost() = default;
    virtual void SearchStatus(const std::string& text, bool isError) = 0;
    // Lets window messages through before a search of a fresh frame.
    virtual void Pump(int ms) = 0;
    // The camera's own search (Control 5 or 6); true: found.
    virtual bool LocateInCamera(bool partial, CKVRPoint& found) = 0;
    virtual void FromCameraOrientation(int& i, int& j) = 0;
    // A pass ended with this result (the frame still as it was searched).
    virtual void PassDone(const SearchResult& result) = 0;
    // A pass with a match above the maximum difference, when flags ask for it.
    virtual void KeepPoorFrame(const SearchResult& result) = 0;
};

// A host that shows and keeps nothing, and has no camera.
class CQuietSearchHost : public ISearchHost
{
public:
    void SearchStatus(const std::string&, bool) override {}
    void Pump(int) override {}
    bool LocateInCamera(bool, CKVRPoint&) override { return false; }
    void FromCameraOrientation(int&, int&) override {}
    void PassDone(const SearchResult&) override {}
    void KeepPoorFrame(const SearchResult&) override {}
};

class CFiducialSearch
{
public:
    CFiducialSearch(const SearchPictures& pictures, const CFiducial& fiducial, SearchSettings& settings,
                    ISearchHost& host)
        : m_pic(pictures), m_fiducial(fiducial), m_settings(settings), m_host(host)
    {
    }

    // The search of a freshly captured frame: the pump, then the compensated
    // search when it is on (flags bit 0 asks for the plain one), else the
    // plain one. 0 found, 1 found without a score, 2 not found.
    int Locate(int flags, SearchResult& result);
    // One pass. partial: the erosion of a partial mark; noRetry: no partial
    // pass after a failed whole one. flags bit 7: keep a poor frame.
    bool FindBestMatch(int flags, bool partial, bool noRetry, SearchResult& result);
    // The search with glare, shadow and exposure compensation: the plain
    // search, then passes at other thresholds, each from the frame as it
    // came; a pass counts only when it found the mark itself (not a blob)
    // within the maximum difference.
    bool FindBestMatchWithAdvThresh(int flags, SearchResult& result);
    // Threshold 0..255 (0: none found) of the best counting pass over the
    // undigitized frame; the settings' threshold is left at the last one
    // tried, the frame at the undigitized copy.
    int AdvThresholdScan(bool partial, SearchResult& result, int flags = 0);

    bool Digitize();
    bool Erode(int a, int b);
    void NormalizeToTemplate();
    int CandidateFilter(std::vector<CPictRgn>& list, int expectedWidth, int expectedHeight, int flags);

private:
    // captured: the frame as it came, for the template's score; null: a copy
    // of the frame before it is normalized.
    bool Pass(int flags, bool partial, bool noRetry, SearchResult& result, const CEntityPict* captured);
    bool Accepted(const SearchResult& result) const;
    // One pass of the compensated search on a fresh copy of the undigitized frame.
    bool CompensatedPass(int flags, bool partial, bool noRetry, SearchResult& result);
    // The frame back to the undigitized copy, where a pass may have changed it.
    void RestoreFrame();
    // Digitize, Erode(a, b) and CandidateFilter, with the same pictures and
    // result, reading the frame once. at 0..255: the threshold to digitize at,
    // known already; made >= 0: the digitized picture and its object bits are
    // made already at it, with that many objects.
    int DigitizeErodeAndFilter(int a, int b, std::vector<CPictRgn>& list, int expectedWidth, int expectedHeight,
                               int flags, int at = -1, std::int64_t made = -1);

    // The pass's steps on a smoothed copy of the frame as it came (before a
    // normalization), with the preference m_bFaintEvenLight its light made even (the mean of a box
    // three marks across taken out), for a mark too faint for the frame's
    // own threshold:
    // true with the candidates when they found the mark (kind 2). The
    // digitized and eroded pictures are then the smoothed frame's, else
    // undefined.
    bool FindFaint(const CEntityPict& frame, int a, int b, int expectedWidth, int expectedHeight, int flags,
                   std::vector<CPictRgn>& list);

    SearchPictures m_pic;
    const CFiducial& m_fiducial;
    SearchSettings& m_settings;
    ISearchHost& m_host;
    // The frame as it came, which the template is scored against; kept so
    // that pass after pass copies into the same buffer.
    CEntityPict m_scored;
    // The smoothed frame of FindFaint and the light it takes out.
    CEntityPict m_smoothed, m_light;
    // The digitized picture's object count (-1: the last pass did not digitize).
    std::int64_t m_objectCount = -1;
    // The frame holds the undigitized copy, untouched since (within one
    // compensated search).
    bool m_frameIsUndigitized = false;
};
