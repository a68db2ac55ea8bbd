#pragma once
// The main window as the tuning dialogs (exposure, histogram, threshold) see
// it: the station implements it, the dialogs' rules work through it.
#include "CEntityPict.h"

#include <cstdint>

// What the tuning dialogs need of the main window.
class IControlDialogHost
{
public:
    virtual ~IControlDialogHost() = default;
    virtual CEntityPict& Frame() = 0;
    virtual CEntityPict& Digitized() = 0;
    virtual bool HasCamera() const = 0;
    // The camera's exposure; false when it failed.
    virtual bool SetShutter(int shutter) = 0;
    virtual bool CaptureFrame() = 0;
    // flags as the view's: 1 frame, 2 digitized, 0 as the digitized-view flag says.
    virtual void RefreshImage(int flags) = 0;
    // The application's idle processing: command states follow the dialog flag.
    virtual void IdleUpdate() = 0;
    // Lets repaints and the dialog's own messages through during a sweep.
    virtual void DispatchPending() = 0;
    // One search pass on the current frame with the manual threshold; sweep:
    // the pass a threshold scan uses. true: it ran and found the mark.
    virtual bool FindOnFrame(bool sweep) = 0;
    virtual double LastMatch() const = 0;
    // The found result shown in the view and the status pane.
    virtual void ShowFindResult() = 0;
    // Which picture the frame holds; a copy put back takes the number of the
    // picture it came from, so a result found in another frame is not drawn on it.
    virtual std::uint64_t FrameId() const { return 0; }
    virtual void SetFrameId(std::uint64_t id) { (void)id; }

    // The main window's preferences and flags the dialogs read and set.
    struct Prefs
    {
        std::int32_t& nShutter;
        bool& bAutoHistogram;
        bool& bClipPixelVals;
        bool& bManualThreshold;
        std::int32_t& nMinPixelVal;
        std::int32_t& nMaxPixelVal;
        std::int32_t& nThresholdVal;
        bool& bDigitizedView;
        bool& bControlDialogOpen;
    };
    virtual Prefs Preferences() = 0;
};
