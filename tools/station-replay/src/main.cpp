// station-replay: reruns recorded finds offline and compares the answers.
#include "Replay.h"

#include <cstring>
#include <iostream>

namespace
{
const char kUsage[] =
    "usage: station-replay [--set KEY=VALUE]... [--html PAGE] RECORDING\n"
    "  RECORDING       the station's Recordings folder, or the Recordings.zip of a problem report\n"
    "  --set KEY=VALUE rerun with a changed setting, named by its key in the settings document's\n"
    "                  Vision record (for example ManualThreshold=1 ThresholdVal=120, AutoHistogram=1,\n"
    "                  Diameter=0.3); may be given more than once\n"
    "  --html PAGE     also write a page with each frame, what was found and both answers\n"
    "Exit status: 0 every answer the same, 1 some differ, 2 bad input.\n";
}

// Arguments are read left to right and the first bad one ends the program with status 2, so no
// replay starts on a half-understood command line. What RunReplay returns becomes the exit status.
int main(int argc, char** argv)
{
    ReplayOptions options;
    std::filesystem::path source;
    for (int k = 1; k < argc; ++k)
    {
        const std::string arg = argv[k];
        if (arg == "--help" || arg == "-h")
        {
            std::cout << kUsage;
            return 0;
        }
        // An option counts here only if a value follows it. A trailing "--set" falls through to
        // the unknown-option branch below.
        if ((arg == "--set" || arg == "--html") && k + 1 < argc)
        {
            // Stepping k here keeps the loop from taking the value for the recording, and lets a
            // value begin with "-".
            const std::string value = argv[++k];
            if (arg == "--html")
            {
                options.html = value;
                continue;
            }
            // The first "=" splits the text, so "A=b=c" gives key "A" and value "b=c". "A=" gives
            // an empty value, while "=b" has no key and is refused.
            const std::size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0)
            {
                std::cerr << "station-replay: --set wants KEY=VALUE, not \"" << value << "\"\n" << kUsage;
                return 2;
            }
            options.set.emplace_back(value.substr(0, eq), value.substr(eq + 1));
            continue;
        }
        if (!arg.empty() && arg[0] == '-')
        {
            std::cerr << "station-replay: unknown option \"" << arg << "\"\n" << kUsage;
            return 2;
        }
        if (!source.empty())
        {
            std::cerr << "station-replay: one recording at a time\n" << kUsage;
            return 2;
        }
        source = arg;
    }
    if (source.empty())
    {
        std::cerr << kUsage;
        return 2;
    }
    return RunReplay(source, options, std::cout, std::cerr);
}
