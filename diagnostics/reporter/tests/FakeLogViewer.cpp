// Stands in for KVRLogViewer in the reporter's tests: owns a window titled
// with the /F path, and notes its arguments and every refresh message in the
// file named by KVR_FAKE_VIEWER_LOG.
#include "KVRIpc.h"

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const char* out = std::getenv("KVR_FAKE_VIEWER_LOG");
    if (!out)
        return 2;
    std::string title;
    {
        std::ofstream log(out, std::ios::app);
        log << "start";
        for (int i = 1; i < argc; ++i)
        {
            log << '\n' << "arg:" << argv[i];
            if (std::string(argv[i]) == "/F" && i + 1 < argc)
                title = argv[i + 1];
        }
        log << '\n';
    }
    CKVRIpcWindow window(title);
    std::uint32_t refresh = RegisterWindowMessage("KVR_LogViewerRefresh");
    // Ends by itself after a while so that a failed test leaves nothing behind.
    for (int i = 0; i < 150; ++i)
    {
        KVRMessage msg;
        if (window.Receive(msg, 100) && msg.message == refresh)
            std::ofstream(out, std::ios::app) << "refresh\n";
    }
    return 0;
}
