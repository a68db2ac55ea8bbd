#pragma once
// The station's persisted settings: the "Vision" record of the link's
// settings document. CMainFrame owns the one live copy; the preference table
// (Preferences.cpp) reads and writes it key by key, the settings dialog edits
// a copy and hands it back, the search reads what it needs of it. The
// initial values here are the only defaults: a first start, and a key missing
// from the record, keep them.
#include "KVRCameraKinds.h"

#include <cstdint>
#include <string>

struct VisionPreferences
{
    // --- camera ---
    std::int32_t m_nCameraType = kDefaultCameraKind; // preferred camera kind, used from the next start on
    double m_dResolutionX = 1000.0; // pixels per inch across
    double m_dResolutionY = 1000.0; // and down
    std::int32_t m_nShutter = 0;    // pushed when the camera opens; 0: the camera keeps its own
    bool m_bStrobe = true;
    std::int32_t m_nGain = 0;
    std::string m_strCameraId;         // opens the kinds that are opened by an identifier
    std::int32_t m_nMaxScanLines = -1; // > 0: the image height, for the kinds that take a limit

    // --- fiducial or regmark ---
    std::int32_t m_nFindMethod = 0; // 0 a circle of the diameter, 1 the fiducial template
    double m_dDiameter = 0.25;      // inches
    bool m_bSwapXY = false;         // side-mounted camera: the result's offsets exchanged

    // --- advanced: compensation, clipping, manual threshold, software fallback ---
    bool m_bAutoHistogram = false;
    bool m_bClipPixelVals = false;
    std::int32_t m_nMinPixelVal = 0;
    std::int32_t m_nMaxPixelVal = 255;
    bool m_bManualThreshold = false;
    std::int32_t m_nThresholdVal = 50;
    bool m_bSWFallBack = false; // the kind that finds the mark itself leaves it to the station
    // A mark too faint for the frame's own threshold is looked for on a
    // smoothed copy of the frame; with this, that copy's light is made even
    // too. Off: it finds marks the plain search leaves to the compensation.
    bool m_bFaintEvenLight = false;

    bool m_bShowDigitize = false; // start with the digitized view

    // --- kept by the search and the fiducial management, not in the dialog ---
    double m_dDifferenceMax = 1.0; // a searched frame scoring above it is kept when asked
    std::int32_t m_nFidNumber = 0;
    std::int32_t m_nIRefCircleCenter = 0, m_nJRefCircleCenter = 0;
    std::int32_t m_nIFidCenter = 0, m_nJFidCenter = 0;

    // --- support: the find recorder (the Recordings folder under the data root) ---
    bool m_bRecordFinds = false;
    std::int32_t m_nRecordFindsKeep = 200; // the newest finds the ring keeps
};

// The camera object's picture options, kept in the same record while a
// camera object exists; the camera has its own until then.
struct CameraPictureOptions
{
    bool m_bInvert = false;
    std::int32_t m_nFlip = 0;     // 0 none, 1 vertical, 2 horizontal
    std::int32_t m_nRotation = 0; // 0, 90, 180 or 270 degrees counter-clockwise
};
