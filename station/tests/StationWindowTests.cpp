// The station worked through its real main window: the controller's
// fiducial selection with the mouse on the view and the panel's buttons, the
// threshold search of the threshold dialog and the settings dialog with the
// test camera plug-in, and the problem report read back by Python's own
// MIME parser.
#include "CControlDialogs.h"
#include "CDlgSettings.h"
#include "CMainWindow.h"
#include "FindRecord.h"
#include "CTelvaneViewWidget.h"
#include "CameraTestSupport.h"
#include "ControllerCallbacks.h"
#include "StationMessages.h"

#include "CErrorReporter.h"
#include "ErrorReporter.h"
#include "KVRFiles.h"
#include "KVRMail.h"
#include "KVRSystem.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QStatusBar>
#include <QLabel>
#include <QWheelEvent>
#include <QToolBar>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>

using namespace stationtest;
namespace fs = std::filesystem;

namespace
{
QApplication* g_pApp = nullptr;
void App() { ASSERT_NE(g_pApp, nullptr); }

QPushButton* Button(QWidget* in, const QString& text)
{
    for (QPushButton* b : in->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The station with the test camera, the template method and a fiducial
// folder of its own, shown in the real window. The frame gets its recorder
// back before the window goes.
struct WindowStation
{
    explicit WindowStation(const std::string& camera) : s(camera)
    {
        App();
        EXPECT_TRUE(s.Load());
        Prefs(Frame()).m_nFindMethod = 1;
        State(Frame()).m_strFiducialFolder = s.m_f.m_roots.Path("fids").string();
        window = std::make_unique<CMainWindow>(Frame());
        Frame().SetUI(window.get());
        g_bHiddenModeActive = false;
        window->resize(1100, 800);
        window->show();
        CMainFrameTestPeer::SetFiducialBandForMethod(Frame());
        QApplication::processEvents();
    }
    ~WindowStation()
    {
        Frame().StopLive(true);
        Frame().SetUI(&s.m_f.m_ui);
    }
    CMainFrame& Frame() { return s.Frame(); }
    // What the operator's clicks posted, run as the event loop would.
    void Dispatch()
    {
        QApplication::processEvents();
        Frame().DispatchPending();
        QApplication::processEvents();
    }
    // Widget position of the picture's pixel (row i, column j).
    QPoint At(int i, int j)
    {
        const CTelvaneView& v = window->View()->View();
        return QPoint(int((j - v.m_nScrollX + 0.5) * v.m_dZoom), int((i - v.m_nScrollY + 0.5) * v.m_dZoom));
    }

    CCameraStation s;
    std::unique_ptr<CMainWindow> window;
};

const char* const kCrossScene = "width=640;height=480;background=200;cross=320,240,80,14,30";

// A template file taught from the camera's frame (rows i0..i1, columns j0..j1),
// as if copied into the fiducial folder; the station's own template is untouched.
std::string WriteTemplate(CMainFrame& f, const std::string& title, int i0, int j0, int i1, int j1)
{
    EXPECT_TRUE(f.OpenCamera(ModeFull, false) && f.CaptureFrame());
    fs::create_directories(State(f).m_strFiducialFolder);
    CFiducial fiducial;
    fiducial.CreateFromPicture(State(f).m_picFrame, i0, j0, i1, j1);
    EXPECT_TRUE(fiducial.IsValid());
    EXPECT_TRUE(fiducial.Save(CMainFrameTestPeer::FiducialPath(f, title)));
    return ReadFile(CMainFrameTestPeer::FiducialPath(f, title));
}

// Runs inside in the next window of type Window to show (a modal one runs
// its own event loop, so this looks in from a timer); inside ends it.
template <class Window> void WhenShown(std::function<void(Window&)> inside)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, inside] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<Window*>(top); window && window->isVisible())
            {
                poll->stop();
                poll->deleteLater();
                inside(*window);
                return;
            }
    });
    poll->start(10);
}

// Answers the next message box with button; what it asked goes to asked.
void AnswerNextBox(QMessageBox::StandardButton button, std::string* asked = nullptr)
{
    WhenShown<QMessageBox>([button, asked](QMessageBox& box) {
        if (asked)
            *asked = box.text().toStdString();
        box.button(button)->click();
    });
}

// The circle method: a diameter in inches, pixels per inch both ways, the
// reference circle's centre (row, column).
void CircleMethod(CMainFrame& f, double diameter, double resolution, int refI, int refJ)
{
    Prefs(f).m_nFindMethod = 0;
    Prefs(f).m_dDiameter = diameter;
    Prefs(f).m_dResolutionX = Prefs(f).m_dResolutionY = resolution;
    Prefs(f).m_nIRefCircleCenter = refI;
    Prefs(f).m_nJRefCircleCenter = refJ;
}

// The cross of kCrossScene taught from a snapshot, as the current template.
void TeachCross(CMainFrame& f)
{
    ASSERT_TRUE(f.OpenCamera(ModeFull, false) && f.CaptureFrame());
    f.CreateFiducialFromSelection(190, 270, 291, 371);
    ASSERT_TRUE(State(f).m_fiducial.IsValid());
}

// The operator picks item index from the fiducial box's list, as its popup
// does it: the item becomes current, then the box says it was chosen.
void ChooseTemplate(WindowStation& w, int index)
{
    QComboBox* combo = w.window->Combo();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    w.Dispatch();
}

// Whether a file holds these bytes (without printing either on a failure).
::testing::AssertionResult HoldsBytes(const fs::path& path, const std::string& bytes)
{
    const std::string now = ReadFile(path);
    if (now == bytes)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " has " << now.size() << " bytes, not the " << bytes.size()
                                         << " it had";
}
} // namespace

TEST(StationWindow, SaveRightAfterStartLeavesTheListedTemplateAlone)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    const std::string bytes = WriteTemplate(f, "1_Copy", 190, 270, 291, 371);
    // Start-up lists the folder into the box.
    CMainFrameTestPeer::ListFiducialFiles(f);
    w.Dispatch();
    QComboBox* combo = w.window->Combo();
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentIndex(), -1) << "nothing is loaded, so nothing is shown";
    EXPECT_EQ(combo->currentText(), "");

    QTest::mouseClick(Button(w.window.get(), "Save"), Qt::LeftButton);
    w.Dispatch();
    EXPECT_TRUE(HoldsBytes(CMainFrameTestPeer::FiducialPath(f, "1_Copy"), bytes));
    // Not even with the title typed: there is no template to save.
    QTest::keyClicks(combo, "1_Copy");
    QTest::mouseClick(Button(w.window.get(), "Save"), Qt::LeftButton);
    w.Dispatch();
    EXPECT_TRUE(HoldsBytes(CMainFrameTestPeer::FiducialPath(f, "1_Copy"), bytes));
    EXPECT_EQ(State(f).m_panel.Items(), std::vector<std::string>{"1_Copy"});
}

TEST(StationWindow, SwitchingTemplatesSavesTheEditedOneUnderItsOwnTitle)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    const std::string a = WriteTemplate(f, "1_a", 190, 270, 291, 371);
    const std::string b = WriteTemplate(f, "2_b", 200, 280, 281, 361);
    CMainFrameTestPeer::ListFiducialFiles(f);
    ChooseTemplate(w, 0);
    ASSERT_TRUE(State(f).m_fiducial.IsValid());
    EXPECT_EQ(w.window->Combo()->currentText(), "1_a");

    // An edit of 1_a, then 2_b chosen and the question answered Yes.
    State(f).m_fiducial.m_nEdgeFuzz = 7;
    State(f).m_fiducial.m_bModified = true;
    std::string asked;
    AnswerNextBox(QMessageBox::Yes, &asked);
    ChooseTemplate(w, 1);
    EXPECT_EQ(asked, "Do you want to save the current fiducial?");
    EXPECT_TRUE(HoldsBytes(CMainFrameTestPeer::FiducialPath(f, "2_b"), b))
        << "the chosen template's file is left as it was";
    EXPECT_FALSE(HoldsBytes(CMainFrameTestPeer::FiducialPath(f, "1_a"), a)) << "the edited template is saved";
    CFiducial saved;
    ASSERT_TRUE(saved.Load(CMainFrameTestPeer::FiducialPath(f, "1_a")));
    EXPECT_EQ(saved.m_nEdgeFuzz, 7);
    // And the box and the station are on 2_b now.
    EXPECT_EQ(w.window->Combo()->currentText(), "2_b");
    EXPECT_EQ(State(f).m_panel.m_strText, "2_b");
    EXPECT_EQ(State(f).m_fiducial.m_picTemplate.m_nWidth, 81);
}

TEST(StationWindow, ControllerSelectionWithTheMouse)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    QToolBar* strip = w.window->WaitingStrip();
    CTelvaneViewWidget* view = w.window->View();

    // VP7: the waiting strip, the combo's proposal, a snapshot in the view.
    w.s.m_f.Command("VP7");
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(w.window->Combo()->currentText().toStdString(), "7_Fid");
    EXPECT_FALSE(w.window->Combo()->isEnabled());
    EXPECT_EQ(w.s.m_lib.Calls("CaptureFrame").size(), 1u);
    ASSERT_TRUE(view->View().HasPicture());
    EXPECT_EQ(view->View().PictureWidth(), 640);
    EXPECT_TRUE(w.s.m_f.Replies().empty()) << "P is answered by the save or the cancel";

    // A drag around the cross through the viewport, then Save on the panel.
    QWidget* port = view->viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, w.At(190, 270));
    QTest::mouseMove(port, w.At(240, 320));
    QTest::mouseMove(port, w.At(290, 370));
    QTest::mouseRelease(port, Qt::LeftButton, {}, w.At(290, 370));
    ASSERT_TRUE(State(f).m_fiducial.IsValid());
    EXPECT_NEAR(State(f).m_fiducial.m_picTemplate.m_nWidth, 100, 1);
    EXPECT_NEAR(State(f).m_fiducial.m_picTemplate.m_nHeight, 100, 1);
    EXPECT_EQ(w.window->FiducialInfo()->toPlainText().left(7), "Size : ");
    QTest::mouseClick(Button(w.window.get(), "Save"), Qt::LeftButton);
    w.Dispatch();
    EXPECT_EQ(w.s.m_f.Replies(), std::vector<std::string>{"S7\r"});
    EXPECT_TRUE(fs::exists(CMainFrameTestPeer::FiducialPath(f, "7_Fid")));
    EXPECT_FALSE(strip->isVisible());
    EXPECT_TRUE(w.window->Combo()->isEnabled());

    // Cancel on the strip: "S-1\r".
    w.s.m_f.Command("VP8");
    ASSERT_TRUE(strip->isVisible());
    QTest::mouseClick(Button(strip, "Cancel"), Qt::LeftButton);
    w.Dispatch();
    EXPECT_EQ(w.s.m_f.Replies().back(), "S-1\r");
    EXPECT_FALSE(strip->isVisible());

    // Any vision command ends a selection and says nothing about it.
    w.s.m_f.Command("VP9");
    ASSERT_TRUE(strip->isVisible());
    const std::size_t before = w.s.m_f.Replies().size();
    w.s.m_f.Command("Vp");
    EXPECT_FALSE(strip->isVisible());
    EXPECT_FALSE(State(f).m_bSelecting);
    const std::vector<std::string> replies = w.s.m_f.Replies();
    const std::vector<std::string> after(replies.begin() + std::ptrdiff_t(before), replies.end());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].rfind("Vp", 0), 0u) << after[0];
}

// Hidden (as /HD leaves it), the station answers finds without drawing them;
// when the controller asks for the window, it shows the last frame with the
// last result, as a window shown all along would.
TEST(StationWindow, HiddenStationShowsItsLastFindWhenShown)
{
    WindowStation w("width=640;height=480;background=200;circle=320,240,25");
    CMainFrame& f = w.Frame();
    CircleMethod(f, 0.25, 100.0, 200, 300);
    w.window->hide();
    g_bHiddenModeActive = true;
    CTelvaneViewWidget* view = w.window->View();

    w.s.m_f.Command("VT");
    w.Dispatch(); // the result is shown after the reply
    ASSERT_EQ(w.s.m_f.Replies().size(), 1u);
    EXPECT_EQ(w.s.m_f.Replies()[0].rfind("VT1,", 0), 0u) << w.s.m_f.Replies()[0];
    ASSERT_TRUE(State(f).m_bShowResult);
    EXPECT_FALSE(w.window->isVisible());
    EXPECT_TRUE(view->ViewState().IsPending()) << "nothing drawn for a hidden window";

    f.PostMessage(WM_SHOW_UI);
    w.Dispatch();
    ASSERT_TRUE(w.window->isVisible());
    EXPECT_FALSE(view->ViewState().IsPending());
    CTelvaneView shownAllAlong;
    shownAllAlong.RefreshImage(f.ViewSourceNow(), f.ViewFlags());
    CTelvaneView& shown = view->View();
    ASSERT_EQ(shown.PictureWidth(), 640);
    ASSERT_EQ(shown.PictureHeight(), 480);
    EXPECT_EQ(std::memcmp(shown.m_pDisplayBits.get(), shownAllAlong.m_pDisplayBits.get(), 640u * 480u * 4u), 0);
    // The found circle's bounds in cyan and the frame's grey elsewhere.
    EXPECT_EQ(shown.PixelAt(State(f).m_rcFound.m_nFirstI, State(f).m_rcFound.m_nFirstJ) & 0xFFFFFF,
              0x00FFFFu);
    EXPECT_EQ(shown.PixelAt(10, 10) & 0xFFFFFF, 200u * 0x010101u);
}

TEST(StationWindow, ThresholdDialogFindsAThresholdTheSearchAccepts)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    // Teach the cross from a snapshot, then look for it on a darker sheet.
    ASSERT_TRUE(f.OpenCamera(ModeFull, false) && f.CaptureFrame());
    f.CreateFiducialFromSelection(190, 270, 291, 371);
    ASSERT_TRUE(State(f).m_fiducial.IsValid());
    w.s.m_lib.Configure("background=120;clear_shapes;cross=200,300,80,14,20");
    Prefs(f).m_bManualThreshold = false;
    Prefs(f).m_nThresholdVal = 77;

    w.window->Command(ID_THRESHOLD_CONTROL)->trigger();
    w.Dispatch();
    auto* dialog = static_cast<CDlgThreshold*>(w.window->ControlDialog(ID_THRESHOLD_CONTROL));
    ASSERT_TRUE(dialog->isVisible());
    QTest::mouseClick(Button(dialog, "Find Threshold Value ( if Fiducial in View )"), Qt::LeftButton);
    w.Dispatch();

    const int found = dialog->Rules().m_nSlider;
    EXPECT_GT(found, 20);
    EXPECT_LT(found, 120);
    EXPECT_EQ(dialog->m_pValue->text().toInt(), found);
    // The stored preferences are as they were; the found mark is shown.
    EXPECT_FALSE(Prefs(f).m_bManualThreshold);
    EXPECT_EQ(Prefs(f).m_nThresholdVal, 77);
    EXPECT_TRUE(State(f).m_bShowResult);
    EXPECT_NEAR(State(f).m_nFoundI, 250, 2); // the template's corner: the cross is 50 pixels into it
    EXPECT_NEAR(State(f).m_nFoundJ, 150, 2);

    // "Set" keeps it, and a search at that threshold finds the mark.
    QTest::mouseClick(Button(dialog, "Set"), Qt::LeftButton);
    w.Dispatch();
    EXPECT_TRUE(Prefs(f).m_bManualThreshold);
    EXPECT_EQ(Prefs(f).m_nThresholdVal, found);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(f.FindBestMatch(0, false, true));
    EXPECT_NEAR(State(f).m_nFoundI, 250, 2); // the template's corner: the cross is 50 pixels into it
    EXPECT_NEAR(State(f).m_nFoundJ, 150, 2);
}

// On a clean mark every threshold from 250 down to just above the sheet's
// grey scores alike; the one kept is inside that range, not its edge, and the
// digitized view there shows the mark on white.
TEST(StationWindow, ThresholdSweepKeepsTheMiddleOfATie)
{
    WindowStation w(kCrossScene); // a grey-200 sheet with a dark cross
    CMainFrame& f = w.Frame();
    ASSERT_NO_FATAL_FAILURE(TeachCross(f));
    w.window->Command(ID_THRESHOLD_CONTROL)->trigger();
    w.Dispatch();
    auto* dialog = static_cast<CDlgThreshold*>(w.window->ControlDialog(ID_THRESHOLD_CONTROL));
    ASSERT_TRUE(dialog->isVisible());
    QTest::mouseClick(Button(dialog, "Find Threshold Value ( if Fiducial in View )"), Qt::LeftButton);
    w.Dispatch();
    const int found = dialog->m_pSlider->value();
    EXPECT_GT(found, 205);
    EXPECT_LT(found, 250);
    EXPECT_EQ(dialog->m_pValue->text().toInt(), found);
    EXPECT_TRUE(State(f).m_bShowResult);
    EXPECT_NEAR(State(f).m_nFoundI, 190, 2);
    EXPECT_NEAR(State(f).m_nFoundJ, 270, 2);
    // The search's digitized frame at the value kept: the cross black on white.
    const std::size_t pixels = std::size_t(State(f).m_picDigitized.m_nWidth) * std::size_t(State(f).m_picDigitized.m_nHeight);
    const std::size_t black = State(f).m_picDigitized.GetPixelValCount(0);
    EXPECT_GT(black, 1000u);
    EXPECT_LT(black, pixels / 10) << "the sheet is white, the cross black";
    QTest::mouseClick(Button(dialog, "Cancel"), Qt::LeftButton);
    w.Dispatch();
}

namespace
{
void WithFileDialog(const std::function<void(QFileDialog&)>& inside) { WhenShown<QFileDialog>(inside); }
} // namespace

// On a fresh station the frame saves under the name offered, and Open Image
// File starts in the folder of the saved frames.
TEST(StationWindow, SaveFrameUnderTheOfferedNameOnAFreshStation)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    ASSERT_TRUE(f.OpenCamera(ModeFull, false) && f.CaptureFrame());
    const fs::path offered = State(f).m_strFramePath;
    ASSERT_FALSE(fs::exists(offered.parent_path())) << "the data root is fresh";

    std::string shownFolder;
    WithFileDialog([&](QFileDialog& dialog) {
        shownFolder = dialog.directory().absolutePath().toStdString();
        static_cast<QDialog&>(dialog).accept(); // Save, with the name offered
    });
    w.window->Command(ID_SAVE_FRAME)->trigger();
    w.Dispatch();
    EXPECT_EQ(shownFolder, offered.parent_path().string());
    EXPECT_TRUE(fs::is_regular_file(offered));
    EXPECT_GT(fs::file_size(offered), 1000u);
    EXPECT_EQ(w.window->PaneText(PANE_STATUS).toStdString().find("Failed"), std::string::npos)
        << w.window->PaneText(PANE_STATUS).toStdString();

    fs::remove_all(offered.parent_path());
    shownFolder.clear();
    WithFileDialog([&](QFileDialog& dialog) {
        shownFolder = dialog.directory().absolutePath().toStdString();
        dialog.reject();
    });
    w.window->Command(ID_OPEN_IMAGE_FILE)->trigger();
    w.Dispatch();
    EXPECT_EQ(shownFolder, offered.parent_path().string());
}

// The digitized view follows the threshold whatever sets it: a typed value,
// the thumb while it is dragged, and each step of the sweep, which the
// slider and the edit show as it goes.
TEST(StationWindow, ThresholdDialogAppliesWhatMovesTheSlider)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    ASSERT_NO_FATAL_FAILURE(TeachCross(f));
    w.window->Command(ID_THRESHOLD_CONTROL)->trigger();
    w.Dispatch();
    auto* dialog = static_cast<CDlgThreshold*>(w.window->ControlDialog(ID_THRESHOLD_CONTROL));
    ASSERT_TRUE(dialog->isVisible());
    dialog->m_pDigitize->click();
    w.Dispatch();
    // The background is 200: black at or above it, white below.
    auto background = [&] { return int(w.window->View()->View().PixelAt(10, 10) & 0xFF); };
    const int before = background();

    dialog->m_pValue->selectAll();
    QTest::keyClicks(dialog->m_pValue, "220");
    w.Dispatch();
    EXPECT_EQ(dialog->m_pSlider->value(), 220);
    EXPECT_NE(background(), before) << "the typed threshold reaches the view";
    const int at220 = background();

    // The thumb dragged back to 120, not yet let go.
    dialog->m_pSlider->setSliderDown(true);
    dialog->m_pSlider->setSliderPosition(120);
    w.Dispatch();
    EXPECT_EQ(dialog->m_pValue->text(), "120");
    EXPECT_NE(background(), at220) << "the frame follows the thumb";
    dialog->m_pSlider->setSliderDown(false);

    // The sweep shows every step it tries.
    std::vector<int> slider;
    std::vector<std::string> edit;
    QObject::connect(dialog->m_pSlider, &QSlider::valueChanged, [&](int v) { slider.push_back(v); });
    QObject::connect(dialog->m_pValue, &QLineEdit::textChanged,
                     [&](const QString& text) { edit.push_back(text.toStdString()); });
    QTest::mouseClick(Button(dialog, "Find Threshold Value ( if Fiducial in View )"), Qt::LeftButton);
    w.Dispatch();
    EXPECT_GE(slider.size(), 3u);
    EXPECT_GE(edit.size(), 3u);
    ASSERT_FALSE(slider.empty());
    EXPECT_EQ(slider.front(), 250) << "the sweep of a bright frame starts at 250";
    QTest::mouseClick(Button(dialog, "Cancel"), Qt::LeftButton);
    w.Dispatch();

    // The histogram's Min thumb dragged to 210 clips the background while it moves.
    w.window->UpdateCommands();
    w.window->Command(ID_HISTOGRAM_CONTROL)->trigger();
    w.Dispatch();
    auto* histogram = static_cast<CDlgHistogram*>(w.window->ControlDialog(ID_HISTOGRAM_CONTROL));
    ASSERT_TRUE(histogram->isVisible());
    EXPECT_EQ(background(), 200);
    histogram->m_pMin->setSliderDown(true);
    histogram->m_pMin->setSliderPosition(210);
    w.Dispatch();
    EXPECT_EQ(background(), 210);
    histogram->m_pMin->setSliderDown(false);
    QTest::mouseClick(Button(histogram, "Cancel"), Qt::LeftButton);
    w.Dispatch();
}

TEST(StationWindow, SettingsDialogConfigureFollowsThePlugin)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    struct Seen
    {
        bool shown = false, enabled = false;
        std::string message;
    };
    // Opens the settings from the menu, presses "Configure..." when it can,
    // and leaves with Cancel.
    auto open = [&] {
        Seen seen;
        // The dialog runs its own event loop; this looks in from there.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            CDlgSettings* dialog = nullptr;
            for (QDialog* d : w.window->findChildren<QDialog*>())
                if (auto* settings = dynamic_cast<CDlgSettings*>(d); settings && settings->isVisible())
                    dialog = settings;
            if (!dialog)
                return;
            poll.stop();
            seen.shown = dialog->windowTitle() == "XMI Settings";
            seen.enabled = dialog->m_pConfigure->isEnabled();
            dialog->m_onMessage = [&](const std::string& text) { seen.message = text; };
            if (seen.enabled)
                dialog->m_pConfigure->click();
            dialog->reject();
        });
        poll.start(10);
        w.window->Command(ID_SETTINGS)->trigger();
        w.Dispatch();
        return seen;
    };

    // The smart camera's kind, with a plug-in that has a configuration.
    Prefs(f).m_nCameraType = 2;
    Seen seen = open();
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(seen.enabled);
    EXPECT_EQ(seen.message, "");
    ASSERT_EQ(w.s.m_lib.Calls("ConfigureCamera").size(), 1u) << w.s.m_lib.Log();
    EXPECT_NE(w.s.m_lib.Calls("ConfigureCamera")[0].find("Cutter"), std::string::npos);

    // The same kind, but the loaded library has no ConfigureCamera: the
    // operator is told, nothing is called.
    void* loaded = State(f).m_hCameraModule;
    void* bare = dlopen("KVRCamera_TestNoCreate.so", RTLD_NOW);
    ASSERT_NE(bare, nullptr) << dlerror();
    State(f).m_hCameraModule = bare;
    seen = open();
    State(f).m_hCameraModule = loaded;
    dlclose(bare);
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.message, "ConfigureCamera API not found in the camera dll.");
    EXPECT_EQ(w.s.m_lib.Calls("ConfigureCamera").size(), 1u);

    // A kind without a configuration keeps the button disabled.
    Prefs(f).m_nCameraType = 5;
    seen = open();
    EXPECT_TRUE(seen.shown);
    EXPECT_FALSE(seen.enabled);
    EXPECT_EQ(w.s.m_lib.Calls("ConfigureCamera").size(), 1u);
}

// The status line and the view tell of the frame on screen: a find that could
// not capture shows its failure and no earlier result; a frame put back by a
// tuning dialog does not get another frame's result drawn on it.
TEST(StationWindow, AFailedFindShowsTheFailureAndNoEarlierResult)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    ASSERT_NO_FATAL_FAILURE(TeachCross(f));
    CTelvaneViewWidget* view = w.window->View();
    auto status = [&] { return w.window->PaneText(PANE_STATUS).toStdString(); };
    // The template method draws a found result over a frame in blue alone.
    auto overlaid = [&] { return (view->View().PixelAt(10, 10) & 0xFFFFFF) != 200u * 0x010101u; };

    w.s.m_f.Command("VT");
    w.Dispatch();
    ASSERT_EQ(w.s.m_f.Replies().back().rfind("VT1,", 0), 0u) << w.s.m_f.Replies().back();
    EXPECT_EQ(status().rfind("Match ", 0), 0u) << status();
    EXPECT_TRUE(overlaid());

    // The camera is gone.
    w.s.m_lib.Configure("fail=Open,1000,1;fail=CaptureFrame,1000,1");
    w.s.m_f.Command("VT");
    w.Dispatch();
    EXPECT_EQ(w.s.m_f.Replies().back(), "VT0,4\r");
    EXPECT_EQ(status().find("Match"), std::string::npos) << status();
    // What the camera said of its last capture, as an error.
    EXPECT_EQ(status(), "Test camera is not open.");
    EXPECT_FALSE(overlaid());

    // Back again; Vt1 while the histogram dialog works on its copy of the
    // frame, then Cancel: the copy comes back without the result of the
    // frame that Vt1 took.
    w.s.m_lib.Configure("reset;" + std::string(kCrossScene));
    w.window->Command(ID_HISTOGRAM_CONTROL)->trigger();
    w.Dispatch();
    QDialog* histogram = w.window->ControlDialog(ID_HISTOGRAM_CONTROL);
    ASSERT_TRUE(histogram->isVisible());
    w.s.m_lib.Configure("clear_shapes;cross=200,300,80,14,30");
    w.s.m_f.Command("Vt1");
    w.Dispatch();
    ASSERT_EQ(w.s.m_f.Replies().back().rfind("Vt1,", 0), 0u) << w.s.m_f.Replies().back();
    EXPECT_TRUE(overlaid());
    QTest::mouseClick(Button(histogram, "Cancel"), Qt::LeftButton);
    w.Dispatch();
    EXPECT_FALSE(overlaid()) << "the frame put back is not the one the result was found in";
    EXPECT_FALSE(f.ViewSourceNow().bShowResult);
}

namespace
{
// Opens "XMI Settings" from the menu and runs inside in it; inside ends the dialog.
void WithSettingsDialog(WindowStation& w, const std::function<void(CDlgSettings&)>& inside)
{
    WhenShown<CDlgSettings>(inside);
    w.window->Command(ID_SETTINGS)->trigger();
    w.Dispatch();
}

// Lets the window's events and the station's queue run until done() or 5 s.
bool WaitFor(const std::function<bool()>& done)
{
    for (int k = 0; k < 500 && !done(); ++k)
        QTest::qWait(10);
    return done();
}

int LastShutterSet(const CTestCameraLib& lib)
{
    const std::vector<std::string> calls = lib.Calls("SetShutter value=");
    return calls.empty() ? -1 : std::atoi(calls.back().c_str() + std::strlen("SetShutter value="));
}
} // namespace

// The exposure typed in the settings reaches the camera and the open
// Exposure dialog, even when a find reopened the camera while the settings
// were open.
TEST(StationWindow, SettingsExposureReachesTheCameraAndTheExposureDialog)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    Prefs(f).m_nShutter = 350;
    ASSERT_NO_FATAL_FAILURE(TeachCross(f));
    w.window->Command(ID_EXPOSURE_CONTROL)->trigger();
    w.Dispatch();
    auto* exposure = static_cast<CDlgExposure*>(w.window->ControlDialog(ID_EXPOSURE_CONTROL));
    ASSERT_TRUE(exposure->isVisible());
    EXPECT_EQ(exposure->m_pSlider->value(), 350);

    WithSettingsDialog(w, [&](CDlgSettings& dialog) {
        dialog.m_pExposure->setValue(45);
        // The controller finds meanwhile: the camera is opened again.
        const std::size_t before = w.s.m_f.Replies().size();
        const std::string command = "VT";
        f.PostMessage(WM_VISION_COMMAND, 0, CopyVisionCommand(std::intptr_t(command.size()), command.c_str()));
        EXPECT_TRUE(WaitFor([&] { return w.s.m_f.Replies().size() > before; }));
        dialog.accept();
    });
    EXPECT_EQ(Prefs(f).m_nShutter, 45);
    EXPECT_EQ(LastShutterSet(w.s.m_lib), 45) << w.s.m_lib.Log();
    EXPECT_EQ(exposure->m_pSlider->value(), 45);
    EXPECT_EQ(exposure->windowTitle(), "Exposure (45)");
    // And the dialog's OK keeps it.
    QTest::mouseClick(exposure->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    w.Dispatch();
    EXPECT_EQ(Prefs(f).m_nShutter, 45);
}

namespace
{
// Presses the panel's Edit and runs inside in "Color Parameters"; inside ends it.
void WithColorParameters(WindowStation& w, const std::function<void(CDlgFidColorParams&)>& inside)
{
    WhenShown<CDlgFidColorParams>(inside);
    QTest::mouseClick(Button(w.window.get(), "Edit"), Qt::LeftButton);
    w.Dispatch();
}
} // namespace

// A template file that does not load leaves the box, the panel and the
// template that were there.
TEST(StationWindow, ATemplateThatDoesNotLoadLeavesTheCurrentOne)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    WriteTemplate(f, "1_a", 190, 270, 291, 371);
    WriteFile(CMainFrameTestPeer::FiducialPath(f, "2_broken"), "BM not a bitmap");
    CMainFrameTestPeer::ListFiducialFiles(f);
    ChooseTemplate(w, 0);
    ASSERT_TRUE(State(f).m_fiducial.IsValid());
    const QString info = w.window->FiducialInfo()->toPlainText();
    ChooseTemplate(w, 1);
    EXPECT_EQ(w.window->Combo()->currentText(), "1_a");
    EXPECT_EQ(State(f).m_panel.m_strText, "1_a");
    EXPECT_TRUE(State(f).m_fiducial.IsValid());
    EXPECT_EQ(State(f).m_fiducial.m_picTemplate.m_nWidth, 101);
    EXPECT_EQ(w.window->FiducialInfo()->toPlainText(), info);
    EXPECT_TRUE(w.window->StatusErrorIconShown()) << w.window->PaneText(PANE_STATUS).toStdString();
}

// The edge fuzz typed goes through the slider's range into the template and
// its file; text that is no number is refused with a word, not stored as 0.
TEST(StationWindow, TypedEdgeFuzzIsTheSlidersAndNonsenseIsRefused)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    WriteTemplate(f, "1_a", 190, 270, 291, 371);
    CMainFrameTestPeer::ListFiducialFiles(f);
    ChooseTemplate(w, 0);
    ASSERT_TRUE(State(f).m_fiducial.IsValid());
    const int fuzzBefore = State(f).m_fiducial.m_nEdgeFuzz;

    std::string told;
    WithColorParameters(w, [&](CDlgFidColorParams& dialog) {
        dialog.m_pFuzz->selectAll();
        QTest::keyClicks(dialog.m_pFuzz, "abc");
        AnswerNextBox(QMessageBox::Ok, &told);
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible()) << "the dialog stays for a number";
        dialog.reject();
    });
    EXPECT_EQ(told, "Invalid Edge Fuzz");
    EXPECT_EQ(State(f).m_fiducial.m_nEdgeFuzz, fuzzBefore);

    WithColorParameters(w, [&](CDlgFidColorParams& dialog) {
        dialog.m_pFuzz->selectAll();
        QTest::keyClicks(dialog.m_pFuzz, "25");
        EXPECT_EQ(dialog.m_pSlider->value(), 20);
        EXPECT_EQ(dialog.m_pFuzz->text(), "20");
        dialog.accept();
    });
    EXPECT_EQ(State(f).m_fiducial.m_nEdgeFuzz, 20);
    QTest::mouseClick(Button(w.window.get(), "Save"), Qt::LeftButton);
    w.Dispatch();
    CFiducial saved;
    ASSERT_TRUE(saved.Load(CMainFrameTestPeer::FiducialPath(f, "1_a")));
    EXPECT_EQ(saved.m_nEdgeFuzz, 20);
}

namespace
{
// A link whose connections are numbered, as after a controller reconnects;
// each text sent is recorded with the connection it went on.
class CNumberedLink : public CFakeLink
{
public:
    using CFakeLink::CFakeLink;
    class CChannel : public ITextChannel
    {
    public:
        std::int32_t Send(const char* text, std::int32_t length) override { return SendOn(0, text, length); }
        std::int32_t SendOn(LinkConnection connection, const char* text, std::int32_t) override
        {
            sent.emplace_back(connection, text);
            return 0;
        }
        std::vector<std::pair<LinkConnection, std::string>> sent;
    } channel;
    ITextChannel* GetTextChannel() override { return &channel; }
    LinkConnection GetConnection() const override { return connection; }
    LinkConnection connection = 5;
};
} // namespace

// The controller that asked for the selection hears of its end, on its own
// connection; a controller that came since hears nothing it did not ask for.
TEST(StationWindow, SelectionAnswerGoesToTheControllerThatAsked)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    CNumberedLink link(w.s.m_f.m_settingsPath.string());
    IControllerLink* own = State(f).m_pController;
    State(f).m_pController = &link;
    auto command = [&](const std::string& text) {
        f.PostMessage(WM_VISION_COMMAND, 0, CopyVisionCommand(std::intptr_t(text.size()), text.c_str()),
                      link.connection);
        w.Dispatch();
    };
    struct Case
    {
        const char* name;
        bool save;
        const char* answer;
    };
    for (const Case& c : {Case{"saved", true, "S12\r"}, Case{"cancelled", false, "S-1\r"}})
    {
        SCOPED_TRACE(c.name);
        link.connection = 5;
        command("VP12");
        ASSERT_TRUE(State(f).m_bSelecting);
        link.connection = 6; // the controller went and another came
        link.channel.sent.clear();
        if (c.save)
        {
            QWidget* port = w.window->View()->viewport();
            QTest::mousePress(port, Qt::LeftButton, {}, w.At(190, 270));
            QTest::mouseMove(port, w.At(290, 370));
            QTest::mouseRelease(port, Qt::LeftButton, {}, w.At(290, 370));
            QTest::mouseClick(Button(w.window.get(), "Save"), Qt::LeftButton);
        }
        else
            QTest::mouseClick(Button(w.window->WaitingStrip(), "Cancel"), Qt::LeftButton);
        w.Dispatch();
        EXPECT_FALSE(State(f).m_bSelecting);
        using Sent = std::vector<std::pair<LinkConnection, std::string>>;
        EXPECT_EQ(link.channel.sent, (Sent{{5, c.answer}}));
    }
    State(f).m_pController = own;
}

namespace
{
// Whether a screen pixel near p (within one pixel) has the colour.
bool ColourNear(const QImage& shot, QPoint p, QRgb colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const QPoint q = p + QPoint(dx, dy);
            if (shot.rect().contains(q) && (shot.pixel(q) & 0xFFFFFF) == (colour & 0xFFFFFF))
                return true;
        }
    return false;
}

// The sides of a picture box (rows i0..i1, columns j0..j1) on screen that show
// the colour at every sample along them; 4 when the whole box is there.
int SidesShown(CTelvaneViewWidget* view, int i0, int j0, int i1, int j1, QRgb colour)
{
    const CTelvaneView& v = view->View();
    const QImage shot = view->viewport()->grab().toImage();
    auto X = [&](double j) { return int(std::lround(v.OriginX() + (j - v.m_nScrollX) * v.m_dZoom)); };
    auto Y = [&](double i) { return int(std::lround(v.OriginY() + (i - v.m_nScrollY) * v.m_dZoom)); };
    int sides = 0;
    for (int side = 0; side < 4; ++side)
    {
        bool all = true;
        for (int k = 1; k < 20 && all; ++k)
        {
            const double t = k / 20.0;
            QPoint p;
            switch (side)
            {
            case 0: p = {X(j0), Y(i0 + t * (i1 + 1 - i0))}; break;     // left
            case 1: p = {X(j1 + 1), Y(i0 + t * (i1 + 1 - i0))}; break; // right
            case 2: p = {X(j0 + t * (j1 + 1 - j0)), Y(i0)}; break;     // top
            default: p = {X(j0 + t * (j1 + 1 - j0)), Y(i1 + 1)}; break; // bottom
            }
            all = ColourNear(shot, p, colour);
        }
        sides += all ? 1 : 0;
    }
    return sides;
}

void CtrlWheel(QWidget* port, QPoint at, int steps)
{
    QWheelEvent wheel(QPointF(at), QPointF(port->mapToGlobal(at)), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(port, &wheel);
}
} // namespace

// The result stays crisp at every zoom: at best fit, where a line one picture
// pixel wide falls between screen pixels, every side of the found box is
// drawn; the live feed shows the last result until the View toggle turns it off.
TEST(StationWindow, ResultOverlayIsCrispAtEveryZoomAndOverTheLiveFeed)
{
    WindowStation w("width=1600;height=1200;background=200;circle=800,600,100");
    CMainFrame& f = w.Frame();
    CircleMethod(f, 0.5, 200.0, 600, 800);
    w.window->resize(1000, 700);
    CTelvaneViewWidget* view = w.window->View();
    w.s.m_f.Command("VT");
    w.Dispatch();
    ASSERT_EQ(w.s.m_f.Replies().back().rfind("VT1,", 0), 0u) << w.s.m_f.Replies().back();
    w.window->Command(ID_BEST_FIT)->trigger();
    w.Dispatch();
    ASSERT_LT(view->View().m_dZoom, 0.5);
    const CPictRgn r = State(f).m_rcFound;
    const QRgb cyan = qRgb(0, 255, 255);
    EXPECT_EQ(SidesShown(view, r.m_nFirstI, r.m_nFirstJ, r.m_nLastI, r.m_nLastJ, cyan), 4);
    // Zoomed in, the lines stay lines, not bands of picture pixels.
    w.window->Command(ID_NORMAL_SIZE)->trigger();
    w.Dispatch();
    for (int k = 0; k < 5; ++k)
        w.window->Command(ID_ZOOM_IN)->trigger();
    w.Dispatch();
    ASSERT_GT(view->View().m_dZoom, 2.0);
    view->View().m_nScrollX = std::clamp(r.m_nFirstJ - 20, 0, view->View().m_nRangeX);
    view->View().m_nScrollY = std::clamp(r.m_nFirstI - 20, 0, view->View().m_nRangeY);
    view->Sync();
    {
        const CTelvaneView& v = view->View();
        const QImage shot = view->viewport()->grab().toImage();
        const int x = int(std::lround(v.OriginX() + (r.m_nFirstJ - v.m_nScrollX) * v.m_dZoom));
        const int y = int(std::lround(v.OriginY() + (r.m_nFirstI + 30 - v.m_nScrollY) * v.m_dZoom));
        EXPECT_TRUE(ColourNear(shot, {x, y}, cyan));
        EXPECT_FALSE(ColourNear(shot, {x + 6, y}, cyan)) << "two screen pixels wide, not a picture pixel";
    }

    // The live feed: the last result over the live picture, dashed.
    w.window->Command(ID_BEST_FIT)->trigger();
    w.window->Command(ID_LIVE_CAMERA)->trigger();
    w.Dispatch();
    ASSERT_TRUE(State(f).m_bLive);
    f.OnTimer(1);
    w.Dispatch();
    EXPECT_FALSE(State(f).m_bShowResult) << "a live frame is not the one the result was found in";
    EXPECT_TRUE(view->View().OverlayIsLive());
    EXPECT_EQ(view->View().Overlay().size(), 2u) << "the expected size and the found bounds";
    QImage shot = view->viewport()->grab().toImage();
    const CTelvaneView& v = view->View();
    const QPoint centre(int(v.OriginX() + (r.m_nFirstJ - v.m_nScrollX) * v.m_dZoom),
                        int(v.OriginY() + ((r.m_nFirstI + r.m_nLastI) / 2.0 - v.m_nScrollY) * v.m_dZoom));
    bool seen = false;
    for (int dy = -6; dy <= 6 && !seen; ++dy)
        seen = ColourNear(shot, centre + QPoint(0, dy), cyan);
    EXPECT_TRUE(seen);
    w.window->LiveOverlayCommand()->trigger();
    w.Dispatch();
    EXPECT_TRUE(view->View().Overlay().empty());
    f.StopLive(false);
}

// Zoom follows the cursor, the status bar tells the zoom, best fit stays the
// best fit as the window grows, a small picture sits in the middle and the
// readout is blank over the margin around it.
TEST(StationWindow, ViewZoomsAtTheCursorAndCentresASmallPicture)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    ASSERT_TRUE(f.OpenCamera(ModeFull, false) && f.CaptureFrame());
    f.RefreshImage(0);
    CTelvaneViewWidget* view = w.window->View();
    QWidget* port = view->viewport();
    w.window->Command(ID_NORMAL_SIZE)->trigger();
    w.Dispatch();
    EXPECT_EQ(w.window->ZoomText(), "100 %");
    for (int k = 0; k < 3; ++k)
        w.window->Command(ID_ZOOM_IN)->trigger();
    w.Dispatch();

    // The picture pixel under the cursor stays under it.
    const QPoint at(300, 200);
    int i0 = 0, j0 = 0, i1 = 0, j1 = 0;
    auto under = [&](int& i, int& j) {
        const CTelvaneView& v = view->View();
        return v.PictureAt(at.x() - v.OriginX(), at.y() - v.OriginY(), i, j);
    };
    ASSERT_TRUE(under(i0, j0));
    CtrlWheel(port, at, 1);
    w.Dispatch();
    ASSERT_TRUE(under(i1, j1));
    EXPECT_NEAR(i1, i0, 1);
    EXPECT_NEAR(j1, j0, 1);
    EXPECT_EQ(w.window->ZoomText().toStdString(), std::to_string(int(std::lround(view->View().m_dZoom * 100))) + " %");

    // Best fit, kept as the window grows.
    w.window->Command(ID_BEST_FIT)->trigger();
    w.Dispatch();
    const double fitted = view->View().m_dZoom;
    EXPECT_EQ(w.window->ZoomText().toStdString(), "Best fit " + std::to_string(int(std::lround(fitted * 100))) + " %");
    w.window->resize(1400, 1000);
    w.Dispatch();
    EXPECT_GT(view->View().m_dZoom, fitted);
    EXPECT_NEAR(view->View().m_dZoom,
                std::min(port->width() / 640.0, port->height() / 480.0), 1e-9);

    // At normal size the 640 x 480 frame is smaller than the view: centred, black round it.
    w.window->Command(ID_NORMAL_SIZE)->trigger();
    w.Dispatch();
    const CTelvaneView& v = view->View();
    ASSERT_GT(v.OriginX(), 10);
    ASSERT_GT(v.OriginY(), 10);
    EXPECT_EQ(v.OriginX(), (port->width() - 640) / 2);
    const QImage shot = port->grab().toImage();
    EXPECT_EQ(shot.pixel(v.OriginX() / 2, v.OriginY() / 2) & 0xFFFFFF, 0u);
    EXPECT_EQ(qBlue(shot.pixel(v.OriginX() + 5, v.OriginY() + 5)), 200);
    // The readout: the pixel under the mouse, and nothing over the margin.
    QTest::mouseMove(port, QPoint(v.OriginX() + 10, v.OriginY() + 20));
    EXPECT_EQ(w.window->PaneText(PANE_CURSOR), "10 , 20");
    EXPECT_EQ(w.window->PaneText(PANE_COLOR), "200");
    QTest::mouseMove(port, QPoint(v.OriginX() / 2, v.OriginY() / 2));
    EXPECT_EQ(w.window->PaneText(PANE_CURSOR), "");
    EXPECT_EQ(w.window->PaneText(PANE_COLOR), "");
}

// The window at its smallest still has the panel, the view, the waiting
// strip's Cancel and a message pane that holds its prompts; the toolbar fits
// 1066 pixels; the status line reads well and tells of a save that worked.
TEST(StationWindow, LayoutStaysUsableAndTheStatusLineReadsWell)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    w.window->resize(w.window->minimumSize());
    w.s.m_f.Command("VP5");
    w.Dispatch();
    QPushButton* cancel = Button(w.window->WaitingStrip(), "Cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isVisible());
    const QRect inWindow(cancel->mapTo(w.window.get(), QPoint(0, 0)), cancel->size());
    EXPECT_TRUE(w.window->rect().contains(inWindow)) << "Cancel is on the window";
    EXPECT_GE(w.window->View()->width(), 320);
    EXPECT_TRUE(Button(w.window.get(), "Save")->isVisible());
    QLabel* message = nullptr;
    for (QLabel* label : w.window->statusBar()->findChildren<QLabel*>())
        if (label->text().isEmpty() && (!message || label->width() > message->width()))
            message = label;
    ASSERT_NE(message, nullptr);
    const QString prompt = "Display program information, version number and copyright";
    EXPECT_GE(message->width(), message->fontMetrics().horizontalAdvance(prompt));
    // A command's prompt, as the mouse over it shows it, lands in that pane.
    w.window->statusBar()->showMessage(prompt);
    w.Dispatch();
    EXPECT_EQ(w.window->PaneText(PANE_MESSAGE), prompt);
    EXPECT_GE(message->width(), message->fontMetrics().horizontalAdvance(prompt));
    w.window->statusBar()->clearMessage();
    QTest::mouseClick(cancel, Qt::LeftButton);
    w.Dispatch();

    // The toolbar at 1066 pixels: nothing overflows into its extension menu.
    w.window->resize(1066, 768);
    w.Dispatch();
    QToolButton* more = w.window->ToolBar()->findChild<QToolButton*>("qt_toolbar_ext_button");
    EXPECT_TRUE(!more || !more->isVisible()) << "the toolbar overflows";
    for (QAction* action : w.window->ToolBar()->actions())
    {
        if (!action->isSeparator() && action->isVisible())
        {
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    }

    // Joined messages read with a space; a Save that worked says so and
    // takes the error icon of a refused one away.
    f.SetStatusText("Camera not connected.Failed to connect to camera.", true);
    EXPECT_EQ(w.window->PaneText(PANE_STATUS), "Camera not connected. Failed to connect to camera.");
    EXPECT_TRUE(w.window->StatusErrorIconShown());
    ASSERT_NO_FATAL_FAILURE(TeachCross(f));
    w.window->Combo()->lineEdit()->selectAll();
    QTest::keyClicks(w.window->Combo(), "x_no_number");
    QTest::mouseClick(Button(w.window.get(), "Save"), Qt::LeftButton);
    w.Dispatch();
    EXPECT_TRUE(w.window->StatusErrorIconShown());
    w.window->Combo()->lineEdit()->selectAll();
    QTest::keyClicks(w.window->Combo(), "3_mark");
    QTest::mouseClick(Button(w.window.get(), "Save"), Qt::LeftButton);
    w.Dispatch();
    EXPECT_EQ(w.window->PaneText(PANE_STATUS).toStdString(), "Fiducial saved to " + CMainFrameTestPeer::FiducialPath(f, "3_mark") + ".");
    EXPECT_FALSE(w.window->StatusErrorIconShown());
    // A snapshot that worked clears an earlier error too.
    f.SetStatusText("Something failed.", true);
    w.window->Command(ID_SNAPSHOT)->trigger();
    w.Dispatch();
    EXPECT_FALSE(w.window->StatusErrorIconShown());
}

namespace
{
class CQuietPresenter : public IKVRMailPresenter
{
public:
    bool Start(const std::string& program, const std::vector<std::string>&) override
    {
        started.push_back(program);
        return false;
    }
    bool Exists(const std::string&) override { return false; }
    std::string MailtoHandler() override { return ""; }
    void Tell(const std::string& text) override { told += text; }
    std::vector<std::string> started;
    std::string told;
};

fs::path NewestReport(const fs::path& folder)
{
    fs::path newest;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".eml" &&
            (newest.empty() || fs::last_write_time(entry.path()) >= fs::last_write_time(newest)))
            newest = entry.path();
    return newest;
}
} // namespace

TEST(StationWindow, ProblemReportCarriesTheStationsFiles)
{
    WindowStation w(kCrossScene);
    CMainFrame& f = w.Frame();
    CQuietPresenter presenter;
    KVRSetMailPresenter(&presenter);

    ASSERT_TRUE(f.OpenCamera(ModeFull, false) && f.CaptureFrame());
    State(f).m_strFramePath = w.s.m_f.m_roots.Path("frame.bmp").string();
    f.SaveFrame();
    ASSERT_TRUE(fs::exists(State(f).m_strFramePath));
    LogInfo("Before the problem report.");
    theErrorReporter.ReportToMasterLog("Master log line before the report.", __FILE__, __LINE__);

    struct Case
    {
        const char* name;
        bool logVanishes;
    };
    for (const Case& c : {Case{"all files", false}, Case{"the temporary log vanished", true}})
    {
        SCOPED_TRACE(c.name);
        presenter.told.clear();
        const fs::path reports = GetApplicationDataPath("Reports", true);
        fs::remove_all(reports);
        const std::string tempLog = theErrorReporter.GetTempLogPath();
        if (c.logVanishes)
            fs::remove(tempLog);
        w.window->Command(ID_REPORT_PROBLEM)->trigger();
        w.Dispatch();
        const fs::path eml = NewestReport(reports);
        ASSERT_FALSE(eml.empty()) << presenter.told;
        EXPECT_NE(presenter.told.find(eml.string()), std::string::npos) << presenter.told;
        EXPECT_TRUE(presenter.started.empty());

        const std::string settings = State(f).m_pController->GetSettingsDocument()->GetFileName();
        const fs::path versions = fs::path(GetApplicationDataPath()).parent_path() / "Versions.txt";
        const std::string program = ToFileName(GetModulePathName());
        std::vector<std::string> args = {KVR_MIME_CHECK, eml.string(), "Problem report: ",
                                         c.logVanishes ? "Could not be attached:|" + tempLog : program};
        auto name = [](const std::string& p) { return fs::path(p).filename().string(); };
        args.push_back(name(settings) + "|application/xml|" + settings);
        args.push_back("frame.bmp|image/bmp|" + State(f).m_strFramePath);
        // The logs go on growing after the report: their first bytes match.
        if (!c.logVanishes)
            args.push_back(name(tempLog) + "|text/html|" + tempLog + "|prefix");
        args.push_back(name(theErrorReporter.GetMasterLogPath()) + "|text/html|" +
                       theErrorReporter.GetMasterLogPath() + "|prefix");
        args.push_back("Versions.txt|text/plain|" + versions.string());
        EXPECT_EQ(LaunchApp(KVR_PYTHON, args, true), 0) << ReadFile(eml).substr(0, 3000);
        EXPECT_FALSE(ReadFile(versions).empty());
    }
    KVRSetMailPresenter(nullptr);
}

// Tools > Record Finds records the window's own find; the problem report then
// carries the recorded finds as Recordings.zip, byte for byte.
TEST(StationWindow, RecordedFindsTravelWithTheProblemReport)
{
    WindowStation w("width=640;height=480;background=200;clear_shapes;circle=320,240,25");
    CMainFrame& f = w.Frame();
    CQuietPresenter presenter;
    KVRSetMailPresenter(&presenter);
    Prefs(f).m_nFindMethod = 0;
    Prefs(f).m_dDiameter = 0.25;
    Prefs(f).m_dResolutionX = Prefs(f).m_dResolutionY = 100.0;
    ASSERT_TRUE(f.OpenCamera(ModeFull, false) && f.CaptureFrame());

    QAction* record = w.window->Command(ID_RECORD_FINDS);
    ASSERT_NE(record, nullptr);
    record->trigger();
    w.Dispatch();
    EXPECT_TRUE(f.Preferences().m_bRecordFinds);
    w.window->Command(ID_FIND_FIDUCIAL)->trigger();
    w.Dispatch();
    CMainFrameTestPeer::FindRecorder(f).Flush();
    const fs::path ring = GetApplicationDataPath("Recordings", false);
    const std::vector<fs::path> records = ListFindRecords(ring);
    ASSERT_EQ(records.size(), 1u);
    FindRecord found;
    std::string error;
    const std::string line = ReadFile(records[0]);
    ASSERT_TRUE(FromJsonLine(line.substr(0, line.find('\n')), found, error)) << error;
    EXPECT_EQ(found.kind, FindKind::Menu);
    EXPECT_EQ(found.outcome, 0);
    EXPECT_NEAR(found.found.foundJ, 320, 1);
    EXPECT_NEAR(found.found.foundI, 240, 1);

    const fs::path reports = GetApplicationDataPath("Reports", true);
    fs::remove_all(reports);
    const bool logged = fs::exists(theErrorReporter.GetTempLogPath());
    w.window->Command(ID_REPORT_PROBLEM)->trigger();
    w.Dispatch();
    const fs::path eml = NewestReport(reports);
    ASSERT_FALSE(eml.empty()) << presenter.told;
    const fs::path zip = reports / "Recordings.zip";
    ASSERT_TRUE(fs::exists(zip));
    const std::string program = ToFileName(GetModulePathName());
    const std::string settings = State(f).m_pController->GetSettingsDocument()->GetFileName();
    auto name = [](const std::string& p) { return fs::path(p).filename().string(); };
    const std::string tempLog = theErrorReporter.GetTempLogPath(), master = theErrorReporter.GetMasterLogPath();
    // The station's own files as the report test checks them; the recording last.
    std::vector<std::string> args = {KVR_MIME_CHECK, eml.string(), "Problem report: ", program,
                                     name(settings) + "|application/xml|" + settings};
    if (logged)
        args.push_back(name(tempLog) + "|text/html|" + tempLog + "|prefix");
    else
        args[3] = "Could not be attached:|" + tempLog;
    args.push_back(name(master) + "|text/html|" + master + "|prefix");
    args.push_back("Versions.txt|text/plain|" +
                   (fs::path(GetApplicationDataPath()).parent_path() / "Versions.txt").string());
    args.push_back("Recordings.zip|application/zip|" + zip.string());
    EXPECT_EQ(LaunchApp(KVR_PYTHON, args, true), 0)
        << ReadFile(eml).substr(0, 3000);

    // Switched off again from the menu, a find records nothing more.
    record->trigger();
    w.Dispatch();
    EXPECT_FALSE(f.Preferences().m_bRecordFinds);
    w.window->Command(ID_FIND_FIDUCIAL)->trigger(); // hides the result
    w.window->Command(ID_FIND_FIDUCIAL)->trigger();
    w.Dispatch();
    CMainFrameTestPeer::FindRecorder(f).Flush();
    EXPECT_EQ(ListFindRecords(ring).size(), 1u);
    KVRSetMailPresenter(nullptr);
}

// The application lives on main's stack, so that it goes after every test
// and before the statics that Qt Test's input devices hang on.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    g_pApp = &app;
    const int rc = RUN_ALL_TESTS();
    g_pApp = nullptr;
    return rc;
}
