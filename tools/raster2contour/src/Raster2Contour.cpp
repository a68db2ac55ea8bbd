/*
 * Turns a command line into an exit code. The options are parsed and checked first, then the
 * settings files they name are loaded, and only then is the image handed to the raster translator,
 * so a bad argument costs no file access. The first contour's picture is printed and its ink
 * traced once into loops, which then feed the corner counts, the extents, the crossing count and
 * the SVG and DXF text. Loop points are pixel corners; dividing them by the picture's resolution
 * gives inches or millimetres. Settings reach the translator through pointers to locals here, so
 * they are set before the call and withdrawn after it.
 */
#include "Raster2Contour.h"

#include "KVRFiles.h"

#include "CContourList.h"
#include "CExtendsFinderOutput.h"
#include "CKVRDocument.h"
#include "CKVRStringList.h"
#include "CMachineDatabase.h"
#include "CMaterialLibrary.h"
#include "CXofYFinderOutput.h"
#include "CEntityLine.h"
#include "ContourFiles.h"
#include "InkLoops.h"
#include "KVRRasterTranslator.h"
#include "KVRText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace
{
// Printed by --help to out with code 0, and to err after a missing image, an unknown argument or a
// missing option value.
const char* const kUsage =
    "usage: raster2contour IMAGE [--machine FILE] [--materials FILE] [--process MATERIAL:PROCESS]\n"
    "                      [--document FILE] [--image-extra] [--rotate DEGREES] [--invert]\n"
    "                      [--simplify PIXELS] [--svg FILE] [--dxf FILE] [--log FILE]\n"
    "Translates IMAGE (bmp, gif, jpg, png, tif, ico) into a CAM contour as a CAM host would and prints\n"
    "the contour: its picture, resolution unit, execution state and the process report, and the\n"
    "outline of the picture's ink as closed loops (outer loops counter-clockwise, holes clockwise).\n"
    "  --machine FILE     machine database (settings document with RASTER_AXIS, MACHINE_UNITS)\n"
    "  --materials FILE   material library (docs/material-library.md)\n"
    "  --process M:P      material and default process the contour is machined with\n"
    "  --document FILE    the host document's attribute mappings (docs/raster-to-contour.md)\n"
    "  --image-extra      without a material, give the contour the \"Image\" extra data\n"
    "  --rotate DEGREES   clockwise, in steps of 90\n"
    "  --invert           invert the picture's values\n"
    "  --simplify PIXELS  thin the loops (Douglas-Peucker) to within PIXELS of the pixel outline\n"
    "  --svg FILE         write the loops as SVG: one filled path per outer loop with its holes\n"
    "  --dxf FILE         write the loops as DXF: one closed LWPOLYLINE per loop, in the\n"
    "                     machine's units (millimetres when MACHINE_UNITS is 1, else inches)\n"
    "  --log FILE         the raster translator's log (else its usual log folder)\n";

// Up to four decimals whatever the unit: lengths in inches and the pixel tolerance go through here
// as well. 5.08 prints as 5.08, without zeros behind it.
std::string Mm(double v)
{
    return FormatDouble(v, 4, true);
}

// The drawing the tool measures: the contours (a picture draws as its
// frame) and the loops of the picture's ink, in the picture's unit.
void DrawAll(const CContourList& contours, const InkLoops& loops, double resX, double resY, IOutput& out)
{
    // The frame makes the extents span the whole picture even where the ink stops short of its
    // edges, and adds its two sides to the crossing count.
    contours.Draw(out);
    for (const InkLoops::Loop& loop : loops.loops)
    {
        const InkLoops::Point* p = loops.Begin(loop);
        for (std::uint32_t k = 0; k < loop.count; ++k)
        {
            const InkLoops::Point& a = p[k];
            // A loop does not repeat its first point, so the index wraps: with 4 points, k = 3
            // joins point 3 back to point 0.
            const InkLoops::Point& b = p[(k + 1) % loop.count];
            // Pixels over dots per unit: x = 60 at 11.811 dots per millimetre lands at 5.08 mm.
            CEntityLine(CKVRPoint(a.x / resX, a.y / resY), CKVRPoint(b.x / resX, b.y / resY)).Draw(out);
        }
    }
}

// Whole or not at all, and never through a link at the name.
bool WriteText(const std::string& path, const std::string& text)
{
    return ReplaceFile(path, text);
}
} // namespace

int RunRaster2Contour(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string image, machinePath, materialsPath, process, documentPath, svgPath, dxfPath, logPath;
    double simplify = 0.0;
    // --image-extra ors a bit into Flags, so the options have to start from defined values; the
    // braces see to that.
    RasterOptions options{};
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        // The reference stays on the option's name while value() moves i on, so the error for a
        // missing value can still name the option.
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, which lets "--simplify -1" reach its
        // range check instead of failing as an unknown option. At the end of the list it returns
        // false and leaves the target untouched. An option given twice keeps its last value.
        auto value = [&](std::string& to) {
            if (i + 1 >= args.size())
                return false;
            to = args[++i];
            return true;
        };
        bool ok = true;
        // Returns at once, so arguments after --help are not looked at; a bad one before it has
        // already ended the run with 1.
        if (a == "--help" || a == "-h")
        {
            out << kUsage;
            return 0;
        }
        else if (a == "--machine")
            ok = value(machinePath);
        else if (a == "--materials")
            ok = value(materialsPath);
        else if (a == "--process")
            ok = value(process);
        else if (a == "--document")
            ok = value(documentPath);
        else if (a == "--svg")
            ok = value(svgPath);
        else if (a == "--dxf")
            ok = value(dxfPath);
        else if (a == "--log")
            ok = value(logPath);
        else if (a == "--simplify")
        {
            std::string text;
            char* end = nullptr;
            ok = value(text);
            simplify = ok ? std::strtod(text.c_str(), &end) : 0.0;
            // The order of the tests matters: end is still null when the value is missing, so *end
            // may be read only after ok. Empty text needs its own test because strtod then stops
            // at the terminator, as it does after a full number. The negated comparison also turns
            // away NaN, and isfinite turns away "inf" and overflows such as 1e999; "1.5px" fails
            // at the p.
            if (!ok || text.empty() || *end != '\0' || !(simplify >= 0.0) || !std::isfinite(simplify))
            {
                err << "raster2contour: --simplify takes a distance in pixels, 0 or more\n";
                return 1;
            }
        }
        else if (a == "--image-extra")
            options.Flags |= RasterImageExtraData;
        else if (a == "--invert")
            options.Invert = true;
        else if (a == "--rotate")
        {
            std::string text;
            char* end = nullptr;
            ok = value(text);
            const long degrees = ok ? std::strtol(text.c_str(), &end, 10) : 0;
            // As with --simplify, ok comes first because end is null without a value. 270 passes;
            // 360, -90 and 45 do not. The result is folded into ok, so a missing number gets the
            // message below and not the general one after the chain.
            ok = ok && !text.empty() && *end == '\0' && degrees >= 0 && degrees < 360 && degrees % 90 == 0;
            if (!ok)
            {
                err << "raster2contour: --rotate takes 0, 90, 180 or 270\n";
                return 1;
            }
            options.Rotation = std::int32_t(degrees);
        }
        else if (!a.empty() && a[0] != '-' && image.empty())
            image = a;
        else
        {
            // Also reached by a second image name and by an empty argument. An image whose name
            // starts with a dash has to be given with a folder, as ./-x.png.
            err << "raster2contour: unknown argument \"" << a << "\"\n" << kUsage;
            return 1;
        }
        if (!ok)
        {
            err << "raster2contour: " << a << " needs a value\n" << kUsage;
            return 1;
        }
    }
    if (image.empty())
    {
        err << "raster2contour: no image given\n" << kUsage;
        return 1;
    }
    // Tested after the loop, so the two options may come in either order.
    if (!process.empty() && materialsPath.empty())
    {
        err << "raster2contour: --process needs --materials\n";
        return 1;
    }

    // Stays null without --machine; the translator then gets a null machine and the labels below
    // say inches.
    std::unique_ptr<CMachineDatabase> machine;
    if (!machinePath.empty())
    {
        machine = std::make_unique<CMachineDatabase>();
        if (!machine->Load(machinePath))
        {
            err << "raster2contour: " << machine->GetLastError() << "\n";
            return 2;
        }
    }
    CMaterialLibrary library;
    if (!materialsPath.empty() && !library.Load(materialsPath))
    {
        err << "raster2contour: " << library.GetLastError() << "\n";
        return 2;
    }
    CKVRDocument document;
    if (!documentPath.empty() && !document.Load(documentPath))
    {
        err << "raster2contour: " << document.GetLastError() << "\n";
        return 2;
    }
    // Only a warning, and the run goes on. The part before the colon is looked up: "Acrylic 3
    // mm:Engrave" searches for "Acrylic 3 mm". The process name behind the colon is not checked
    // here.
    if (!process.empty() && !library.GetMaterials().Find(GetStrToken(process, 0, ':')))
        err << "raster2contour: warning: the material library has no material \"" << GetStrToken(process, 0, ':')
            << "\"; the contour gets no process\n";

    if (!logPath.empty())
        SetRasterTranslatorLogFile(logPath.c_str());
    CKVRStringList reports;
    // Each setting that was not given goes in as null, so an empty library or document is never
    // mistaken for a loaded one. The reports list is passed every time and is printed further
    // down.
    SetRasterTranslatorXMD(process.empty() ? nullptr : process.c_str(), materialsPath.empty() ? nullptr : &library,
                           documentPath.empty() ? nullptr : &document, &reports);
    CContourList contours;
    CExecutionStates* states = nullptr;
    const std::int32_t result = TranslateRasterFile(image.c_str(), &contours, &states, &options, machine.get());
    // Ownership is taken before the result is looked at, so the states are freed on the failure
    // return too.
    std::unique_ptr<CExecutionStates> ownStates(states);
    // The translator keeps pointers to our library and document: drop them
    // before those go.
    SetRasterTranslatorXMD(nullptr, nullptr, nullptr, nullptr);
    // An empty list is a failure even with result 0, because everything below reads the first
    // contour.
    if (result != 0 || contours.GetCount() == 0)
    {
        err << "raster2contour: translating " << image << " failed with result " << result << " ("
            << (result == 9 ? "no memory for the pixels" : result == 14 ? "aborted" : "the reasons are in the log")
            << (logPath.empty() ? "" : " " + logPath) << ")\n";
        return 3;
    }

    // Inches unless the machine database has MACHINE_UNITS and its text reads as the number 1.
    // This picks labels and the DXF's unit only; no coordinate is converted by it, since the
    // picture's resolution is already in that unit.
    bool millimetres = false;
    if (machine)
    {
        XMIProperty units;
        units.Clean();
        if (machine->GetProperty("MACHINE_UNITS", units) == 0 && units.GetValue())
            millimetres = std::strtol(units.GetValue(), nullptr, 10) == 1;
    }
    const char* unit = millimetres ? "mm" : "in";
    out << "image: " << image << "\n";
    out << "contours: " << contours.GetCount() << "\n";
    // The printed details and the traced loops come from this contour's first picture, while
    // DrawAll draws the whole list.
    const CContourCAM* contour = contours.GetAt(0);
    const CEntityPict* picture = contour->GetPicture(0);
    out << "picture: " << picture->m_nWidth << " x " << picture->m_nHeight << " pixels, "
        << FormatDouble(picture->m_dResolutionX, 6, true) << " x " << FormatDouble(picture->m_dResolutionY, 6, true)
        << " dots per " << (millimetres ? "millimetre" : "inch") << ", "
        << Mm(picture->m_nWidth / picture->m_dResolutionX) << " x " << Mm(picture->m_nHeight / picture->m_dResolutionY)
        << " " << unit << ((picture->m_nFlags & CEntityPict::FlagMirrored) ? ", mirrored top to bottom" : "") << "\n";
    out << "resolution units: " << (millimetres ? "millimetres" : "inches") << "\n";
    out << "execution state: "
        << (contour->m_pExecutionState && !contour->m_pExecutionState->m_strText.empty()
                ? contour->m_pExecutionState->m_strText
                : "(no process)")
        << "\n";
    if (contour->m_pExtraData)
        out << "extra data: " << contour->m_pExtraData->m_strText << "\n";
    out << "reports:" << (reports.IsEmpty() ? " (none)" : "") << "\n";
    for (POSITION pos = reports.GetHeadPosition(); pos;)
        out << "  " << reports.GetNext(pos) << "\n";

    // The outline once; everything below measures or writes these loops.
    const InkLoops loops = TraceInkLoops(*picture, simplify);
    std::size_t holes = 0;
    for (const InkLoops::Loop& loop : loops.loops)
        holes += loop.IsHole() ? 1 : 0;
    out << "loops: " << loops.loops.size() << " (" << loops.loops.size() - holes << " outer, " << holes
        << " holes), " << loops.points.size() << " corners"
        << (simplify > 0 ? " after simplifying to " + Mm(simplify) + " pixels" : "") << "\n";
    const double resX = picture->m_dResolutionX, resY = picture->m_dResolutionY;

    // What the measuring outputs see of the drawing.
    CExtendsFinderOutput extents;
    DrawAll(contours, loops, resX, resY, extents);
    // A reference into extents, which therefore has to outlive the block below.
    const CKVRBounds& box = extents.m_Bounds;
    if (!box.IsEmpty())
    {
        out << "extents: " << Mm(box.Min()[0]) << " " << Mm(box.Min()[1]) << " to " << Mm(box.Max()[0]) << " "
            << Mm(box.Max()[1]) << " " << unit << "\n";
        CXofYFinderOutput across;
        // Half a pixel off the middle so that no edge lies along the line.
        across.m_dY = 0.5 * (box.Min()[1] + box.Max()[1]) + 0.5 / resY;
        across.SetSuppressLines(0);
        DrawAll(contours, loops, resX, resY, across);
        out << "crossings at y = " << Mm(across.m_dY) << ": " << across.m_Xs.GetCount() << "\n";
    }
    if (!svgPath.empty())
    {
        if (!WriteText(svgPath, LoopsToSvg(loops, resX, resY, unit)))
        {
            err << "raster2contour: cannot write " << svgPath << "\n";
            return 4;
        }
        out << "svg: " << svgPath << "\n";
    }
    // Runs after the SVG, so when this write fails with 4 the SVG is already in place.
    if (!dxfPath.empty())
    {
        if (!WriteText(dxfPath, LoopsToDxf(loops, resX, resY, millimetres)))
        {
            err << "raster2contour: cannot write " << dxfPath << "\n";
            return 4;
        }
        out << "dxf: " << dxfPath << "\n";
    }
    return 0;
}
