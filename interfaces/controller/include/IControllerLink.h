#pragma once
// The controller library KVRFileOutput.so: the link between the vision station
// and the machine controller. The library owns a TCP connection to the
// controller (wire protocol: docs/controller-link.md), keeps it up from a
// thread of its own and hands everything that arrives to the three callbacks
// registered at creation. Those callbacks run on the library's thread.
//
// Text is UTF-8 throughout; lengths of texts count characters (code points).
#include <cstdint>
#include <string>

#define KVRLINK_API __attribute__((visibility("default")))

class IXMIDocument; // the settings document (interfaces/xmi, KVRXMIFile.so)

// ---------------------------------------------------------------------------
// Callbacks (C calling convention, always return 0).

extern "C" {
// (kind, a, b), by kind:
//   ControllerMsgLinkStatus: a = the new status code (LinkStatus*), b = 0
//   ControllerMsgVisionText: a = length in bytes (without the terminator),
//                            b = (const char*) the zero-terminated text
//   ControllerMsgBinary:     a = (const unsigned char*) the bytes, b = length
// The text and bytes are valid only during the call.
typedef std::int32_t (*ControllerMessageFn)(std::int32_t kind, std::intptr_t a, std::intptr_t b);
// Auxiliary notifications from the controller: (code, length, (const unsigned char*) bytes).
typedef std::int32_t (*ControllerAuxFn)(std::int32_t code, std::intptr_t a, std::intptr_t b);
// A user-interface text from the controller such as "ShowUI": (context given at
// creation, zero-terminated text).
typedef std::int32_t (*ControllerTextFn)(std::intptr_t context, const char* text);
}

// Message kinds of ControllerMessageFn.
enum : std::int32_t
{
    ControllerMsgVisionText = 1,
    ControllerMsgLinkStatus = 0x1000000,
    ControllerMsgBinary = 0x2000000,
};

// Link status codes (argument a of ControllerMsgLinkStatus). Each change is
// reported once. After LinkStatusLost the library keeps trying on its own;
// ReconnectToTavi makes it try again at once.
enum : std::int32_t
{
    LinkStatusConnecting = 0x001, // looking for the controller
    LinkStatusConnected = 0x002,  // connected, greetings exchanged
    LinkStatusLost = 0x100,       // an established connection broke or was dropped
};

// Capability bits of the controller, from its greeting (IDataChannel::GetCapabilities).
enum : std::uint32_t
{
    LinkCapText = 0x01,      // takes replies on the text channel
    LinkCapImageData = 0x20, // takes preview images on the data channel
};

// Results of CreateControllerInterface (0 = success).
enum : std::int32_t
{
    LinkOK = 0,
    LinkErrArguments = 1,      // null out-pointer or message callback, reserved argument not 0
    LinkErrProfileInvalid = 2, // the connection file is not readable or lacks the address or port
    LinkErrResources = 3,      // socket or thread could not be created
    LinkErrClientKind = 4,     // client kind other than 6
    LinkErrNoProfile = 14,     // no connection file of that name: no point in waiting for it
};

// Each connection the library makes to the controller has a number of its own,
// counting from 1 (0 = none). A text that arrives is tagged with the number of
// its connection (ControllerTextConnection, during the callback), and a reply
// sent with that number (SendOn, SendDataOn) goes out on that connection only:
// when it is gone the reply is dropped and logged, never sent on a newer one.
using LinkConnection = std::uint64_t;

// Largest payload of one frame on the wire, in bytes.
constexpr std::uint32_t LinkMaxFrameBytes = 16u * 1024u * 1024u;

// ---------------------------------------------------------------------------
// Channels. Both may be used from any thread. Results: 0 = the frame went out;
// 1 = not connected; 2 = above LinkMaxFrameBytes; 3 = the write failed or
// timed out (5 s; the connection is then dropped and built anew);
// 4 = null pointer or negative length; 5 = the connection named is gone (the
// frame was dropped and logged).

class ITextChannel
{
public:
    virtual ~ITextChannel() = default;
    // Sends the first length characters of text to the controller. 0 when it
    // went out; non-zero when the link is down or the write failed.
    virtual std::int32_t Send(const char* text, std::int32_t length) = 0;
    // As Send, but only on the given connection (the one the command came on).
    virtual std::int32_t SendOn(LinkConnection connection, const char* text, std::int32_t length)
    {
        (void)connection;
        return Send(text, length);
    }
};

class IDataChannel
{
public:
    virtual ~IDataChannel() = default;
    // which = 0: the controller's capability bits (LinkCap*); 0 while not connected.
    virtual std::uint32_t GetCapabilities(std::int32_t which) = 0;
    // 0 when the bytes went out; non-zero when the link is down, the size is
    // above LinkMaxFrameBytes or the write failed.
    virtual std::int32_t SendData(const void* bytes, std::int32_t length) = 0;
    virtual std::int32_t SendDataOn(LinkConnection connection, const void* bytes, std::int32_t length)
    {
        (void)connection;
        return SendData(bytes, length);
    }
};

// Notification codes of ILinkNotifier.
enum : std::int32_t
{
    LinkNotifySettingsReplaced = 3, // (3, 0, the new settings document)
};

class ILinkNotifier
{
public:
    virtual ~ILinkNotifier() = default;
    // LinkNotifySettingsReplaced: the link holds the new document from now on
    // (as SetSettingsDocument). 0 = done; 1 = unknown code.
    virtual std::int32_t Notify(std::int32_t code, std::intptr_t value, IXMIDocument* document) = 0;
};

// ---------------------------------------------------------------------------
// The link. Created by CreateControllerInterface, destroyed with delete; the
// destructor stops the library's thread (it does not wait on a dead peer).

class IControllerLink
{
public:
    virtual ~IControllerLink() = default;

    // "DisplayName" of the connection file, else the profile name.
    virtual std::string GetDisplayName() const = 0;
    // Title of the connection file (its name without ".xci").
    virtual std::string GetProfileName() const = 0;

    virtual ITextChannel* GetTextChannel() = 0;
    virtual IDataChannel* GetDataChannel() = 0;
    virtual ILinkNotifier* GetNotifier() = 0;

    // The settings document, opened by the library at creation from
    // GetSettingsFilePath ("XMIFile" of the connection file; a relative path is
    // taken from the connection file's folder; without the key:
    // <profile>.xmi beside the connection file) through KVRXMIFile.so.
    // A file that does not load leaves an empty document (the reason is
    // logged; the settings-document library refuses to overwrite a file that
    // is not XML). Null only when KVRXMIFile.so itself cannot be loaded.
    // The link owns the document it holds when it is destroyed (DestroyXMI).
    // SetSettingsDocument hands it a replacement and does NOT destroy the
    // previous one: the caller that replaces it destroys the old one.
    virtual std::string GetSettingsFilePath() const = 0;
    virtual IXMIDocument* GetSettingsDocument() const = 0;
    virtual void SetSettingsDocument(IXMIDocument* document) = 0;

    // Current status for the window title, e.g. "Connected to 127.0.0.1:5000".
    virtual void GetStatusText(std::string& text) const = 0;
    virtual std::int32_t GetStatus() const = 0;

    // The connection that is up now (0 while there is none).
    virtual LinkConnection GetConnection() const { return 0; }
    // Back-pressure: while held, the library reads nothing more from the
    // controller (what it sends waits in the socket, and a controller that
    // floods is held up by TCP itself); frames already read wait in the
    // library, none is lost. Any thread, also from inside a callback.
    virtual void HoldReading(bool hold) { (void)hold; }
};

extern "C" {
// Creates the link for the connection profile named by configuration (UTF-8;
// null or empty: the profile "Default"). A name ending in ".xci" is the path of
// a connection file; any other name is looked up as <name>.xci in the
// connections folder (GetApplicationDataPath("Connections")).
//
// The vision station calls it as
//   CreateControllerInterface(name, 6, 0, msg, aux, text, &m_pController, 0, 109, 8192, 0, 0, 0)
// clientKind 6 = vision station; flags 0; context = first argument of
// ControllerTextFn; applicationId is sent in the greeting; maxTextLength is the
// largest vision command in bytes the caller takes (a longer one drops the
// connection as a protocol error; 0 = 8192). The three reserved values must be 0.
//
// Succeeds while the controller is not reachable yet: the library goes on
// connecting in the background and reports each status change.
KVRLINK_API std::int32_t CreateControllerInterface(const char* configuration, std::int32_t clientKind,
                                                   std::int32_t flags, ControllerMessageFn onMessage,
                                                   ControllerAuxFn onAux, ControllerTextFn onText,
                                                   IControllerLink** link, std::intptr_t context,
                                                   std::int32_t applicationId, std::int32_t maxTextLength,
                                                   std::int32_t reserved1, std::int32_t reserved2,
                                                   std::int32_t reserved3);

// During a callback: the connection the text, bytes or status being handed
// over belongs to (for a status: the connection it concerns). 0 on any other
// thread or outside a callback.
KVRLINK_API LinkConnection ControllerTextConnection();

// Asks the library to re-establish the link now (after LinkStatusLost): an
// attempt starts at once and the back-off starts over. While connected it does
// nothing. 0 = accepted; 1 = null link.
KVRLINK_API std::int32_t ReconnectToTavi(IControllerLink* link);
}
