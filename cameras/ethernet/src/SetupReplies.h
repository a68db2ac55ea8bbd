#pragma once
// The camera's answers to the set-up datagrams, judged on bytes only so that
// whatever the network delivers can be fed to them (the fuzz target does).
#include "CameraDatagram.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// One network identity: a camera's, or an adapter of this computer (MAC zero).
struct CIPInfo
{
    std::string strName; // camera: its controller name; adapter: its description
    std::string strAddress;
    std::string strNetMask;
    std::string strGateway;
    std::array<std::uint8_t, 6> mac{};
};

CIPInfo IPInfoOf(const CCameraRecord& record);

// The suggested dotted address when the datagram is a "GTIP" of the camera
// with that MAC.
std::optional<std::string> SuggestionFromReply(const std::uint8_t* pData, std::size_t nSize,
                                               const std::array<std::uint8_t, 6>& mac);

// For a "RPLY" of the camera with the settings' MAC: the differences between
// what it reports and what was asked, each "Failed to set ... to <value>. ";
// "" when it took everything. Nothing when the datagram is not such a reply.
std::optional<std::string> SetReplyMessage(const std::uint8_t* pData, std::size_t nSize,
                                           const CIPInfo& settings);

bool SameTextIgnoringCase(const std::string& a, const std::string& b);

inline constexpr const char* kSetTimeout = "Timeout waiting for response from the camera."; // string 3006
