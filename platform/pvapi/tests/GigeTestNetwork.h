#pragma once
// GigE Vision discovery broadcasts, so every test that meets a camera runs
// in a network namespace of its own, with only loopback in it, and the
// Aravis fake camera bound to 127.0.0.1. Discovery is pointed at 127.0.0.1
// as well, so that nothing would leave the host even outside a namespace.
//
// The namespace is entered once per test process (CTest runs each test in a
// process of its own, so parallel tests never share the camera's port 3956);
// an ordinary user's tests make a user namespace for it. Where neither can
// be made, the tests skip and say why.
#include "Capabilities.h"
#include "GvcpClient.h"
#include "ProcessHarness.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace gigetest {

inline constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";

// Empty when the process is in a private network with loopback up; else why not.
inline const std::string& PrivateNetworkProblem()
{
    static const std::string problem = []() -> std::string
    {
        if (const std::string& why = testcaps::PrivateNetworkProblem(); !why.empty())
            return why;
        ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.1", 1);
        ::setenv("KVR_GIGE_DISCOVERY_MS", "100", 1);
        return {};
    }();
    return problem;
}

// The Aravis fake camera on an address of the private network, answering
// discovery once Start returns true.
class CFakeGigeCamera
{
public:
    // nLostPerThousand: stream packets the camera itself loses (and resends on request).
    bool Start(const std::string& strAddress = "127.0.0.1", int nLostPerThousand = 0)
    {
        if (!std::filesystem::exists(kFakeCamera))
            return false;
        m_child = std::make_unique<processharness::CChild>(SIGTERM);
        std::vector<std::string> args = {kFakeCamera, "-i", strAddress};
        if (nLostPerThousand > 0)
            args.insert(args.end(), {"-r", std::to_string(nLostPerThousand)});
        if (!m_child->Start(args, "/dev/null"))
            return false;
        in_addr a{};
        ::inet_pton(AF_INET, strAddress.c_str(), &a);
        const std::uint32_t ip = ntohl(a.s_addr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::vector<std::string> problems;
            if (!gvcp::Discover({ip}, 50, problems).empty())
                return true;
        }
        return false;
    }
    void Kill()
    {
        if (m_child)
            m_child->Signal(SIGKILL);
        if (m_child)
            m_child->Wait(5000);
        m_child.reset();
    }
    ~CFakeGigeCamera() { m_child.reset(); }

private:
    std::unique_ptr<processharness::CChild> m_child;
};

} // namespace gigetest

// In a test body: skip unless the private network is there and the fake
// camera answers.
#define GIGE_NEED_FAKE_CAMERA(camera)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        if (!gigetest::PrivateNetworkProblem().empty())                                                      \
            GTEST_SKIP() << gigetest::PrivateNetworkProblem();                                               \
        if (!std::filesystem::exists(gigetest::kFakeCamera))                                                 \
            GTEST_SKIP() << gigetest::kFakeCamera << " is not installed (Debian aravis-tools)";              \
        ASSERT_TRUE((camera).Start()) << "the fake GigE camera did not answer discovery within 10 s";        \
    } while (0)
