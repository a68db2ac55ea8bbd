// A smart camera on loopback: look-up and set-up datagrams, Modbus/TCP
// trigger and exposure, frames behind the 32-byte "PPVS" header, the
// inspection exchange, and fault switches that a test can flip at run time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FrameImage.h"

struct _modbus;
typedef struct _modbus modbus_t;
struct _modbus_mapping_t;

namespace smartcam
{

enum class Fault
{
    NoDiscovery,  // "DISC" gets no answer
    NeverReady,   // the ready bit reads clear
    DropFrame,    // the frame connection is closed halfway through the data
    BadHeader,    // the header's "PPVS" is replaced and no data follows
    Truncated,    // half the announced data is sent, the connection stays open
    SlowFrame,    // the frame leaves only after the slow delay
    Restart,      // instead of the frame: everything closes, comes back later
    InfoFails,    // the inspection "INFO" request is refused
    StartFails,   // the inspection "STRT" request is refused
    KeepName,     // "SETY" takes the addresses but keeps the old name
    DoubleReply,  // "DISC" is answered twice
    ModbusSilent, // a Modbus request is read and left unanswered
    BadEcho,      // a register write is not taken and its echo carries another value
    NoSuggest,    // "FDIP" gets no answer
    NoSet,        // "SETY" is not taken and gets no answer
    Count
};
constexpr size_t kFaultCount = static_cast<size_t>(Fault::Count);
const char* FaultName(Fault f);
std::optional<Fault> ParseFault(const std::string& s);

struct Options
{
    std::string strBind = "127.0.0.1";
    std::string strDiscoveryBind; // empty: strBind
    uint16_t nDiscoveryPort = 19990, nModbusPort = 502, nFramePort = 20000, nInspectionPort = 20001;
    uint16_t nControlPort = 0; // always on 127.0.0.1

    std::string strName = "ppvs";
    uint8_t mac[6] = {0x02, 0x50, 0x50, 0x56, 0x53, 0x01};
    std::string strIP; // reported address; empty: the bind address (127.0.0.1 for 0.0.0.0)
    std::string strNetMask = "255.0.0.0", strGateway = "0.0.0.0";
    std::string strProductID = "SMARTCAM-SIM", strVersion = "1.0", strInspection = "Inspection5";
    std::string strMode = "inspect";
    bool bInUse = false, bSystemError = false;
    int nSuggestHost = 200;

    int nSlot = 0;
    std::filesystem::path inspectionDir; // empty: uploads are only counted

    std::filesystem::path imagesDir; // empty: drawn frames
    bool bBmp = false;
    int nWidth = 1280, nHeight = 1024, nQuality = 90;
    bool bCycleMarks = false;
    MarkKind mark = MarkKind::Circle;
    int nMarkSize = 80;
    std::optional<std::pair<int, int>> markAt; // row, column; else random
    uint32_t nSeed = 1;
    int nBackground = 200, nInk = 30;

    uint32_t nExposureUs = 10000;
    int nSlowMs = 6000, nRestartMs = 1000;
    std::array<bool, kFaultCount> faults{};
    std::filesystem::path logFile;
};

// Usage text and parser of the command line; false with strError for bad input.
extern const char* const kUsage;
bool ParseOptions(int argc, char** argv, Options& opt, std::string& strError);

class FaultSwitch
{
public:
    enum class Mode
    {
        Off,
        On,
        Once,
        Until
    };
    void Set(Mode m, int nMs = 0);
    // True when the fault applies to this event; a one-shot switch turns off.
    bool Take();
    bool Armed();

private:
    std::mutex m_mutex;
    Mode m_mode = Mode::Off;
    std::chrono::steady_clock::time_point m_tUntil;
};

class Log
{
public:
    void Open(const std::filesystem::path& file);
    void Line(const std::string& s); // stdout (and the log file), flushed
    void Note(const std::string& s); // stderr (and the log file)

private:
    std::mutex m_mutex;
    FILE* m_pFile = nullptr;
};

// Sends frames to every connected frame client on a thread of its own, so
// that a slow frame does not stall the Modbus replies.
class FrameSender
{
public:
    struct Job
    {
        uint64_t nFrame = 0;
        std::vector<uint8_t> data;
        bool bBadHeader = false, bDrop = false, bTruncated = false;
        int nDelayMs = 0;
    };
    explicit FrameSender(Log& log);
    ~FrameSender();
    void AddClient(int fd);
    void Queue(Job job);
    void CloseAll(); // clients and pending jobs
    size_t Clients();

private:
    void Run();
    void SendOne(const Job& job);

    Log& m_log;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    std::vector<int> m_clients;
    std::atomic<size_t> m_nClients{0}; // for the log, without waiting for a frame in flight
    bool m_bStop = false;
    uint64_t m_nGeneration = 0; // bumped by CloseAll
    std::thread m_thread;
};

class Simulator
{
public:
    explicit Simulator(Options opt);
    ~Simulator();
    // Binds everything, prints the ports line, serves until "quit" or a signal.
    int Run();
    static void RequestStop();

private:
    bool OpenCamera(std::string& strError);
    void CloseCamera();
    void BeginRestart(int nMs);
    void OnDatagram();
    void OnModbus(size_t nIndex);
    void OnInspection(int fd);
    void OnControl(size_t nIndex);
    std::string Control(const std::string& line);
    void Trigger();
    struct Prepared
    {
        uint64_t nFrame = 0;
        std::vector<uint8_t> data;
        std::string strLog;
    };
    Prepared MakeFrame(uint64_t nFrame);
    std::vector<uint8_t> Reply(const char* pszCommand) const;
    void SendDatagram(const std::vector<uint8_t>& d, const void* pTo, unsigned nToLen);

    Options m_opt;
    Log m_log;
    FrameSender m_sender;
    std::array<FaultSwitch, kFaultCount> m_faults;

    std::string m_strName;
    uint8_t m_mac[6];
    uint32_t m_nIP = 0, m_nNetMask = 0, m_nGateway = 0;
    int m_nSlot = 0;
    uint32_t m_nExposureUs = 0;
    uint64_t m_nFrame = 0;
    bool m_bDone = false;
    std::optional<Prepared> m_next; // drawn while the camera is idle
    std::mt19937 m_rng;
    std::vector<std::filesystem::path> m_images;
    // The last bytes read of each image file, with the file's time and size
    // then: a trigger sends a file that changed, but does not read it again
    // when it did not (a camera has its picture in memory).
    struct ImageCache
    {
        std::filesystem::file_time_type time;
        std::uintmax_t size = 0;
        std::vector<uint8_t> data;
    };
    std::vector<std::optional<ImageCache>> m_imageCache;

    int m_udp = -1, m_frameListen = -1, m_inspListen = -1, m_controlListen = -1, m_mbListen = -1;
    modbus_t* m_mb = nullptr;
    _modbus_mapping_t* m_map = nullptr;
    std::vector<int> m_mbClients;
    struct ControlClient
    {
        int fd;
        std::string buffer;
    };
    std::vector<ControlClient> m_controlClients;

    bool m_bDown = false, m_bRestartPending = false, m_bQuit = false;
    std::chrono::steady_clock::time_point m_tUp;

    static std::atomic<bool> s_bStop;
};

} // namespace smartcam
