#pragma once
// Window messages and command ids of the main window.
#include <cstdint>

enum : std::uint32_t
{
    WM_COMMAND = 0x0111,
    WM_LINK_STATUS = 0x8001,
    WM_VISION_COMMAND = 0x8002,
    WM_CAMERA_RESET = 0x8003,
    WM_LINK_RECONNECT = 0x8004,
    WM_SHOW_UI = 0x81F4,
};

enum : int
{
    ID_NORMAL_SIZE = 32797,
    ID_BEST_FIT = 32801,
    ID_ZOOM_WINDOW = 32806,
    ID_ZOOM_IN = 32772,
    ID_ZOOM_OUT = 32773,
    ID_PAN = 32781,
    ID_CANCEL_SELECTION = 1028,
    ID_SHOW_FIND_RESULT = 32810,
    ID_FIND_FIDUCIAL = 32782,
    ID_LIVE_CAMERA = 32808,
    ID_SNAPSHOT = 32809,
    ID_LIGHT_ONOFF = 32831,
    ID_LIVE_CAMERA_PREVIEW = 32775,
    ID_RECONNECT_CAMERA = 32812,
    ID_AUTO_FOCUS = 32830,
    ID_OPEN_IMAGE_FILE = 32798,
    ID_SAVE_FRAME = 32817,
    ID_CREATE_FIDUCIAL = 32779,
    ID_SELECT_OBJECT = 32823,
    ID_DIGITIZE = 32824,
    ID_SETTINGS = 32813,
    ID_EXPOSURE_CONTROL = 32827,
    ID_HISTOGRAM_CONTROL = 32828,
    ID_THRESHOLD_CONTROL = 32832,
    ID_LOG_FILE = 32815,
    ID_REPORT_PROBLEM = 32829,
    ID_RECORD_FINDS = 32840, // the find recorder on or off
    ID_SAVE_FIDUCIAL = 32800,
    ID_EDIT_FIDUCIAL = 1013,
    ID_DELETE_FIDUCIAL = 32802,
    ID_FIDUCIAL_COMBO = 1031, // its selection changed
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
};

// Rebars and their bands, as the window creation adds them.
enum : int
{
    REBAR_TOP = 0,         // toolbar (band 0), waiting strip (band 1)
    REBAR_LEFT = 1,        // fiducial panel (band 0)
    BAND_WAITING_STRIP = 1,
    BAND_FIDUCIAL_PANEL = 0,
};

// Status bar panes.
enum : int
{
    PANE_MESSAGE = 0,
    PANE_COLOR = 1,
    PANE_CURSOR = 2,
    PANE_STATUS = 3,
};
