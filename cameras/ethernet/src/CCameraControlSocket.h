#pragma once
// The control connection: Modbus/TCP requests of 12 bytes, one reply each.
#include "SocketIo.h"

#include <array>
#include <cstdint>
#include <string>

inline constexpr int kControlReplyMs = 2000;
// How long the two waits of a trigger (ready, then done) may take together.
inline constexpr int kTriggerLimitMs = 5000;

using ModbusRequest = std::array<std::uint8_t, 12>;

// Transaction, function, address, value: unit 255, protocol 0, length 6.
ModbusRequest MakeModbusRequest(std::uint16_t nTransaction, std::uint8_t nFunction, std::uint16_t nAddress,
                                std::uint16_t nValue);

class CCameraControlSocket
{
public:
    static constexpr std::size_t kReplySize = 512;

    CCameraControlSocket() = default;
    ~CCameraControlSocket() { Close(); }
    CCameraControlSocket(const CCameraControlSocket&) = delete;
    CCameraControlSocket& operator=(const CCameraControlSocket&) = delete;

    // False with errno set.
    bool Create();
    // 0 or the error number.
    int Connect(const std::string& strAddress, std::uint16_t nPort, int nTimeoutMs);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // True once the camera closed its side (or the connection failed).
    bool Dropped() const { return m_bDropped; }
    // Throws away anything a late reply left behind; notices a closed peer.
    void DiscardPending();

    // Sends the request and takes the reply that comes within 2000 ms (up to
    // 512 bytes; a reply that arrives in pieces is joined by its length field).
    // False when none came.
    bool Exchange(const ModbusRequest& request);
    const std::uint8_t* Reply() const { return m_reply.data(); }
    std::size_t ReplySize() const { return m_nReply; }

    // Write single register; true when the reply's first 12 bytes echo the request.
    bool WriteRegister(std::uint16_t nTransaction, std::uint16_t nAddress, std::uint16_t nValue);
    // Registers 14 and 15 (microseconds); false unless the reply has 13 bytes.
    bool ReadExposure(std::uint32_t& nMicroseconds);
    // Wait until ready, release, press, wait until done.
    bool Trigger();

private:
    // Repeats the read until the bit of reply byte 10 is set or the trigger's time is up.
    bool WaitForBit(const ModbusRequest& request, std::uint8_t nMask, SteadyClock::time_point deadline);

    int m_fd = -1;
    bool m_bDropped = false;
    std::array<std::uint8_t, kReplySize> m_reply{};
    std::size_t m_nReply = 0;
};
