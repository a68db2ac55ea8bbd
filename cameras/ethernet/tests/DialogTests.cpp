// The "Configure Camera" window over its rules, offscreen, against the
// simulator: what the operator sees and what a click or an edit does.
#include "CCameraDlg.h"
#include "IKVRCamera.h"
#include "SetupFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <cstdlib>
#include <dlfcn.h>

namespace
{
// Qt allows one application object per process, so the tests share this one, made on first use.
// argc and argv are static because QApplication keeps referring to them for as long as it lives.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "dialog-tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

TEST(Dialog, ShowsTheSimulatorAndRefusesGarbage)
{
    if (!SimulatorBuilt())
        GTEST_SKIP() << "smartcam-sim is not built";
    App();
    simtest::SimProcess sim({});
    ASSERT_TRUE(sim.Up());
    CCameraDlg dialog("Cutter1", SettingsFor(sim));
    Prepare(dialog.Rules());
    // The rules are prepared between construction and Start, so that the search behind the tables
    // checked below already runs with them.
    dialog.Start();
    EXPECT_EQ(dialog.windowTitle(), "Configure Camera");
    ASSERT_EQ(dialog.m_pCameras->rowCount(), 1);
    EXPECT_EQ(dialog.m_pCameras->item(0, 0)->text(), "127.0.0.1");
    EXPECT_EQ(dialog.m_pCameras->item(0, 3)->text(), "Not Configured");
    EXPECT_TRUE(dialog.m_pCameras->item(0, 0)->isSelected());
    ASSERT_EQ(dialog.m_pSuggestions->rowCount(), 1);
    EXPECT_EQ(dialog.m_pSuggestions->item(0, 3)->text(), "lo");
    EXPECT_EQ(dialog.m_pIP->text(), "127.0.0.200");
    EXPECT_FALSE(dialog.m_pNetMask->isEnabled());
    EXPECT_FALSE(dialog.m_pGateway->isEnabled());
    EXPECT_FALSE(dialog.m_pUpload->isEnabled()) << "no inspection file";
    EXPECT_TRUE(dialog.m_pSet->isEnabled());

    // What was typed wrong is said as such: nothing went to the camera.
    for (const char* szGarbage : {"letters", "1e308", "", "999.1.1.1"})
    {
        dialog.m_pIP->setText(szGarbage);
        dialog.m_pSet->click();
        EXPECT_EQ(dialog.m_pStatus->text(),
                  QString("\"%1\" is not an IP address (four numbers from 0 to 255, as 192.168.0.20). ").arg(szGarbage));
        EXPECT_TRUE(dialog.m_pSet->isEnabled());
    }
    // The address is valid from here on, which leaves the empty controller name as the only reason
    // to refuse.
    dialog.m_pIP->setText("127.0.0.9");
    dialog.m_pController->setText("");
    dialog.m_pSet->click();
    EXPECT_EQ(dialog.m_pStatus->text(), "Type the controller name the camera is to carry. ");

    dialog.m_pController->setText("Cutter1");
    dialog.m_pSet->click();
    EXPECT_EQ(dialog.m_pStatus->text(), "Camera configuration updated successfully.");
    EXPECT_EQ(dialog.m_pCameras->item(0, 3)->text(), "Cutter1");
    EXPECT_EQ(dialog.m_pCameras->item(0, 0)->text(), "127.0.0.9");
    // Asks the simulator itself, so the name is known to have reached the camera and not just the
    // dialog's table.
    EXPECT_EQ(StatusOf(sim, "name"), "Cutter1");
    // The address shown is the camera's new one, so a second Set leaves it there.
    EXPECT_EQ(dialog.m_pIP->text(), "127.0.0.9");
    dialog.m_pSet->click();
    EXPECT_EQ(dialog.m_pStatus->text(), "Camera configuration updated successfully.");
    EXPECT_EQ(StatusOf(sim, "ip"), "127.0.0.9");
    EXPECT_EQ(dialog.m_pIP->text(), "127.0.0.9");
}
// Through the export, as the station's "Configure..." calls it: the dialog
// runs modally and ends by "Close"; the station's flag and identifier stay.
TEST(Dialog, ConfigureCameraRunsTheDialogUntilClosed)
{
    // With an application object already present, ConfigureEthernet does not create a temporary
    // one for its dialog.
    App();
    ::setenv("KVR_ETHERNET_LOOKUP_LOCAL_PORT", "0", 1);
    void* h = ::dlopen(KVR_BIN_DIR "/KVRCamera_Ethernet.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    auto configure = reinterpret_cast<ConfigureCameraFunc>(::dlsym(h, kConfigureCameraExport));
    ASSERT_NE(configure, nullptr);
    QString title;
    QTimer closer;
    // The configure call blocks in the dialog's own event loop, so the test can act only from a
    // timer which that loop serves. Ticks before the dialog is up find no modal widget and do
    // nothing.
    QObject::connect(&closer, &QTimer::timeout,
                     [&]
                     {
                         if (QWidget* w = QApplication::activeModalWidget())
                         {
                             title = w->windowTitle();
                             for (QPushButton* b : w->findChildren<QPushButton*>())
                                 if (b->text() == "Close")
                                     b->click();
                         }
                     });
    closer.start(100);
    bool bChanged = false;
    std::string strId = "CAM1";
    EXPECT_EQ(configure(&bChanged, &strId, "Cutter-1", 0), 0);
    EXPECT_EQ(title, "Configure Camera");
    // The flag is set only when the dialog ends as accepted with a change made; closing it still
    // returns 0.
    EXPECT_FALSE(bChanged);
    // ConfigureCamera ignores the identifier pointer, so the station's text must come back as it
    // was.
    EXPECT_EQ(strId, "CAM1");
    ::dlclose(h);
}
} // namespace
