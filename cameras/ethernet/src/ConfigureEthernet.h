#pragma once
#include <cstdint>

// ConfigureCamera's work: the "Configure Camera" dialog for the connection
// whose profile name is given. 6 when the name has no letters or digits.
std::int32_t ConfigureEthernet(bool* pbChanged, const char* szProfileName);
