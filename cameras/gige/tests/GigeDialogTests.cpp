// The camera list, address and power-up dialogs: their rules, and the
// widgets offscreen against the fake camera.
#include "CDlgCameraList.h"
#include "CDlgConnType.h"
#include "CDlgSetIP.h"
#include "GigeDialogRules.h"
#include "GigeTestNetwork.h"
#include "GvcpProxy.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Qt widgets need one application object per process, so it is created on first use and then
// shared. QApplication keeps references to argc and argv, which is why these are static too.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "kvr_gige_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

TEST(GigeDialogRules, PowerUpValueAndComboIndex)
{
    const std::vector<std::string> items = {"Direct GigE", "10/100 LAN", "2", "3", "4", "5"};
    EXPECT_EQ(PowerUpItems(), items);
    struct Case
    {
        const char* szValue;
        int nIndex;
    };
    // An empty value reads as 0 because strtol finds no digits. "9" comes through unchanged
    // although the combo ends at 5: the index is not cut down to the last item.
    for (const Case& c : {Case{"Factory", 0}, Case{"1", 1}, Case{"5", 5}, Case{"", 0}, Case{"9", 9}})
        EXPECT_EQ(PowerUpIndex(c.szValue), c.nIndex) << c.szValue;
    EXPECT_EQ(PowerUpValue(0), "Factory");
    EXPECT_EQ(PowerUpValue(3), "3");
}

TEST(GigeDialogRules, AddressModeAndRadioButtons)
{
    struct Case
    {
        std::uint32_t nMode;
        int nRadio;
    };
    // By the exact value: the camera library names one method (5 is no method of its own).
    for (const Case& c : {Case{1, 2}, Case{4, 1}, Case{2, 0}, Case{0, 0}, Case{5, 0}, Case{6, 0}})
        EXPECT_EQ(RadioForMode(c.nMode), c.nRadio) << c.nMode;
    EXPECT_EQ(ModeForRadio(0), 2u);
    EXPECT_EQ(ModeForRadio(1), 4u);
    EXPECT_EQ(ModeForRadio(2), 1u);
    // The result is in host order, with the first part in the highest byte: 192 is C0, 168 is A8,
    // 1 is 01 and 20 is 14.
    EXPECT_EQ(ParseDotted("192.168.1.20"), 0xC0A80114u);
    EXPECT_FALSE(ParseDotted("192.168.1"));
    EXPECT_FALSE(ParseDotted("256.1.1.1"));
    EXPECT_EQ(DottedHostOrder(0xC0A80114u), "192.168.1.20");
    EXPECT_EQ(CameraListTitle("Line 7"), "Select the camera to be associated with Line 7");
}

TEST(GigeDialogs, SetIPEnablesAddressesOnlyForStatic)
{
    App();
    // Mode 4 is Auto-IP and so checks radio 1; the address, mask and gateway follow in host order.
    CDlgSetIP dialog(4, 0xC0A80114u, 0xFFFFFF00u, 0xC0A80101u);
    EXPECT_EQ(dialog.windowTitle(), "Configure IP address of the camera");
    EXPECT_TRUE(dialog.Radios()->button(1)->isChecked());
    EXPECT_FALSE(dialog.AddressEdit(0)->isEnabled());
    dialog.Radios()->button(2)->click();
    EXPECT_TRUE(dialog.AddressEdit(0)->isEnabled());
    EXPECT_EQ(dialog.AddressEdit(0)->text(), "192.168.1.20");
    dialog.AddressEdit(0)->setText("10.0.0.7");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_nMode, 1u);
    EXPECT_EQ(dialog.m_nAddress, 0x0A000007u);
    EXPECT_EQ(dialog.m_nSubnet, 0xFFFFFF00u);
    // Going back to DHCP must disable the fields again; field 2 is the gateway.
    dialog.Radios()->button(0)->click();
    EXPECT_FALSE(dialog.AddressEdit(2)->isEnabled());
}

TEST(GigeDialogs, ConnTypeShowsFactoryAsDirectGigE)
{
    App();
    CDlgConnType dialog(PowerUpIndex("Factory"));
    EXPECT_EQ(dialog.windowTitle(), "Specify the power-up config file ");
    EXPECT_EQ(dialog.Combo()->currentText(), "Direct GigE");
    dialog.Combo()->setCurrentIndex(3);
    dialog.accept();
    EXPECT_EQ(dialog.m_nIndex, 3);
}

TEST(GigeDialogs, ConnTypeWithAPowerUpValuePastTheItemsSelectsNoneUntilChosen)
{
    App();
    // PowerUpIndex gives 7, but the six items end at index 5, so the combo has nothing to select.
    CDlgConnType dialog(PowerUpIndex("7"));
    EXPECT_EQ(dialog.Combo()->currentIndex(), -1) << "not \"Direct GigE\", which would write Factory on Set";
    QPushButton* set = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "Set")
            set = b;
    // The button is found by its label, so a changed label stops the test here instead of at a
    // null pointer.
    ASSERT_NE(set, nullptr);
    EXPECT_FALSE(set->isEnabled());
    // Choosing an item is what makes Set available; until then nothing can be written over the
    // camera's own value.
    dialog.Combo()->setCurrentIndex(2);
    EXPECT_TRUE(set->isEnabled());
}

// The list dialog with its messages recorded and its sub-dialogs answered.
class CTestCameraList : public CDlgCameraList
{
public:
    using CDlgCameraList::CDlgCameraList;
    std::vector<std::string> m_messages;
    // Cancels by default, so a test that does not expect a sub-dialog changes nothing on the
    // camera.
    std::function<int(QDialog&)> m_answer = [](QDialog&) { return int(QDialog::Rejected); };

protected:
    // Recording the text instead of showing a box keeps an offscreen run from waiting for a click
    // that never comes.
    void ShowMessage(const std::string& strText) override { m_messages.push_back(strText); }
    int RunDialog(QDialog& dialog) override { return m_answer(dialog); }
};

class GigeDialogsFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application must exist before a test body builds its first widget.
        App();
        GIGE_NEED_FAKE_CAMERA(m_fake);
    }
    gigetest::CFakeGigeCamera m_fake;
};

TEST_F(GigeDialogsFake, AssociateWritesTheKeyThatTheListShows)
{
    CTestCameraList dialog("North-Line cutter 7B");
    EXPECT_EQ(dialog.windowTitle(), "Select the camera to be associated with North-Line cutter 7B");
    QTreeWidget* list = dialog.List();
    ASSERT_EQ(list->columnCount(), 7);
    EXPECT_EQ(list->headerItem()->text(1), "MachineID");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->topLevelItem(0);
    // The columns follow CameraListColumns: 0 is the camera's serial text, 1 its name, still empty
    // on the fresh fake, 3 the address and 6 the status, empty because the settings could be read.
    EXPECT_EQ(row->text(0), "GV01");
    EXPECT_EQ(row->text(1), "");
    EXPECT_EQ(row->text(3), "127.0.0.1");
    EXPECT_EQ(row->text(6), "");

    // Without a selected row there is no camera to act on, so the three actions start disabled.
    EXPECT_FALSE(dialog.AssociateButton()->isEnabled());
    EXPECT_FALSE(dialog.ChangeIPButton()->isEnabled());
    EXPECT_FALSE(dialog.ConfigFileButton()->isEnabled());
    row->setSelected(true);
    EXPECT_TRUE(dialog.AssociateButton()->isEnabled());

    dialog.AssociateButton()->click();
    EXPECT_TRUE(dialog.m_messages.empty());
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // The profile name has 17 letters and digits, "NorthLinecutter7B", and the key keeps the last
    // 14, which drops "Nor". The item is fetched from the list again because the click refreshed
    // the rows.
    EXPECT_EQ(list->topLevelItem(0)->text(1), "thLinecutter7B");
    EXPECT_TRUE(list->topLevelItem(0)->isSelected()) << "the refresh selects the camera again";
    EXPECT_FALSE(dialog.m_bChanged);
}

TEST_F(GigeDialogsFake, ChangeIPStoresAStaticAddress)
{
    CTestCameraList dialog("Line 7");
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 1);
    dialog.List()->topLevelItem(0)->setSelected(true);
    // Runs in place of the modal loop: it fills in the dialog as a user would and returns its
    // result. The cast to a reference throws if some other dialog is opened.
    dialog.m_answer = [](QDialog& d)
    {
        auto& ip = dynamic_cast<CDlgSetIP&>(d);
        ip.Radios()->button(2)->click();
        ip.AddressEdit(0)->setText("127.0.0.1");
        ip.AddressEdit(1)->setText("255.0.0.0");
        ip.AddressEdit(2)->setText("127.0.0.254");
        ip.accept();
        return ip.result();
    };
    dialog.ChangeIPButton()->click();
    EXPECT_TRUE(dialog.m_messages.empty());
    tPvIpSettings s{};
    // Asks the camera itself rather than the dialog, by the unique id that the row carries in the
    // user data of column 0. The settings hold network order, hence the ntohl before the text is
    // made.
    ASSERT_EQ(ReadIpSettings(dialog.List()->topLevelItem(0)->data(0, Qt::UserRole).toUInt(), s), "");
    EXPECT_EQ(DottedHostOrder(ntohl(s.PersistentIpGateway)), "127.0.0.254");
    // The refreshed row says "Fixed" because ListCameras now finds the persistent bit set.
    EXPECT_EQ(dialog.List()->topLevelItem(0)->text(2), "Fixed");
}

TEST_F(GigeDialogsFake, ConfigFileOnACameraWithoutUserSets)
{
    CTestCameraList dialog("Line 7");
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 1);
    dialog.List()->topLevelItem(0)->setSelected(true);
    QString shown;
    dialog.m_answer = [&](QDialog& d)
    {
        auto& type = dynamic_cast<CDlgConnType&>(d);
        shown = type.Combo()->currentText();
        type.Combo()->setCurrentIndex(2);
        type.accept();
        return type.result();
    };
    dialog.ConfigFileButton()->click();
    // ReadPowerUpIndex answers 0 when the attribute cannot be read, which is the first item. Only
    // the write of "2" then reports the missing attribute.
    EXPECT_EQ(shown, "Direct GigE");
    ASSERT_EQ(dialog.m_messages.size(), 1u);
    EXPECT_EQ(dialog.m_messages[0], "Failed to write value.\r\nCamera or attribute not found.Error Code : 6\r\n");
    // The camera was closed again: it opens for the next action.
    bool bOpened = false;
    // Associating opens the camera as master, which would fail if the configuration action had
    // kept its handle.
    EXPECT_EQ(AssociateCamera(dialog.List()->topLevelItem(0)->data(0, Qt::UserRole).toUInt(), "Line 7", bOpened), "");
    EXPECT_TRUE(bOpened);
}

TEST_F(GigeDialogsFake, ACameraWithoutAddressRegistersSaysSo)
{
    gigetest::CGvcpProxy proxy;
    GIGE_NEED_PROXY(proxy);
    // Must be set before the dialog is built, because the constructor already fills the list. The
    // discovery address likewise matters only during construction and is put back right after it.
    proxy.m_bRefuseRegisterReads = true;
    ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.2", 1);
    CTestCameraList dialog("Line 7");
    ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.1", 1);
    ASSERT_EQ(dialog.List()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = dialog.List()->topLevelItem(0);
    // The camera is still discovered and listed; just its address settings are refused, which
    // ListCameras turns into this status.
    EXPECT_EQ(row->text(6), "Feature not available on this camera.");
    // Columns 2 to 5 are the mode, address, mask and gateway, which are filled only when the
    // settings could be read.
    for (int c = 2; c <= 5; ++c)
        EXPECT_EQ(row->text(c), "") << c;
}

} // namespace
