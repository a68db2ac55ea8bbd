#pragma once
#include <cstdint>

// The progress callback's answer, 0 (go on) while none is set.
std::int32_t QueryRasterProgress(std::int32_t stage, std::int32_t row, std::int32_t total);
