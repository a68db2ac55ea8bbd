// The three callbacks of the controller library. They run on the library's
// thread: they copy what they need and post to the main window, nothing more.
#include "CMainFrame.h"
#include "ControllerCallbacks.h"
#include "StationStamps.h"

#include "IControllerLink.h"

#include <strings.h>

std::vector<char> CopyVisionCommand(std::intptr_t length, const char* text)
{
    // The bytes after the "V" up to and including the terminator, then spare
    // zeros so that the command parser may read a little past a short command.
    std::vector<char> buffer(std::size_t(length) + VisionCommandSpareBytes, 0);
    std::memcpy(buffer.data(), text + 1, std::size_t(length));
    return buffer;
}

extern "C" std::int32_t OnControllerMessage(std::int32_t kind, std::intptr_t a, std::intptr_t b)
{
    try
    {
        if (!GetMainFrame())
            return 0;
        switch (kind)
        {
        case ControllerMsgLinkStatus:
            // The window thread asks for the reconnection after a loss.
            PostToMainFrame(WM_LINK_STATUS, a);
            break;
        case ControllerMsgVisionText:
        {
            const char* text = reinterpret_cast<const char*>(b);
            if (a > 0 && a <= VisionCommandMaxBytes && text && text[0] == 'V')
            {
                StationStamp("received");
                // Tagged with its connection: its reply goes there or nowhere.
                PostToMainFrame(WM_VISION_COMMAND, 0, CopyVisionCommand(a, text), ControllerTextConnection());
            }
            break;
        }
        case ControllerMsgBinary:
        {
            const unsigned char* data = reinterpret_cast<const unsigned char*>(a);
            if (b > 1 && data && data[0] == 0xDE && data[1] == 0xFF)
                PostToMainFrame(WM_CAMERA_RESET);
            break;
        }
        default:
            break;
        }
    }
    catch (...)
    {
    }
    return 0;
}

extern "C" std::int32_t OnControllerAux(std::int32_t, std::intptr_t, std::intptr_t) { return 0; }

extern "C" std::int32_t OnControllerText(std::intptr_t, const char* text)
{
    try
    {
        if (GetMainFrame() && text && strcasecmp(text, "ShowUI") == 0)
            PostToMainFrame(WM_SHOW_UI);
    }
    catch (...)
    {
    }
    return 0;
}
