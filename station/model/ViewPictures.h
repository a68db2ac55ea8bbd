#pragma once
// What the image view shows, as the station hands it over: the pictures and
// the last search result (ViewPictures), and the view's tools.
#include "CEntityPict.h"
#include "CPictRgn.h"

// The view's tools: what a drag or a click in the view means.
enum ViewTool : int
{
    ToolPan = 1,
    ToolZoomWindow = 2,
    ToolSelectFiducial = 3,
    ToolPickObject = 4,
};

// What the view reads from the main window to build its picture.
struct ViewPictures
{
    const CEntityPict* pFrame = nullptr;     // the camera frame
    const CEntityPict* pDigitized = nullptr; // its digitized form
    bool bDigitizedView = false;             // which one flags 0 shows
    bool bShowResult = false;                // the last search result is drawn
    int nFindMethod = 0;                     // 0 circle, 1 template
    const CEntityPict* pTemplate = nullptr;  // the current template picture
    int nFoundI = 0, nFoundJ = 0;            // where the search put it
    double dMatch = 0.0;                     // above 1e10: nothing found
    double dDiameter = 0.0;                  // expected circle, inches
    double dResolutionX = 1000.0, dResolutionY = 1000.0;
    CPictRgn rcFound; // the found object's bounds
    bool bLive = false;       // the live feed is running
    bool bLastResult = false; // the fields above hold a result found in an earlier frame or this one
};
