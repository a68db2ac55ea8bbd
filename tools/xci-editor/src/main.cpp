// xci-editor: edits a machine connection's settings file without a host
// program, through the settings editor library.
#include "KVRXCIUI.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {
void Usage(std::FILE* out)
{
    std::fprintf(out, "usage: xci-editor <connection file.xci>\n"
                      "       xci-editor --logs <connection name>\n"
                      "Shows the connection settings sheet; OK saves a change and tells the\n"
                      "programs running for the connection. --logs opens the log selector and\n"
                      "the chosen log, and ends when the log viewer is closed.\n");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    {
        Usage(stdout);
        return 0;
    }
    bool logs = argc == 3 && std::strcmp(argv[1], "--logs") == 0;
    if (!logs && (argc != 2 || argv[1][0] == '-'))
    {
        Usage(stderr);
        return 2;
    }
    QApplication app(argc, argv);
    if (logs)
    {
        // The viewer stays until the user closes it: ending here would take
        // it down with the program.
        ShowLogsUntilClosed(argv[2], nullptr);
        return 0;
    }
    bool saved = false;
    int rc = EditXCISettingsFromFile(argv[1], &saved);
    if (rc != 0)
        return 1;
    std::printf("%s\n", saved ? "saved" : "not changed");
    return 0;
}
