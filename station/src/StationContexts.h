#pragma once
// What the parts of the station see of the main frame: small interfaces
// named for what they offer. CMainFrame implements them and hands each
// part only the ones it needs; no part sees the frame itself.
#include "CEntityPict.h"
#include "CFiducialSearch.h"
#include "FindRecord.h"
#include "IKVRCamera.h"
#include "VisionPreferences.h"

#include <cstdint>
#include <string>

class CFindRecorder;

// The status pane (and, for errors or with communication logging, the log).
class IStatusLine
{
public:
    virtual ~IStatusLine() = default;
    // outside: the text came from the controller or a camera; the log shows
    // it as text, never as markup.
    virtual void SetStatusText(const std::string& text, bool isError = false, bool outside = false) = 0;
};

// The answer to the vision command being handled, on the link connection it
// came on.
class ILinkReply
{
public:
    virtual ~ILinkReply() = default;
    virtual bool SendReply(const std::string& reply) = 0;
};

// The settings record, for the parts that change a setting.
class IStationSettings
{
public:
    virtual ~IStationSettings() = default;
    virtual const VisionPreferences& Preferences() const = 0;
    virtual VisionPreferences& ChangePreferences() = 0;
    // false when flush was asked and the file could not be written.
    virtual bool SavePreferences(bool flush) = 0;
};

// The camera object, its opening and its controls, each call behind the
// station's exception boundary.
class ICameraContext
{
public:
    virtual ~ICameraContext() = default;
    // null without a camera object.
    virtual const IKVRCamera* Camera() const = 0;
    virtual bool OpenCamera(int mode, bool live) = 0;
    // failure: what no camera or an exception answers.
    virtual int CameraControl(int code, std::intptr_t param, std::intptr_t param2, int failure = 1) = 0;
    virtual int CameraSetShutter(int shutter, std::string* error) = 0;
};

// The current frame and what is made of it.
class IFrameContext
{
public:
    virtual ~IFrameContext() = default;
    virtual CEntityPict& Frame() = 0;
    // The view shows the digitized frame.
    virtual bool DigitizedView() const = 0;
    // The frame's size and the camera's flip and rotation, which the replies' coordinates follow.
    virtual CameraOrientation CameraOrientationNow() const = 0;
    // Which picture the frame holds (a copy put back takes its number again).
    virtual std::uint64_t FrameId() const = 0;
    virtual void SetFrameId(std::uint64_t id) = 0;
    // The controller's preview of the frame: 0, or the failure code.
    virtual int Preview(int flags, bool digitize, bool crop, int width, int height) = 0;
    // The answer to the blob-bounds command.
    virtual std::string BlobBoundsReply() = 0;
    // The light went on: the compensated scan and the debug frames start over.
    virtual void StartOverForLight() = 0;
};

// The search of a fresh frame and its last result.
class ISearchContext
{
public:
    virtual ~ISearchContext() = default;
    // The find method has what it needs: a valid template, or a diameter.
    virtual bool SearchReady() const = 0;
    // 0 found, 1 nothing scored, 2 could not run, 4 no camera or no frame.
    virtual int FindFiducial(int flags) = 0;
    // The result the frame holds now (the last pass's, or the one before it).
    virtual SearchResult LastSearchResult() const = 0;
};

// The fiducial management as the controller drives it.
class IFiducialContext
{
public:
    virtual ~IFiducialContext() = default;
    // false: not loaded, or no file has that number (the status pane says so).
    virtual bool LoadFiducialByNumber(int n) = 0;
    // The operator selects and saves fiducial n; the controller hears of it.
    virtual void StartSelectionFor(int n) = 0;
    // The fiducial saved next gives the reference point.
    virtual void TakeNextAsReference() = 0;
    virtual bool Selecting() const = 0;
    virtual void EndSelection() = 0;
};

// The main window.
class IWindowContext
{
public:
    virtual ~IWindowContext() = default;
    // Hides the window when hidden mode was asked for on the command line.
    virtual void HideWhenRequested() = 0;
    virtual void ShowUserInterface() = 0;
    // Queued for the window thread, after the running command.
    virtual void PostCommand(int id) = 0;
};

// Everything a vision command may reach.
struct VisionCommandContext
{
    IStatusLine& status;
    ILinkReply& link;
    IStationSettings& settings;
    ICameraContext& camera;
    IFrameContext& frame;
    ISearchContext& search;
    IFiducialContext& fiducials;
    IWindowContext& window;
    // The finds a command makes are recorded with its reply.
    CFindRecorder& recorder;
};
