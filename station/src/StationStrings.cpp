/*
 * Registers the station's numbered texts with the string table library, in one static table; the
 * anchor function reads the registration object, which ties its callers to this table.
 */
#include "StationStrings.h"

#include "KVRStringTable.h"

// The placeholders fix what a caller must pass: IDS_OBJECT_SIZE takes two ints, then two doubles,
// in that order.
KVR_STRING_TABLE({IDS_SOCKETS_FAILED, "Windows sockets initialization failed."},
                 {IDS_CONNECTING_CAMERA, "Connecting to Camera..."}, {IDS_CAMERA_CONNECTED, "Camera connected"},
                 {IDS_OBJECT_SIZE, "Object Size %d x %d (%.3f x %.3f)."},
                 {IDS_NO_OBJECT_AT, "No object found at %d,%d"},
                 {IDS_MATCH_LINE, "Match %.4f. Object Size %d x %d (%.3f x %.3f) Location %d,%d (%d,%d). Time %d ms."},
                 {IDS_NOT_FOUND, "Fiducial not found"}, {IDS_APP_TITLE, "Telvane4"});

// Referenced from the station library so that the linker keeps this table.
int StationStringsAnchor() { return kvrModuleStringsRegistered.m_pEntries != nullptr; }
