#pragma once
// The library's few log records; without the reporter in the build they go nowhere.
#include <cstdint>
#include <string>

void PictLogNoMemory(const char* operation, std::int32_t width, std::int32_t height);
void PictLogSaveFailed(const std::string& path, const std::string& reason);
