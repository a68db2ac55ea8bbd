// Every command without a camera (and the camera-object ones with a fake
// camera) through the dispatcher: the reply, the status pane, what is posted
// and the state it leaves.
#include "StationTestSupport.h"
#include "VisionCommands.h"

#include "CVersionInfo.h"
#include "KVRFiles.h"

#include <climits>
#include <functional>

using namespace stationtest;

namespace {

// One case of the command table. The test body runs setup on a fresh fixture, sends command,
// compares reply, status and posted, and runs check last. Both functions may be null. name becomes
// part of the test's name, so googletest needs it unique and made of letters, digits or
// underscores.
struct Row
{
    const char* name;
    std::function<void(CStationFixture&)> setup;
    std::string command;
    std::string reply; // "" = no reply
    // Compared as a whole with what the command posted, so an empty list asserts that nothing was
    // posted.
    std::vector<std::uint32_t> posted;
    std::function<void(CStationFixture&)> check = nullptr;
};

// A find with this method is expected to give code 3 in the table, where the default settings
// without a camera give 4.
void TemplateMethod(CStationFixture& f) { Prefs(f.m_frame).m_nFindMethod = 1; }
void WithCamera(CStationFixture& f) { State(f.m_frame).m_pCamera = new CFakeCamera(2); }
// Valid only after WithCamera has run: the cast assumes that the stored camera is a CFakeCamera,
// and without one it would dereference a null pointer.
CFakeCamera& Camera(CStationFixture& f) { return *static_cast<CFakeCamera*>(State(f.m_frame).m_pCamera); }

// googletest finds this overload through Row's namespace and prints the name when a case fails,
// instead of a dump of the struct's bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class VisionCommand : public testing::TestWithParam<Row>
{
};

// The expectations common to all rows. A row with an empty reply skips the length and status
// checks, so its check function has to look at the status pane itself if that matters.
TEST_P(VisionCommand, ReplyItsLengthStatusAndPostedMessagesWithoutACamera)
{
    const Row& row = GetParam();
    CStationFixture f;
    if (row.setup)
        row.setup(f);
    // Messages posted while the fixture was built or by setup must not be counted as the command's
    // own.
    CMainFrameTestPeer::Queue(f.m_frame).Clear();
    f.Command(row.command);

    // A list of no or one reply, so a second, unexpected reply fails the comparison just as a
    // missing one does.
    std::vector<std::string> expected;
    if (!row.reply.empty())
        expected.push_back(row.reply);
    EXPECT_EQ(f.Replies(), expected);
    if (!row.reply.empty())
    {
        // The length sent along counts the closing carriage return: "VT0,4\r" has to be announced
        // as 6.
        EXPECT_EQ(f.m_pLink->m_text.m_lengths.back(), std::int32_t(row.reply.size()));
        EXPECT_EQ(f.m_ui.m_status, row.reply);
        EXPECT_FALSE(f.m_ui.m_statusError);
    }
    EXPECT_EQ(f.Posted(), row.posted);
    // Runs after the common expectations, on the state that the command left behind.
    if (row.check)
        row.check(f);
}

const std::uint32_t FindResult = ID_SHOW_FIND_RESULT;

// Rows without a last argument have no check. An argument too large for 32 bits is expected to
// saturate: the last row ends up with INT32_MAX / 1000. The lambda at the end names each test
// after its row, so a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(
    Table, VisionCommand,
    testing::Values(
        Row{"FindWithoutCamera", nullptr, "VT", "VT0,4\r", {FindResult}},
        Row{"FindGuardTemplateInvalid", TemplateMethod, "VT", "VT0,3\r", {}},
        Row{"FindGuardNoDiameter",
            [](CStationFixture& f) { Prefs(f.m_frame).m_dDiameter = 0.00005; }, "VT", "VT0,3\r", {}},
        Row{"FindFlagsWithoutCamera", nullptr, "Vt1", "Vt0,4\r", {FindResult}},
        Row{"FindFlagsGuard", TemplateMethod, "Vt0", "Vt0,3\r", {}},
        Row{"PreviewWidthZero", nullptr, "VA0,0,0,100", "VA-7\r", {}},
        Row{"PreviewNegativeHeight", nullptr, "VA0,0,100,-1", "VA-7\r", {}},
        Row{"PreviewPeerTakesNoImages", nullptr, "VA0,0,100,100", "VA-1\r", {}},
        Row{"PreviewNoCamera", [](CStationFixture& f) { f.m_pLink->m_data.m_caps = LinkCapImageData; },
            "VA0,0,100,100", "VA-2\r", {}},
        Row{"PreviewHuge", [](CStationFixture& f) { f.m_pLink->m_data.m_caps = LinkCapImageData; },
            "VA128,0,100000,100000", "Vt0,4\r", {FindResult},
            [](CStationFixture& f) { EXPECT_TRUE(f.m_pLink->m_data.m_data.empty()); }},
        Row{"PreviewAfterFindSendsImage", [](CStationFixture& f) { f.m_pLink->m_data.m_caps = LinkCapImageData; },
            "VA129,1,64,48", "Vt0,4\r", {FindResult},
            [](CStationFixture& f) {
                // A fatal check, because the next line indexes the first element. Inside a lambda
                // it leaves only the lambda, which is why that has to return void.
                ASSERT_EQ(f.m_pLink->m_data.m_data.size(), 1u);
                const auto& png = f.m_pLink->m_data.m_data[0];
                // The PNG signature alone is eight bytes, so more than eight means that something
                // follows it; it also guards the read of the second byte.
                ASSERT_GT(png.size(), 8u);
                // A PNG file starts with the byte 0x89 followed by the letters PNG.
                EXPECT_EQ(png[1], 'P');
                EXPECT_EQ(State(f.m_frame).m_picFrame.m_nWidth, 800); // the frame is put back
            }},
        Row{"BlobWithoutCamera", nullptr, "VB", "VB4\r", {}},
        Row{"Contrast", nullptr, "VC", "VC0.000000\r", {}},
        Row{"Diameter", nullptr, "VD500", "VD0\r", {},
            [](CStationFixture& f) { EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dDiameter, 0.5); }},
        Row{"DiameterMissingArgument", nullptr, "VD", "VD0\r", {},
            [](CStationFixture& f) { EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dDiameter, 0.0); }},
        Row{"ExposureWithoutCamera", nullptr, "VE+", "VE-1\r", {}},
        Row{"ExposureUp",
            [](CStationFixture& f) {
                WithCamera(f);
                // Setting and camera start at the same value; one step up from 100 is expected to
                // give 125 in the reply and in the setting. WithCamera has to come first, since
                // Camera needs the object.
                Prefs(f.m_frame).m_nShutter = Camera(f).m_nShutter = 100;
            },
            "VE+", "VE125\r", {}, [](CStationFixture& f) { EXPECT_EQ(Prefs(f.m_frame).m_nShutter, 125); }},
        Row{"ExposureAbove500",
            [](CStationFixture& f) {
                WithCamera(f);
                // At 500 a further step up is expected to be refused with -1.
                Prefs(f.m_frame).m_nShutter = Camera(f).m_nShutter = 500;
            },
            "VE+", "VE-1\r", {},
            [](CStationFixture& f) {
                EXPECT_EQ(Prefs(f.m_frame).m_nShutter, 500);
                // No call at all: the refusal has to come before the camera is touched.
                EXPECT_EQ(Camera(f).m_nSetShutterCalls, 0);
            }},
        Row{"ExposureQuery",
            [](CStationFixture& f) {
                WithCamera(f);
                // The query has to report this value and, as the check shows, must not write the
                // shutter.
                Prefs(f.m_frame).m_nShutter = Camera(f).m_nShutter = 200;
            },
            "VE?", "VE200\r", {}, [](CStationFixture& f) { EXPECT_EQ(Camera(f).m_nSetShutterCalls, 0); }},
        Row{"ExposureCameraRefuses",
            [](CStationFixture& f) {
                WithCamera(f);
                Prefs(f.m_frame).m_nShutter = Camera(f).m_nShutter = 100;
                // The fake camera now reports a failure for the new shutter. The reply has to be
                // -1 and the setting must still read 100 afterwards, not the stepped value.
                Camera(f).m_nSetShutterResult = 1;
            },
            "VE-", "VE-1\r", {}, [](CStationFixture& f) { EXPECT_EQ(Prefs(f.m_frame).m_nShutter, 100); }},
        Row{"FiducialMissing", nullptr, "VF7", "VF0\r", {}},
        Row{"DifferenceMax", nullptr, "VJab250", "VJ0\r", {},
            [](CStationFixture& f) { EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dDifferenceMax, 0.25); }},
        Row{"ModeZero", nullptr, "VM0", "VM0\r", {}},
        Row{"ModeFour", nullptr, "VM4", "VM0\r", {}},
        Row{"ModeOneWithoutCamera", nullptr, "VM1", "VM0\r", {}},
        Row{"ModeTwoShowsTheWindow", nullptr, "VM2", "VM0\r", {ID_BEST_FIT},
            [](CStationFixture& f) { EXPECT_TRUE(f.m_ui.Saw("window maximized")); }},
        Row{"PreviewSelectionMinusOne", nullptr, "VP-1", "", {},
            [](CStationFixture& f) {
                // No reply is sent, yet the pane shows the command without its leading V.
                EXPECT_EQ(f.m_ui.m_status, "P-1");
                EXPECT_FALSE(State(f.m_frame).m_bSelecting);
            }},
        Row{"SelectionStarts", nullptr, "VP12", "", {},
            [](CStationFixture& f) {
                EXPECT_TRUE(State(f.m_frame).m_bSelecting);
                // The number after VP is stored, and the combo text is built from it: 12 gives
                // "12_Fid".
                EXPECT_EQ(Prefs(f.m_frame).m_nFidNumber, 12);
                EXPECT_EQ(f.m_ui.m_comboText, "12_Fid");
                EXPECT_FALSE(f.m_ui.m_comboEnabled);
                EXPECT_TRUE(f.m_ui.Saw("band 0.1 shown"));
                EXPECT_EQ(f.m_ui.m_log.back(), "pane 3: "); // an empty reply clears the pane
            }},
        Row{"Resolution", nullptr, "VRxy2000,3000", "VR0\r", {},
            [](CStationFixture& f) {
                // Arguments are in thousandths, so 2000 becomes 2.0 and 3000 becomes 3.0; VD500
                // gives a diameter of 0.5 in the same way.
                EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dResolutionX, 2.0);
                EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dResolutionY, 3.0);
            }},
        Row{"ResolutionShort", nullptr, "VR", "VR0\r", {},
            [](CStationFixture& f) { EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dResolutionX, 0.0); }},
        Row{"ReferenceCircleKeptWhenNotFound",
            [](CStationFixture& f) {
                // Two different values other than zero, so that clearing them and swapping them
                // would both be noticed.
                Prefs(f.m_frame).m_nIRefCircleCenter = 11;
                Prefs(f.m_frame).m_nJRefCircleCenter = 22;
            },
            "VS", "VS0\r", {FindResult},
            [](CStationFixture& f) {
                EXPECT_EQ(Prefs(f.m_frame).m_nIRefCircleCenter, 11);
                EXPECT_EQ(Prefs(f.m_frame).m_nJRefCircleCenter, 22);
            }},
        Row{"ReferenceTemplateStartsSelection", TemplateMethod, "VS5", "", {},
            [](CStationFixture& f) {
                // With find method 1, VS does not run a find: it sends no reply and waits for the
                // user to select the reference, here under number 5.
                EXPECT_TRUE(State(f.m_frame).m_bSetReference);
                EXPECT_TRUE(State(f.m_frame).m_bSelecting);
                EXPECT_EQ(Prefs(f.m_frame).m_nFidNumber, 5);
            }},
        Row{"Version", nullptr, "VV",
            "VV" + CVersionInfo(GetModulePathName()).ToString() + "\r", {}},
        Row{"FocusWithoutCamera", nullptr, "Vf3", "Vf1\r", {}},
        Row{"FocusWithCamera", WithCamera, "Vf0", "Vf0\r", {},
            [](CStationFixture& f) {
                // Exactly one control call is expected. In this row and in the one for Vi1 the
                // second number of the pair equals the digit of the command.
                EXPECT_EQ(Camera(f).m_controls, (std::vector<std::pair<int, int>>{{1, 0}}));
            }},
        Row{"LightQueryDigitizedView",
            [](CStationFixture& f) { State(f.m_frame).m_bDigitizedView = true; }, "Vi2",
            "Vi2,1\r", {}},
        Row{"LightOnResetsAdvancedThreshold",
            [](CStationFixture& f) {
                WithCamera(f);
                // Any value but zero would do; it makes the reset visible.
                State(f.m_frame).m_nLastAdvThreshold = 90;
            },
            "Vi1", "Vi0\r", {},
            [](CStationFixture& f) {
                EXPECT_EQ(State(f.m_frame).m_nLastAdvThreshold, 0);
                EXPECT_EQ(Camera(f).m_controls, (std::vector<std::pair<int, int>>{{8, 1}}));
            }},
        Row{"FindMethodTemplate", nullptr, "Vm0", "Vm0\r", {},
            [](CStationFixture& f) { EXPECT_EQ(Prefs(f.m_frame).m_nFindMethod, 1); }},
        Row{"FindMethodCircle", TemplateMethod, "Vm1", "Vm0\r", {},
            [](CStationFixture& f) { EXPECT_EQ(Prefs(f.m_frame).m_nFindMethod, 0); }},
        Row{"CameraParametersWithoutCamera", nullptr, "Vp", "Vp0\r", {}},
        Row{"CameraParameters", WithCamera, "Vp", "Vp1280,1024,2\r", {}},
        Row{"UnknownLetter", nullptr, "VZ", "", {}, [](CStationFixture& f) { EXPECT_EQ(f.m_ui.m_status, ""); }},
        Row{"LetterBeyondTable", nullptr, "Vz", "", {}},
        Row{"Digit", nullptr, "V5", "", {}},
        Row{"HugeArgumentSaturates", nullptr, "VD99999999999999999999", "VD0\r", {},
            [](CStationFixture& f) { EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dDiameter, INT32_MAX / 1000.0); }}),
    [](const testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

// A new command while a selection is open ends it without the "S-1" that a cancelled selection
// sends, so the only reply is the command's own.
TEST(VisionCommandRules, CommandEndsSelectionSilently)
{
    CStationFixture f;
    f.Command("VP3");
    // Without this the later check that no selection is open would pass even if VP3 had never
    // started one.
    ASSERT_TRUE(State(f.m_frame).m_bSelecting);
    f.Command("VC");
    EXPECT_FALSE(State(f.m_frame).m_bSelecting);
    EXPECT_TRUE(f.m_ui.m_comboEnabled);
    EXPECT_EQ(f.Replies(), (std::vector<std::string>{"VC0.000000\r"})); // no "S-1\r"
}

TEST(VisionCommandRules, CancelledSelectionTellsTheController)
{
    CStationFixture f;
    f.Command("VP3");
    // Leaves the cancel message as the only one for DispatchPending to handle.
    CMainFrameTestPeer::Queue(f.m_frame).Clear();
    // Posting only queues the command; the selection ends when the next line dispatches it.
    f.m_frame.PostMessage(WM_COMMAND, ID_CANCEL_SELECTION);
    f.m_frame.DispatchPending();
    EXPECT_FALSE(State(f.m_frame).m_bSelecting);
    EXPECT_EQ(f.Replies(), (std::vector<std::string>{"S-1\r"}));
}

TEST(VisionCommandRules, TextThatIsNotUtf8IsShownReplaced)
{
    CStationFixture f;
    // The bytes FF and FE can never occur in UTF-8 text.
    f.Command("VZ\xFF\xFE");
    EXPECT_EQ(f.m_ui.m_log.back(), "pane 3: "); // no reply: the pane is cleared
    // Each bad byte is replaced on its own by U+FFFD, which is EF BF BD in UTF-8, so two bytes
    // give two replacement characters. The last log entry is already the clearing of the pane,
    // hence the search through Saw.
    EXPECT_TRUE(f.m_ui.Saw("pane 3: Z\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(VisionCommandRules, FiducialByNumberLoadsTheFirstFileWithIt)
{
    CStationFixture f;
    // The file name carries the number before the underscore. The content is only the two letters
    // that open a bitmap file, so the file is found but holds no picture.
    WriteFile(std::filesystem::path(State(f.m_frame).m_strFiducialFolder) / "7_Round.bmp", "BM");
    f.Command("VF7");
    // The template cannot be read yet, so the load fails; the combo shows the file.
    EXPECT_EQ(f.Replies(), (std::vector<std::string>{"VF0\r"}));
    EXPECT_EQ(f.m_ui.m_comboText, "7_Round");
    // The number is kept although the load failed.
    EXPECT_EQ(Prefs(f.m_frame).m_nFidNumber, 7);
}

TEST(VisionCommandRules, MissingFiducialIsShownAsError)
{
    CStationFixture f;
    f.Command("VF9");
    // The reply VF0 is the same as for a file that is found but cannot be loaded; the error text
    // is what tells the two apart.
    EXPECT_TRUE(
        f.m_ui.Saw("pane 3 error: Fiducial 9 not found in " + State(f.m_frame).m_strFiducialFolder + "."));
}

TEST(VisionCommandRules, ScoreTimes1000)
{
    EXPECT_EQ(ScoreTimes1000(0.1234), 123);
    // -1.9 is cut toward zero to -1; rounding down would give -2.
    EXPECT_EQ(ScoreTimes1000(-0.0019), -1);
    // Results beyond the range of int are expected to be INT32_MIN whatever their sign, the value
    // that x86 gives for such a conversion.
    EXPECT_EQ(ScoreTimes1000(1e20), INT32_MIN);
    EXPECT_EQ(ScoreTimes1000(-1e20), INT32_MIN);
    // The largest score that still fits: times 1000 it is exactly INT32_MAX.
    EXPECT_EQ(ScoreTimes1000(2147483.647), 2147483647);
}

TEST(VisionCommandRules, DuplicateFiducialNumbersAreListed)
{
    CStationFixture f;
    const std::filesystem::path folder = State(f.m_frame).m_strFiducialFolder;
    WriteFile(folder / "3_Circle.bmp", "BM");
    WriteFile(folder / "3_Square.bmp", "BM");
    // The upper-case extension has to be accepted too, while the text file below must not be
    // listed.
    WriteFile(folder / "4_Star.BMP", "BM");
    WriteFile(folder / "notes.txt", "x");
    CMainFrameTestPeer::ListFiducialFiles(f.m_frame);
    EXPECT_EQ(f.m_ui.m_combo, (std::vector<std::string>{"3_Circle", "3_Square", "4_Star"}));
    // Only the second file with a number is named as the duplicate: 3_Square, not 3_Circle.
    EXPECT_TRUE(f.m_ui.Saw("pane 3 error: Duplicate Fiducial Numbers : 3_Square"));
}

} // namespace
