// The replay as a page support can look at: each frame with what was found
// drawn over it, and the recorded and replayed answers side by side.
#include "Replay.h"

#include "KVRFiles.h"
#include "KVRText.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace
{
// Works character by character on the input, so the ampersands it writes are not escaped again.
// Double quotes are covered because the result also goes into src and alt values; such attributes
// must stay in double quotes.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text)
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    return out;
}

// Found bounds and centre cross of one result, in frame pixels.
std::string Marks(const SearchResult& r, const char* colour, bool dashed)
{
    // A match of 1e10 or more is treated as nothing found, and so are bounds without width. The
    // empty string then adds nothing to the overlay.
    if (r.match >= 1e10 || r.rcFound.Width() <= 0)
        return {};
    const char* dash = dashed ? " stroke-dasharray=\"6 4\"" : "";
    const int x = r.rcFound.m_nFirstJ, y = r.rcFound.m_nFirstI;
    std::string s = FormatString("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"%s\"%s/>",
                                 x, y, r.rcFound.Width(), r.rcFound.Height(), colour, dash);
    // Two strokes of 24 pixels cross at the centre. For column 100 and row 80, one starts at 88,80
    // and runs right, the other starts at 100,68 and runs down.
    s += FormatString("<path d=\"M%d %dh24M%d %dv24\" stroke=\"%s\"/>", r.foundJ - 12, r.foundI, r.foundJ,
                      r.foundI - 12, colour);
    return s;
}
} // namespace

bool WriteReplayPage(const fs::path& page, const fs::path& folder, const std::vector<ReplayedFind>& finds,
                     std::string& error)
{
    // The images go beside the page in a folder named after it: out/report.html gets
    // out/report_files. The page links to them by relative path, so the two must be moved
    // together.
    const fs::path files = page.parent_path() / (page.stem().string() + "_files");
    std::error_code ec;
    fs::create_directories(files, ec);
    // Success is judged by ec because create_directories returns false for a folder that already
    // exists, which is normal when a page is written again.
    if (ec)
    {
        error = "cannot make " + files.string() + ": " + ec.message();
        return false;
    }
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Replayed finds</title>\n"
                       "<style>body{font-family:sans-serif;background:#f4f4f4;margin:16px}"
                       ".find{background:#fff;border:1px solid #ccc;margin:0 0 16px;padding:8px;display:inline-block;"
                       "vertical-align:top;width:660px}.frame{position:relative;width:640px}"
                       ".frame img{width:640px;display:block;image-rendering:pixelated}"
                       ".frame svg{position:absolute;left:0;top:0;width:640px;height:100%}"
                       "code{background:#eee;padding:1px 4px}.differs{color:#b00;font-weight:bold}"
                       ".same{color:#070}.key span{display:inline-block;width:12px;height:3px;margin:0 4px 3px 10px}"
                       "</style></head><body>\n<h1>Replayed finds</h1>\n"
                       "<p class=\"key\">Drawn over each frame:<span style=\"background:#00c000\"></span>found when "
                       "recorded<span style=\"background:#ff6000\"></span>found now<span style=\"background:#2080ff\">"
                       "</span>the size looked for</p>\n";
    int differing = 0;
    // Finds that were not replayed are left out of this count, although they appear below in the
    // same style as differing ones.
    for (const ReplayedFind& f : finds)
        differing += (f.replayable && (f.recorded != f.replayed || !f.note.empty())) ? 1 : 0;
    html += FormatString("<p>%zu finds, %d with a different answer.</p>\n", finds.size(), differing);
    for (const ReplayedFind& f : finds)
    {
        const FindRecord& r = f.record;
        const std::string image = r.frameFile;
        std::ifstream in(folder / image, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Reading through the buffer iterators leaves the stream state alone, so this catches a
        // frame that could not be opened. One such frame ends the whole page, which is written
        // only after the loop.
        if (!in.eof() && !in)
        {
            error = "cannot read " + (folder / image).string();
            return false;
        }
        if (!ReplaceFile(files / image, bytes, &error))
            return false;
        const bool same = f.replayable && f.note.empty() && f.recorded == f.replayed;
        // The fallback to 1 keeps the viewBox from having a zero side, which would stop the
        // overlay from being drawn.
        const int w = r.orientation.width > 0 ? r.orientation.width : 1;
        const int h = r.orientation.height > 0 ? r.orientation.height : 1;
        std::string overlay;
        // The looked-for size is centred on the recorded position, so it needs a recorded match.
        // With column 100 and width 51 the left edge is at 75. Both sizes are 0 when the replay
        // stopped before working them out.
        if (f.expectedWidth > 0 && f.expectedHeight > 0 && r.found.match < 1e10)
            overlay += FormatString("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
                                    "stroke=\"#2080ff\" stroke-dasharray=\"3 3\"/>",
                                    r.found.foundJ - f.expectedWidth / 2, r.found.foundI - f.expectedHeight / 2,
                                    f.expectedWidth, f.expectedHeight);
        overlay += Marks(r.found, "#00c000", false);
        // Appended last, the dashed marks lie on top and let the solid recorded ones show through
        // the gaps.
        if (!same)
            overlay += Marks(f.found, "#ff6000", true);
        html += "<div class=\"find\"><div class=\"frame\">";
        html += "<img src=\"" + Escape(files.filename().string() + "/" + image) + "\" alt=\"frame " + Escape(image) +
                "\">";
        // The viewBox makes overlay units equal frame pixels, whatever size the image is shown at.
        // Wide frames get thicker lines: 1280 pixels give 4, while 320 give 2 rather than 1.
        html += FormatString("<svg viewBox=\"0 0 %d %d\" preserveAspectRatio=\"none\" stroke-width=\"%d\" "
                             "vector-effect=\"non-scaling-stroke\">",
                             w, h, std::max(2, w / 320));
        html += overlay + "</svg></div>\n";
        // Method, template and compensation come from the recorded settings; overrides used for
        // the replay are not shown here.
        html += "<p><b>" + Escape(FindRecordName(r.sequence, "json").substr(0, 8)) + "</b> " +
                Escape(r.time) + " &middot; " + Escape(FindKindName(r.kind)) + " <code>" +
                Escape(PrintableCommand(r.command)) + "</code> &middot; " +
                (r.settings.preferences.m_nFindMethod == 1 ? "template " + Escape(r.templateTitle)
                                                           : std::string("circle")) +
                (r.settings.preferences.m_bAutoHistogram ? " &middot; compensation" : "") +
                FormatString(" &middot; the find took %.1f ms</p>\n", r.searchMs);
        // Each branch of the verdict closes the class attribute as well as supplying the visible
        // word, so the quotes inside those strings must stay balanced. A dash stands for a replay
        // that gave no answer.
        html += "<p>recorded <code>" + Escape(PrintableCommand(f.recorded)) + "</code><br>replayed <code>" +
                Escape(f.replayable && f.note.empty() ? PrintableCommand(f.replayed) : "-") + "</code> <span class=\"" +
                (same ? "same\">same" : "differs\">" + std::string(f.replayable ? "differs" : "not replayed")) +
                "</span>" + (f.note.empty() ? "" : " (" + Escape(f.note) + ")") + "</p></div>\n";
    }
    html += "</body></html>\n";
    return ReplaceFile(page, html, &error);
}
