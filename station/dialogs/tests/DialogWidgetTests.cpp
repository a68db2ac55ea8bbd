// The Qt dialogs, offscreen: their controls follow the rules.
#include "CControlDialogs.h"
#include "CDlgSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace
{
// QApplication keeps a reference to argc and reads argv, so both are static and live as long as it
// does. The static pointer makes later calls do nothing, since a process may hold just one
// application object; each test calls this before it builds a widget.
void App()
{
    static int argc = 1;
    static char name[] = "station_dialog_tests";
    static char* argv[] = {name, nullptr};
    // Left alive: Qt's own objects go away at exit in an order a static
    // application would break.
    static auto* app = new QApplication(argc, argv);
    (void)app;
}
} // namespace

TEST(SettingsDialog, ControlsFollowTheRules)
{
    App();
    SettingsValues v;
    v.bHasCamera = true;
    // Kind 3 has a scan line limit but no configuration, which is why Configure is expected to be
    // disabled and the callback's count to stay 0.
    v.preferences.m_nCameraType = 3;
    v.strSettingsPath = "/data/Connections/Cutter1.xmi";
    int configureCalls = 0;
    CDlgSettings dlg(v, [&](bool& changed, std::string& id) {
        ++configureCalls;
        changed = true;
        id = "written by the plug-in";
    });
    dlg.show();
    QApplication::processEvents();
    std::vector<std::string> messages;
    dlg.m_onMessage = [&](const std::string& m) { messages.push_back(m); };
    EXPECT_EQ(dlg.m_pKind->count(), 8);
    EXPECT_EQ(dlg.m_pKind->currentText(), "USB_ST");
    EXPECT_EQ(dlg.m_pPath->text(), "/data/Connections/Cutter1.xmi");
    EXPECT_FALSE(dlg.m_pConfigure->isEnabled());
    EXPECT_TRUE(dlg.m_pMaxScan->isEnabled());

    dlg.m_pClip->click();
    EXPECT_TRUE(dlg.m_pClipMin->isEnabled());
    // Clip and Use exclude each other: this click has to clear the Clip box and disable its limits
    // as well as enable the threshold field.
    dlg.m_pUse->click();
    EXPECT_FALSE(dlg.m_pClip->isChecked());
    EXPECT_FALSE(dlg.m_pClipMin->isEnabled());
    EXPECT_TRUE(dlg.m_pThreshold->isEnabled());

    // The smallest resolution accepted is 0.01, so 0.009 lies just below it.
    dlg.m_pResX->setText("0.009");
    dlg.accept();
    EXPECT_EQ(messages, std::vector<std::string>{"Invalid Resolution"});
    // Rejected is 0, the result a dialog has before it is closed, so this shows that the refused
    // accept() left the dialog open.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    dlg.m_pResX->setText("0.01");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(configureCalls, 0);
}

TEST(SettingsDialog, ConfigureCallsThePluginAndShowsItsCameraId)
{
    App();
    SettingsValues v;
    v.bHasCamera = true;
    v.preferences.m_nCameraType = 2;
    CDlgSettings dlg(v, [&](bool& changed, std::string& id) {
        changed = true;
        id = "Cutter7";
    });
    dlg.show();
    QApplication::processEvents();
    ASSERT_TRUE(dlg.m_pConfigure->isEnabled());
    dlg.m_pConfigure->click();
    EXPECT_EQ(dlg.m_pCameraId->text(), "Cutter7");
    EXPECT_TRUE(dlg.Rules().m_bChanged);
}

TEST(SettingsDialog, TheKindListShowsTheKindTableAndOkWritesTheChosenKind)
{
    App();
    SettingsValues v;
    v.bHasCamera = true;
    v.preferences.m_nCameraType = KindEthernet;
    CDlgSettings dlg(v, nullptr);
    dlg.show();
    QApplication::processEvents();
    // The item index is the kind minus 1.
    ASSERT_EQ(dlg.m_pKind->count(), int(CameraKinds().size()));
    for (const CameraKindInfo& kind : CameraKinds())
        EXPECT_EQ(dlg.m_pKind->itemText(kind.nKind - 1).toStdString(), kind.szLabel);
    EXPECT_EQ(dlg.m_pKind->currentText(), "TCP/IP");

    dlg.m_pKind->setCurrentIndex(KindCognex - 1);
    // setCurrentIndex() does not emit activated, which Qt keeps for the operator's choice, so the
    // test emits it itself.
    emit dlg.m_pKind->activated(KindCognex - 1);
    EXPECT_TRUE(dlg.m_pSWFallBack->isEnabled()) << "the chosen kind finds in the camera";
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    SettingsValues out = v;
    dlg.Rules().Apply(out);
    EXPECT_EQ(out.preferences.m_nCameraType, KindCognex);
}

TEST(ColorParamsDialog, StoredFuzzOutsideTheRangeShowsItsEnd)
{
    App();
    CEntityPict t;
    t.Initialize(CEntityPict::FlagGrey, 30, 30, 1000, 1000, nullptr, nullptr);
    // The stored 25 lies beyond the slider's end and is shown as 20. The rules count that
    // correction as a change although nobody touched a control.
    CDlgFidColorParams dlg("25", t, t, CPictRgn(5, 20, 5, 20, 100));
    EXPECT_EQ(dlg.m_pSlider->value(), 20);
    EXPECT_EQ(dlg.m_pFuzz->text(), "20");
    EXPECT_TRUE(dlg.Rules().Changed());
    dlg.OnPreviewPixel(42, 1);
    EXPECT_EQ(dlg.m_pGrey->text(), "42");
}
