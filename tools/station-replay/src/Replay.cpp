/*
 * Takes a folder of recorded finds, or an archive of one unpacked to a temporary folder, and runs
 * the searches again to see whether the answers still match. RunReplay checks the option
 * overrides, then walks the record files and hands each parsed record to ReplayOne. That rebuilds
 * the settings, frame and template, runs the search call that fits the kind of find, and returns
 * both answers as text. RunReplay turns the pair into a verdict, a count and an output line, and
 * keeps the results for the optional page. The folder has to outlive that page, which reads the
 * frames from it again.
 */
#include "Replay.h"

#include "CFiducial.h"
#include "CFiducialSearch.h"
#include "KVRImage.h"
#include "KVRPixelFormat.h"
#include "KVRText.h"

#include <zlib.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
// The frame exactly as written: every channel of a grey image is the grey.
bool ReadFrame(const fs::path& path, CEntityPict& frame, std::string& error)
{
    const auto image = CKVRImage::FromFile(path.string());
    if (image->GetLastStatus() != Ok)
    {
        error = "cannot read the frame " + path.string() + ": " + image->GetLastReason();
        return false;
    }
    const int w = image->GetWidth(), h = image->GetHeight();
    KVRBitmapData data;
    // Four bytes per pixel, so the loop below takes byte 4 * j of a row: pixel 3 comes from byte
    // 12.
    if (image->LockBits(KVRRect{0, 0, w, h}, PixelFormat32bppRGB, data) != Ok ||
        frame.Initialize(CEntityPict::FlagGrey, w, h, 100.0, 100.0, nullptr, nullptr) != PictOk)
    {
        error = "cannot read the pixels of " + path.string();
        return false;
    }
    for (int i = 0; i < h; ++i)
    {
        // The widening to ptrdiff_t keeps the row offset from being computed in int, and a
        // negative stride still steps correctly.
        const std::uint8_t* src = data.Scan0 + std::ptrdiff_t(i) * data.Stride;
        std::uint8_t* dst = frame.Row(i);
        for (int j = 0; j < w; ++j)
            dst[j] = src[4 * j];
    }
    image->UnlockBits(data);
    return true;
}

// A file that fails to open yields no bytes and sets readable to false; its checksum is then that
// of empty input, so callers must test readable as well. An empty file that does open counts as
// readable.
std::uint32_t FileCrc(const fs::path& path, bool& readable)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    readable = bool(in) || in.eof();
    return std::uint32_t(crc32(crc32(0L, Z_NULL, 0), bytes.data(), uInt(bytes.size())));
}

// One line per region with the midpoint of its bounds, horizontal first. Columns 10 to 21 and rows
// 40 to 50 give 15,45, the half being dropped. The text is compared whole with the recorded reply,
// so region order and line endings count too.
std::string BatchLines(const std::vector<CPictRgn>& list)
{
    std::string text;
    for (const CPictRgn& r : list)
        text += FormatString("%d,%d\r\r\n", (r.m_nFirstJ + r.m_nLastJ) / 2, (r.m_nFirstI + r.m_nLastI) / 2);
    return text;
}

std::string Shown(const std::string& answer)
{
    return answer.empty() ? std::string("(none)") : PrintableCommand(answer);
}
} // namespace

// An early stop leaves its reason in note. With replayable still true the caller counts that as a
// difference; only a find located by the camera clears replayable and is counted apart.
ReplayedFind ReplayOne(const fs::path& folder, const FindRecord& record, const ReplayOptions& options)
{
    ReplayedFind out;
    out.record = record;
    // What the station compared against: the bytes sent where they carry the
    // find, else the find in the centre reply's form.
    switch (record.kind)
    {
    case FindKind::Offset:
    case FindKind::Centre:
    case FindKind::Batch: out.recorded = record.reply; break;
    default: out.recorded = ComparableAnswer(record.kind, record.outcome, record.found, record.orientation); break;
    }

    // Overrides go onto a copy, so out.record keeps the settings as recorded.
    SearchSettings settings = record.settings;
    for (const auto& [key, value] : options.set)
    {
        std::string error;
        if (!ApplySearchSetting(settings, key, value, error))
        {
            out.note = error;
            return out;
        }
    }
    if (settings.inCamera)
    {
        out.replayable = false;
        out.note = "the camera located the mark itself";
        return out;
    }

    CEntityPict frame, digitized, eroded, undigitized;
    std::uint8_t threshold = 0;
    if (!ReadFrame(folder / record.frameFile, frame, out.note))
        return out;
    CFiducial fiducial;
    if (!record.templateFile.empty())
    {
        bool readable = false;
        const fs::path file = folder / record.templateFile;
        // The checksum ties the file to the recorded find: another template under the same name
        // would give an answer that says nothing about the search. FileCrc is the left operand, so
        // readable is set before it is tested.
        if (FileCrc(file, readable) != record.templateCrc || !readable)
        {
            out.note = "the template " + record.templateFile + " is missing or not the one recorded";
            return out;
        }
        // Its centre is its own reference, so the offsets stored with it stand
        // as the station had them.
        FiducialContext context;
        context.takeCentreAsReference = true;
        if (!fiducial.Load(file.string(), context))
        {
            out.note = "cannot read the template " + record.templateFile;
            return out;
        }
    }

    // The size comes from the diameter and resolution when there is no template, cut to whole
    // pixels: 1.5 at 33.5 per unit is 50.25, so 50. Overrides are already applied and therefore
    // change it.
    out.expectedWidth = record.templateFile.empty()
                            ? int(settings.preferences.m_dDiameter * settings.preferences.m_dResolutionX)
                            : fiducial.ObjectWidth();
    out.expectedHeight = record.templateFile.empty()
                             ? int(settings.preferences.m_dDiameter * settings.preferences.m_dResolutionY)
                             : fiducial.ObjectHeight();
    CQuietSearchHost host;
    CFiducialSearch search(SearchPictures{frame, digitized, eroded, undigitized, threshold}, fiducial, settings, host);
    // The search starts from the result recorded as prior, not from a blank one, so whatever it
    // reads from or leaves alone in result is as it was then.
    SearchResult result = record.prior;
    switch (record.kind)
    {
    case FindKind::Menu:
    {
        const bool found = settings.preferences.m_bAutoHistogram
                               ? search.FindBestMatchWithAdvThresh(0, result)
                               : search.FindBestMatch(0, false, false, result);
        out.outcome = found ? 0 : 2;
        break;
    }
    case FindKind::Batch:
    {
        search.Digitize();
        // The copy has to follow Digitize and precede CandidateFilter, since no other step here
        // fills eroded.
        eroded = digitized;
        std::vector<CPictRgn> list;
        search.CandidateFilter(
            list, int(settings.preferences.m_dDiameter * settings.preferences.m_dResolutionX),
            int(settings.preferences.m_dDiameter * settings.preferences.m_dResolutionY), 0);
        out.replayed = BatchLines(list);
        out.outcome = list.empty() ? 2 : 0;
        // CandidateFilter is not given result, so found is still the prior result here. The early
        // return keeps the list text from being replaced by ComparableAnswer below.
        out.found = result;
        return out;
    }
    default: out.outcome = search.Locate(record.flags, result); break;
    }
    out.found = result;
    out.replayed = ComparableAnswer(record.kind, out.outcome, result, record.orientation);
    return out;
}

int RunReplay(const fs::path& source, const ReplayOptions& options, std::ostream& out, std::ostream& err)
{
    std::error_code ec;
    fs::path folder = source;
    fs::path unpacked;
    if (fs::is_regular_file(source, ec))
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/station-replay-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable buffer with its own
        // terminating zero.
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
        {
            err << "station-replay: cannot make a folder to unpack " << source.string() << "\n";
            return 2;
        }
        unpacked = name.data();
        std::string error;
        if (!UnpackRecording(source, unpacked, error))
        {
            err << "station-replay: " << error << "\n";
            // The cleanup object does not exist yet at this point, so a partly unpacked folder is
            // removed by hand.
            fs::remove_all(unpacked, ec);
            return 2;
        }
        folder = unpacked;
    }
    // Removes the unpacked folder on every return from here on. The path is empty when the source
    // was itself a folder, and the test for that keeps the user's recording from being deleted.
    struct Cleanup
    {
        fs::path path;
        ~Cleanup()
        {
            std::error_code e;
            if (!path.empty())
                fs::remove_all(path, e);
        }
    } cleanup{unpacked};

    const std::vector<fs::path> files = ListFindRecords(folder);
    if (files.empty())
    {
        err << "station-replay: no recorded finds in " << source.string() << "\n";
        return 2;
    }
    // Trying the overrides once on default settings makes a bad key end the run with 2, instead of
    // showing up as a note on each find.
    for (const auto& [key, value] : options.set)
    {
        SearchSettings probe;
        std::string error;
        if (!ApplySearchSetting(probe, key, value, error))
        {
            err << "station-replay: " << error << "\n";
            return 2;
        }
    }

    std::vector<ReplayedFind> finds;
    int same = 0, differ = 0, skipped = 0;
    for (const fs::path& file : files)
    {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        FindRecord record;
        std::string error;
        // A record that cannot be parsed counts as differing but never reaches finds. With five
        // files and one of them bad, the summary line says 5 finds and the page shows 4.
        if (!FromJsonLine(line, record, error))
        {
            err << "station-replay: " << file.filename().string() << ": " << error << "\n";
            ++differ;
            continue;
        }
        ReplayedFind find = ReplayOne(folder, record, options);
        const char* verdict = "same";
        // The order matters: a find that was not replayed also carries a note, and would be
        // counted as differing if the note were tested first. With overrides a different answer is
        // worded as changed, but it still counts in differ.
        if (!find.replayable)
        {
            verdict = "not replayed";
            ++skipped;
        }
        else if (!find.note.empty() || find.recorded != find.replayed)
        {
            verdict = options.set.empty() ? "DIFFERS" : "CHANGED";
            ++differ;
        }
        else
            ++same;
        out << FindRecordName(record.sequence, "json").substr(0, 8) << "  " << FindKindName(record.kind) << "  "
            << PrintableCommand(record.command) << "  recorded " << Shown(find.recorded) << "  replayed "
            << (find.replayable && find.note.empty() ? Shown(find.replayed) : "-") << "  " << verdict;
        if (!find.note.empty())
            out << " (" << find.note << ")";
        out << "\n";
        // The move comes last because the output line above still reads the fields of find.
        finds.push_back(std::move(find));
    }
    out << files.size() << " finds: " << same << " same, " << differ << (options.set.empty() ? " differ" : " changed")
        << ", " << skipped << " not replayed\n";

    if (!options.html.empty())
    {
        std::string error;
        if (!WriteReplayPage(options.html, folder, finds, error))
        {
            err << "station-replay: " << error << "\n";
            return 2;
        }
        out << "page: " << options.html.string() << "\n";
    }
    // Finds that were not replayed do not affect the exit code, so a recording made up only of
    // those returns 0.
    return differ == 0 ? 0 : 1;
}
