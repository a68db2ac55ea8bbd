// The recorder's ring and station-replay on drawn frames: a recorded find
// replays to the same bytes, a changed setting or record shows, the ring
// keeps its count, and a failing folder stops recording without a fault.
#include "CFindRecorder.h"
#include "Replay.h"
#include "TestScene.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
// A folder of its own for each test, removed with everything in it. The tests declare it before
// the recorder, so it is destroyed after the recorder that writes into it.
struct TempDir
{
    fs::path path;
    TempDir()
    {
        // An empty TMPDIR counts as unset; otherwise the folder would be asked for at the root of
        // the file system.
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/replay-test-XXXXXX";
        // mkdtemp overwrites the six X characters in place, which is why it gets a writable string
        // and not a literal.
        path = mkdtemp(templ.data());
    }
    ~TempDir()
    {
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Draws a 320 by 240 grey frame with two marks. The circle goes where the caller says, while the
// cross stays at (60, 50), so a template cut from one frame has its counterpart in the others. A
// circle at (-100, -100) with size 25 lies wholly outside the picture.
CEntityPict Frame(int seed, double x, double y, double noise = 4.0)
{
    TestScene scene;
    scene.nWidth = 320;
    scene.nHeight = 240;
    scene.nBackground = 190;
    scene.dNoise = noise;
    scene.nSeed = std::uint32_t(seed);
    TestShape circle;
    circle.kind = TestShape::Circle;
    circle.x = x;
    circle.y = y;
    circle.a = 25;
    scene.shapes.push_back(circle);
    TestShape cross = circle;
    cross.kind = TestShape::Cross;
    cross.x = 60;
    cross.y = 50;
    cross.a = 30;
    cross.b = 6;
    scene.shapes.push_back(cross);
    const std::vector<std::uint8_t> pixels = RenderTestScene(scene);
    CEntityPict frame;
    frame.Initialize(CEntityPict::FlagGrey, scene.nWidth, scene.nHeight, 100, 100, nullptr, pixels.data());
    return frame;
}

// Settings for find method 0, the circle. Tests of the template method take these and change
// m_nFindMethod to 1.
SearchSettings Circle(bool compensation)
{
    SearchSettings s;
    s.preferences.m_nFindMethod = 0;
    s.preferences.m_dDiameter = 0.25;
    s.preferences.m_dResolutionX = s.preferences.m_dResolutionY = 100.0;
    s.preferences.m_bAutoHistogram = compensation;
    return s;
}

// One find as the station makes it: the recorder sees the frame before the
// search and the reply after it.
std::string Find(CFindRecorder& recorder, FindKind kind, const CEntityPict& captured, SearchSettings settings,
                 const CFiducial* templ)
{
    // The search works on a copy, so the caller can use the captured picture again, as the first
    // test does for both its template and its first find.
    CEntityPict frame, digitized, eroded, undigitized;
    frame.Copy(captured);
    std::uint8_t threshold = 0;
    CameraOrientation orientation{true, 0, 0, frame.m_nWidth, frame.m_nHeight};
    SearchResult result;
    // Begin comes before Locate so that the recorder is given the picture, settings and result as
    // they stood before the search. End needs the outcome, and Commit comes last because the reply
    // is built from that outcome.
    recorder.Begin(frame, settings, result, templ, "7_Cross", 0, 2, orientation);
    CQuietSearchHost host;
    // The search takes a template by reference even when there is none, so an empty one stands in.
    // Begin is given the null pointer itself.
    CFiducial none;
    CFiducialSearch search(SearchPictures{frame, digitized, eroded, undigitized, threshold}, templ ? *templ : none,
                           settings, host);
    const int outcome = search.Locate(0, result);
    recorder.End(outcome, result, 3.5);
    // A centre reply also depends on the camera orientation, which is why Begin was handed the
    // same one.
    const std::string reply = kind == FindKind::Offset ? FindOffsetReply(outcome, result)
                                                       : FindCentreReply(outcome, result, orientation);
    recorder.Commit(kind, kind == FindKind::Offset ? "VT" : "Vt0", reply);
    return reply;
}

// Joins both streams, normal output first and errors after it, so a test can look for either kind
// of message in one string.
int Replay(const fs::path& source, const ReplayOptions& options, std::string& out)
{
    std::ostringstream o, e;
    const int status = RunReplay(source, options, o, e);
    out = o.str() + e.str();
    return status;
}

// A newline at the end of the text adds no empty line: "a\nb\n" gives two entries. The line counts
// in the tests rely on this.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace

// The five finds cover both methods, each with and without histogram compensation, both kinds of
// reply, and a frame where no circle is found.
TEST(FindReplay, RecordedFindsReplayToTheSameReplies)
{
    TempDir dir;
    std::vector<std::string> logged;
    CFindRecorder recorder([&](const std::string& line) { logged.push_back(line); });
    recorder.Configure(true, dir.path / "Recordings", 200);

    // The template method's template: the cross of the first frame.
    const CEntityPict first = Frame(1, 200, 120);
    CFiducial cross;
    cross.CreateFromPicture(first, 25, 25, 75, 95);
    ASSERT_TRUE(cross.IsValid());
    SearchSettings templ = Circle(false);
    templ.preferences.m_nFindMethod = 1;

    std::vector<std::string> replies;
    replies.push_back(Find(recorder, FindKind::Offset, first, Circle(false), nullptr));
    replies.push_back(Find(recorder, FindKind::Centre, Frame(2, 150, 100), Circle(true), nullptr));
    replies.push_back(Find(recorder, FindKind::Offset, Frame(3, 90, 180), templ, &cross));
    SearchSettings templComp = templ;
    templComp.preferences.m_bAutoHistogram = true;
    replies.push_back(Find(recorder, FindKind::Centre, Frame(4, 250, 60), templComp, &cross));
    // Nothing there: the reply says so, and the replay must too.
    replies.push_back(Find(recorder, FindKind::Offset, Frame(5, -100, -100, 0.0), Circle(false), nullptr));
    // Flush has to come before the folder or the logged lines are looked at, so that the records
    // of the finds above are complete.
    recorder.Flush();
    EXPECT_TRUE(logged.empty()) << logged.front();
    EXPECT_EQ(replies[4], "VT0,2\r");

    std::string out;
    EXPECT_EQ(Replay(dir.path / "Recordings", {}, out), 0) << out;
    const auto lines = Lines(out);
    // One line for each of the five finds and one for the totals.
    ASSERT_EQ(lines.size(), 6u) << out;
    for (std::size_t k = 0; k < replies.size(); ++k)
    {
        // The raw replies end in a carriage return. The report shows them in printable form, so
        // the expected text has to be converted the same way before it is searched for.
        const std::string shown = PrintableCommand(replies[k]);
        EXPECT_NE(lines[k].find("recorded " + shown + "  replayed " + shown + "  same"), std::string::npos)
            << lines[k];
    }
    EXPECT_EQ(lines[5], "5 finds: 5 same, 0 differ, 0 not replayed");
    // One copy of the template for its two finds.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "Recordings" / "templates"), fs::directory_iterator()),
              1);
}

// Takes one good recording through three runs: with changed settings (status 1), with a key that
// does not exist (status 2), and with the stored reply altered (status 1).
TEST(FindReplay, AChangedSettingOrRecordShowsAsADifference)
{
    TempDir dir;
    CFindRecorder recorder([](const std::string&) {});
    const fs::path ring = dir.path / "Recordings";
    recorder.Configure(true, ring, 200);
    const std::string reply = Find(recorder, FindKind::Offset, Frame(1, 200, 120), Circle(false), nullptr);
    recorder.Flush();
    // The find must have succeeded, or the run with the low threshold would give the same answer
    // and prove nothing. The edit of the record below also looks for this prefix.
    ASSERT_EQ(reply.rfind("VT1,", 0), 0u) << reply;

    // A threshold below the mark's grey digitizes nothing: the answer changes.
    std::string out;
    ReplayOptions changed;
    // Both keys are needed together: ThresholdVal gives the level and ManualThreshold turns its
    // use on.
    changed.set = {{"ManualThreshold", "1"}, {"ThresholdVal", "5"}};
    EXPECT_EQ(Replay(ring, changed, out), 1) << out;
    EXPECT_NE(out.find("replayed VT0,2\\r  CHANGED"), std::string::npos) << out;

    ReplayOptions unknown;
    unknown.set = {{"Threshold", "5"}};
    EXPECT_EQ(Replay(ring, unknown, out), 2);
    EXPECT_NE(out.find("unknown setting \"Threshold\""), std::string::npos) << out;

    // A record whose reply was not what the search gives is reported, and fails the run.
    const fs::path json = ListFindRecords(ring).front();
    std::ifstream in(json);
    std::string line;
    // One getline is enough because the record is a single line of JSON; the write below puts it
    // back whole with its newline.
    std::getline(in, line);
    in.close();
    const std::size_t at = line.find("VT1,");
    ASSERT_NE(at, std::string::npos);
    // Replacing the four characters "VT1," with five puts a 9 before what follows, so "VT1,0.5"
    // would become "VT1,90.5". The record still reads as a successful find, but with another
    // position.
    line.replace(at, 4, "VT1,9");
    // The unnamed stream is closed at the end of this statement, so the next replay reads the
    // finished file.
    std::ofstream(json, std::ios::trunc) << line << "\n";
    EXPECT_EQ(Replay(ring, {}, out), 1) << out;
    EXPECT_NE(out.find("DIFFERS"), std::string::npos) << out;
}

// With a limit of 3, finds 1 to 5 leave records 3, 4 and 5. The find after the restart becomes
// number 6 and pushes out 3, which leaves 4, 5 and 6. Had the count begun again at 1, the new
// record would have had a lower number than older ones.
TEST(FindReplay, TheRingKeepsTheNewestAndNumbersGoOnAfterARestart)
{
    TempDir dir;
    const fs::path ring = dir.path / "Recordings";
    {
        // The inner block destroys this recorder before a second one opens the same folder, which
        // is what stands for the restart.
        CFindRecorder recorder([](const std::string&) {});
        recorder.Configure(true, ring, 3);
        for (int k = 0; k < 5; ++k)
            Find(recorder, FindKind::Offset, Frame(k, 100 + 10 * k, 100), Circle(false), nullptr);
        recorder.Flush();
    }
    CFindRecorder recorder([](const std::string&) {});
    recorder.Configure(true, ring, 3);
    Find(recorder, FindKind::Offset, Frame(9, 150, 150), Circle(false), nullptr);
    recorder.Flush();
    std::vector<std::string> names;
    // Only files count, so a subfolder would not upset the comparison. Directory order is
    // unspecified, hence the sort below.
    for (const auto& entry : fs::directory_iterator(ring))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"00000004.json", "00000004.png", "00000005.json", "00000005.png",
                                               "00000006.json", "00000006.png"}));
}

// A find must give its answer whether or not it can be recorded. Three finds against a folder that
// cannot be made give three replies but a single log line.
TEST(FindReplay, AFolderThatCannotBeWrittenStopsRecordingWithOneLine)
{
    TempDir dir;
    // A regular file where the folder should be: no account, root included, can make it.
    const fs::path blocker = dir.path / "data";
    std::ofstream(blocker) << "not a folder";
    std::vector<std::string> logged;
    CFindRecorder recorder([&](const std::string& line) { logged.push_back(line); });
    recorder.Configure(true, blocker / "Recordings", 200);
    std::vector<std::string> replies;
    for (int k = 0; k < 3; ++k)
    {
        replies.push_back(Find(recorder, FindKind::Offset, Frame(1, 200, 120), Circle(false), nullptr));
        // Flushing inside the loop lets the failure of one find come out before the next begins,
        // so the later finds meet a recorder that has already stopped.
        recorder.Flush();
    }
    EXPECT_TRUE(recorder.Stopped());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("Find recording stopped: ", 0), 0u) << logged[0];
    // The finds themselves went on as ever.
    EXPECT_EQ(replies[0].rfind("VT1,", 0), 0u);
    // The three finds use the same frame and settings, so their replies must match even though the
    // first ran before the recorder stopped.
    EXPECT_EQ(replies[2], replies[0]);
}

// Checks the zip on both sides: one packed from a ring replays like the folder, and one whose
// member name climbs out of the folder is refused as bad input.
TEST(FindReplay, TheProblemReportsZipReplaysAndHostileZipsAreRefused)
{
    TempDir dir;
    const fs::path ring = dir.path / "Recordings";
    CFindRecorder recorder([](const std::string&) {});
    recorder.Configure(true, ring, 200);
    for (int k = 0; k < 3; ++k)
        Find(recorder, FindKind::Offset, Frame(k, 100 + 30 * k, 100), Circle(false), nullptr);
    recorder.Flush();
    std::string error, out;
    const fs::path zipPath = dir.path / "Recordings.zip";
    // A limit of 2 on three records packs the newest two, 00000002 and 00000003, so the number
    // 00000001 must not turn up in the output.
    ASSERT_TRUE(PackRecording(ring, zipPath, 2, error)) << error;
    EXPECT_EQ(Replay(zipPath, {}, out), 0) << out;
    EXPECT_NE(out.find("2 finds: 2 same"), std::string::npos) << out;
    EXPECT_EQ(out.find("00000001"), std::string::npos) << out;

    // A member that would land outside the folder it is unpacked into.
    const fs::path evil = dir.path / "evil.zip";
    int code = 0;
    zip_t* archive = zip_open(evil.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    // libzip reads this buffer only when zip_close writes the archive, so the text must live until
    // then. The final 0 of zip_source_buffer tells libzip not to free it.
    static const char text[] = "x";
    zip_source_t* source = zip_source_buffer(archive, text, 1, 0);
    ASSERT_GE(zip_file_add(archive, "../outside.json", source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    EXPECT_EQ(Replay(evil, {}, out), 2);
    EXPECT_NE(out.find("would leave the recording"), std::string::npos) << out;
    // From a folder made directly under the temporary directory, "../outside.json" would land
    // here.
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "outside.json"));
}

// The image link is relative to the page, so the page and its replay_files folder can be moved
// together.
TEST(FindReplay, ThePageShowsEachFrameWithBothAnswers)
{
    TempDir dir;
    const fs::path ring = dir.path / "Recordings";
    CFindRecorder recorder([](const std::string&) {});
    recorder.Configure(true, ring, 200);
    const std::string reply = Find(recorder, FindKind::Offset, Frame(1, 200, 120), Circle(false), nullptr);
    recorder.Flush();
    ReplayOptions options;
    options.html = dir.path / "page" / "replay.html";
    // The test makes the page's folder itself before the replay writes into it.
    fs::create_directories(options.html.parent_path());
    std::string out;
    ASSERT_EQ(Replay(ring, options, out), 0) << out;
    std::ifstream in(options.html);
    const std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(html.find("<img src=\"replay_files/00000001.png\""), std::string::npos);
    EXPECT_NE(html.find("recorded <code>" + PrintableCommand(reply) + "</code>"), std::string::npos);
    EXPECT_NE(html.find("stroke=\"#00c000\""), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir.path / "page" / "replay_files" / "00000001.png"));
}
