#include "FindRecord.h"

#include "KVRText.h"
#include "VisionCommands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

using nlohmann::json;

void ToCameraOrientation(const CameraOrientation& o, int& i, int& j)
{
    if (!o.hasCamera)
        return;
    const int W = o.width, H = o.height;
    if (o.flip == 1)
        i = H - i;
    else if (o.flip == 2)
        j = W - j;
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

std::string FindOffsetReply(int result, const SearchResult& found)
{
    if (result != 0)
        return FormatString("VT0,%d\r", result);
    return FormatString("VT1,%d,%d,%d\r", ScoreTimes1000(found.match), found.offsetJ, found.offsetI);
}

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
constexpr KindName kKindNames[] = {
    {FindKind::Offset, "offset"}, {FindKind::Centre, "centre"}, {FindKind::Reference, "reference"},
    {FindKind::Menu, "menu"},     {FindKind::Batch, "batch"},
};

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

// The settings under the preference keys they are stored with, so that a
// reader of the record and station-replay's --set speak the settings' names.
json SettingsJson(const SearchSettings& s)
{
    return {{"FidFindmethod", s.preferences.m_nFindMethod},
            {"Diameter", s.preferences.m_dDiameter},
            {"ResolutionX", s.preferences.m_dResolutionX},
            {"ResolutionY", s.preferences.m_dResolutionY},
            {"ManualThreshold", s.preferences.m_bManualThreshold},
            {"ThresholdVal", s.preferences.m_nThresholdVal},
            {"SwapXY", s.preferences.m_bSwapXY},
            {"DifferenceMax", s.preferences.m_dDifferenceMax},
            {"IRefCircleCenter", s.preferences.m_nIRefCircleCenter},
            {"JRefCircleCenter", s.preferences.m_nJRefCircleCenter},
            {"AutoHistogram", s.preferences.m_bAutoHistogram},
            {"FaintEvenLight", s.preferences.m_bFaintEvenLight},
            {"InCamera", s.inCamera},
            {"LastAdvThreshold", s.lastAdvThreshold}};
}

SearchSettings SettingsFrom(const json& j)
{
    SearchSettings s;
    s.preferences.m_nFindMethod = j.at("FidFindmethod").get<std::int32_t>();
    s.preferences.m_dDiameter = j.at("Diameter").get<double>();
    s.preferences.m_dResolutionX = j.at("ResolutionX").get<double>();
    s.preferences.m_dResolutionY = j.at("ResolutionY").get<double>();
    s.preferences.m_bManualThreshold = j.at("ManualThreshold").get<bool>();
    s.preferences.m_nThresholdVal = j.at("ThresholdVal").get<std::int32_t>();
    s.preferences.m_bSwapXY = j.at("SwapXY").get<bool>();
    s.preferences.m_dDifferenceMax = j.at("DifferenceMax").get<double>();
    s.preferences.m_nIRefCircleCenter = j.at("IRefCircleCenter").get<std::int32_t>();
    s.preferences.m_nJRefCircleCenter = j.at("JRefCircleCenter").get<std::int32_t>();
    s.preferences.m_bAutoHistogram = j.at("AutoHistogram").get<bool>();
    // Records from before the key was there searched without it.
    s.preferences.m_bFaintEvenLight = j.value("FaintEvenLight", false);
    s.inCamera = j.at("InCamera").get<bool>();
    s.lastAdvThreshold = j.at("LastAdvThreshold").get<std::int32_t>();
    return s;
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
            r.templateCrc = std::uint32_t(std::stoul(t.at("crc32").get<std::string>(), nullptr, 16));
        }
        // Names come from the file: keep them inside the recording.
        for (const std::string* name : {&r.frameFile, &r.templateFile})
        {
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
    return std::stoull(stem);
}

std::vector<std::filesystem::path> ListFindRecords(const std::filesystem::path& folder)
{
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (const auto n = FindRecordSequence(it->path()))
            found.emplace_back(*n, it->path());
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> files;
    for (auto& f : found)
        files.push_back(std::move(f.second));
    return files;
}

std::string PrintableCommand(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
    {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7f)
            out += FormatString("\\x%02x", c);
        else
            out += char(c);
    }
    return out;
}
