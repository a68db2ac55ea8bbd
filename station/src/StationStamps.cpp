/*
 * Appends one timestamped line per call through a descriptor that the first call opens and later
 * calls share.
 */
#include "StationStamps.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

void StationStamp(const char* step)
{
    // Initialized once even when threads race here; a later change of the variable or a failed
    // open is not looked at again.
    static const int fd = []
    {
        const char* path = std::getenv("KVR_STATION_STAMPS");
        return path && *path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    }();
    if (fd < 0)
        return;
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", step, ns);
    // One write per line: appends of a few bytes do not interleave.
    if (n > 0 && ::write(fd, line, std::size_t(n)) < 0)
        return;
}
