#pragma once
// The station with the test camera plug-in KVRCamera_Test.so loaded the way
// the station loads any plug-in.
//
// How a test gets the test plug-in: the station's loader reads
// KVR_STATION_TEST_PLUGIN (a bare file name) for the camera kinds whose
// plug-ins are not part of this system (5 to 8) only, so a station
// configured for kinds 1 to 4, and the fallback kind 2, never reads it. The
// fixture sets it and loads kind 5; the test plug-in then poses as whatever
// kind the test configures ("kind=N").
#include "StationTestSupport.h"
#include "TestCamera.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace stationtest
{

inline const char* const TestPluginVariable = "KVR_STATION_TEST_PLUGIN";

// The test plug-in's own controls, through a handle of this test: the
// settings live in the library, which stays loaded while the handle is held.
class CTestCameraLib
{
public:
    CTestCameraLib()
    {
        m_hModule = dlopen("KVRCamera_Test.so", RTLD_NOW);
        EXPECT_NE(m_hModule, nullptr) << dlerror();
        if (!m_hModule)
            return;
        m_configure = reinterpret_cast<TestCameraConfigureFunc>(dlsym(m_hModule, "TestCamera_Configure"));
        m_getLog = reinterpret_cast<TestCameraGetCallLogFunc>(dlsym(m_hModule, "TestCamera_GetCallLog"));
        m_clearLog =
            reinterpret_cast<TestCameraClearCallLogFunc>(dlsym(m_hModule, "TestCamera_ClearCallLog"));
        m_reset = reinterpret_cast<TestCameraResetFunc>(dlsym(m_hModule, "TestCamera_Reset"));
        if (m_reset)
            m_reset();
    }
    ~CTestCameraLib()
    {
        if (m_reset)
            m_reset();
        if (m_hModule)
            dlclose(m_hModule);
    }
    CTestCameraLib(const CTestCameraLib&) = delete;
    CTestCameraLib& operator=(const CTestCameraLib&) = delete;

    void Configure(const std::string& settings)
    {
        char error[256] = {};
        ASSERT_NE(m_configure, nullptr);
        EXPECT_EQ(m_configure(settings.c_str(), error, sizeof error), 0) << error;
    }
    std::string Log() const { return m_getLog ? m_getLog() : ""; }
    void ClearLog()
    {
        if (m_clearLog)
            m_clearLog();
    }
    // The call-log lines that begin with prefix.
    std::vector<std::string> Calls(const std::string& prefix) const
    {
        std::vector<std::string> out;
        std::string log = Log();
        std::size_t start = 0;
        while (start < log.size())
        {
            std::size_t end = log.find('\n', start);
            if (end == std::string::npos)
                end = log.size();
            const std::string line = log.substr(start, end - start);
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
            start = end + 1;
        }
        return out;
    }

private:
    void* m_hModule = nullptr;
    TestCameraConfigureFunc m_configure = nullptr;
    TestCameraGetCallLogFunc m_getLog = nullptr;
    TestCameraClearCallLogFunc m_clearLog = nullptr;
    TestCameraResetFunc m_reset = nullptr;
};

// The library first, so that it outlives the station's unloading of it.
struct CCameraStation
{
    explicit CCameraStation(const std::string& settings = "", const std::string& plugin = "KVRCamera_Test.so")
    {
        ::setenv(TestPluginVariable, plugin.c_str(), 1);
        if (!settings.empty())
            m_lib.Configure(settings);
        m_f.m_frame.SetTimers(&m_timers);
    }
    ~CCameraStation()
    {
        m_f.m_frame.StopLive(true);
        m_f.m_frame.SetTimers(nullptr);
        ::unsetenv(TestPluginVariable);
    }
    // Loads the test plug-in as kind 5 and clears its call log.
    bool Load()
    {
        const bool loaded = m_f.m_frame.LoadCameraPlugin(5);
        m_lib.ClearLog();
        return loaded;
    }
    CMainFrame& Frame() { return m_f.m_frame; }

    CTestCameraLib m_lib;
    CStationFixture m_f;
    CFakeTimers m_timers;
};

} // namespace stationtest
