/*
 * Pins down what the rest of the program relies on in the camera contract: the binary layout of
 * the interface, the exception boundary and the table of camera kinds. A fake camera gives the
 * layout checks a concrete object, while the boundary checks run lambdas that throw and then look
 * at the returned value, the error text and the log. Log records go to one list shared by the
 * whole test program, so a check that counts records has to empty it first.
 */
#include "IKVRCamera.h"
#include "KVRCameraGuard.h"
#include "KVRCameraKinds.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// The reporter is not linked here: the boundary's log records land in this list.
static std::vector<std::string> g_logged;
// Has external linkage because it is the definition that calls from other source files link to. It
// only appends and never clears.
void LogError(const std::string& message)
{
    g_logged.push_back(message);
}

namespace
{
// Leaves Control to the base class, so the loop over the control codes below runs the interface's
// own version and not one from the fake.
class CFakeCamera : public IKVRCamera
{
public:
    std::int32_t Open(std::int32_t, const char*, std::string*) override { return 0; }
    std::int32_t Close(std::string*) override { return 0; }
    std::int32_t IsConnected(std::string*) override { return 0; }
    std::int32_t SetShutter(std::int32_t, std::string*) override { return 0; }
    std::int32_t ReadShutter() override { return 0; }
    std::int32_t CaptureFrame(std::int32_t*, std::int32_t*, std::uint8_t**, std::string*) override { return 0; }
};

// Itanium C++ ABI: a pointer to a virtual member holds 1 + the byte offset of
// its vtable slot.
template <class PMF>
std::ptrdiff_t SlotOf(PMF pmf)
{
    std::ptrdiff_t raw = 0;
    // Such a member pointer is two words long, and only the first is copied; the second is the
    // adjustment of the object pointer. With 8-byte pointers the third virtual method holds 17,
    // and (17 - 1) / 8 gives slot 2.
    std::memcpy(&raw, &pmf, sizeof raw);
    return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Callers built against the interface find a method by its slot number, so a method inserted or
// moved between these shifts the ones behind it and breaks callers that were not rebuilt.
TEST(CameraContract, VirtualSlotOrder)
{
    EXPECT_EQ(SlotOf(&IKVRCamera::Open), 0);
    EXPECT_EQ(SlotOf(&IKVRCamera::Close), 1);
    EXPECT_EQ(SlotOf(&IKVRCamera::IsConnected), 2);
    EXPECT_EQ(SlotOf(&IKVRCamera::SetShutter), 3);
    EXPECT_EQ(SlotOf(&IKVRCamera::ReadShutter), 4);
    EXPECT_EQ(SlotOf(&IKVRCamera::CaptureFrame), 5);
    EXPECT_EQ(SlotOf(&IKVRCamera::Control), 6);
}

TEST(CameraContract, MembersInOrderAndFreshState)
{
    CFakeCamera cam;
    IKVRCamera& c = cam;
    // Offsets are measured from the IKVRCamera part of the object, which is why the lambda uses
    // the base reference.
    auto at = [&](const void* p) { return static_cast<const char*>(p) - reinterpret_cast<const char*>(&c); };
    const std::ptrdiff_t order[] = {at(&c.m_nWidth),  at(&c.m_nHeight),  at(&c.m_nShutter), at(&c.m_nMode),
                                    at(&c.m_nCameraType), at(&c.m_strName), at(&c.m_nRotation), at(&c.m_nFlip),
                                    at(&c.m_bInvert), at(&c.m_pDevice)};
    EXPECT_EQ(order[0], static_cast<std::ptrdiff_t>(sizeof(void*))); // right behind the vtable pointer
    for (std::size_t k = 1; k < std::size(order); ++k)
        EXPECT_LT(order[k - 1], order[k]) << "member " << k;
    static_assert(sizeof(c.m_nWidth) == 4 && sizeof(c.m_nFlip) == 4 && sizeof(c.m_bInvert) == 1);

    // The OR is zero only when each of the seven fields is zero; a failure shows the combined
    // bits, not which field was set.
    EXPECT_EQ(c.m_nWidth | c.m_nHeight | c.m_nShutter | c.m_nMode | c.m_nCameraType | c.m_nRotation | c.m_nFlip, 0);
    EXPECT_FALSE(c.m_bInvert);
    EXPECT_EQ(c.m_pDevice, nullptr);
    EXPECT_TRUE(c.m_strName.empty());
    // Control codes without an implementation answer 0, and the loop covers each integer from
    // AutoFocus to ToggleLight.
    for (std::int32_t code = IKVRCamera::AutoFocus; code <= IKVRCamera::ToggleLight; ++code)
        EXPECT_EQ(c.Control(code, 5, 0), 0) << code;
    EXPECT_EQ(ModePreview, 1);
    EXPECT_EQ(ModeFull, 2);
    EXPECT_EQ(IKVRCamera::FindPartialFiducial, 6);
}

TEST(CameraGuard, ExceptionsBecomeTheFailure)
{
    struct Case
    {
        const char* name;
        ErrorTextPlacement where;
        const char* want;
    };
    const Case cases[] = {
        {"replace", ErrorTextPlacement::Replace, "Oops."},
        {"prepend", ErrorTextPlacement::Prepend, "Oops.before "},
        {"append", ErrorTextPlacement::Append, "before Oops."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_logged.clear();
        std::string error = "before ";
        // The first argument is what the boundary returns when the body throws. The placement then
        // decides how "Oops." joins the "before " already in the text, while the log record is the
        // same in all three cases.
        std::int32_t r = CameraBoundary(1, &error, "Oops.", c.where, []() -> std::int32_t {
            throw std::runtime_error("socket gone");
        });
        EXPECT_EQ(r, 1);
        EXPECT_EQ(error, c.want);
        // Has to be an ASSERT, because the next check reads element 0.
        ASSERT_EQ(g_logged.size(), 1u);
        EXPECT_EQ(g_logged[0], "Oops. (socket gone)");
    }
}

TEST(CameraGuard, AnyThrownValueAndNoErrorText)
{
    g_logged.clear();
    // The result type is spelled out because nullptr alone would be deduced as std::nullptr_t. The
    // thrown int is no std::exception and has no what(), so the record is the general text.
    IKVRCamera* p = CameraBoundary<IKVRCamera*>(nullptr, []() -> IKVRCamera* { throw 42; });
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0], "Unknown exception");

    // A null error text is allowed.
    EXPECT_EQ(CameraBoundary(5, nullptr, "x", ErrorTextPlacement::Append, []() -> int { throw 1; }), 5);

    // Quiet: no record.
    g_logged.clear();
    std::string error;
    EXPECT_EQ(CameraBoundaryQuiet(2, &error, "Bad Link", ErrorTextPlacement::Replace, []() -> int { throw 1; }), 2);
    EXPECT_EQ(error, "Bad Link");
    EXPECT_TRUE(g_logged.empty());

    // Without an exception the body's own result and text stand.
    error = "kept";
    EXPECT_EQ(CameraBoundary(1, &error, "x", ErrorTextPlacement::Replace, [] { return 0; }), 0);
    EXPECT_EQ(error, "kept");
    EXPECT_TRUE(g_logged.empty());
}

TEST(CameraKinds, PluginFileNames)
{
    struct Case
    {
        std::int32_t kind;
        bool newer;
        const char* want;
    };
    // Kind 7 is the one whose file depends on the newer flag. Numbers outside 1 to 8 fall back to
    // the Ethernet plugin, negative ones included.
    const Case cases[] = {
        {1, true, "KVRCamera_FireWire.so"},   {2, true, "KVRCamera_Ethernet.so"}, {3, true, "KVRCamera_USB.so"},
        {4, true, "KVRCamera_GigE.so"},       {5, true, "KVRCamera_USB_ICB.so"},  {6, true, "KVRCamera_iVu.so"},
        {7, false, "KVRCamera_GigE_ST.so"},   {7, true, "KVRCamera_GigE_ST2.so"}, {8, true, "KVRCamera_Cognex.so"},
        {0, true, "KVRCamera_Ethernet.so"},   {9, false, "KVRCamera_Ethernet.so"}, {-3, true, "KVRCamera_Ethernet.so"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraPluginFileName(c.kind, c.newer), c.want) << "kind " << c.kind << " newer " << c.newer;

    // The ending is matched in either case and the rest of the name is kept. A name that already
    // ends in .so, or that has nothing before .dll, comes back unchanged.
    EXPECT_EQ(ToSharedObjectName("KVRCamera_GigE.DLL"), "KVRCamera_GigE.so");
    EXPECT_EQ(ToSharedObjectName("BmpPict2.dll"), "BmpPict2.so");
    EXPECT_EQ(ToSharedObjectName("KVRCamera_GigE.so"), "KVRCamera_GigE.so");
    EXPECT_EQ(ToSharedObjectName(".dll"), ".dll");
}

TEST(CameraKinds, TableIsInKindOrderWithTheStationsPaths)
{
    auto kinds = CameraKinds();
    ASSERT_EQ(kinds.size(), 8u);
    std::set<std::string> labels;
    std::string withId, blob, find, light, config, here;
    for (std::size_t k = 0; k < kinds.size(); ++k)
    {
        EXPECT_EQ(kinds[k].nKind, static_cast<std::int32_t>(k + 1));
        // Compares addresses, not contents: the lookup has to return an entry of the very table
        // that CameraKinds exposes, so neither may work on a copy.
        EXPECT_EQ(FindCameraKind(kinds[k].nKind), &kinds[k]);
        // The settings list shows the labels, one item a kind.
        ASSERT_NE(kinds[k].szLabel, nullptr);
        EXPECT_NE(std::string(kinds[k].szLabel), "");
        EXPECT_TRUE(labels.insert(kinds[k].szLabel).second) << kinds[k].szLabel;
        // Kind numbers become single characters, which works up to nine kinds. Each flag thus
        // collects a string such as "3678", meaning it is set for kinds 3, 6, 7 and 8 only.
        const char digit = static_cast<char>('1' + k);
        if (kinds[k].bOpensWithCameraId) withId += digit;
        if (kinds[k].bInCameraBlob) blob += digit;
        if (kinds[k].bInCameraFind) find += digit;
        if (kinds[k].bLightButton) light += digit;
        if (kinds[k].bConfigurable) config += digit;
        if (kinds[k].bInThisSystem) here += digit;
    }
    EXPECT_EQ(withId, "3678");
    EXPECT_EQ(blob, "68");
    EXPECT_EQ(find, "8");
    EXPECT_EQ(light, "8");
    EXPECT_EQ(config, "24678");
    EXPECT_EQ(here, "1234");
    EXPECT_EQ(FindCameraKind(9), nullptr);
}
} // namespace
