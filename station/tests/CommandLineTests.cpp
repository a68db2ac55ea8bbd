/*
 * Feeds argument lists to the command-line parser and compares the fields it fills with expected
 * values. Each table row runs as its own test with a new argv and a new parser object, so no state
 * passes between rows. The separate test at the end checks the file name, which the table does not
 * compare.
 */
#include "CTLCommandLine.h"

#include <gtest/gtest.h>

// The table names only the fields a row sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

namespace {

struct Expect
{
    // Fields a row leaves out stay empty or false and are still compared, so a row also checks
    // that nothing else was set: /M=2 must leave all seven at their defaults.
    std::string controller, imageFile, logFile, diameter;
    bool batch = false, hidden = false;
    std::vector<std::string> framework;
};

struct Case
{
    const char* name;
    std::vector<const char*> args;
    Expect expect;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case; without
// it a failure prints the row as raw bytes.
void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

class CommandLine : public testing::TestWithParam<Case>
{
};

TEST_P(CommandLine, SetsWhatTheKeysSay)
{
    const Case& c = GetParam();
    // The program name takes slot 0, which must not show up among the framework parameters:
    // {"/C=a", "/C=b"} gives a count of 3.
    std::vector<const char*> argv = {"Telvane4"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CTLCommandLine cmd;
    cmd.ParseCommandLine(int(argv.size()), argv.data());
    EXPECT_EQ(cmd.m_strController, c.expect.controller);
    EXPECT_EQ(cmd.m_strImageFile, c.expect.imageFile);
    EXPECT_EQ(cmd.m_strLogFile, c.expect.logFile);
    EXPECT_EQ(cmd.m_strBatchDiameter, c.expect.diameter);
    EXPECT_EQ(cmd.m_bBatchMode, c.expect.batch);
    EXPECT_EQ(cmd.m_bHiddenRequested, c.expect.hidden);
    EXPECT_EQ(cmd.m_frameworkParams, c.expect.framework);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        Case{"ControllerAndHidden", {"/C=Cutter", "-HD"}, {.controller = "Cutter", .hidden = true}},
        Case{"LowerCaseKeys", {"-c=Cutter", "/hd"}, {.controller = "Cutter", .hidden = true}},
        Case{"HiddenIgnoresTheRest", {"/HDwhatever"}, {.hidden = true}},
        Case{"LogKeyLowerCaseOnly", {"/l=/tmp/a.html"}, {.logFile = "/tmp/a.html"}},
        Case{"UpperCaseLogKeyGoesToFramework", {"/L=/tmp/a.html"}, {.framework = {"/L=/tmp/a.html"}}},
        Case{"BatchNeedsOne", {"/M=2"}, {}},
        Case{"BatchOne", {"/M=1", "/F=/img/a b.bmp", "/D=0.25"},
             {.imageFile = "/img/a b.bmp", .diameter = "0.25", .batch = true}},
        Case{"BatchLeadingOne", {"/m=1x"}, {.batch = true}},
        Case{"TrimmedBothSides", {"/  C=Cutter  "}, {.controller = "Cutter"}},
        Case{"ValueKeepsInnerSpaces", {"/F=my file.bmp "}, {.imageFile = "my file.bmp"}},
        Case{"KeyIsExactlyTwoCharacters", {"/Fx=a.bmp"}, {.framework = {"/Fx=a.bmp"}}},
        Case{"ShortParametersIgnored", {"/F", "-", "x", "  y "}, {}},
        Case{"EmptyValue", {"/C="}, {}},
        Case{"PlainParameterIsTheDocument", {"Cutter.bmp"}, {.framework = {"Cutter.bmp"}}},
        Case{"LastOneWins", {"/C=a", "/C=b"}, {.controller = "b"}},
        Case{"UnknownSwitch", {"/Automation"}, {.framework = {"/Automation"}}}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// Unlike a repeated /C=, where the last value wins, a second plain parameter must not replace the
// first.
TEST(CommandLineFramework, FirstPlainParameterIsTheFileName)
{
    const char* argv[] = {"Telvane4", "a.bmp", "b.bmp"};
    CTLCommandLine cmd;
    cmd.ParseCommandLine(3, argv);
    EXPECT_EQ(cmd.m_strFileName, "a.bmp");
}

} // namespace
