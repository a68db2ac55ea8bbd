#pragma once
// Bounded waits on non-blocking POSIX sockets.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until the deadline, never negative.
int MillisecondsLeft(SteadyClock::time_point deadline);

enum class IoResult
{
    Ok,
    Timeout,
    Closed, // the peer closed the connection or it failed
};

// A non-blocking TCP socket, or -1 with errno set.
int CreateStreamSocket();
// 0 when connected within the time, else the error number.
int ConnectStream(int fd, const std::string& strAddress, std::uint16_t nPort, int nTimeoutMs);
// Exactly n bytes by the deadline.
IoResult ReceiveExact(int fd, void* pBuffer, std::size_t n, SteadyClock::time_point deadline);
// Whatever one receive gives once data is there (at most n bytes); nGot = 0 unless Ok.
IoResult ReceiveSome(int fd, void* pBuffer, std::size_t n, SteadyClock::time_point deadline,
                     std::size_t& nGot);
IoResult SendAll(int fd, const void* pData, std::size_t n, SteadyClock::time_point deadline);
// Throws away what is waiting; Closed when the peer has gone.
IoResult DiscardPending(int fd);
void CloseSocket(int& fd);
