#pragma once
// The camera plug-in contract: the abstract camera every plug-in library
// implements, its open modes and control codes, and the two exports.
//
// The station and the plug-ins are separate shared objects built from the same
// headers, so the order and types of the data members and the slot order of
// the virtual operations below are fixed: the station reads and writes the
// members directly and calls the operations through the vtable of an object
// the plug-in made.
//
// Text is UTF-8 in std::string. All modules share one C++ run-time, so a
// std::string and a new[] block may cross between station and plug-in.
//
// Frame format: 8-bit grey, one byte a pixel, rows top first with no gap
// between rows, width bytes a row, height rows. The buffer is allocated with
// new[] and may be released with delete[] by whichever side holds it last.
#include <cstdint>
#include <initializer_list>
#include <string>

#define KVR_CAMERA_API __attribute__((visibility("default")))

// What a plug-in library exports; plain C names so that dlsym finds them.
#define KVR_CAMERA_EXPORT extern "C" KVR_CAMERA_API

// Open modes (m_nMode holds one of them while the camera is open, 0 while closed).
enum CameraOpenMode : std::int32_t
{
    ModePreview = 1, // the fast live feed; a plug-in may deliver a smaller frame
    ModeFull = 2,    // full resolution: snapshots, vision commands, reconnections
};

class KVR_CAMERA_API IKVRCamera
{
public:
    // Control codes. Nested so that names such as FindFiducial do not collide
    // with the station's own operations; a plug-in's camera class sees them
    // unqualified.
    enum CameraControlCode : std::int32_t
    {
        AutoFocus = 1,           // param 0; nonzero = failed
        Inspect = 2,             // param: std::string* for an error text; nonzero = ready, blob captured
        SetGain = 3,             // param: the gain preference
        SetStrobe = 4,           // param: 1 strobe on, 0 off
        FindFiducial = 5,        // param: CKVRPoint* (x = column, y = row, third = radius); 1 = found
        FindPartialFiducial = 6, // as FindFiducial, third = area
        SetThreshold = 7,        // param: the manual threshold, or 0
        SetLight = 8,            // param: 1 on, 0 off
        ToggleLight = 9,         // param 0
    };

    IKVRCamera() = default;
    IKVRCamera(const IKVRCamera&) = delete;
    IKVRCamera& operator=(const IKVRCamera&) = delete;

    // Slot 0. Connects and starts the camera in nMode. 0 = ready: m_nWidth,
    // m_nHeight, m_nMode (and m_nShutter where the camera reports it) are valid.
    // szCameraId may be null.
    virtual std::int32_t Open(std::int32_t nMode, const char* szCameraId, std::string* pstrError) = 0;
    // Slot 1. Stops capturing and releases the device; m_nMode := 0. Harmless when closed.
    virtual std::int32_t Close(std::string* pstrError) = 0;
    // Slot 2. Nonzero when the device is present and usable.
    virtual std::int32_t IsConnected(std::string* pstrError) = 0;
    // Slot 3. A value of 0 or less means 100. On success m_nShutter holds the value set.
    virtual std::int32_t SetShutter(std::int32_t nShutter, std::string* pstrError) = 0;
    // Slot 4. Reads the exposure into m_nShutter and returns it.
    virtual std::int32_t ReadShutter() = 0;
    // Slot 5. Captures one frame into the caller's buffer (see CCameraFrame.h for
    // the buffer rules); *pnWidth, *pnHeight and *ppPixels describe the frame
    // just delivered when the result is 0.
    virtual std::int32_t CaptureFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels,
                                      std::string* pstrError) = 0;
    // Slot 6. Generic control by code; a parameter may carry a pointer. The
    // base serves no code and returns 0.
    virtual std::int32_t Control(std::int32_t nCode, std::intptr_t nParam, std::intptr_t nParam2)
    {
        (void)nCode;
        (void)nParam;
        (void)nParam2;
        return 0;
    }
    // Slots 7 and 8 (complete and deleting destructor). Closes the camera if it
    // is open and frees the device object. The station destroys cameras only
    // through it, always before unloading the library.
    virtual ~IKVRCamera() = default;

    std::int32_t m_nWidth = 0;      // frame width in the current mode
    std::int32_t m_nHeight = 0;     // frame rows; the station may lower it for kind 3
    std::int32_t m_nShutter = 0;    // exposure last set or read, in the plug-in's unit
    std::int32_t m_nMode = 0;       // 0 closed, else the mode of the last successful Open
    std::int32_t m_nCameraType = 0; // camera kind, set by the plug-in's constructor
    std::string m_strName;          // identifier given to Open, or the device's name
    std::int32_t m_nRotation = 0;   // degrees counter-clockwise: 0, 90, 180, 270
    std::int32_t m_nFlip = 0;       // 0 none, 1 vertical, 2 horizontal
    bool m_bInvert = false;         // invert grey values
    void* m_pDevice = nullptr;      // the plug-in's own device object
};

// A pointer travels through a Control parameter as an integer.
template <class T>
inline std::intptr_t ControlParam(T* p)
{
    return reinterpret_cast<std::intptr_t>(p);
}

// Allocates the plug-in's camera; null when that fails. The caller owns it.
KVR_CAMERA_EXPORT IKVRCamera* CreateCamera();
// Runs the plug-in's configuration dialog for the connection szProfileName.
// 0 = the dialog ran (*pbChanged set to true only when it ended with OK and
// something changed), 6 = no profile name, 5 = an exception ended it or the
// plug-in has no configuration. pstrCameraId is the station's camera
// identifier; nReserved is ignored. Optional export.
KVR_CAMERA_EXPORT std::int32_t ConfigureCamera(bool* pbChanged, std::string* pstrCameraId, const char* szProfileName,
                                               std::int32_t nReserved);

static_assert(sizeof(bool) == 1, "the changed flag of ConfigureCamera is one byte");

// The version of this interface: the members and slot order of IKVRCamera,
// the exports' signatures and the meaning of their results. Any change to
// them takes the next number; the station loads only plug-ins built for its
// own.
inline constexpr std::int32_t kCameraInterfaceVersion = 1;

// What a plug-in library says about itself: the exported object
// KVRCameraPlugin, which the station reads right after loading the library
// and before it calls anything of it. nInterfaceVersion stays the first
// member whatever a later version adds, so that any version can be told.
struct CameraPluginInfo
{
    std::int32_t nInterfaceVersion; // kCameraInterfaceVersion of the headers it was built with
    std::int32_t nKinds;            // the kinds it serves: aKinds[0] to aKinds[nKinds - 1]
    std::int32_t aKinds[8];
};
inline constexpr const char* kCameraPluginExport = "KVRCameraPlugin";

// A plug-in's declaration of itself, one line in its exports:
//   KVR_CAMERA_PLUGIN(KindGigE);
#define KVR_CAMERA_PLUGIN(...)                                                                                     \
    KVR_CAMERA_EXPORT const CameraPluginInfo KVRCameraPlugin = {                                                   \
        kCameraInterfaceVersion, static_cast<std::int32_t>(std::initializer_list<std::int32_t>{__VA_ARGS__}.size()), \
        {__VA_ARGS__}}

// The exports as the station finds them with dlsym.
using CreateCameraFunc = IKVRCamera* (*)();
using ConfigureCameraFunc = std::int32_t (*)(bool*, std::string*, const char*, std::int32_t);
inline constexpr const char* kCreateCameraExport = "CreateCamera";
inline constexpr const char* kConfigureCameraExport = "ConfigureCamera";

// Results common to several plug-ins (each plug-in lists its own).
enum CameraResult : std::int32_t
{
    CameraOk = 0,
    CameraFailed = 1,        // general failure, error text set
    CameraConfigFailed = 5,  // ConfigureCamera: exception, or no configuration
    CameraNoIdentifier = 6,  // empty camera identifier / profile name
    CameraNotOpen = 11,      // GigE: the camera is not open
};
