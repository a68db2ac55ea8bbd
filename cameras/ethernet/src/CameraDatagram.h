#pragma once
// The smart camera's look-up datagram: 500 bytes, "BAN1", a four-letter
// command, a zero word and a text of key=value fields. Also the name key under
// which a camera belongs to a machine connection.
//
// Everything here works on bytes only, so the reader can be fed whatever the
// network delivers (the fuzz target does).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kDatagramSize = 500;
inline constexpr std::size_t kDatagramTextOffset = 12;
inline constexpr std::size_t kDatagramTextSize = kDatagramSize - kDatagramTextOffset; // 488
// The reader never looks further into the text than this.
inline constexpr std::size_t kDatagramScanLimit = 487;
// Longest name key, in bytes.
inline constexpr std::size_t kNameKeyBytes = 17;

using CameraDatagram = std::array<std::uint8_t, kDatagramSize>;

// Commands as the 32-bit word of bytes 4-7, most significant byte first.
constexpr std::uint32_t DatagramCommand(const char (&sz)[5])
{
    return std::uint32_t(std::uint8_t(sz[0])) << 24 | std::uint32_t(std::uint8_t(sz[1])) << 16 |
           std::uint32_t(std::uint8_t(sz[2])) << 8 | std::uint32_t(std::uint8_t(sz[3]));
}
inline constexpr std::uint32_t kCommandDISC = DatagramCommand("DISC");
inline constexpr std::uint32_t kCommandRPLY = DatagramCommand("RPLY");
inline constexpr std::uint32_t kCommandFDIP = DatagramCommand("FDIP");
inline constexpr std::uint32_t kCommandGTIP = DatagramCommand("GTIP");
inline constexpr std::uint32_t kCommandSETY = DatagramCommand("SETY");

enum CameraRunMode : std::int32_t
{
    CameraModeIdle = 4,
    CameraModeInspect = 8,
    CameraModeTeach = 15,
    CameraModeEvaluate = 16,
};

// What is kept of one camera's answer. Text fields are cut to their sizes.
struct CCameraRecord
{
    static constexpr std::size_t kNameBytes = 39;
    static constexpr std::size_t kProductIDBytes = 19;
    static constexpr std::size_t kVersionBytes = 79;
    static constexpr std::size_t kInspectionBytes = 82;

    std::uint32_t nCommand = 0;
    std::string strName;
    std::string strProductID;
    std::string strVersion;
    bool bInUse = false;
    std::string strInspection;
    std::int32_t nMode = CameraModeIdle;
    bool bSystemError = false;
    std::array<std::uint8_t, 6> mac{};
    std::uint32_t nAddress = 0; // 192.168.0.1 is 0xC0A80001
    std::uint32_t nNetMask = 0;
    std::uint32_t nGateway = 0;
};

// The rightmost letters and digits of the profile name that fit into 17
// bytes of UTF-8, in their order. Characters from 128 up are kept whatever
// they are; a byte that is not valid UTF-8 counts as U+FFFD.
std::string MakeNameKey(std::string_view strProfileName);

// A request as the plug-in writes it: only Name, MAC, IP, NetMask, Gateway,
// in that order. A name that does not fit is cut (never an escape half).
CameraDatagram WriteCameraDatagram(std::uint32_t nCommand, const CCameraRecord& fields);
// "DISC" with an empty name, a zero MAC and the three addresses 0.
CameraDatagram WriteDiscoverDatagram();

// One field of the text (which need not be terminated): its value with the
// escapes dropped, at most nMaxBytes of it. False when the key is missing.
bool ReadDatagramField(const std::uint8_t* pText, std::size_t nText, std::string_view key, std::string& value,
                       std::size_t nMaxBytes);

// A received datagram of any length (short ones read as zero-filled, longer
// ones are cut at 500 bytes).
CCameraRecord ReadCameraDatagram(const std::uint8_t* pData, std::size_t nSize);

std::string DottedAddress(std::uint32_t nAddress);
// False for anything that is not four decimal parts of 0-255.
bool ParseDottedAddress(std::string_view text, std::uint32_t& nAddress);
// "%02X:%02X:%02X:%02X:%02X:%02X"
std::string FormatMac(const std::array<std::uint8_t, 6>& mac);
