// Helper for the cross-process tests: each mode does one thing the test
// cannot do in its own process.
#include "CKVRXMLRegistry.h"
#include "KVRIpc.h"
#include "KVRText.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

static int Usage()
{
    std::fprintf(stderr, "usage: kvr_common_helper store-write|store-get|argdump|exit|msgid|window ...\n");
    return 2;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string mode = argv[1];
    if (mode == "store-write" && argc == 5)
    {
        // store-write <key> <prefix> <count>: count values <prefix><i> = i
        int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i)
        {
            CKVRXMLRegistry reg;
            if (!reg.OpenQuarnexSubKey(argv[2], CKVRXMLRegistry::AccessCreate) ||
                !reg.SetValue(FormatString("%s%d", argv[3], i), i))
                return 1;
        }
        return 0;
    }
    if (mode == "store-get" && argc == 5)
    {
        // store-get <key> <name> <outfile>
        CKVRXMLRegistry reg;
        std::string value;
        if (!reg.OpenQuarnexSubKey(argv[2], CKVRXMLRegistry::AccessWrite) || !reg.GetValue(argv[3], value))
            return 1;
        std::ofstream(argv[4]) << value;
        return 0;
    }
    if (mode == "argdump" && argc >= 3)
    {
        // argdump <outfile> args...: one argument per line, NUL-separated
        std::ofstream out(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i)
            out << argv[i] << '\0';
        return 0;
    }
    if (mode == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (mode == "msgid" && argc == 4)
    {
        std::ofstream(argv[3]) << RegisterWindowMessage(argv[2]);
        return 0;
    }
    if (mode == "window-exec" && argc == 4)
    {
        // window-exec <title> <outfile>: makes a window, then replaces itself
        // with another program under the same pid.
        auto* window = new CKVRIpcWindow(argv[2]);
        std::ofstream(std::string(argv[3]) + ".ready") << window->Handle();
        execl("/bin/sleep", "sleep", "20", static_cast<char*>(nullptr));
        return 1;
    }
    if (mode == "window" && argc >= 4)
    {
        // window <title> <outfile> [<connection>]: a window that records every
        // message it gets ("message w l" per line) until it is killed or 20 s pass.
        CKVRIpcWindow window(argv[2]);
        if (!window.IsValid())
            return 1;
        if (argc >= 5)
        {
            CKVRXMLRegistry reg;
            reg.OpenQuarnexKey(true);
            reg.Open("RunningApps");
            reg.Open(FormatString("%lld", (long long)window.Handle()));
            reg.SetValue("AppID", 112);
            reg.SetValue("Connection", argv[4]);
        }
        std::string out = argv[3];
        std::ofstream(out + ".ready") << window.Handle();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end)
        {
            KVRMessage m;
            if (window.Receive(m, 100))
                std::ofstream(out, std::ios::app) << m.message << ' ' << m.wParam << ' ' << m.lParam << '\n';
        }
        return 0;
    }
    return Usage();
}
