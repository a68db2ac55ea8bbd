// A program whose reporter is built before main, as every module's is, and
// which names its data root only in main: its records must land below that root.
#include "ErrorReporter.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    ::setenv("KVR_DATA_ROOT", argv[1], 1);
    LogInfo(argc > 2 ? argv[2] : "late root");
    return 0;
}
