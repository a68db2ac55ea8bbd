// KVRCamera_Ethernet.so as the station loads it: by bare name, through its
// exports, and against the smart-camera simulator on 127.0.0.1 (real
// inspection exchange, libmodbus, drawn frames, fault switches).
#include "IKVRCamera.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
class Plugin
{
public:
    Plugin()
    {
        m_h = ::dlopen("KVRCamera_Ethernet.so", RTLD_NOW | RTLD_LOCAL);
        // Under the address sanitizer dlopen searches with the sanitizer's run path, not ours.
        if (m_h == nullptr)
            m_h = ::dlopen(KVR_BIN_DIR "/KVRCamera_Ethernet.so", RTLD_NOW | RTLD_LOCAL);
        if (m_h != nullptr)
        {
            create = reinterpret_cast<CreateCameraFunc>(::dlsym(m_h, kCreateCameraExport));
            configure = reinterpret_cast<ConfigureCameraFunc>(::dlsym(m_h, kConfigureCameraExport));
        }
    }
    ~Plugin()
    {
        if (m_h != nullptr)
            ::dlclose(m_h);
    }
    CreateCameraFunc create = nullptr;
    ConfigureCameraFunc configure = nullptr;

private:
    void* m_h = nullptr;
};

TEST(Plugin, Exports)
{
    Plugin plugin;
    ASSERT_NE(plugin.create, nullptr) << ::dlerror();
    ASSERT_NE(plugin.configure, nullptr);
    std::unique_ptr<IKVRCamera> camera(plugin.create());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->m_nCameraType, 2);
    EXPECT_NE(camera->m_pDevice, nullptr);
    EXPECT_EQ(camera->Control(IKVRCamera::Inspect, 0, 0), 0);

    std::string strError;
    EXPECT_EQ(camera->Open(ModeFull, ".-.", &strError), 1);
    EXPECT_EQ(strError, "Failed to find the camera.   Invalid OEMName.");

    bool bChanged = false;
    std::string strId = "id";
    EXPECT_EQ(plugin.configure(&bChanged, &strId, "!!", 0), 6);
    EXPECT_EQ(plugin.configure(&bChanged, &strId, nullptr, 0), 6);
    EXPECT_FALSE(bChanged);
    EXPECT_EQ(strId, "id");
}

// The simulator, started on free ports; its "ports ..." line tells them.
class Simulator
{
public:
    explicit Simulator(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {KVR_BIN_DIR "/smartcam-sim",
                                         "--discovery-port",
                                         "0",
                                         "--modbus-port",
                                         "0",
                                         "--frame-port",
                                         "0",
                                         "--inspection-port",
                                         "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        if (::posix_spawn(&m_pid, cargv[0], &fa, nullptr, cargv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        m_out = fds[0];
        if (auto line = NextLine("ports ", 5000))
        {
            std::istringstream in(*line);
            for (std::string w; in >> w;)
                if (auto eq = w.find('='); eq != std::string::npos)
                    m_ports[w.substr(0, eq)] = w.substr(eq + 1);
        }
    }
    ~Simulator()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            for (int i = 0; i < 50 && ::waitpid(m_pid, nullptr, WNOHANG) != m_pid; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, WNOHANG);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    bool Up() const { return m_ports.count("control") != 0; }
    std::string Port(const std::string& name) const
    {
        auto it = m_ports.find(name);
        return it == m_ports.end() ? "0" : it->second;
    }
    void Export() const
    {
        ::setenv("KVR_ETHERNET_LOOKUP_ADDRESS", "127.0.0.1", 1);
        ::setenv("KVR_ETHERNET_LOOKUP_PORT", Port("discovery").c_str(), 1);
        ::setenv("KVR_ETHERNET_LOOKUP_LOCAL_PORT", "0", 1);
        ::setenv("KVR_ETHERNET_CONTROL_PORT", Port("modbus").c_str(), 1);
        ::setenv("KVR_ETHERNET_IMAGE_PORT", Port("frame").c_str(), 1);
        ::setenv("KVR_ETHERNET_INSPECTION_PORT", Port("inspection").c_str(), 1);
    }
    std::optional<std::string> NextLine(const std::string& prefix, int nMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
        for (;;)
        {
            for (std::size_t at; (at = m_buffer.find('\n')) != std::string::npos;)
            {
                std::string line = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (m_out < 0 || left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return std::nullopt;
            char buf[4096];
            const ssize_t r = ::read(m_out, buf, sizeof buf);
            if (r <= 0)
                return std::nullopt;
            m_buffer.append(buf, std::size_t(r));
        }
    }
    // One command on the simulator's control socket; its answer line.
    std::string Control(const std::string& command)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(std::uint16_t(std::stoi(Port("control"))));
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        {
            const std::string line = command + "\n";
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            pollfd p{fd, POLLIN, 0};
            char buf[256];
            while (answer.find('\n') == std::string::npos && ::poll(&p, 1, 3000) > 0)
            {
                const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                if (r <= 0)
                    break;
                answer.append(buf, std::size_t(r));
            }
        }
        ::close(fd);
        return answer.substr(0, answer.find('\n'));
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    std::map<std::string, std::string> m_ports;
};

struct Frame
{
    std::int32_t nWidth = 0, nHeight = 0;
    std::uint8_t* pPixels = nullptr;
    ~Frame() { delete[] pPixels; }
};

TEST(Plugin, AgainstTheSimulator)
{
    if (!std::filesystem::exists(KVR_BIN_DIR "/smartcam-sim"))
        GTEST_SKIP() << "smartcam-sim is not built";
    // Slot 0 runs at first: Open switches the camera to slot 5.
    Simulator sim({"--name", "Line3", "--format", "bmp", "--size", "160x120", "--slot", "0", "--restart-ms",
                   "300", "--mark-at", "60,80", "--mark-size", "40"});
    ASSERT_TRUE(sim.Up());
    sim.Export();
    Plugin plugin;
    ASSERT_NE(plugin.create, nullptr);
    std::unique_ptr<IKVRCamera> camera(plugin.create());

    std::string strError;
    ASSERT_EQ(camera->Open(ModeFull, "Cutter Line-3", &strError), 1) << "key CutterLine3 names no camera";
    EXPECT_EQ(strError, "Failed to find the camera.  No cameras found on the network.");
    strError.clear();
    ASSERT_EQ(camera->Open(ModeFull, "Line-3", &strError), 0) << strError;
    EXPECT_EQ(camera->m_nWidth, 160);
    EXPECT_EQ(camera->m_nHeight, 120);
    EXPECT_NE(sim.Control("status").find("slot=5"), std::string::npos);

    ASSERT_EQ(camera->SetShutter(-5, nullptr), 0);
    EXPECT_NE(sim.Control("status").find("exposure=100000"), std::string::npos);
    EXPECT_EQ(camera->ReadShutter(), 100);

    Frame f;
    ASSERT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 0) << strError;
    EXPECT_EQ(f.nWidth, 160);
    EXPECT_LT(f.pPixels[60 * 160 + 80], 100) << "the mark is dark";
    EXPECT_GT(f.pPixels[5 * 160 + 5], 150) << "the background is light";

    // Each fault fails its capture with its text; the next capture works again.
    const std::pair<const char*, const char*> faults[] = {
        {"bad-header", "Failed to capture frame.Bad frame header."},
        {"truncated", "Failed to capture frame.Timeout waiting for frame data."},
        {"drop-frame", "Failed to capture frame.Timeout waiting for frame data."},
    };
    for (const auto& [szFault, szText] : faults)
    {
        SCOPED_TRACE(szFault);
        ASSERT_EQ(sim.Control(std::string("fault ") + szFault + " once"), "OK");
        strError.clear();
        EXPECT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 1);
        EXPECT_EQ(strError, szText);
        strError.clear();
        EXPECT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 0) << strError;
    }

    // A restart: the camera comes back at the same address, and the capture
    // after it reconnects by itself.
    ASSERT_EQ(sim.Control("restart 300"), "OK");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    strError.clear();
    EXPECT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 0) << strError;
    EXPECT_EQ(camera->Close(nullptr), 0);
}
} // namespace

namespace
{
// The station's usual case: a 1280 x 1024 JPEG frame.
TEST(Plugin, JpegFramesFromTheSimulator)
{
    if (!std::filesystem::exists(KVR_BIN_DIR "/smartcam-sim"))
        GTEST_SKIP() << "smartcam-sim is not built";
    Simulator sim({"--name", "Line3", "--format", "jpeg", "--mark-at", "500,600", "--mark-size", "80"});
    ASSERT_TRUE(sim.Up());
    sim.Export();
    Plugin plugin;
    ASSERT_NE(plugin.create, nullptr);
    std::unique_ptr<IKVRCamera> camera(plugin.create());
    camera->m_nRotation = 90;
    std::string strError;
    ASSERT_EQ(camera->Open(ModeFull, "Line3", &strError), 0) << strError;
    EXPECT_EQ(camera->m_nWidth, 1024) << "turned a quarter";
    EXPECT_EQ(camera->m_nHeight, 1280);
    Frame f;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(camera->CaptureFrame(&f.nWidth, &f.nHeight, &f.pPixels, &strError), 0) << strError;
    EXPECT_EQ(f.nWidth, 1024);
    EXPECT_EQ(f.nHeight, 1280);
}
} // namespace
