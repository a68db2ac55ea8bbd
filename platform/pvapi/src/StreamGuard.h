#pragma once
// Stream datagrams that Aravis (0.8.26) cannot take never reach it: its
// stream thread copies "what fits in the buffer" bytes of a payload packet
// without asking whether the packet starts inside the buffer at all, and
// "size minus header" bytes of a datagram shorter than the header, marks a
// leader's packet id in its packet table without a bound, and sizes that
// table by the id of a trailer that opens a frame. Each takes the whole
// process down, so the kernel drops them on the stream's socket.
#include <cstdint>
#include <vector>

namespace streamguard {

// The GVSP header.
inline constexpr unsigned kStreamHeader = 8;

// On this UDP socket the kernel drops datagrams shorter than a stream header,
// leaders that are not packet 0, payload packets whose data would start at or
// past nBufferBytes (payload packets carrying nPacketData bytes each) and
// trailers more than one past the last of those, standard and extended ids
// alike. False with errno.
bool Guard(int fd, std::uint32_t nPacketData, std::uint32_t nBufferBytes);

// Lets the socket queue a whole frame of nFrameBytes while Aravis's thread
// waits for the CPU: at the default receive buffer a loaded host drops the
// rest of a frame after some 90 packets, and with the trailer gone Aravis
// asks for no resend. Beyond net.core.rmem_max only with CAP_NET_ADMIN.
// The size the kernel granted (its own doubled figure), 0 with errno.
int ReserveFrame(int fd, std::uint32_t nFrameBytes);

// The same for Aravis's packet socket (its ring, taken where it may open
// one, as root): the kernel keeps only datagrams from nDeviceIp to nHostIp
// (host order) and nPort, as Aravis's own filter does, and of those drops
// what Guard drops, IPv4 headers with options (Aravis reads the stream
// header 28 bytes past the IP header) and lengths that claim more bytes
// than came. False with errno.
bool GuardPacketSocket(int fd, std::uint32_t nDeviceIp, std::uint32_t nHostIp, std::uint16_t nPort,
                       std::uint32_t nPacketData, std::uint32_t nBufferBytes);

// The socket takes nothing (Aravis's UDP socket while it reads the ring).
bool DropAll(int fd);

// This process's packet sockets whose filter keeps the stream from
// nDeviceIp to nPort (Aravis makes the socket in its stream thread; its
// filter, or ours, is how it is told from another camera's).
std::vector<int> PacketSocketsFor(std::uint32_t nDeviceIp, std::uint16_t nPort);

// This process's IPv4 UDP sockets bound to the port (the stream's socket is
// Aravis's own; it is found by its port).
std::vector<int> SocketsOnPort(std::uint16_t nPort);

} // namespace streamguard
