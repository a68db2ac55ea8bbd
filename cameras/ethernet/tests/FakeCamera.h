#pragma once
// Small smart cameras on 127.0.0.1 for the plug-in's tests: a look-up
// responder, a Modbus/TCP server of our own that records every request
// byte for byte (and misbehaves on demand), a libmodbus server as the
// independent peer, and a frame sender behind the "PPVS" header.
#include "CameraDatagram.h"
#include "EthernetSettings.h"
#include "KVRSmartCamDownload.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// An 8-bit grey BMP file of w x h whose pixel (row, column) is pixel(row, column).
Bytes MakeGreyBmp(int w, int h, const std::function<std::uint8_t(int, int)>& pixel);
// 32-byte header announcing nLength bytes, magic as given.
Bytes MakeFrameHeader(std::uint32_t nLength, const char* szMagic = "PPVS");
// Header and data.
Bytes MakeFrame(const Bytes& data);

// A camera answer: "RPLY" with the name, MAC and address, fields in a
// camera's order.
CameraDatagram MakeReply(const std::string& strName, std::uint8_t nMacLast,
                         std::uint32_t nAddress = 0x7F000001);

// Answers every datagram it receives with the replies, sent to the sender.
class FakeLookupResponder
{
public:
    explicit FakeLookupResponder(std::vector<CameraDatagram> replies);
    ~FakeLookupResponder();
    std::uint16_t Port() const { return m_nPort; }
    int Received() const { return m_nReceived; }
    Bytes LastReceived();

private:
    void Run();
    int m_fd = -1;
    std::uint16_t m_nPort = 0;
    std::vector<CameraDatagram> m_replies;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nReceived{0};
    std::mutex m_mutex;
    Bytes m_last;
    std::thread m_thread;
};

// What the fake Modbus server does with a request.
struct ModbusBehaviour
{
    bool bSilent = false;           // never answers
    std::size_t nCutReplyTo = 0;    // nonzero: only the first n bytes of each reply
    bool bWrongTransaction = false; // replies carry transaction + 1
    bool bNeverReady = false;       // input register 0 stays 0
    int nReadyAfter = 0;            // the first n ready polls answer "not ready"
    bool bSplitReplies = false;     // every reply in two pieces, 20 ms apart
};

// A smart camera: look-up answer, Modbus/TCP control (our own server, or
// libmodbus), frames on trigger. One client at a time on each port.
class FakeSmartCamera
{
public:
    explicit FakeSmartCamera(const std::string& strName = "Line3", bool bLibmodbus = false);
    ~FakeSmartCamera();

    // Settings pointing at this camera (look-up from any local port).
    CEthernetSettings Settings() const;
    // The same through the environment, for cameras made by CreateCamera.
    void Export() const;

    // Drops every connection and listens again on the same ports.
    void Restart();
    // Stops listening (the camera is unplugged) until Restart.
    void Unplug();

    std::vector<Bytes> Requests();
    void ClearRequests();
    int Connections() const { return m_nConnections; }

    // Called on each trigger press; returns the bytes to send on the image connection.
    void SetFrameSource(std::function<Bytes()> source);
    void SetBehaviour(const ModbusBehaviour& b);
    // Registers of the libmodbus peer (holding 2, 3, 4 as written).
    std::uint16_t HoldingRegister(int n);
    // Input registers 14/15 (microseconds).
    void SetExposure(std::uint32_t nMicro);
    // A power cycle: the written registers are gone.
    void ForgetRegisters();
    // Closes the image connection once this many bytes of the next frame are out.
    void DropImageAfter(std::size_t nBytes);

private:
    void Listen();
    void Run();
    void RunLibmodbus();
    void ServeControl(const Bytes& request, Bytes& reply);
    void SendFrame();

    std::string m_strName;
    bool m_bLibmodbus;
    std::uint16_t m_nControlPort = 0, m_nImagePort = 0;
    int m_controlListen = -1, m_imageListen = -1;
    int m_control = -1, m_image = -1;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<int> m_nConnections{0};
    std::mutex m_mutex;
    std::vector<Bytes> m_requests;
    ModbusBehaviour m_behaviour;
    int m_nReadyPolls = 0;
    std::uint16_t m_holding[16] = {};
    std::uint16_t m_input[16] = {};
    std::function<Bytes()> m_frameSource;
    std::size_t m_nDropAfter = 0;
    void* m_pModbus = nullptr;
    void* m_pMapping = nullptr;
    std::unique_ptr<FakeLookupResponder> m_lookup;
    std::thread m_thread;
};

// Inspection-download calls the tests control.
struct FakeInspection
{
    static inline std::atomic<int> nSlot{5};
    static inline std::atomic<bool> bAnswer{true};
    static inline std::atomic<bool> bStartOk{true};
    static inline std::atomic<int> nGetInfoCalls{0};
    static inline std::atomic<int> nStartCalls{0};
    static inline std::atomic<int> nStartedSlot{0};
    static void Reset();
    static int GetInfo(const char* szAddress, InspectionCameraInfo* pInfo);
    static int StartInspection(const char* szAddress, int nSlot);
};
