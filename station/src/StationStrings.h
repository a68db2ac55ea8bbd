#pragma once
// Numbered strings of the station (its string table is in StationStrings.cpp).
enum : unsigned
{
    IDS_SOCKETS_FAILED = 104,
    IDS_CONNECTING_CAMERA = 107,
    IDS_CAMERA_CONNECTED = 108,
    IDS_OBJECT_SIZE = 109,
    IDS_NO_OBJECT_AT = 110,
    IDS_MATCH_LINE = 111,
    IDS_NOT_FOUND = 112,
    IDS_APP_TITLE = 57344,
};
