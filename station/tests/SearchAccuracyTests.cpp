// Accuracy of the search on drawn 1280 x 1024 frames: dark circles and
// printed marks at sub-pixel positions over noise, a brightness gradient,
// glare, a shadow band and low contrast. Every later speed-up of the search
// or the picture kernels has to keep these green.
#include "SearchTestSupport.h"

#include "CFiducialSearch.h"

#include <cstdio>
#include <iostream>
#include <sstream>

using namespace stationtest;
using namespace searchtest;

namespace {

constexpr int kWidth = 1280, kHeight = 1024;

struct CircleRow
{
    const char* name;
    TestScene scene; // the circles to find come first
    std::size_t nCircles;
    bool needsCompensation;
};
void PrintTo(const CircleRow& row, std::ostream* os) { *os << row.name; }

// A dozen 25-pixel circles at sub-pixel positions inside the box.
void AddCircles(TestScene& s, double x0, double y0, double x1, double y1, int grey = 30)
{
    for (int k = 0; k < 12; ++k)
    {
        const double x = x0 + (x1 - x0) * ((k % 4) + 0.5) / 4 + 0.13 * k;
        const double y = y0 + (y1 - y0) * ((k / 4) + 0.5) / 3 + 0.07 * k * k / 3;
        s.shapes.push_back(Shape(TestShape::Circle, x, y, 25, 0, grey));
    }
}

// Shapes that are not the mark: a larger and a smaller circle, and a square
// of the right size whose area is wrong.
void AddDistractors(TestScene& s, int grey = 30)
{
    s.shapes.push_back(Shape(TestShape::Circle, 60.5, 60.5, 50, 0, grey));
    s.shapes.push_back(Shape(TestShape::Circle, 1200.2, 980.7, 12, 0, grey));
    s.shapes.push_back(Shape(TestShape::Rect, 1200.5, 60.5, 25, 25, grey));
}

std::vector<CircleRow> CircleRows()
{
    std::vector<CircleRow> rows;
    {
        TestScene s = Scene(kWidth, kHeight, 200, 10.0);
        AddCircles(s, 100, 100, 1180, 920);
        AddDistractors(s);
        rows.push_back({"Noise", s, 12, false});
    }
    {
        // Brightness falling off to the left: the global threshold cuts the
        // background in two and the marks on the dark side go with it.
        TestScene s = Scene(kWidth, kHeight, 175, 4.0);
        s.dGradientX = 150.0;
        s.dGradientY = -20.0;
        AddCircles(s, 40, 40, 420, 980);
        rows.push_back({"Gradient", s, 12, true});
    }
    {
        TestScene s = Scene(kWidth, kHeight, 120, 2.5);
        AddCircles(s, 100, 100, 1180, 920, 80);
        AddDistractors(s, 80);
        rows.push_back({"LowContrast", s, 12, false});
    }
    {
        // A wide bright spot: the global threshold falls between the dim
        // background and the spot, so the marks drown in the dim part.
        TestScene s = Scene(kWidth, kHeight, 90, 3.0);
        s.dGlareX = 1000;
        s.dGlareY = 500;
        s.dGlareRadius = 380;
        s.nGlare = 150;
        AddCircles(s, 40, 40, 440, 980);
        rows.push_back({"Glare", s, 12, true});
    }
    {
        // A dark band across the frame with the marks inside it.
        TestScene s = Scene(kWidth, kHeight, 200, 3.0);
        s.shadows.push_back({0, 380, 1280, 720, 140});
        AddCircles(s, 40, 400, 1240, 700);
        rows.push_back({"Shadow", s, 12, true});
    }
    return rows;
}

int CentreOf(int first, int last) { return int((first + last) / 2.0 + 0.5); }

bool NearAny(const TestScene& scene, std::size_t n, int i, int j)
{
    for (std::size_t k = 0; k < n; ++k)
        if (std::abs(i - scene.shapes[k].y) <= 1.0 && std::abs(j - scene.shapes[k].x) <= 1.0)
            return true;
    return false;
}

// The found centre and every candidate of the last digitizing: each circle
// within one pixel, nothing else.
void ExpectEveryCircle(CMainFrame& frame, const CircleRow& row)
{
    EXPECT_LT(State(frame).m_dMatch, 0.1);
    EXPECT_TRUE(NearAny(row.scene, row.nCircles, State(frame).m_nFoundI, State(frame).m_nFoundJ))
        << State(frame).m_nFoundI << "," << State(frame).m_nFoundJ;
    frame.ErodeFrame(17, 17);
    std::vector<CPictRgn> list;
    frame.CandidateFilter(list, 25, 25, 0);
    std::vector<bool> seen(row.nCircles, false);
    for (const CPictRgn& c : list)
    {
        const int i = CentreOf(c.m_nFirstI, c.m_nLastI), j = CentreOf(c.m_nFirstJ, c.m_nLastJ);
        bool matched = false;
        for (std::size_t k = 0; k < row.nCircles; ++k)
            if (std::abs(i - row.scene.shapes[k].y) <= 1.0 && std::abs(j - row.scene.shapes[k].x) <= 1.0)
                seen[k] = matched = true;
        // The square of the right size is a candidate too; its score loses.
        if (!matched)
        {
            EXPECT_TRUE(std::abs(i - 60.5) <= 1.0 && std::abs(j - 1200.5) <= 1.0) << "candidate at " << i << "," << j;
        }
    }
    for (std::size_t k = 0; k < row.nCircles; ++k)
        EXPECT_TRUE(seen[k]) << "circle " << k << " at " << row.scene.shapes[k].y << "," << row.scene.shapes[k].x;
}

class CircleAccuracy : public testing::TestWithParam<CircleRow>
{
};

TEST_P(CircleAccuracy, CentreWithinOnePixel)
{
    const CircleRow& row = GetParam();
    CStationFixture f;
    CircleMethod(f.m_frame);
    SetFrame(f.m_frame, row.scene);

    const bool plain = f.m_frame.FindBestMatch(0, false, false);
    if (row.needsCompensation)
        EXPECT_FALSE(plain && State(f.m_frame).m_dMatch < 1.0)
            << "found without compensation at " << State(f.m_frame).m_nFoundI << ","
            << State(f.m_frame).m_nFoundJ;
    else
    {
        ASSERT_TRUE(plain);
        ExpectEveryCircle(f.m_frame, row);
    }

    SetFrame(f.m_frame, row.scene);
    State(f.m_frame).m_nLastAdvThreshold = 0;
    ASSERT_TRUE(f.m_frame.FindBestMatchWithAdvThresh(0));
    ExpectEveryCircle(f.m_frame, row);
}

INSTANTIATE_TEST_SUITE_P(Scenes, CircleAccuracy, testing::ValuesIn(CircleRows()),
                         [](const testing::TestParamInfo<CircleRow>& row) { return row.param.name; });

// --- the template method ---

struct MarkRow
{
    const char* name;
    TestShape mark;
};
void PrintTo(const MarkRow& row, std::ostream* os) { *os << row.name; }

const TestShape kCross = Shape(TestShape::Cross, 0, 0, 40, 8);
const TestShape kEll = Shape(TestShape::Ell, 0, 0, 40, 8);
const TestShape kRing = Shape(TestShape::Ring, 0, 0, 40, 24);

TestShape At(TestShape s, double x, double y)
{
    s.x = x;
    s.y = y;
    return s;
}

// Teaches the mark from a frame of its own, cut 60 x 60 around it; returns
// the template's top-left corner and where the mark was.
struct Taught
{
    int i0, j0;
    double x, y;
};
Taught Teach(CMainFrame& frame, const TestShape& mark)
{
    TestScene s = Scene(kWidth, kHeight, 200, 3.0);
    s.nSeed = 11;
    const double x = 400.3, y = 300.6;
    s.shapes.push_back(At(mark, x, y));
    SetFrame(frame, s);
    const int i0 = int(std::lround(y)) - 30, j0 = int(std::lround(x)) - 30;
    State(frame).m_fiducial.CreateFromPicture(State(frame).m_picFrame, i0, j0, i0 + 60, j0 + 60);
    return {i0, j0, x, y};
}

class TemplateAccuracy : public testing::TestWithParam<MarkRow>
{
};

void ExpectPlacement(const CMainFrame& frame, const Taught& t, double x, double y)
{
    const double ti = t.i0 + (y - t.y), tj = t.j0 + (x - t.x);
    EXPECT_LE(std::abs(State(frame).m_nFoundI - ti), 1.0) << State(frame).m_nFoundI << " for " << ti;
    EXPECT_LE(std::abs(State(frame).m_nFoundJ - tj), 1.0) << State(frame).m_nFoundJ << " for " << tj;
}

TEST_P(TemplateAccuracy, PlacementWithinOnePixel)
{
    const TestShape& mark = GetParam().mark;
    CStationFixture f;
    Prefs(f.m_frame).m_nFindMethod = 1;
    Prefs(f.m_frame).m_dResolutionX = Prefs(f.m_frame).m_dResolutionY = 100.0;
    const Taught t = Teach(f.m_frame, mark);
    ASSERT_TRUE(State(f.m_frame).m_fiducial.IsValid());
    ASSERT_EQ(State(f.m_frame).m_fiducial.m_nEdgeFuzz, 4);

    // The other marks of the same size are there too, and a gradient.
    TestScene s = Scene(kWidth, kHeight, 190, 6.0);
    s.dGradientX = 60.0;
    s.nSeed = 5;
    const double x = 830.77, y = 610.41;
    s.shapes.push_back(At(mark, x, y));
    // The other marks as distractors. The normal pass erodes by 0.7 of the
    // template's size, which leaves nothing of the thin L and ring; they are
    // found by the partial pass, and that runs only when the normal pass has
    // no object at all. So a solid mark (the circle, the cross) beside them
    // would be reported instead, by design: their scenes hold only the other
    // thin mark.
    const bool thin = mark.kind != TestShape::Cross;
    if (!thin)
        s.shapes.push_back(Shape(TestShape::Circle, 300.5, 300.5, 40));
    if (mark.kind != TestShape::Ell)
        s.shapes.push_back(At(kEll, 600.25, 200.75));
    if (mark.kind != TestShape::Ring)
        s.shapes.push_back(At(kRing, 1100.6, 300.2));
    SetFrame(f.m_frame, s);
    ASSERT_TRUE(f.m_frame.FindBestMatch(0, false, false));
    // Well below the default "DifferenceMax" of 1.0; the mark sits off the
    // taught sub-pixel phase and the noise differs, so it is not near 0.
    EXPECT_LT(State(f.m_frame).m_dMatch, 0.5);
    ExpectPlacement(f.m_frame, t, x, y);
    EXPECT_EQ(State(f.m_frame).m_nOffsetI,
              State(f.m_frame).m_fiducial.m_nFidOffsetI - State(f.m_frame).m_nFoundI);
}

INSTANTIATE_TEST_SUITE_P(Marks, TemplateAccuracy,
                         testing::Values(MarkRow{"Cross", kCross}, MarkRow{"Ell", kEll}, MarkRow{"Ring", kRing}),
                         [](const testing::TestParamInfo<MarkRow>& row) { return row.param.name; });

// --- the template method under other lighting, plain and compensated ---

struct LightRow
{
    const char* name;
    TestScene scene; // the mark goes at (830.77, 610.41)
    int markGrey;
    bool plainFinds; // else only the compensated search does
};

std::vector<LightRow> LightRows()
{
    std::vector<LightRow> rows;
    {
        TestScene s = Scene(kWidth, kHeight, 190, 6.0);
        s.dGradientX = 60.0;
        rows.push_back({"Noise", s, 30, true});
    }
    {
        // The mark on the edge of a wide bright spot over a dim frame.
        TestScene s = Scene(kWidth, kHeight, 90, 3.0);
        s.dGlareX = 1000;
        s.dGlareY = 500;
        s.dGlareRadius = 380;
        s.nGlare = 150;
        rows.push_back({"Glare", s, 30, true});
    }
    {
        // The mark inside a dark band across the frame.
        TestScene s = Scene(kWidth, kHeight, 200, 3.0);
        s.shadows.push_back({0, 450, 1280, 770, 120});
        rows.push_back({"Shadow", s, 30, false});
    }
    {
        TestScene s = Scene(kWidth, kHeight, 120, 2.5);
        rows.push_back({"LowContrast", s, 80, true});
    }
    return rows;
}

struct LightMarkRow
{
    std::string name;
    LightRow light;
    TestShape mark;
};
void PrintTo(const LightMarkRow& row, std::ostream* os) { *os << row.name; }

std::vector<LightMarkRow> LightMarkRows()
{
    std::vector<LightMarkRow> rows;
    for (const LightRow& light : LightRows())
        for (const auto& [name, mark] : {std::pair{"Cross", kCross}, std::pair{"Ell", kEll}, std::pair{"Ring", kRing}})
            rows.push_back({std::string(light.name) + name, light, mark});
    return rows;
}

class TemplateLighting : public testing::TestWithParam<LightMarkRow>
{
};

struct Outcome
{
    bool found;
    int i, j;
    double match;
};

// A fresh copy of the scene each time, as a new capture of the same view.
Outcome Search(CMainFrame& frame, const TestScene& scene, bool compensated)
{
    SetFrame(frame, scene);
    const bool found = compensated ? frame.FindBestMatchWithAdvThresh(0) : frame.FindBestMatch(0, false, false);
    return {found, State(frame).m_nFoundI, State(frame).m_nFoundJ, State(frame).m_dMatch};
}

// Every scene the plain search finds is found with compensation on too, in
// the same place, with a good score, and the same frame searched again
// gives the same answer.
TEST_P(TemplateLighting, CompensationFindsWhatThePlainSearchFinds)
{
    const LightMarkRow& row = GetParam();
    CStationFixture f;
    Prefs(f.m_frame).m_nFindMethod = 1;
    Prefs(f.m_frame).m_dResolutionX = Prefs(f.m_frame).m_dResolutionY = 100.0;
    const Taught t = Teach(f.m_frame, row.mark);
    ASSERT_TRUE(State(f.m_frame).m_fiducial.IsValid());

    TestScene s = row.light.scene;
    s.nSeed = 5;
    const double x = 830.77, y = 610.41;
    TestShape mark = At(row.mark, x, y);
    mark.grey = row.light.markGrey;
    s.shapes.push_back(mark);
    const double ti = t.i0 + (y - t.y), tj = t.j0 + (x - t.x);
    auto placed = [&](const Outcome& o) { return o.found && std::abs(o.i - ti) <= 1.0 && std::abs(o.j - tj) <= 1.0; };

    const Outcome plain = Search(f.m_frame, s, false);
    if (row.light.plainFinds)
    {
        ASSERT_TRUE(placed(plain)) << plain.found << " at " << plain.i << "," << plain.j << " for " << ti << "," << tj;
        EXPECT_LT(plain.match, 0.1);
    }

    State(f.m_frame).m_nLastAdvThreshold = 0;
    const Outcome first = Search(f.m_frame, s, true);
    EXPECT_TRUE(placed(first)) << first.found << " at " << first.i << "," << first.j << " for " << ti << "," << tj;
    EXPECT_LT(first.match, 0.1);
    // Again, now starting from the threshold the first search chose.
    const Outcome again = Search(f.m_frame, s, true);
    EXPECT_EQ(again.found, first.found);
    EXPECT_EQ(again.i, first.i);
    EXPECT_EQ(again.j, first.j);
    EXPECT_EQ(again.match, first.match);
}

INSTANTIATE_TEST_SUITE_P(Lighting, TemplateLighting, testing::ValuesIn(LightMarkRows()),
                         [](const testing::TestParamInfo<LightMarkRow>& row) { return row.param.name; });


// --- faint marks: low contrast, strong noise, uneven light ---

// A mark of contrast c on a background of 150 (the mark's grey 150 (1 - c)),
// with noise of sigma s, evenly lit or under a gradient of 30 grey levels
// across the frame, beside a larger and a smaller circle of the same grey.
// Circles 25 across by the circle method, the cross by a template taught
// on a clean frame; each searched plainly and with compensation.
struct FaintScene
{
    double contrast, sigma;
    bool uneven;
    bool cross; // else a circle
    bool evenLight = false;
};

struct FaintOutcome
{
    bool found = false, correct = false;
};

FaintOutcome SearchFaint(const FaintScene& f, bool compensated)
{
    TestScene s = Scene(kWidth, kHeight, 150, f.sigma);
    s.nSeed = 17;
    if (f.uneven)
        s.dGradientX = 30.0;
    const int grey = int(std::lround(150 * (1.0 - f.contrast)));
    const double x = 640.3, y = 512.6;
    s.shapes.push_back(f.cross ? Shape(TestShape::Cross, x, y, 40, 8, grey) : Shape(TestShape::Circle, x, y, 25, 0, grey));
    s.shapes.push_back(Shape(TestShape::Circle, 300.5, 300.5, 50, 0, grey));
    s.shapes.push_back(Shape(TestShape::Circle, 1000.2, 700.7, 12, 0, grey));

    // The cross is taught on a clean frame, cut 61 x 61 around it.
    CFiducial fiducial;
    const double tx = 100.2, ty = 100.7;
    if (f.cross)
    {
        TestScene taught = Scene(200, 200, 200, 2.0);
        taught.shapes.push_back(Shape(TestShape::Cross, tx, ty, 40, 8));
        CEntityPict t;
        t.Initialize(CEntityPict::FlagGrey, 200, 200, 100, 100, nullptr, RenderTestScene(taught).data());
        fiducial.CreateFromPicture(t, 71, 70, 131, 130);
    }
    CEntityPict frame, digitized, eroded, undigitized;
    std::uint8_t threshold = 0;
    frame.Initialize(CEntityPict::FlagGrey, kWidth, kHeight, 100, 100, nullptr, RenderTestScene(s).data());
    SearchSettings settings;
    settings.preferences.m_nFindMethod = f.cross ? 1 : 0;
    settings.preferences.m_dDiameter = 0.25;
    settings.preferences.m_dResolutionX = settings.preferences.m_dResolutionY = 100.0;
    settings.preferences.m_bFaintEvenLight = f.evenLight;
    CQuietSearchHost host;
    CFiducialSearch search(SearchPictures{frame, digitized, eroded, undigitized, threshold}, fiducial, settings, host);
    SearchResult r;
    const bool ok = compensated ? search.FindBestMatchWithAdvThresh(0, r) : search.FindBestMatch(0, false, false, r);
    FaintOutcome o;
    o.found = ok && r.kind == 2 && r.match <= settings.preferences.m_dDifferenceMax;
    // The circle's centre, or the template's placement of the mark.
    const double wantI = f.cross ? 71 + (y - ty) : y, wantJ = f.cross ? 70 + (x - tx) : x;
    o.correct = o.found && std::abs(r.foundI - wantI) <= 1.0 && std::abs(r.foundJ - wantJ) <= 1.0;
    return o;
}

// Prints found / correct per contrast, of the 6 scenes at each (sigma 2, 4
// and 6, even and uneven light), for each method plainly and compensated,
// with the light made even (preference "FaintEvenLight") and without. What must hold: every
// evenly lit mark of contrast 0.1 and above, and at 0.05 with noise of
// sigma 2, is found in its place either way; with it every mark of
// contrast 0.1 and above is, whatever the light.
TEST(FaintMarks, FoundAndCorrectPerContrast)
{
    const char* columns[] = {"circle plain", "circle comp.", "cross plain", "cross comp."};
    std::ostringstream table;
    table << "contrast |";
    for (const bool even : {false, true})
        for (const char* c : columns)
            table << " " << c << (even ? " even" : "") << " |";
    table << "\n";
    for (const double c : {0.05, 0.1, 0.15, 0.2, 0.3})
    {
        char cell[32];
        std::snprintf(cell, sizeof cell, "%8.2f |", c);
        table << cell;
        for (const bool even : {false, true})
            for (int k = 0; k < 4; ++k)
            {
                int found = 0, correct = 0;
                for (const double sigma : {2.0, 4.0, 6.0})
                    for (const bool uneven : {false, true})
                    {
                        const FaintScene f{c, sigma, uneven, k >= 2, even};
                        const FaintOutcome o = SearchFaint(f, k % 2 == 1);
                        found += o.found;
                        correct += o.correct;
                        const std::string what = "contrast " + std::to_string(c) + " sigma " + std::to_string(sigma) +
                                                 (uneven ? " uneven " : " even ") + columns[k] +
                                                 (even ? " evenLight" : "");
                        if (!uneven && (c >= 0.1 || sigma <= 2.0))
                        {
                            EXPECT_TRUE(o.correct) << what;
                        }
                        if (even && c >= 0.1)
                        {
                            EXPECT_TRUE(o.correct) << what;
                        }
                    }
                std::snprintf(cell, sizeof cell, " %*d/%d |", int(std::strlen(columns[k])) + (even ? 5 : 0) - 2, found,
                              correct);
                table << cell;
            }
        table << "\n";
    }
    std::cout << table.str();
}

} // namespace
