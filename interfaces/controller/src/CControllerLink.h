#pragma once
// The controller link behind IControllerLink: one TCP connection to the
// controller, kept up by a thread of its own.
#include "IControllerLink.h"
#include "KVRLinkFrame.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct addrinfo;

struct LinkSettings
{
    std::string host;
    std::uint16_t port = 0;
    std::string profileName;
    std::string displayName;
    std::string settingsPath;
    std::int32_t clientKind = 6;
    std::int32_t applicationId = 0;
    std::uint32_t maxTextLength = 8192;
    ControllerMessageFn onMessage = nullptr;
    ControllerAuxFn onAux = nullptr;
    ControllerTextFn onText = nullptr;
    std::intptr_t context = 0;
};

// What the thread and the link share. The thread keeps its own reference, so
// that a link destroyed from its own thread (which it should not be) does not
// pull the state away under the running loop.
class CLinkCore
{
public:
    explicit CLinkCore(LinkSettings settings);
    ~CLinkCore();

    bool Init(std::string& error); // wake descriptor
    void Run();                    // the thread's body
    void RequestStop();
    void RequestReconnect();

    // connection 0: whatever connection is up; else only that one (5 when gone).
    std::int32_t SendFrame(kvrlink::LinkFrameKind kind, const void* bytes, std::size_t length,
                           LinkConnection connection = 0);
    LinkConnection Connection() const { return m_connection.load(); }
    void HoldReading(bool hold);
    std::uint32_t Capabilities() const { return m_capabilities.load(); }
    std::int32_t Status() const { return m_status.load(); }
    std::string StatusText() const;
    const LinkSettings& Settings() const { return m_settings; }

private:
    void SetStatus(std::int32_t status);
    enum WaitResult
    {
        WaitStopped,
        WaitElapsed,
        WaitAsked, // ReconnectToTavi
    };
    WaitResult Wait(int milliseconds);
    addrinfo* Resolve(std::string& error); // null: error says why (or "stopped")
    int Connect(std::string& error);
    bool Handshake(int fd, kvrlink::CFrameDecoder& decoder, std::string& error);
    // false when the connection ends; why says how.
    bool Serve(int fd, kvrlink::CFrameDecoder& decoder, std::string& why);
    bool Dispatch(kvrlink::LinkFrame& frame, std::string& error);
    void Drain();

    LinkSettings m_settings;
    int m_wakeFd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_reconnect{false};
    std::atomic<std::int32_t> m_status{0};
    std::atomic<std::uint32_t> m_capabilities{0};
    std::atomic<bool> m_hold{false};
    std::mutex m_sendMutex; // guards m_fd, m_connection's changes and every write on m_fd
    int m_fd = -1;
    std::atomic<LinkConnection> m_connection{0};
    LinkConnection m_lastConnection = 0;
    mutable std::mutex m_textMutex;
    std::string m_statusText;
};

class CControllerLink final : public IControllerLink,
                              public ITextChannel,
                              public IDataChannel,
                              public ILinkNotifier
{
public:
    CControllerLink(LinkSettings settings);
    ~CControllerLink() override;

    bool Start(std::string& error);
    void Reconnect() { m_core->RequestReconnect(); }
    void AttachDocument(IXMIDocument* document, void (*destroy)(IXMIDocument*));

    // IControllerLink
    std::string GetDisplayName() const override { return m_core->Settings().displayName; }
    std::string GetProfileName() const override { return m_core->Settings().profileName; }
    ITextChannel* GetTextChannel() override { return this; }
    IDataChannel* GetDataChannel() override { return this; }
    ILinkNotifier* GetNotifier() override { return this; }
    std::string GetSettingsFilePath() const override { return m_core->Settings().settingsPath; }
    IXMIDocument* GetSettingsDocument() const override { return m_document; }
    void SetSettingsDocument(IXMIDocument* document) override { m_document = document; }
    void GetStatusText(std::string& text) const override { text = m_core->StatusText(); }
    std::int32_t GetStatus() const override { return m_core->Status(); }
    LinkConnection GetConnection() const override { return m_core->Connection(); }
    void HoldReading(bool hold) override { m_core->HoldReading(hold); }

    // ITextChannel
    std::int32_t Send(const char* text, std::int32_t length) override;
    std::int32_t SendOn(LinkConnection connection, const char* text, std::int32_t length) override;
    // IDataChannel
    std::uint32_t GetCapabilities(std::int32_t which) override;
    std::int32_t SendData(const void* bytes, std::int32_t length) override;
    std::int32_t SendDataOn(LinkConnection connection, const void* bytes, std::int32_t length) override;
    // ILinkNotifier
    std::int32_t Notify(std::int32_t code, std::intptr_t value, IXMIDocument* document) override;

private:
    std::shared_ptr<CLinkCore> m_core;
    std::thread m_thread;
    IXMIDocument* m_document = nullptr;
    void (*m_destroyDocument)(IXMIDocument*) = nullptr;
};

// Byte length of the first characters code points of a zero-terminated UTF-8 text.
std::size_t Utf8PrefixBytes(const char* text, std::size_t characters);
