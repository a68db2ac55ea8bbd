#pragma once
// The vision command protocol, station side, and its helpers.
#include "StationContexts.h"

#include <cstdint>

// Handles one command (the text after the "V", with the ten zero bytes
// after it): shows it, ends a fiducial selection in progress, runs the
// letter's handler, sends and shows the reply, saves the settings a command
// changed and shows a search's result afterwards.
void RunVisionCommand(VisionCommandContext& station, const char* buffer);

// Largest preview the station makes: 4 Mpixel, 8192 per side. Its buffer
// (2 x width x height + 100 bytes) then stays below the link's frame limit.
constexpr std::int64_t PreviewMaxPixels = 4ll * 1024 * 1024;
constexpr int PreviewMaxSide = 8192;

// strtol with base 10 at p, saturated to 32 bits; p moves past the digits.
int ReadCommandInt(const char*& p);
// Score x 1000 truncated toward zero; out of the 32-bit range: INT32_MIN.
std::int32_t ScoreTimes1000(double score);
