// The host tool on the samples in docs/samples, its refusals, and its SVG
// output and ink outline on small cases.
#include "InkOutline.h"
#include "Raster2Contour.h"
#include "SvgOutput.h"

#include "CEntityArc2D.h"
#include "CEntityEllipse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <unistd.h>

namespace
{
const std::string kSamples = KVR_DOCS_DIR "/samples/";

// The process id in the name keeps test runs started side by side apart. Tests within one process
// share the folder, so each must pick its own file names.
std::filesystem::path Temp()
{
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-r2c-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Calls the tool in-process with string streams in place of the console. Both strings are replaced
// on every call, so one pair can serve several runs in a test.
int RunTool(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    std::ostringstream o, e;
    const int code = RunRaster2Contour(args, o, e);
    out = o.str();
    err = e.str();
    return code;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(Raster2Contour, SampleIntoAContourWithItsProcess)
{
    const std::string svg = (Temp() / "mark.svg").string();
    std::string out, err;
    ASSERT_EQ(RunTool({kSamples + "mark.bmp", "--machine", kSamples + "machine.xmi", "--materials",
                   kSamples + "material-library.xml", "--process", "Acrylic 3 mm:Engrave", "--svg", svg},
                  out, err),
              0)
        << err;
    // 60 pixels / 11.811 give 5.08 mm and 40 / 11.811 give 3.3867 mm, the same size that the
    // extents below have to show.
    EXPECT_TRUE(Has(out, "picture: 60 x 40 pixels, 11.811 x 11.811 dots per millimetre, 5.08 x 3.3867 mm, "
                         "mirrored top to bottom"))
        << out;
    EXPECT_TRUE(Has(out, "resolution units: millimetres")) << out;
    EXPECT_TRUE(Has(out, "execution state: Acrylic 3 mm : Engrave\n")) << out;
    EXPECT_TRUE(Has(out, "reports:\n  Color : Raster * : Engrave\n")) << out;
    EXPECT_TRUE(Has(out, "extents: 0 0 to 5.08 3.3867 mm")) << out;
    // The frame's two sides, the ring's four crossings and the bar's two.
    EXPECT_TRUE(Has(out, ": 8\n")) << out;
    std::ifstream file(svg);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Has(text, "<svg xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_TRUE(Has(text, "<path d=\"M0 0 L5.08"));
}

TEST(Raster2Contour, WithoutAMaterialAndWithTheDefaultMarked)
{
    std::string out, err;
    // With no machine database the resolution is expected in dots per inch, where the test above,
    // which passes one, expects millimetres.
    ASSERT_EQ(RunTool({kSamples + "mark.bmp", "--image-extra"}, out, err), 0) << err;
    EXPECT_TRUE(Has(out, "dots per inch")) << out;
    EXPECT_TRUE(Has(out, "execution state: (no process)")) << out;
    EXPECT_TRUE(Has(out, "extra data: Image,0,0")) << out;
    EXPECT_TRUE(Has(out, "reports: (none)")) << out;

    // "Vinyl" names a material but no process after a colon, and the run is still expected to
    // settle on Kiss cut.
    ASSERT_EQ(RunTool({kSamples + "mark.bmp", "--materials", kSamples + "material-library.xml", "--process", "Vinyl",
                   "--document", kSamples + "document.xml"},
                  out, err),
              0)
        << err;
    EXPECT_TRUE(Has(out, "execution state: Vinyl : Kiss cut")) << out;
    EXPECT_TRUE(Has(out, "  Color : Raster * : Kiss cut *")) << out;
}

// The exit codes group the refusals: 1 for a bad command line, 2 for a library, machine database
// or document that cannot be loaded, 3 for an image that fails to decode.
TEST(Raster2Contour, RefusesWithAClearMessage)
{
    const std::string brokenLib = (Temp() / "broken-lib.xml").string();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool opens it. The two files below are written the same way.
    std::ofstream(brokenLib) << "<KVRMaterialLibrary><Material Name='A'><Process/></Material></KVRMaterialLibrary>";
    const std::string brokenMachine = (Temp() / "broken.xmi").string();
    std::ofstream(brokenMachine) << "<KVR_XMI><KVR_Property";
    const std::string notImage = (Temp() / "not-an-image.png").string();
    std::ofstream(notImage) << "hello";
    // No test creates x.png: those rows must be refused for their other arguments, before the
    // image matters.
    const struct
    {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string message;
    } rows[] = {
        {"no image", {}, 1, "no image given"},
        {"unknown option", {"x.png", "--fast"}, 1, "unknown argument \"--fast\""},
        {"option without its value", {"x.png", "--machine"}, 1, "--machine needs a value"},
        {"rotation off the quarter turns", {"x.png", "--rotate", "45"}, 1, "--rotate takes 0, 90, 180 or 270"},
        {"process without library", {"x.png", "--process", "A:B"}, 1, "--process needs --materials"},
        {"broken material library", {"x.png", "--materials", brokenLib}, 2, "a <Process> without a Name"},
        {"broken machine database", {"x.png", "--machine", brokenMachine}, 2, "machine database " + brokenMachine},
        {"missing document", {"x.png", "--document", "/nonexistent.xml"}, 2, "document /nonexistent.xml"},
        {"image that does not decode", {notImage}, 3, "failed with result 5"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::string out, err;
        EXPECT_EQ(RunTool(r.args, out, err), r.code);
        EXPECT_TRUE(Has(err, r.message)) << err;
    }
}

// Angles are in radians and y points up. A clockwise whole turn about (5, 0) with radius 2 starts
// at (7, 0) and needs two half arcs through (3, 0), because an SVG arc whose ends coincide draws
// nothing. The ellipse is turned by 90 degrees, so its long radius of 3 puts the start at (0, 3)
// and the end at (0, -3).
TEST(SvgOutput, ArcsAndEllipsesAsSvgArcs)
{
    CSvgOutput svg;
    CEntityArc2D(CKVRPoint(0, 0), 1, 0, std::numbers::pi / 2, GeomCounterClockwise).Draw(svg);
    CEntityArc2D(CKVRPoint(5, 0), 2, 0, 2 * std::numbers::pi, GeomClockwise).Draw(svg);
    CEntityEllipse(CKVRPoint(0, 0), 3, 1, std::numbers::pi / 2, 0, std::numbers::pi, GeomCounterClockwise).Draw(svg);
    EXPECT_EQ(svg.GetCutPath(), "M1 0 A1 1 0 0 1 0 1 "
                                "M7 0 A2 2 0 0 0 3 0 A2 2 0 0 0 7 0 "
                                "M0 3 A3 1 90 0 1 0 -3 ");
}

// Neighbouring pixel edges in one direction must come out as a single line. Three pixels in a row
// have eight unit edges but only four lines, the L has six corners and so six lines, and two
// pixels with a gap keep four each.
TEST(InkOutline, EdgesJoinIntoRuns)
{
    const struct
    {
        const char* name;
        std::vector<std::string> rows; // '#' ink
        std::size_t lines;
    } cases[] = {
        {"one pixel", {"#"}, 4},
        {"a bar", {"###"}, 4},
        {"an L", {"#.", "##"}, 6},
        {"two apart", {"#.#"}, 8},
        {"no ink", {"..."}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CEntityPict p;
        p.Initialize(CEntityPict::FlagGrey, std::int32_t(c.rows[0].size()), std::int32_t(c.rows.size()), 1, 1, nullptr,
                     nullptr);
        // The first index of SetAt is the row and the second the column, matching rows[i][j]; ink
        // is stored as 255 and background as 0.
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            for (std::size_t j = 0; j < c.rows[i].size(); ++j)
                p.SetAt(std::int32_t(i), std::int32_t(j), c.rows[i][j] == '#' ? 255 : 0);
        EXPECT_EQ(InkOutline(p).size(), c.lines);
    }
}
} // namespace
