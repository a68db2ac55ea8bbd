// The "Vision" record: first start from legacy settings, the old flip
// convention, saves without and with the file write, and another program's
// changes to the same file.
#include "StationTestSupport.h"
#include "Preferences.h"

#include "CKVRXMLRegistry.h"
#include "XMLFile.h"

using namespace stationtest;

namespace {

// The "Vision" record as the file on disk holds it now.
XMLNode VisionOnDisk(XMLFile& file, const std::filesystem::path& path)
{
    // Each call reads the file from disk again, so one XMLFile can be used both before and after a
    // save. A failed load gives a default-constructed node. The caller supplies the XMLFile, which
    // therefore outlives the returned node.
    if (!file.Load(path.string()))
        return XMLNode();
    return file.RootElement().FindChild("KVR_Document", "Name", "Vision");
}

TEST(Preferences, FirstStartFromLegacySettingsWritesTheRecordAtOnce)
{
    CStationFixture f;
    {
        // The registry object lives in its own block, so it is gone before LoadPreferences looks
        // for the legacy values.
        CKVRXMLRegistry reg;
        ASSERT_TRUE(reg.OpenQuarnexKey());
        ASSERT_TRUE(reg.OpenQuarnexSubKey("Telvane\\Cutter", CKVRXMLRegistry::AccessCreate));
        reg.SetValue("Diameter", std::string("0.5"));
        reg.SetValue("FidNumber", 7);
        reg.SetValue("CameraType", 4);
        reg.SetValue("Gain", 9); // not a legacy key
    }
    f.m_frame.LoadPreferences();
    EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dDiameter, 0.5);
    EXPECT_EQ(Prefs(f.m_frame).m_nFidNumber, 7);
    EXPECT_EQ(Prefs(f.m_frame).m_nCameraType, 4);
    // The 9 stored under "Gain" above must not come through: a first start takes over the legacy
    // keys, not whatever lies beside them.
    EXPECT_EQ(Prefs(f.m_frame).m_nGain, 0);

    // SavePreferences has not been called, so a record found here was written by LoadPreferences
    // itself.
    XMLFile file;
    XMLNode record = VisionOnDisk(file, f.m_settingsPath);
    ASSERT_TRUE(record.Valid());
    EXPECT_EQ(record.GetAttribute("Version"), "1");
    EXPECT_EQ(record.GetAttribute("Diameter"), "0.5");
    EXPECT_EQ(record.GetAttribute("FidNumber"), "7");
    EXPECT_FALSE(record.HasAttribute("ImgFlip")); // no camera object
    // The keys in their order; the find recorder's two come after the rest.
    std::vector<std::string> names;
    for (XMLAttr a = record.FirstAttribute(); a.Valid(); a = a.Next())
        names.push_back(a.Name());
    // The whole list is compared, so adding, dropping or moving a key in the record fails here
    // until this list is changed to match.
    const std::vector<std::string> expected = {
        "Name", "Version", "SwapXY", "Shutter", "Gain", "CameraID", "CameraType", "FidFindmethod", "Diameter",
        "ManualThreshold", "ThresholdVal", "Strobe", "SWFallBack", "ClipPixelVals", "MinPixelVal", "MaxPixelVal",
        "MaxScanLines", "AutoHistogram", "ShowDigitize", "FidNumber", "ResolutionX", "ResolutionY", "DifferenceMax",
        "IRefCircleCenter", "JRefCircleCenter", "IFidCenter", "JFidCenter", "FaintEvenLight", "RecordFinds",
        "RecordFindsKeep"};
    EXPECT_EQ(names, expected);
}

TEST(Preferences, OldFlipConvention)
{
    // With 0 as the second argument, 1 and 2 trade places when the third is 2 or 6. A second
    // argument of 1, or a third of 4, lets the value through, and 0 stays 0.
    EXPECT_EQ(FlipFromRecord(1, 0, 2), 2);
    EXPECT_EQ(FlipFromRecord(2, 0, 6), 1);
    EXPECT_EQ(FlipFromRecord(1, 1, 2), 1);
    EXPECT_EQ(FlipFromRecord(1, 0, 4), 1);
    EXPECT_EQ(FlipFromRecord(0, 0, 2), 0);

    // The record has no Version, so it is read by the old convention: ImgFlip 1 reaches the camera
    // as 2.
    CStationFixture f("<KVR_XMI><KVR_Document Name=\"Vision\" ImgFlip=\"1\" ImgRotate=\"90\" ImgInvert=\"1\"/>"
                      "</KVR_XMI>");
    // The camera has to be in place before the load, which hands it the flip, rotation and invert
    // settings.
    State(f.m_frame).m_pCamera = new CFakeCamera(2);
    f.m_frame.LoadPreferences();
    EXPECT_EQ(State(f.m_frame).m_pCamera->m_nFlip, 2);
    EXPECT_EQ(State(f.m_frame).m_pCamera->m_nRotation, 90);
    EXPECT_TRUE(State(f.m_frame).m_pCamera->m_bInvert);
    f.m_frame.SavePreferences(true);
    XMLFile file;
    XMLNode record = VisionOnDisk(file, f.m_settingsPath);
    // The converted flip is saved together with Version 1. Without the version, the next load
    // would turn the 2 back into 1.
    EXPECT_EQ(record.GetAttribute("Version"), "1");
    EXPECT_EQ(record.GetAttribute("ImgFlip"), "2");
}

TEST(Preferences, CommandChangesMemoryOnlyUntilAFlushingSave)
{
    CStationFixture f("<KVR_XMI><KVR_Document Name=\"Vision\" Version=\"1\" Diameter=\"0.25\"/></KVR_XMI>");
    f.m_frame.LoadPreferences();
    // VD takes thousandths, so 500 becomes a diameter of 0.5.
    f.Command("VD500");
    // The link's settings document already holds the new value while the file still has 0.25. A
    // command changes the first and leaves the second to a later save.
    XMLGetSetNode inMemory(f.m_pLink->GetSettingsDocument()->GetRecord("Vision"));
    double diameter = 0;
    ASSERT_TRUE(inMemory.GetValue("Diameter", diameter));
    EXPECT_DOUBLE_EQ(diameter, 0.5);
    XMLFile file;
    EXPECT_EQ(VisionOnDisk(file, f.m_settingsPath).GetAttribute("Diameter"), "0.25");

    f.m_frame.OnDestroy(); // the normal shutdown writes it
    EXPECT_EQ(VisionOnDisk(file, f.m_settingsPath).GetAttribute("Diameter"), "0.5");
}

TEST(Preferences, AnotherProgramsChangeSurvivesOurSave)
{
    CStationFixture f("<KVR_XMI><KVR_Document Name=\"Vision\" Version=\"1\"/></KVR_XMI>");
    f.m_frame.LoadPreferences();
    // This leaves an unsaved change in memory, 750 becoming a DifferenceMax of 0.75, before the
    // file is replaced.
    f.Command("VJ..750");
    // The settings editor rewrites the file meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Neither Units nor the Machine record is in the document loaded above, so a save that just
    // wrote memory out would lose both. The save has to put our change into the newer file.
    WriteFile(f.m_settingsPath, "<KVR_XMI Units=\"mm\"><KVR_Document Name=\"Vision\" Version=\"1\"/>"
                                "<KVR_Document Name=\"Machine\" Speed=\"12\"/></KVR_XMI>");
    f.m_frame.SavePreferences(true);

    XMLFile file;
    ASSERT_TRUE(file.Load(f.m_settingsPath.string()));
    EXPECT_EQ(file.RootElement().GetAttribute("Units"), "mm");
    EXPECT_EQ(file.RootElement().FindChild("KVR_Document", "Name", "Machine").GetAttribute("Speed"), "12");
    EXPECT_EQ(file.RootElement().FindChild("KVR_Document", "Name", "Vision").GetAttribute("DifferenceMax"), "0.75");
    // Exactly one code is expected, so a repeated notification fails as well.
    EXPECT_EQ(f.m_pLink->m_notifier.m_codes, (std::vector<std::int32_t>{LinkNotifySettingsReplaced}));
}

TEST(Preferences, SettingsFileThatIsNotXmlIsLeftAlone)
{
    const std::string garbage = "this is not XML <<<";
    CStationFixture f(garbage);
    f.m_frame.LoadPreferences();
    // The diameter falls back to 0.25 when the file cannot be parsed.
    EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dDiameter, 0.25);
    f.m_frame.SavePreferences(true);
    // Even a save that asks for the file write must leave the text exactly as it was.
    EXPECT_EQ(ReadFile(f.m_settingsPath), garbage);
}

TEST(Preferences, WithoutALinkNothingHappens)
{
    CStationFixture f;
    // Clearing the pointer after the delete keeps the frame from reaching a destroyed controller.
    delete State(f.m_frame).m_pController;
    State(f.m_frame).m_pController = nullptr;
    // 3 differs from the default of 0.25, so a load that reset the preferences would show.
    Prefs(f.m_frame).m_dDiameter = 3;
    f.m_frame.LoadPreferences();
    f.m_frame.SavePreferences(true);
    EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dDiameter, 3);
    // With a link, a first start creates this file during the load; here neither the load nor the
    // save may.
    EXPECT_FALSE(std::filesystem::exists(f.m_settingsPath));
}

TEST(Preferences, ValuesReadBack)
{
    // The values include a space inside a string, a fraction and a negative number, so each must
    // survive its conversion from text.
    CStationFixture f("<KVR_XMI><KVR_Document Name=\"Vision\" Version=\"1\" Shutter=\"300\" CameraID=\"cam 7\" "
                      "FidFindmethod=\"1\" ResolutionX=\"812.5\" Strobe=\"0\" MaxScanLines=\"480\" "
                      "JFidCenter=\"-4\"/></KVR_XMI>");
    f.m_frame.LoadPreferences();
    EXPECT_EQ(Prefs(f.m_frame).m_nShutter, 300);
    EXPECT_EQ(Prefs(f.m_frame).m_strCameraId, "cam 7");
    EXPECT_EQ(Prefs(f.m_frame).m_nFindMethod, 1);
    EXPECT_DOUBLE_EQ(Prefs(f.m_frame).m_dResolutionX, 812.5);
    EXPECT_FALSE(Prefs(f.m_frame).m_bStrobe);
    EXPECT_EQ(Prefs(f.m_frame).m_nMaxScanLines, 480);
    EXPECT_EQ(Prefs(f.m_frame).m_nJFidCenter, -4);
    EXPECT_TRUE(f.m_ui.Saw("button 32831 hidden")); // not a kind-8 camera
}

} // namespace
