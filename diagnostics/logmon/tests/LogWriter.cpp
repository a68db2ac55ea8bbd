// One of the processes of the concurrency test: writes count numbered
// records through its own reporter into <temp log> and the master log beside it.
//   kvr_logwriter <temp log> <id> <count> <pause microseconds>
#include "CErrorReporter.h"
#include "ErrorReporter.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    if (!theErrorReporter.SetLogFile(argv[1]))
        return 3;
    int id = std::atoi(argv[2]);
    int count = std::atoi(argv[3]);
    int pauseUs = std::atoi(argv[4]);
    const std::string payload(60, 'x');
    for (int i = 0; i < count; ++i)
    {
        LogInfoF("W%d#%05d %s END", id, i, payload.c_str());
        if (pauseUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    // The test runs the monitors itself; the reporter's unload must not start
    // more of them behind its back.
    std::_Exit(0);
}
