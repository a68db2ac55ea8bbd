#include "SettingsValues.h"

#include <climits>
#include <cstdlib>

int LeadingInt(const std::string& text)
{
    const long v = std::strtol(text.c_str(), nullptr, 10);
    // A number too long for the field saturates rather than wrapping.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}
