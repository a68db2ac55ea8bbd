// The two camera-commissioning programs answer --help with their usage:
// no dialog opens and nothing looks for cameras. The run happens in a
// private network namespace with the look-ups pointed at sockets of the
// test, so that any discovery datagram would be seen.
#include "KVRSystem.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include "Capabilities.h"

#include <filesystem>
#include <string>

namespace
{
const std::string& PrivateNetworkProblem()
{
    return testcaps::PrivateNetworkProblem();
}

// A UDP socket on 127.0.0.1:port; the number of datagrams that reached it.
class CListener
{
public:
    explicit CListener(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~CListener() { ::close(m_fd); }
    bool Bound() const { return m_bound; }
    int Received()
    {
        int n = 0;
        char buffer[2048];
        while (::recv(m_fd, buffer, sizeof buffer, 0) >= 0)
            ++n;
        return n;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};
} // namespace

TEST(ConfigurePrograms, HelpIsAnsweredWithoutADialogOrALookUp)
{
    if (std::string why = PrivateNetworkProblem(); !why.empty())
        GTEST_SKIP() << why;
    // The smart camera's look-up and GigE Vision discovery, both on loopback.
    ::setenv("KVR_ETHERNET_LOOKUP_ADDRESS", "127.0.0.1", 1);
    ::setenv("KVR_GIGE_DISCOVERY_ADDRESS", "127.0.0.1", 1);
    CListener smartCamera(19990), gige(3956);
    ASSERT_TRUE(smartCamera.Bound() && gige.Bound());
    int tried = 0;
    for (const char* program : {"KVREthernetConfigure", "KVRGigEConfigure"})
    {
        const std::string path = std::string(KVR_BIN_DIR) + "/" + program;
        if (!std::filesystem::exists(path))
            continue; // the GigE family is left out without Aravis
        ++tried;
        for (const char* help : {"--help", "-h"})
        {
            std::string output;
            // A dialog would wait for the user: the time-out would end it.
            int rc = LaunchAppCaptured(path, {help}, output, 10000);
            EXPECT_EQ(rc, 0) << program << " " << help << ": " << output;
            EXPECT_NE(output.find(std::string("usage: ") + program + " PROFILE"), std::string::npos) << output;
        }
        std::string output;
        EXPECT_EQ(LaunchAppCaptured(path, {"--version"}, output, 10000), 2) << program << ": " << output;
    }
    ::usleep(200000);
    EXPECT_EQ(smartCamera.Received(), 0) << "a smart-camera look-up was sent";
    EXPECT_EQ(gige.Received(), 0) << "a GigE Vision discovery was sent";
    EXPECT_GE(tried, 1);
}
