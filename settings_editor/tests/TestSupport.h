#pragma once
// Fixtures shared by the settings-editor tests.
#include "CSheetModel.h"

#include "CKVRXMLRegistry.h"
#include "KVRFiles.h"
#include "KVRIpc.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace xciuitest {

namespace fs = std::filesystem;

inline void EnsureApp()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // be static. The application is created on the first call and reused by later ones, as Qt
    // allows only one at a time.
    static int argc = 1;
    static char name[] = "xciui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

inline std::string ReadAll(const fs::path& path)
{
    // Binary mode keeps line endings as they are, so files can be compared byte for byte. A file
    // that can't be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of the test's own below the data root, with a copy of the fixture.
inline fs::path TestFolder()
{
    // GoogleTest returns null here when no test is running, so call this from inside a test or its
    // fixture's SetUp.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(GetApplicationDataPath("", true)) / "tests" / (std::string(info->test_suite_name()) + "." + info->name());
    // Leftovers of an earlier run are removed first. A second call in the same test therefore also
    // wipes what the first one held.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline fs::path CopyFixture(const fs::path& dir, const std::string& name, const std::string& as = "")
{
    fs::path target = dir / (as.empty() ? name : as);
    fs::copy_file(fs::path(KVR_TEST_DATA_DIR) / name, target, fs::copy_options::overwrite_existing);
    return target;
}

// Records what the sheet would have sent or shown; nothing leaves the test.
struct CRecorder
{
    std::vector<std::pair<std::uint32_t, std::string>> notified;
    std::vector<std::string> told;
    std::vector<std::string> opened;
    std::vector<std::string> mailed;
    std::vector<std::string> viewedHistory;
    bool editorReportsChange = false;
    std::function<void(const std::string&)> materialEditor;

    // The callbacks capture this, so the recorder must stay in place and outlive every copy of the
    // returned services.
    CSheetServices Services(const std::string& hostFolder = "/nonexistent")
    {
        CSheetServices s;
        s.notify = [this](std::uint32_t m, const std::string& c) {
            notified.emplace_back(m, c);
            return 1;
        };
        s.editMachineSettings = [this](const std::string&, bool& changed) {
            changed = editorReportsChange;
            return true;
        };
        s.runMaterialEditor = [this](const std::string& p) {
            // Calling an empty std::function would throw, so a test that sets no editor gets a
            // call that does nothing.
            if (materialEditor)
                materialEditor(p);
        };
        s.viewJobHistory = [this](const std::string& p) { viewedHistory.push_back(p); };
        s.openFolder = [this](const std::string& p) { opened.push_back(p); };
        s.sendMail = [this](const std::string& a) {
            mailed.push_back(a);
            return 0;
        };
        s.tell = [this](const std::string& t) { told.push_back(t); };
        s.hostFolder = hostFolder;
        return s;
    }
};

// A program of a connection: a titled window registered under "RunningApps".
struct CRunningProgram
{
    explicit CRunningProgram(const std::string& connection) : window("program of " + connection)
    {
        CKVRXMLRegistry reg;
        // The window handle names the subkey. It already exists here because the window member is
        // constructed before this body runs.
        EXPECT_TRUE(reg.OpenQuarnexSubKey("RunningApps\\" + std::to_string(window.Handle()),
                                          CKVRXMLRegistry::AccessRead | CKVRXMLRegistry::AccessWrite |
                                              CKVRXMLRegistry::AccessCreate));
        reg.SetValue("AppID", 7);
        reg.SetValue("Connection", connection);
        reg.Close();
    }
    std::vector<std::uint32_t> Received()
    {
        std::vector<std::uint32_t> out;
        KVRMessage msg;
        // Drains the window until Receive returns false, keeping the messages in the order they
        // were handed out.
        while (window.Receive(msg, 200))
            out.push_back(msg.message);
        return out;
    }
    CKVRIpcWindow window;
};

} // namespace xciuitest
