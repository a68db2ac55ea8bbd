// The host tool on the samples in docs/samples and its refusals; the loops of
// a picture's ink against a count of its pieces and holes; the SVG it writes
// rendered by rsvg-convert against the image, and its DXF read back by ezdxf.
#include "InkLoops.h"
#include "Raster2Contour.h"

#include "KVRRasterTranslator.h"
#include "KVRSystem.h"
#include "WriterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace
{
// The macro is a string literal from the build, joined to the one after it at compile time. The
// closing slash lets file names be appended directly.
const std::string kSamples = KVR_DOCS_DIR "/samples/";

// The process id in the name keeps test processes running side by side out of each other's files.
// Calling it again is harmless, as create_directories accepts a folder that exists.
std::filesystem::path Temp()
{
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-r2c-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs the tool inside the test process, with string streams in place of the console. Both strings
// are replaced, not appended to, so a test can pass the same pair to several runs.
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

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Rows of '#' (ink) and '.' as ink values of a picture.
struct Ink
{
    int w = 0, h = 0;
    // Row by row from the top, pixel (i, j) at i * w + j. Loop points count y from the bottom
    // instead, so comparing the two needs a flip.
    std::vector<std::uint8_t> px;
    // The width is taken from the first row, so there must be at least one row and all of them
    // must be equally long.
    explicit Ink(const std::vector<std::string>& rows) : w(int(rows[0].size())), h(int(rows.size()))
    {
        for (const std::string& r : rows)
            for (char c : r)
                px.push_back(c == '#' ? 255 : 0);
    }
    // A fixed seed makes a failing picture repeatable. The values 200 and 40 lie on either side of
    // the threshold of 128 without being the extremes, and a fill of 0 gives a picture without
    // ink.
    Ink(int width, int height, double fill, unsigned seed) : w(width), h(height)
    {
        std::mt19937 rng(seed);
        std::bernoulli_distribution ink(fill);
        for (int i = 0; i < w * h; ++i)
            px.push_back(ink(rng) ? 200 : 40);
    }
    // Outside the picture counts as no ink, the same rule by which the tracer treats the border as
    // an edge.
    bool At(int i, int j) const { return i >= 0 && j >= 0 && i < h && j < w && px[std::size_t(i * w + j)] >= 128; }
    // The rows are packed, so the stride equals the width.
    InkLoops Loops(double simplify = 0) const { return TraceInkLoops(px.data(), w, h, w, simplify); }
};

// Twice the signed area of a loop (y up): positive counter-clockwise.
long long Area2(const InkLoops& loops, const InkLoops::Loop& l)
{
    const InkLoops::Point* p = loops.Begin(l);
    long long a = 0;
    for (std::uint32_t k = 0; k < l.count; ++k)
    {
        const auto& q = p[(k + 1) % l.count];
        // The shoelace sum, left doubled to stay in whole numbers: the unit square (0,0) (1,0)
        // (1,1) (0,1) gives 0 + 1 + 1 + 0 = 2. The casts widen before multiplying, so large
        // coordinates do not overflow 32 bits.
        a += (long long)p[k].x * q.y - (long long)q.x * p[k].y;
    }
    return a;
}

// Labels of the pieces of ink (8-connected) and of the background
// (4-connected, the outside being the one that touches the border).
struct Pieces
{
    // -1 until visited, then the index of the first pixel the scan met in that piece. Two pixels
    // are in the same piece exactly when their labels are equal.
    std::vector<int> label; // per pixel
    int ink = 0, holes = 0;
    // A flood fill from every pixel not yet labelled. It shares no code with the tracer, so the
    // two can check each other.
    explicit Pieces(const Ink& im) : label(std::size_t(im.w * im.h), -1)
    {
        for (int s = 0; s < im.w * im.h; ++s)
        {
            if (label[std::size_t(s)] >= 0)
                continue;
            const bool isInk = im.At(s / im.w, s % im.w);
            const int id = int(s);
            bool border = false;
            std::vector<int> todo{s};
            // Pixels are labelled when they are put on the list, not when taken off, so none is
            // listed twice.
            label[std::size_t(s)] = id;
            while (!todo.empty())
            {
                const int c = todo.back();
                todo.pop_back();
                const int i = c / im.w, j = c % im.w;
                // One pixel on the picture's edge is enough to make a background piece part of the
                // outside, which is then not counted as a hole.
                border = border || i == 0 || j == 0 || i == im.h - 1 || j == im.w - 1;
                for (int di = -1; di <= 1; ++di)
                    for (int dj = -1; dj <= 1; ++dj)
                    {
                        // Diagonal steps are for ink only. If background could take them too, a
                        // hole closed off by ink touching at corners would leak through to the
                        // outside and the hole count would come out too low.
                        if ((di == 0 && dj == 0) || (!isInk && di != 0 && dj != 0))
                            continue;
                        const int ni = i + di, nj = j + dj;
                        // The bounds come first because label is indexed directly, unlike At,
                        // which accepts positions outside.
                        if (ni < 0 || nj < 0 || ni >= im.h || nj >= im.w || im.At(ni, nj) != isInk ||
                            label[std::size_t(ni * im.w + nj)] >= 0)
                            continue;
                        label[std::size_t(ni * im.w + nj)] = id;
                        todo.push_back(ni * im.w + nj);
                    }
            }
            (isInk ? ink : holes) += isInk || !border ? 1 : 0;
        }
    }
};

// The pixel on the left of a loop's first side (y up): the ink it bounds.
int InkPixelOf(const Ink& im, const InkLoops& loops, const InkLoops::Loop& l)
{
    // Meant for loops traced without simplifying, whose sides run along the pixel grid; a slanted
    // side would not lead to a definite neighbour.
    const InkLoops::Point a = loops.Begin(l)[0], b = loops.Begin(l)[1 % l.count];
    // The side's direction as a unit step, whatever its length; one of the two is 0.
    const int dx = (b.x > a.x) - (b.x < a.x), dy = (b.y > a.y) - (b.y < a.y);
    // Half a step along the side and half a step to its left, where (-dy, dx) points left. From
    // (0,0) towards (1,0) this gives (0.5, 0.5), the centre of the bottom left pixel. It works for
    // holes as well, since they also keep the ink on their left.
    const double cx = a.x + 0.5 * dx - 0.5 * dy, cy = a.y + 0.5 * dy + 0.5 * dx;
    // Turns y up into a row from the top: in a picture of 3 rows, cy = 0.5 is row 2.
    return (im.h - 1 - int(std::floor(cy))) * im.w + int(std::floor(cx));
}

// Small pictures whose loops can be counted by hand. Besides the counts, each one checks the
// turning direction, the link from hole to parent and the total area.
TEST(InkLoops, ClosedLoopsOuterCounterClockwiseHolesClockwiseRunsMerged)
{
    const struct
    {
        const char* name;
        std::vector<std::string> rows;
        int outer, holes;
        // Summed over all loops of the picture. Two pixels meeting at a corner give 8, because
        // their single loop passes the shared corner twice; the island picture gives 4 for the
        // outside, 4 for the hole and 4 for the island.
        std::size_t corners;
    } cases[] = {
        {"one pixel", {"#"}, 1, 0, 4},
        {"a bar: its straight runs are one side each", {"#####"}, 1, 0, 4},
        {"an L", {"#.", "##"}, 1, 0, 6},
        {"two apart", {"#.#"}, 2, 0, 8},
        {"ink meeting at a corner is one piece", {"#.", ".#"}, 1, 0, 8},
        {"a ring", {"###", "#.#", "###"}, 1, 1, 8},
        {"holes meeting at a corner are two", {"####", "#.##", "##.#", "####"}, 1, 2, 12},
        {"an island in a hole", {"#####", "#...#", "#.#.#", "#...#", "#####"}, 2, 1, 12},
        {"no ink", {"...", "..."}, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Ink im(c.rows);
        const InkLoops loops = im.Loops();
        int outer = 0, holes = 0;
        long long area = 0;
        for (const InkLoops::Loop& l : loops.loops)
        {
            const long long a = Area2(loops, l);
            if (l.IsHole())
            {
                ++holes;
                EXPECT_LT(a, 0);
                // An assertion that stops the test, as the next line indexes with this value.
                ASSERT_LT(std::size_t(l.parent), loops.loops.size());
                EXPECT_FALSE(loops.loops[std::size_t(l.parent)].IsHole());
                // Both are elements of one vector, so comparing addresses compares positions: the
                // parent has to come first.
                EXPECT_LT(&loops.loops[std::size_t(l.parent)], &l);
            }
            else
            {
                ++outer;
                EXPECT_GT(a, 0);
            }
            // Holes count negative, so the sum is twice the number of ink pixels. For the ring
            // that is 18 - 2 = 16, and it has 8 pixels of ink.
            area += a;
        }
        EXPECT_EQ(outer, c.outer);
        EXPECT_EQ(holes, c.holes);
        EXPECT_EQ(loops.points.size(), c.corners);
        EXPECT_EQ(area, 2 * std::count_if(im.px.begin(), im.px.end(), [](std::uint8_t v) { return v >= 128; }));
    }
}

// On noise: one outer loop per piece of ink, one hole per enclosed piece of
// background, each hole's parent the outer loop of the ink around it, and
// the loops' areas add up to the ink.
TEST(InkLoops, OneLoopPerPieceAndHoleOnNoise)
{
    for (const auto& [fill, seed] : {std::pair{0.5, 1u}, {0.3, 2u}, {0.7, 3u}, {0.55, 4u}})
    {
        SCOPED_TRACE(seed);
        // Width and height differ so that mixing them up would show.
        const Ink im(61, 47, fill, seed);
        const Pieces pieces(im);
        const InkLoops loops = im.Loops();
        int outer = 0, holes = 0;
        long long area = 0;
        for (const InkLoops::Loop& l : loops.loops)
        {
            area += Area2(loops, l);
            (l.IsHole() ? holes : outer) += 1;
            if (l.IsHole())
            {
                // The first side of the hole and that of its parent both have ink on their left.
                // If the parent is the right one, the two pixels belong to the same piece and
                // carry the same label.
                EXPECT_EQ(pieces.label[std::size_t(InkPixelOf(im, loops, l))],
                          pieces.label[std::size_t(InkPixelOf(im, loops, loops.loops[std::size_t(l.parent)]))]);
            }
        }
        EXPECT_EQ(outer, pieces.ink);
        EXPECT_EQ(holes, pieces.holes);
        EXPECT_EQ(area, 2 * std::count_if(im.px.begin(), im.px.end(), [](std::uint8_t v) { return v >= 128; }));
    }
}

// Measures every corner of the exact loop against the thinned one, so a corner may be dropped only
// if the new outline still passes within a pixel of it.
TEST(InkLoops, SimplifyingKeepsEveryCornerWithinTheTolerance)
{
    // A staircase triangle of 40 rows, and a rectangle that has nothing to lose.
    std::vector<std::string> rows;
    // Row i has i + 1 pixels of ink and is 41 wide, which leaves the last column empty. The exact
    // outline has 2 * 40 + 2 = 82 corners, well over the 70 asked for below.
    for (int i = 0; i < 40; ++i)
        rows.push_back(std::string(std::size_t(i + 1), '#') + std::string(std::size_t(40 - i), '.'));
    const Ink stairs(rows);
    const InkLoops exact = stairs.Loops(), thin = stairs.Loops(1.0);
    ASSERT_EQ(exact.loops.size(), 1u);
    ASSERT_EQ(thin.loops.size(), 1u);
    EXPECT_GE(thin.loops[0].count, 3u);
    EXPECT_LT(thin.loops[0].count, 10u);
    EXPECT_GT(exact.loops[0].count, 70u);
    const InkLoops::Point* t = thin.Begin(thin.loops[0]);
    for (std::uint32_t k = 0; k < exact.loops[0].count; ++k)
    {
        const InkLoops::Point p = exact.Begin(exact.loops[0])[k];
        double best = 1e300;
        for (std::uint32_t s = 0; s < thin.loops[0].count; ++s)
        {
            const auto& a = t[s];
            const auto& b = t[(s + 1) % thin.loops[0].count];
            const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
            // The position of the nearest point along the side, clamped to its ends so that the
            // distance is to the side itself and not to the endless line through it. len2 is not 0
            // as long as neighbouring corners differ.
            const double u = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
            best = std::fmin(best, std::hypot(p.x - (a.x + u * dx), p.y - (a.y + u * dy)));
        }
        // The small extra allows for rounding in the distance, not for a looser tolerance.
        EXPECT_LE(best, 1.0 + 1e-12);
    }
    // No corner can go: each lies 8 / sqrt(20), about 1.79 pixels, from the diagonal of the 4 x 2
    // rectangle, more than the tolerance of 1.
    EXPECT_EQ(Ink({"####", "####"}).Loops(1.0).points.size(), 4u);
}

// An 8-bit grey bitmap file of the ink (ink black on white).
std::string WriteBmp(const Ink& im, const std::string& name)
{
    // Bitmap rows are padded to a multiple of 4 bytes: a width of 5 takes 8, a width of 160 stays
    // 160.
    const int stride = (im.w + 3) & ~3;
    // 14 bytes of file header, 40 of info header and a palette of 256 entries of 4 bytes, then the
    // pixels. Starting from zeros covers the header fields not set below and the row padding.
    std::vector<std::uint8_t> b(54 + 1024 + std::size_t(stride) * im.h, 0);
    // Writes the low byte first, as the format wants, whatever the byte order of the machine.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b[at + k] = std::uint8_t(v >> (8 * k));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, std::uint32_t(b.size()));
    put32(10, 54 + 1024);
    put32(14, 40);
    put32(18, std::uint32_t(im.w));
    put32(22, std::uint32_t(im.h));
    // One plane and 8 bits per pixel; the high bytes of these 16-bit fields are already 0.
    b[26] = 1, b[28] = 8;
    put32(38, 11811), put32(42, 11811); // 300 dots per inch
    // A grey ramp, so a pixel's index is also its brightness. The fourth byte of each entry stays
    // 0.
    for (int k = 0; k < 256; ++k)
        b[54 + 4 * k] = b[55 + 4 * k] = b[56 + 4 * k] = std::uint8_t(k);
    // A positive height means the bottom row is stored first, so row 0 of the ink goes last. Ink
    // is written as 0 and paper as 255, because the translator gives dark pixels the high ink
    // values.
    for (int i = 0; i < im.h; ++i)
        for (int j = 0; j < im.w; ++j)
            b[54 + 1024 + std::size_t(im.h - 1 - i) * stride + j] = im.At(i, j) ? 0 : 255;
    const std::string path = (Temp() / name).string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return path;
}

// Shapes a cutter meets: a ring with an island, letters with counters, ink
// touching at corners, a diagonal band, and noise in one corner.
Ink TestDrawing()
{
    // A fill of 0 leaves every pixel at 40; the shapes below are then painted over it at 255.
    Ink im(160, 90, 0.0, 0);
    // Ignores positions outside the picture, so the shapes need no clipping of their own.
    auto set = [&](int i, int j) {
        if (i >= 0 && j >= 0 && i < im.h && j < im.w)
            im.px[std::size_t(i * im.w + j)] = 255;
    };
    for (int i = 0; i < im.h; ++i)
        for (int j = 0; j < im.w; ++j)
        {
            const double r = std::hypot(i - 40.0, j - 40.0);
            // A ring between radius 20 and 32 around (40, 40), with a disc of radius 8 as the
            // island inside its hole.
            if ((r > 20 && r < 32) || r < 8)
                set(i, j);
            // The band is 7 pixels high in each column, cut off at the top edge: column 100 has
            // rows 17 to 23.
            if (j > 80 && j < 140 && std::abs(i - (j - 80)) < 4)
                set(i, j);
        }
    for (int k = 0; k < 12; ++k)
        set(80 + k % 2, 10 + k); // a zig-zag of corner-touching pixels
    // Uses the generator's raw numbers, which the standard fixes, so the noise is the same with
    // every standard library.
    std::mt19937 rng(9);
    for (int i = 60; i < 88; ++i)
        for (int j = 120; j < 158; ++j)
            if (rng() % 2)
                set(i, j);
    // Walls 3 pixels thick around a hole of 14 rows by 9 columns.
    for (int i = 5; i < 25; ++i) // an O
        for (int j = 140; j < 155; ++j)
            if (i < 8 || i > 21 || j < 143 || j > 151)
                set(i, j);
    return im;
}

// The whole way round: ink to bitmap, bitmap to SVG, SVG to pixels by a separate renderer, and
// back into ink through the translator.
TEST(Raster2Contour, TheSvgRendersAsTheImage)
{
    const std::string rsvg = "/usr/bin/rsvg-convert";
    if (!std::filesystem::exists(rsvg))
        GTEST_SKIP() << "rsvg-convert is not installed (Debian package librsvg2-bin)";
    const Ink im = TestDrawing();
    const std::string bmp = WriteBmp(im, "drawing.bmp"), svg = (Temp() / "drawing.svg").string(),
                      png = (Temp() / "drawing.png").string();
    std::string out, err;
    ASSERT_EQ(RunTool({bmp, "--svg", svg}, out, err), 0) << err;
    const std::string text = ReadAll(svg);
    const InkLoops loops = im.Loops();
    std::size_t outer = 0;
    for (const auto& l : loops.loops)
        outer += l.IsHole() ? 0 : 1;
    // A path per outer loop, its holes inside the same path, so holes do not add to this count.
    EXPECT_EQ(Count(text, "<path "), outer);
    // One closing command per loop, holes included. This relies on no other capital Z in the file.
    EXPECT_EQ(Count(text, "Z"), loops.loops.size());
    EXPECT_TRUE(Has(text, "fill-rule=\"evenodd\""));
    // 11811 dots per metre are 299.9994 per inch.
    EXPECT_TRUE(Has(text, "width=\"0.533334in\" height=\"0.300001in\" viewBox=\"0 0 160 90\"")) << text.substr(0, 300);

    std::string said;
    // Rendered at one output pixel per picture pixel. The outline then falls on pixel boundaries,
    // so no pixel is partly covered and the comparison can be exact.
    ASSERT_EQ(LaunchAppCaptured(rsvg, {"-w", "160", "-h", "90", "-f", "png", "-o", png, svg}, said, 60000), 0)
        << said;
    CEntityPict rendered;
    ASSERT_EQ(TranslateRasterFile2Pict(png.c_str(), &rendered, nullptr, false), 0);
    // The size has to match before the loop below reads pixel by pixel.
    ASSERT_EQ(rendered.m_nWidth, im.w);
    ASSERT_EQ(rendered.m_nHeight, im.h);
    int differ = 0;
    for (int i = 0; i < im.h; ++i)
        for (int j = 0; j < im.w; ++j)
            differ += (rendered.GetAt(i, j) >= 128) != im.At(i, j) ? 1 : 0;
    EXPECT_EQ(differ, 0);
}

TEST(Raster2Contour, TheDxfReadsBackAsTheLoopsInTheMachinesUnits)
{
    const std::string python = "/usr/bin/python3";
    std::string probe;
    // One probe covers both a missing interpreter and a missing module; either way the test is
    // skipped and does not fail.
    if (LaunchAppCaptured(python, {"-c", "import ezdxf"}, probe, 60000) != 0)
        GTEST_SKIP() << "Debian's python3 has no ezdxf (package python3-ezdxf)";
    // The empty row on top and the empty column on the left make the picture lopsided, so a flip
    // or a shift moves the ring to other coordinates.
    const Ink im({"....", ".###", ".#.#", ".###"});
    const std::string bmp = WriteBmp(im, "ring.bmp");
    // Prints one line with the unit and the number of audit errors, then a line per entity: type,
    // layer, closed flag and its x,y pairs. %r prints the numbers in full, so no precision is lost
    // before the comparison.
    const char* script = "import sys, ezdxf\n"
                         "d = ezdxf.readfile(sys.argv[1])\n"
                         "print('units', d.header['$INSUNITS'], 'audit', len(d.audit().errors))\n"
                         "for e in d.modelspace():\n"
                         "    print(e.dxftype(), e.dxf.layer, int(e.closed), ' '.join('%r,%r' % (p[0], p[1]) "
                         "for p in e.get_points('xy')))\n";
    for (const bool mm : {true, false})
    {
        SCOPED_TRACE(mm ? "millimetres" : "inches");
        const std::string dxf = (Temp() / (mm ? "ring-mm.dxf" : "ring-in.dxf")).string();
        std::vector<std::string> args = {bmp, "--dxf", dxf};
        if (mm)
            args.insert(args.end(), {"--machine", kSamples + "machine.xmi"}); // MACHINE_UNITS 1, mirrored
        std::string out, err;
        ASSERT_EQ(RunTool(args, out, err), 0) << err;
        std::string read;
        ASSERT_EQ(LaunchAppCaptured(python, {"-c", script, dxf}, read, 60000), 0) << read;
        std::istringstream lines(read);
        std::string word;
        int units = -1, errors = -1;
        // The two words are the labels the script prints in front of its numbers.
        lines >> word >> units >> word >> errors;
        // In $INSUNITS 4 stands for millimetres and 1 for inches.
        EXPECT_EQ(units, mm ? 4 : 1);
        EXPECT_EQ(errors, 0);
        // The ring's outside and its hole, in the picture's unit, y up from
        // the bottom row (the mirrored picture has the ring one row lower).
        // 11811 dots per metre in the file.
        const double res = mm ? 11.811 : 11811 * 0.0254;
        struct Poly
        {
            std::string type, layer;
            int closed;
            std::vector<std::pair<double, double>> pts;
        };
        std::vector<Poly> polys;
        std::string line;
        // The extraction above stopped before the line's end; this reads the remainder so that the
        // loop starts at the first entity.
        std::getline(lines, line);
        while (std::getline(lines, line))
        {
            std::istringstream f(line);
            Poly p;
            f >> p.type >> p.layer >> p.closed;
            for (std::string xy; f >> xy;)
                p.pts.emplace_back(std::stod(xy.substr(0, xy.find(','))), std::stod(xy.substr(xy.find(',') + 1)));
            polys.push_back(p);
        }
        ASSERT_EQ(polys.size(), 2u) << read;
        // The ring fills the lower 3 of the 4 rows, so it spans 0 to 3 from the bottom. Mirrored,
        // the empty row lies below it and it spans 1 to 4.
        const double top = mm ? 4 : 3, bottom = mm ? 1 : 0; // rows of the ring counted from the bottom
        const std::vector<std::pair<double, double>> outside = {{1, bottom}, {4, bottom}, {4, top}, {1, top}},
                                                     inside = {{2, bottom + 1}, {3, bottom + 1}, {3, top - 1},
                                                               {2, top - 1}};
        // The outer loop is expected first and its hole second, in the order of the loops.
        for (int k = 0; k < 2; ++k)
        {
            const Poly& p = polys[std::size_t(k)];
            EXPECT_EQ(p.type, "LWPOLYLINE");
            EXPECT_EQ(p.layer, k == 0 ? "OUTLINE" : "HOLES");
            EXPECT_EQ(p.closed, 1);
            ASSERT_EQ(p.pts.size(), 4u);
            double area = 0;
            for (std::size_t q = 0; q < 4; ++q)
            {
                const auto& [x, y] = p.pts[q];
                const auto& [nx, ny] = p.pts[(q + 1) % 4];
                area += x * ny - nx * y;
                const auto& want = k == 0 ? outside : inside;
                // Each corner may match any of the four wanted ones, because the corner a loop
                // starts at is not laid down. The sign of the area below checks the direction.
                EXPECT_TRUE(std::any_of(want.begin(), want.end(), [&](const auto& c) {
                    return std::fabs(c.first / res - x) < 1e-7 && std::fabs(c.second / res - y) < 1e-7;
                })) << x << "," << y;
            }
            EXPECT_EQ(area > 0, k == 0); // outside counter-clockwise, hole clockwise
        }
    }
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
    // 60 / 11.811 = 5.08 and 40 / 11.811 = 3.3867.
    EXPECT_TRUE(Has(out, "picture: 60 x 40 pixels, 11.811 x 11.811 dots per millimetre, 5.08 x 3.3867 mm, "
                         "mirrored top to bottom"))
        << out;
    EXPECT_TRUE(Has(out, "resolution units: millimetres")) << out;
    EXPECT_TRUE(Has(out, "execution state: Acrylic 3 mm : Engrave\n")) << out;
    EXPECT_TRUE(Has(out, "reports:\n  Color : Raster * : Engrave\n")) << out;
    // The mark: a ring with its hole and a bar.
    EXPECT_TRUE(Has(out, "loops: 3 (2 outer, 1 holes), 116 corners\n")) << out;
    EXPECT_TRUE(Has(out, "extents: 0 0 to 5.08 3.3867 mm")) << out;
    // The frame's two sides, the ring's four crossings and the bar's two.
    EXPECT_TRUE(Has(out, "crossings at y = 1.7357: 8\n")) << out;
    const std::string text = ReadAll(svg);
    // Two outer loops make two paths, and the ring's hole adds only a third closing command.
    EXPECT_EQ(Count(text, "<path "), 2u);
    EXPECT_EQ(Count(text, "Z"), 3u);

    // Writes over the same SVG; text still holds the first one for the size comparison. Thinning
    // may take corners away but must leave all three loops.
    ASSERT_EQ(RunTool({kSamples + "mark.bmp", "--simplify", "1.5", "--svg", svg}, out, err), 0) << err;
    EXPECT_TRUE(Has(out, "loops: 3 (2 outer, 1 holes), ")) << out;
    EXPECT_TRUE(Has(out, " corners after simplifying to 1.5 pixels\n")) << out;
    EXPECT_LT(ReadAll(svg).size(), text.size());
}

TEST(Raster2Contour, WithoutAMaterialAndWithTheDefaultMarked)
{
    std::string out, err;
    // Without a machine database the unit falls back to inches, and without a material the contour
    // has no process to show.
    ASSERT_EQ(RunTool({kSamples + "mark.bmp", "--image-extra"}, out, err), 0) << err;
    EXPECT_TRUE(Has(out, "dots per inch")) << out;
    EXPECT_TRUE(Has(out, "execution state: (no process)")) << out;
    EXPECT_TRUE(Has(out, "extra data: Image,0,0")) << out;
    EXPECT_TRUE(Has(out, "reports: (none)")) << out;

    // Only the material is named here, with no colon. The contour is still expected to carry the
    // process Kiss cut, and the report to mark it with a star.
    ASSERT_EQ(RunTool({kSamples + "mark.bmp", "--materials", kSamples + "material-library.xml", "--process", "Vinyl",
                       "--document", kSamples + "document.xml"},
                      out, err),
              0)
        << err;
    EXPECT_TRUE(Has(out, "execution state: Vinyl : Kiss cut")) << out;
    EXPECT_TRUE(Has(out, "  Color : Raster * : Kiss cut *")) << out;
}

TEST(Raster2Contour, RefusesWithAClearMessage)
{
    const std::string brokenLib = (Temp() / "broken-lib.xml").string();
    // Well-formed XML that breaks a rule of the library, whereas the machine file below is cut off
    // in the middle of a tag.
    std::ofstream(brokenLib) << "<KVRMaterialLibrary><Material Name='A'><Process/></Material></KVRMaterialLibrary>";
    const std::string brokenMachine = (Temp() / "broken.xmi").string();
    std::ofstream(brokenMachine) << "<KVR_XMI><KVR_Property";
    const std::string notImage = (Temp() / "not-an-image.png").string();
    // The name says png but the content is text, so the failure comes from decoding and not from a
    // missing file.
    std::ofstream(notImage) << "hello";
    // The rows follow the exit codes. x.png does not exist and need not: arguments are checked and
    // settings loaded before the image is opened. The write failure needs a real image, because
    // writing comes after translating.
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
        {"negative simplification", {"x.png", "--simplify", "-1"}, 1, "--simplify takes a distance in pixels"},
        {"process without library", {"x.png", "--process", "A:B"}, 1, "--process needs --materials"},
        {"broken material library", {"x.png", "--materials", brokenLib}, 2, "a <Process> without a Name"},
        {"broken machine database", {"x.png", "--machine", brokenMachine}, 2, "machine database " + brokenMachine},
        {"missing document", {"x.png", "--document", "/nonexistent.xml"}, 2, "document /nonexistent.xml"},
        {"image that does not decode", {notImage}, 3, "failed with result 5"},
        {"dxf into a missing folder", {kSamples + "mark.bmp", "--dxf", "/nonexistent/x.dxf"}, 4,
         "cannot write /nonexistent/x.dxf"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::string out, err;
        // An expectation and not an assertion, so one wrong row does not hide the others.
        EXPECT_EQ(RunTool(r.args, out, err), r.code);
        EXPECT_TRUE(Has(err, r.message)) << err;
    }
}
} // namespace

// The SVG and DXF outputs in the write-safety table.
TEST(Raster2ContourWriters, ALinkAtAnOutputIsReplacedAndNewOutputsTakeTheUmask)
{
    using namespace writer_table;
    for (const char* kind : {"svg", "dxf"})
    {
        const std::string name = std::string("mark.") + kind;
        // Gives the table a way to write this output into a folder of its choosing: an empty
        // string means success, otherwise the tool's error text. The lambda holds name and kind by
        // reference, so the case must not be kept beyond this turn of the loop.
        WriterCase c = Writer(name, name, [&](const std::filesystem::path& folder) {
            std::string out, err;
            return RunTool({kSamples + "mark.bmp", std::string("--") + kind, (folder / name).string()}, out, err) == 0
                       ? std::string()
                       : err;
        });
        c.Temporaries({HelperTemporary(name)});
        CheckLinksAreNotFollowed(c);
        CheckModesFollowTheUmask(c);
    }
}
