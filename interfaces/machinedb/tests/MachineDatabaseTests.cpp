// Properties of a machine database file, and the files it refuses.
#include "CMachineDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
std::string Write(const std::string& name, const std::string& text)
{
    // The process id in the folder name keeps test runs going on at the same time out of each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("kvr-machinedb-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    // The temporary stream closes with this statement, so the caller gets the path of a finished
    // file.
    std::ofstream(path) << text;
    return path;
}

TEST(MachineDatabase, PropertiesWithAndWithoutValue)
{
    CMachineDatabase db;
    ASSERT_TRUE(db.Load(Write("m.xmi", "<KVR_XMI><KVR_Property Name='RASTER_AXIS' Value='Y'/>"
                                       "<KVR_Property Name='EMPTY'/></KVR_XMI>")))
        << db.GetLastError();
    XMIProperty p;
    p.Clean();
    ASSERT_EQ(db.GetProperty("RASTER_AXIS", p), 0);
    EXPECT_STREQ(p.GetValue(), "Y");
    // p still holds "Y" from the first read; it is cleaned so that the null below cannot be
    // confused with a leftover.
    p.Clean();
    ASSERT_EQ(db.GetProperty("EMPTY", p), 0);
    EXPECT_EQ(p.GetValue(), nullptr);
    // Names are matched by case: RASTER_AXIS is in the file, raster_axis is not.
    EXPECT_EQ(db.GetProperty("raster_axis", p), 1);
}

TEST(MachineDatabase, RefusesWhatIsNotOne)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* reason;
    } rows[] = {
        {"broken.xmi", "<KVR_XMI><KVR_Property", ""},
        {"other.xmi", "<KVRMaterialLibrary/>", "the root element is <KVRMaterialLibrary>"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        CMachineDatabase db;
        const std::string path = Write(r.name, r.text);
        EXPECT_FALSE(db.Load(path));
        EXPECT_NE(db.GetLastError().find("machine database " + path + ": "), std::string::npos) << db.GetLastError();
        EXPECT_NE(db.GetLastError().find(r.reason), std::string::npos) << db.GetLastError();
        XMIProperty p;
        // A refused file must leave no properties behind, so the lookup has to give 1.
        EXPECT_EQ(db.GetProperty("RASTER_AXIS", p), 1);
    }
    CMachineDatabase db;
    // A missing file gets Load's own wording, not a reason from the document.
    EXPECT_FALSE(db.Load("/nonexistent/machine.xmi"));
    EXPECT_NE(db.GetLastError().find("no such file"), std::string::npos);
}
} // namespace
