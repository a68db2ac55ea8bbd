#pragma once
// Titled "windows" across processes: each is a Unix-domain datagram socket
// below the runtime folder ($KVR_RUNTIME_DIR, else $XDG_RUNTIME_DIR/kvr, else
// /tmp/kvr-<uid>). Another process finds one by its exact title and posts a
// registered message with two integers to it. A window whose process died is
// not found.
#include "KVRCommonExport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

using KVRWindowHandle = std::int64_t; // > 0; 0 = none

struct KVRMessage
{
    std::uint32_t message = 0;
    std::int64_t wParam = 0;
    std::int64_t lParam = 0;
    pid_t sender = 0;
};

class KVRCOMMON_API CKVRIpcWindow
{
public:
    explicit CKVRIpcWindow(const std::string& title);
    ~CKVRIpcWindow();
    CKVRIpcWindow(const CKVRIpcWindow&) = delete;
    CKVRIpcWindow& operator=(const CKVRIpcWindow&) = delete;

    bool IsValid() const;
    KVRWindowHandle Handle() const;
    std::string Title() const;
    void SetTitle(const std::string& title);
    // Readable when a message waits: for QSocketNotifier or poll().
    int Fd() const;
    // Takes one waiting message; waits up to timeoutMs (0 = do not wait, -1 = forever).
    bool Receive(KVRMessage& msg, int timeoutMs = 0);

private:
    struct Impl;
    Impl* m_pImpl;
};

// The same id in every process for the same name; distinct names get distinct
// ids, all in 0xC000..0xFFFF as on Windows.
KVRCOMMON_API std::uint32_t RegisterWindowMessage(const std::string& name);
// A live window with exactly this title, else 0.
KVRCOMMON_API KVRWindowHandle FindWindowByTitle(const std::string& title);
KVRCOMMON_API bool PostMessageTo(KVRWindowHandle window, std::uint32_t message, std::int64_t w, std::int64_t l);
KVRCOMMON_API pid_t GetWindowProcessId(KVRWindowHandle window); // 0 when not live
KVRCOMMON_API std::vector<KVRWindowHandle> EnumTopLevelWindows();
// The process's main window (what the reporter binds through "RunningApps").
KVRCOMMON_API void SetMainWindow(KVRWindowHandle window);
KVRCOMMON_API KVRWindowHandle GetMainWindow();
