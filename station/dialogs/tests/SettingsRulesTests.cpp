// The settings dialog's rules: what it loads, enables, accepts and writes back.
#include "CDlgSettingsRules.h"

#include <gtest/gtest.h>

namespace
{
// Rotation, flip, shutter, gain and scan lines all differ from the defaults of their structs, so a
// field that Open() did not load cannot match by accident.
SettingsValues Values(int kind = 2)
{
    SettingsValues v;
    v.bHasCamera = true;
    v.preferences.m_nCameraType = kind;
    v.picture.m_nRotation = 180;
    v.picture.m_nFlip = 2;
    v.preferences.m_nShutter = 40;
    v.preferences.m_nGain = 3;
    v.preferences.m_nMaxScanLines = 480;
    return v;
}
} // namespace

TEST(SettingsRules, LoadsAndWritesBackTheFields)
{
    CDlgSettingsRules r;
    r.Open(Values());
    EXPECT_EQ(r.m_nKind, 2);
    // The index is the rotation in steps of 90 degrees: 180 loads as index 2, and index 1 set
    // below is written back as 90.
    EXPECT_EQ(r.m_nRotationIndex, 2);
    EXPECT_EQ(r.m_nFlipIndex, 2);
    EXPECT_EQ(r.m_strResolutionX, "1000.000000");
    EXPECT_EQ(r.m_strDiameter, "0.250000");
    EXPECT_EQ(r.m_strGain, "3");
    EXPECT_EQ(r.m_strMaxScanLines, "480");
    // Loading the fields does not count as an edit.
    EXPECT_FALSE(r.m_bChanged);
    // Integer fields take the leading number and drop the rest, so this text is stored as 12.
    r.m_strGain = "12abc";
    r.m_strResolutionX = "500.5";
    r.m_nRotationIndex = 1;
    SettingsValues out = Values();
    r.Apply(out);
    EXPECT_EQ(out.preferences.m_nGain, 12);
    EXPECT_DOUBLE_EQ(out.preferences.m_dResolutionX, 500.5);
    EXPECT_EQ(out.picture.m_nRotation, 90);
    // The flip was not edited and goes back as it was loaded.
    EXPECT_EQ(out.picture.m_nFlip, 2);
}

TEST(SettingsRules, Validation)
{
    // The method is 0 for the circle and 1 for the template, and an empty message means the values
    // are accepted. The diameter counts for the circle only, while the resolution is checked for
    // both; 0.009 is refused and 0.01 is the smallest resolution taken.
    struct Row
    {
        const char* name;
        int method;
        const char* diameter;
        const char* resX;
        const char* message;
    } rows[] = {
        {"TemplateIgnoresABadDiameter", 1, "0", "1000", ""},
        {"CircleNeedsADiameter", 0, "0.009", "1000", "Invalid Diameter"},
        {"CircleDiameterNotANumber", 0, "abc", "1000", "Invalid Diameter"},
        {"ResolutionTooSmall", 1, "0", "0.009", "Invalid Resolution"},
        {"ResolutionSmallest", 1, "0", "0.01", ""},
        {"ResolutionEmpty", 0, "0.25", "", "Invalid Resolution"},
        {"HugeNumbers", 0, "1e308", "1e308", ""},
    };
    for (const Row& row : rows)
    {
        // Fresh rules for each row, so that no choice or text carries over from the row before.
        CDlgSettingsRules r;
        r.Open(Values());
        r.ChooseFindMethod(row.method);
        r.m_strDiameter = row.diameter;
        r.m_strResolutionX = row.resX;
        EXPECT_EQ(r.Validate(), row.message) << row.name;
    }
}

TEST(SettingsRules, ThresholdsAndClipLimitsAreClamped)
{
    // Numbers outside 0..255 go to the nearer end, and a text without a number counts as 0. The
    // last row is too long for 32 bits and still ends at 255.
    struct Row
    {
        const char* text;
        int stored;
    } rows[] = {{"300", 255}, {"-4", 0}, {"77", 77}, {"x", 0}, {"99999999999999", 255}};
    for (const Row& row : rows)
    {
        CDlgSettingsRules r;
        r.Open(Values());
        r.m_strThresholdValue = r.m_strClipMin = r.m_strClipMax = row.text;
        // The defaults here are threshold 50, minimum 0 and maximum 255, so the 77 row passes only
        // if Apply() writes all three fields.
        SettingsValues out;
        r.Apply(out);
        EXPECT_EQ(out.preferences.m_nThresholdVal, row.stored) << row.text;
        EXPECT_EQ(out.preferences.m_nMinPixelVal, row.stored) << row.text;
        EXPECT_EQ(out.preferences.m_nMaxPixelVal, row.stored) << row.text;
    }
}

TEST(SettingsRules, TheThreeGreyModesExcludeEachOther)
{
    CDlgSettingsRules r;
    r.Open(Values());
    // The calls go from Use to Clip to Advanced and back to Use, so each step has to switch off
    // the mode before it, together with the fields that belong to that mode.
    r.CheckUse(true);
    EXPECT_TRUE(r.m_enable.bThresholdValue);
    r.CheckClip(true);
    EXPECT_FALSE(r.m_bUse);
    EXPECT_FALSE(r.m_enable.bThresholdValue);
    EXPECT_TRUE(r.m_enable.bClipFields);
    r.CheckAdvanced(true);
    EXPECT_FALSE(r.m_bClip);
    EXPECT_FALSE(r.m_enable.bClipFields);
    r.CheckUse(true);
    EXPECT_FALSE(r.m_bAdvanced);
    // Unchecking the active mode also disables its field; no other mode has to be chosen for that.
    r.CheckUse(false);
    EXPECT_FALSE(r.m_enable.bThresholdValue);
    EXPECT_TRUE(r.m_bChanged);
}

TEST(SettingsRules, EnablingByCameraKind)
{
    // The flags of a row stand in the order configure, scan lines, camera id, gain, software
    // fallback. They hold for the kind the dialog was opened with; a kind chosen afterwards can
    // differ, as the restart test shows for configuration.
    struct Row
    {
        int kind;
        bool configure, scanLines, cameraId, gain, fallback;
    } rows[] = {
        {1, false, false, false, false, false}, {2, true, false, false, false, false},
        {3, false, true, true, false, false},   {4, true, false, false, false, false},
        {6, true, false, true, true, false},    {7, true, false, false, true, false},
        {8, true, false, false, false, true},
    };
    for (const Row& row : rows)
    {
        CDlgSettingsRules r;
        r.Open(Values(row.kind));
        EXPECT_EQ(r.m_enable.bConfigure, row.configure) << row.kind;
        EXPECT_EQ(r.m_enable.bMaxScanLines, row.scanLines) << row.kind;
        EXPECT_EQ(r.m_enable.bCameraId, row.cameraId) << row.kind;
        EXPECT_EQ(r.m_enable.bGain, row.gain) << row.kind;
        EXPECT_EQ(r.m_enable.bSWFallBack, row.fallback) << row.kind;
    }
    // Without a camera the stored kind 2 is not shown: the kind reads 0 and configuration is off.
    CDlgSettingsRules none;
    SettingsValues v = Values(2);
    v.bHasCamera = false;
    none.Open(v);
    EXPECT_FALSE(none.m_enable.bConfigure);
    EXPECT_EQ(none.m_nKind, 0);
}

TEST(SettingsRules, AKindChangeAsksForARestart)
{
    CDlgSettingsRules r;
    r.Open(Values(3)); // USB: no configuration
    EXPECT_FALSE(r.m_enable.bConfigure);
    EXPECT_EQ(r.Configure(false).strMessage, CDlgSettingsRules::kNoConfigure);
    r.ChooseCameraKind(KindEthernet);
    EXPECT_TRUE(r.m_enable.bConfigure);
    EXPECT_TRUE(r.m_bKindChanged);
    // The changed kind is used from the next start on, so Configure asks for the restart instead
    // of calling the plug-in, even though the button is enabled.
    const auto action = r.Configure(true);
    EXPECT_FALSE(action.bCall);
    EXPECT_EQ(action.strMessage, kRestartMessage);
    r.ChooseCameraKind(KindCognex); // chosen in the list, the in-camera-find kind offers no configuration
    EXPECT_FALSE(r.m_enable.bConfigure);
    EXPECT_TRUE(r.m_enable.bSWFallBack);

    // With the kind unchanged, the same argument does lead to the call.
    CDlgSettingsRules same;
    same.Open(Values(2));
    EXPECT_TRUE(same.Configure(true).bCall);
}
