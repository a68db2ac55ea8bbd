#pragma once
// The fiducial template: the picture of one registration mark and the
// parameters the search needs to find it again. One template per file: a
// bitmap as CEntityPict::SavePixels writes it, followed by a 35-byte trailer
// (marker, version, edge fuzz, offset I, offset J). Threshold, polarity,
// bounds and means are never stored; Analyze recomputes them on every load.
#include "CEntityPict.h"
#include "CPictRgn.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What a template takes from its station. The default is a station at 1000
// pixels per inch with its reference point at 0, 0 that shows nothing.
struct FiducialContext
{
    double resolutionX = 1000.0, resolutionY = 1000.0;
    // The reference point the template's offset is measured from.
    std::int32_t referenceI = 0, referenceJ = 0;
    // A pending request to take the object's centre as the reference point:
    // the analysis then puts the centre into referenceI, referenceJ, clears
    // the request and sets centreTaken.
    bool takeCentreAsReference = false;
    bool centreTaken = false;
    // Where the messages of a load go; null: the log.
    std::function<void(const std::string& text, bool isError)> status;
};

class CFiducial
{
public:
    static constexpr std::int32_t CurrentVersion = 1000;

    CFiducial();
    virtual ~CFiducial();
    CFiducial(const CFiducial&) = default;
    CFiducial& operator=(const CFiducial&) = default;

    // Clears the parameters; pictures and bounds stay.
    void Reset();
    bool IsValid() const { return m_nThreshold != 0; }

    // The operator's selection (end row and column not included), cut to the
    // source picture; a selection empty after cutting leaves the template invalid.
    void CreateFromPicture(const CEntityPict& source, std::int32_t i0, std::int32_t j0, std::int32_t i1,
                           std::int32_t j1, FiducialContext& context);
    void CreateFromPicture(const CEntityPict& source, std::int32_t i0, std::int32_t j0, std::int32_t i1,
                           std::int32_t j1);
    // Recomputes threshold, polarity, bounds, means and offset from the picture.
    void Analyze(FiducialContext& context);
    void Analyze();
    // false only when the picture cannot be read; a missing trailer leaves
    // the defaults (computed edge fuzz, offset from the reference point).
    bool Load(const std::string& path, FiducialContext& context);
    bool Load(const std::string& path);
    bool Save(const std::string& path);

    // The title (file name without extension) of the first "*.bmp" of the
    // folder, in name order, whose leading number is the given one.
    static std::optional<std::string> FindTemplateFile(const std::string& folder, std::int32_t number);

    std::int32_t ObjectWidth() const { return m_rcObject.Width(); }
    std::int32_t ObjectHeight() const { return m_rcObject.Height(); }

    std::int32_t m_nVersion = CurrentVersion;
    bool m_bModified = false;
    CEntityPict m_picTemplate;
    std::int32_t m_nFidOffsetI = 0;
    std::int32_t m_nFidOffsetJ = 0;
    CEntityPict m_picTemplateDigitized;
    CPictRgn m_rcObject;
    bool m_bBrightObject = false;
    std::uint8_t m_nThreshold = 0;
    std::int32_t m_nEdgeFuzz = 0;
    std::uint8_t m_nObjectMean = 0;
    std::uint8_t m_nAvgPixelVal = 0;
};

// --- the template file's trailer ---

inline constexpr char kFiducialMarker[] = "Fiducial_Data_Begin";
inline constexpr std::size_t kFiducialMarkerSize = 19;
inline constexpr std::size_t kFiducialTrailerSize = 35;
// Only the file's last bytes are searched for the marker.
inline constexpr std::size_t kFiducialTrailerSearch = 100;

struct FiducialTrailer
{
    std::int32_t nVersion = 0;
    std::int32_t nEdgeFuzz = 0;
    std::int32_t nOffsetI = 0;
    std::int32_t nOffsetJ = 0;
};

// Looks for the marker in the last bytes of a file (at most
// kFiducialTrailerSearch of them) and reads the values after it; the earlier
// layout (version below 1000) has a skipped value before the edge fuzz and
// one before the offsets. Values cut off by the end of the file read as 0.
// false when there is no marker.
bool ParseFiducialTrailer(const std::uint8_t* tail, std::size_t size, FiducialTrailer& trailer);
// The 35 bytes written after the bitmap.
std::vector<std::uint8_t> MakeFiducialTrailer(std::int32_t version, std::int32_t edgeFuzz, std::int32_t offsetI,
                                              std::int32_t offsetJ);

// --- helpers of the template and the search ---

// Mean of the pixels at or above the threshold (integer division); 128 when
// their sum is 0.
std::uint8_t MeanAboveThreshold(const CEntityPict& picture, std::uint8_t threshold);
// The same from the picture's histogram (GetPictHistogram).
std::uint8_t MeanAboveThreshold(const std::uint64_t hist[256], std::uint8_t threshold);
// The shape of that pixel value with the most pixels (the first of equals);
// all zero when there is none.
CPictRgn FindLargestShape(const CEntityPict& picture, std::uint8_t value);
// Edge fuzz for an object of that size: 2.5 % of its larger side plus 1, at least 4.
std::int32_t DefaultEdgeFuzz(std::int32_t objectWidth, std::int32_t objectHeight);
// The number a fiducial title stands for: its leading integer.
std::int32_t FiducialNumberOf(const std::string& title);

// The naming rules before a template is saved under a title. known: the
// titles already listed; selectingFor: the number a controller selection
// waits for, or none. "" when the title may be used (addToKnown then says
// whether it is new to the list), else the message to show.
std::string CheckFiducialName(const std::string& title, const std::vector<std::string>& known,
                              std::optional<std::int32_t> selectingFor, bool& addToKnown);
