// The template record and its file: trailer layouts, the edge-fuzz rule, the
// naming rules, the analysis of a selection, save and load, bad files.
#include "StationTestSupport.h"

#include "CFiducial.h"
#include "WriterTable.h"

#include <cstring>

using namespace stationtest;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }
void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}
// Writes each value as four bytes, lowest first: 1000 is 0x3E8 and becomes E8 03 00 00. The cast
// to unsigned gives negative values their two's complement bytes, so -7 becomes F9 FF FF FF.
std::vector<std::uint8_t> Values(std::initializer_list<std::int32_t> values)
{
    std::vector<std::uint8_t> out;
    for (std::int32_t v : values)
        for (int k = 0; k < 4; ++k)
            out.push_back(std::uint8_t(std::uint32_t(v) >> (8 * k)));
    return out;
}
// 0xAB is outside ASCII, so filler can never form part of a marker by chance.
std::vector<std::uint8_t> Filler(std::size_t n) { return std::vector<std::uint8_t>(n, 0xAB); }
std::vector<std::uint8_t> Marker() { return Bytes(kFiducialMarker); }

// One file image and what the parser makes of it. The expected values count only when found is
// true.
struct TrailerRow
{
    const char* name;
    std::vector<std::uint8_t> file;
    bool found;
    FiducialTrailer expected;
};
// GoogleTest prints a parameter through this function, so a failure shows the row's name instead
// of the raw bytes of the file.
void PrintTo(const TrailerRow& row, std::ostream* os) { *os << row.name; }

std::vector<TrailerRow> TrailerRows()
{
    std::vector<TrailerRow> rows;
    auto current = Filler(300);
    Append(current, MakeFiducialTrailer(1000, 5, -7, 9));
    rows.push_back({"Current35Bytes", current, true, {1000, 5, -7, 9}});

    // The earlier layout holds six values, 19 + 24 = 43 bytes. The second and fourth, here 111 and
    // 222, are passed over, which leaves 999, 6, 11 and 12.
    auto earlier = Filler(300);
    Append(earlier, Marker());
    Append(earlier, Values({999, 111, 6, 222, 11, 12}));
    rows.push_back({"Earlier43BytesSkipsTwoValues", earlier, true, {999, 6, 11, 12}});

    // 5 + 35 = 40 bytes, less than the 100-byte tail, so the search has to begin at offset 0 and
    // not before the data.
    auto shortFile = Filler(5);
    Append(shortFile, MakeFiducialTrailer(1000, 3, 1, 2));
    rows.push_back({"ShortFileSearchedWhole", shortFile, true, {1000, 3, 1, 2}});

    // The marker starts 101 bytes before the end: outside the searched tail.
    auto far = Filler(300);
    Append(far, MakeFiducialTrailer(1000, 3, 1, 2));
    Append(far, Filler(101 - 35));
    rows.push_back({"MarkerBeforeLast100Bytes", far, false, {}});

    // The other side of that limit: 300 + 35 + 65 = 400 bytes puts the marker at 300, exactly 100
    // before the end, and it is still found.
    auto near = Filler(300);
    Append(near, MakeFiducialTrailer(1000, 3, 1, 2));
    Append(near, Filler(100 - 35));
    rows.push_back({"MarkerAtLast100Bytes", near, true, {1000, 3, 1, 2}});

    // One byte follows the marker. It becomes the low byte of the version, and whatever lies past
    // the end of the file reads as zero, hence 1, 0, 0, 0.
    auto noValues = Filler(300);
    Append(noValues, Marker());
    noValues.push_back(0x01);
    rows.push_back({"MarkerWithoutValuesReadsZeros", noValues, true, {1, 0, 0, 0}});

    // Offsets below n - 19 only: a marker that is the very last 19 bytes is not seen.
    auto atEnd = Filler(300);
    Append(atEnd, Marker());
    rows.push_back({"MarkerIsTheLast19Bytes", atEnd, false, {}});

    // Both markers, at 300 and 335 of 370 bytes, lie in the searched tail, so this row fixes the
    // direction of the search: the lower offset is taken.
    auto twice = Filler(300);
    Append(twice, MakeFiducialTrailer(1000, 8, 1, 1));
    Append(twice, MakeFiducialTrailer(1000, 9, 2, 2));
    rows.push_back({"FirstHitWins", twice, true, {1000, 8, 1, 1}});

    rows.push_back({"NoMarker", Filler(500), false, {}});
    rows.push_back({"EmptyFile", {}, false, {}});
    return rows;
}

class Trailer : public testing::TestWithParam<TrailerRow>
{
};

// When no trailer is found, the contents of t are left unchecked; callers can rely on the return
// value alone.
TEST_P(Trailer, IsFoundInTheLastBytesAndReadInItsLayout)
{
    const TrailerRow& row = GetParam();
    FiducialTrailer t;
    ASSERT_EQ(ParseFiducialTrailer(row.file.data(), row.file.size(), t), row.found);
    if (row.found)
    {
        EXPECT_EQ(t.nVersion, row.expected.nVersion);
        EXPECT_EQ(t.nEdgeFuzz, row.expected.nEdgeFuzz);
        EXPECT_EQ(t.nOffsetI, row.expected.nOffsetI);
        EXPECT_EQ(t.nOffsetJ, row.expected.nOffsetJ);
    }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, Trailer, testing::ValuesIn(TrailerRows()),
                         [](const testing::TestParamInfo<TrailerRow>& row) { return row.param.name; });

TEST(FiducialTrailer, WrittenLayoutIs35LittleEndianBytes)
{
    // The four bytes of 0x01020304 all differ, so a wrong byte order would show.
    const auto t = MakeFiducialTrailer(1000, 4, -2, 0x01020304);
    ASSERT_EQ(t.size(), kFiducialTrailerSize);
    EXPECT_EQ(std::string(t.begin(), t.begin() + 19), "Fiducial_Data_Begin");
    const std::vector<std::uint8_t> values(t.begin() + 19, t.end());
    EXPECT_EQ(values, Values({1000, 4, -2, 0x01020304}));
}

// Worked rows: 200 gives 5 + 1 = 6, 160 gives 4 + 1 = 5 and 400 gives 10 + 1 = 11. A larger side
// of 60 gives 2.5, which the minimum lifts to 4.
TEST(FiducialEdgeFuzz, TwoAndAHalfPercentOfTheLargerSidePlusOneAtLeastFour)
{
    struct
    {
        int w, h, fuzz;
    } rows[] = {{20, 60, 4}, {200, 120, 6}, {1, 1, 4}, {120, 160, 5}, {400, 10, 11}, {119, 119, 4}};
    for (const auto& r : rows)
        EXPECT_EQ(DefaultEdgeFuzz(r.w, r.h), r.fuzz) << r.w << " x " << r.h;
}

// An empty message means the title may be saved, and add tells whether it is new to the list. The
// two are separate: 7_FID is allowed but adds nothing, since 7_Fid is already known.
TEST(FiducialNaming, RulesBeforeSaving)
{
    struct
    {
        const char* title;
        std::optional<std::int32_t> selecting;
        std::string message;
        bool add;
    } rows[] = {
        {"7_Fid", std::nullopt, "", false},
        {"7_FID", std::nullopt, "", false}, // same title ignoring case: nothing added
        {"7_other", std::nullopt, "Fiducial number 7 already exists with a different name.", false},
        {"9 mark", std::nullopt, "", true},
        {"Mark7", std::nullopt, "Fiducial name should start with the fiducial number.", false},
        {"", std::nullopt, "Fiducial name should start with the fiducial number.", false},
        {"13_Fid", 12, "The fiducial number should be 12.", false},
        {"12_Fid", 12, "", true},
    };
    const std::vector<std::string> known = {"7_Fid", "10_Big"};
    for (const auto& r : rows)
    {
        // Starts as true so that the rows expecting false prove that the check sets it.
        bool add = true;
        EXPECT_EQ(CheckFiducialName(r.title, known, r.selecting, add), r.message) << r.title;
        EXPECT_EQ(add, r.add) << r.title;
    }
}

// A grey picture has one byte per pixel and its rows follow each other without padding, so a
// single memset of w * h bytes fills it.
CEntityPict Picture(int w, int h, std::uint8_t fill)
{
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, w, h, 100.0, 100.0, nullptr, nullptr);
    std::memset(p.m_pPixels, fill, std::size_t(w) * h);
    return p;
}
// Takes the top row and left column, then height before width; the rows run from i0 to i0 + h - 1.
void FillRect(CEntityPict& p, int i0, int j0, int h, int w, std::uint8_t v)
{
    for (int i = i0; i < i0 + h; ++i)
        for (int j = j0; j < j0 + w; ++j)
            p.SetAt(i, j, v);
}

TEST(FiducialHelpers, MeanAboveThresholdAndLargestShape)
{
    CEntityPict p = Picture(10, 10, 10);
    EXPECT_EQ(MeanAboveThreshold(p, 11), 128); // nothing at or above
    FillRect(p, 0, 0, 1, 3, 200);
    p.SetAt(5, 5, 101);
    // Pixels equal to or above the threshold count, so 101 is in and the ground of 10 is out: 701
    // / 4 is 175 in whole numbers.
    EXPECT_EQ(MeanAboveThreshold(p, 100), (3 * 200 + 101) / 4);

    CEntityPict shapes = Picture(20, 20, 255);
    FillRect(shapes, 1, 1, 3, 3, 0);   // 9 pixels
    FillRect(shapes, 10, 10, 3, 3, 0); // 9 pixels, later
    FillRect(shapes, 15, 1, 2, 2, 0);
    // Two shapes have nine pixels, and the one met first wins the tie. The region gives the first
    // and last row, the first and last column, both inclusive, and the pixel count.
    EXPECT_EQ(FindLargestShape(shapes, 0), CPictRgn(1, 3, 1, 3, 9));
    EXPECT_EQ(FindLargestShape(Picture(5, 5, 255), 0), CPictRgn());
}

// Compares the function with a plain loop over pictures of 1 to 70 by 1 to 9 pixels, so that
// widths of many remainders are covered. The fixed seed makes each run use the same pictures.
TEST(FiducialHelpers, MeanAboveThresholdMatchesThePlainSumOnRandomPictures)
{
    std::uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 40; ++round)
    {
        const int w = 1 + int(next() % 70), h = 1 + int(next() % 9);
        CEntityPict p = Picture(w, h, 0);
        for (int k = 0; k < w * h; ++k)
            p.m_pPixels[k] = std::uint8_t(next() >> 24);
        const std::uint8_t t = std::uint8_t(next() >> 24);
        std::uint64_t sum = 0, count = 0;
        for (int k = 0; k < w * h; ++k)
            if (p.m_pPixels[k] >= t)
            {
                sum += p.m_pPixels[k];
                ++count;
            }
        // A zero sum means that no pixel reached the threshold or that those which did are all
        // black. Both give 128, and the test also keeps the division away from a zero count.
        EXPECT_EQ(MeanAboveThreshold(p, t), sum == 0 ? 128 : sum / count) << w << " x " << h << " at " << int(t);
    }
}

// A dark 20 x 30 mark on a light frame, with the station's reference point.
struct CTemplateFixture : CStationFixture
{
    // The reference point, row 100 and column 200, is what the offsets in the tests below are
    // measured from.
    CTemplateFixture()
    {
        Prefs(m_frame).m_nFindMethod = 1;
        Prefs(m_frame).m_nIFidCenter = 100;
        Prefs(m_frame).m_nJFidCenter = 200;
        frame = Picture(300, 200, 220);
        FillRect(frame, 50, 60, 20, 30, 40); // rows 50..69, columns 60..89
    }
    CEntityPict frame;
};

// The end row and column of the selection are excluded, so 40 to 80 by 50 to 100 gives 40 rows and
// 50 columns. The mark's rows 50 to 69 become 10 to 29 and its columns 60 to 89 become 10 to 39,
// 20 x 30 = 600 pixels.
TEST(FiducialCreate, SelectionIsAnalysed)
{
    CTemplateFixture f;
    // Differs from the 100 that Picture sets, so the template's resolution is seen to come from
    // the preferences.
    Prefs(f.m_frame).m_dResolutionX = 250.0;
    CFiducial& fid = State(f.m_frame).m_fiducial;
    CMainFrameTestPeer::CreateFiducialFromPicture(f.m_frame, f.frame, 40, 50, 80, 100);
    ASSERT_TRUE(fid.IsValid());
    EXPECT_EQ(fid.m_picTemplate.m_dResolutionX, 250.0);
    EXPECT_EQ(fid.m_picTemplate.m_nWidth, 50);
    EXPECT_EQ(fid.m_picTemplate.m_nHeight, 40);
    EXPECT_FALSE(fid.m_bBrightObject);
    EXPECT_EQ(fid.m_rcObject, CPictRgn(10, 29, 10, 39, 600));
    // The mean is that of the light pixels, 220, although the object itself is dark.
    EXPECT_EQ(fid.m_nObjectMean, 220);
    EXPECT_EQ(fid.m_nEdgeFuzz, 4);
    EXPECT_TRUE(fid.m_bModified);
    // The offset is the reference point minus the object's centre within the template (19, 24).
    EXPECT_EQ(fid.m_nFidOffsetI, 100 - 19);
    EXPECT_EQ(fid.m_nFidOffsetJ, 200 - 24);
}

// With the request pending, the mark's centre in the frame becomes the reference point: 40 + 19 =
// 59 and 50 + 24 = 74. The offsets are then 59 - 19 = 40 and 74 - 24 = 50, and the request is used
// up.
TEST(FiducialCreate, PendingReferenceRequestTakesTheCentre)
{
    CTemplateFixture f;
    State(f.m_frame).m_bSetReference = true;
    CMainFrameTestPeer::CreateFiducialFromPicture(f.m_frame, f.frame, 40, 50, 80, 100);
    EXPECT_FALSE(State(f.m_frame).m_bSetReference);
    EXPECT_EQ(Prefs(f.m_frame).m_nIFidCenter, 59);
    EXPECT_EQ(Prefs(f.m_frame).m_nJFidCenter, 74);
    EXPECT_EQ(State(f.m_frame).m_fiducial.m_nFidOffsetI, 40);
    EXPECT_EQ(State(f.m_frame).m_fiducial.m_nFidOffsetJ, 50);
}

TEST(FiducialCreate, SelectionIsCutToTheFrameAndDegenerateOnesStayInvalid)
{
    CTemplateFixture f;
    CFiducial& fid = State(f.m_frame).m_fiducial;
    f.frame.SetAt(199, 150, 0); // the last row is never copied
    // The left edge is raised from -5 to 0, and the ends are cut to row 199 and column 299, which
    // are themselves excluded. That leaves 49 rows and 299 columns, and the black pixel in row 199
    // stays out.
    fid.CreateFromPicture(f.frame, 150, -5, 400, 300);
    EXPECT_EQ(fid.m_picTemplate.m_nHeight, 199 - 150);
    EXPECT_EQ(fid.m_picTemplate.m_nWidth, 299);
    EXPECT_EQ(fid.m_picTemplate.GetPixelValCount(0), 0);

    fid.CreateFromPicture(f.frame, 60, 60, 60, 90);
    EXPECT_FALSE(fid.IsValid());
    // The end column 500 is cut to 299, where the selection starts, so no column is left.
    fid.CreateFromPicture(f.frame, 60, 299, 80, 500);
    EXPECT_FALSE(fid.IsValid());
}

TEST(FiducialFile, SaveAndLoadKeepEdgeFuzzOffsetAndPixels)
{
    CTemplateFixture f;
    CFiducial& fid = State(f.m_frame).m_fiducial;
    fid.CreateFromPicture(f.frame, 40, 50, 80, 100);
    // The analysis gives 4 for this template, so reading back 7 proves that the value came from
    // the trailer.
    fid.m_nEdgeFuzz = 7;
    const std::string path = f.m_roots.Path("3_Fid.bmp").string();
    ASSERT_TRUE(fid.Save(path));
    EXPECT_FALSE(fid.m_bModified);
    const std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), 35u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(bytes.substr(bytes.size() - 35, 19), "Fiducial_Data_Begin");

    CFiducial loaded;
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_TRUE(loaded.IsValid());
    EXPECT_EQ(loaded.m_nEdgeFuzz, 7);
    EXPECT_EQ(loaded.m_nFidOffsetI, fid.m_nFidOffsetI);
    EXPECT_EQ(loaded.m_nFidOffsetJ, fid.m_nFidOffsetJ);
    // The trailer has no field for the object's region, so Load must find it again from the
    // pixels.
    EXPECT_EQ(loaded.m_rcObject, fid.m_rcObject);
    ASSERT_EQ(loaded.m_picTemplate.m_nWidth, 50);
    ASSERT_EQ(loaded.m_picTemplate.m_nHeight, 40);
    EXPECT_EQ(std::memcmp(loaded.m_picTemplate.m_pPixels, fid.m_picTemplate.m_pPixels, 50 * 40), 0);
    EXPECT_FALSE(f.m_ui.m_statusError);
}

// Writes the bitmap without a trailer, so that a test can append its own or leave it out.
std::string SavedBitmap(CTemplateFixture& f, const std::string& name)
{
    CFiducial fid;
    fid.CreateFromPicture(f.frame, 40, 50, 80, 100);
    const std::string path = f.m_roots.Path(name).string();
    EXPECT_EQ(fid.m_picTemplate.SavePixels(path), 0);
    return path;
}

TEST(FiducialFile, EarlierLayoutIsSavedInTheCurrentOne)
{
    CTemplateFixture f;
    const std::string path = SavedBitmap(f, "5_old.bmp");
    {
        // The inner block closes the stream, which puts the appended bytes in the file before Load
        // reads it.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const auto old = Marker();
        const auto values = Values({999, 111, 6, 222, 11, 12});
        out.write(reinterpret_cast<const char*>(old.data()), std::streamsize(old.size()));
        out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size()));
    }
    CFiducial fid;
    ASSERT_TRUE(fid.Load(path));
    EXPECT_EQ(fid.m_nEdgeFuzz, 6);
    const std::int32_t offsetI = fid.m_nFidOffsetI, offsetJ = fid.m_nFidOffsetJ;
    ASSERT_TRUE(fid.Save(path));
    const std::string bytes = ReadFile(path);
    // The last 16 bytes are the four values, and the first is now 1000, E8 03 00 00, in place of
    // 999. The length is passed because the text contains zero bytes.
    EXPECT_EQ(bytes.substr(bytes.size() - 16, 4), std::string("\xE8\x03\0\0", 4));

    CFiducial again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(again.m_nEdgeFuzz, 6);
    EXPECT_EQ(again.m_nFidOffsetI, offsetI);
    EXPECT_EQ(again.m_nFidOffsetJ, offsetJ);
}

TEST(FiducialFile, BadFiles)
{
    CTemplateFixture f;
    CFiducial& fid = State(f.m_frame).m_fiducial;

    // Without trailer: loaded, defaults, and the message.
    const std::string plain = SavedBitmap(f, "1_plain.bmp");
    EXPECT_TRUE(CMainFrameTestPeer::LoadFiducialFile(f.m_frame, plain));
    EXPECT_TRUE(fid.IsValid());
    EXPECT_EQ(fid.m_nEdgeFuzz, 4);
    EXPECT_EQ(fid.m_nFidOffsetI, 100 - 19);
    EXPECT_EQ(f.m_ui.m_status, "Invalid fiducial params in the file.");
    EXPECT_TRUE(f.m_ui.m_statusError);

    // A marker but no values: the zeros are taken, edge fuzz 0 is recomputed.
    f.m_ui.m_status.clear();
    const std::string bare = SavedBitmap(f, "2_bare.bmp");
    {
        // The extra zero byte is needed: a marker that ends the file is not seen, and this one
        // would then count as missing.
        std::ofstream(bare, std::ios::binary | std::ios::app) << "Fiducial_Data_Begin" << '\0';
    }
    EXPECT_TRUE(CMainFrameTestPeer::LoadFiducialFile(f.m_frame, bare));
    EXPECT_EQ(fid.m_nEdgeFuzz, 4);
    EXPECT_EQ(fid.m_nFidOffsetI, 100 - 19);
    EXPECT_EQ(fid.m_nFidOffsetJ, 200 - 24);
    EXPECT_TRUE(f.m_ui.m_status.empty());

    // Truncated bitmap: not loaded, invalid, the message.
    const std::string whole = ReadFile(SavedBitmap(f, "4_whole.bmp"));
    const auto cut = f.m_roots.Path("4_cut.bmp");
    WriteFile(cut, whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(CMainFrameTestPeer::LoadFiducialFile(f.m_frame, cut.string()));
    // A failed load also drops the template that the file before had left in place.
    EXPECT_FALSE(fid.IsValid());
    EXPECT_EQ(f.m_ui.m_status, "Failed to get pixels of the fiducial image");
    EXPECT_FALSE(CMainFrameTestPeer::LoadFiducialFile(f.m_frame, f.m_roots.Path("missing.bmp").string()));
}

// The files hold just an x, so the lookup goes by name and extension and not by content. The title
// comes back without .bmp, and of the two files numbered 7 it is 7_Fid that is returned.
TEST(FiducialFile, FindTemplateFileByLeadingNumber)
{
    CTemplateFixture f;
    const auto folder = f.m_roots.Path("fids");
    WriteFile(folder / "12_a.bmp", "x");
    WriteFile(folder / "7_Fid.bmp", "x");
    WriteFile(folder / "7_zz.bmp", "x");
    WriteFile(folder / "5_text.txt", "x");
    EXPECT_EQ(CFiducial::FindTemplateFile(folder.string(), 7), std::optional<std::string>("7_Fid"));
    EXPECT_EQ(CFiducial::FindTemplateFile(folder.string(), 12), std::optional<std::string>("12_a"));
    EXPECT_EQ(CFiducial::FindTemplateFile(folder.string(), 5), std::nullopt);
    EXPECT_EQ(CFiducial::FindTemplateFile((folder / "none").string(), 7), std::nullopt);
}

TEST(FiducialFile, CommandFLoadsByNumber)
{
    CTemplateFixture f;
    CFiducial fid;
    fid.CreateFromPicture(f.frame, 40, 50, 80, 100);
    ASSERT_TRUE(fid.Save(State(f.m_frame).m_strFiducialFolder + "/7_Fid.bmp"));
    const std::string whole = ReadFile(State(f.m_frame).m_strFiducialFolder + "/7_Fid.bmp");
    // The first 60 bytes keep the name findable but leave too little to read the pixels.
    WriteFile(State(f.m_frame).m_strFiducialFolder + "/5_cut.bmp", whole.substr(0, 60));
    f.Command("VF7");
    f.Command("VF3");
    // A number without a file is answered with VF0 and leaves template 7 and its stored number as
    // they were. The truncated file further down also gets VF0 but makes the template invalid.
    EXPECT_EQ(f.Replies(), (std::vector<std::string>{"VF7\r", "VF0\r"}));
    EXPECT_TRUE(State(f.m_frame).m_fiducial.IsValid());
    EXPECT_EQ(Prefs(f.m_frame).m_nFidNumber, 7);
    EXPECT_TRUE(
        f.m_ui.Saw("pane 3 error: Fiducial 3 not found in " + State(f.m_frame).m_strFiducialFolder + "."));

    // A truncated file: not loaded, the template is invalid, the next command is served.
    f.Command("VF5");
    f.Command("VT");
    EXPECT_EQ(f.Replies(), (std::vector<std::string>{"VF7\r", "VF0\r", "VF0\r", "VT0,3\r"}));
    EXPECT_TRUE(f.m_ui.Saw("pane 3 error: Failed to get pixels of the fiducial image"));
    EXPECT_FALSE(State(f.m_frame).m_fiducial.IsValid());
}

namespace fs = std::filesystem;

// A template in the write-safety table: the bitmap replaces whatever is at
// the name, and the trailer goes to that file only.
TEST(FiducialFile, ALinkIsReplacedAndNewTemplatesTakeTheUmask)
{
    using namespace writer_table;
    // The table runs this writer on a folder of its choice. An empty string reports success, and
    // other text is the reason for the failure.
    WriterCase c = Writer("Template", "3_Fid.bmp", [](const fs::path& folder) {
        CTemplateFixture f;
        CFiducial& fid = State(f.m_frame).m_fiducial;
        fid.CreateFromPicture(f.frame, 40, 50, 80, 100);
        if (!fid.Save((folder / "3_Fid.bmp").string()))
            return std::string("the template was not saved");
        const std::string bytes = Slurp(folder / "3_Fid.bmp");
        // The size is compared first because the subtraction is unsigned and would wrap on a
        // shorter file.
        return bytes.size() > 35 && bytes.compare(bytes.size() - 35, 19, "Fiducial_Data_Begin") == 0
                   ? std::string()
                   : std::string("the template has no trailer");
    });
    c.Temporaries({HelperTemporary("3_Fid.bmp")});
    CheckLinksAreNotFollowed(c);
    CheckModesFollowTheUmask(c);
}

} // namespace
