#pragma once
#include <cstdint>

// The camera list dialog for the connection szProfileName: 6 without a name,
// 0 once the dialog has run.
std::int32_t ConfigureGige(bool* pbChanged, const char* szProfileName);
