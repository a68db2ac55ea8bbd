#pragma once
// The camera session: the plug-in library and its camera object, opening
// with the station's camera settings, capture with one reconnection, the
// pacing of the live feed, and every camera call behind the station's own
// exception boundary. Per-kind behaviour comes from the camera kind table.
//
// The main frame owns the camera pointer and the library handle (its
// documented members); the session works on them through the references it
// was made with and never reaches back into the frame.
#include "CEntityPict.h"
#include "IKVRCamera.h"
#include "KVRCameraKinds.h"
#include "VisionPreferences.h"

#include <cstdint>
#include <functional>
#include <string>

// What the station pushes into the camera when it opens it.
struct CameraOpenSettings
{
    std::int32_t shutter = 0;   // 0: the camera keeps its own exposure
    std::int32_t gain = 0;
    bool strobe = true;
    std::int32_t threshold = 0; // the manual threshold, or 0
};

// The plug-in file the station loads for a kind. In test builds only, the
// kinds whose plug-ins are not part of this system take the bare file name
// in KVR_STATION_TEST_PLUGIN instead.
std::string CameraPluginFileFor(int kind);

class CCameraSession
{
public:
    // The live feed: window timer 1, 80 ms after each frame is shown; the
    // first frame after opening comes sooner in preview than in full mode.
    static constexpr int LiveTimer = 1;
    static constexpr int LiveFrameDelay = 80;
    static int FirstLiveFrameDelay(int mode) { return mode == ModePreview ? 80 : 450; }

    CCameraSession(IKVRCamera*& camera, void*& module) : m_camera(camera), m_module(module) {}
    CCameraSession(const CCameraSession&) = delete;
    CCameraSession& operator=(const CCameraSession&) = delete;

    // --- the plug-in ---
    // dlopen by bare file name (found through the run path), then the
    // plug-in's interface version: one built for another version (or saying
    // none) is unloaded again before anything of it is called. false:
    // failure holds "Could not load <file>.\r\n<reason>".
    bool LoadLibrary(int kind, std::string& failure);
    // The library's CreateCamera; false when there is no library, no export,
    // or no camera came of it.
    bool CreateCamera();
    // Destroys the camera object, then unloads its library.
    void Unload();
    // Path of the loaded library; "" without one.
    std::string LibraryPath() const;

    // --- camera calls, each behind the boundary: an exception a broken
    // plug-in lets out becomes the failure (and "Unknown exception") ---
    int Control(int code, std::intptr_t param, std::intptr_t param2, int failure = 1);
    int SetShutter(int shutter, std::string* error);
    void Close();

    // --- opening ---
    // The identifier Open gets: the "CameraID" preference for the kinds that
    // are opened with it, else the link's profile name.
    std::string CameraIdFor(const std::string& profileName, const std::string& cameraId) const;
    // Opens in mode and pushes the settings. A camera that refuses the
    // stored exposure keeps its own: settings.shutter then holds the
    // camera's. false: error holds the plug-in's text.
    bool Open(int mode, const std::string& id, CameraOpenSettings& settings, std::string& error);

    // --- capture ---
    // One capture into the picture (the camera may replace its buffer). An
    // exception, or a "success" without a frame, is a failure.
    int CaptureOnce(CEntityPict& frame, std::string& error);
    // A failed capture is reported to the master log, reconnect runs, and
    // the capture is tried once more. maxScanLines > 0 sets the height
    // first for the kinds that take a scan-line limit.
    bool Capture(CEntityPict& frame, int maxScanLines, std::string& error, const std::function<void()>& reconnect);

    // --- the camera object's picture options (saved with the preferences) ---
    // false without a camera object.
    bool PictureOptions(CameraPictureOptions& options) const;
    void SetPictureOptions(const CameraPictureOptions& options);

    // --- per-kind and per-device choices ---
    // The kind table's entry of the camera object's kind; null without a
    // camera or for a kind outside the table.
    const CameraKindInfo* Kind() const;
    bool OffersAutoFocus() const;
    // The about box's lines: "CameraType : ..." and the library's version.
    std::string AboutLines() const;

private:
    IKVRCamera*& m_camera;
    void*& m_module;
};
