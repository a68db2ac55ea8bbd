#pragma once
// The controller library's callbacks and what the tests need of them.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

// Zero bytes after a copied vision command.
constexpr std::size_t VisionCommandSpareBytes = 10;
// Longest vision command taken; the link is created with this limit too.
constexpr std::intptr_t VisionCommandMaxBytes = 8192;

extern "C" {
std::int32_t OnControllerMessage(std::int32_t kind, std::intptr_t a, std::intptr_t b);
std::int32_t OnControllerAux(std::int32_t code, std::intptr_t a, std::intptr_t b);
std::int32_t OnControllerText(std::intptr_t context, const char* text);
}

// The heap buffer of one vision command: length + 10 bytes, zero-filled,
// holding the length bytes that follow the "V" (the terminator included).
std::vector<char> CopyVisionCommand(std::intptr_t length, const char* text);
