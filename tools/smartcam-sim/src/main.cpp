// smartcam-sim: a smart camera for loopback tests and demonstrations.
#include <cstdio>

#include "Simulator.h"

// Turns the command line into options, then builds and runs one simulator; a usage request prints
// to stdout and exits 0, bad input exits 2, an exception 1, otherwise Run's result is the exit
// code.
int main(int argc, char** argv)
{
    smartcam::Options opt;
    std::string strError;
    if (!smartcam::ParseOptions(argc, argv, opt, strError))
    {
        if (strError == smartcam::kUsage)
        {
            std::fputs(smartcam::kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "smartcam-sim: %s\n", strError.c_str());
        return 2;
    }
    try
    {
        smartcam::Simulator sim(std::move(opt));
        return sim.Run();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "smartcam-sim: %s\n", e.what());
        return 1;
    }
}
