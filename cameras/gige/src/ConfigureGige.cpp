#include "ConfigureGige.h"

std::int32_t ConfigureGige(bool* pbChanged, const char* szProfileName)
{
    (void)pbChanged;
    if (szProfileName == nullptr || *szProfileName == '\0')
        return 6;
    // TODO: the camera list dialog lands next; until then nothing to configure.
    return 5;
}
