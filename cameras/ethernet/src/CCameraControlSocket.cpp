/*
 * Talks to the camera over one TCP stream, strictly one request and then its reply. Register
 * writes, exposure reads and the trigger all go through Exchange, which leaves the reply in
 * m_reply and its length in m_nReply until the next request overwrites them. Create has to come
 * before Connect. Once the stream is seen to be closed or a send fails, m_bDropped stays set and
 * further exchanges are refused until Create makes a new socket.
 */
#include "CCameraControlSocket.h"

#include <algorithm>
#include <cstring>
#include <thread>

// Two-byte fields go out high byte first: address 14 becomes 0, 14 and value 0xFF00 becomes 255,
// 0. The length 6 counts the bytes after the length field, from the unit to the value.
ModbusRequest MakeModbusRequest(std::uint16_t nTransaction, std::uint8_t nFunction, std::uint16_t nAddress,
                                std::uint16_t nValue)
{
    return {std::uint8_t(nTransaction >> 8),
            std::uint8_t(nTransaction),
            0,
            0,
            0,
            6,
            0xFF,
            nFunction,
            std::uint8_t(nAddress >> 8),
            std::uint8_t(nAddress),
            std::uint8_t(nValue >> 8),
            std::uint8_t(nValue)};
}

// The old socket is closed first so its descriptor is not lost. Clearing m_bDropped lets Exchange
// work again.
bool CCameraControlSocket::Create()
{
    Close();
    m_fd = CreateStreamSocket();
    m_bDropped = false;
    return m_fd >= 0;
}

int CCameraControlSocket::Connect(const std::string& strAddress, std::uint16_t nPort, int nTimeoutMs)
{
    return ConnectStream(m_fd, strAddress, nPort, nTimeoutMs);
}

void CCameraControlSocket::Close()
{
    CloseSocket(m_fd);
}

void CCameraControlSocket::DiscardPending()
{
    if (m_fd >= 0 && ::DiscardPending(m_fd) == IoResult::Closed)
        m_bDropped = true;
}

bool CCameraControlSocket::Exchange(const ModbusRequest& request)
{
    m_reply.fill(0);
    m_nReply = 0;
    if (m_fd < 0)
        return false;
    // A late reply to an earlier request would otherwise be read as the answer to this one.
    DiscardPending();
    if (m_bDropped)
        return false;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kControlReplyMs);
    if (SendAll(m_fd, request.data(), request.size(), deadline) != IoResult::Ok)
    {
        m_bDropped = true;
        return false;
    }
    // TCP may deliver the reply in pieces: the header's length field says how
    // much belongs to it. What has come when the time is up is the reply.
    for (;;)
    {
        std::size_t nGot = 0;
        const IoResult r =
            ReceiveSome(m_fd, m_reply.data() + m_nReply, kReplySize - m_nReply, deadline, nGot);
        if (r == IoResult::Closed)
            m_bDropped = true;
        if (r != IoResult::Ok)
            break;
        m_nReply += nGot;
        // The length field sits in bytes 4 and 5, so it cannot be read before six bytes are in.
        if (m_nReply < 6)
            continue;
        // A read of two registers answers with length 7, so 13 bytes are wanted. The cap keeps the
        // loop from waiting for more than m_reply can hold.
        const std::size_t nWant =
            std::min<std::size_t>(kReplySize, 6 + (std::size_t(m_reply[4]) << 8 | m_reply[5]));
        if (m_nReply >= nWant)
            break;
    }
    return m_nReply > 0;
}

bool CCameraControlSocket::WriteRegister(std::uint16_t nTransaction, std::uint16_t nAddress,
                                         std::uint16_t nValue)
{
    const ModbusRequest request = MakeModbusRequest(nTransaction, 6, nAddress, nValue);
    return Exchange(request) && m_nReply >= request.size() &&
           std::memcmp(m_reply.data(), request.data(), request.size()) == 0;
}

bool CCameraControlSocket::ReadExposure(std::uint32_t& nMicroseconds)
{
    if (!Exchange(MakeModbusRequest(1, 4, 14, 2)) || m_nReply < 13)
        return false;
    // The low word comes first, though the bytes inside a word run high to low. Words 34464 and 1
    // give 34464 + 65536 = 100000 microseconds.
    const std::uint32_t nLow = std::uint32_t(m_reply[9]) << 8 | m_reply[10];
    const std::uint32_t nHigh = std::uint32_t(m_reply[11]) << 8 | m_reply[12];
    nMicroseconds = nLow + 65536u * nHigh;
    return true;
}

// Reads at least once, even when the deadline has passed. Exchange clears m_reply beforehand, so a
// reply too short to hold byte 10 counts as "not set" and the read is repeated.
bool CCameraControlSocket::WaitForBit(const ModbusRequest& request, std::uint8_t nMask,
                                      SteadyClock::time_point deadline)
{
    for (;;)
    {
        if (!Exchange(request))
            return false;
        if ((m_reply[10] & nMask) != 0)
            return true;
        if (MillisecondsLeft(deadline) == 0)
            return false;
        // The camera is busy with its inspection; do not flood it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One deadline covers both waits, so time spent waiting for ready is missing from the wait for
// done. The && chain stops at the first step that fails; the off write precedes the on write so
// that the camera sees a change.
bool CCameraControlSocket::Trigger()
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kTriggerLimitMs);
    return WaitForBit(MakeModbusRequest(1, 4, 0, 1), 0x10, deadline) &&
           Exchange(MakeModbusRequest(3, 5, 0, 0x0000)) && Exchange(MakeModbusRequest(4, 5, 0, 0xFF00)) &&
           WaitForBit(MakeModbusRequest(5, 4, 1, 1), 0x01, deadline);
}
