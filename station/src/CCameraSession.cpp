/*
 * Loads a camera plug-in from a shared library, creates its camera object and passes the station's
 * calls on to it. The order is LoadLibrary, CreateCamera, Open, captures and settings, Close, then
 * Unload. The methods share two pointers, the module handle and the camera; the camera's code
 * lives in the module, so the module must stay loaded as long as the camera exists. Calls into the
 * plug-in are wrapped so that an exception becomes an ordinary failure value, and without a camera
 * they fail or do nothing.
 */
#include "CCameraSession.h"

#include "CCameraFrame.h"
#include "CErrorReporter.h"
#include "CVersionInfo.h"
#include "ErrorReporter.h"
#include "KVRText.h"

#include <dlfcn.h>
#include <link.h>

#include <exception>

namespace
{
// A plug-in must not let an exception out; one that does is broken, and the
// station turns it into the failure of that call instead of losing the command.
template <class R, class Call> R Guarded(R failure, std::string* error, const char* what, Call&& call)
{
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        LogErrorF("The camera plug-in's %s failed: Unknown exception (%s)", what, e.what());
    }
    catch (...)
    {
        LogErrorF("The camera plug-in's %s failed: Unknown exception", what);
    }
    // Replaces whatever the call had already written to the error text before it threw.
    if (error)
        *error = "Unknown exception";
    return failure;
}

std::string PathOfLibrary(void* handle)
{
    link_map* map = nullptr;
    // The link map belongs to the loader and l_name is the path it loaded from, so the name is
    // copied into a string. A null handle or a failed lookup gives an empty path.
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return std::string();
    return map->l_name;
}
} // namespace

// --- the plug-in ----------------------------------------------------------------

void CCameraSession::Unload()
{
    // The camera goes first: its destructor is code inside the module, and after dlclose that code
    // may no longer be mapped.
    if (m_camera)
    {
        IKVRCamera* camera = m_camera;
        // Cleared before the delete, so a destructor that throws leaves no dangling pointer and a
        // second Unload does not delete again.
        m_camera = nullptr;
        Guarded(0, nullptr, "destructor",
                [camera]
                {
                    delete camera;
                    // Guarded has to return a value, so the lambda supplies a dummy one.
                    return 0;
                });
    }
    if (m_module)
    {
        try
        {
            dlclose(m_module);
        }
        catch (...)
        {
        }
        m_module = nullptr;
    }
}

bool CCameraSession::LoadLibrary(int kind, std::string& failure)
{
    const std::string file = CameraPluginFileFor(kind);
    // Drops any older error, so that the text read after a failed dlopen belongs to that call.
    dlerror();
    // RTLD_NOW makes a missing function fail here rather than in the middle of a later camera
    // call; RTLD_LOCAL keeps the plug-in's symbols from resolving those of other libraries. The
    // old handle is overwritten, so a loaded module must be unloaded first.
    m_module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module)
    {
        const char* reason = dlerror();
        failure = "Could not load " + file + ".\r\n" + (reason ? reason : "");
        return false;
    }
    // A plug-in built for another interface would be called through the
    // wrong layout: nothing of it is called before its version is read.
    const auto* info = static_cast<const CameraPluginInfo*>(dlsym(m_module, kCameraPluginExport));
    // The versions must be equal; an older and a newer plug-in are both refused.
    if (info && info->nInterfaceVersion == kCameraInterfaceVersion)
        return true;
    // Built before the dlclose below, because info points into the module's own memory.
    failure = "Could not load " + file + ".\r\n" +
              (info ? FormatString("It was built for camera interface version %d; this station takes version %d.",
                                   info->nInterfaceVersion, kCameraInterfaceVersion)
                    : FormatString("It carries no camera interface version; this station takes version %d.",
                                   kCameraInterfaceVersion));
    dlclose(m_module);
    m_module = nullptr;
    return false;
}

bool CCameraSession::CreateCamera()
{
    if (!m_module)
        return false;
    auto create = reinterpret_cast<CreateCameraFunc>(dlsym(m_module, kCreateCameraExport));
    // The reason goes to the detail log alone; the caller just sees false, and the module stays
    // loaded until Unload.
    if (!create)
    {
        LogDetailF("%s has no %s export.", PathOfLibrary(m_module).c_str(), kCreateCameraExport);
        return false;
    }
    m_camera = Guarded<IKVRCamera*>(nullptr, nullptr, "CreateCamera", [create] { return create(); });
    return m_camera != nullptr;
}

std::string CCameraSession::LibraryPath() const
{
    return PathOfLibrary(m_module);
}

// --- camera calls -----------------------------------------------------------------

int CCameraSession::Control(int code, std::intptr_t param, std::intptr_t param2, int failure)
{
    // The caller chooses the failure value, and gets the same one for a missing camera and for an
    // exception.
    if (!m_camera)
        return failure;
    IKVRCamera* camera = m_camera;
    return Guarded(failure, nullptr, "Control", [&] { return camera->Control(code, param, param2); });
}

int CCameraSession::SetShutter(int shutter, std::string* error)
{
    // Without a camera the error text is left as it was, so the return value is what tells of the
    // failure.
    if (!m_camera)
        return 1;
    IKVRCamera* camera = m_camera;
    return Guarded(1, error, "SetShutter", [&] { return camera->SetShutter(shutter, error); });
}

void CCameraSession::Close()
{
    // Mode 0 counts as not open. Closing keeps the camera object, which only Unload deletes.
    if (!m_camera || m_camera->m_nMode == 0)
        return;
    IKVRCamera* camera = m_camera;
    Guarded(1, nullptr, "Close", [camera] { return camera->Close(nullptr); });
}

// --- opening ------------------------------------------------------------------------

std::string CCameraSession::CameraIdFor(const std::string& profileName, const std::string& cameraId) const
{
    const CameraKindInfo* info = Kind();
    // An unknown kind, or no camera at all, falls back to the profile name.
    return info && info->bOpensWithCameraId ? cameraId : profileName;
}

bool CCameraSession::Open(int mode, const std::string& id, CameraOpenSettings& settings, std::string& error)
{
    if (!m_camera)
        return false;
    IKVRCamera* camera = m_camera;
    // Set ahead of Open, so the plug-in can already see the wanted shutter while it opens.
    camera->m_nShutter = settings.shutter;
    if (Guarded(1, &error, "Open", [&] { return camera->Open(mode, id.c_str(), &error); }) != 0)
        return false;
    // A shutter of 0 is not sent, and a failure to set one does not fail the opening.
    if (settings.shutter != 0)
        Guarded(1, nullptr, "SetShutter", [&] { return camera->SetShutter(settings.shutter, nullptr); });
    // Hands back the camera's own value: if 500 was asked for and the field now holds 480, the
    // caller's settings say 480.
    settings.shutter = camera->m_nShutter;
    // The results of these three are ignored, so a camera that refuses one still counts as open.
    Control(IKVRCamera::SetGain, settings.gain, 0);
    Control(IKVRCamera::SetStrobe, settings.strobe ? 1 : 0, 0);
    Control(IKVRCamera::SetThreshold, settings.threshold, 0);
    return true;
}

// --- capture --------------------------------------------------------------------------

int CCameraSession::CaptureOnce(CEntityPict& frame, std::string& error)
{
    IKVRCamera* camera = m_camera;
    if (!camera)
    {
        error = "No camera.";
        return 1;
    }
    int result = 1;
    try
    {
        result = camera->CaptureFrame(&frame.m_nWidth, &frame.m_nHeight, &frame.m_pPixels, &error);
    }
    catch (...)
    {
        LogError("The camera plug-in's CaptureFrame failed: Unknown exception");
        error = "Unknown exception";
        return 1;
    }
    // A reported success without pixels is turned into a failure, so a caller that sees 0 has a
    // frame to work on. The message is appended to keep any text from the plug-in.
    if (result == 0 && (frame.IsEmpty() || FrameBytes(frame.m_nWidth, frame.m_nHeight) == 0))
    {
        error += FormatString("The camera delivered an empty frame (%d x %d).", frame.m_nWidth, frame.m_nHeight);
        return 1;
    }
    return result;
}

bool CCameraSession::Capture(CEntityPict& frame, int maxScanLines, std::string& error,
                             const std::function<void()>& reconnect)
{
    if (!m_camera)
        return false;
    // Has to precede the capture. A limit of 0 or less leaves the camera's height unchanged, as
    // does a kind without a scan line limit.
    if (const CameraKindInfo* info = Kind(); info && info->bScanLineLimit && maxScanLines > 0)
        m_camera->m_nHeight = maxScanLines;
    if (CaptureOnce(frame, error) == 0)
        return true;
    // The first failure is logged and then cleared, so the caller gets only the text of the second
    // try.
    theErrorReporter.ReportToMasterLog(error.c_str(), __FILE__, __LINE__);
    error.clear();
    if (reconnect)
        reconnect();
    // Reads m_camera afresh, so a reconnect may have replaced the camera; if it left none, this
    // fails with "No camera.". There is no third try.
    return CaptureOnce(frame, error) == 0;
}

// --- per-kind choices -------------------------------------------------------------------

const CameraKindInfo* CCameraSession::Kind() const
{
    // Null both without a camera and for a type that is not found, so callers test the result
    // before using it.
    return m_camera ? FindCameraKind(m_camera->m_nCameraType) : nullptr;
}

bool CCameraSession::OffersAutoFocus() const
{
    // Decided by the camera's name, not by its kind as the other choices are.
    return m_camera && CameraOffersAutoFocus(m_camera->m_strName);
}

std::string CCameraSession::AboutLines() const
{
    std::string lines;
    if (const CameraKindInfo* info = Kind(); info && info->szAboutType)
        lines += std::string("\nCameraType : ") + info->szAboutType;
    // Depends on the module alone, so the version line appears even when no camera was created.
    if (m_module)
    {
        CVersionInfo version(LibraryPath());
        lines += FormatString("\nCamera dll %d.%d.%d.%d\n", version.m_nMajor, version.m_nMinor, version.m_nRelease,
                              version.m_nBuild);
    }
    return lines;
}

bool CCameraSession::PictureOptions(CameraPictureOptions& options) const
{
    // On false the caller's options keep their old values.
    if (!m_camera)
        return false;
    options.m_bInvert = m_camera->m_bInvert;
    options.m_nFlip = m_camera->m_nFlip;
    options.m_nRotation = m_camera->m_nRotation;
    return true;
}

void CCameraSession::SetPictureOptions(const CameraPictureOptions& options)
{
    if (!m_camera)
        return;
    // Plain writes to the camera's fields; no plug-in function is called to announce the change.
    m_camera->m_bInvert = options.m_bInvert;
    m_camera->m_nFlip = options.m_nFlip;
    m_camera->m_nRotation = options.m_nRotation;
}
