#pragma once
// The tests' way into the main frame's state: what a test sets up before it
// drives an operation, and what it reads afterwards. No part of the station
// uses it; they see the frame through their narrow interfaces.
#include "CMainFrame.h"

class CMainFrameTestPeer
{
public:
    static VisionPreferences& Prefs(CMainFrame& frame) { return frame.m_prefs; }
};

// The settings record, to change before an operation runs.
inline VisionPreferences& Prefs(CMainFrame& frame)
{
    return CMainFrameTestPeer::Prefs(frame);
}
inline const VisionPreferences& Prefs(const CMainFrame& frame)
{
    return frame.Preferences();
}
