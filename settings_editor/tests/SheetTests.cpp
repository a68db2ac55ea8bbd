/*
 * Tests the settings sheet from its model up to the exported entry point. A typical model test
 * copies a fixture file, opens it, shows pages, changes a field, calls Accept and reads the file
 * back through a fresh CXCIFile. The recorder's services collect messages, notifications and
 * editor calls, so no real dialog or other program is involved unless a test puts the default
 * service back. The rule behind many of the checks is that a save needs a change, and then writes
 * the pages that were shown, leaving the values of the others as stored. The last two tests drive
 * the widgets and the modal call.
 */
#include "TestSupport.h"

#include "CDlgConnection.h"
#include "CDlgGeneral.h"
#include "CDlgNQS.h"
#include "CMainSheet.h"
#include "CSheetModel.h"
#include "CXCIFile.h"
#include "KVRXCIUI.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "KVRSystem.h"

#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

using namespace xciuitest;

TEST(SheetModel, EveryFieldReadsAsTheConnectionFileHoldsIt)
{
    fs::path dir = TestFolder();
    fs::path file = CopyFixture(dir, "Cutter.xci");
    CRecorder rec;
    CSheetModel model(rec.Services());
    ASSERT_TRUE(model.Open(file.string()));
    EXPECT_EQ(model.ConnectionName(), "Cutter");
    EXPECT_EQ(model.Caption(), "Settings    Cutter");
    // Shows each page first, so that the checks below see the fields of pages that were really
    // opened.
    for (int p = 0; p < CSheetModel::PageCount; ++p)
        model.ShowPage(CSheetModel::Page(p));

    const CConnectionFields& c = model.Connection();
    EXPECT_EQ(c.connectionFile, file.string());
    EXPECT_EQ(c.connectionType, "ByID");
    // The four blanks are not stored in the file: they are appended for display, as the table in
    // the next test shows.
    EXPECT_EQ(c.lastKnownAddress, "10.0.0.5    ");
    EXPECT_EQ(c.machineId, "QX-7781");
    EXPECT_EQ(c.preferTavi, "10.0.0.6");
    EXPECT_TRUE(c.multiPort);
    EXPECT_FALSE(c.debugMode) << "\"yes\" is not \"1\"";

    const CGeneralFields& g = model.General();
    EXPECT_EQ(g.machineSettings, "/data/XMI Files/Cutter.xmi");
    EXPECT_EQ(g.materialLibrary, "/data/MatLibs/Vinyl.xmd");
    EXPECT_EQ(g.jobHistory, "/data/Cutter.xjh");
    EXPECT_EQ(g.subroutines, "/data/Subs");
    EXPECT_FALSE(g.materialControlsShown) << "no material programs beside the host";

    const CJobFolderFields& j = model.JobFolders();
    EXPECT_EQ(j.dncRoot, "/jobs");
    EXPECT_EQ(j.inbox, "/jobs/in");
    EXPECT_EQ(j.outbox, "/jobs/out");
    EXPECT_EQ(j.digitize, "/jobs/dig");
    EXPECT_EQ(j.refreshRate, "4") << "absent: the default";
    EXPECT_TRUE(j.autoStart) << "2";
    EXPECT_FALSE(j.emptyOnExit) << "yes";
    EXPECT_FALSE(j.emptyOnStart) << "0";
    EXPECT_TRUE(j.convertCnc) << "leading integer 7";
    EXPECT_FALSE(j.autoLaunch) << "absent";
}

TEST(SheetModel, AddressAndCheckBoxRules)
{
    // Each case stores the same address, port, baud and parity, so the type alone decides what is
    // shown. The two address types show the address plus four blanks, "ByRS232" joins the three
    // port values, "ByModem" shows its own name, and an empty type shows nothing.
    struct Case
    {
        const char* type;
        const char* shown;
    } types[] = {
        {"ByIP", "10.0.0.5    "},
        {"ByID", "10.0.0.5    "},
        {"ByRS232", "COM1  Baud:9600  Parity:N"},
        {"ByModem", "ByModem"},
        {"", ""},
    };
    for (const Case& t : types)
    {
        CXCIFile xci;
        xci.SetConnectionType(t.type);
        xci.SetConnectionValue("IPAddress", "10.0.0.5");
        xci.SetConnectionValue("ComPort", "COM1");
        xci.SetConnectionValue("Baud", "9600");
        xci.SetConnectionValue("Parity", "N");
        EXPECT_EQ(CSheetModel::ReadConnection(xci).lastKnownAddress, t.shown) << t.type;
    }
    // Two rules turn stored text into a check mark. The Connection boxes need exactly "1"; the Job
    // Folders boxes take the leading integer and are set when it is not 0. So "01" is clear by the
    // first rule and set by the second, while "yes" has no leading integer and is clear by both.
    struct Check
    {
        const char* stored;
        bool exactOne;   // "MutiPort", "DebugMode"
        bool leadingInt; // the Job Folders boxes
    } checks[] = {{"1", true, true}, {"2", false, true}, {"yes", false, false}, {"", false, false},
                  {"0", false, false}, {"-1", false, true}, {"1 ", false, true}, {"01", false, true}};
    for (const Check& c : checks)
    {
        CXCIFile xci;
        xci.SetConnectionValue("MutiPort", c.stored);
        xci.SetConnectionValue("HotWatch_AutoStart", c.stored);
        EXPECT_EQ(CSheetModel::ReadConnection(xci).multiPort, c.exactOne) << "'" << c.stored << "'";
        EXPECT_EQ(CSheetModel::ReadJobFolders(xci).autoStart, c.leadingInt) << "'" << c.stored << "'";
    }
}

TEST(SheetModel, OkWritesTheShownPagesExactlyAndOnlyAfterAChange)
{
    fs::path dir = TestFolder();
    fs::path file = CopyFixture(dir, "Cutter.xci");
    std::string before = ReadAll(file);
    {
        CRecorder rec;
        CSheetModel model(rec.Services());
        ASSERT_TRUE(model.Open(file.string()));
        for (int p = 0; p < CSheetModel::PageCount; ++p)
            model.ShowPage(CSheetModel::Page(p));
        // Starts as true, so the false below proves that Accept sets it even when there is nothing
        // to write.
        bool saved = true;
        model.Accept(saved);
        EXPECT_FALSE(saved);
        EXPECT_TRUE(rec.notified.empty());
        EXPECT_EQ(ReadAll(file), before) << "an untouched sheet writes nothing";
    }
    CRecorder rec;
    CSheetModel model(rec.Services());
    ASSERT_TRUE(model.Open(file.string()));
    model.ShowPage(CSheetModel::PageGeneral);
    model.ShowPage(CSheetModel::PageJobFolders);
    // One box is changed, yet Accept writes both shown pages in full. Stored "2" for
    // HotWatch_AutoStart comes back as "1", "yes" for HotWatch_EmptyOnExit as "0", and the absent
    // AutoLaunch and refresh rate are written as "0" and "4".
    model.SetCheck(CSheetModel::CheckConvertCnc, false);
    EXPECT_TRUE(model.IsModified());
    bool saved = false;
    model.Accept(saved);
    EXPECT_TRUE(saved);
    ASSERT_EQ(rec.notified.size(), 1u);
    EXPECT_EQ(rec.notified[0], std::make_pair(MsgConnectionSaved, std::string("Cutter")));

    CXCIFile back;
    ASSERT_TRUE(back.Load(file.string()));
    // path selects the reader, since paths and plain values are fetched by different calls. The
    // default "<absent>" keeps a missing key apart from an empty value.
    struct Expect
    {
        const char* key;
        bool path;
        const char* value;
    } rows[] = {
        {"ConvertCNCToDXF", false, "0"},      {"HotWatch_AutoStart", false, "1"},
        {"HotWatch_EmptyOnExit", false, "0"}, {"HotWatch_EmptyOnStart", false, "0"},
        {"AutoLaunch", false, "0"},           {"HotWatch_RefreshRate", false, "4"},
        {"DNC_Root", true, "/jobs"},          {"HotWatch_Inbox", true, "/jobs/in"},
        {"HotWatch_Outbox", true, "/jobs/out"}, {"Digitize_Folder", true, "/jobs/dig"},
        {"XMIFile", true, "/data/XMI Files/Cutter.xmi"},
        {"XJB_File", true, "/data/MatLibs/Vinyl.xmd"}, // hidden controls still write it back
        {"JobHistoryFile", true, "/data/Cutter.xjh"},  {"Subroutines_Folder", true, "/data/Subs"},
        // The Connection page was never shown: its values stay as stored.
        {"MutiPort", false, "1"},             {"DebugMode", false, "yes"},
        {"PreferTavi", false, "10.0.0.6"},    {"Vendor", false, "kept"},
    };
    for (const Expect& r : rows)
        EXPECT_EQ(r.path ? back.GetPath(r.key, "<absent>") : back.GetConnectionValue(r.key, "<absent>"), r.value)
            << r.key;
    EXPECT_NE(ReadAll(file).find("<!-- hall 2 -->"), std::string::npos);
}

TEST(SheetModel, ConnectionPageEditsAreTrimmedAndWrittenAsOneOrZero)
{
    fs::path dir = TestFolder();
    fs::path file = CopyFixture(dir, "Cutter.xci");
    CRecorder rec;
    CSheetModel model(rec.Services());
    ASSERT_TRUE(model.Open(file.string()));
    model.ShowPage(CSheetModel::PageConnection);
    model.SetPreferTavi("  10.0.0.9 \t");
    // The box already reads as clear, because the stored "yes" is not "1"; the save still replaces
    // it with "0", since the shown page is written whole.
    model.SetCheck(CSheetModel::CheckDebugMode, false);
    bool saved = false;
    model.Accept(saved);
    ASSERT_TRUE(saved);
    CXCIFile back;
    ASSERT_TRUE(back.Load(file.string()));
    EXPECT_EQ(back.GetConnectionValue("PreferTavi"), "10.0.0.9");
    EXPECT_EQ(back.GetConnectionValue("MutiPort"), "1");
    EXPECT_EQ(back.GetConnectionValue("DebugMode"), "0");
    EXPECT_EQ(back.GetConnectionValue("IPAddress"), "10.0.0.5") << "shown, never written";
    EXPECT_EQ(back.GetConnectionValue("HotWatch_RefreshRate", "<absent>"), "<absent>") << "page not shown";
}

TEST(SheetModel, BrowseAnswersAndTheEditors)
{
    fs::path dir = TestFolder();
    fs::path file = CopyFixture(dir, "Cutter.xci");
    fs::path xmd = dir / "Vinyl.xmd";
    std::ofstream(xmd) << "<MatLib/>";
    CRecorder rec;
    CSheetModel model(rec.Services(dir.string()));
    ASSERT_TRUE(model.Open(file.string()));
    model.ShowPage(CSheetModel::PageGeneral);

    // A folder equal ignoring case is no change.
    model.ChooseFolder(CSheetModel::FolderSubroutines, "/DATA/subs");
    EXPECT_FALSE(model.IsModified());
    // The file itself may be missing, but its folder may not: this path is refused with one
    // message, while New.xmi below is accepted without existing.
    EXPECT_FALSE(model.ChooseMachineSettings((dir / "no such folder" / "a.xmi").string()));
    EXPECT_FALSE(model.IsModified());
    ASSERT_EQ(rec.told.size(), 1u);

    // A new machine-settings file is saved and announced at once.
    ASSERT_TRUE(model.ChooseMachineSettings((dir / "New.xmi").string()));
    // The immediate save does not clear the modified flag.
    EXPECT_TRUE(model.IsModified());
    EXPECT_EQ(model.General().machineSettings, (dir / "New.xmi").string());
    CXCIFile back;
    ASSERT_TRUE(back.Load(file.string()));
    EXPECT_EQ(back.GetPath("XMIFile"), (dir / "New.xmi").string());
    // The stored spelling is kept, as the choice of "/DATA/subs" did not count as a change.
    EXPECT_EQ(back.GetPath("Subroutines_Folder"), "/data/Subs");
    ASSERT_EQ(rec.notified.size(), 1u);
    EXPECT_EQ(rec.notified[0].first, MsgConnectionSaved);

    // The job history waits for OK.
    ASSERT_TRUE(model.ChooseJobHistory((dir / "Cutter.xjh").string()));
    ASSERT_TRUE(back.Load(file.string()));
    EXPECT_EQ(back.GetPath("JobHistoryFile"), "/data/Cutter.xjh");
    // Works on the path held by the model, which the file does not have yet.
    model.ViewJobHistory();
    EXPECT_EQ(rec.viewedHistory, std::vector<std::string>{(dir / "Cutter.xjh").string()});

    rec.notified.clear();
    // The editor reports no change the first time and a change the second, so one notification in
    // all is due.
    model.EditMachineSettings();
    rec.editorReportsChange = true;
    model.EditMachineSettings();
    ASSERT_EQ(rec.notified.size(), 1u);
    EXPECT_EQ(rec.notified[0].first, MsgMachineSettingsChanged);

    rec.notified.clear();
    ASSERT_TRUE(model.ChooseMaterialLibrary(xmd.string()));
    // Cleared again so that anything choosing the library announced is not counted against the
    // editor.
    rec.notified.clear();
    model.EditMaterialLibrary(); // the editor changed nothing
    EXPECT_TRUE(rec.notified.empty());
    rec.materialEditor = [](const std::string& p) {
        std::ofstream(p) << "<MatLib><Material Name=\"Vinyl\"/></MatLib>";
        // The time is set 5 s ahead so that the change shows in the modification time, even where
        // two writes could get the same stamp.
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
    };
    model.EditMaterialLibrary();
    ASSERT_EQ(rec.notified.size(), 1u);
    EXPECT_EQ(rec.notified[0].first, MsgMaterialLibraryChanged);
    EXPECT_TRUE(model.General().materialControlsShown == false);

    model.ExploreDataFolder();
    EXPECT_EQ(rec.opened, std::vector<std::string>{GetApplicationDataPath("", false)});
}

TEST(SheetModel, MaterialControlsFollowTheProgramsBesideTheHost)
{
    fs::path dir = TestFolder();
    EXPECT_FALSE(CSheetModel::MaterialControlsShown(dir.string()));
    for (const char* program : {"Jobrix", "PelmoCreator5", "Jobrix.exe"})
    {
        std::ofstream(dir / program) << "";
        EXPECT_TRUE(CSheetModel::MaterialControlsShown(dir.string())) << program;
        // Removed before the next round, so each name proves that it is enough alone.
        fs::remove(dir / program);
    }
}

TEST(SheetModel, BadConnectionFilesAreToldAndLeftUntouched)
{
    fs::path dir = TestFolder();
    fs::path bad = CopyFixture(dir, "not-xml.xci");
    std::string before = ReadAll(bad);
    {
        CRecorder rec;
        CSheetModel model(rec.Services());
        EXPECT_FALSE(model.Open(bad.string()));
        ASSERT_EQ(rec.told.size(), 1u);
        EXPECT_NE(rec.told[0].find("not valid XML"), std::string::npos) << rec.told[0];
        EXPECT_EQ(ReadAll(bad), before);
    }
    fs::path ro = CopyFixture(dir, "Cutter.xci", "ReadOnly.xci");
    // Without write permission the file can still be opened: Open succeeds with a warning, and the
    // refusal comes at Accept.
    fs::permissions(ro, fs::perms::owner_read);
    std::string roBefore = ReadAll(ro);
    CRecorder rec;
    CSheetModel model(rec.Services());
    ASSERT_TRUE(model.Open(ro.string()));
    ASSERT_EQ(rec.told.size(), 1u);
    EXPECT_NE(rec.told[0].find("read-only"), std::string::npos);
    model.ShowPage(CSheetModel::PageJobFolders);
    model.SetRefreshRate("9");
    bool saved = true;
    model.Accept(saved);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(rec.notified.empty()) << "nothing was saved, so nothing is announced";
    ASSERT_EQ(rec.told.size(), 2u);
    EXPECT_NE(rec.told[1].find("not saved"), std::string::npos);
    EXPECT_EQ(ReadAll(ro), roBefore);
    fs::permissions(ro, fs::perms::owner_all);
}

// The real notification path: programs of their own, registered under "RunningApps".
TEST(SheetModel, OnlyTheProgramsOfTheConnectionAreTold)
{
    fs::path dir = TestFolder();
    // Names of this test's own: the tests run side by side on one registry.
    fs::path file = CopyFixture(dir, "Cutter.xci", "Line7.xci");
    struct Program
    {
        std::string connection;
        fs::path out;
        KVRProcessInfo info;
    } programs[] = {{"line7", dir / "same.txt", {}}, {"Line8", dir / "other.txt", {}}}; // names compare ignoring case
    // Each program runs as a process of its own, writes the messages it receives to out and
    // signals through the .ready file. Waiting for that, up to 2 s each, matters because a message
    // sent earlier could find no program to take it.
    for (Program& p : programs)
    {
        ASSERT_EQ(LaunchApp(KVR_COMMON_HELPER, {"window", "program of " + p.connection, p.out.string(), p.connection},
                            false, false, &p.info),
                  0);
        for (int i = 0; i < 100 && !fs::exists(p.out.string() + ".ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(p.out.string() + ".ready"));
    }
    {
        // A program that died without removing its registration.
        CRunningProgram dead("Line7");
    }
    CRecorder rec;
    CSheetServices services = rec.Services();
    // The real notify reaches other processes, unlike the recorder's, which just collects.
    services.notify = CSheetServices::Defaults().notify;
    CSheetModel model(services);
    ASSERT_TRUE(model.Open(file.string()));
    model.ShowPage(CSheetModel::PageJobFolders);
    model.SetRefreshRate("6");
    bool saved = false;
    model.Accept(saved);
    ASSERT_TRUE(saved);
    model.ShowPage(CSheetModel::PageGeneral);
    rec.editorReportsChange = true;
    model.EditMachineSettings();
    // One line per message, in the order sent: the save first, the editor's change second. A
    // doubled or reversed message makes the text differ.
    const std::string expected = std::to_string(MsgConnectionSaved) + " 0 0\n" +
                                 std::to_string(MsgMachineSettingsChanged) + " 0 0\n";
    // Delivery crosses processes, so the file is polled until both lines are there or 2 s have
    // passed.
    for (int i = 0; i < 100 && ReadAll(programs[0].out) != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ReadAll(programs[0].out), expected);
    // A program that was told nothing leaves no file.
    EXPECT_FALSE(fs::exists(programs[1].out)) << ReadAll(programs[1].out);
    for (Program& p : programs)
    {
        ::kill(p.info.pid, SIGTERM);
        WaitForProcess(p.info.pid, 5000);
    }
}

TEST(MainSheet, PagesShowTheFieldsAndOkSaves)
{
    EnsureApp();
    fs::path dir = TestFolder();
    fs::path file = CopyFixture(dir, "Cutter.xci", "Sheet9.xci");
    CRecorder rec;
    CSheetModel model(rec.Services());
    ASSERT_TRUE(model.Open(file.string()));
    CMainSheet sheet(model);
    EXPECT_EQ(sheet.windowTitle().toStdString(), "Settings    Sheet9");
    // The sheet opens on General, the middle tab; Connection counts as not shown until its tab is
    // selected, which decides whether it is written.
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 1);
    EXPECT_EQ(sheet.Tabs()->tabText(0).toStdString(), "Connection");
    EXPECT_EQ(sheet.Tabs()->tabText(2).toStdString(), "Job Folders");
    EXPECT_FALSE(model.IsPageShown(CSheetModel::PageConnection));
    sheet.show();

    CDlgGeneral* general = sheet.GeneralPage();
    EXPECT_EQ(general->m_pMachineSettings->text().toStdString(), "/data/XMI Files/Cutter.xmi");
    EXPECT_TRUE(general->m_pMachineSettings->isReadOnly());
    EXPECT_TRUE(general->m_pMaterialLibrary->isHidden());
    EXPECT_TRUE(general->m_pEditMaterialLibrary->isHidden());

    // The sheet is registered as a program of its connection.
    CKVRXMLRegistry reg;
    // The registry key is named by the window handle, so the entry leads straight to the window.
    ASSERT_TRUE(reg.OpenQuarnexSubKey("RunningApps\\" + std::to_string(sheet.Handle()), CKVRXMLRegistry::AccessWrite));
    std::string connection;
    int appId = 0;
    EXPECT_TRUE(reg.GetValue("Connection", connection));
    EXPECT_TRUE(reg.GetValue("AppID", appId));
    EXPECT_EQ(connection, "Sheet9");
    EXPECT_EQ(appId, 112);
    EXPECT_EQ(FindWindowByTitle("Settings    Sheet9"), sheet.Handle());

    sheet.Tabs()->setCurrentIndex(0);
    CDlgConnection* conn = sheet.ConnectionPage();
    EXPECT_EQ(conn->m_pLastKnownAddress->text().toStdString(), "10.0.0.5    ");
    EXPECT_TRUE(conn->m_pMultiPort->isChecked());
    // Loading the fields into the widgets must not count as an edit; the click that follows does.
    EXPECT_FALSE(model.IsModified());
    QTest::mouseClick(conn->m_pMultiPort, Qt::LeftButton);
    EXPECT_TRUE(model.IsModified());
    conn->m_pPreferTavi->setFocus();
    QTest::keyClicks(conn->m_pPreferTavi, " ");

    sheet.Tabs()->setCurrentIndex(2);
    CDlgNQS* nqs = sheet.JobFoldersPage();
    EXPECT_EQ(nqs->m_pRefreshRate->text().toStdString(), "4");
    EXPECT_TRUE(nqs->m_pAutoStart->isChecked());
    // Selected first so that typing replaces the "4" instead of adding to it.
    nqs->m_pRefreshRate->selectAll();
    QTest::keyClicks(nqs->m_pRefreshRate, "12");

    // Closes the sheet with the accepted result, after which the model's Accept is called, the
    // same order as in EditXCISettingsFromFile.
    sheet.accept();
    bool saved = false;
    model.Accept(saved);
    ASSERT_TRUE(saved);
    CXCIFile back;
    ASSERT_TRUE(back.Load(file.string()));
    EXPECT_EQ(back.GetConnectionValue("MutiPort"), "0");
    EXPECT_EQ(back.GetConnectionValue("PreferTavi"), "10.0.0.6") << "the typed blank is trimmed";
    EXPECT_EQ(back.GetConnectionValue("HotWatch_RefreshRate"), "12");
}

TEST(EditXCISettingsFromFile, NullArgumentsAndCancel)
{
    EnsureApp();
    bool saved = true;
    // Either null pointer gives 6 before a file is opened; here saved keeps its value, because the
    // check comes before the reset to false.
    EXPECT_EQ(EditXCISettingsFromFile(nullptr, &saved), 6);
    fs::path dir = TestFolder();
    fs::path file = CopyFixture(dir, "Cutter.xci", "Modal3.xci");
    EXPECT_EQ(EditXCISettingsFromFile(file.string().c_str(), nullptr), 6);
    std::string before = ReadAll(file);
    // The sheet runs modally: tick a box, then cancel.
    QTimer::singleShot(100, [] {
        // Runs from the sheet's own event loop: the call below blocks, so the timer has to be
        // armed before it.
        auto* sheet = dynamic_cast<CMainSheet*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        sheet->Model().SetCheck(CSheetModel::CheckAutoLaunch, true);
        sheet->reject();
    });
    EXPECT_EQ(EditXCISettingsFromFile(file.string().c_str(), &saved), 0);
    // saved was true until the call, so the call itself reset it; reject skips Accept, and the
    // ticked box is lost with the model.
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(file), before);
    QTimer::singleShot(100, [] {
        auto* sheet = dynamic_cast<CMainSheet*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        // The page has to be shown, since a page left unopened is not written; the click then
        // turns the clear box on, as the earlier cancel stored nothing.
        sheet->Tabs()->setCurrentIndex(2);
        sheet->JobFoldersPage()->m_pAutoLaunch->click();
        sheet->accept();
    });
    EXPECT_EQ(EditXCISettingsFromFile(file.string().c_str(), &saved), 0);
    EXPECT_TRUE(saved);
    CXCIFile back;
    ASSERT_TRUE(back.Load(file.string()));
    EXPECT_EQ(back.GetConnectionValue("AutoLaunch"), "1");
}
