// One vision command per input, through the callback's copy and the
// dispatcher, as the window thread handles it. The first byte chooses the
// link's capabilities and the find method; the rest is the text after "V".
#include "CMainFrame.h"
#include "CMainFrameTestPeer.h"
#include "ControllerCallbacks.h"
#include "IControllerLink.h"
#include "IXMIDocument.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class CSink : public ITextChannel, public IDataChannel
{
public:
    std::int32_t Send(const char* text, std::int32_t length) override
    {
        // Every reply starts with "V" and ends with a carriage return.
        if (length < 2 || text[0] != 'V' || text[std::strlen(text) - 1] != '\r')
            std::abort();
        return 0;
    }
    std::uint32_t GetCapabilities(std::int32_t) override { return m_caps; }
    std::int32_t SendData(const void*, std::int32_t) override { return 0; }
    std::uint32_t m_caps = 0;
};

class CFuzzLink : public IControllerLink
{
public:
    CFuzzLink() : m_pDoc(CreateXMI()) {}
    ~CFuzzLink() override { DestroyXMI(m_pDoc); }
    std::string GetDisplayName() const override { return "fuzz"; }
    std::string GetProfileName() const override { return "fuzz"; }
    ITextChannel* GetTextChannel() override { return &m_sink; }
    IDataChannel* GetDataChannel() override { return &m_sink; }
    ILinkNotifier* GetNotifier() override { return nullptr; }
    std::string GetSettingsFilePath() const override { return ""; }
    IXMIDocument* GetSettingsDocument() const override { return m_pDoc; }
    void SetSettingsDocument(IXMIDocument* document) override { m_pDoc = document; }
    void GetStatusText(std::string& text) const override { text = "fuzz"; }
    std::int32_t GetStatus() const override { return LinkStatusConnected; }

    CSink m_sink;
    IXMIDocument* m_pDoc;
};

CMainFrame* g_pFrame = nullptr;
CFuzzLink* g_pLink = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/kvr-station-fuzz-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root)
    {
        ::setenv("KVR_DATA_ROOT", root, 1);
        ::setenv("KVR_CONFIG_ROOT", root, 1);
        ::setenv("KVR_RUNTIME_DIR", root, 1);
    }
    g_pFrame = new CMainFrame();
    g_pFrame->OnCreate();
    g_pLink = new CFuzzLink();
    State(*g_pFrame).m_pController = g_pLink;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > VisionCommandMaxBytes)
        return 0;
    g_pLink->m_sink.m_caps = (data[0] & 1) ? LinkCapImageData : 0;
    Prefs(*g_pFrame).m_nFindMethod = (data[0] >> 1) & 1;
    std::string text = "V";
    text.append(reinterpret_cast<const char*>(data + 1), size - 1);
    OnControllerMessage(ControllerMsgVisionText, std::intptr_t(text.size()), reinterpret_cast<std::intptr_t>(text.c_str()));
    StationMessage msg;
    while (CMainFrameTestPeer::Queue(*g_pFrame).Take(msg))
    {
        // Commands the handler posts (result display, best fit) would wait
        // for an event loop; only the vision commands matter here.
        if (msg.message == WM_VISION_COMMAND)
            g_pFrame->HandleVisionCommand(msg.buffer.data());
    }
    CMainFrameTestPeer::Queue(*g_pFrame).Clear();
    return 0;
}
