/*
 * Checks the system helpers against real processes and real binaries. A helper program plays the
 * child for most launches, and a separately loaded test module, with its own strings and no
 * version stamp, shows that look-ups by address pick the right binary. Version reading is also
 * tried on damaged copies of the library, written to the test folder. Strings are looked up both
 * for the calling module and for a module named by an address inside it.
 */
#include "CVersionInfo.h"
#include "KVRFiles.h"
#include "KVRStringTable.h"
#include "KVRSystem.h"
#include "test_env.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Ids 1 and 2 also exist in the test module with other texts, while 3 exists only here, so a
// look-up in the wrong table gives a visible result.
KVR_STRING_TABLE({1, "test one"}, {2, "test %d and %s"}, {3, "only here"});

// Returns a heap string that the caller must delete, since a std::string by value does not suit C
// linkage.
extern "C" std::string* KVRTestModuleIDToString(unsigned id, int n, const char* s);
extern "C" const void* KVRTestModuleAddress();

TEST(LaunchApp, PassesArgumentsUnchangedWithoutAShell)
{
    const fs::path out = TestRoot() / "args.bin";
    const std::vector<std::string> args{
        "plain",       "with space", "quote\"inside",    "'single'", "$(touch nope)",
        "back\\slash", "",           "semi;colon|pipe&", "*",        "\xE2\x82\xAC"};
    // The helper takes its command and the output path first and dumps only what follows.
    std::vector<std::string> all{"argdump", out.string()};
    all.insert(all.end(), args.begin(), args.end());
    // The launch waits for the exit, so the file is complete when it is read.
    ASSERT_EQ(LaunchApp(KVR_COMMON_HELPER, all, true), 0);
    std::vector<std::string> got;
    std::string data = ReadAll(out);
    // Each argument ends in a zero byte, the one byte an argument cannot contain. The empty
    // argument appears as two zeros in a row and gives an empty string here.
    for (std::size_t start = 0; start < data.size();)
    {
        std::size_t nul = data.find('\0', start);
        got.push_back(data.substr(start, nul - start));
        start = nul + 1;
    }
    EXPECT_EQ(got, args);
    EXPECT_FALSE(fs::exists("nope"));
}

TEST(LaunchApp, ExitCodesAndFailures)
{
    EXPECT_EQ(LaunchApp(KVR_COMMON_HELPER, {"exit", "7"}, true), 7);
    KVRProcessInfo info;
    // Without waiting, the result 0 only says that the start worked; the exit code comes later
    // from WaitForProcess, as the 3 below shows.
    EXPECT_EQ(LaunchApp(KVR_COMMON_HELPER, {"exit", "0"}, false, false, &info), 0);
    EXPECT_GT(info.pid, 0);
    EXPECT_EQ(WaitForProcess(info.pid, 10000), 0);
    EXPECT_FALSE(IsProcessRunning(info.pid));
    EXPECT_EQ(LaunchApp(KVR_COMMON_HELPER, {"exit", "3"}, false, false, &info), 0);
    EXPECT_EQ(WaitForProcess(info.pid, 10000), 3);
    EXPECT_TRUE(IsProcessRunning(::getpid()));
    // A missing path, a name not on PATH and an empty name all give -1, unlike the 1 that a
    // started program returns below.
    EXPECT_EQ(LaunchApp((TestRoot() / "no-such-program").string(), {}, true), -1);
    EXPECT_EQ(LaunchApp("kvr-no-such-program-anywhere", {}, true), -1);
    EXPECT_EQ(LaunchApp("", {}, true), -1);
    // A bare name is found on PATH; "X.exe" finds the program X.
    EXPECT_EQ(LaunchApp("true", {}, true), 0);
    EXPECT_EQ(LaunchApp("false.exe", {}, true), 1);
}

TEST(LaunchApp, CapturedOutputExitCodeAndTimeLimit)
{
    std::string output;
    // Both output streams land in one string, in the order written.
    EXPECT_EQ(LaunchAppCaptured("sh", {"-c", "echo out; echo err >&2; exit 3"}, output, 10000), 3);
    EXPECT_EQ(output, "out\nerr\n");
    EXPECT_EQ(LaunchAppCaptured("cat", {}, output, 10000), 0) << "input is /dev/null, not ours";
    EXPECT_EQ(LaunchAppCaptured((TestRoot() / "no-such-program").string(), {}, output), -1);
    // A program that keeps running is ended at the limit.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LaunchAppCaptured("sleep", {"30"}, output, 200), -1);
    // The bound lies well above the 200 ms limit, to allow for a slow machine, but below the 30 s
    // sleep, so it fails if the program was simply waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ModulePaths, ProgramAndModules)
{
    EXPECT_EQ(fs::path(GetModulePathName()).filename(), "KVRCommonTests");
    int local = 0;
    (void)local;
    // ReadAll is linked into the test program, so its address leads back to that program.
    EXPECT_EQ(GetModulePathOf(reinterpret_cast<const void*>(&ReadAll)), GetModulePathName());
    EXPECT_EQ(fs::path(GetModulePathOf(reinterpret_cast<const void*>(&GetModulePathName))).filename(),
              "KVRCommon.so");
    EXPECT_EQ(fs::path(GetModulePathOf(KVRTestModuleAddress())).filename(),
              "libkvr_common_strings_module.so");
    EXPECT_EQ(GetModulePathOf(nullptr), "");
}

TEST(VersionInfo, ReadsTheBuildStampOfLibraryAndProgram)
{
    for (const std::string& path :
         {std::string(KVR_COMMON_LIB), GetModulePathName(), std::string(KVR_COMMON_HELPER)})
    {
        CVersionInfo v(path);
        EXPECT_TRUE(v.IsValid()) << path;
        EXPECT_EQ(v.ToString(), KVR_EXPECTED_VERSION) << path;
    }
    // The test module carries no stamp.
    CVersionInfo none(GetModulePathOf(KVRTestModuleAddress()));
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.ToString(), "0.0.0.0");
}

TEST(VersionInfo, RejectsWhatIsNoStampedElfFile)
{
    const std::string lib = ReadAll(KVR_COMMON_LIB);
    // Makes sure that the offsets patched below and the cut copies lie within the data.
    ASSERT_GT(lib.size(), 4096u);
    auto write = [](const std::string& name, const std::string& bytes)
    {
        const fs::path p = TestRoot() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    };
    // Each damaged copy has a single fault, so the header checks are tried one by one.
    std::string badOffset = lib;
    // e_shoff of a 64-bit header, pointed past the end of the file.
    for (int i = 0; i < 8; ++i)
        badOffset[0x28 + i] = char(0x7F);
    std::string badCount = lib;
    // Two bytes of FF make the header claim 65535 sections.
    badCount[0x3C] = char(0xFF); // e_shnum
    badCount[0x3D] = char(0xFF);
    // Twenty bytes are less than the 64-byte header, while the half file keeps its header but
    // lacks its tail. The last two rows are a missing file and a folder.
    const std::string rows[] = {
        write("text.txt", "hello, not an ELF file"),
        write("empty.bin", ""),
        write("truncated-header.so", lib.substr(0, 20)),
        write("truncated-body.so", lib.substr(0, lib.size() / 2)),
        write("bad-offset.so", badOffset),
        write("bad-count.so", badCount),
        (TestRoot() / "missing.so").string(),
        TestRoot().string(),
    };
    for (const auto& path : rows)
    {
        CVersionInfo v;
        EXPECT_FALSE(v.Load(path)) << path;
        EXPECT_FALSE(v.IsValid()) << path;
        EXPECT_EQ(v.m_nMajor, 0) << path;
    }
}

TEST(StringTables, EachModuleFindsItsOwnStrings)
{
    EXPECT_EQ(IDToString(1), "test one");
    EXPECT_EQ(IDToString(2, 5, "five"), "test 5 and five");
    // The unique_ptr takes over the string that the module allocated.
    std::unique_ptr<std::string> fromModule(KVRTestModuleIDToString(1, 0, ""));
    EXPECT_EQ(*fromModule, "module one");
    fromModule.reset(KVRTestModuleIDToString(2, 3, "x"));
    EXPECT_EQ(*fromModule, "module 3 of x");
    fromModule.reset(KVRTestModuleIDToString(3, 0, ""));
    EXPECT_EQ(*fromModule, ""); // the test program's string 3 is not the module's
    EXPECT_EQ(IDToString(99), "");

    std::string text;
    EXPECT_TRUE(KVRLoadModuleString(KVRTestModuleAddress(), 2, text));
    // This call gives the raw format text; placeholders are filled in only by IDToString.
    EXPECT_EQ(text, "module %d of %s");
    EXPECT_TRUE(KVRLoadModuleString(reinterpret_cast<const void*>(&ReadAll), 3, text));
    EXPECT_EQ(text, "only here");
    // The library is a valid module but has no string 1, and the caller's table must not stand in
    // for it.
    EXPECT_FALSE(KVRLoadModuleString(reinterpret_cast<const void*>(&GetModulePathName), 1, text));
    EXPECT_FALSE(KVRLoadModuleString(nullptr, 1, text));
}

TEST(System, InfoStringListsTheStampedPrograms)
{
    const std::string info = GetSorvex4InfoString();
    // The name and version are joined by a tab. The pieces merge at compile time, so the macro has
    // to be a string literal.
    EXPECT_NE(info.find("KVRCommonTests\t" KVR_EXPECTED_VERSION), std::string::npos) << info;
    EXPECT_NE(info.find("kvr_common_helper\t" KVR_EXPECTED_VERSION), std::string::npos) << info;
}
