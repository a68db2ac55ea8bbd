// Raster images into CAM contours: the machine database's mirror and units,
// the contour and list the translator fills, and the material process each
// contour is given, on the XML fixtures in contour/.
#include "CContourList.h"
#include "CKVRDocument.h"
#include "CMachineDatabase.h"
#include "CMaterialLibrary.h"
#include "CRasterProcessMap.h"
#include "RasterTestSupport.h"

#include "CKVRStringList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace rastertest;

namespace
{
// Beside data/, whose every file is a broken image for the bad-input tests.
const std::string kData = KVR_TEST_DATA_DIR "/../contour/";

// A 4 x 3 grey image at 300 dots per inch, black top row, white elsewhere.
Dib Image300()
{
    std::vector<std::uint32_t> grey(256);
    for (std::uint32_t v = 0; v < 256; ++v)
        grey[v] = v * 0x010101u;
    Dib dib = MakeDib(4, 3, 8, 0, grey);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.header.data());
    // 11811 per metre is 299.9994 per inch, which is why the resolution checks below allow a
    // relative error of 1e-5.
    h->biXPelsPerMeter = h->biYPelsPerMeter = 11811; // 300 dpi
    for (int y = 0; y < 3; ++y)
        std::memset(DibRow(dib, y), y == 0 ? 0 : 255, 4);
    return dib;
}

// Writes the same path again on each call, so Translate works without any preparation by the test.
std::string ImageFile()
{
    const std::string path = (TempDir() / "contour-image.bmp").string();
    WriteFile(path, BmpFile(Image300()));
    return path;
}

// The translator's material set-up and callback are global, so the fixture clears them between
// tests; a leftover would change the next test's results. Translate appends to list and has states
// created by the first successful call, so contours are numbered in call order until a test
// empties the list.
class Contours : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetLog();
        SetRasterTranslatorXMD(nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        SetRasterTranslatorXMD(nullptr, nullptr, nullptr, nullptr);
        SetRasterTranslatorCallBackFn(nullptr);
        // The translator creates the collection and the caller owns it. Contours in list point at
        // its entries, so their execution states must not be read after this. It is still null
        // when no translation created it, which delete accepts.
        delete states;
    }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
    // Translates the image file into the list; the result.
    std::int32_t Translate(const RasterOptions* options = nullptr, CMachineDatabase* machine = nullptr)
    {
        return TranslateRasterFile(ImageFile().c_str(), &list, &states, options, machine);
    }
    CEntityPict* Picture(int contour = 0) { return list.GetAt(contour)->GetPicture(0); }

    CContourList list;
    CExecutionStates* states = nullptr;
};

TEST_F(Contours, NullArgumentsGive6AndLogNothing)
{
    Dib dib = Image300();
    const std::string path = ImageFile();
    EXPECT_EQ(TranslateRasterFile(nullptr, &list, &states, nullptr, nullptr), 6);
    EXPECT_EQ(TranslateRasterFile(path.c_str(), nullptr, &states, nullptr, nullptr), 6);
    EXPECT_EQ(TranslateRasterFile(path.c_str(), &list, nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(TranslateRasterBITMAPINFO(nullptr, dib.bits.data(), &list, &states, nullptr, nullptr), 6);
    EXPECT_EQ(TranslateRasterBITMAPINFO(dib.Info(), nullptr, &list, &states, nullptr, nullptr), 6);
    EXPECT_EQ(TranslateRasterBITMAPINFO(dib.Info(), dib.bits.data(), &list, nullptr, nullptr, nullptr), 6);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(states, nullptr);
    // Has to be checked here, before the last call of this test, which does log.
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(SetRasterTranslatorXMD(nullptr, nullptr, nullptr, nullptr), 0);
    // The bitmap entry point leaves a null list to the preparation, whose
    // refusal is a failed preparation: 5, logged.
    EXPECT_EQ(TranslateRasterBITMAPINFO(dib.Info(), dib.bits.data(), nullptr, &states, nullptr, nullptr), 5);
    EXPECT_TRUE(Logged("[2] - Failed to initialize Raster parser."));
}

TEST_F(Contours, OneContourHoldingThePicture)
{
    ASSERT_EQ(Translate(), 0) << LogText();
    ASSERT_NE(states, nullptr);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.m_nKind, 4);
    EXPECT_EQ(list.m_nFlags, 0x09000000u);
    const CContourCAM* c = list.GetAt(0);
    EXPECT_EQ(c->m_nFlags, 0x11Cu);
    EXPECT_EQ(c->m_nStatus, 1);
    ASSERT_EQ(c->GetCount(), 1);
    const CEntityPict* p = c->GetPicture(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_nStatus, 1);
    EXPECT_EQ(p->m_nWidth, 4);
    EXPECT_EQ(p->m_nHeight, 3);
    EXPECT_EQ(p->GetAt(0, 0), 255); // ink of the black top row
    // The contour refers to the entry inside the collection and does not hold a copy of its own.
    EXPECT_EQ(c->m_pExecutionState, states->GetAt(0));
    EXPECT_EQ(c->m_pExecutionState->m_strText, "");
    EXPECT_EQ(c->m_pExtraData, nullptr);

    // The caller's collection is reused, and the bitmap path does the same.
    CExecutionStates* first = states;
    Dib dib = Image300();
    ASSERT_EQ(TranslateRasterBITMAPINFO(dib.Info(), dib.bits.data(), &list, &states, nullptr, nullptr), 0);
    // The same pointer with a count of 2 shows that the second translation added its state to the
    // existing collection instead of replacing it.
    EXPECT_EQ(states, first);
    EXPECT_EQ(states->GetCount(), 2);
    EXPECT_EQ(list.GetCount(), 2);
}

TEST_F(Contours, MachineDatabaseMirrorsOnlyForYAndGivesMillimetresOnlyFor1)
{
    // Resolution stays in dots per inch unless the units value leads with 1; then 300 becomes 300
    // / 25.4, about 11.81 per millimetre. The y-mm row switches mirror and units together, the
    // units-text row the units alone, which shows that the two are read separately.
    const struct
    {
        const char* file;
        bool mirrored;
        double resolution;
    } rows[] = {
        {nullptr, false, 300.0},
        {"machine-y-mm.xmi", true, 300.0 / 25.4},
        {"machine-lower-y.xmi", false, 300.0},
        {"machine-units-0.xmi", false, 300.0},
        {"machine-units-text.xmi", false, 300.0 / 25.4}, // " Y" is not "Y"; "1 mm" leads with 1
        {"machine-empty.xmi", false, 300.0},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.file ? r.file : "no machine database");
        // Emptied so that contour 0, which Picture reads, is the one made by this row.
        list.RemoveAll();
        CMachineDatabase db;
        if (r.file)
        {
            ASSERT_TRUE(db.Load(kData + r.file)) << db.GetLastError();
        }
        ASSERT_EQ(Translate(nullptr, r.file ? &db : nullptr), 0) << LogText();
        const CEntityPict* p = Picture();
        EXPECT_EQ((p->m_nFlags & CEntityPict::FlagMirrored) != 0, r.mirrored);
        // The first index is the row: with three rows, mirroring moves row 0 to row 2.
        EXPECT_EQ(p->GetAt(r.mirrored ? 2 : 0, 0), 255); // where the black row went
        EXPECT_NEAR(p->m_dResolutionX, r.resolution, r.resolution * 1e-5);
        EXPECT_NEAR(p->m_dResolutionY, r.resolution, r.resolution * 1e-5);
    }
}

// Translates three times with the same flag and without emptying the list, so contours 0, 1 and 2
// stand for no material, a known one and an unknown one. The first and last get the extra data.
TEST_F(Contours, ImageExtraDataOnlyWithoutAMaterial)
{
    RasterOptions options{};
    options.Flags = RasterImageExtraData;
    ASSERT_EQ(Translate(&options), 0);
    ASSERT_NE(list.GetAt(0)->m_pExtraData, nullptr);
    EXPECT_EQ(list.GetAt(0)->m_pExtraData->m_strText, "Image,0,0");

    CMaterialLibrary lib;
    ASSERT_TRUE(lib.Load(kData + "materials.xml")) << lib.GetLastError();
    SetRasterTranslatorXMD("Acrylic:Engrave", &lib, nullptr, nullptr);
    ASSERT_EQ(Translate(&options), 0);
    EXPECT_EQ(list.GetAt(1)->m_pExtraData, nullptr);
    EXPECT_EQ(list.GetAt(1)->m_pExecutionState->m_strText, "Acrylic : Engrave");
    // A material name the library does not have counts as no material.
    SetRasterTranslatorXMD("Steel:Cut", &lib, nullptr, nullptr);
    ASSERT_EQ(Translate(&options), 0);
    ASSERT_NE(list.GetAt(2)->m_pExtraData, nullptr);
}

TEST_F(Contours, ProcessOfEachContourAndTheReportLine)
{
    CMaterialLibrary lib;
    ASSERT_TRUE(lib.Load(kData + "materials.xml")) << lib.GetLastError();
    CKVRDocument doc;
    ASSERT_TRUE(doc.Load(kData + "document.xml")) << doc.GetLastError();
    // A trailing " *" on the reported process marks the default, used for want of a specific
    // match; the execution state's text leaves the mark out. So "Acrylic:Cut" gives the state
    // "Acrylic : Cut" but reports "Cut *", while "Linked" with the document reaches Score through
    // the mapping and gets no star.
    const struct
    {
        const char* name;
        const char* materialProcess;
        bool withDocument;
        const char* state;  // the execution state's text
        const char* report; // the one report line
    } rows[] = {
        {"the named raster process", "Acrylic:Engrave", false, "Acrylic : Engrave", "Color : Raster * : Engrave"},
        {"no raster process: the default, marked", "Acrylic:Cut", false, "Acrylic : Cut", "Color : Raster * : Cut *"},
        {"without ':' the process numbered 0 is the default", "Acrylic", false, "Acrylic : Cut",
         "Color : Raster * : Cut *"},
        {"a raster group finds its 0x100004 process", "Grouped", false, "Grouped : Photo",
         "Color : Raster * : Photo"},
        {"no process numbered 0: the first one", "NoZero", false, "NoZero : First", "Color : Raster * : First *"},
        {"the document maps \"Raster *\"", "Acrylic:Cut", true, "Acrylic : Cut", "Color : Raster * : Cut *"},
        {"the document's mapping wins over the material", "Linked", true, "Linked : Score",
         "Color : Raster * : Score"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        list.RemoveAll();
        CKVRStringList reports;
        // The set-up keeps the address of reports, which Translate fills later. That list dies at
        // the end of each pass, so the next translation must come after a new call here. The call
        // also starts reporting afresh; otherwise "Raster *" would count as already reported and
        // later lists would stay empty.
        SetRasterTranslatorXMD(r.materialProcess, &lib, r.withDocument ? &doc : nullptr, &reports);
        ASSERT_EQ(Translate(), 0) << LogText();
        ASSERT_EQ(Translate(), 0) << LogText();
        EXPECT_EQ(list.GetAt(0)->m_pExecutionState->m_strText, r.state);
        EXPECT_EQ(list.GetAt(1)->m_pExecutionState->m_strText, r.state);
        // Two contours of one set-up: one report line.
        ASSERT_EQ(reports.GetCount(), 1);
        EXPECT_EQ(reports.GetHead(), r.report);
    }
}

// The steps share one global map, so their order matters: which messages and report lines appear
// depends on the names looked up since the last SetRasterTranslatorXMD.
TEST_F(Contours, LookUpMessagesOncePerNameAndTheLinkedProcess)
{
    CMaterialLibrary lib;
    ASSERT_TRUE(lib.Load(kData + "materials.xml"));
    CKVRDocument doc;
    ASSERT_TRUE(doc.Load(kData + "document.xml"));
    CKVRStringList reports;
    SetRasterTranslatorXMD("Acrylic:Engrave", &lib, &doc, &reports);
    CRasterProcessMap& map = theRasterProcessMap;
    std::string name, description, label, message;

    ASSERT_NE(map.LookupProcess("Red", &name, &description, &label, &message), nullptr);
    // Red's mapped process exists in this material, hence no star and no message.
    EXPECT_EQ(label, "Cut");
    EXPECT_EQ(message, "");

    ASSERT_NE(map.LookupProcess("Green", &name, &description, &label, &message), nullptr);
    // Green is mapped to a process called Missing, which Acrylic lacks, so the default Engrave
    // steps in and is starred.
    EXPECT_EQ(label, "Engrave *");
    EXPECT_EQ(message, "Process Missing mapped to Color Green is not configured for Acrylic. Default Process "
                       "will be used.");
    // Cleared by hand because the repeated look-ups are expected to write nothing, and Green's
    // text would otherwise still be there.
    message.clear();
    map.LookupProcess("Red", nullptr, nullptr, nullptr, &message);
    map.LookupProcess("GREEN", nullptr, nullptr, nullptr, &message);
    EXPECT_EQ(message, ""); // once per name, ignoring case
    EXPECT_EQ(map.LookupProcess("Default *", nullptr, nullptr, &label, nullptr)->GetName(), "Engrave");
    EXPECT_EQ(label, "Engrave *");
    // Five look-ups give three lines: the repeats of Red and GREEN add none, and the lines stand
    // in order of first use.
    EXPECT_EQ(reports.ToString('|'), "Color : Red : Cut|Color : Green : Engrave *|Color : Default * : Engrave *");

    // The empty name is the default's even as the first look-up of a set-up,
    // though the remembered last name is empty then too.
    SetRasterTranslatorXMD("Acrylic:Engrave", &lib, &doc, nullptr);
    ASSERT_NE(map.LookupProcess("", nullptr, nullptr, &label, nullptr), nullptr);
    EXPECT_EQ(label, "Engrave *");

    // "Blue" maps to the linked process, which only a linking default has.
    ASSERT_NE(map.LookupProcess("Blue", nullptr, &description, &label, nullptr), nullptr);
    EXPECT_EQ(label, "Engrave *");
    SetRasterTranslatorXMD("Linked:Kiss", &lib, &doc, nullptr);
    ASSERT_NE(map.LookupProcess("Blue", &name, &description, &label, nullptr), nullptr);
    EXPECT_EQ(name, "Kiss cut");
    // The description names Vinyl, where the linked process belongs, and not Linked, the material
    // that was set up.
    EXPECT_EQ(description, "Vinyl : Kiss cut");

    // A material without processes: the missing default is told once.
    SetRasterTranslatorXMD("Empty", &lib, &doc, &reports);
    message.clear();
    name = "untouched";
    EXPECT_EQ(map.LookupProcess("Purple", &name, nullptr, nullptr, &message), nullptr);
    EXPECT_EQ(name, ""); // the set-up's empty record
    EXPECT_EQ(message, "Invalid Default Process for Empty. Failed to assign a Process to Color Purple.");
    message.clear();
    EXPECT_EQ(map.LookupProcess("Orange", nullptr, nullptr, nullptr, &message), nullptr);
    // Orange is a new name and still gets no message: a missing mapping is told once per name, but
    // a missing default once per set-up.
    EXPECT_EQ(message, "");
    // Without a material nothing is named and no output touched.
    SetRasterTranslatorXMD(nullptr, &lib, &doc, &reports);
    // This marker has to survive, in contrast to the Empty material above, where the failed
    // look-up overwrote name with an empty string.
    name = "untouched";
    EXPECT_EQ(map.LookupProcess("Red", &name, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(name, "untouched");
}

TEST_F(Contours, FailedTranslationsAddNothing)
{
    const std::string broken = (TempDir() / "broken.bmp").string();
    // The signature says BMP, but five bytes cannot hold the 14-byte file header.
    WriteFile(broken, Bytes{'B', 'M', 1, 2, 3});
    EXPECT_EQ(TranslateRasterFile(broken.c_str(), &list, &states, nullptr, nullptr), 5);
    EXPECT_TRUE(Logged("[2] - Failed to initialize Raster parser."));
    // Besides the parser's line, the file entry point logs one that names the path.
    EXPECT_TRUE(Logged("[4] - Errors occured while translating the file " + broken));
    EXPECT_EQ(list.GetCount(), 0);

    // The callback's 14 ends the translation and comes back unchanged as its result, distinct from
    // the 5 of a broken file. TearDown removes the callback, without which later tests would be
    // stopped as well.
    SetRasterTranslatorCallBackFn([](std::int32_t, std::int32_t, std::int32_t) { return std::int32_t(14); });
    EXPECT_EQ(Translate(), 14);
    EXPECT_EQ(list.GetCount(), 0);
}
} // namespace
