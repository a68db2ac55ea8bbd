/*
 * Builds a fiducial template from a picture selection or a bitmap file, derives what the search
 * needs from its pixels, and writes it back with a trailer. CreateFromPicture and Load both start
 * with Reset, fill the grey picture and end in Analyze, which computes threshold, polarity, object
 * bounds and offset; until that has run the threshold is 0 and the template counts as invalid.
 * Load puts the trailer's values into the members before Analyze, because Analyze replaces a zero
 * edge fuzz and recomputes the offset. The free functions at the top serve the trailer format, the
 * pixel means shared with the search, and the naming rules for titles.
 */
#include "CFiducial.h"

#include "ErrorReporter.h"
#include "KVRFiles.h"
#include "KVRRasterTranslator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <strings.h>
#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace
{
// Offsets come from files: add with two's-complement wrap instead of overflow.
std::int32_t WrapAdd(std::int32_t a, std::int64_t b)
{
    // The sum is made in 64 bits and cut to its low 32, so 2147483647 + 1 gives -2147483648.
    return std::int32_t(std::uint32_t(std::uint64_t(std::int64_t(a) + b)));
}

// Put together byte by byte, so p needs no alignment and the machine's byte order does not matter;
// the values follow a 19-byte marker and can lie at odd positions.
std::int32_t ReadLE32(const std::uint8_t* p)
{
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

// The counterpart of ReadLE32. Shifting the unsigned value keeps negative numbers intact: -2 is
// written as FE FF FF FF.
void AppendLE32(std::vector<std::uint8_t>& out, std::int32_t v)
{
    const std::uint32_t u = std::uint32_t(v);
    for (int k = 0; k < 4; ++k)
        out.push_back(std::uint8_t(u >> (8 * k)));
}

// Without a status callback the text goes to the log as information, and isError is lost.
void ShowStatus(const FiducialContext& context, const std::string& text, bool isError)
{
    if (context.status)
        context.status(text, isError);
    else
        LogInfo(text);
}

// unique_ptr calls this only for a non-null pointer, so a failed open needs no extra care.
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
} // namespace

// --- trailer -------------------------------------------------------------------

bool ParseFiducialTrailer(const std::uint8_t* tail, std::size_t size, FiducialTrailer& trailer)
{
    // Cleared first, so every return of false leaves all values 0.
    trailer = FiducialTrailer();
    const std::size_t n = std::min(size, kFiducialTrailerSearch);
    // At least one byte must follow the marker. The test also keeps the unsigned subtraction in
    // the loop below from wrapping on a short tail.
    if (!tail || n <= kFiducialMarkerSize)
        return false;
    // The values after a marker near the end may be cut off: read them from a
    // zeroed buffer with room for the longest layout.
    std::uint8_t buffer[150] = {};
    // With n = 100 the last position tried is 80, its values start at 99, and the earlier layout's
    // 24 bytes end at 122, still inside the buffer.
    std::memcpy(buffer, tail + (size - n), n);
    // The first marker from the front wins. In a full tail of 100 bytes, a trailer at the very end
    // of the file is met at position 65.
    for (std::size_t at = 0; at < n - kFiducialMarkerSize; ++at)
    {
        if (std::memcmp(buffer + at, kFiducialMarker, kFiducialMarkerSize) != 0)
            continue;
        const std::uint8_t* p = buffer + at + kFiducialMarkerSize;
        trailer.nVersion = ReadLE32(p);
        p += 4;
        // Counted from the marker's end, the current layout has edge fuzz at 4 and offsets at 8
        // and 12; the earlier one has them at 8, 16 and 20.
        const bool earlier = trailer.nVersion < CFiducial::CurrentVersion;
        if (earlier)
            p += 4;
        trailer.nEdgeFuzz = ReadLE32(p);
        p += 4;
        if (earlier)
            p += 4;
        trailer.nOffsetI = ReadLE32(p);
        trailer.nOffsetJ = ReadLE32(p + 4);
        return true;
    }
    return false;
}

std::vector<std::uint8_t> MakeFiducialTrailer(std::int32_t version, std::int32_t edgeFuzz, std::int32_t offsetI,
                                              std::int32_t offsetJ)
{
    // The marker goes out without its terminating zero: 19 bytes plus four values of 4 make 35.
    // The layout is the current one whatever version is passed, so a version below 1000 would be
    // read back from the wrong positions.
    std::vector<std::uint8_t> out(kFiducialMarker, kFiducialMarker + kFiducialMarkerSize);
    AppendLE32(out, version);
    AppendLE32(out, edgeFuzz);
    AppendLE32(out, offsetI);
    AppendLE32(out, offsetJ);
    return out;
}

// --- helpers -------------------------------------------------------------------

#if defined(__x86_64__) || defined(__i386__)
namespace
{
// The sum and count of the pixels at or above t, 32 at a time; returns the
// pixels done. The counts gather in bytes for up to 255 rounds.
__attribute__((target("avx2"))) std::size_t SumAboveAvx2(const std::uint8_t* p, std::size_t size, std::uint8_t t,
                                                         std::uint64_t& sum, std::uint64_t& count)
{
    // The target attribute compiles this function for AVX2 whatever the build's own flags are, so
    // it may run only after HasAvx2 has said yes.
    const __m256i vt = _mm256_set1_epi8(char(t)), zero = _mm256_setzero_si256();
    __m256i sums = zero, counts = zero;
    std::size_t k = 0;
    while (k + 32 <= size)
    {
        __m256i bytes = zero;
        // A byte counter holds at most 255, so the counters are emptied into the 64-bit counts
        // after that many rounds; one more could wrap a lane to 0.
        for (int round = 0; round < 255 && k + 32 <= size; ++round, k += 32)
        {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
            // AVX2 compares bytes for order only as signed values; the maximum equals v exactly
            // when v is at or above t, unsigned.
            const __m256i above = _mm256_cmpeq_epi8(_mm256_max_epu8(v, vt), v); // v >= t
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(_mm256_and_si256(v, above), zero));
            // A matching lane holds 0xFF, which is -1, so subtracting it adds one.
            bytes = _mm256_sub_epi8(bytes, above);
        }
        counts = _mm256_add_epi64(counts, _mm256_sad_epu8(bytes, zero));
    }
    alignas(32) std::uint64_t s[4], c[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), counts);
    sum += s[0] + s[1] + s[2] + s[3];
    count += c[0] + c[1] + c[2] + c[3];
    return k;
}

bool HasAvx2()
{
    return __builtin_cpu_supports("avx2");
}
} // namespace
#endif

std::uint8_t MeanAboveThreshold(const CEntityPict& picture, std::uint8_t threshold)
{
    if (picture.IsEmpty())
        return 128;
    // The template search normalizes every frame with this, once per pass of
    // the compensated scan: sum and count 16 or 32 pixels at a time.
    std::uint64_t sum = 0, count = 0;
    const std::size_t size = std::size_t(picture.m_nWidth) * std::size_t(picture.m_nHeight);
    const std::uint8_t* p = picture.m_pPixels;
    std::size_t k = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once, on the first call; later calls reuse the answer.
    static const bool avx2 = HasAvx2();
    if (avx2)
        k = SumAboveAvx2(p, size, threshold, sum, count);
#endif
#ifdef __SSE2__
    const __m128i t = _mm_set1_epi8(char(threshold)), one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    __m128i sums = zero, counts = zero;
    // Carries on at the k where the AVX2 part stopped, leaving at most one round here; without
    // AVX2 it does nearly the whole picture. The scalar loop below takes the last 15 pixels or
    // fewer.
    for (; k + 16 <= size; k += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i above = _mm_cmpeq_epi8(_mm_max_epu8(v, t), v); // v >= threshold
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(v, above), zero));
        counts = _mm_add_epi64(counts, _mm_sad_epu8(_mm_and_si128(one, above), zero));
    }
    sum += std::uint64_t(_mm_cvtsi128_si64(sums)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    count += std::uint64_t(_mm_cvtsi128_si64(counts)) +
             std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(counts, counts)));
#endif
    for (; k < size; ++k)
    {
        const bool above = p[k] >= threshold;
        sum += above ? p[k] : 0;
        count += above;
    }
    // This also covers a count of 0, so the division below cannot divide by zero.
    if (sum == 0)
        return 128;
    return std::uint8_t(sum / count);
}

// For example, three pixels of 100 and one of 201 at threshold 100 give 501 / 4 = 125.
std::uint8_t MeanAboveThreshold(const std::uint64_t hist[256], std::uint8_t threshold)
{
    std::uint64_t sum = 0, count = 0;
    for (int v = threshold; v < 256; ++v)
    {
        sum += hist[v] * std::uint64_t(v);
        count += hist[v];
    }
    if (sum == 0)
        return 128;
    return std::uint8_t(sum / count);
}

CPictRgn FindLargestShape(const CEntityPict& picture, std::uint8_t value)
{
    std::vector<CPictRgn> shapes;
    picture.GetShapeBounds(shapes, value, 0);
    CPictRgn best;
    for (const CPictRgn& shape : shapes)
        if (shape.m_nCount > best.m_nCount)
            best = shape;
    return best;
}

std::int32_t DefaultEdgeFuzz(std::int32_t objectWidth, std::int32_t objectHeight)
{
    // The result is truncated before the minimum applies: a larger side of 250 gives 7.25, so 7,
    // while 100 gives 3.5, so 3, which is raised to 4.
    const std::int32_t fuzz = std::int32_t(std::max(objectWidth, objectHeight) * 0.025 + 1.0);
    return std::max(fuzz, 4);
}

std::int32_t FiducialNumberOf(const std::string& title)
{
    // Parsing stops at the first character that is no digit, so "12 left" gives 12. A title
    // without a number gives 0, the same as "0", which is why CheckFiducialName tests the first
    // character itself. Numbers too large for 32 bits end at the limit.
    const long v = std::strtol(title.c_str(), nullptr, 10);
    return std::int32_t(std::clamp<long>(v, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));
}

std::string CheckFiducialName(const std::string& title, const std::vector<std::string>& known,
                              std::optional<std::int32_t> selectingFor, bool& addToKnown)
{
    // Every refusal below leaves this false; it is set only once the title has passed all rules.
    addToKnown = false;
    const std::int32_t number = FiducialNumberOf(title);
    char text[160];
    if (selectingFor && number != *selectingFor)
    {
        std::snprintf(text, sizeof text, "The fiducial number should be %d.", *selectingFor);
        return text;
    }
    if (title.empty() || title[0] < '0' || title[0] > '9')
        return "Fiducial name should start with the fiducial number.";
    bool listed = false;
    for (const std::string& other : known)
    {
        // The same title in other case means saving over that template, which is allowed. The loop
        // goes on, since another entry may still hold the number: with "12 LEFT" and "12 right"
        // listed, "12 left" is refused because of the second.
        if (strcasecmp(other.c_str(), title.c_str()) == 0)
        {
            listed = true;
            continue;
        }
        if (FiducialNumberOf(other) == number)
        {
            std::snprintf(text, sizeof text, "Fiducial number %d already exists with a different name.", number);
            return text;
        }
    }
    addToKnown = !listed;
    return "";
}

// --- CFiducial -----------------------------------------------------------------

CFiducial::CFiducial()
{
    Reset();
    // Reset leaves the bounds alone, so they are cleared separately here.
    m_rcObject.Reset();
    m_picTemplate.Initialize(CEntityPict::FlagGrey, 100, 100, 1000.0, 1000.0, nullptr, nullptr);
    m_picTemplateDigitized.Initialize(CEntityPict::FlagGrey, 100, 100, 1000.0, 1000.0, nullptr, nullptr);
}

CFiducial::~CFiducial() = default;

// A threshold of 0 makes IsValid false, and an edge fuzz of 0 asks the next Analyze for a default.
// m_nVersion is not touched.
void CFiducial::Reset()
{
    m_bBrightObject = false;
    m_nThreshold = 0;
    m_nEdgeFuzz = 0;
    m_nFidOffsetI = 0;
    m_nFidOffsetJ = 0;
    m_bModified = false;
    m_nObjectMean = 0;
    m_nAvgPixelVal = 0;
}

// Uses a default context, so the offset is measured from reference point 0, 0 and nothing is
// handed back to the caller.
void CFiducial::CreateFromPicture(const CEntityPict& source, std::int32_t i0, std::int32_t j0, std::int32_t i1,
                                  std::int32_t j1)
{
    FiducialContext context;
    CreateFromPicture(source, i0, j0, i1, j1, context);
}

void CFiducial::CreateFromPicture(const CEntityPict& source, std::int32_t i0, std::int32_t j0, std::int32_t i1,
                                  std::int32_t j1, FiducialContext& context)
{
    // Done before any check, so each early return below leaves the template invalid.
    Reset();
    i0 = std::max(i0, 0);
    j0 = std::max(j0, 0);
    if (i1 >= source.m_nHeight)
        i1 = source.m_nHeight - 1;
    if (j1 >= source.m_nWidth)
        j1 = source.m_nWidth - 1;
    if (source.IsEmpty() || i1 - i0 <= 0 || j1 - j0 <= 0)
        return;
    // The selection's top left corner stands in as the offset until Analyze, which needs it to
    // place the object's centre in the source picture's coordinates.
    m_nFidOffsetI = i0;
    m_nFidOffsetJ = j0;

    const std::int32_t width = j1 - j0, height = i1 - i0;
    if (m_picTemplate.Initialize(CEntityPict::FlagGrey, width, height, context.resolutionX, context.resolutionY,
                                 nullptr, nullptr) != PictOk ||
        m_picTemplate.IsEmpty())
        return;
    for (std::int32_t i = i0; i < i1; ++i)
        std::memcpy(m_picTemplate.Row(i - i0), source.Row(i) + j0, std::size_t(width));
    Analyze(context);
}

void CFiducial::Analyze()
{
    FiducialContext context;
    Analyze(context);
}

void CFiducial::Analyze(FiducialContext& context)
{
    m_nAvgPixelVal = m_picTemplate.GetAvgPixelVal(-1, -1, -1, -1);
    // The corner patch is taken as background: an overall average above it means a bright object.
    // A mark that reaches into this corner can therefore turn the polarity round.
    const std::uint8_t corner = m_picTemplate.GetAvgPixelVal(0, 0, 5, 5);
    m_bBrightObject = m_nAvgPixelVal > corner;
    m_nThreshold = m_picTemplate.GetOptimalThresholdValue();
    // Taken over the pixels at or above the threshold for dark objects too. The search measures a
    // frame the same way and scales it towards this value, so both sides must keep the same rule.
    m_nObjectMean = MeanAboveThreshold(m_picTemplate, m_nThreshold);
    // The threshold is applied to a copy because the grey picture is still needed, for saving and
    // for scoring in the search.
    if (m_picTemplateDigitized.Copy(m_picTemplate))
        m_picTemplateDigitized.ApplyThreshold(m_nThreshold);
    m_rcObject = FindLargestShape(m_picTemplateDigitized, m_bBrightObject ? 255 : 0);

    // The middle of the object's bounds, moved from template to source coordinates. The sum is
    // 64-bit so that large bounds cannot overflow.
    const std::int32_t centreI = WrapAdd(m_nFidOffsetI, (std::int64_t(m_rcObject.m_nFirstI) + m_rcObject.m_nLastI) / 2);
    const std::int32_t centreJ = WrapAdd(m_nFidOffsetJ, (std::int64_t(m_rcObject.m_nFirstJ) + m_rcObject.m_nLastJ) / 2);
    // A one-time request: it is cleared here, so the next analysis with this context measures
    // against the reference just taken.
    if (context.takeCentreAsReference)
    {
        context.referenceI = centreI;
        context.referenceJ = centreJ;
        context.takeCentreAsReference = false;
        context.centreTaken = true;
    }
    // The earlier offset cancels out, leaving the reference minus the object's middle within the
    // template. With offset 100, object rows 20 to 40 and reference 500, the centre is 130 and the
    // result 100 + 370 = 470. The search subtracts the row where the template matched: 480 gives
    // -10, the object's centre then being at 510. If the centre was just taken as reference, the
    // offset stays 100.
    m_nFidOffsetI = WrapAdd(m_nFidOffsetI, std::int64_t(context.referenceI) - centreI);
    m_nFidOffsetJ = WrapAdd(m_nFidOffsetJ, std::int64_t(context.referenceJ) - centreJ);

    // An edge fuzz from the trailer or an earlier analysis is kept. Only a computed default marks
    // the template as modified, as after loading a file without a trailer.
    if (m_nEdgeFuzz != 0)
        return;
    m_nEdgeFuzz = DefaultEdgeFuzz(ObjectWidth(), ObjectHeight());
    m_bModified = true;
}

bool CFiducial::Load(const std::string& path)
{
    FiducialContext context;
    return Load(path, context);
}

bool CFiducial::Load(const std::string& path, FiducialContext& context)
{
    Reset();
    if (TranslateRasterFile2Pict(path.c_str(), &m_picTemplate, nullptr, false) != RasterOk ||
        m_picTemplate.IsEmpty())
    {
        ShowStatus(context, "Failed to get pixels of the fiducial image", true);
        return false;
    }
    // Must precede Analyze, so that threshold and polarity describe the inverted values the
    // template keeps.
    m_picTemplate.InvertPixelValues();

    bool found = false;
    if (FilePtr file{std::fopen(path.c_str(), "rb")})
    {
        std::uint8_t tail[kFiducialTrailerSearch] = {};
        std::size_t n = 0;
        if (std::fseek(file.get(), 0, SEEK_END) == 0)
        {
            const long length = std::ftell(file.get());
            if (length > 0)
            {
                // Files shorter than the search length are read whole. A failed seek or short read
                // sets n to 0, which the parser answers with false, as for a missing marker.
                n = std::min<std::size_t>(kFiducialTrailerSearch, std::size_t(length));
                if (std::fseek(file.get(), length - long(n), SEEK_SET) != 0 ||
                    std::fread(tail, 1, n, file.get()) != n)
                    n = 0;
            }
        }
        FiducialTrailer trailer;
        if (ParseFiducialTrailer(tail, n, trailer))
        {
            found = true;
            m_nVersion = trailer.nVersion;
            m_nEdgeFuzz = trailer.nEdgeFuzz;
            m_nFidOffsetI = trailer.nOffsetI;
            m_nFidOffsetJ = trailer.nOffsetJ;
        }
    }
    if (!found)
        ShowStatus(context, "Invalid fiducial params in the file.", true);
    // Runs after the trailer's values are in place: a stored edge fuzz other than 0 survives,
    // while the offset is worked out again from the context's reference point.
    Analyze(context);
    return true;
}

bool CFiducial::Save(const std::string& path)
{
    // The bitmap is written first, as the trailer is appended to it. If a later step fails, the
    // file at path already holds the new bitmap, and m_bModified keeps its value.
    if (m_picTemplate.SavePixels(path) != PictOk)
        return false;
    // The bitmap has just replaced whatever was at path; the trailer goes to
    // that file only, never through a link put there since.
    FilePtr file{OpenStreamForWriting(path, "a+b")};
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    // The trailer written is the current layout: a template loaded from the
    // earlier one keeps its version number only until it is saved, else the
    // next load would read these values in the earlier layout.
    m_nVersion = std::max(m_nVersion, CurrentVersion);
    const std::vector<std::uint8_t> trailer = MakeFiducialTrailer(m_nVersion, m_nEdgeFuzz, m_nFidOffsetI, m_nFidOffsetJ);
    const bool written = std::fwrite(trailer.data(), 1, trailer.size(), file.get()) == trailer.size();
    // Buffered bytes may reach the disk only on closing, so that result counts as well. release()
    // hands over the handle so that it is closed once, and the close comes first in the condition
    // so that it happens after a short write too.
    if (std::fclose(file.release()) != 0 || !written)
        return false;
    m_bModified = false;
    return true;
}

std::optional<std::string> CFiducial::FindTemplateFile(const std::string& folder, std::int32_t number)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms do not throw for file system errors: a folder that cannot be opened
    // yields no names, and so no title.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || strcasecmp(name.c_str() + dot, ".bmp") != 0 || !it->is_regular_file(ec))
            continue;
        names.push_back(name);
    }
    // A directory is listed in no fixed order; sorting makes the choice repeatable when several
    // files share a number. The order is by character code, so for 12 "012.bmp" comes before
    // "12.bmp".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
    {
        const std::string title = name.substr(0, name.rfind('.'));
        if (FiducialNumberOf(title) == number)
            return title;
    }
    return std::nullopt;
}
