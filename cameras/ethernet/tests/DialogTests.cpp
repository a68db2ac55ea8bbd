// The "Configure Camera" window over its rules, offscreen, against the
// simulator: what the operator sees and what a click or an edit does.
#include "CCameraDlg.h"
#include "SetupFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace
{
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

    for (const char* szGarbage : {"letters", "1e308", "", "999.1.1.1"})
    {
        dialog.m_pIP->setText(szGarbage);
        dialog.m_pSet->click();
        EXPECT_EQ(dialog.m_pStatus->text(), QString("Failed to set IP to %1. ").arg(szGarbage));
        EXPECT_TRUE(dialog.m_pSet->isEnabled());
    }
    dialog.m_pIP->setText("127.0.0.9");
    dialog.m_pController->setText("");
    dialog.m_pSet->click();
    EXPECT_EQ(dialog.m_pStatus->text(), "Failed to set Controller name to . ");

    dialog.m_pController->setText("Cutter1");
    dialog.m_pSet->click();
    EXPECT_EQ(dialog.m_pStatus->text(), "Camera configuration updated successfully.");
    EXPECT_EQ(dialog.m_pCameras->item(0, 3)->text(), "Cutter1");
    EXPECT_EQ(dialog.m_pCameras->item(0, 0)->text(), "127.0.0.9");
    EXPECT_EQ(StatusOf(sim, "name"), "Cutter1");
}
} // namespace
