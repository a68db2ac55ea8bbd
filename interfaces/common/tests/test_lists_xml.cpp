/*
 * Checks the list, bounds, XML and INI classes through their public calls. Each test builds its
 * own objects, and only the XML test touches the disk, with a file below TestRoot(). The expected
 * values also pin down the edge cases callers lean on, such as null positions past the end and
 * variables left alone by a failed read.
 */
#include "CKVRBounds.h"
#include "CKVRLinkList.h"
#include "CKVRStringList.h"
#include "CwmINI.h"
#include "XMLFile.h"
#include "test_env.h"

#include <gtest/gtest.h>

TEST(LinkList, PositionsAndIndexes)
{
    CKVRLinkList<double> list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.FindIndex(0), nullptr);
    for (double d : {1.0, 2.0, 3.0})
        list.AddTail(d);
    EXPECT_EQ(list.GetCount(), 3);
    std::vector<double> seen;
    // GetNext returns the element at pos and moves pos on; after the last element pos becomes null
    // and ends the loop.
    for (POSITION pos = list.GetHeadPosition(); pos;)
        seen.push_back(list.GetNext(pos));
    EXPECT_EQ(seen, (std::vector<double>{1, 2, 3}));
    list.SetAt(list.FindIndex(1), 20.0);
    EXPECT_EQ(*list.GetByIndex(1), 20.0);
    // With three elements the valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(list.GetByIndex(3), nullptr);
    EXPECT_EQ(list.GetByIndex(-1), nullptr);
    EXPECT_EQ(list.GetAt(list.GetTailPosition()), 3.0);
    CKVRLinkList<double> copy = list;
    EXPECT_EQ(list.RemoveHead(), 1.0);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(copy.GetCount(), 3); // a copy is deep
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetTailPosition(), nullptr);
}

TEST(StringList, TokensJoinAndCaseInsensitiveLookup)
{
    CKVRStringList list;
    // With true the pieces are trimmed and empty ones dropped, so four pieces give three entries.
    // With false, as below, blanks and empty pieces stay.
    EXPECT_EQ(list.AddTailTokens(" Telvane4 , Migrada,,Firewend ", ',', true), 3);
    EXPECT_EQ(list.ToString(';'), "Telvane4;Migrada;Firewend");
    CKVRStringList raw;
    EXPECT_EQ(raw.AddTailTokens("a,,b ", ',', false), 3);
    EXPECT_EQ(raw.ToString('|'), "a||b ");
    // An empty text adds nothing, not even one empty entry.
    EXPECT_EQ(raw.AddTailTokens("", ',', false), 0);

    EXPECT_EQ(list.FindNoCase("nothere"), nullptr);
    POSITION pos = list.FindNoCase("MIGRADA");
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(list.GetAt(pos), "Migrada");
    // An entry that differs only in case is not added again; the position of the existing one
    // comes back and its spelling stays.
    EXPECT_EQ(list.InsertUniqueNoCase("firewend"), list.FindNoCase("Firewend"));
    EXPECT_EQ(list.GetCount(), 3);
    list.InsertUniqueNoCase("KVRLogMon");
    list.AddTail_F("%s %d", "Color : 5", 7);
    EXPECT_EQ(list.ToString(','), "Telvane4,Migrada,Firewend,KVRLogMon,Color : 5 7");
}

TEST(Bounds, GrowFromPointsAndBoxes)
{
    CKVRBounds b;
    EXPECT_TRUE(b.IsEmpty());
    b.ModifyBounds(CKVRPoint(1, 5));
    b.ModifyBounds(CKVRPoint(-2, 3, 4));
    CKVRBounds other;
    other.ModifyBounds(CKVRPoint(10, -1));
    b.ModifyBounds(other);
    // An empty box must change nothing; taken as a point at the origin it would be a false member.
    b.ModifyBounds(CKVRBounds());
    // The lowest x is -2 from the second point and the lowest y is -1 from the other box. The
    // lowest z is 0, because points made from two numbers lie at z 0.
    EXPECT_EQ(b.Min(), CKVRPoint(-2, -1, 0));
    EXPECT_EQ(b.Max(), CKVRPoint(10, 5, 4));
}

TEST(Xml, FileNodesAndNamedValues)
{
    const std::string path = (TestRoot() / "doc.xml").string();
    {
        XMLFile f;
        f.New("Root");
        XMLNode root = f.RootElement();
        XMLNode vision = root.AddChild("KVR_Document");
        vision.SetAttribute("Name", "Vision");
        root.AddChild("KVR_Document").SetAttribute("Name", "XCI");
        XMLGetSetNode values(vision);
        values.SetValue("Shutter", 250);
        values.SetValue("Strobe", true);
        // 0.1 has no exact binary form, yet the exact comparison below holds because the written
        // text reads back as the same double.
        values.SetValue("Diameter", 0.1);
        // The std::string is needed: a bare literal would convert to bool and pick that overload.
        // Line breaks and tabs must be written as character references, or an XML reader turns
        // them into blanks.
        values.SetValue("Camera", std::string("Line\r\n\t \"x\" <&>"));
        ASSERT_TRUE(f.Save(path)) << f.LastError();
    }
    // A second object reads the file, so the values come from disk and not from the first tree.
    XMLFile f;
    ASSERT_TRUE(f.Load(path)) << f.LastError();
    XMLNode first = f.RootElement().Child("KVR_Document");
    ASSERT_TRUE(first.Valid());
    XMLNode second = first.Next("KVR_Document");
    EXPECT_EQ(second.Attribute("Name").Value(), "XCI");
    EXPECT_FALSE(second.Next("KVR_Document").Valid());
    XMLGetSetNode values(f.RootElement().FindChild("KVR_Document", "Name", "Vision"));
    int shutter = 0;
    bool strobe = false;
    double diameter = 0;
    std::string camera;
    EXPECT_TRUE(values.GetValue("Shutter", shutter));
    EXPECT_TRUE(values.GetValue("Strobe", strobe));
    EXPECT_TRUE(values.GetValue("Diameter", diameter));
    EXPECT_TRUE(values.GetValue("Camera", camera));
    EXPECT_EQ(shutter, 250);
    EXPECT_TRUE(strobe);
    EXPECT_EQ(diameter, 0.1);
    EXPECT_EQ(camera, "Line\r\n\t \"x\" <&>");
    // Missing or malformed: the value stays.
    int keep = 7;
    EXPECT_FALSE(values.GetValue("Missing", keep));
    // The attribute exists but is no number, which must fail just like a missing one.
    EXPECT_FALSE(values.GetValue("Camera", keep));
    EXPECT_EQ(keep, 7);

    // The document root holds the root element, so a file's top element is
    // found and added through it.
    XMLFile settings;
    settings.New();
    XMLNode s = settings.DocumentRoot().GetOrAddChild("Settings");
    s.SetAttribute("_Port", "5");
    EXPECT_EQ(settings.RootElement().Name(), "Settings");
    EXPECT_NE(settings.ToString().find("<Settings _Port=\"5\""), std::string::npos);

    XMLFile bad;
    // The closing tags do not match, so parsing fails.
    EXPECT_FALSE(bad.LoadFromString("<a><b></a>"));
    EXPECT_FALSE(bad.Load((TestRoot() / "missing.xml").string()));
    EXPECT_NE(bad.LastError().find("missing.xml"), std::string::npos);
    // Failed loads reset the document, so no partial root is left.
    EXPECT_FALSE(bad.RootElement().Valid());
    EXPECT_FALSE(XMLNode().Next("x").Valid());
}

TEST(Ini, GetIntLikeTheProfileFunctions)
{
    CwmINI ini;
    // The text mixes Windows line ends, blanks around '=', a lower-case key, trailing text after a
    // number and the same key in two sections.
    const std::string text =
        "; camera\r\n[Camera]\r\nWidth = 1280\r\nheight=-960 px\r\nName=Cam\r\n[Other]\r\nWidth=1\r\n";
    ASSERT_TRUE(ini.LoadFromMem(text.data(), text.size()));
    EXPECT_EQ(ini.GetInt("camera", "WIDTH", 0), 1280);
    EXPECT_EQ(ini.GetInt("Camera", "Height", 0), -960);
    // "Cam" has no leading digits, so the default comes back although the key exists.
    EXPECT_EQ(ini.GetInt("Camera", "Name", 42), 42);
    EXPECT_EQ(ini.GetInt("Camera", "Missing", 42), 42);
    EXPECT_EQ(ini.GetInt("Other", "Width", 0), 1);
    EXPECT_EQ(ini.GetString("Camera", "Name"), "Cam");
}
