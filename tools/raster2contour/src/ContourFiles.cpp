/*
 * Turns traced ink loops into the text of an SVG or a DXF drawing, built up in one string and
 * returned without touching the disk. Both writers first sort the holes by outer loop, then walk
 * the outer loops and write each one followed by its holes. Points are pixel corners with y
 * counted up from the bottom: SVG keeps the pixels and flips y, while DXF keeps y and divides by
 * the resolution.
 */
#include "ContourFiles.h"

#include "KVRText.h"

#include <charconv>

namespace
{
void Append(std::string& s, std::int64_t v)
{
    // The longest 64-bit value takes 20 characters, so to_chars can't run out of room and its
    // error code isn't tested. It writes no terminator, hence the end pointer.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// The shortest text that reads back as the same double.
void Append(std::string& s, double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// Each outer loop, then its holes: a hole follows its parent in the list,
// so one pass gathers the holes of every outer loop.
std::vector<std::vector<std::uint32_t>> HolesOf(const InkLoops& loops)
{
    // Indexed like loops.loops, so the entry of a hole stays empty. With loops 0 (outer), 1 (hole
    // of 0) and 2 (outer) the result is {1}, {}, {}.
    std::vector<std::vector<std::uint32_t>> holes(loops.loops.size());
    for (std::uint32_t i = 0; i < loops.loops.size(); ++i)
        if (loops.loops[i].IsHole())
            holes[std::size_t(loops.loops[i].parent)].push_back(i);
    return holes;
}
} // namespace

std::string LoopsToSvg(const InkLoops& loops, double resolutionX, double resolutionY, const char* unit)
{
    const int w = loops.width, h = loops.height;
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The size is in the unit and the viewBox in pixels, so 600 pixels at 300 per inch become 2
    // inches. Both resolutions must be nonzero.
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + FormatDouble(w / resolutionX, 6, true) + unit +
         "\" height=\"" + FormatDouble(h / resolutionY, 6, true) + unit + "\" viewBox=\"0 0 " + std::to_string(w) +
         " " + std::to_string(h) + "\">\n";
    s += "<rect width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" fill=\"white\"/>\n";
    s += "<g fill=\"black\" fill-rule=\"evenodd\" stroke=\"none\">\n";
    const auto holes = HolesOf(loops);
    // Writes one closed subpath. Z draws the last side, so the first point isn't repeated.
    auto loop = [&](const InkLoops::Loop& l) {
        const InkLoops::Point* p = loops.Begin(l);
        for (std::uint32_t k = 0; k < l.count; ++k)
        {
            s += k == 0 ? 'M' : 'L';
            Append(s, std::int64_t(p[k].x));
            s += ' ';
            // SVG counts rows down from the top.
            Append(s, std::int64_t(h - p[k].y));
        }
        s += 'Z';
    };
    for (std::uint32_t i = 0; i < loops.loops.size(); ++i)
    {
        const InkLoops::Loop& outer = loops.loops[i];
        if (outer.IsHole())
            continue;
        s += "<path d=\"";
        loop(outer);
        // The even-odd rule works only within one path: a hole in a path of its own would be
        // painted black over its outer loop.
        for (std::uint32_t hole : holes[i])
            loop(loops.loops[hole]);
        s += "\"/>\n";
    }
    s += "</g>\n</svg>\n";
    return s;
}

std::string LoopsToDxf(const InkLoops& loops, double resolutionX, double resolutionY, bool millimetres)
{
    std::string s;
    // DXF is a series of pairs, a group code on one line and its value on the next.
    auto group = [&](int code, const std::string& value) {
        Append(s, std::int64_t(code));
        s += '\n';
        s += value;
        s += '\n';
    };
    group(0, "SECTION");
    group(2, "HEADER");
    group(9, "$ACADVER");
    group(1, "AC1015");
    group(9, "$INSUNITS");
    group(70, millimetres ? "4" : "1");
    group(9, "$MEASUREMENT");
    group(70, millimetres ? "1" : "0");
    group(0, "ENDSEC");
    group(0, "SECTION");
    group(2, "ENTITIES");
    const auto holes = HolesOf(loops);
    // Each entity needs its own handle, written in hexadecimal: 100, 101 and so on.
    std::uint64_t handle = 0x100;
    auto polyline = [&](const InkLoops::Loop& l, const char* layer) {
        group(0, "LWPOLYLINE");
        char hex[24];
        const auto r = std::to_chars(hex, hex + sizeof hex, handle++, 16);
        group(5, std::string(hex, r.ptr));
        group(100, "AcDbEntity");
        group(8, layer);
        group(100, "AcDbPolyline");
        group(90, std::to_string(l.count));
        group(70, "1"); // closed
        const InkLoops::Point* p = loops.Begin(l);
        // Codes 10 and 20 carry x and y. Pixel 150 at 300 per inch gives 0.5. Exactly the count
        // announced under code 90 must follow.
        for (std::uint32_t k = 0; k < l.count; ++k)
        {
            s += "10\n";
            Append(s, p[k].x / resolutionX);
            s += "\n20\n";
            Append(s, p[k].y / resolutionY);
            s += '\n';
        }
    };
    for (std::uint32_t i = 0; i < loops.loops.size(); ++i)
    {
        if (loops.loops[i].IsHole())
            continue;
        polyline(loops.loops[i], "OUTLINE");
        for (std::uint32_t hole : holes[i])
            polyline(loops.loops[hole], "HOLES");
    }
    group(0, "ENDSEC");
    group(0, "EOF");
    return s;
}
