/*
 * Builds the controller's answers to a find, and turns a recorded find into one line of JSON and
 * back. The writer and the reader are mirror images: each helper that makes JSON has a partner
 * that reads the same keys, so the two must change together. Settings are written, read and
 * changed by name through one walk over the preference table. Readers below the top level simply
 * throw on a missing or mistyped key, and FromJsonLine turns that into an error text. The last
 * functions tie a record's file name to its sequence number.
 */
#include "FindRecord.h"

#include "KVRText.h"
#include "Preferences.h"
#include "VisionCommands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <variant>
#include <cstdio>

using nlohmann::json;

// Applies the flip first and the rotation to the flipped point; swapping the two gives other
// coordinates for 90 and 270 degrees. Without a camera the point stays as it is, as it does for
// flip and rotation values not listed here.
void ToCameraOrientation(const CameraOrientation& o, int& i, int& j)
{
    if (!o.hasCamera)
        return;
    const int W = o.width, H = o.height;
    if (o.flip == 1)
        i = H - i;
    else if (o.flip == 2)
        j = W - j;
    // Each case overwrites i before j is worked out, hence the copies. With a 640 x 480 frame,
    // flip 1 and rotation 90, the point i = 100, j = 200 first becomes 380, 200 and then i = 640 -
    // 200 = 440, j = 380.
    const int oi = i, oj = j;
    switch (o.rotation)
    {
    case 90:
        i = W - oj;
        j = oi;
        break;
    case 180:
        i = H - oi;
        j = W - oj;
        break;
    case 270:
        i = oj;
        j = H - oi;
        break;
    default:
        break;
    }
}

// Outcome 0 alone counts as found; any other outcome is sent as the number after "VT0". The
// offsets go out J first, then I, and are not turned to the camera's orientation here.
std::string FindOffsetReply(int result, const SearchResult& found)
{
    if (result != 0)
        return FormatString("VT0,%d\r", result);
    return FormatString("VT1,%d,%d,%d\r", ScoreTimes1000(found.match), found.offsetJ, found.offsetI);
}

// Unlike the offset reply, outcome 1 is also answered with a position; outcome 2, for instance,
// gives "Vt0,2". The centre is turned to the camera's orientation, but the width and height are
// sent as the region has them, even for a quarter turn.
std::string FindCentreReply(int result, const SearchResult& found, const CameraOrientation& o)
{
    if (result != 0 && result != 1)
        return FormatString("Vt0,%d\r", result);
    int i = found.foundI, j = found.foundJ;
    ToCameraOrientation(o, i, j);
    return FormatString("Vt1,%d,%d,%d,%d,%d\r", ScoreTimes1000(found.match), j, i, found.rcFound.Width(),
                        found.rcFound.Height());
}

namespace
{
struct KindName
{
    FindKind kind;
    const char* name;
};
// These names are stored in the records. Renaming one makes existing records unreadable, and a
// kind left out would be written as "offset" by FindKindName's fallback.
constexpr KindName kKindNames[] = {
    {FindKind::Offset, "offset"}, {FindKind::Centre, "centre"}, {FindKind::Reference, "reference"},
    {FindKind::Menu, "menu"},     {FindKind::Batch, "batch"},
};

// The bounds are stored by position, not by key, so this order is part of the record's format and
// RegionFrom relies on it.
json RegionJson(const CPictRgn& r)
{
    return json::array({r.m_nFirstI, r.m_nLastI, r.m_nFirstJ, r.m_nLastJ, r.m_nCount});
}

CPictRgn RegionFrom(const json& j)
{
    CPictRgn r;
    r.m_nFirstI = j.at(0).get<std::int32_t>();
    r.m_nLastI = j.at(1).get<std::int32_t>();
    r.m_nFirstJ = j.at(2).get<std::int32_t>();
    r.m_nLastJ = j.at(3).get<std::int32_t>();
    r.m_nCount = j.at(4).get<std::int32_t>();
    return r;
}

json ResultJson(const SearchResult& r)
{
    return {{"found", r.found},     {"kind", r.kind},       {"i", r.foundI},
            {"j", r.foundJ},        {"match", r.match},     {"bounds", RegionJson(r.rcFound)},
            {"offsetI", r.offsetI}, {"offsetJ", r.offsetJ}, {"findTime", r.findTime}};
}

SearchResult ResultFrom(const json& j)
{
    SearchResult r;
    r.found = j.at("found").get<bool>();
    r.kind = j.at("kind").get<int>();
    r.foundI = j.at("i").get<std::int32_t>();
    r.foundJ = j.at("j").get<std::int32_t>();
    r.match = j.at("match").get<double>();
    r.rcFound = RegionFrom(j.at("bounds"));
    r.offsetI = j.at("offsetI").get<std::int32_t>();
    r.offsetJ = j.at("offsetJ").get<std::int32_t>();
    r.findTime = j.at("findTime").get<std::int32_t>();
    return r;
}

// Calls visit(key, field) for each key of the preference table whose field
// is in the settings record (the image keys are the orientation's).
template <class Visit> void EachSetting(VisionPreferences& prefs, Visit&& visit)
{
    for (const PreferenceKey& entry : PreferenceKeys())
        std::visit(
            [&](auto field)
            {
                // A pointer to a member of VisionPreferences can be invoked on the record, which
                // picks out the entries that live there; the others are skipped at compile time.
                // The visitor gets a reference into prefs, so the same walk serves reading and
                // writing.
                if constexpr (std::is_invocable_v<decltype(field), VisionPreferences&>)
                    visit(std::string(entry.key), prefs.*field);
            },
            entry.field);
}

// The settings under the preference table's keys, so that a reader of the
// record and station-replay's --set speak the settings' own names, and a
// setting added to the table is recorded with no more code.
json SettingsJson(const SearchSettings& s)
{
    json j = json::object();
    // EachSetting takes a record it may change, so a const one has to be copied first.
    VisionPreferences prefs = s.preferences;
    EachSetting(prefs, [&](const std::string& key, const auto& value) { j[key] = value; });
    j["InCamera"] = s.inCamera;
    j["LastAdvThreshold"] = s.lastAdvThreshold;
    return j;
}

// A key the record lacks (written before the setting existed) keeps its default.
SearchSettings SettingsFrom(const json& j)
{
    SearchSettings s;
    EachSetting(s.preferences,
                [&](const std::string& key, auto& value)
                {
                    if (j.contains(key))
                        value = j.at(key).get<std::decay_t<decltype(value)>>();
                });
    // These two are not taken from the preference table and have no fallback: a record without
    // them is refused.
    s.inCamera = j.at("InCamera").get<bool>();
    s.lastAdvThreshold = j.at("LastAdvThreshold").get<std::int32_t>();
    return s;
}

bool ReadSettingText(const std::string& text, bool& value)
{
    if (text == "1" || text == "true")
        value = true;
    else if (text == "0" || text == "false")
        value = false;
    else
        return false;
    return true;
}

// Takes a whole decimal number within 32 bits and leaves value alone otherwise. "12x" fails
// because parsing stops at the x. Empty text needs its own test, since strtol then stops at the
// terminator just as it does after a good number.
bool ReadSettingText(const std::string& text, std::int32_t& value)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX)
        return false;
    value = std::int32_t(n);
    return true;
}

bool ReadSettingText(const std::string& text, double& value)
{
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // strtod accepts "nan" and "inf" and returns infinity for "1e999"; the finite test refuses all
    // three.
    if (text.empty() || *end != '\0' || !std::isfinite(d))
        return false;
    value = d;
    return true;
}

bool ReadSettingText(const std::string& text, std::string& value)
{
    value = text;
    return true;
}
} // namespace

const char* FindKindName(FindKind kind)
{
    for (const KindName& k : kKindNames)
        if (k.kind == kind)
            return k.name;
    return "offset";
}

std::optional<FindKind> FindKindFromName(const std::string& name)
{
    for (const KindName& k : kKindNames)
        if (name == k.name)
            return k.kind;
    return std::nullopt;
}

// Every kind but Offset is put in the centre form, so menu and batch finds have a comparable text
// too. It depends on the arguments alone: equal outcomes, results and orientations give equal
// strings.
std::string ComparableAnswer(FindKind kind, int outcome, const SearchResult& found, const CameraOrientation& o)
{
    return kind == FindKind::Offset ? FindOffsetReply(outcome, found) : FindCentreReply(outcome, found, o);
}

std::string ToJsonLine(const FindRecord& r)
{
    json j = {{"sequence", r.sequence},
              {"time", r.time},
              {"kind", FindKindName(r.kind)},
              {"command", r.command},
              {"reply", r.reply},
              {"flags", r.flags},
              {"outcome", r.outcome},
              {"settings", SettingsJson(r.settings)},
              {"prior", ResultJson(r.prior)},
              {"result", ResultJson(r.found)},
              {"orientation",
               {{"camera", r.orientation.hasCamera},
                {"flip", r.orientation.flip},
                {"rotation", r.orientation.rotation},
                {"width", r.orientation.width},
                {"height", r.orientation.height}}},
              {"cameraKind", r.cameraKind},
              {"searchMs", r.searchMs},
              {"frame", r.frameFile}};
    // The key is left out when there is no template file, and FromJsonLine tests for its presence.
    // The checksum is written as eight hex digits, so 255 becomes "000000ff".
    if (!r.templateFile.empty())
        j["template"] = {{"file", r.templateFile},
                         {"title", r.templateTitle},
                         {"crc32", FormatString("%08x", r.templateCrc)}};
    // A reply may hold any byte; invalid UTF-8 is replaced rather than refused.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool FromJsonLine(const std::string& line, FindRecord& r, std::string& error)
{
    try
    {
        const json j = json::parse(line);
        // Reset only once the line has parsed: malformed JSON leaves r untouched, while a later
        // failure leaves it partly filled. Use r only when true is returned.
        r = FindRecord{};
        r.sequence = j.at("sequence").get<std::uint64_t>();
        r.time = j.at("time").get<std::string>();
        const auto kind = FindKindFromName(j.at("kind").get<std::string>());
        if (!kind)
        {
            error = "unknown kind of find \"" + j.at("kind").get<std::string>() + "\"";
            return false;
        }
        r.kind = *kind;
        r.command = j.at("command").get<std::string>();
        r.reply = j.at("reply").get<std::string>();
        r.flags = j.at("flags").get<int>();
        r.outcome = j.at("outcome").get<int>();
        r.settings = SettingsFrom(j.at("settings"));
        r.prior = ResultFrom(j.at("prior"));
        r.found = ResultFrom(j.at("result"));
        const json& o = j.at("orientation");
        r.orientation.hasCamera = o.at("camera").get<bool>();
        r.orientation.flip = o.at("flip").get<std::int32_t>();
        r.orientation.rotation = o.at("rotation").get<std::int32_t>();
        r.orientation.width = o.at("width").get<std::int32_t>();
        r.orientation.height = o.at("height").get<std::int32_t>();
        r.cameraKind = j.at("cameraKind").get<std::int32_t>();
        r.searchMs = j.at("searchMs").get<double>();
        r.frameFile = j.at("frame").get<std::string>();
        if (j.contains("template"))
        {
            const json& t = j.at("template");
            r.templateFile = t.at("file").get<std::string>();
            r.templateTitle = t.at("title").get<std::string>();
            // Read in base 16 to match the writer. Text that is no number makes stoul throw, which
            // the catch below reports like any other bad field.
            r.templateCrc = std::uint32_t(std::stoul(t.at("crc32").get<std::string>(), nullptr, 16));
        }
        // Names come from the file: keep them inside the recording.
        for (const std::string* name : {&r.frameFile, &r.templateFile})
        {
            // Any ".." part is refused, even in "a/../b" which would end up inside. An empty name
            // passes, as for a find without a template.
            const std::filesystem::path p(*name);
            if (p.is_absolute() || std::any_of(p.begin(), p.end(), [](const auto& part) { return part == ".."; }))
            {
                error = "file name \"" + *name + "\" leaves the recording";
                return false;
            }
        }
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

// Changes one setting by its recorded name. On failure the settings stay as they were and error
// says whether the name or the value was wrong.
bool ApplySearchSetting(SearchSettings& settings, const std::string& key, const std::string& text,
                        std::string& error)
{
    if (key == "LastAdvThreshold" || key == "InCamera")
    {
        const bool ok = key == "InCamera" ? ReadSettingText(text, settings.inCamera)
                                          : ReadSettingText(text, settings.lastAdvThreshold);
        if (!ok)
            error = "\"" + text + "\" is not a value for " + key;
        return ok;
    }
    bool known = false, ok = false;
    EachSetting(settings.preferences,
                [&](const std::string& name, auto& value)
                {
                    if (name != key)
                        return;
                    known = true;
                    ok = ReadSettingText(text, value);
                });
    if (!known)
    {
        std::string names;
        // A default record, there only because the walk needs one; just the names are used.
        VisionPreferences prefs;
        EachSetting(prefs, [&](const std::string& name, const auto&) { names += (names.empty() ? "" : ", ") + name; });
        error = "unknown setting \"" + key + "\" (" + names + ", LastAdvThreshold)";
    }
    else if (!ok)
        error = "\"" + text + "\" is not a value for " + key;
    return known && ok;
}

// Sequence 42 with "json" gives "00000042.json". FindRecordSequence insists on eight digits, so
// both must keep the same width.
std::string FindRecordName(std::uint64_t sequence, const char* extension)
{
    return FormatString("%08llu.%s", static_cast<unsigned long long>(sequence), extension);
}

std::optional<std::uint64_t> FindRecordSequence(const std::filesystem::path& file)
{
    const std::string stem = file.stem().string();
    if (file.extension() != ".json" || stem.size() != 8 ||
        !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The test above leaves exactly eight digits, so stoull can neither fail nor overflow.
    return std::stoull(stem);
}

std::vector<std::filesystem::path> ListFindRecords(const std::filesystem::path& folder)
{
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> found;
    std::error_code ec;
    // The error code keeps the iterator from throwing: a folder that cannot be opened gives an
    // empty list, and an error on the way ends the walk with the records found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (const auto n = FindRecordSequence(it->path()))
            found.emplace_back(*n, it->path());
    // Directory order is unspecified; sorting the pairs puts the records in ascending sequence.
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> files;
    for (auto& f : found)
        files.push_back(std::move(f.second));
    return files;
}

std::string PrintableCommand(const std::string& text)
{
    return VisibleControls(text);
}
